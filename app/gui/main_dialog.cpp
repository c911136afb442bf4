#include "app/gui/main_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/conversions.h"
#include "app/gui/signal_panel.h"
#include "core/conversion_run.h"
#include "core/stop.h"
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

// An address of machine code: empty, decimal, or hexadecimal after 0x; 0 to 0xFFFF.
class AddressValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    QString text = input.trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0)
      return text.isEmpty() ? Acceptable : Intermediate;
    bool ok = false;
    uint value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                     ? text.mid(2).toUInt(&ok, 16)
                     : text.toUInt(&ok, 10);
    return ok && value <= 0xFFFF ? Acceptable : Invalid;
  }
};

// The value of an address box, -1 when it is empty or not a whole address.
std::int64_t addressValue(const QLineEdit* edit) {
  QString text = edit->text().trimmed();
  bool ok = false;
  uint value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                   ? text.mid(2).toUInt(&ok, 16)
                   : text.toUInt(&ok, 10);
  return ok && value <= 0xFFFF ? static_cast<std::int64_t>(value) : -1;
}

QString defaultSaveChooser(QWidget* parent, const QString& directory, const QString& filter) {
  return QFileDialog::getSaveFileName(parent, QString::fromUtf8("Enregistrer l'image du signal"),
                                      directory, filter);
}

// The template's radio buttons of each machine group.
constexpr int kTemplateRowsPerGroup = 5;
// The row of progress, "Annuler" and "Signal" under the template's buttons (dialog units).
constexpr int kRunRowTop = 303;
constexpr int kRunRowHeight = 12;
constexpr int kDefaultHeightUnits = kRunRowTop + kRunRowHeight + 3;
// Between the template's area and the signal panel (pixels).
constexpr int kPanelGap = 6;

const char* const kMachineGroups[] = {"VG5000", "Alice", "Hector", "MO5-MO6", "TO7-TO8"};

int machineColumn(const char* group) {
  for (int g = 0; g < 5; ++g)
    if (std::strcmp(kMachineGroups[g], group) == 0) return g;
  return -1;
}

}  // namespace

QString programTitle() {
  return QStringLiteral("%1 %2").arg(QLatin1String(kDisplayName), QLatin1String(kVersion));
}

UsedOptions usedOptions(const ConversionInfo* row) {
  UsedOptions used;
  if (row == nullptr || row->entry == nullptr) return used;
  bool alice = std::strcmp(row->group, "Alice") == 0;
  bool mo5 = std::strcmp(row->group, "MO5-MO6") == 0;
  if (row->kind == ConversionKind::WavToK7) {
    used.frontEnd = true;
    used.salvage = true;
    used.emulatorImage = alice || mo5;
  }
  // Playback can play a damaged block as it stands instead of stopping.
  if (row->kind == ConversionKind::K7ToWav) used.salvage = true;
  used.tapeName =
      (row->kind == ConversionKind::TextToK7 && alice) || row->kind == ConversionKind::BinToK7;
  used.addresses = row->kind == ConversionKind::BinToK7;
  return used;
}

QString inputFilter(const ConversionInfo* row) {
  const QString all = QStringLiteral("Tous fichiers (*)");
  if (row == nullptr || row->entry == nullptr) return all;
  QString first;
  switch (row->kind) {
    case ConversionKind::WavToK7:
      first = QStringLiteral(
          "Enregistrements (*.wav *.flac *.ogg *.aiff *.aif *.aifc *.w64 *.rf64 *.mp3 *.opus)");
      break;
    case ConversionKind::K7ToWav:
      // Alice playback tells the emulators' byte streams from its own images by their content.
      first = std::strcmp(row->group, "Alice") == 0
                  ? QStringLiteral("Images de cassette (*.k7 *.c10 *.cas)")
                  : QStringLiteral("Images de cassette (*.k7)");
      break;
    case ConversionKind::TextToK7:
      first = QStringLiteral("Listings (*.txt)");
      break;
    case ConversionKind::MapToBmp:
      first = QStringLiteral("Images Thomson (*.map)");
      break;
    case ConversionKind::C10ToK7:
      first = QString::fromUtf8("Images pour émulateur (*.c10 *.cas)");
      break;
    case ConversionKind::BinToK7:
      first = QStringLiteral("Code machine (*.bin)");
      break;
    case ConversionKind::K7ToText:
    case ConversionKind::K7ToRawK7:
    case ConversionKind::RawK7ToK7:
    case ConversionKind::K7ToC10:
    case ConversionKind::K7ToBin:
      first = QStringLiteral("Images de cassette (*.k7)");
      break;
  }
  return first + QStringLiteral(";;") + all;
}

