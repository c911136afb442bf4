// ferrotape-gui: the conversion dialog. The command line is not used.
#include <QApplication>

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
  dialog.exec();
  return 0;
}
