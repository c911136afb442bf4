// The log of the dialog: a list of lines backed by a model, in the log's fixed-pitch font, and
// the line of each block the signal panel marks, so that a mark can select its line.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStringList>
#include <optional>
#include <vector>

namespace ferrotape::gui {

// The lines of the log, one row each; read-only for the view.
class LogModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  // Sorted, a line goes before the first line not less than it; otherwise at the end.
  void setSorted(bool sorted) { sorted_ = sorted; }
  bool isSorted() const { return sorted_; }
  // Adds a line; returns its row.
  int append(const QString& line);
  const QStringList& lines() const { return lines_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QStringList lines_;
  bool sorted_ = false;
};

class ConversionLog : public QListView {
  Q_OBJECT

 public:
  // sorted: the template's list sorts its lines.
  ConversionLog(const QFont& font, bool sorted, QWidget* parent);

  LogModel* lines() const { return model_; }
  QStringList texts() const { return model_->lines(); }
  bool isSorted() const { return model_->isSorted(); }
  int count() const { return model_->rowCount(); }

  // Adds a line and brings it to the top of the view; paintNow paints it before returning,
  // for a run that keeps the event loop waiting.
  void appendLine(const QString& line, bool paintNow);

  // A block was told: its line is linesSince lines before the last one logged (none when
  // negative).
  void markBlock(int linesSince);
  // A new run: no block is marked.
  void clearBlocks();
  // Selects and centres the line of a marked block; its text, or nothing when the block or
  // its line is unknown.
  std::optional<QString> selectBlockLine(int block);

 private:
  LogModel* model_;
  // Persistent: a sorted list moves a line when one goes in before it.
  std::vector<QPersistentModelIndex> blockLines_;
  // In a sorted list, the run's lines in the order they came, to count back from the last.
  std::vector<QPersistentModelIndex> runLines_;
};

}  // namespace ferrotape::gui
