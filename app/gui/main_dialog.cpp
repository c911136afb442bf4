#include "app/gui/main_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/conversion_run.h"
#include "app/conversions.h"
#include "core/text_encoding.h"
#include "core/version.h"

namespace ferrotape::gui {

namespace {

using resources::ControlKind;
using resources::ControlTemplate;

QString fromCp1252(std::string_view text) { return QString::fromStdString(logTextToUtf8(text)); }

std::string toLocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString fromLocalPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

QString defaultFileChooser(QWidget* parent, const QString& directory, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), directory, filter);
}

std::string currentDirectory() {
  std::error_code error;
  auto dir = std::filesystem::current_path(error);
  return error ? std::string() : dir.string();
}

// The directory of a chosen file: the path cut before its last separator; a file at the root
// keeps the root, and a bare name is kept whole.
std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A group box whose title sits on its frame, the frame's top line running through the middle
// of the title, as the template's layout expects: the controls inside start just below it.
class TitledFrame : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QFontMetrics metrics(font());
    // Drawn here: the styles' own group-box frames start below the title.
    QRectF frame = QRectF(rect()).adjusted(0.5, metrics.height() / 2 + 0.5, -0.5, -0.5);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRoundedRect(frame, 2, 2);
    if (title().isEmpty()) return;
    int indent = metrics.averageCharWidth();
    QRect text(indent, 0, metrics.horizontalAdvance(title()), metrics.height());
    int gap = metrics.averageCharWidth() / 2;
    painter.fillRect(text.adjusted(-gap, 0, gap, 0), palette().window());
    style()->drawItemText(&painter, text, Qt::AlignLeft | Qt::AlignTop, palette(), isEnabled(),
                          title(), QPalette::WindowText);
  }
};

}  // namespace

DialogUnits dialogUnitsOf(const QFont& font) {
  QFontMetrics metrics(font);
  int alphabet = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(alphabet / 26 + 1) / 2, metrics.height()};
}

QFont templateFont(const resources::DialogTemplate& dialog) {
  QFont font(QString::fromLatin1(dialog.fontFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(dialog.fontPointSize);
  return font;
}

QFont logFont(const resources::DialogTemplate& dialog) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(dialog.fontPointSize);
  return font;
}

QString controlObjectName(const ControlTemplate& control, int index) {
  if (control.id == resources::kNoIdentifier) return QStringLiteral("static%1").arg(index);
  return QString::number(control.id);
}

MainDialog::MainDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      chooseFile_(defaultFileChooser) {
  const auto& dialog = resources::mainDialogTemplate();
  ctx_.host = this;
  ctx_.sourceDirectory = currentDirectory();
  ctx_.inputPath.clear();

  setObjectName(QString::fromLatin1(dialog.name));
  setFont(templateFont(dialog));
  units_ = dialogUnitsOf(font());
  buildControls();
  setFixedSize(units_.toPixelsX(dialog.width), units_.toPixelsY(dialog.height));
  setWindowTitle(QStringLiteral("%1 %2").arg(QLatin1String(kDisplayName), QLatin1String(kVersion)));
}

MainDialog::~MainDialog() { ctx_.host = nullptr; }

void MainDialog::buildControls() {
  const auto& dialog = resources::mainDialogTemplate();
  conversions_ = new QButtonGroup(this);
  conversions_->setExclusive(true);

  int index = 0;
  for (const ControlTemplate& c : dialog.controls) {
    QString text = fromCp1252(c.text);
    QWidget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::GroupBox:
        widget = new TitledFrame(text, this);
        break;
      case ControlKind::Edit: {
        pathEdit_ = new QLineEdit(text, this);
        widget = pathEdit_;
        break;
      }
      case ControlKind::PushButton:
      case ControlKind::DefaultPushButton: {
        auto* button = new QPushButton(text, this);
        button->setDefault(c.kind == ControlKind::DefaultPushButton);
        int id = c.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
          if (id == 1) execute();
          if (id == 2) done(kDialogResult);
          if (id == 601) browse();
        });
        widget = button;
        break;
      }
      case ControlKind::CheckBox: {
        auto* box = new QCheckBox(text, this);
        if (c.id == 602) invertPhase_ = box;
        if (c.id == 603) filterWav_ = box;
        widget = box;
        break;
      }
      case ControlKind::RadioButton: {
        auto* radio = new QRadioButton(text, this);
        conversions_->addButton(radio, c.id);
        widget = radio;
        break;
      }
      case ControlKind::ListBox: {
        log_ = new QListWidget(this);
        log_->setSortingEnabled((c.style & resources::kListSort) != 0);
        log_->setUniformItemSizes(true);
        log_->setFont(logFont(dialog));
        log_->setSelectionMode(QAbstractItemView::SingleSelection);
        log_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        log_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        widget = log_;
        break;
      }
    }
    widget->setObjectName(controlObjectName(c, index));
    widget->setProperty("controlId", c.id);
    widget->setGeometry(units_.toPixels(c.x, c.y, c.width, c.height));
    widget->setEnabled(!resources::isDisabled(c));
    // Only controls with a tab stop take the focus from the keyboard; group boxes never do.
    if (c.kind != ControlKind::GroupBox)
      widget->setFocusPolicy(resources::hasTabStop(c) ? Qt::StrongFocus : Qt::ClickFocus);
    controls_.emplace_back(c.id, widget);
    ++index;
  }
}

