// Pictures of a decoding: the period histogram as a bar chart, and a strip of the recording's
// envelope over time with every block marked where it starts (good or damaged). Fed by the
// conversion host's histogram, envelope and block calls.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <span>
#include <vector>

#include "core/context.h"

class QLabel;
class QPushButton;

namespace ferrotape::gui {

class SignalPanel : public QWidget {
  Q_OBJECT

 public:
  explicit SignalPanel(QWidget* parent = nullptr);

  // Forgets the histogram, the blocks and the shown line (a new run starts).
  void clear();
  void setHistogram(std::span<const std::uint32_t> counts);
  void addBlock(const DecodedBlock& block);
  // The recording's peak levels (0 to 1 of full scale), one per secondsPerPoint from its start;
  // a new envelope replaces the last one.
  void setEnvelope(double secondsPerPoint, std::vector<float> peaks);

  const std::vector<std::uint32_t>& histogram() const { return counts_; }
  const std::vector<DecodedBlock>& blocks() const { return blocks_; }
  const std::vector<float>& envelope() const { return envelope_; }
  double envelopeStep() const { return envelopeStep_; }
  // The colour of the envelope in the strip.
  static QColor envelopeColor();

  // Where the chart and the strip are drawn, in the panel's coordinates.
  QRectF chartArea() const;
  QRectF stripArea() const;
  // The bar of a histogram column (1 to the chart's last column); empty when its count is 0.
  QRectF barRect(int column) const;
  // The count that makes a full bar.
  std::uint32_t highestCount() const;
  // Seconds shown by the strip, from 0, to past the envelope's end and the last block; at least
  // one second.
  double timeSpan() const;
  double xOfSeconds(double seconds) const;
  // The mark of a block, and the block under a point (-1 when none is near).
  QRectF markRect(int index) const;
  int blockAt(QPointF point) const;

  // The block whose line is shown, -1 for none.
  int selectedBlock() const { return selected_; }
  void showBlockLine(int index, const QString& line);
  QString shownLine() const;

  // The chart and the strip as drawn, without the buttons below them.
  QImage picture() const;
  bool savePicture(const QString& path) const;
  QPushButton* saveButton() const { return save_; }

  QSize sizeHint() const override { return {360, 420}; }

 signals:
  void blockClicked(int index);
  void saveRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRectF pictureArea() const;
  void paintPicture(QPainter& painter) const;
  void paintChart(QPainter& painter) const;
  void paintStrip(QPainter& painter) const;
  void paintEnvelope(QPainter& painter) const;

  std::vector<std::uint32_t> counts_;
  std::vector<DecodedBlock> blocks_;
  std::vector<float> envelope_;
  double envelopeStep_ = 0;
  int selected_ = -1;
  QLabel* line_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace ferrotape::gui
