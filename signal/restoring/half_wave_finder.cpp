// The restoring front end's signal processing: band filters, envelope and trigger.
#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// The narrow mains notches that go with a coupling's undoing (a mains line stays within a
// fraction of a hertz; at 150 Hz this Q keeps 6 Hz), and how far below the lowest tone.
constexpr double kMainsQ = 25.0;
constexpr double kMainsClearance = 2.0;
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
// A dropout (head lifting off the tape) takes the level down by 10 to 25 dB within a
// millisecond or two, for a few to a hundred milliseconds; the held peak would keep the trigger
// above the dipped half-waves for its hold and release. The level is therefore also measured
// ahead, over one half-wave of the lowest tone (it holds a peak of every tone). When it is
// below this part of the held one and the tone goes on, the held levels come down to it at
// once. 8 dB: the shallowest dropouts take 10, a tone's own half-waves differ by less (hum
// riding on it, a clipped recording, a highest tone the head weakened), and the low end rebuilt
// from the held level outweighs a half-wave below about 0.4 of it.
// The tone goes on when the signal after that half-wave turns back and forth as a tone does at
// that level: this many turns, each by more than this part of the tone's swing at that level,
// without coming back above the held level's share within the shortest dropout, each a
// half-wave of the tones after the one before and a peak on its own side of the line, all but
// two as long as a half-wave of the band's tones or one of the last found before. A short gap
// before the next block does not turn at the low level; the high-pass's memory of a louder past
// alone, at the end of a block, turns once at most; a filter's ringing dies within a half-wave;
// hiss turns at random times.
constexpr double kDipFall = 0.4;
constexpr int kDipTurns = 8;
constexpr double kTurnShare = 0.3;
constexpr double kTurnLeast = 0.6;   // of the shortest half-wave of the tones
constexpr double kTurnMost = 1.4;    // of the longest
constexpr double kTurnRepeat = 1.0;  // samples: at least this much tolerance in a repeat
// Deeper than this a dropout leaves nothing to read (the deepest stated are 25 dB): a level
// this far down is the end of the tone, or what a resampler's dither leaves in a silence.
constexpr double kDeepestDip = 0.03;
// The highest tone's half-wave spans at least this many samples for dips to be followed: with
// fewer, the samples miss the peaks by more than a dropout's depth tells.
constexpr double kLeastDipSamples = 3.0;
// The level ahead is measured over chunks of this part of the lowest tone's half-wave (at most
// this many samples: a rate claimed in a header cannot make the look-ahead large).
constexpr int kChunksPerHalf = 4;
// The shortest dropout worth following: a shorter fall of the level, from a short gap before
// the next block to a lossy codec's smearing into it, stays the held level's business. The
// look-ahead covers it, and the tone's turns after the next half-wave.
constexpr double kShortestDip = 0.005;  // seconds
constexpr std::int64_t kLongestChunk = 4096;
// The ring has room for this many fills beyond what the finder holds: the filling thread runs a
// few fills ahead of the stepping.
constexpr std::int64_t kRingFills = 4;
// The part of the shortest dropout over which the tone must be seen going on at the low level.
constexpr double kDipSeen = 0.5;
// A level that falls inside a half-wave leaves the high-pass a memory of the louder half-wave,
// which decays over its time constant and, at a dip's level, can outweigh the dipped tone and
// take its crossings away. When the level is followed down, that memory is scaled down with
// it: the high-pass's state is worked out again from the samples of this many of its time
// constants (what is older has died away), and the part of its free decay that the louder past
// leaves is taken off.
constexpr double kHighPassMemory = 5.0;
constexpr std::int64_t kLongestMemory = 1 << 16;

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
  BandFilter& filter = ring_.filter_;
  highPassHz_ = std::min(band.lowHz / kSpeedMargin * kHighPassRatio, rate * kHighestCorner);
  filter.highPass = Biquad::highPass(rate, highPassHz_, std::numbers::sqrt2 / 2);
  // Mains hum and its first harmonics, where the high-pass leaves them: narrow notches far
  // enough below the lowest tone that its phase stays as it is.
  for (double mains : {50.0, 60.0})
    for (int harmonic = 1; harmonic <= 3; ++harmonic) {
      const double hz = mains * harmonic;
      if (hz > highPassHz_ * 0.7 && hz * kNotchClearance < band.lowHz / kSpeedMargin &&
          filter.notchCount < filter.notches.size())
        filter.notches[filter.notchCount++] = Biquad::notch(rate, hz, kNotchQ);
    }
  // With a coupling undone the lowest frequencies are lifted, and the hum with them: every
  // mains line below the band is taken out, narrowly enough that the tones keep their phase.
  for (double mains : {50.0, 60.0})
    for (int harmonic = 1; harmonic <= 3; ++harmonic) {
      const double hz = mains * harmonic;
      if (hz * kMainsClearance < band.lowHz / kSpeedMargin && hz < rate * kHighestCorner &&
          ring_.mainsCount_ + 1 < ring_.undo_.size())
        ring_.undo_[++ring_.mainsCount_] = Biquad::notch(rate, hz, kMainsQ);
    }
  lowPassHz_ = band.highHz * kSpeedMargin * kLowPassRatio;
  // Where the highest tone's third harmonic folds back from the rate to just above the band,
  // the low-pass stays clear of it: near the rate that band holds only hiss and images. Where
  // it folds onto the tones themselves, no corner can part them, and one below the highest
  // tone would take the tone away with the image: the low-pass then keeps its own corner.
  const double folded = rate - 3 * band.highHz * kSpeedMargin;
  if (folded > 0 && folded < rate / 2 && folded / kFoldedClearance >= band.highHz * kSpeedMargin)
    lowPassHz_ = std::min(lowPassHz_, folded / kFoldedClearance);
  filter.lowPassOn = lowPassHz_ < rate * kHighestCorner;
  if (filter.lowPassOn) {
    // Fourth-order Butterworth: two sections.
    filter.lowPass1 = Biquad::lowPass(rate, lowPassHz_, 0.5411961);
    filter.lowPass2 = Biquad::lowPass(rate, lowPassHz_, 1.3065630);
  } else {
    lowPassHz_ = 0;
  }
  const double lowest = band.lowHz / kSpeedMargin;
  filter.squelchHighPass =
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
  // Whole chunks that cover a half-wave, however the rate rounds it.
  const double half = rate / (2 * lowest);
  chunk_ =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(half) / kChunksPerHalf, 1, kLongestChunk);
  halfChunks_ = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::ceil(half / static_cast<double>(chunk_))), 1,
      kChunksPerHalf * 2);
  shortestDip_ = static_cast<std::int64_t>(kShortestDip * rate);
  aheadChunks_ =
      std::max<std::int64_t>(halfChunks_ * (kDipTurns + 3),
                             static_cast<std::int64_t>(std::ceil(static_cast<double>(shortestDip_) /
                                                                 static_cast<double>(chunk_))) +
                                 1);
  shortestHalf_ = rate / (2 * band.highHz * kSpeedMargin);
  longestHalfSamples_ = rate / (2 * lowest);
  followsDips_ = shortestHalf_ >= kLeastDipSamples;
  lowHalf_ = rate / (2 * band.lowHz);
  highHalf_ = rate / (2 * band.highHz);
  memory_ = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(kHighPassMemory * rate / (2 * std::numbers::pi * highPassHz_)), 1,
      kLongestMemory);
  // The ring holds the high-pass's memory behind the sample being stepped, the look-ahead before
  // it, and room for a few fills: in whole chunks, so that no chunk wraps around its end.
  const std::int64_t held = (aheadChunks_ + 1) * chunk_ + memory_ + 1;
  const std::int64_t capacity =
      held + kRingFills * static_cast<std::int64_t>(FilteredRing::kFillSamples);
  ring_.chunk_ = chunk_;
  ring_.held_ = held;
  ring_.peakSlots_ = (capacity + chunk_ - 1) / chunk_;
  ring_.capacity_ = ring_.peakSlots_ * chunk_;
  const auto size = static_cast<std::size_t>(ring_.capacity_);
  ring_.samples_.assign(size, 0.0f);
  ring_.filtered_.assign(size, 0.0);
  ring_.squelchBand_.assign(size, 0.0);
  ring_.chunkPeaks_.assign(static_cast<std::size_t>(ring_.peakSlots_) * 2, 0.0);
  highPass_ = filter.highPass;
  squelchHighPass_ = filter.squelchHighPass;
  pastDecay_ = filter.highPass;
}