bool installFrenchTranslations() {
  auto translator = std::make_unique<QTranslator>();
  if (QCoreApplication::instance() == nullptr ||
      !translator->load(QStringLiteral("qtbase_fr"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator.get()))
    return false;
  // The application keeps it for its whole life.
  translator.release()->setParent(QCoreApplication::instance());
  return true;
}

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
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      chooseFile_(defaultFileChooser),
      chooseSavePath_(defaultSaveChooser) {
  const auto& dialog = resources::mainDialogTemplate();
  ctx_.host = this;
  ctx_.sourceDirectory = currentDirectory();
  ctx_.inputPath.clear();

  setObjectName(QString::fromLatin1(dialog.name));
  setFont(templateFont(dialog));
  setAcceptDrops(true);
  units_ = dialogUnitsOf(font());
  buildControls();
  measureColumns();
  buildExtraControls();
  setWindowTitle(programTitle());
  loadSettings();
  updateOptionControls();
  updateRunControls();
  layoutControls();
}

MainDialog::~MainDialog() {
  stopWorker();
  saveSettings();
  ctx_.host = nullptr;
}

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
        // A file dropped on the box is converted like one dropped anywhere on the window.
        pathEdit_->setAcceptDrops(false);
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
        // Items of one size would take the first line's width for all: longer ones were cut.
        log_->setUniformItemSizes(false);
        log_->setTextElideMode(Qt::ElideNone);
        log_->setWordWrap(false);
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

  // Every bound conversion can be chosen; a button bound to none says it is reserved.
  int rowsInGroup[5] = {kTemplateRowsPerGroup, kTemplateRowsPerGroup, kTemplateRowsPerGroup,
                        kTemplateRowsPerGroup, kTemplateRowsPerGroup};
  for (const ConversionInfo& row : conversionTable()) {
    auto* button = qobject_cast<QRadioButton*>(conversions_->button(row.selection));
    if (button == nullptr) {
      // A conversion added after the template's: a button below its machine's others.
      int column = std::max(0, machineColumn(row.group));
      int slot = rowsInGroup[column]++;
      button = new QRadioButton(fromCp1252(row.label), this);
      conversions_->addButton(button, row.selection);
      button->setObjectName(QString::number(row.selection));
      button->setProperty("controlId", row.selection);
      button->setProperty("column", column);
      button->setProperty("slot", slot);
      button->setFocusPolicy(Qt::StrongFocus);
      controls_.emplace_back(row.selection, button);
      laterButtons_.emplace_back(row.selection, button);
      extraRows_ = std::max(extraRows_, slot + 1 - kTemplateRowsPerGroup);
    }
    bool bound = row.entry != nullptr;
    button->setEnabled(bound);
    // The template gave tab stops to its enabled buttons only.
    if (bound) button->setFocusPolicy(Qt::StrongFocus);
    button->setToolTip(bound ? QString() : QString::fromUtf8("réservé"));
  }
  connect(conversions_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) {
      updateOptionControls();
      layoutControls();
    }
  });
}

