// The restoring front end's stage: the recording read at full resolution, block by block, into
// the same period stream as the classic stage writes.
#include "signal/restoring/restoring_front_end.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/audio_input.h"
#include "signal/envelope_meter.h"
#include "signal/front_end.h"
#include "signal/period_timeline.h"
#include "signal/period_writer.h"
#include "signal/recording_input.h"
#include "signal/restoring/click_bridge.h"
#include "signal/restoring/coupling_estimate.h"

namespace ferrotape {

namespace {

// The pairing that pairs fewer unlike halves wins only by this margin, and on enough pairs:
// a stream that says nothing either way keeps its polarity.
constexpr std::int64_t kLeastMismatches = 16;
// The stream counts half-waves in whole units: at low rates a unit of one sample rounds away
// what the crossings' fractional times tell (at 22050 Hz a 1-bit half-wave that lost a cycle
// and a 0-bit one after a 1 both come out as 3 and 7). There the stream counts in fractions of
// a sample, so that decoders read it as a recording at about this rate.
constexpr double kStreamRate = 44100.0;
// Below this no tape's tones are left to read: such a rate keeps whole samples, so that a
// header claiming a few hertz cannot make each sample thousands of stream units (and the
// stream, of markers, thousands of times the recording's size).
constexpr int kLeastScaledRate = 8000;
// A deck's coupling is measured on the recording's first seconds, held back until it is: long
// enough for the silence a capture starts with and the first leader after it.
constexpr double kCouplingSeconds = 4.0;
// And at most this many samples: a rate claimed in a header cannot make the wait large.
constexpr std::size_t kMostCouplingSamples = 4 * 192000;

// How many stream units a sample of the recording makes (at most 6).
int streamScale(int sampleRate) {
  if (sampleRate < kLeastScaledRate || sampleRate >= kStreamRate * 0.75) return 1;
  return static_cast<int>(kStreamRate / sampleRate + 0.5);
}

// The recording read into the finder's ring and band-filtered there on a second thread, while
// the caller steps the finder through what is in: reading and filtering are a third of the work.
// The filling thread sleeps while the ring is full and is woken once half of it is free again,
// so that it is woken once per half ring rather than at every block. Without a thread (none
// could be started) the ring is filled when the stepping asks.
class RingFiller {
 public:
  RingFiller(signal::AudioReader& reader, signal::FilteredRing& ring,
             signal::EnvelopeMeter* envelope, signal::ClickBridge bridge, double sampleRate,
             signal::SignalBand band)
      : reader_(reader),
        ring_(ring),
        envelope_(envelope),
        bridge_(std::move(bridge)),
        sampleRate_(sampleRate),
        band_(band),
        measured_(!signal::couplingMeasurable(sampleRate, band)) {
    // Woken with half the ring free, or with the room the stepping always leaves when that is
    // less (a look-ahead that takes most of the ring); asleep when less than a fill is free.
    wakeRoom_ = std::max<std::int64_t>(1, std::min(ring.capacity() / 2, ring.steppedRoom()));
    fillRoom_ = std::min<std::int64_t>(wakeRoom_, signal::FilteredRing::kFillSamples);
    try {
      thread_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      // Filled in turn with the stepping instead.
    }
  }
  ~RingFiller() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  RingFiller(const RingFiller&) = delete;
  RingFiller& operator=(const RingFiller&) = delete;

  // Waits until more than `have` samples are filled or the recording ended; returns how many
  // are filled, and the reader's position after them.
  std::int64_t next(std::int64_t have, bool& ended, std::int64_t& position) {
    if (!thread_.joinable()) {
      while (!ended_ && ring_.free(needed_) > 0) ended_ = !fillOnce(needed_);
      ended = ended_;
      position = reader_.position();
      return ring_.written();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (filled_ == have && !ended_) {
      stepperWaits_ = true;
      changed_.wait(lock, [&] { return filled_ > have || ended_; });
      stepperWaits_ = false;
    }
    ended = ended_;
    position = position_;
    return filled_;
  }
  // The ring's samples before `needed` may be filled again.
  void release(std::int64_t needed) {
    if (!thread_.joinable()) {
      needed_ = needed;
      return;
    }
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      needed_ = needed;
      wake = fillerWaits_ && needed_ + ring_.capacity() - filled_ >= wakeRoom_;
    }
    if (wake) changed_.notify_all();
  }

