// ferrotape-gui: the conversion dialog. Files named on the command line (as a desktop entry's
// %F gives them) are converted once the window shows, as if dropped on it.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include "app/gui/main_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Where the dialog keeps its size, place, options and last conversion.
  QApplication::setOrganizationName(QStringLiteral("Ferrotape"));
  QApplication::setApplicationName(QStringLiteral("ferrotape-gui"));
  // The template's look: this style draws group-box titles on their frames and small controls
  // in the space the template gives them.
  QApplication::setStyle(QStringLiteral("Fusion"));
  // The file chooser and standard buttons speak the dialog's language.
  ferrotape::gui::installFrenchTranslations();
  ferrotape::gui::MainDialog dialog;
  // Qt has taken its own options out; every other argument names a file.
  QStringList files;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i)
    files << QFileInfo(arguments[i]).absoluteFilePath();
  if (!files.isEmpty())
    QTimer::singleShot(0, &dialog, [&dialog, files] { dialog.openFiles(files); });
  dialog.exec();
  return 0;
}
