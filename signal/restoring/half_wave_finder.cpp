// The restoring front end's signal processing: band filters, envelope and trigger.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "signal/restoring/restoring_front_end.h"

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
// Out of a gap, before the hiss floor is known, the trigger needs an excursion this large
// (fraction of the envelope).
constexpr double kGapHysteresis = 0.7;
// A half-wave stands out of the hiss when it passes this part of the envelope.
constexpr double kStandsOut = 0.2;
// Nothing beyond the trigger for this many of the lowest tone's half-waves: a gap.
constexpr double kLongestHalf = 1.5;
// How far below a folded-back third harmonic the low-pass corner stays.
constexpr double kFoldedClearance = 1.3;
// The squelch opens when the envelope stands this far above the hiss floor, and shuts when it
// falls back below this multiple of it; the floor is the envelope's mean over about this time.
constexpr double kSquelchOpen = 2.0;
// The squelch shuts only when the mean of the rectified signal over about this many periods of
// the lowest tone has fallen too: at a few dB of SNR hiss peaks stand nearly as high as the
// tone's, and the held peak, falling between them, would shut it inside a block, while the mean
// of a tone stays clear of the hiss's.
constexpr double kLevelPeriods = 2.0;
constexpr double kSquelchShut = 1.3;
constexpr double kFloorSeconds = 0.05;
// The squelch judges levels above this part of the lowest tone.
constexpr double kSquelchHighPassRatio = 0.5;
// The low end rebuilt for a deck's AC coupling: a first-order corner about where decks put it,
// and the level of the decided half-waves as a share of the squelch's envelope (less than the
// whole: too much lift is safe, too little leaves the sag).
constexpr double kCouplingHz = 250.0;
constexpr double kLowEndShare = 0.4;
// Before any floor is known, the envelope falling this far below the tone's mean level ends it.
constexpr double kToneFall = 3.0;
// The start waits this many of the lowest tone's half-waves, and needs at least this many
// half-waves in it, this share of them repeating a recent length within this tolerance, to
// pass for a tone.
constexpr double kStartHalves = 24;
constexpr std::size_t kStartLeast = 12;
constexpr double kToneRegularity = 0.75;
constexpr double kRepeatTolerance = 0.15;
// The start decides early past this many half-waves: a bound on what waits (the band filters
// already keep it to a few hundred).
constexpr std::size_t kMostWaiting = 4096;
// Mains notches: their width, and how far below the lowest tone they must stay (closer ones
// bend the tones' own low components).
constexpr double kNotchQ = 2.0;
constexpr double kNotchClearance = 6.0;
// The trigger flips this far beyond the zero line, as a fraction of the envelope: low, so that
// a highest tone weakened by the head's band limit still flips it (hiss in the silences is the
// squelch's business).
constexpr double kHysteresis = 0.12;
// Within a run of half-waves much weaker than the envelope's held peak (a highest tone the head
// lost 10 dB of, after a loud lowest tone), the trigger flips at this part of their own peaks
// instead: hiss then rarely keeps one of them from flipping it. The current half-wave's peak
// stands for their level, or the one before when the current one does not stand out of the hiss
// (a few samples per half-wave often miss a peak). It never goes above the envelope's share,
// nor below this part of the envelope, and only half-waves standing this many times above the
// hiss floor count as a tone (hiss alone must not flip it).
constexpr double kHalfHysteresis = 0.25;
constexpr double kLeastHysteresis = 0.05;
constexpr double kWeakOverFloor = 1.5;
// Out of a gap, once the hiss floor is known, a tone is an excursion this many times above it:
// after a short gap the envelope still holds the last block's peak, and the first half-waves of
// the next leader must not be lost to it.
constexpr double kGapOverFloor = 2.0;
// Below this the trigger never flips: digital silence and the last bit of a 16-bit file.
constexpr double kFloor = 1.0 / 32768.0;
// Levels that decay towards zero stop here: far below any sample, and never subnormal (slow).
constexpr double kTiny = 1e-12;
// A crossing more than this long before the steep edge that flips the trigger was a drift
// across the zero line, not the edge (a time, not a count of samples: the same drift spans
// fewer samples at a lower rate).
constexpr double kLongestDriftSeconds = 1.0 / 44100.0;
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
  filter_.highPass = Biquad::highPass(rate, highPassHz_, std::numbers::sqrt2 / 2);
  // Mains hum and its first harmonics, where the high-pass leaves them: narrow notches far
  // enough below the lowest tone that its phase stays as it is.
  for (double mains : {50.0, 60.0})
    for (int harmonic = 1; harmonic <= 3; ++harmonic) {
      const double hz = mains * harmonic;
      if (hz > highPassHz_ * 0.7 && hz * kNotchClearance < band.lowHz / kSpeedMargin &&
          filter_.notchCount < filter_.notches.size())
        filter_.notches[filter_.notchCount++] = Biquad::notch(rate, hz, kNotchQ);
    }
  lowPassHz_ = band.highHz * kSpeedMargin * kLowPassRatio;
  // Where the highest tone's third harmonic folds back from the rate to just above the band,
  // the low-pass stays clear of it: near the rate that band holds only hiss and images. Where
  // it folds onto the tones themselves, no corner can part them, and one below the highest
  // tone would take the tone away with the image: the low-pass then keeps its own corner.
  const double folded = rate - 3 * band.highHz * kSpeedMargin;
  if (folded > 0 && folded < rate / 2 && folded / kFoldedClearance >= band.highHz * kSpeedMargin)
    lowPassHz_ = std::min(lowPassHz_, folded / kFoldedClearance);
  filter_.lowPassOn = lowPassHz_ < rate * kHighestCorner;
  if (filter_.lowPassOn) {
    // Fourth-order Butterworth: two sections.
    filter_.lowPass1 = Biquad::lowPass(rate, lowPassHz_, 0.5411961);
    filter_.lowPass2 = Biquad::lowPass(rate, lowPassHz_, 1.3065630);
  } else {
    lowPassHz_ = 0;
  }
  const double lowest = band.lowHz / kSpeedMargin;
  filter_.squelchHighPass =
      Biquad::highPass(rate, std::min(lowest * kSquelchHighPassRatio, rate * kHighestCorner),
                       std::numbers::sqrt2 / 2);
  restoreLowEnd_ = band.restoreLowEnd;
  lowEndWeight_ = 1 - std::exp(-2 * std::numbers::pi * kCouplingHz / rate);
  decay_ = std::exp(-lowest / (kEnvelopePeriods * rate));
  hold_ = static_cast<std::int64_t>(kHoldPeriods * rate / lowest);
  longestDrift_ = kLongestDriftSeconds * rate;
  longestHalf_ = static_cast<std::int64_t>(kLongestHalf * rate / (2 * lowest));
  startSamples_ = static_cast<std::int64_t>(kStartHalves * rate / (2 * lowest));
  floorWeight_ = 1 - std::exp(-1 / (kFloorSeconds * rate));
  levelWeight_ = 1 - std::exp(-lowest / (kLevelPeriods * rate));
  waiting_.reserve(static_cast<std::size_t>(kStartHalves * 4));
}