void MainDialog::buildExtraControls() {
  auto* frame = new TitledFrame(QStringLiteral("Options de la conversion"), this);
  frame->setObjectName(QStringLiteral("options"));
  options_ = frame;
  auto* rows = new QVBoxLayout(frame);
  int top = QFontMetrics(font()).height();
  rows->setContentsMargins(units_.toPixelsX(5), top, units_.toPixelsX(5), units_.toPixelsY(3));
  rows->setSpacing(units_.toPixelsY(2));
  auto row = [&rows] {
    auto* line = new QHBoxLayout;
    rows->addLayout(line);
    return line;
  };

  QHBoxLayout* first = row();
  restore_ = new QCheckBox(QStringLiteral("Restaurer le signal"), frame);
  restore_->setObjectName(QStringLiteral("restore"));
  first->addWidget(restore_);
  channelLabel_ = new QLabel(QStringLiteral("Canal :"), frame);
  first->addWidget(channelLabel_);
  channel_ = new QComboBox(frame);
  channel_->setObjectName(QStringLiteral("channel"));
  // In the order of ChannelChoice.
  channel_->addItems({QStringLiteral("automatique"), QStringLiteral("gauche"),
                      QStringLiteral("droit"), QString::fromUtf8("mélange"),
                      QString::fromUtf8("numéro")});
  channelLabel_->setBuddy(channel_);
  first->addWidget(channel_);
  channelNumber_ = new QSpinBox(frame);
  channelNumber_->setObjectName(QStringLiteral("channelNumber"));
  channelNumber_->setRange(1, 1024);
  first->addWidget(channelNumber_);
  first->addStretch();

  QHBoxLayout* second = row();
  salvage_ = new QCheckBox(QString::fromUtf8("Récupérer les blocs endommagés"), frame);
  salvage_->setObjectName(QStringLiteral("salvage"));
  second->addWidget(salvage_);
  emulatorImage_ = new QCheckBox(QString::fromUtf8("Image pour émulateur"), frame);
  emulatorImage_->setObjectName(QStringLiteral("emulatorImage"));
  second->addWidget(emulatorImage_);
  second->addStretch();

  QHBoxLayout* third = row();
  tapeNameLabel_ = new QLabel(QStringLiteral("Nom :"), frame);
  third->addWidget(tapeNameLabel_);
  tapeName_ = new QLineEdit(frame);
  tapeName_->setObjectName(QStringLiteral("tapeName"));
  tapeName_->setMaxLength(8);
  tapeName_->setPlaceholderText(QStringLiteral("du fichier"));
  tapeName_->setFixedWidth(QFontMetrics(font()).horizontalAdvance(QLatin1Char('M')) * 9);
  tapeNameLabel_->setBuddy(tapeName_);
  third->addWidget(tapeName_);
  loadLabel_ = new QLabel(QStringLiteral("Chargement :"), frame);
  third->addWidget(loadLabel_);
  loadAddress_ = new QLineEdit(frame);
  loadAddress_->setObjectName(QStringLiteral("loadAddress"));
  loadAddress_->setPlaceholderText(QStringLiteral("0x4000"));
  loadAddress_->setValidator(new AddressValidator(loadAddress_));
  loadLabel_->setBuddy(loadAddress_);
  third->addWidget(loadAddress_);
  execLabel_ = new QLabel(QString::fromUtf8("Exécution :"), frame);
  third->addWidget(execLabel_);
  execAddress_ = new QLineEdit(frame);
  execAddress_->setObjectName(QStringLiteral("execAddress"));
  execAddress_->setPlaceholderText(QStringLiteral("= chargement"));
  execAddress_->setValidator(new AddressValidator(execAddress_));
  execLabel_->setBuddy(execAddress_);
  third->addWidget(execAddress_);
  third->addStretch();

  connect(channel_, &QComboBox::currentIndexChanged, this, [this] { updateOptionControls(); });

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setRange(0, 1000);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  cancel_ = new QPushButton(QStringLiteral("Annuler"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  connect(cancel_, &QPushButton::clicked, this, &MainDialog::cancel);
  showSignal_ = new QPushButton(QStringLiteral("Signal"), this);
  showSignal_->setObjectName(QStringLiteral("showSignal"));
  showSignal_->setCheckable(true);
  showSignal_->setToolTip(QString::fromUtf8("Histogramme et blocs de la dernière lecture"));
  connect(showSignal_, &QPushButton::toggled, this, &MainDialog::setSignalPanelShown);

  panel_ = new SignalPanel(this);
  panel_->hide();
  connect(panel_, &SignalPanel::blockClicked, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(blockLines_.size())) return;
    int line = blockLines_[index];
    if (line < 0 || line >= log_->count()) return;
    log_->setCurrentRow(line);
    log_->scrollToItem(log_->item(line), QAbstractItemView::PositionAtCenter);
    panel_->showBlockLine(index, log_->item(line)->text());
  });
  connect(panel_, &SignalPanel::saveRequested, this, &MainDialog::savePicture);

  // The keyboard goes through the template's controls, the later buttons, the options, then
  // the run's controls.
  std::vector<QWidget*> order;
  for (const auto& [id, widget] : controls_)
    if (widget->focusPolicy() & Qt::TabFocus && id != 2 && id != 1) order.push_back(widget);
  for (QWidget* w : std::initializer_list<QWidget*>{
           restore_, channel_, channelNumber_, salvage_, emulatorImage_, tapeName_, loadAddress_,
           execAddress_, control(2), control(1), cancel_, showSignal_, panel_->saveButton()})
    order.push_back(w);
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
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

void MainDialog::setSaveChooser(FileChooser chooser) {
  chooseSavePath_ = chooser ? std::move(chooser) : FileChooser(defaultSaveChooser);
}

QStringList MainDialog::logLines() const {
  QStringList lines;
  for (int i = 0; i < log_->count(); ++i) lines << log_->item(i)->text();
  return lines;
}

int MainDialog::chosenSelection() const {
  // The buttons form one exclusive group, so at most one is checked; the last one wins.
  int selection = 0;
  for (const auto& row : conversionTable()) {
    auto* button = conversions_->button(row.selection);
    if (button != nullptr && button->isChecked()) selection = row.selection;
  }
  return selection;
}

ConversionOptions MainDialog::chosenOptions() const {
  ConversionOptions options;
  options.invertPhase = invertPhase_->isChecked();
  options.filterWav = filterWav_->isChecked();
  // Options the chosen conversion does not read are hidden, and left out.
  UsedOptions used = usedOptions(findConversion(chosenSelection()));
  if (used.frontEnd) {
    options.restore = restore_->isChecked();
    options.channel = static_cast<ChannelChoice>(channel_->currentIndex());
    options.channelNumber = options.channel == ChannelChoice::Number ? channelNumber_->value() : 0;
  }
  if (used.salvage) options.salvage = salvage_->isChecked();
  if (used.emulatorImage) options.emulatorImage = emulatorImage_->isChecked();
  if (used.tapeName) options.tapeName = tapeName_->text().toStdString();
  if (used.addresses) {
    options.loadAddress = addressValue(loadAddress_);
    options.execAddress = addressValue(execAddress_);
  }
  return options;
}

void MainDialog::updateOptionControls() {
  const ConversionInfo* row = findConversion(chosenSelection());
  UsedOptions used = usedOptions(row);
  // The template's two boxes stay while nothing is chosen, as the template shows them.
  bool frontEnd = row == nullptr || used.frontEnd;
  invertPhase_->setVisible(frontEnd);
  filterWav_->setVisible(frontEnd);
  restore_->setVisible(used.frontEnd);
  channelLabel_->setVisible(used.frontEnd);
  channel_->setVisible(used.frontEnd);
  channelNumber_->setVisible(used.frontEnd &&
                             channel_->currentIndex() == static_cast<int>(ChannelChoice::Number));
  salvage_->setVisible(used.salvage);
  emulatorImage_->setVisible(used.emulatorImage);
  tapeNameLabel_->setVisible(used.tapeName);
  tapeName_->setVisible(used.tapeName);
  loadLabel_->setVisible(used.addresses);
  loadAddress_->setVisible(used.addresses);
  execLabel_->setVisible(used.addresses);
  execAddress_->setVisible(used.addresses);
  options_->setVisible(used.frontEnd || used.salvage || used.emulatorImage || used.tapeName ||
                       used.addresses);
  if (options_->layout() != nullptr) options_->layout()->activate();
}

void MainDialog::updateRunControls() {
  bool idle = !running_;
  control(1)->setEnabled(idle);
  control(601)->setEnabled(idle);
  cancel_->setEnabled(running_);
  setAcceptDrops(idle);
}

QSize MainDialog::defaultSize() const {
  return {units_.toPixelsX(resources::mainDialogTemplate().width) + columnsGrowth(),
          units_.toPixelsY(kDefaultHeightUnits + 10 * extraRows_)};
}

int MainDialog::columnsGrowth() const {
  int total = 0;
  for (int g : columnGrowth_) total += g;
  return total;
}

void MainDialog::measureColumns() {
  // The template's widths suit its own font; in a wider one some labels would be cut. A label
  // may use its button's room and the frame's up to a small margin; beyond, its column widens.
  columnGrowth_.fill(0);
  const int margin = units_.toPixelsX(2);
  auto need = [&](int column, const QRect& r, const QWidget* button) {
    QRect frame = units_.toPixels(10 + 55 * column, 65, 50, 65);
    int room = std::max(r.x() + r.width(), frame.x() + frame.width() - margin);
    int right = r.x() + std::max(r.width(), button->sizeHint().width());
    columnGrowth_[column] = std::max(columnGrowth_[column], right - room);
  };
  int index = 0;
  for (const ControlTemplate& c : resources::mainDialogTemplate().controls) {
    QWidget* w = controls_[index++].second;
    if (c.kind == ControlKind::RadioButton)
      need(std::clamp((c.x - 10) / 55, 0, 4), units_.toPixels(c.x, c.y, c.width, c.height), w);
  }
  for (const auto& [selection, w] : laterButtons_) {
    int column = w->property("column").toInt();
    need(column, units_.toPixels(13 + 55 * column, 77, 45, 10), w);
  }
}

void MainDialog::layoutControls() {
  if (panel_ == nullptr) return;
  const auto& dialog = resources::mainDialogTemplate();
  QSize base = defaultSize();
  int panelWidth = panel_->isVisibleTo(this) ? panel_->sizeHint().width() + kPanelGap : 0;
  setMinimumSize(base.width() + panelWidth, base.height());
  int areaWidth = std::max(base.width(), width() - panelWidth);
  // Width beyond the template's: first the columns' own growth, then what the window gained.
  int dx = areaWidth - units_.toPixelsX(dialog.width);
  int gained = dx - columnsGrowth();
  int dy = std::max(0, height() - base.height());
  int rows = units_.toPixelsY(10 * extraRows_);
  int optionsHeight = 0;
  if (options_->isVisibleTo(this)) optionsHeight = options_->sizeHint().height();
  int optionsGap = optionsHeight > 0 ? units_.toPixelsY(2) : 0;
  // The machine columns move by the growth of those on their left, and share the width the
  // window gained.
  auto columnShift = [this, gained](int column) {
    int shift = gained * column / 5;
    for (int i = 0; i < column; ++i) shift += columnGrowth_[i];
    return shift;
  };

  int index = 0;
  for (const ControlTemplate& c : dialog.controls) {
    QWidget* w = controls_[index++].second;
    QRect r = units_.toPixels(c.x, c.y, c.width, c.height);
    bool wide = c.width >= 200;
    if (c.y < 50) {  // the file's group
      if (wide) r.setWidth(r.width() + dx);
      if (c.id == 601) r.translate(dx, 0);
    } else if (c.y < 140) {  // the conversions' group
      if (wide) {
        r.setWidth(r.width() + dx);
      } else {
        int column = std::clamp((c.x - 10) / 55, 0, 4);
        r.translate(columnShift(column), 0);
        if (c.kind == ControlKind::GroupBox) r.setWidth(r.width() + columnGrowth_[column]);
        if (c.kind == ControlKind::RadioButton)
          r.setWidth(std::max(r.width(), w->sizeHint().width()));
      }
      if (c.kind == ControlKind::GroupBox) r.setHeight(r.height() + rows);
    } else if (c.kind == ControlKind::ListBox) {
      r.adjust(0, rows + optionsHeight + optionsGap, dx, rows + dy);
    } else {  // the two buttons under the log share the width
      r.translate(0, rows + dy);
      if (c.id == 2) r.setWidth(r.width() + dx / 2);
      if (c.id == 1) r.adjust(dx / 2, 0, dx, 0);
    }
    w->setGeometry(r);
  }
  for (const auto& [selection, w] : laterButtons_) {
    int column = w->property("column").toInt();
    int slot = w->property("slot").toInt();
    QRect r = units_.toPixels(13 + 55 * column, 77 + 10 * slot, 45, 10);
    r.setWidth(std::max(r.width(), w->sizeHint().width()));
    w->setGeometry(r.translated(columnShift(column), 0));
  }
  if (optionsHeight > 0)
    options_->setGeometry(units_.toPixelsX(5), units_.toPixelsY(135) + rows + optionsGap,
                          units_.toPixelsX(280) + dx, optionsHeight);

  int runTop = units_.toPixelsY(kRunRowTop) + rows + dy;
  int runHeight = units_.toPixelsY(kRunRowHeight);
  QRect cancel = units_.toPixels(192, 0, 45, 0);
  QRect signal = units_.toPixels(240, 0, 45, 0);
  progress_->setGeometry(units_.toPixelsX(5), runTop + 2, cancel.x() + dx - units_.toPixelsX(9),
                         runHeight - 4);
  cancel_->setGeometry(cancel.x() + dx, runTop, cancel.width(), runHeight);
  showSignal_->setGeometry(signal.x() + dx, runTop, signal.width(), runHeight);
  if (panelWidth > 0)
    panel_->setGeometry(areaWidth + kPanelGap / 2, units_.toPixelsY(3),
                        width() - areaWidth - kPanelGap, height() - units_.toPixelsY(5));
}

void MainDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  layoutControls();
}

