// ferrotape-gui: the conversion dialog. The command line is not used.
#include <QApplication>

#include "app/gui/main_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The dialog's layout is fixed in dialog units; this style draws group-box titles on their
  // frames and small controls in the space the template gives them.
  QApplication::setStyle(QStringLiteral("Fusion"));
  ferrotape::gui::MainDialog dialog;
  dialog.exec();
  return 0;
}
