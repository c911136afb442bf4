// The restoring front end's signal processing: band filters, envelope and trigger.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "signal/restoring_front_end.h"

namespace ferrotape::signal {

namespace {
// Tape speed may be off by this much either way.
constexpr double kSpeedMargin = 1.1;
// The high-pass sits this far below the lowest tone: low enough that a long half-wave keeps its
// level to its end (a higher corner tilts it into the hiss), high enough to take drift away.
constexpr double kHighPassRatio = 0.25;
// The low-pass keeps the highest tone's fundamental with room to spare and takes the hiss above.
constexpr double kLowPassRatio = 1.5;
// The envelope falls back over about this many periods of the lowest tone, so that a quieter
// passage is followed within a byte while one half-wave does not empty it.
constexpr double kEnvelopePeriods = 2.0;
// The envelope holds its peak this many periods of the lowest tone before falling: the short
// gaps between blocks keep the trigger clear of the hiss in them.
constexpr double kHoldPeriods = 4.0;
// Out of a gap, the trigger needs an excursion this large (fraction of the envelope).
constexpr double kGapHysteresis = 0.5;
// Nothing beyond the trigger for this many of the lowest tone's half-waves: a gap.
constexpr double kLongestHalf = 1.5;
// Mains notches: their width, and how far below the lowest tone they must stay (closer ones
// bend the tones' own low components).
constexpr double kNotchQ = 2.0;
constexpr double kNotchClearance = 6.0;
// The trigger flips this far beyond the zero line, as a fraction of the envelope.
constexpr double kHysteresis = 0.25;
// Below this the trigger never flips: digital silence and the last bit of a 16-bit file.
constexpr double kFloor = 1.0 / 32768.0;
// A crossing more than this many samples before the steep edge that flips the trigger was a
// drift across the zero line, not the edge.
constexpr double kLongestDrift = 1.0;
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

Biquad Biquad::notch(double sampleRate, double hz, double q) {
  const double w = 2 * std::numbers::pi * hz / sampleRate;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0 = 1 / a0;
  f.b1 = -2 * c / a0;
  f.b2 = f.b0;
  f.a1 = f.b1;
  f.a2 = (1 - alpha) / a0;
  return f;
}

HalfWaveFinder::HalfWaveFinder(double sampleRate, SignalBand band) {
  const double rate = sampleRate > 0 ? sampleRate : 44100.0;
  highPassHz_ = std::min(band.lowHz / kSpeedMargin * kHighPassRatio, rate * kHighestCorner);
  highPass_ = Biquad::highPass(rate, highPassHz_, std::numbers::sqrt2 / 2);
  // Mains hum and its first harmonics, where the high-pass leaves them: narrow notches far
  // enough below the lowest tone that its phase stays as it is.
  for (double mains : {50.0, 60.0})
    for (int harmonic = 1; harmonic <= 3; ++harmonic) {
      const double hz = mains * harmonic;
      if (hz > highPassHz_ * 0.7 && hz * kNotchClearance < band.lowHz / kSpeedMargin &&
          notchCount_ < notches_.size())
        notches_[notchCount_++] = Biquad::notch(rate, hz, kNotchQ);
    }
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
  longestHalf_ = static_cast<std::int64_t>(kLongestHalf * rate / (2 * lowest));
}

double HalfWaveFinder::edgeTime(double before, double y) const {
  // Where the steep segment that flipped the trigger, drawn back, meets the zero line. After an
  // AC-coupled deck a long half-wave decays toward zero and the high-pass here carries its
  // tail across it well before the next edge: the last crossing is then that drift.
  if (y == before) return lastZero_;
  const double steep = static_cast<double>(index_ - 1) - before / (y - before);
  if (steep > static_cast<double>(index_) || steep - lastZero_ <= kLongestDrift) return lastZero_;
  return steep;
}

void HalfWaveFinder::push(const float* samples, std::size_t count, std::vector<Crossing>& out) {
  for (std::size_t i = 0; i < count; ++i, ++index_) {
    double y = highPass_.run(samples[i]);
    for (std::size_t k = 0; k < notchCount_; ++k) y = notches_[k].run(y);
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
    const double before = previous_;
    previous_ = y;
    // Out of a gap only a clear excursion starts a half-wave: hiss in a gap is not a tone.
    const double h =
        std::max((state_ == 0 && started_ ? kGapHysteresis : kHysteresis) * envelope_, kFloor);
    if (y < -h || y > h) lastOutside_ = index_;
    if (state_ >= 0 && y < -h) {
      // From silence the half-wave before this one was the gap, of the other sign.
      if (state_ > 0 || started_) out.push_back({edgeTime(before, y), false});
      state_ = -1;
      started_ = true;
    } else if (state_ <= 0 && y > h) {
      if (state_ < 0 || started_) out.push_back({edgeTime(before, y), true});
      state_ = 1;
      started_ = true;
    } else if (state_ != 0 && index_ - lastOutside_ > longestHalf_) {
      // Nothing beyond the trigger for longer than any half-wave of the tones: the last one
      // ended where the signal last crossed zero (or where it last stood out), and a gap
      // starts. The next half-wave then starts at its own crossing instead of merging with
      // the hiss before it.
      const double end = lastZero_ > static_cast<double>(lastOutside_)
                             ? lastZero_
                             : static_cast<double>(lastOutside_);
      out.push_back({end, state_ < 0});
      state_ = 0;
    }
  }
}

}  // namespace ferrotape::signal
