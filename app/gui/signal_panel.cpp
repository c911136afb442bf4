/*
 * Draws a period histogram above a time strip that shows the signal envelope and the decoded
 * blocks, and turns clicks on the strip into block numbers. The setters store the data and
 * schedule a repaint. Chart and strip positions are not stored: they are worked out on each call
 * from the label's geometry, the font and the data, so painting and hit testing agree through
 * stripArea and xOfSeconds. paintEvent and picture share paintPicture, which makes the saved image
 * match the screen. A click only emits blockClicked; the selection changes through showBlockLine
 * and clear.
 */
#include "app/gui/signal_panel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <utility>

#include "signal/front_end.h"
#include "signal/period_histogram.h"

namespace ferrotape::gui {

namespace {

const QColor kBarColor(0x3B, 0x6E, 0xA8);
const QColor kGoodColor(0x2E, 0x8B, 0x3A);
const QColor kDamagedColor(0xC6, 0x28, 0x28);
// Muted, so that the marks stand out in front of it.
const QColor kEnvelopeColor(0xA4, 0xB8, 0xD2);
constexpr int kMargin = 8;
// Marks this close to a click (pixels) are hit.
constexpr double kHitDistance = 5;

// A tick step for the time axis that gives at most about eight ticks.
double tickStep(double span) {
  // Tried from the smallest up, so the first step that fits at most eight times wins: a span of 63
  // s gives 10, since 63 / 5 is over 8 and 63 / 10 is 6.3.
  static const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 3600};
  for (double s : steps)
    if (span / s <= 8) return s;
  // Past eight hours the step is a whole number of hours: for 30000 s an eighth is 1.04 hours,
  // rounded up to 2, so 7200.
  return std::ceil(span / 8 / 3600) * 3600;
}

// Below a minute the label has up to three significant digits; from there it is minutes and padded
// seconds, so 90 gives 1:30. Hours are not split off: 3600 gives 60:00.
QString timeLabel(double seconds) {
  if (seconds < 60) return QStringLiteral("%1 s").arg(seconds, 0, 'g', 3);
  int whole = static_cast<int>(std::lround(seconds));
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

SignalPanel::SignalPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("signalPanel"));
  setAutoFillBackground(true);
  line_ = new QLabel(this);
  line_->setObjectName(QStringLiteral("signalLine"));
  line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line_->setWordWrap(true);
  line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  save_ = new QPushButton(QString::fromUtf8("Enregistrer l'image (PNG)..."), this);
  save_->setObjectName(QStringLiteral("savePicture"));
  connect(save_, &QPushButton::clicked, this, &SignalPanel::saveRequested);
  // Must come after line_ is made, since clear writes the hint text into it.
  clear();
}

QColor SignalPanel::envelopeColor() { return kEnvelopeColor; }

void SignalPanel::clear() {
  counts_.clear();
  blocks_.clear();
  envelope_.clear();
  envelopeStep_ = 0;
  selected_ = -1;
  line_->setText(QString::fromUtf8("Cliquez sur un bloc pour voir sa ligne du journal."));
  update();
}

void SignalPanel::setHistogram(std::span<const std::uint32_t> counts) {
  // The counts are copied, so the caller's memory need not outlive the call.
  counts_.assign(counts.begin(), counts.end());
  update();
}

void SignalPanel::addBlock(const DecodedBlock& block) {
  blocks_.push_back(block);
  update();
}

void SignalPanel::setEnvelope(double secondsPerPoint, std::vector<float> peaks) {
  // A step that is not a positive time cannot be drawn: no envelope rather than a wrong one.
  if (!(secondsPerPoint > 0) || !std::isfinite(secondsPerPoint)) peaks.clear();
  envelope_ = std::move(peaks);
  // The step is 0 exactly when the envelope is empty, so paintEnvelope has to test for empty
  // before it divides by the step. The negated comparison above also catches NaN.
  envelopeStep_ = envelope_.empty() ? 0 : secondsPerPoint;
  update();
}

void SignalPanel::showBlockLine(int index, const QString& line) {
  // Stored unchecked: paintStrip outlines a mark only when the index names a stored block, so -1
  // shows a line without a selection.
  selected_ = index;
  line_->setText(line);
  update();
}

QString SignalPanel::shownLine() const { return line_->text(); }