void MainDialog::setSignalPanelShown(bool shown) {
  if (showSignal_->isChecked() != shown) {
    showSignal_->setChecked(shown);  // comes back here through toggled
    return;
  }
  if (panel_->isVisibleTo(this) == shown) return;
  int change = panel_->sizeHint().width() + kPanelGap;
  panel_->setVisible(shown);
  // The template's area keeps its size; the window grows by the panel.
  QSize size = this->size();
  size.rwidth() += shown ? change : -change;
  layoutControls();
  resize(size.expandedTo(minimumSize()));
  layoutControls();
}

void MainDialog::execute() {
  if (running_ || browsing_) return;
  convertFiles({pathEdit_->text()});
}

void MainDialog::convertFiles(const QStringList& paths) {
  if (running_ || browsing_ || paths.isEmpty()) return;
  queue_ = paths;
  startNextFile();
}

void MainDialog::startNextFile() {
  if (queue_.isEmpty()) {
    running_ = false;
    updateRunControls();
    emit runFinished();
    return;
  }
  QString path = queue_.takeFirst();
  pathEdit_->setText(path);
  int selection = chosenSelection();
  ConversionOptions options = chosenOptions();
  running_ = true;
  cancelled_ = false;
  {
    std::lock_guard<std::mutex> lock(questionMutex_);
    closing_ = false;
  }
  panel_->clear();
  blockLines_.clear();
  // Indeterminate until the conversion tells how far it is.
  progress_->setRange(0, 0);
  progressPosted_ = false;
  updateRunControls();
  saveSettings();
  clearStop();
  int serial = ++runSerial_;
  worker_ = std::thread([this, selection, local = toLocalPath(path), options, serial] {
    runConversion(ctx_, selection, local, options);
    QMetaObject::invokeMethod(
        this, [this, serial] { runEnded(serial); }, Qt::QueuedConnection);
  });
}