float* FilteredRing::room(std::int64_t needed, std::size_t most, std::size_t& count) {
  const std::int64_t at = written_ % capacity_;
  count = static_cast<std::size_t>(std::clamp<std::int64_t>(std::min(free(needed), capacity_ - at),
                                                            0, static_cast<std::int64_t>(most)));
  return samples_.data() + at;
}

void FilteredRing::fill(std::size_t count) {
  const auto at = static_cast<std::size_t>(written_ % capacity_);
  if (undoCount_ > 0) [[unlikely]] {
    std::array<Biquad, 7> undo = undo_;
    float* s = samples_.data() + at;
    for (std::size_t k = 0; k < count; ++k) {
      double v = s[k];
      for (std::size_t f = 0; f < undoCount_; ++f) v = undo[f].run(v);
      s[k] = static_cast<float>(v);
    }
    undo_ = undo;
  }
  double* filtered = filtered_.data() + at;
  filter_.run(samples_.data() + at, count, filtered, squelchBand_.data() + at);
  // The filtered samples, before the look-ahead measures them: each chunk's peak.
  double peak = chunkPeak_;
  std::int64_t inChunk = written_ % chunk_;
  for (std::size_t k = 0; k < count; ++k) {
    peak = std::max(peak, std::fabs(filtered[k]));
    if (++inChunk == chunk_) {
      chunkPeak_ = peak;
      closeChunk();
      peak = 0;
      inChunk = 0;
    }
  }
  chunkPeak_ = peak;
  written_ += static_cast<std::int64_t>(count);
}