// The children are placed from the bottom edge up, the button first and then a label two text
// lines high. pictureArea ends 4 pixels above that label, so moving the label also resizes the
// chart and the strip.
void SignalPanel::resizeEvent(QResizeEvent*) {
  int buttonHeight = save_->sizeHint().height();
  int lineHeight = 2 * fontMetrics().lineSpacing() + 4;
  save_->setGeometry(width() - kMargin - save_->sizeHint().width(),
                     height() - kMargin - buttonHeight, save_->sizeHint().width(), buttonHeight);
  line_->setGeometry(kMargin, height() - kMargin - buttonHeight - 4 - lineHeight,
                     width() - 2 * kMargin, lineHeight);
}

QRectF SignalPanel::pictureArea() const {
  int bottom = line_->geometry().top() - 4;
  return QRectF(0, 0, width(), std::max(0, bottom));
}

// The left edge leaves room for a count of seven digits, the top for the title, and one text line
// under the axis for the column labels. The factor 0.58 divides the picture between chart and
// strip and must stay the same in stripArea: a picture 300 high is split at 174.
QRectF SignalPanel::chartArea() const {
  QRectF area = pictureArea();
  QFontMetrics fm(font());
  double left = kMargin + fm.horizontalAdvance(QStringLiteral("0000000")) + 4;
  double top = kMargin + fm.lineSpacing() * 1.5;
  double bottom = area.top() + area.height() * 0.58 - fm.lineSpacing() - 4;
  // On a low panel the bottom would rise above the top; the maximum gives a height of 0 instead of
  // a negative one.
  return QRectF(QPointF(left, top), QPointF(area.right() - kMargin - 4, std::max(top, bottom)));
}

// The side edges come from the chart, so the two pictures line up. Room is kept above for the
// block totals and below for two text lines, the time labels and the legend.
QRectF SignalPanel::stripArea() const {
  QRectF area = pictureArea();
  QFontMetrics fm(font());
  QRectF chart = chartArea();
  double top = area.top() + area.height() * 0.58 + fm.lineSpacing() * 1.5 + 4;
  double bottom = area.bottom() - kMargin - fm.lineSpacing() * 2 - 4;
  return QRectF(QPointF(chart.left(), top), QPointF(chart.right(), std::max(top, bottom)));
}

QRectF SignalPanel::barRect(int column) const {
  if (column < 1 || column > signal::kChartColumns || column >= static_cast<int>(counts_.size()))
    return {};
  std::uint32_t highest = highestCount();
  if (highest == 0 || counts_[column] == 0) return {};
  QRectF chart = chartArea();
  // Columns 0 to the last one each take one slot, as in the log's chart.
  double slot = chart.width() / (signal::kChartColumns + 1);
  // The product is a double, so the division keeps its fraction: a count of 50 against a highest
  // of 200 fills a quarter of the chart. The return above has already ruled out a highest of 0.
  double height = chart.height() * counts_[column] / highest;
  return QRectF(chart.left() + slot * column + slot * 0.1, chart.bottom() - height, slot * 0.8,
                height);
}

// A result of 0 means that no length from 1 up was counted; barRect and paintChart take it as no
// histogram.
std::uint32_t SignalPanel::highestCount() const {
  // As the log's chart: the scale is the highest count of any length, drawn or not, so that
  // both charts fill the same cells; length 0 holds the periods too long to count.
  std::uint32_t highest = 0;
  for (std::size_t c = 1; c < counts_.size(); ++c) highest = std::max(highest, counts_[c]);
  return highest;
}

// Adds 5 percent after the last block, then rounds up to a whole tick step so that the strip ends
// on a tick. A last block at 60 s gives 63, the step 10 and a span of 70, provided the envelope is
// no longer than that. The floor of one second keeps the divisor in xOfSeconds above 0.
double SignalPanel::timeSpan() const {
  double last = 0;
  for (const auto& b : blocks_) last = std::max(last, b.seconds);
  double span = std::max({1.0, last * 1.05, envelopeStep_ * static_cast<double>(envelope_.size())});
  double step = tickStep(span);
  return std::ceil(span / step) * step;
}

// Times outside the span land on the strip's nearest edge, not beyond it.
double SignalPanel::xOfSeconds(double seconds) const {
  QRectF strip = stripArea();
  return strip.left() + strip.width() * std::clamp(seconds, 0.0, timeSpan()) / timeSpan();
}

// The mark is 3 pixels wide, centred on the block's start. An index that names no block gives an
// empty rectangle.
QRectF SignalPanel::markRect(int index) const {
  if (index < 0 || index >= static_cast<int>(blocks_.size())) return {};
  QRectF strip = stripArea();
  double x = xOfSeconds(blocks_[index].seconds);
  // Damaged blocks stand higher, so that they show among many good ones.
  double top = blocks_[index].damaged ? strip.top() : strip.top() + strip.height() * 0.3;
  return QRectF(x - 1.5, top, 3, strip.bottom() - top);
}

