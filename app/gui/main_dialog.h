// The program's one window: the file to convert, the two front-end options, one conversion
// among the machines' radio buttons, and the log. Built from the dialog template; every
// conversion goes through runConversion, with this dialog as the log sink and the Yes/No asker.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>
#include <functional>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "resources/dialog_template.h"

class QButtonGroup;
class QLineEdit;
class QListWidget;
class QCheckBox;
class QPushButton;

namespace ferrotape::gui {

// Dialog units of a font: a horizontal unit is a quarter of the font's average character width,
// a vertical unit an eighth of its height, the average taken over the 52 Latin letters.
struct DialogUnits {
  int charWidth = 0;
  int charHeight = 0;

  int toPixelsX(int units) const { return (units * charWidth + 2) / 4; }
  int toPixelsY(int units) const { return (units * charHeight + 4) / 8; }
  QRect toPixels(int x, int y, int width, int height) const {
    return {toPixelsX(x), toPixelsY(y), toPixelsX(width), toPixelsY(height)};
  }
};
DialogUnits dialogUnitsOf(const QFont& font);

// The template's font, and the fixed-pitch font of the log, in which the histogram's columns
// line up.
QFont templateFont(const resources::DialogTemplate& dialog);
QFont logFont(const resources::DialogTemplate& dialog);

// Object name under which a control of the template can be found: its identifier, or
// "static<index>" for a control without one (index in template order).
QString controlObjectName(const resources::ControlTemplate& control, int index);

class MainDialog : public QDialog, private ConversionHost {
  Q_OBJECT

 public:
  // Asks for a file to open, starting in directory, offering filter; empty when cancelled.
  using FileChooser =
      std::function<QString(QWidget* parent, const QString& directory, const QString& filter)>;

  explicit MainDialog(QWidget* parent = nullptr);
  ~MainDialog() override;

  void setFileChooser(FileChooser chooser);

  ConversionContext& context() { return ctx_; }
  const DialogUnits& units() const { return units_; }
  QWidget* control(int id) const;
  QButtonGroup* conversionButtons() const { return conversions_; }
  QStringList logLines() const;

 public slots:
  // "Exécuter la conversion": the checked conversion on the typed path, with the two options.
  void execute();
  // "Parcourir...": chooses the file to convert.
  void browse();
  // Escape, the close box and "Quitter Ferrotape" all end the dialog with 2.
  void reject() override;

 private:
  void appendLogLine(std::string_view text) override;
  bool askYesNo(int question, std::string_view text) override;

  void buildControls();

  ConversionContext ctx_;
  DialogUnits units_;
  FileChooser chooseFile_;
  std::vector<std::pair<int, QWidget*>> controls_;
  QButtonGroup* conversions_ = nullptr;
  QLineEdit* pathEdit_ = nullptr;
  QCheckBox* invertPhase_ = nullptr;
  QCheckBox* filterWav_ = nullptr;
  QListWidget* log_ = nullptr;
  // A conversion or a browse in progress: a second command waits for none, it is dropped.
  bool busy_ = false;
};

// Ends the dialog: the result of every way out.
constexpr int kDialogResult = 2;

}  // namespace ferrotape::gui
