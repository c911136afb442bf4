#include "app/gui/conversion_log.h"

#include <QScrollBar>
#include <algorithm>

namespace ferrotape::gui {

int LogModel::append(const QString& line) {
  int row = static_cast<int>(lines_.size());
  if (sorted_) {
    // In the locale's order, as item views sort text.
    auto before = [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; };
    auto at = std::lower_bound(lines_.begin(), lines_.end(), line, before);
    row = static_cast<int>(at - lines_.begin());
  }
  beginInsertRows(QModelIndex(), row, row);
  lines_.insert(row, line);
  endInsertRows();
  return row;
}

int LogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= lines_.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) return lines_[index.row()];
  return {};
}

Qt::ItemFlags LogModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Lines can be selected, never edited.
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

ConversionLog::ConversionLog(const QFont& font, bool sorted, QWidget* parent)
    : QListView(parent), model_(new LogModel(this)) {
  model_->setSorted(sorted);
  setModel(model_);
  // Items of one size would take the first line's width for all: longer ones were cut.
  setUniformItemSizes(false);
  setTextElideMode(Qt::ElideNone);
  setWordWrap(false);
  setFont(font);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void ConversionLog::appendLine(const QString& line, bool paintNow) {
  int row = model_->append(line);
  if (isSorted()) runLines_.emplace_back(model_->index(row));
  scrollTo(model_->index(row), QAbstractItemView::PositionAtTop);
  if (!paintNow) return;
  // A run driven on this thread keeps the event loop waiting: show the line now.
  viewport()->repaint();
  verticalScrollBar()->repaint();
  horizontalScrollBar()->repaint();
}

void ConversionLog::markBlock(int linesSince) {
  QModelIndex line;
  if (linesSince >= 0) {
    if (!isSorted())
      line = model_->index(count() - 1 - linesSince);
    else if (static_cast<std::size_t>(linesSince) < runLines_.size())
      line = runLines_[runLines_.size() - 1 - static_cast<std::size_t>(linesSince)];
  }
  blockLines_.emplace_back(line);
}

void ConversionLog::clearBlocks() {
  blockLines_.clear();
  runLines_.clear();
}

std::optional<QString> ConversionLog::selectBlockLine(int block) {
  if (block < 0 || block >= static_cast<int>(blockLines_.size())) return std::nullopt;
  const QModelIndex index = blockLines_[static_cast<std::size_t>(block)];
  if (!index.isValid()) return std::nullopt;
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index, QAbstractItemView::PositionAtCenter);
  return model_->lines()[index.row()];
}

}  // namespace ferrotape::gui