void FilteredRing::fill(const std::int32_t* samples, std::size_t count) {
  // Here rather than in the caller: this file's optimisation turns it into vector code.
  float* at = samples_.data() + written_ % capacity_;
  for (std::size_t i = 0; i < count; ++i)
    at[i] = static_cast<float>(samples[i]) * (1.0f / 2147483648.0f);
  fill(count);
}

void FilteredRing::closeChunk() {
  const auto slot = static_cast<std::size_t>(chunksClosed_ % peakSlots_);
  chunkPeaks_[slot] = chunkPeak_;
  chunkPeaks_[slot + static_cast<std::size_t>(peakSlots_)] = chunkPeak_;
  chunkPeak_ = 0;
  ++chunksClosed_;
}

bool HalfWaveFinder::toneGoesOn(std::int64_t index, std::int64_t chunk, double level,
                                double ratio) const {
  // From the half-wave after the next one: the next one may still hold a falling edge, or the
  // filters' answer to it.
  const std::int64_t size = ring_.capacity_;
  const std::int64_t first = (chunk + halfChunks_ + 1) * chunk_;
  // Not past the recording's last sample: the last chunk is made whole at the end, and the
  // rest of its place in the ring holds older samples.
  const std::int64_t end = std::min({received_, recordingEnd_, (chunk + aheadChunks_) * chunk_});
  const double least = kTurnShare * 2 * level;
  if (least <= 0) return false;
  // The signal ahead as it will be once the louder past's memory is taken off.
  Biquad decay = pastDecayIf(index, ratio);
  for (std::int64_t t = index + 1; t < first; ++t) decay.run(0.0);
  auto at = [&](std::int64_t t) { return ring_.filtered_[static_cast<std::size_t>(t % size)]; };
  // The turns of the signal by more than `least`, after its first move that large.
  std::array<std::int64_t, kDipTurns> turns{};
  int found = 0, direction = 0;
  double extreme = at(first) - decay.z1, low = extreme, high = extreme;
  std::int64_t extremeAt = first;
  std::int64_t lastTurn = first;
  for (std::int64_t t = first; t < end; ++t) {
    const double y = at(t) - decay.run(0.0);
    // Back above the level within the shortest dropout: a new block after a short gap, or a
    // dip too short to follow.
    if (t < chunk * chunk_ + shortestDip_ && std::fabs(y) > level / kDipFall) return false;
    if (direction == 0) {
      low = std::min(low, y);
      high = std::max(high, y);
      if (y - low > least) direction = 1;
      if (high - y > least) direction = -1;
      extreme = y;
      extremeAt = t;
    } else if ((y - extreme) * direction >= 0) {
      extreme = y;
      extremeAt = t;
    } else if ((extreme - y) * direction > least) {
      // The turn is at the extreme passed: a tone's peak, on its own side of the line and
      // standing out of it.
      if (found < kDipTurns && extreme * direction < least / 2) return false;
      if (found < kDipTurns) turns[static_cast<std::size_t>(found++)] = extremeAt;
      lastTurn = extremeAt;
      direction = -direction;
      extreme = y;
      extremeAt = t;
    }
  }
  // The tone goes on for a good part of the shortest dropout: a codec's smearing at a block's
  // end rings at the tones for a few half-waves, then dies into the gap.
  if (found < kDipTurns ||
      static_cast<double>(lastTurn - turns[0]) < kDipSeen * static_cast<double>(shortestDip_))
    return false;
  // Each turn a half-wave after the one before, most of them as long as a half-wave of the
  // band's tones or one of the last found before the fall.
  int matched = 0;
  for (int i = 1; i < kDipTurns; ++i) {
    const auto apart = static_cast<double>(turns[static_cast<std::size_t>(i)] -
                                           turns[static_cast<std::size_t>(i - 1)]);
    if (apart < kTurnLeast * shortestHalf_ || apart > kTurnMost * longestHalfSamples_) return false;
    bool known = false;
    auto near = [apart](double length) {
      return std::fabs(apart - length) <= std::max(kRepeatTolerance * apart, kTurnRepeat);
    };
    for (double length : recentLengths_) known = known || near(length);
    known = known || near(lowHalf_) || near(highHalf_);
    matched += known ? 1 : 0;
  }
  return matched >= kDipTurns - 2;
}

