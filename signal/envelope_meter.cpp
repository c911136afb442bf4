// The envelope meter: a running peak per stretch, stretches doubled when the points run out.
#include "signal/envelope_meter.h"

#include <algorithm>
#include <cmath>

#include "signal/front_end.h"

namespace ferrotape::signal {

namespace {

// The first stretch: about a millisecond, finer than any strip is drawn.
constexpr double kFirstStretchSeconds = 0.001;

}  // namespace

EnvelopeMeter::EnvelopeMeter(double sampleRate, std::int64_t firstFrame)
    : rate_(sampleRate > 0 ? sampleRate : 0) {
  framesPerPoint_ = std::max<std::int64_t>(1, std::llround(rate_ * kFirstStretchSeconds));
  points_.reserve(kMostPoints);
  // Frames before the first one pushed were not seen: they count as silence.
  if (firstFrame > 0) add(firstFrame, 0.0f);
}

void EnvelopeMeter::push(const std::uint8_t* samples, std::size_t count) {
  while (count > 0) {
    auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), framesPerPoint_ - filled_));
    int peak = 0;
    for (std::size_t i = 0; i < take; ++i) {
      int level = samples[i] - kZeroLine;
      peak = std::max(peak, level < 0 ? -level : level);
    }
    add(static_cast<std::int64_t>(take), static_cast<float>(peak) / kZeroLine);
    samples += take;
    count -= take;
  }
}

void EnvelopeMeter::push(const float* samples, std::size_t count) {
  while (count > 0) {
    auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), framesPerPoint_ - filled_));
    float peak = 0;
    for (std::size_t i = 0; i < take; ++i) peak = std::max(peak, std::fabs(samples[i]));
    // A sample beyond full scale (or not a number) is drawn at full scale.
    if (!(peak <= 1.0f)) peak = 1.0f;
    add(static_cast<std::int64_t>(take), peak);
    samples += take;
    count -= take;
  }
}

void EnvelopeMeter::add(std::int64_t count, float peak) {
  while (count > 0) {
    std::int64_t take = std::min(count, framesPerPoint_ - filled_);
    current_ = std::max(current_, peak);
    filled_ += take;
    count -= take;
    if (filled_ == framesPerPoint_) closePoint();
  }
}

void EnvelopeMeter::closePoint() {
  points_.push_back(current_);
  current_ = 0;
  filled_ = 0;
  if (points_.size() < kMostPoints) return;
  // Full: pairs merge into points twice as long, and the next point is as long.
  for (std::size_t i = 0; i < kMostPoints / 2; ++i)
    points_[i] = std::max(points_[2 * i], points_[2 * i + 1]);
  points_.resize(kMostPoints / 2);
  framesPerPoint_ *= 2;
}

double EnvelopeMeter::secondsPerPoint() const {
  return rate_ > 0 ? static_cast<double>(framesPerPoint_) / rate_ : 0.0;
}

std::vector<float> EnvelopeMeter::peaks() const {
  std::vector<float> all = points_;
  if (filled_ > 0) all.push_back(current_);
  return all;
}

void EnvelopeMeter::send(ConversionHost* host) const {
  if (host == nullptr || !(rate_ > 0)) return;
  std::vector<float> all = peaks();
  host->signalEnvelope(secondsPerPoint(), all);
}

}  // namespace ferrotape::signal