void HalfWaveFinder::finish(std::vector<Crossing>& out) {
  flushEdge(out);
  // A recording shorter than the start: what waited passes if it was a tone.
  if (squelch_ == Squelch::starting && startIsTone())
    out.insert(out.end(), waiting_.begin(), waiting_.end());
  waiting_.clear();
  squelch_ = Squelch::open;
}

void HalfWaveFinder::emit(const Crossing& c, std::vector<Crossing>& out) {
  if (squelch_ == Squelch::starting)
    waiting_.push_back(c);
  else
    out.push_back(c);
}

void HalfWaveFinder::endHalfWave(std::vector<Crossing>& out) {
  // The last half-wave ended where the signal last crossed zero (or where it last stood out),
  // and a gap starts: the next half-wave then starts at its own crossing instead of merging
  // with what came before it.
  if (state_ == 0) return;
  flushEdge(out);
  const double end =
      lastZero_ > static_cast<double>(lastOutside_) ? lastZero_ : static_cast<double>(lastOutside_);
  emit({end, state_ < 0}, out);
  state_ = 0;
}

void HalfWaveFinder::newHalf(int sign, double y) {
  // Out of a gap there is no half-wave before this one to compare it with.
  previousPeak_ = state_ == 0 ? envelope_.level : halfPeak_;
  halfPeak_ = y * sign;
  state_ = sign;
  started_ = true;
}

void HalfWaveFinder::startEdge(bool rising, std::vector<Crossing>& out) {
  flushEdge(out);
  edgePending_ = true;
  edgeRising_ = rising;
  edgeZero_ = lastZero_;
}