void HalfWaveFinder::stepChunk(std::int64_t samples, std::vector<Crossing>& out) {
  Trigger t = trigger_;
  const auto first = static_cast<std::size_t>(t.index % ring_.capacity_);
  const double* filtered = ring_.filtered_.data() + first;
  const double* squelchBand = ring_.squelchBand_.data() + first;
  for (std::int64_t i = 0; i < samples; ++i) step(t, filtered[i], squelchBand[i], 0.0, out);
  trigger_ = t;
}

void HalfWaveFinder::enterChunk(std::int64_t index) {
  // The level over the chunks that cover one half-wave from the start of the chunk being
  // stepped, and over the half-wave after them (as far as they are in). Worked out only when
  // a dropout is in question: it is the same for every sample of the chunk.
  const std::int64_t chunk = index / chunk_;
  const std::int64_t in = chunksIn_ - chunk;
  const double* peaks =
      ring_.chunkPeaks_.data() + static_cast<std::size_t>(chunk % ring_.peakSlots_);
  double next = 0, after = 0;
  const std::int64_t nextEnd = std::min(halfChunks_ + 1, in);
  for (std::int64_t k = 0; k < nextEnd; ++k) next = std::max(next, peaks[k]);
  const std::int64_t afterEnd = std::min(3 * halfChunks_ + 1, in);
  for (std::int64_t k = halfChunks_ + 1; k < afterEnd; ++k) after = std::max(after, peaks[k]);
  dipChunk_ = chunk;
  dipVerdict_ = -1;
  dipAfter_ = after;
  dipNext_ = next;
  chunkEnd_ = (chunk + 1) * chunk_;
}

void HalfWaveFinder::stepTo(std::int64_t received, std::vector<Crossing>& out) {
  // Every chunk whose look-ahead is in, stepped where the ring holds it: each sample is given
  // the level ahead of its chunk. The ring holds whole chunks, so none wraps around its end.
  received_ = received;
  chunksIn_ = received / chunk_;
  const std::int64_t last = chunksIn_ - aheadChunks_ + 1;  // the first chunk not ready
  std::int64_t chunk = trigger_.index / chunk_;
  if (chunk >= last) return;
  // The trigger's state in a local copy, out of reach of the stores to `out`.
  Trigger t = trigger_;
  const auto slots = static_cast<std::size_t>(ring_.peakSlots_);
  const auto length = static_cast<std::size_t>(chunk_);
  const auto halfChunks = static_cast<std::size_t>(halfChunks_);
  auto slot = static_cast<std::size_t>(chunk % ring_.peakSlots_);
  const double* peaks = ring_.chunkPeaks_.data();
  const double* filtered = ring_.filtered_.data();
  const double* squelchBand = ring_.squelchBand_.data();
  for (; chunk < last; ++chunk) {
    double next = 0;
    for (std::size_t k = 0; k <= halfChunks; ++k) next = std::max(next, peaks[slot + k]);
    const double* f = filtered + slot * length;
    const double* q = squelchBand + slot * length;
    for (std::size_t i = 0; i < length; ++i) step(t, f[i], q[i], next, out);
    if (++slot == slots) slot = 0;
  }
  trigger_ = t;
}

void HalfWaveFinder::finish(std::vector<Crossing>& out) {
  stepTo(ring_.written_, out);
  // The samples still waiting for a level ahead: the recording ends before it.
  const std::int64_t partial = received_ % chunk_;
  recordingEnd_ = received_;
  if (partial != 0) {
    ring_.closeChunk();
    ++chunksIn_;
    received_ += chunk_ - partial;
  }
  for (std::int64_t chunk = trigger_.index / chunk_; chunk < chunksIn_; ++chunk)
    stepChunk(chunk + 1 < chunksIn_ || partial == 0 ? chunk_ : partial, out);
  flushEdge(trigger_, out);
  // A recording shorter than the start: what waited passes if it was a tone.
  if (squelch_ == Squelch::starting && startIsTone())
    out.insert(out.end(), waiting_.begin(), waiting_.end());
  waiting_.clear();
  squelch_ = Squelch::open;
}