void MainDialog::runEnded(int serial) {
  // A run stopped by closing the window was joined there.
  if (serial != runSerial_ || !worker_.joinable()) return;
  worker_.join();
  progress_->setRange(0, 1000);
  progress_->setValue(cancelled_ ? 0 : 1000);
  if (cancelled_) queue_.clear();
  startNextFile();
}

void MainDialog::cancel() {
  if (!running_) return;
  cancelled_ = true;
  queue_.clear();
  requestStop();
}

void MainDialog::stopWorker() {
  if (!worker_.joinable()) return;
  cancelled_ = true;
  queue_.clear();
  {
    std::lock_guard<std::mutex> lock(questionMutex_);
    closing_ = true;
  }
  questionAnswered_.notify_all();
  requestStop();
  if (openQuestion_ != nullptr) openQuestion_->reject();
  worker_.join();
  running_ = false;
  progress_->setRange(0, 1000);
  progress_->setValue(0);
  updateRunControls();
}

void MainDialog::browse() {
  if (running_ || browsing_) return;
  browsing_ = true;
  QString start = lastFolder_.isEmpty() ? fromLocalPath(ctx_.sourceDirectory) : lastFolder_;
  QString chosen = chooseFile_(this, start, inputFilter(findConversion(chosenSelection())));
  browsing_ = false;
  // Cancelling changes nothing: the typed path and the log stay.
  if (chosen.isEmpty()) return;
  ctx_.inputPath = toLocalPath(chosen);
  ctx_.sourceDirectory = directoryOf(ctx_.inputPath);
  lastFolder_ = fromLocalPath(ctx_.sourceDirectory);
  pathEdit_->setText(chosen);
  logFormat(ctx_, "Fichier %s", ctx_.inputPath.c_str());
}