 private:
  // One read into the ring's room, its clicks bridged and filtered there; false at the end of
  // the recording.
  bool fillOnce(std::int64_t needed) {
    if (!measured_) measureCoupling();
    std::size_t room = 0;
    float* samples = ring_.room(needed, signal::FilteredRing::kFillSamples, room);
    if (stagedAt_ < staged_.size()) return fillStaged(samples, room);
    const std::size_t got = bridge_.read(reader_, raw_.data(), samples, room);
    if (envelope_) envelope_->push(raw_.data(), got);
    ring_.fill(got);
    return got == room && got > 0;
  }

  // The first seconds read ahead and held, the coupling measured on them and its undoing set
  // before any sample reaches the filters.
  void measureCoupling() {
    measured_ = true;
    const auto most = static_cast<std::size_t>(
        std::min(kCouplingSeconds * sampleRate_, static_cast<double>(kMostCouplingSamples)));
    staged_.resize(most);
    if (envelope_) stagedRaw_.resize(most);
    std::size_t have = 0;
    while (have < most) {
      const std::size_t want = std::min(signal::FilteredRing::kFillSamples, most - have);
      const std::size_t got = bridge_.read(reader_, raw_.data(), staged_.data() + have, want);
      if (envelope_) std::copy_n(raw_.data(), got, stagedRaw_.data() + have);
      have += got;
      if (got < want || got == 0) {
        stagedEnded_ = true;
        break;
      }
    }
    staged_.resize(have);
    const signal::CouplingMeasure m =
        signal::measureCoupling(staged_.data(), staged_.size(), sampleRate_, band_);
    if (m.coupling.measured()) ring_.undoCoupling(signal::couplingUndo(sampleRate_, m.coupling));
  }

  // What was held, handed on a fill at a time; false once it ran out at the recording's end.
  bool fillStaged(float* samples, std::size_t room) {
    const std::size_t n = std::min(room, staged_.size() - stagedAt_);
    std::copy_n(staged_.data() + stagedAt_, n, samples);
    if (envelope_) envelope_->push(stagedRaw_.data() + stagedAt_, n);
    ring_.fill(n);
    stagedAt_ += n;
    if (stagedAt_ < staged_.size()) return true;
    staged_ = std::vector<float>();
    stagedRaw_ = std::vector<std::int32_t>();
    stagedAt_ = 0;
    return !stagedEnded_;
  }

  void produce() {
    std::int64_t needed = 0;
    for (bool more = true;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Each fill is handed over at once; the stepping is woken only when it waits for one.
        filled_ = ring_.written();
        position_ = reader_.position();
        ended_ = !more;
        if (stepperWaits_) changed_.notify_all();
        if (!more || cancelled_) return;
        if (ring_.free(needed_) < fillRoom_) {
          fillerWaits_ = true;
          changed_.wait(lock, [&] { return ring_.free(needed_) >= wakeRoom_ || cancelled_; });
          fillerWaits_ = false;
          if (cancelled_) return;
        }
        needed = needed_;
      }
      more = fillOnce(needed);
    }
  }

  signal::AudioReader& reader_;
  signal::FilteredRing& ring_;
  signal::EnvelopeMeter* envelope_;
  signal::ClickBridge bridge_;  // clicks out before the filters ring with them
  double sampleRate_;
  signal::SignalBand band_;
  bool measured_;                        // the coupling was measured, or cannot be at this rate
  std::vector<float> staged_;            // the first seconds, held while the coupling is measured
  std::vector<std::int32_t> stagedRaw_;  // the same as read, for the level meter
  std::size_t stagedAt_ = 0;             // the next held sample handed on
  bool stagedEnded_ = false;             // the recording ended within them
  std::vector<std::int32_t> raw_ = std::vector<std::int32_t>(signal::FilteredRing::kFillSamples);
  std::int64_t wakeRoom_ = 1;
  std::int64_t fillRoom_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t needed_ = 0;    // the stepping's first sample still read
  std::int64_t filled_ = 0;    // samples handed over
  std::int64_t position_ = 0;  // the reader's after them
  bool ended_ = false;
  bool cancelled_ = false;
  bool fillerWaits_ = false;
  bool stepperWaits_ = false;
  std::thread thread_;  // last: started once everything it uses is made
};

}  // namespace

