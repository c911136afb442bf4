// The program's one window: the file to convert, the front-end options, one conversion among
// the machines' radio buttons, the options of the chosen conversion, the log, and a panel of
// pictures of the signal. Built from the dialog template, whose look it keeps at its default
// size (a machine column is widened only where the font would cut a label); every conversion
// goes through runConversion on a worker thread, with this dialog as the log sink, the Yes/No
// asker and the receiver of blocks, histogram, envelope and progress.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "app/conversions.h"
#include "core/context.h"
#include "resources/dialog_template.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QListWidget;
class QCheckBox;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QGroupBox;
class QLabel;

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

// The window's title: the program's name and version, as --version gives them.
QString programTitle();

// Which of the dialog's options a conversion reads.
struct UsedOptions {
  bool frontEnd = false;       // phase, filter, restore, channel: the decoders of recordings
  bool salvage = false;        // decoders, and playback of images with damaged blocks
  bool emulatorImage = false;  // Alice and MO5 decoders
  bool tapeName = false;       // Alice listings and machine code to images
  bool addresses = false;      // machine code to images
};
UsedOptions usedOptions(const ConversionInfo* row);

// The file chooser's filters for the input of a conversion (nullptr: none chosen).
QString inputFilter(const ConversionInfo* row);

// Installs Qt's own French texts (file chooser, standard buttons); false when not found.
bool installFrenchTranslations();

class SignalPanel;

class MainDialog : public QDialog, private ConversionHost {
  Q_OBJECT

 public:
  // Asks for a file to open, starting in directory, offering filter; empty when cancelled.
  using FileChooser =
      std::function<QString(QWidget* parent, const QString& directory, const QString& filter)>;

  explicit MainDialog(QWidget* parent = nullptr);
  ~MainDialog() override;

  void setFileChooser(FileChooser chooser);
  // Asks where to save the signal panel's picture; empty when cancelled.
  void setSaveChooser(FileChooser chooser);

  // The run's state; read it only while no conversion runs (the worker uses it).
  ConversionContext& context() { return ctx_; }
  const DialogUnits& units() const { return units_; }
  QWidget* control(int id) const;
  QButtonGroup* conversionButtons() const { return conversions_; }
  QStringList logLines() const;
  QListWidget* log() const { return log_; }
  SignalPanel* signalPanel() const { return panel_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* signalButton() const { return showSignal_; }
  QProgressBar* progressBar() const { return progress_; }
  QWidget* optionsPanel() const { return options_; }
  // The options as the controls give them.
  ConversionOptions chosenOptions() const;
  // The checked conversion, 0 for none.
  int chosenSelection() const;
  // The window's size with the template's layout and no signal panel (wider by the machine
  // columns' growth where the template cuts a label).
  QSize defaultSize() const;
  // Pixels a machine column is wider than the template's, so that its labels show whole.
  int columnGrowth(int column) const { return columnGrowth_[static_cast<std::size_t>(column)]; }
  int columnsGrowth() const;
  // A conversion runs, or dropped files wait for their turn.
  bool isRunning() const { return running_; }

  // Converts each file in turn with the chosen conversion, as a drop does.
  void convertFiles(const QStringList& paths);

 public slots:
  // "Exécuter la conversion": the checked conversion on the typed path, with the options.
  void execute();
  // "Parcourir...": chooses the file to convert.
  void browse();
  // "Annuler": stops the run through the core's stop flag; waiting files are dropped.
  void cancel();
  // Escape, the close box and "Quitter Ferrotape" all end the dialog with 2; a run in
  // progress is stopped first.
  void reject() override;
  void done(int result) override;
  void setSignalPanelShown(bool shown);

 signals:
  // The last run (of a drop: the last file's) ended.
  void runFinished();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Host calls: from the worker they are queued to this dialog's thread; from this thread
  // (a run driven directly) they act at once.
  void appendLogLine(std::string_view text) override;
  bool askYesNo(int question, std::string_view text) override;
  void blockDecoded(const DecodedBlock& block) override;
  void periodHistogram(std::span<const std::uint32_t> counts) override;
  void signalEnvelope(double secondsPerPoint, std::span<const float> peaks) override;
  bool wantsSignalEnvelope() const override { return true; }
  void progress(double fraction) override;

  bool onOwnThread() const;
  void showLogLine(const QString& line, bool paintNow);
  void showBlock(const DecodedBlock& block);
  bool showQuestion(const QString& text);
  void buildControls();
  void buildExtraControls();
  void layoutControls();
  void measureColumns();
  void updateOptionControls();
  void updateRunControls();
  void startNextFile();
  void runEnded(int serial);
  void stopWorker();
  void loadSettings();
  void saveSettings() const;
  void savePicture();

  ConversionContext ctx_;
  DialogUnits units_;
  FileChooser chooseFile_;
  FileChooser chooseSavePath_;
  std::vector<std::pair<int, QWidget*>> controls_;
  QButtonGroup* conversions_ = nullptr;
  QLineEdit* pathEdit_ = nullptr;
  QCheckBox* invertPhase_ = nullptr;
  QCheckBox* filterWav_ = nullptr;
  QListWidget* log_ = nullptr;
  QWidget* options_ = nullptr;
  QCheckBox* restore_ = nullptr;
  QCheckBox* salvage_ = nullptr;
  QLabel* channelLabel_ = nullptr;
  QComboBox* channel_ = nullptr;
  QSpinBox* channelNumber_ = nullptr;
  QCheckBox* emulatorImage_ = nullptr;
  QLabel* tapeNameLabel_ = nullptr;
  QLineEdit* tapeName_ = nullptr;
  QLabel* loadLabel_ = nullptr;
  QLineEdit* loadAddress_ = nullptr;
  QLabel* execLabel_ = nullptr;
  QLineEdit* execAddress_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* showSignal_ = nullptr;
  SignalPanel* panel_ = nullptr;
  // Buttons of conversions added after the template's (725 and up): selection, button.
  std::vector<std::pair<int, QWidget*>> laterButtons_;
  // Rows added to the tallest machine group, which push the controls below it down.
  int extraRows_ = 0;
  // Pixels added to each machine column's width (see measureColumns).
  std::array<int, 5> columnGrowth_{};
  QString lastFolder_;

  // A conversion runs on worker_; files of a drop wait in queue_.
  std::thread worker_;
  int runSerial_ = 0;
  bool running_ = false;
  bool cancelled_ = false;
  // A browse in progress: commands wait for none, they are dropped.
  bool browsing_ = false;
  QStringList queue_;
  // The log line of each block shown in the panel (the line logged just before its call).
  std::vector<int> blockLines_;
  std::atomic<double> progressValue_{0};
  std::atomic<bool> progressPosted_{false};

  // A question from the worker: it waits for the answer, or for the dialog to close.
  std::mutex questionMutex_;
  std::condition_variable questionAnswered_;
  bool answered_ = false;
  bool answer_ = false;
  bool closing_ = false;
  QMessageBox* openQuestion_ = nullptr;
};

// Ends the dialog: the result of every way out.
constexpr int kDialogResult = 2;

}  // namespace ferrotape::gui