void MainDialog::savePicture() {
  QString start = lastFolder_.isEmpty() ? fromLocalPath(ctx_.sourceDirectory) : lastFolder_;
  QString path = chooseSavePath_(this, start, QStringLiteral("Images PNG (*.png)"));
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
  bool saved = panel_->savePicture(path);
  panel_->showBlockLine(panel_->selectedBlock(),
                        (saved ? QString::fromUtf8("Image enregistrée : %1")
                               : QString::fromUtf8("Impossible d'enregistrer l'image : %1"))
                            .arg(path));
}

void MainDialog::reject() { done(kDialogResult); }

void MainDialog::done(int result) {
  stopWorker();
  saveSettings();
  QDialog::done(result);
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (running_ || browsing_ || !event->mimeData()->hasUrls()) return;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) {
      event->acceptProposedAction();
      return;
    }
}

void MainDialog::dropEvent(QDropEvent* event) {
  if (running_ || browsing_) return;
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  lastFolder_ = QFileInfo(paths.front()).absolutePath();
  convertFiles(paths);
}

void MainDialog::loadSettings() {
  QSettings settings;
  settings.beginGroup(QStringLiteral("dialog"));
  if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
    resize(defaultSize());
  resize(size().expandedTo(defaultSize()));
  int selection = settings.value(QStringLiteral("conversion"), 0).toInt();
  if (auto* button = conversions_->button(selection); button != nullptr && button->isEnabled())
    button->setChecked(true);
  invertPhase_->setChecked(settings.value(QStringLiteral("invertPhase"), false).toBool());
  filterWav_->setChecked(settings.value(QStringLiteral("filterWav"), false).toBool());
  restore_->setChecked(settings.value(QStringLiteral("restore"), false).toBool());
  salvage_->setChecked(settings.value(QStringLiteral("salvage"), false).toBool());
  emulatorImage_->setChecked(settings.value(QStringLiteral("emulatorImage"), false).toBool());
  int channel = settings.value(QStringLiteral("channel"), 0).toInt();
  channel_->setCurrentIndex(std::clamp(channel, 0, channel_->count() - 1));
  channelNumber_->setValue(settings.value(QStringLiteral("channelNumber"), 1).toInt());
  tapeName_->setText(settings.value(QStringLiteral("tapeName")).toString());
  loadAddress_->setText(settings.value(QStringLiteral("loadAddress")).toString());
  execAddress_->setText(settings.value(QStringLiteral("execAddress")).toString());
  lastFolder_ = settings.value(QStringLiteral("folder")).toString();
  if (settings.value(QStringLiteral("signalPanel"), false).toBool()) {
    // The saved size already holds the panel.
    QSize saved = size();
    showSignal_->blockSignals(true);
    showSignal_->setChecked(true);
    showSignal_->blockSignals(false);
    panel_->setVisible(true);
    layoutControls();
    resize(saved.expandedTo(minimumSize()));
  }
}