StatusCode restoreHalfPeriods(ConversionContext& ctx, signal::SignalBand band,
                              signal::PeriodRun& run, bool* inverted) {
  if (inverted) *inverted = false;
  signal::AudioReader reader;
  StatusCode r = openRecording(
      ctx, reader, "Mode de lecture : restauration du signal (filtre de bande, seuil adaptatif)");
  if (r != status::kContinue) return r;
  const signal::AudioFormatInfo& info = reader.info();

  r = createScratchFile(ctx, signal::kPeriodFile, run.periods);
  if (r != status::kContinue) return r;
  // The closing report of a failed run tells the decoder's place in this file.
  ctx.scratch = run.periods;

  const int scale = streamScale(info.sampleRate);
  run.timeline->reset(static_cast<double>(info.sampleRate) * scale, reader.position() * scale);
  signal::PeriodWriter writer(*run.periods, run.timeline.get());
  signal::HalfWaveFinder finder(info.sampleRate, band);
  signal::EnvelopeMeter envelope(info.sampleRate, reader.position());
  const bool metered = signal::envelopeWanted(ctx.host);

  std::vector<signal::Crossing> crossings;
  crossings.reserve(signal::FilteredRing::kFillSamples);
  std::int64_t last = 0;  // the previous crossing, rounded to a whole stream unit
  auto write = [&writer, &last, scale](const std::vector<signal::Crossing>& found) {
    for (const signal::Crossing& c : found) {
      auto at = static_cast<std::int64_t>(c.time * scale + 0.5);
      if (at <= last) at = last + 1;  // rounding never folds two crossings into one
      writer.halfWave(at - last, c.rising, last);
      last = at;
    }
  };
  {
    RingFiller filler(
        reader, finder.ring(), metered ? &envelope : nullptr,
        signal::ClickBridge(info.sampleRate, band.lowHz, finder.highPassHz(), band.blocksChecked),
        info.sampleRate, band);
    std::int64_t have = 0;
    for (bool ended = false; !ended;) {
      std::int64_t position = 0;
      const std::int64_t from = have;
      have = filler.next(have, ended, position);
      // Stepped a fill at a time, each freeing its room at once: the filler refills the ring
      // while the rest is stepped.
      for (std::int64_t upTo = from; upTo < have;) {
        upTo = std::min<std::int64_t>(
            have, upTo + static_cast<std::int64_t>(signal::FilteredRing::kFillSamples));
        crossings.clear();
        finder.stepTo(upTo, crossings);
        write(crossings);
        filler.release(finder.needed());
      }
      if (ctx.host && info.frames > 0)
        ctx.host->progress(
            std::min(1.0, static_cast<double>(position) / static_cast<double>(info.frames)));
      // A full temporary folder: stop now rather than read on and decode a stream cut short.
      if (scratchWriteFailed(ctx)) return status::kScratchWriteFailed;
    }
  }
  crossings.clear();
  finder.finish(crossings);
  write(crossings);
  if (metered) envelope.send(ctx.host);
  reader = signal::AudioReader();  // libsndfile lets go of the stream before it closes
  ctx.input->close();
  // The decoders read the stream's rate.
  ctx.sampleRate = saturate32(static_cast<std::int64_t>(ctx.sampleRate) * scale);

  // Full periods are two equal halves: when the other pairing matches them clearly better,
  // the recording's polarity is the other one.
  const std::int64_t asIs = writer.mismatched[0];
  const std::int64_t other = writer.mismatched[1];
  if (inverted && asIs >= kLeastMismatches && other * 3 < asIs * 2) *inverted = true;
  return status::kContinue;
}

}  // namespace ferrotape
