// Draws the dialog as a user sees it after a conversion and saves it as a PNG:
// a small Alice tape image is played back as a recording, and, when the Alice decoder is bound,
// that recording is decoded again so that the log shows the period histogram.
// Usage: ferrotape-gui-screenshot OUTPUT.png (run with QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "app/conversions.h"
#include "app/gui/main_dialog.h"

namespace {

using ferrotape::gui::MainDialog;

// One block of an Alice tape as an ALK7 record: head, 55 3C, type, length, payload, checksum, 55.
void appendAliceRecord(QByteArray& image, int type, const QByteArray& payload, int silence,
                       int leader) {
  auto le32 = [&image](int v) {
    for (int i = 0; i < 4; ++i) image.append(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  image.append("ALK7");
  le32(0);
  le32(silence);
  le32(leader);
  image.append(static_cast<char>(0x55));
  image.append(static_cast<char>(0x3C));
  image.append(static_cast<char>(type));
  image.append(static_cast<char>(payload.size()));
  int sum = type + static_cast<int>(payload.size());
  for (char b : payload) sum += static_cast<unsigned char>(b);
  image.append(payload);
  image.append(static_cast<char>(sum & 0xFF));
  image.append(static_cast<char>(0x55));
}

QByteArray sampleTape() {
  QByteArray image;
  QByteArray name("JEU     ");
  name.append(QByteArray(7, '\0'));
  appendAliceRecord(image, 0x00, name, 44100, 128);
  for (int block = 0; block < 3; ++block) {
    QByteArray data;
    for (int i = 0; i < 255; ++i) data.append(static_cast<char>((i * 37 + block * 11) & 0xFF));
    appendAliceRecord(image, 0x01, data, 16000, 128);
  }
  appendAliceRecord(image, 0xFF, QByteArray(), 128, 0);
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
// show the temporary folder's random name.
void runFrom(MainDialog& dialog, const QString& path, int selection) {
  qobject_cast<QLineEdit*>(dialog.control(600))->setText(path);
  qobject_cast<QRadioButton*>(dialog.control(selection))->setChecked(true);
  qobject_cast<QPushButton*>(dialog.control(1))->click();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  if (argc != 2) {
    std::fprintf(stderr, "usage: ferrotape-gui-screenshot OUTPUT.png\n");
    return 2;
  }
  // The run works in a temporary folder; the picture goes where the caller asked.
  QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  QTemporaryDir work;
  if (!work.isValid() || !QDir::setCurrent(work.path()) ||
      !QDir().mkdir(QStringLiteral("cassettes")))
    return 1;
  QString tape = QStringLiteral("cassettes/jeu.k7");
  QFile file(tape);
  if (!file.open(QIODevice::WriteOnly) || file.write(sampleTape()) < 0) return 1;
  file.close();

  MainDialog dialog;
  dialog.show();
  answerQuestions(dialog, QStringLiteral("Oui"));
  runFrom(dialog, tape, 706);

  const auto* decoder = ferrotape::findConversion(705);
  if (decoder != nullptr && decoder->entry != nullptr) {
    // Decode a copy, so that the decoder does not ask to overwrite the image just played.
    QString recording = QStringLiteral("cassettes/partie.wav");
    QFile::rename(QStringLiteral("cassettes/jeu.wav"), recording);
    qobject_cast<QCheckBox*>(dialog.control(603))->setChecked(true);
    runFrom(dialog, recording, 705);
    // Bring the histogram to the top of the log, as a user scrolling back would.
    auto* log = qobject_cast<QListWidget*>(dialog.control(900));
    auto found = log->findItems(QStringLiteral("Histogramme"), Qt::MatchStartsWith);
    if (!found.isEmpty()) log->scrollToItem(found.front(), QAbstractItemView::PositionAtTop);
  }
  QApplication::processEvents();
  return dialog.grab().save(output) ? 0 : 1;
}