void MainDialog::saveSettings() const {
  QSettings settings;
  settings.beginGroup(QStringLiteral("dialog"));
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
  settings.setValue(QStringLiteral("conversion"), chosenSelection());
  settings.setValue(QStringLiteral("invertPhase"), invertPhase_->isChecked());
  settings.setValue(QStringLiteral("filterWav"), filterWav_->isChecked());
  settings.setValue(QStringLiteral("restore"), restore_->isChecked());
  settings.setValue(QStringLiteral("salvage"), salvage_->isChecked());
  settings.setValue(QStringLiteral("emulatorImage"), emulatorImage_->isChecked());
  settings.setValue(QStringLiteral("channel"), channel_->currentIndex());
  settings.setValue(QStringLiteral("channelNumber"), channelNumber_->value());
  settings.setValue(QStringLiteral("tapeName"), tapeName_->text());
  settings.setValue(QStringLiteral("loadAddress"), loadAddress_->text());
  settings.setValue(QStringLiteral("execAddress"), execAddress_->text());
  settings.setValue(QStringLiteral("folder"), lastFolder_);
  settings.setValue(QStringLiteral("signalPanel"), showSignal_->isChecked());
}

bool MainDialog::onOwnThread() const { return QThread::currentThread() == thread(); }

void MainDialog::appendLogLine(std::string_view text) {
  QString line = fromCp1252(text);
  if (onOwnThread()) {
    showLogLine(line, true);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, line] { showLogLine(line, false); }, Qt::QueuedConnection);
}