QWidget* MainDialog::control(int id) const {
  if (id == resources::kNoIdentifier) return nullptr;
  for (const auto& [controlId, widget] : controls_)
    if (controlId == id) return widget;
  return nullptr;
}

void MainDialog::setFileChooser(FileChooser chooser) {
  chooseFile_ = chooser ? std::move(chooser) : FileChooser(defaultFileChooser);
}

QStringList MainDialog::logLines() const {
  QStringList lines;
  for (int i = 0; i < log_->count(); ++i) lines << log_->item(i)->text();
  return lines;
}

void MainDialog::execute() {
  if (busy_) return;
  busy_ = true;
  // The buttons form one exclusive group, so at most one is checked; the last one wins.
  int selection = 0;
  for (const auto& row : conversionTable()) {
    auto* button = conversions_->button(row.selection);
    if (button != nullptr && button->isChecked()) selection = row.selection;
  }
  std::string path = toLocalPath(pathEdit_->text());
  runConversion(ctx_, selection, path, invertPhase_->isChecked(), filterWav_->isChecked());
  busy_ = false;
}

void MainDialog::browse() {
  if (busy_) return;
  busy_ = true;
  ctx_.inputPath.clear();
  QString chosen =
      chooseFile_(this, fromLocalPath(ctx_.sourceDirectory), QStringLiteral("Tous fichiers (*)"));
  ctx_.inputPath = toLocalPath(chosen);
  // Cancelling keeps the folder the user was in for the next browse.
  if (!ctx_.inputPath.empty()) ctx_.sourceDirectory = directoryOf(ctx_.inputPath);
  pathEdit_->setText(fromLocalPath(ctx_.inputPath));
  log_->clear();
  if (!ctx_.inputPath.empty()) logFormat(ctx_, "Fichier %s", ctx_.inputPath.c_str());
  busy_ = false;
}

void MainDialog::reject() { done(kDialogResult); }

void MainDialog::appendLogLine(std::string_view text) {
  auto* item = new QListWidgetItem(fromCp1252(text));
  log_->addItem(item);
  log_->scrollToItem(item, QAbstractItemView::PositionAtTop);
  // The conversion keeps the event loop waiting: show the line now, not when it ends.
  log_->viewport()->repaint();
  log_->verticalScrollBar()->repaint();
  log_->horizontalScrollBar()->repaint();
}

bool MainDialog::askYesNo(int, std::string_view text) {
  QMessageBox box(this);
  box.setWindowTitle(QStringLiteral("Avertissement"));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  box.setText(fromCp1252(text));
  QPushButton* yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  // Only an explicit Yes lets a file be overwritten or a decoding start.
  return box.clickedButton() == yes;
}

}  // namespace ferrotape::gui
