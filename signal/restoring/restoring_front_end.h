// The restoring front end: full-resolution samples, filtered to the decoder's band, cut into
// half-waves by a trigger whose hysteresis follows the signal's envelope.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/context.h"
#include "signal/period_timeline.h"
#include "signal/signal_band.h"

namespace ferrotape::signal {

// One second-order section (the audio EQ cookbook's forms), in double.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  static Biquad lowPass(double sampleRate, double hz, double q);
  static Biquad highPass(double sampleRate, double hz, double q);
  static Biquad notch(double sampleRate, double hz, double q);

  // What does not wait for the output is added first: from one output to the next the chain
  // is then one multiply and one subtraction, not three operations (a sample's time is mostly
  // that chain).
  double run(double x) {
    const double y = b0 * x + z1;
    z1 = (b1 * x + z2) - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// A change of sign of the filtered signal, at a fractional sample time.
struct Crossing {
  double time;  // samples from the first sample pushed
  bool rising;  // the half-wave that ended was a negative one
};

// The band filters of a finder: the samples through them, and through the squelch's high-pass
// after them (signed: the finder rectifies it). They run in the finder's ring, on whichever
// thread fills it.
struct BandFilter {
  Biquad highPass;
  std::array<Biquad, 6> notches;
  std::size_t notchCount = 0;
  Biquad lowPass1;
  Biquad lowPass2;
  bool lowPassOn = false;
  Biquad squelchHighPass;

  void run(const float* samples, std::size_t count, double* filtered, double* squelchBand);

 private:
  void runWavefront(const float* samples, std::size_t count, double* filtered, double* squelchBand);
};

class HalfWaveFinder;

// Where the samples wait for their look-ahead: as received, through the band filters, and each
// chunk's peak, in rings that a finder steps through in place (no copies). One thread may fill
// it (room, fill) while another steps the finder through the samples filled before
// (HalfWaveFinder::stepTo); the caller orders the two.
class FilteredRing {
 public:
  // The most samples one fill takes.
  static constexpr std::size_t kFillSamples = 8192;

  // Where the next samples go, and how many of up to `most` fit there in one run, the samples
  // before `needed` being no longer wanted (HalfWaveFinder::needed).
  float* room(std::int64_t needed, std::size_t most, std::size_t& count);
  std::int64_t free(std::int64_t needed) const { return needed + capacity_ - written_; }
  // The `count` samples just placed at room(), through the filters, and their chunks' peaks.
  void fill(std::size_t count);
  // The same from samples at full 32-bit scale (the audio reader's), placed at room() first.
  void fill(const std::int32_t* samples, std::size_t count);
  std::int64_t written() const { return written_; }
  std::int64_t capacity() const { return capacity_; }
  // The room there always is once the finder stepped what was filled.
  std::int64_t steppedRoom() const { return capacity_ - held_ + 1; }
  // A deck's coupling measured on the recording, undone on every sample filled from now on,
  // before the band filters (the high-pass's memory worked out again from the ring sees the
  // samples as the filters did).
  // The mains hum the band filter leaves to its high-pass is notched with it: the undoing
  // lifts the lowest frequencies.
  void undoCoupling(const Biquad& undo) {
    undo_[0] = undo;
    undoCount_ = 1 + mainsCount_;
  }

 private:
  friend class HalfWaveFinder;
  void closeChunk();

  BandFilter filter_;
  std::array<Biquad, 7> undo_;  // the undoing, then the mains notches below the band's
  std::size_t undoCount_ = 0;
  std::size_t mainsCount_ = 0;
  std::vector<float> samples_;
  std::vector<double> filtered_;
  std::vector<double> squelchBand_;
  // Each peak is kept twice, a ring's length apart: the chunks from any one on lie in one run.
  std::vector<double> chunkPeaks_;
  std::int64_t capacity_ = 1;  // samples, whole chunks
  std::int64_t chunk_ = 1;
  std::int64_t peakSlots_ = 1;  // chunks the ring holds
  std::int64_t held_ = 1;       // samples the finder holds back at most
  // The filling side's own state.
  std::int64_t written_ = 0;
  std::int64_t chunksClosed_ = 0;
  double chunkPeak_ = 0;
};

class HalfWaveFinder {
 public:
  HalfWaveFinder(double sampleRate, SignalBand band);

  // Filters the samples (full scale is 1.0) and appends the crossings found in them.
  void push(const float* samples, std::size_t count, std::vector<Crossing>& out);
  // The same for samples filled into ring() by another thread: appends the crossings of every
  // sample whose look-ahead is within the first `received` filled.
  FilteredRing& ring() { return ring_; }
  void stepTo(std::int64_t received, std::vector<Crossing>& out);
  // The first sample the finder may still read: the ring's samples before it may be refilled.
  std::int64_t needed() const { return trigger_.index > memory_ ? trigger_.index - memory_ : 0; }
  // At the end of the recording: hands over the crossings still held back.
  void finish(std::vector<Crossing>& out);

  double highPassHz() const { return highPassHz_; }
  double lowPassHz() const { return lowPassHz_; }

 private:
  // The time the edge's steepest segment gives to the half-wave's end, or `zero` (the last
  // crossing of the line) when that segment draws back to it.
  struct Trigger;
  double edgeTime(const Trigger& t, double zero) const;
  // The excursion's steepest step, followed sample by sample; a trigger flip's edge is kept
  // back while the edge grows steeper.
  void followEdge(Trigger& t, double before, double y, std::vector<Crossing>& out);
  void startEdge(Trigger& t, bool rising, std::vector<Crossing>& out);
  void flushEdge(Trigger& t, std::vector<Crossing>& out);
  // The trigger entered a half-wave of this sign at sample value y.
  void newHalf(Trigger& t, int sign, double y);
  // One filtered sample and its squelch band value; lowerTo: the level ahead of it when it stays
  // down over the half-wave after (0 when not known).
  void step(Trigger& t, double y, double q, double lowerTo, std::vector<Crossing>& out);
  // The samples of the next chunk, at the end of the recording: no level ahead is known.
  void stepChunk(std::int64_t samples, std::vector<Crossing>& out);
  // The levels ahead of the chunk of the sample being stepped, and a fresh verdict for it.
  void enterChunk(std::int64_t index);

  FilteredRing ring_;
  // The filters' first sections as made, for the high-pass's memory (the ring's run on).
  Biquad highPass_;
  Biquad squelchHighPass_;
  // The look-ahead, in chunks of the ring.
  std::int64_t halfChunks_ = 1;   // chunks that cover a half-wave of the lowest tone
  std::int64_t aheadChunks_ = 1;  // chunks of the look-ahead
  std::int64_t shortestDip_ = 1;  // samples of the shortest dropout followed
  std::int64_t chunk_ = 1;        // samples per chunk
  std::int64_t received_ = 0;
  std::int64_t recordingEnd_ = INT64_MAX;  // samples received, once finish() is called
  std::int64_t chunksIn_ = 0;              // chunks received whole
  // Whether the signal from this chunk on turns as a tone of this level does (the
  // look-ahead's samples, once the high-pass's memory is scaled by ratio).
  bool toneGoesOn(std::int64_t index, std::int64_t chunk, double level, double ratio) const;
  double shortestHalf_ = 1;        // samples, of the highest tone played fast
  double longestHalfSamples_ = 1;  // of the lowest tone played slow
  bool followsDips_ = false;       // the rate leaves the highest tone enough samples
  // The lengths of the last half-waves found, in samples.
  std::array<double, 16> recentLengths_{};
  double lowHalf_ = 0, highHalf_ = 0;  // samples, of the band's tones at their nominal speed
  std::size_t recentAt_ = 0;
  double lastEmitted_ = 0;
  std::int64_t dipChunk_ = 0;  // the chunk being stepped, as far as enterChunk() knows
  std::int64_t chunkEnd_ = 0;  // the sample after it
  int dipVerdict_ = -1;        // toneGoesOn for it: -1 until asked
  double dipNext_ = 0;         // the level over the half-wave from its start
  double dipLevel_ = 0;        // the level a dropout being followed fell to, 0 when none
  double dipAfter_ = 0;        // and over the half-waves after that one
  std::int64_t memory_ = 1;    // samples of the high-pass's memory worked out again
  // The part of the high-pass's free decay taken off the samples after a level fell.
  Biquad pastDecay_;
  Biquad pastSquelch_;  // that decay through the squelch's high-pass
  bool decaying_ = false;
  void forgetLouderPast(std::int64_t index, double ratio);
  // pastDecay_ as forgetLouderPast(ratio) would make it.
  Biquad pastDecayIf(std::int64_t index, double ratio) const;
  double highPassHz_ = 0;
  double lowPassHz_ = 0;
  // A level that takes each higher peak at once, holds it, then falls back.
  struct HeldPeak {
    double level = 0;
    std::int64_t held = 0;  // samples left of the current hold
    void follow(double a, std::int64_t hold, double decay, double tiny) {
      if (a >= level) {
        level = a;
        held = hold;
      } else if (held > 0) {
        --held;
      } else {
        level = level > tiny ? level * decay : 0.0;
      }
    }
    // Down to a level measured ahead, held from here.
    void lower(double to, std::int64_t hold) {
      level = to;
      held = hold;
    }
  };
  double decay_ = 0;       // release per sample of the envelopes
  std::int64_t hold_ = 0;  // samples they hold a peak
  // What changes from sample to sample, in one struct: a run of samples is stepped on a local
  // copy of it, which no store through a pointer (the crossings handed out) can alias, where
  // members have to be loaded again after each.
  struct Trigger {
    HeldPeak envelope;
    // The squelch's own envelope, on the tones' band only (above hum and the restored low end).
    HeldPeak squelchEnvelope;
    double level = 0;   // the squelch band's rectified mean
    double lowEnd = 0;  // the low end an AC coupling took away, rebuilt from the decided levels
    double previous = 0;
    double lastZero = 0;
    int state = 0;            // sign of the current half-wave, 0 in a gap
    double halfPeak = 0;      // the current half-wave's peak so far
    double previousPeak = 0;  // the peak of the half-wave before it
    // The edge that flipped the trigger last, while it is followed.
    bool edgePending = false;
    double edgeSlope = 0;  // the steepest step away from the line since its last crossing
    // That step: the sample before it, its two values, and the line's last crossing then.
    double steepAt = 0;
    double steepBefore = 0;
    double steepY = 0;
    double steepZero = 0;
    std::int64_t lastOutside = 0;  // last sample beyond the trigger's levels
    std::int64_t index = 0;
  };
  Trigger trigger_;
  bool restoreLowEnd_ = false;
  double lowEndWeight_ = 0;
  bool edgeRising_ = false;
  double edgeZero_ = 0;   // the last crossing of the line when the trigger flipped
  bool started_ = false;  // a half-wave was seen: what comes from a gap ends the gap
  std::int64_t longestHalf_ = 0;
  double longestDrift_ = 0;  // samples

  // The squelch: hiss in silences makes no half-waves. The hiss floor is the envelope's mean
  // while the squelch is shut; it opens when the envelope stands well above that floor and
  // shuts when the envelope falls back near it, and so does the rectified signal's mean on the
  // tones' band against its own floor. At the start it cannot know the floors: the first
  // half-waves wait, and if they are as regular as a tone they pass, else they were hiss and
  // teach the floors.
  enum class Squelch { starting, shut, open };
  Squelch squelch_ = Squelch::starting;
  double levelWeight_ = 0;  // of a new rectified sample in the level
  double levelFloor_ = 0;
  double floor_ = 0;        // 0 until learnt
  double toneLevel_ = 0;    // the envelope's mean while open, before a floor is learnt
  double floorWeight_ = 0;  // of a new value in the floors' means, while shut
  double startEnvelope_ = 0;
  double startLevel_ = 0;
  std::int64_t startSamples_ = 0;  // the start's length
  std::vector<Crossing> waiting_;  // the start's crossings
  void emit(const Crossing& c, std::vector<Crossing>& out);
  void endHalfWave(Trigger& t, std::vector<Crossing>& out);
  bool startIsTone() const;
};

}  // namespace ferrotape::signal

namespace ferrotape {

// The restoring front end's stage: the recording at ctx.inputPath read through the audio
// reader, keeping the tones of `band`, into run.periods (the same file and form as the classic
// stage). 0, -7 when the recording cannot be read, -8/-9 scratch files. Sets *inverted when the
// stream's pairing says that the recording's polarity is inverted.
StatusCode restoreHalfPeriods(ConversionContext& ctx, signal::SignalBand band,
                              signal::PeriodRun& run, bool* inverted);

}  // namespace ferrotape