void HalfWaveFinder::emit(const Crossing& c, std::vector<Crossing>& out) {
  recentLengths_[recentAt_++ % recentLengths_.size()] = c.time - lastEmitted_;
  lastEmitted_ = c.time;
  if (squelch_ == Squelch::starting)
    waiting_.push_back(c);
  else
    out.push_back(c);
}

void HalfWaveFinder::endHalfWave(Trigger& t, std::vector<Crossing>& out) {
  // The last half-wave ended where the signal last crossed zero (or where it last stood out),
  // and a gap starts: the next half-wave then starts at its own crossing instead of merging
  // with what came before it.
  if (t.state == 0) return;
  flushEdge(t, out);
  const double end = t.lastZero > static_cast<double>(t.lastOutside)
                         ? t.lastZero
                         : static_cast<double>(t.lastOutside);
  emit({end, t.state < 0}, out);
  t.state = 0;
}

void HalfWaveFinder::newHalf(Trigger& t, int sign, double y) {
  // Out of a gap there is no half-wave before this one to compare it with.
  t.previousPeak = t.state == 0 ? t.envelope.level : t.halfPeak;
  t.halfPeak = y * sign;
  t.state = sign;
  started_ = true;
}

void HalfWaveFinder::startEdge(Trigger& t, bool rising, std::vector<Crossing>& out) {
  flushEdge(t, out);
  t.edgePending = true;
  edgeRising_ = rising;
  edgeZero_ = t.lastZero;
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

double HalfWaveFinder::edgeTime(const Trigger& t, double zero) const {
  // Where the steepest segment of the edge, drawn back, meets the zero line. After an
  // AC-coupled deck a long half-wave decays toward zero and the high-pass here carries its
  // tail across it well before the next edge: the last crossing is then that drift. Near the
  // line such a tail is shallow, and hiss on it moves a crossing drawn from there by samples;
  // the steepest part of the edge moves far less.
  const double steep = t.steepY == t.steepBefore
                           ? t.steepZero
                           : t.steepAt - t.steepBefore / (t.steepY - t.steepBefore);
  if (steep > static_cast<double>(t.index) || steep - zero <= longestDrift_) return zero;
  return steep;
}

void HalfWaveFinder::flushEdge(Trigger& t, std::vector<Crossing>& out) {
  if (!t.edgePending) return;
  emit({edgeTime(t, edgeZero_), edgeRising_}, out);
  t.edgePending = false;
}

void HalfWaveFinder::followEdge(Trigger& t, double before, double y, std::vector<Crossing>& out) {
  // The excursion away from the line since the last crossing, and its steepest step.
  const bool crossed = (y >= 0) != (before >= 0);
  const double slope = y >= 0 ? y - before : before - y;
  const bool steeper = crossed || slope > t.edgeSlope;
  // A flipped trigger's edge is given its time once the edge stops growing steeper.
  if (t.edgePending && (!steeper || crossed)) flushEdge(t, out);
  if (steeper) {
    // Where the step meets the line is worked out only for the step an edge keeps.
    t.edgeSlope = slope;
    t.steepAt = static_cast<double>(t.index - 1);
    t.steepBefore = before;
    t.steepY = y;
    t.steepZero = t.lastZero;
  }
}

#if defined(__SSE2__)
// The four sections in series (high-pass, two low-pass, squelch high-pass) as a wavefront:
// each section runs one sample behind the one before it, two sections to a vector. Each
// section's recursion is a chain that waits on its own last output; side by side the four chains
// run together, and every lane does a section's own operations in its own order (the outputs are
// the scalar loop's, bit for bit).
void BandFilter::runWavefront(const float* samples, std::size_t count, double* filtered,
                              double* squelchBand) {
  std::array<Biquad, 4> s = {highPass, lowPass1, lowPass2, squelchHighPass};
  std::array<double, 4> out{};  // each section's last output
  // Step n feeds sample n to the first section and each section the output of the one before
  // it at step n - 1; at the start and the end of the run only some sections have a sample.
  auto scalarStep = [&](std::size_t n) {
    for (std::size_t k = 4; k-- > 0;) {
      if (n < k || n - k >= count) continue;
      const std::size_t at = n - k;
      out[k] = s[k].run(k == 0 ? static_cast<double>(samples[at]) : out[k - 1]);
      if (k == 2) filtered[at] = out[2];
      if (k == 3) squelchBand[at] = out[3];
    }
  };
  for (std::size_t n = 0; n < 3; ++n) scalarStep(n);
  auto pair = [&](double Biquad::*field, std::size_t k) {
    return _mm_set_pd(s[k + 1].*field, s[k].*field);
  };
  const __m128d b0a = pair(&Biquad::b0, 0), b1a = pair(&Biquad::b1, 0), b2a = pair(&Biquad::b2, 0);
  const __m128d a1a = pair(&Biquad::a1, 0), a2a = pair(&Biquad::a2, 0);
  const __m128d b0b = pair(&Biquad::b0, 2), b1b = pair(&Biquad::b1, 2), b2b = pair(&Biquad::b2, 2);
  const __m128d a1b = pair(&Biquad::a1, 2), a2b = pair(&Biquad::a2, 2);
  __m128d z1a = pair(&Biquad::z1, 0), z2a = pair(&Biquad::z2, 0);
  __m128d z1b = pair(&Biquad::z1, 2), z2b = pair(&Biquad::z2, 2);
  __m128d oa = _mm_set_pd(out[1], out[0]), ob = _mm_set_pd(out[3], out[2]);
  for (std::size_t n = 3; n < count; ++n) {
    const __m128d xa = _mm_unpacklo_pd(_mm_set_sd(static_cast<double>(samples[n])), oa);
    const __m128d xb = _mm_shuffle_pd(oa, ob, 1);
    const __m128d ya = _mm_add_pd(_mm_mul_pd(b0a, xa), z1a);
    const __m128d yb = _mm_add_pd(_mm_mul_pd(b0b, xb), z1b);
    z1a = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(b1a, xa), z2a), _mm_mul_pd(a1a, ya));
    z1b = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(b1b, xb), z2b), _mm_mul_pd(a1b, yb));
    z2a = _mm_sub_pd(_mm_mul_pd(b2a, xa), _mm_mul_pd(a2a, ya));
    z2b = _mm_sub_pd(_mm_mul_pd(b2b, xb), _mm_mul_pd(a2b, yb));
    oa = ya;
    ob = yb;
    _mm_store_sd(filtered + n - 2, yb);
    _mm_storeh_pd(squelchBand + n - 3, yb);
  }
  auto unpair = [&](double Biquad::*field, std::size_t k, __m128d v) {
    s[k].*field = _mm_cvtsd_f64(v);
    s[k + 1].*field = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
  };
  unpair(&Biquad::z1, 0, z1a);
  unpair(&Biquad::z2, 0, z2a);
  unpair(&Biquad::z1, 2, z1b);
  unpair(&Biquad::z2, 2, z2b);
  out = {_mm_cvtsd_f64(oa), _mm_cvtsd_f64(_mm_unpackhi_pd(oa, oa)), _mm_cvtsd_f64(ob),
         _mm_cvtsd_f64(_mm_unpackhi_pd(ob, ob))};
  for (std::size_t n = std::max<std::size_t>(count, 3); n < count + 3; ++n) scalarStep(n);
  highPass = s[0];
  lowPass1 = s[1];
  lowPass2 = s[2];
  squelchHighPass = s[3];
}
#endif