bool HalfWaveFinder::startIsTone() const {
  // A tone's half-waves repeat a few lengths; hiss through the band gives lengths at random.
  // Each half-wave is matched against the few before it.
  if (waiting_.size() < kStartLeast) return false;
  std::size_t repeated = 0, tried = 0;
  for (std::size_t i = 5; i < waiting_.size(); ++i) {
    const double length = waiting_[i].time - waiting_[i - 1].time;
    bool found = false;
    for (std::size_t j = i - 4; j < i && !found; ++j) {
      const double other = waiting_[j].time - waiting_[j - 1].time;
      found = std::fabs(length - other) <= kRepeatTolerance * length;
    }
    repeated += found ? 1 : 0;
    ++tried;
  }
  return static_cast<double>(repeated) >= kToneRegularity * static_cast<double>(tried);
}

double HalfWaveFinder::edgeTime(double zero) const {
  // Where the steepest segment of the edge, drawn back, meets the zero line. After an
  // AC-coupled deck a long half-wave decays toward zero and the high-pass here carries its
  // tail across it well before the next edge: the last crossing is then that drift. Near the
  // line such a tail is shallow, and hiss on it moves a crossing drawn from there by samples;
  // the steepest part of the edge moves far less.
  const double steep =
      steepY_ == steepBefore_ ? steepZero_ : steepAt_ - steepBefore_ / (steepY_ - steepBefore_);
  if (steep > static_cast<double>(index_) || steep - zero <= longestDrift_) return zero;
  return steep;
}

void HalfWaveFinder::flushEdge(std::vector<Crossing>& out) {
  if (!edgePending_) return;
  emit({edgeTime(edgeZero_), edgeRising_}, out);
  edgePending_ = false;
}

void HalfWaveFinder::followEdge(double before, double y, std::vector<Crossing>& out) {
  // The excursion away from the line since the last crossing, and its steepest step.
  const bool crossed = (y >= 0) != (before >= 0);
  const double slope = y >= 0 ? y - before : before - y;
  const bool steeper = crossed || slope > edgeSlope_;
  // A flipped trigger's edge is given its time once the edge stops growing steeper.
  if (edgePending_ && (!steeper || crossed)) flushEdge(out);
  if (steeper) {
    // Where the step meets the line is worked out only for the step an edge keeps.
    edgeSlope_ = slope;
    steepAt_ = static_cast<double>(index_ - 1);
    steepBefore_ = before;
    steepY_ = y;
    steepZero_ = lastZero_;
  }
}

void BandFilter::run(const float* samples, std::size_t count, double* filtered, double* rectified) {
  // From local copies, written back after the block: their states stay in registers instead of
  // going through memory at every sample.
  Biquad hp = highPass, lp1 = lowPass1, lp2 = lowPass2, sq = squelchHighPass;
  std::array<Biquad, 6> n = notches;
  for (std::size_t i = 0; i < count; ++i) {
    double y = hp.run(samples[i]);
    for (std::size_t k = 0; k < notchCount; ++k) y = n[k].run(y);
    if (lowPassOn) y = lp2.run(lp1.run(y));
    filtered[i] = y;
    rectified[i] = std::fabs(sq.run(y));
  }
  highPass = hp;
  lowPass1 = lp1;
  lowPass2 = lp2;
  squelchHighPass = sq;
  notches = n;
}

void HalfWaveFinder::push(const float* samples, std::size_t count, std::vector<Crossing>& out) {
  filtered_.resize(count);
  rectified_.resize(count);
  filter_.run(samples, count, filtered_.data(), rectified_.data());
  pushFiltered(filtered_.data(), rectified_.data(), count, out);
}

