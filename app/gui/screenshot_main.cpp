// Draws the dialog as a user sees it after a conversion and saves it as a PNG: a small MO5
// tape image (one of its blocks with a wrong checksum) is played back as a recording, and that
// recording is decoded again with the signal panel open, so that the log shows the period
// histogram and the panel the pictures of the decoding.
// Usage: ferrotape-gui-screenshot OUTPUT.png (run with QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/conversions.h"
#include "app/gui/conversion_log.h"
#include "app/gui/main_dialog.h"

namespace {

using ferrotape::gui::MainDialog;

// One MO5 block after its leader: 01 x 16, 3C 5A, type, length (payload + 2), payload,
// checksum (the payload's sum plus it is 0 modulo 256, unless broken).
void appendMo5Block(QByteArray& image, int type, const QByteArray& payload, bool broken = false) {
  image.append(QByteArray(16, '\x01'));
  image.append('\x3C').append('\x5A');
  image.append(static_cast<char>(type)).append(static_cast<char>(payload.size() + 2));
  int sum = 0;
  for (char b : payload) sum += static_cast<unsigned char>(b);
  image.append(payload);
  image.append(static_cast<char>(((256 - (sum & 0xFF)) + (broken ? 1 : 0)) & 0xFF));
}

QByteArray sampleTape() {
  QByteArray image;
  QByteArray name("JEU     BAS");
  name.append(QByteArray(3, '\0'));
  appendMo5Block(image, 0x00, name);
  for (int block = 0; block < 6; ++block) {
    QByteArray data;
    for (int i = 0; i < 200; ++i) data.append(static_cast<char>((i * 37 + block * 11) & 0xFF));
    appendMo5Block(image, 0x01, data, block == 3);
  }
  appendMo5Block(image, 0xFF, QByteArray());
  return image;
}

// Answers every question of the run with the given button while the run goes on.
void answerQuestions(MainDialog& dialog, const QString& answer) {
  auto* timer = new QTimer(&dialog);
  QObject::connect(timer, &QTimer::timeout, &dialog, [&dialog, answer] {
    for (auto* box : dialog.findChildren<QMessageBox*>()) {
      if (!box->isVisible()) continue;
      for (auto* button : box->buttons())
        if (button->text() == answer) button->click();
    }
  });
  timer->start(20);
}

// Types a path relative to the working directory, as a user may, so that the picture does not
// show the temporary folder's random name; waits for the run's end.
void runFrom(MainDialog& dialog, const QString& path, int selection) {
  qobject_cast<QLineEdit*>(dialog.control(600))->setText(path);
  qobject_cast<QRadioButton*>(dialog.control(selection))->setChecked(true);
  qobject_cast<QPushButton*>(dialog.control(1))->click();
  while (dialog.isRunning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  if (argc != 2) {
    std::fprintf(stderr, "usage: ferrotape-gui-screenshot OUTPUT.png\n");
    return 2;
  }
  // The run works in a temporary folder, settings included; the picture goes where the
  // caller asked.
  QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  QTemporaryDir work;
  if (!work.isValid() || !QDir::setCurrent(work.path()) ||
      !QDir().mkdir(QStringLiteral("cassettes")))
    return 1;
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, work.path());
  QApplication::setOrganizationName(QStringLiteral("Ferrotape"));
  QApplication::setApplicationName(QStringLiteral("ferrotape-gui-screenshot"));
  ferrotape::gui::installFrenchTranslations();
  QString tape = QStringLiteral("cassettes/jeu.k7");
  QFile file(tape);
  if (!file.open(QIODevice::WriteOnly) || file.write(sampleTape()) < 0) return 1;
  file.close();

  MainDialog dialog;
  dialog.show();
  dialog.setSignalPanelShown(true);
  // Taller than the template, as a user makes it to see the whole chart of the log.
  dialog.resize(dialog.size() + QSize(0, 110));
  answerQuestions(dialog, QStringLiteral("Oui"));
  runFrom(dialog, tape, 716);

  // Decode a copy, so that the decoder does not ask to overwrite the image just played.
  QString recording = QStringLiteral("cassettes/partie.wav");
  QFile::rename(QStringLiteral("cassettes/jeu.wav"), recording);
  runFrom(dialog, recording, 715);
  // Bring the histogram to the top of the log, as a user scrolling back would.
  auto* log = qobject_cast<ferrotape::gui::ConversionLog*>(dialog.control(900));
  auto found = log->model()->match(log->model()->index(0, 0), Qt::DisplayRole,
                                   QStringLiteral("Histogramme"), 1, Qt::MatchStartsWith);
  if (!found.isEmpty()) log->scrollTo(found.front(), QAbstractItemView::PositionAtTop);
  QApplication::processEvents();
  return dialog.grab().save(output) ? 0 : 1;
}