void BandFilter::run(const float* samples, std::size_t count, double* filtered,
                     double* squelchBand) {
#if defined(__SSE2__)
  if (notchCount == 0 && lowPassOn && count >= 3) {
    runWavefront(samples, count, filtered, squelchBand);
    return;
  }
#endif
  // From local copies, written back after the block: their states stay in registers instead of
  // going through memory at every sample.
  Biquad hp = highPass, lp1 = lowPass1, lp2 = lowPass2, sq = squelchHighPass;
  std::array<Biquad, 6> n = notches;
  for (std::size_t i = 0; i < count; ++i) {
    double y = hp.run(samples[i]);
    for (std::size_t k = 0; k < notchCount; ++k) y = n[k].run(y);
    if (lowPassOn) y = lp2.run(lp1.run(y));
    filtered[i] = y;
    squelchBand[i] = sq.run(y);
  }
  highPass = hp;
  lowPass1 = lp1;
  lowPass2 = lp2;
  squelchHighPass = sq;
  notches = n;
}

void HalfWaveFinder::push(const float* samples, std::size_t count, std::vector<Crossing>& out) {
  // Into the ring in runs it has room for, each stepped as far as its look-ahead allows: that
  // frees the room for the next.
  for (std::size_t i = 0; i < count;) {
    std::size_t n = 0;
    float* at = ring_.room(needed(), count - i, n);
    std::copy_n(samples + i, n, at);
    ring_.fill(n);
    i += n;
    stepTo(ring_.written_, out);
  }
}