void HalfWaveFinder::pushFiltered(const double* filtered, const double* rectified,
                                  std::size_t count, std::vector<Crossing>& out) {
  for (std::size_t i = 0; i < count; ++i, ++index_) {
    double y = filtered[i];
    envelope_.follow(std::fabs(y), hold_, decay_, kTiny);
    const double q = rectified[i];
    squelchEnvelope_.follow(q, hold_, decay_, kTiny);
    const double envelope = envelope_.level;
    const double squelchEnvelope = squelchEnvelope_.level;
    level_ += levelWeight_ * (q - level_);
    if (level_ < kTiny) level_ = 0;
    if (restoreLowEnd_) {
      // What a first-order coupling removed from the decided levels, added back.
      lowEnd_ += lowEndWeight_ * (state_ * kLowEndShare * squelchEnvelope - lowEnd_);
      if (std::fabs(lowEnd_) < kTiny) lowEnd_ = 0;
      y += lowEnd_;
    }
    // The half-wave's true end is where the signal last crossed zero, between two samples.
    if ((y >= 0) != (previous_ >= 0) && index_ > 0)
      lastZero_ = static_cast<double>(index_ - 1) + previous_ / (previous_ - y);
    const double before = previous_;
    previous_ = y;
    followEdge(before, y, out);
    if (squelch_ == Squelch::starting) {
      startEnvelope_ += squelchEnvelope;
      startLevel_ += level_;
      if (index_ + 1 >= startSamples_ || waiting_.size() >= kMostWaiting) {
        if (startIsTone()) {
          squelch_ = Squelch::open;
          out.insert(out.end(), waiting_.begin(), waiting_.end());
        } else {
          squelch_ = Squelch::shut;
          // Digital silence leaves the floors at the last bit.
          const auto n = static_cast<double>(index_ + 1);
          floor_ = std::max(startEnvelope_ / n, kFloor);
          levelFloor_ = std::max(startLevel_ / n, kFloor);
          state_ = 0;
        }
        waiting_.clear();
      }
    } else if (squelch_ == Squelch::shut) {
      floor_ = std::max(floor_ + floorWeight_ * (squelchEnvelope - floor_), kFloor);
      levelFloor_ = std::max(levelFloor_ + floorWeight_ * (level_ - levelFloor_), kFloor);
      if (squelchEnvelope > kSquelchOpen * floor_) squelch_ = Squelch::open;
    } else if (floor_ > 0) {
      if (squelchEnvelope < kSquelchShut * floor_ && level_ < kSquelchShut * levelFloor_) {
        squelch_ = Squelch::shut;
        endHalfWave(out);
      }
    } else {
      // No floor learnt yet (the recording started with a tone): a deep fall below the tone's
      // own level is the first silence, and its hiss teaches the floors.
      toneLevel_ += floorWeight_ * (squelchEnvelope - toneLevel_);
      if (squelchEnvelope < toneLevel_ / kToneFall) {
        squelch_ = Squelch::shut;
        floor_ = std::max(squelchEnvelope, kFloor);
        levelFloor_ = std::max(level_, kFloor);
        endHalfWave(out);
      }
    }
    if (squelch_ == Squelch::shut) continue;
    if (state_ != 0) halfPeak_ = std::max(halfPeak_, y * state_);
    double h;
    if (state_ == 0 && started_) {
      // Out of a gap only a clear excursion starts a half-wave: hiss in a gap is not a tone.
      // Before the hiss floor is known, only a clear share of the envelope; after it, well
      // above the hiss: the envelope may hold the last block's peak through a short gap, or
      // fall into the hiss through a long one.
      h = floor_ > 0 ? std::max(kGapOverFloor * floor_, kHysteresis * envelope)
                     : kGapHysteresis * envelope;
    } else {
      h = kHysteresis * envelope;
      const double tone = kWeakOverFloor * floor_;
      const double level = halfPeak_ >= tone ? halfPeak_ : previousPeak_;
      if (state_ != 0 && floor_ > 0 && level >= tone)
        h = std::clamp(kHalfHysteresis * level, kLeastHysteresis * envelope, h);
    }
    h = std::max(h, kFloor);
    // A half-wave goes on only while the signal stands clearly out of the hiss: hiss in a short
    // gap, beyond the trigger's low levels, does not stretch the tone into it.
    if (std::fabs(y) > std::max(h, kStandsOut * envelope)) lastOutside_ = index_;
    if (state_ >= 0 && y < -h) {
      // From silence the half-wave before this one was the gap, of the other sign.
      if (state_ > 0 || started_) startEdge(false, out);
      newHalf(-1, y);
    } else if (state_ <= 0 && y > h) {
      if (state_ < 0 || started_) startEdge(true, out);
      newHalf(1, y);
    } else if (state_ != 0 && index_ - lastOutside_ > longestHalf_) {
      // Nothing beyond the trigger for longer than any half-wave of the tones: a gap.
      endHalfWave(out);
    }
  }
}

}  // namespace ferrotape::signal