void MainDialog::showLogLine(const QString& line, bool paintNow) {
  auto* item = new QListWidgetItem(line);
  log_->addItem(item);
  log_->scrollToItem(item, QAbstractItemView::PositionAtTop);
  if (!paintNow) return;
  // A run driven on this thread keeps the event loop waiting: show the line now.
  log_->viewport()->repaint();
  log_->verticalScrollBar()->repaint();
  log_->horizontalScrollBar()->repaint();
}

void MainDialog::blockDecoded(const DecodedBlock& block) {
  if (onOwnThread()) {
    showBlock(block);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, block] { showBlock(block); }, Qt::QueuedConnection);
}

void MainDialog::showBlock(const DecodedBlock& block) {
  // The decoder logs a block's line, then tells of the block.
  blockLines_.push_back(log_->count() - 1);
  panel_->addBlock(block);
}

void MainDialog::periodHistogram(std::span<const std::uint32_t> counts) {
  std::vector<std::uint32_t> copy(counts.begin(), counts.end());
  if (onOwnThread()) {
    panel_->setHistogram(copy);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, copy = std::move(copy)] { panel_->setHistogram(copy); }, Qt::QueuedConnection);
}

void MainDialog::signalEnvelope(double secondsPerPoint, std::span<const float> peaks) {
  std::vector<float> copy(peaks.begin(), peaks.end());
  if (onOwnThread()) {
    panel_->setEnvelope(secondsPerPoint, std::move(copy));
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, secondsPerPoint, copy = std::move(copy)]() mutable {
        panel_->setEnvelope(secondsPerPoint, std::move(copy));
      },
      Qt::QueuedConnection);
}

void MainDialog::progress(double fraction) {
  progressValue_ = fraction;
  auto show = [this] {
    progressPosted_ = false;
    double f = std::clamp(progressValue_.load(), 0.0, 1.0);
    if (progress_->maximum() == 0) progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(std::lround(f * 1000)));
  };
  if (onOwnThread()) {
    show();
    return;
  }
  // One update waits at a time: a fast loop must not flood the window's queue.
  if (!progressPosted_.exchange(true)) QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

bool MainDialog::askYesNo(int, std::string_view text) {
  QString question = fromCp1252(text);
  if (onOwnThread()) return showQuestion(question);
  std::unique_lock<std::mutex> lock(questionMutex_);
  if (closing_) return false;
  answered_ = false;
  QMetaObject::invokeMethod(
      this,
      [this, question] {
        {
          std::lock_guard<std::mutex> guard(questionMutex_);
          if (closing_) return;
        }
        bool yes = showQuestion(question);
        {
          std::lock_guard<std::mutex> guard(questionMutex_);
          answer_ = yes;
          answered_ = true;
        }
        questionAnswered_.notify_all();
      },
      Qt::QueuedConnection);
  // A closing window answers No, so that the run ends and the window can wait for it.
  questionAnswered_.wait(lock, [this] { return answered_ || closing_; });
  return answered_ && answer_;
}

bool MainDialog::showQuestion(const QString& text) {
  QMessageBox box(this);
  box.setWindowTitle(QStringLiteral("Avertissement"));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  QPushButton* yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  openQuestion_ = &box;
  box.exec();
  openQuestion_ = nullptr;
  // Only an explicit Yes lets a file be overwritten or a decoding start.
  return box.clickedButton() == yes;
}

}  // namespace ferrotape::gui