Biquad HalfWaveFinder::pastDecayIf(std::int64_t index, double ratio) const {
  // The high-pass's state after the current sample, from the samples before it.
  Biquad hp = highPass_;
  hp.z1 = hp.z2 = 0;
  const std::int64_t kept = ring_.capacity_;
  for (std::int64_t t = std::max<std::int64_t>(0, index - memory_ + 1); t <= index; ++t)
    hp.run(ring_.samples_[static_cast<std::size_t>(t % kept)]);
  // The decay already taken off is part of that state: what is left of the past is scaled.
  Biquad decay = decaying_ ? pastDecay_ : highPass_;
  if (!decaying_) decay.z1 = decay.z2 = 0;
  decay.z1 += (1 - ratio) * (hp.z1 - decay.z1);
  decay.z2 += (1 - ratio) * (hp.z2 - decay.z2);
  return decay;
}

void HalfWaveFinder::forgetLouderPast(std::int64_t index, double ratio) {
  if (!decaying_) {
    pastSquelch_ = squelchHighPass_;
    pastSquelch_.z1 = pastSquelch_.z2 = 0;
  }
  pastDecay_ = pastDecayIf(index, ratio);
  decaying_ = true;
}

// Inlined in the chunk's loop: it runs once per sample.
[[gnu::always_inline]] inline void HalfWaveFinder::step(Trigger& t, double y, double q,
                                                        double lowerTo,
                                                        std::vector<Crossing>& out) {
  {
    if (decaying_) [[unlikely]] {
      // The louder past's free decay, taken off (the filters after the high-pass pass it as
      // it is: it is far below their corners), and off the squelch's band.
      const double past = pastDecay_.run(0.0);
      y -= past;
      q -= pastSquelch_.run(past);
      if (std::fabs(past) < kTiny) decaying_ = false;
    }
    q = std::fabs(q);
    t.envelope.follow(std::fabs(y), hold_, decay_, kTiny);
    t.squelchEnvelope.follow(q, hold_, decay_, kTiny);
    // Within a run of half-waves, out of the hiss, a level that fell and stays down ahead is
    // followed at once. The squelch's envelope and the low end rebuilt from it come down with
    // it: a lift safe under the louder tone would outweigh the dipped one.
    // Both ask for the level ahead to have fallen well below the held one, which is rare: that
    // one test stands before them.
    if (lowerTo < kDipFall * t.envelope.level) [[unlikely]] {
      if (followsDips_ && t.state != 0 && squelch_ == Squelch::open &&
          lowerTo >= kDeepestDip * t.envelope.level && lowerTo >= kGapOverFloor * floor_) {
        if (t.index >= chunkEnd_) enterChunk(t.index);
        if (dipVerdict_ < 0)
          dipVerdict_ = toneGoesOn(t.index, dipChunk_, std::min(lowerTo, dipAfter_),
                                   std::min(lowerTo, dipAfter_) / t.envelope.level)
                            ? 1
                            : 0;
      }
      if (t.index < chunkEnd_ && dipVerdict_ > 0) {
        // The trigger's envelope holds what is ahead, which may still be the end of the louder
        // half-wave through the low-pass or an edge still falling; what was built from the
        // louder past (the squelch's envelope, the low end rebuilt from it, the high-pass's
        // memory) is scaled to the level the tone goes on at.
        const double goesOn = std::min(lowerTo, dipAfter_) / t.envelope.level;
        t.envelope.lower(lowerTo, hold_);
        t.squelchEnvelope.lower(t.squelchEnvelope.level * goesOn, hold_);
        t.lowEnd *= goesOn;
        dipLevel_ = lowerTo;
        // Before any silence was seen, a fall far below the tone's mean level is taken for the
        // first silence: a tone that goes on lower is not one.
        toneLevel_ *= goesOn;
        forgetLouderPast(t.index, goesOn);
      }
    }
    const double envelope = t.envelope.level;
    const double squelchEnvelope = t.squelchEnvelope.level;
    t.level += levelWeight_ * (q - t.level);
    if (t.level < kTiny) t.level = 0;
    // Back from a dropout once the level is up again.
    if (dipLevel_ > 0 && envelope > dipLevel_ / kDipFall) dipLevel_ = 0;
    if (restoreLowEnd_) {
      // What a first-order coupling removed from the decided levels, added back. Within a
      // dropout it is let go: rebuilt from an envelope that the filters' answer to the fall
      // still lifts, it outweighs dipped half-waves, while the sag it mends shrinks with the
      // level.
      const double target = dipLevel_ > 0 ? 0.0 : t.state * kLowEndShare * squelchEnvelope;
      t.lowEnd += lowEndWeight_ * (target - t.lowEnd);
      if (std::fabs(t.lowEnd) < kTiny) t.lowEnd = 0;
      y += t.lowEnd;
    }
    // The half-wave's true end is where the signal last crossed zero, between two samples.
    if ((y >= 0) != (t.previous >= 0) && t.index > 0)
      t.lastZero = static_cast<double>(t.index - 1) + t.previous / (t.previous - y);
    const double before = t.previous;
    t.previous = y;
    followEdge(t, before, y, out);
    if (squelch_ == Squelch::starting) [[unlikely]] {
      startEnvelope_ += squelchEnvelope;
      startLevel_ += t.level;
      if (t.index + 1 >= startSamples_ || waiting_.size() >= kMostWaiting) {
        if (startIsTone()) {
          squelch_ = Squelch::open;
          out.insert(out.end(), waiting_.begin(), waiting_.end());
        } else {
          squelch_ = Squelch::shut;
          // Digital silence leaves the floors at the last bit.
          const auto n = static_cast<double>(t.index + 1);
          floor_ = std::max(startEnvelope_ / n, kFloor);
          levelFloor_ = std::max(startLevel_ / n, kFloor);
          t.state = 0;
        }
        waiting_.clear();
      }
    } else if (squelch_ == Squelch::shut) {
      floor_ = std::max(floor_ + floorWeight_ * (squelchEnvelope - floor_), kFloor);
      levelFloor_ = std::max(levelFloor_ + floorWeight_ * (t.level - levelFloor_), kFloor);
      if (squelchEnvelope > kSquelchOpen * floor_) squelch_ = Squelch::open;
    } else if (floor_ > 0) {
      if (squelchEnvelope < kSquelchShut * floor_ && t.level < kSquelchShut * levelFloor_) {
        squelch_ = Squelch::shut;
        endHalfWave(t, out);
      }
    } else {
      // No floor learnt yet (the recording started with a tone): a deep fall below the tone's
      // own level is the first silence, and its hiss teaches the floors; unless the signal
      // ahead goes on as a tone does (a dropout), whose level is then the tone's.
      toneLevel_ += floorWeight_ * (squelchEnvelope - toneLevel_);
      const bool fell = squelchEnvelope < toneLevel_ / kToneFall;
      const bool dip = followsDips_ && squelchEnvelope >= kDeepestDip * toneLevel_;
      if (fell && dip && t.index >= chunkEnd_) enterChunk(t.index);
      if (fell && dip && dipVerdict_ < 0)
        dipVerdict_ = toneGoesOn(t.index, dipChunk_, std::min(dipNext_, dipAfter_), 1.0) ? 1 : 0;
      if (fell && dip && dipVerdict_ > 0) {
        toneLevel_ = squelchEnvelope;
      } else if (squelchEnvelope < toneLevel_ / kToneFall) {
        squelch_ = Squelch::shut;
        floor_ = std::max(squelchEnvelope, kFloor);
        levelFloor_ = std::max(t.level, kFloor);
        endHalfWave(t, out);
      }
    }
    if (squelch_ == Squelch::shut) {
      ++t.index;
      return;
    }
    if (t.state != 0) t.halfPeak = std::max(t.halfPeak, y * t.state);
    double h;
    if (t.state == 0 && started_) {
      // Out of a gap only a clear excursion starts a half-wave: hiss in a gap is not a tone.
      // Before the hiss floor is known, only a clear share of the envelope; after it, well
      // above the hiss: the envelope may hold the last block's peak through a short gap, or
      // fall into the hiss through a long one.
      h = floor_ > 0 ? std::max(kGapOverFloor * floor_, kHysteresis * envelope)
                     : kGapHysteresis * envelope;
    } else {
      h = kHysteresis * envelope;
      const double tone = kWeakOverFloor * floor_;
      const double level = t.halfPeak >= tone ? t.halfPeak : t.previousPeak;
      if (t.state != 0 && floor_ > 0 && level >= tone)
        h = std::clamp(kHalfHysteresis * level, kLeastHysteresis * envelope, h);
    }
    h = std::max(h, kFloor);
    // A half-wave goes on only while the signal stands clearly out of the hiss: hiss in a short
    // gap, beyond the trigger's low levels, does not stretch the tone into it.
    if (std::fabs(y) > std::max(h, kStandsOut * envelope)) t.lastOutside = t.index;
    if (t.state >= 0 && y < -h) {
      // From silence the half-wave before this one was the gap, of the other sign.
      if (t.state > 0 || started_) startEdge(t, false, out);
      newHalf(t, -1, y);
    } else if (t.state <= 0 && y > h) {
      if (t.state < 0 || started_) startEdge(t, true, out);
      newHalf(t, 1, y);
    } else if (t.state != 0 && t.index - t.lastOutside > longestHalf_) {
      // Nothing beyond the trigger for longer than any half-wave of the tones: a gap.
      endHalfWave(t, out);
    }
  }
  ++t.index;
}

}  // namespace ferrotape::signal
