// The restoring front end's signal processing: band filters, envelope and trigger.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "signal/restoring_front_end.h"

namespace ferrotape::signal {

namespace {
double TUNE(const char* n, double d) {
  const char* v = std::getenv(n);
  return v ? std::atof(v) : d;
}

// Tape speed may be off by this much either way.
constexpr double kSpeedMargin = 1.1;
// The high-pass sits this far below the lowest tone: low enough that its phase shift treats the
// machine's tones alike, high enough to take mains hum and drift away.
static double kHighPassRatio = TUNE("kHighPassRatio", 0.35);
// The low-pass keeps the highest tone's fundamental with room to spare and takes the hiss above.
static double kLowPassRatio = TUNE("kLowPassRatio", 1.5);
// The envelope falls back over about this many periods of the lowest tone, so that a quieter
// passage is followed within a byte while one half-wave does not empty it.
static double kEnvelopePeriods = TUNE("kEnvelopePeriods", 2.0);
// The envelope holds its peak this many periods of the lowest tone before falling: the short
// gaps between blocks keep the trigger clear of the hiss in them.
static double kHoldPeriods = TUNE("kHoldPeriods", 4.0);
// The trigger flips this far beyond the zero line, as a fraction of the envelope.
static double kHysteresis = TUNE("kHysteresis", 0.25);
// Below this the trigger never flips: digital silence and the last bit of a 16-bit file.
constexpr double kFloor = 1.0 / 32768.0;
// Filters never reach Nyquist: their corners stay below this part of the rate.
constexpr double kHighestCorner = 0.45;

}  // namespace

Biquad Biquad::lowPass(double sampleRate, double hz, double q) {
  const double w = 2 * std::numbers::pi * hz / sampleRate;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0 = (1 - c) / 2 / a0;
  f.b1 = (1 - c) / a0;
  f.b2 = f.b0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

Biquad Biquad::highPass(double sampleRate, double hz, double q) {
  const double w = 2 * std::numbers::pi * hz / sampleRate;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0 = (1 + c) / 2 / a0;
  f.b1 = -(1 + c) / a0;
  f.b2 = f.b0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

HalfWaveFinder::HalfWaveFinder(double sampleRate, SignalBand band) {
  const double rate = sampleRate > 0 ? sampleRate : 44100.0;
  highPassHz_ = std::min(band.lowHz / kSpeedMargin * kHighPassRatio, rate * kHighestCorner);
  highPass_ = Biquad::highPass(rate, highPassHz_, std::numbers::sqrt2 / 2);
  lowPassHz_ = band.highHz * kSpeedMargin * kLowPassRatio;
  lowPassOn_ = lowPassHz_ < rate * kHighestCorner;
  if (lowPassOn_) {
    // Fourth-order Butterworth: two sections.
    lowPass1_ = Biquad::lowPass(rate, lowPassHz_, 0.5411961);
    lowPass2_ = Biquad::lowPass(rate, lowPassHz_, 1.3065630);
  } else {
    lowPassHz_ = 0;
  }
  const double lowest = band.lowHz / kSpeedMargin;
  decay_ = std::exp(-lowest / (kEnvelopePeriods * rate));
  hold_ = static_cast<std::int64_t>(kHoldPeriods * rate / lowest);
}

void HalfWaveFinder::push(const float* samples, std::size_t count, std::vector<Crossing>& out) {
  for (std::size_t i = 0; i < count; ++i, ++index_) {
    double y = highPass_.run(samples[i]);
    if (lowPassOn_) y = lowPass2_.run(lowPass1_.run(y));
    const double a = std::fabs(y);
    if (a >= envelope_) {
      envelope_ = a;
      held_ = hold_;
    } else if (held_ > 0) {
      --held_;
    } else {
      envelope_ *= decay_;
    }
    // The half-wave's true end is where the signal last crossed zero, between two samples.
    if ((y >= 0) != (previous_ >= 0) && index_ > 0)
      lastZero_ = static_cast<double>(index_ - 1) + previous_ / (previous_ - y);
    previous_ = y;
    const double h = std::max(kHysteresis * envelope_, kFloor);
    if (state_ >= 0 && y < -h) {
      if (state_ > 0) out.push_back({lastZero_, false});
      state_ = -1;
    } else if (state_ <= 0 && y > h) {
      if (state_ < 0) out.push_back({lastZero_, true});
      state_ = 1;
    }
  }
}

}  // namespace ferrotape::signal