int SignalPanel::blockAt(QPointF point) const {
  QRectF strip = stripArea();
  // The strip's height counts here, not the mark's, so a click above a shorter good mark can still
  // pick it.
  if (point.y() < strip.top() - kHitDistance || point.y() > strip.bottom() + kHitDistance)
    return -1;
  int best = -1;
  double bestDistance = kHitDistance;
  for (int i = 0; i < static_cast<int>(blocks_.size()); ++i) {
    double d = std::abs(xOfSeconds(blocks_[i].seconds) - point.x());
    // On equal distances the later block wins, which is also the one painted on top.
    if (d <= bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

void SignalPanel::mousePressEvent(QMouseEvent* event) {
  int index = blockAt(event->position());
  if (index >= 0) emit blockClicked(index);
}

void SignalPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPicture(painter);
}

void SignalPanel::paintPicture(QPainter& painter) const {
  painter.fillRect(pictureArea(), palette().base());
  // A painter on an image does not take the widget's pen and font by itself, and the text
  // positions are measured with font(), so both are set here for either target.
  painter.setPen(palette().color(QPalette::Text));
  painter.setFont(font());
  paintChart(painter);
  paintStrip(painter);
}

void SignalPanel::paintChart(QPainter& painter) const {
  QFontMetrics fm(font());
  QRectF chart = chartArea();
  QColor text = palette().color(QPalette::Text);
  painter.setPen(text);
  painter.drawText(QPointF(kMargin, kMargin + fm.ascent()),
                   QString::fromUtf8("Histogramme des périodes (longueur en échantillons)"));
  std::uint32_t highest = highestCount();
  if (highest == 0) {
    painter.drawText(chart, Qt::AlignCenter, QString::fromUtf8("Pas d'histogramme"));
  }
  // Without a histogram barRect is empty for each column, so the message, axes and ticks remain.
  for (int c = 1; c <= signal::kChartColumns; ++c) {
    QRectF bar = barRect(c);
    if (!bar.isEmpty()) painter.fillRect(bar, kBarColor);
  }
  painter.setPen(text);
  painter.drawLine(chart.bottomLeft(), chart.bottomRight());
  painter.drawLine(chart.bottomLeft(), chart.topLeft());
  double slot = chart.width() / (signal::kChartColumns + 1);
  for (int c = 0; c <= signal::kChartColumns; c += 5) {
    // The middle of the slot is also the middle of the bar, which starts at 0.1 of the slot and is
    // 0.8 wide.
    double x = chart.left() + slot * (c + 0.5);
    double tick = c % 10 == 0 ? 5 : 3;
    painter.drawLine(QPointF(x, chart.bottom()), QPointF(x, chart.bottom() + tick));
    if (c % 10 == 0) {
      QString label = QString::number(c);
      painter.drawText(
          QPointF(x - fm.horizontalAdvance(label) / 2.0, chart.bottom() + 5 + fm.ascent()), label);
    }
  }
  if (highest > 0) {
    QString top = QString::number(highest);
    painter.drawText(
        QPointF(chart.left() - 4 - fm.horizontalAdvance(top), chart.top() + fm.ascent()), top);
    painter.drawText(
        QPointF(chart.left() - 4 - fm.horizontalAdvance(QStringLiteral("0")), chart.bottom()),
        QStringLiteral("0"));
  }
}

// The order sets what covers what: background, envelope, frame, marks, then the selection outline.
// The marks would vanish behind the envelope if it were painted after them.
void SignalPanel::paintStrip(QPainter& painter) const {
  QFontMetrics fm(font());
  QRectF strip = stripArea();
  QColor text = palette().color(QPalette::Text);
  painter.setPen(text);
  int damaged = 0;
  for (const auto& b : blocks_) damaged += b.damaged;
  painter.drawText(QPointF(kMargin, strip.top() - fm.lineSpacing() * 0.5 - fm.descent()),
                   QString::fromUtf8("Blocs dans l'enregistrement : %1 bons, %2 endommagés")
                       .arg(blocks_.size() - damaged)
                       .arg(damaged));
  painter.fillRect(strip, palette().color(QPalette::AlternateBase));
  paintEnvelope(painter);
  painter.drawRect(strip);
  if (blocks_.empty()) painter.drawText(strip, Qt::AlignCenter, QString::fromUtf8("Aucun bloc"));
  for (int i = 0; i < static_cast<int>(blocks_.size()); ++i)
    painter.fillRect(markRect(i), blocks_[i].damaged ? kDamagedColor : kGoodColor);
  if (selected_ >= 0 && selected_ < static_cast<int>(blocks_.size())) {
    painter.setPen(QPen(text, 1, Qt::DotLine));
    painter.drawRect(markRect(selected_).adjusted(-2, -2, 2, 2));
    painter.setPen(text);
  }
  double span = timeSpan();
  // timeSpan has already rounded the span with this function, and the rounded span gives the same
  // step: 70 gives 10 again, with ticks from 0 to 70.
  double step = tickStep(span);
  // The thousandth of a step absorbs rounding errors, which could otherwise drop the last tick.
  // Multiplying k keeps such errors from adding up.
  for (int k = 0; k * step <= span + step / 1000; ++k) {
    double x = xOfSeconds(k * step);
    painter.drawLine(QPointF(x, strip.bottom()), QPointF(x, strip.bottom() + 4));
    QString label = timeLabel(k * step);
    double lx = std::clamp(x - fm.horizontalAdvance(label) / 2.0, 0.0,
                           width() - 1.0 - fm.horizontalAdvance(label));
    painter.drawText(QPointF(lx, strip.bottom() + 5 + fm.ascent()), label);
  }
  // Conversions that read no recording give no envelope: say why the strip is plain.
  painter.drawText(QPointF(kMargin, strip.bottom() + 5 + fm.lineSpacing() + fm.ascent()),
                   envelope_.empty()
                       ? QString::fromUtf8("(pas d'enveloppe du signal : début de chaque bloc)")
                       : QString::fromUtf8("Enveloppe du signal (crête) et début de chaque bloc"));
}

void SignalPanel::paintEnvelope(QPainter& painter) const {
  if (envelope_.empty()) return;
  QRectF strip = stripArea();
  int columns = static_cast<int>(std::floor(strip.width()));
  // A strip 2 pixels high or less would leave no height for the shape, as half is the height / 2 -
  // 1.
  if (columns <= 0 || strip.height() <= 2) return;
  // Mirrored about the middle line, full scale filling the strip; each pixel column shows the
  // highest peak of the points under it, so that a short burst is never lost.
  double middle = strip.center().y();
  double half = strip.height() / 2 - 1;
  double span = timeSpan();
  auto count = static_cast<std::int64_t>(envelope_.size());
  QPolygonF top;
  QPolygonF bottom;
  for (int j = 0; j < columns; ++j) {
    // The column's time range, counted in envelope points. With a span of 70 s, 350 columns and a
    // step of 0.1 s, each column covers 0.2 s, so column 0 runs from 0 to 2 and reads points 0 and
    // 1.
    double from = span * j / columns / envelopeStep_;
    double to = span * (j + 1) / columns / envelopeStep_;
    auto first = static_cast<std::int64_t>(std::floor(from));
    // The envelope ends here and the rest of the strip stays plain. This also guarantees first + 1
    // <= count, which the clamp below requires.
    if (first >= count) break;
    // At least one point is read even when a column is narrower than a point; neighbouring columns
    // then repeat the same peak.
    auto last = std::clamp(static_cast<std::int64_t>(std::ceil(to)), first + 1, count);
    float peak = 0;
    for (std::int64_t k = first; k < last; ++k) peak = std::max(peak, envelope_[k]);
    double level = std::clamp(static_cast<double>(peak), 0.0, 1.0) * half;
    double x0 = strip.left() + j;
    // The last column is cut where the envelope ends, so the shape does not run on to the next
    // whole pixel.
    double x1 = std::min(strip.left() + j + 1, xOfSeconds(envelopeStep_ * count));
    top << QPointF(x0, middle - level) << QPointF(x1, middle - level);
    bottom << QPointF(x0, middle + level) << QPointF(x1, middle + level);
  }
  if (top.isEmpty()) return;
  // The outline runs along the top from left to right and back along the bottom; unreversed, the
  // joined polygon would cross itself.
  std::reverse(bottom.begin(), bottom.end());
  QPolygonF shape = top + bottom;
  // Without the restore, the frame that paintStrip draws next would be filled with the envelope
  // colour and have no line.
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(kEnvelopeColor);
  painter.drawPolygon(shape);
  painter.restore();
}

// Renders at the panel's present size, so a larger panel gives a larger image.
QImage SignalPanel::picture() const {
  QRectF area = pictureArea();
  QImage image(area.size().toSize(), QImage::Format_ARGB32);
  image.fill(palette().color(QPalette::Base));
  QPainter painter(&image);
  paintPicture(painter);
  return image;
}

// The format is PNG whatever extension the path has. The result is false when the image is null,
// as for a picture area of height 0, or cannot be written.
bool SignalPanel::savePicture(const QString& path) const { return picture().save(path, "PNG"); }

}  // namespace ferrotape::gui
