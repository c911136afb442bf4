// The envelope meter: a running peak per stretch, stretches doubled when the points run out.
#include "signal/envelope_meter.h"

#include <algorithm>
#include <cmath>

#include "signal/audio_input.h"
#include "signal/front_end.h"

namespace ferrotape::signal {

namespace {

// The first stretch: about a millisecond, finer than any strip is drawn.
constexpr double kFirstStretchSeconds = 0.001;
constexpr std::size_t kRun = 64;
// Full scale of a sample's high 16 bits: the lowest one reaches it.
constexpr float kFullScale16 = 32768.0f;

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
    // The highest and lowest samples give the peak. Runs of a fixed length let the compiler
    // use vector instructions: the meter stays a small part of the front end's pass.
    std::uint8_t high = kZeroLine;
    std::uint8_t low = kZeroLine;
    std::size_t i = 0;
    for (; i + kRun <= take; i += kRun) {
      std::uint8_t h = high;
      std::uint8_t l = low;
      for (std::size_t j = 0; j < kRun; ++j) {
        h = std::max(h, samples[i + j]);
        l = std::min(l, samples[i + j]);
      }
      high = h;
      low = l;
    }
    for (; i < take; ++i) {
      high = std::max(high, samples[i]);
      low = std::min(low, samples[i]);
    }
    int peak = std::max(high - kZeroLine, kZeroLine - low);
    add(static_cast<std::int64_t>(take), static_cast<float>(peak) / kZeroLine);
    samples += take;
    count -= take;
  }
}

void EnvelopeMeter::push(const std::int32_t* samples, std::size_t count) {
  while (count > 0) {
    auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), framesPerPoint_ - filled_));
    // The high 16 bits are plenty for a picture, and vector instructions handle them well.
    std::int16_t high = 0;
    std::int16_t low = 0;
    std::size_t i = 0;
    for (; i + kRun <= take; i += kRun) {
      std::int16_t h = high;
      std::int16_t l = low;
      for (std::size_t j = 0; j < kRun; ++j) {
        auto v = static_cast<std::int16_t>(samples[i + j] >> 16);
        h = std::max(h, v);
        l = std::min(l, v);
      }
      high = h;
      low = l;
    }
    for (; i < take; ++i) {
      auto v = static_cast<std::int16_t>(samples[i] >> 16);
      high = std::max(high, v);
      low = std::min(low, v);
    }
    int peak = std::max<int>(high, -low);
    add(static_cast<std::int64_t>(take), static_cast<float>(peak) / kFullScale16);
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
