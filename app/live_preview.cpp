#include "app/live_preview.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "app/auto_machine.h"
#include "core/image_sink.h"
#include "signal/audio_input.h"
#include "signal/classic/sample_stages.h"
#include "signal/decode_report.h"
#include "signal/period_balance.h"
#include "signal/period_timeline.h"
#include "signal/period_writer.h"
#include "signal/recording_recognition.h"

namespace ferrotape {

namespace {

// A silence this long before a block starts a new stretch of blocks for the count told.
constexpr double kStretchSilence = 2.0;
// The balance of the half-waves is measured on this much of the recording after the first
// signal heard (a leader's equal halves show it best), before the decoder reads any of them.
constexpr double kBalanceSeconds = 1.0;
// With `decode`, a machine that alone has fitted for this long is taken.
constexpr double kSettledFit = 10.0;
// The reader of a 16-bit mono WAV starts 2 frames into its samples: the preview skips them too,
// so that its half-waves, and the places of its blocks, are the file decoding's.
constexpr int kSkippedFrames = 2;

double threadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A half-wave length moved by the balance, as the file decoding moves it: markers stay
// markers, lengths stay within 1..255.
std::uint8_t shifted(int value, int shift) {
  if (value == 0) return 0;
  return static_cast<std::uint8_t>(std::clamp(value + shift, 1, signal::kLongestHalfPeriod));
}

// The classic front end's cutting of samples into half-waves at each crossing of the zero line,
// the same lengths in the same order, but a half-wave that goes on (silence with no crossing,
// as in a recording made by a program) gives its markers as its time passes, rather than when
// it ends: a decoder waiting at the end of a block is then told of the silence after it.
class LiveCutter {
 public:
  explicit LiveCutter(signal::PeriodWriter& writer) : writer_(writer) {}

  void push(const std::uint8_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const int level = samples[i];
      ++counter_;
      const bool crosses =
          awaited_ == 0 ? level != signal::kZeroLine
                        : (awaited_ < 0 ? level < signal::kZeroLine : level > signal::kZeroLine);
      if (!crosses) continue;
      const std::int64_t length = counter_ - last_;
      if (markersGiven_ == 0) {
        // A half-wave that ended with a sample above the line was a negative one.
        writer_.halfWave(length, level > signal::kZeroLine, last_);
      } else if (length / signal::kMarkerSamples > markersGiven_) {
        writer_.halfWave((length / signal::kMarkerSamples - markersGiven_) * signal::kMarkerSamples,
                         false, last_);
      }
      markersGiven_ = 0;
      awaited_ = level == signal::kZeroLine ? 0 : (level > signal::kZeroLine ? -1 : 1);
      last_ = counter_;
    }
    const std::int64_t due = (counter_ - last_) / signal::kMarkerSamples;
    if (due > markersGiven_) {
      writer_.halfWave((due - markersGiven_) * signal::kMarkerSamples, false, last_);
      markersGiven_ = due;
    }
  }

 private:
  signal::PeriodWriter& writer_;
  std::int64_t counter_ = 0;
  std::int64_t last_ = 0;
  int awaited_ = 0;                // 0: any sample off the line, -1: one below it, 1: one above it
  std::int64_t markersGiven_ = 0;  // of the half-wave in progress
};

}  // namespace

// The classic front end run piece by piece on the preview's thread, as the source of the period
// stream the decoder reads: a read at the stream's end waits for the next samples fed.
class LiveReading final : public StreamSource, public ConversionHost {
 public:
  LiveReading(LivePreview& owner, std::shared_ptr<signal::PeriodTimeline> timeline)
      : owner_(owner),
        timeline_(std::move(timeline)),
        writer_(staging_, timeline_.get()),
        cutter_(writer_),
        invert_(owner.options_.invertPhase) {
    if (owner.options_.filterWav) drift_.emplace();
    timeline_->reset(owner.rate_, kSkippedFrames);
  }

  // The half-waves cut since the last call go to the stream, balanced; waits for samples when
  // none are staged. False once the recording ended and every half-wave went.
  bool grow(ByteStream& stream) override {
    for (;;) {
      if (!balanced_) balance();
      const std::vector<std::uint8_t>& staged = staging_.memoryBytes();
      if (!staged.empty()) {
        moved_.resize(staged.size());
        std::size_t n = 0;
        for (std::uint8_t b : staged) {
          const std::int64_t raw = raw_++;
          if (raw < timeline_->skipped) continue;
          moved_[n++] = shift_ == 0 ? b : shifted(b, (raw & 1) ? shift_ : -shift_);
        }
        dropStaged();
        if (n > 0) {
          stream.append(moved_.data(), n);
          return true;
        }
      }
      if (!pull()) return false;
    }
  }

  // Cuts the next samples fed into the staging stream; false once the recording has ended and
  // the last half-wave is cut.
  bool pull() {
    if (done_) return false;
    if (!owner_.take(samples_)) {
      if (drift_) {
        reduced_.resize(signal::kFilterWindow);
        cutter_.push(reduced_.data(), drift_->finish(reduced_.data()));
      }
      // The half-wave in progress at the end has no crossing to end it: as in the file.
      writer_.flush();
      done_ = true;
      noteProgress();
      return false;
    }
    const std::size_t skip = std::min<std::size_t>(
        samples_.size(),
        static_cast<std::size_t>(std::max<std::int64_t>(0, kSkippedFrames - taken_)));
    taken_ += static_cast<std::int64_t>(samples_.size());
    reduced_.resize(samples_.size() - skip);
    for (std::size_t i = skip; i < samples_.size(); ++i)
      reduced_[i - skip] = signal::reducedSample(static_cast<std::int32_t>(samples_[i]) * 65536);
    if (drift_) {
      filtered_.resize(reduced_.size());
      cutter_.push(filtered_.data(),
                   drift_->push(reduced_.data(), reduced_.size(), filtered_.data()));
    } else {
      cutter_.push(reduced_.data(), reduced_.size());
    }
    writer_.flush();
    noteProgress();
    return true;
  }

  void dropStaged() {
    staging_.truncate(0);
    staging_.seek(0);
  }
  double cutSeconds() const { return static_cast<double>(taken_) / owner_.rate_; }

  // The decoder's blocks, as it tells them.
  void appendLogLine(std::string_view) override {}
  bool askYesNo(int, std::string_view) override { return true; }
  void blockDecoded(const DecodedBlock& b) override {
    owner_.seen_(PreviewBlock{b.seconds, b.type, b.length, b.damaged, machine},
                 owner_.countInStretch(b.seconds));
  }
  std::string machine;

 private:
  // The balance the file decoding measures on the whole recording, measured here on its opening
  // (the decoder cannot wait for the end): the samples are cut until kBalanceSeconds after the
  // first signal heard, or the end.
  void balance() {
    while (!done_) {
      std::int64_t first;
      {
        std::lock_guard lock(owner_.mutex_);
        first = owner_.firstHeard_;
      }
      if (first >= 0 && taken_ >= first + static_cast<std::int64_t>(kBalanceSeconds * owner_.rate_))
        break;
      pull();
    }
    const int asymmetry = asymmetryOf(writer_.lengthSums, writer_.lengthCounts);
    timeline_->skipped = invert_ ? 1 : 0;
    shift_ = !invert_ && asymmetry <= 0 ? 0 : asymmetry;
    timeline_->shift = shift_;
    balanced_ = true;
  }

  void noteProgress() {
    std::lock_guard lock(owner_.mutex_);
    owner_.decodedSeconds_ = cutSeconds();
    owner_.busySeconds_ = threadSeconds() - startedAt_;
  }

  LivePreview& owner_;
  std::shared_ptr<signal::PeriodTimeline> timeline_;
  ByteStream staging_ = ByteStream::memory();
  signal::PeriodWriter writer_;
  LiveCutter cutter_;
  std::optional<signal::DriftFilter> drift_;
  const bool invert_;
  const double startedAt_ = threadSeconds();
  bool balanced_ = false;
  bool done_ = false;
  int shift_ = 0;
  std::int64_t raw_ = 0;    // the raw offset of the next staged byte
  std::int64_t taken_ = 0;  // frames taken from the feed
  std::vector<std::int16_t> samples_;
  std::vector<std::uint8_t> reduced_, filtered_, moved_;
};

LivePreview::LivePreview(const ConversionInfo& row, int rate, const ConversionOptions& options,
                         BlockSeen seen)
    : row_(row), rate_(rate), options_(options), seen_(std::move(seen)) {
  thread_ = std::thread([this] { work(); });
}

LivePreview::~LivePreview() { finish(); }

void LivePreview::feed(std::span<const std::int16_t> samples, bool signal) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (signal && firstHeard_ < 0) firstHeard_ = fed_;
    if (signal && silentFrames_ >= static_cast<std::int64_t>(kStretchSilence * rate_))
      stretchStarts_.push_back(fed_);
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    fed_ += static_cast<std::int64_t>(samples.size());
    silentFrames_ = signal ? 0 : silentFrames_ + static_cast<std::int64_t>(samples.size());
  }
  wake_.notify_all();
}

void LivePreview::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LivePreview::take(std::vector<std::int16_t>& samples) {
  std::unique_lock lock(mutex_);
  if (pending_.empty() && !ended_) {
    waiting_ = true;
    settled_.notify_all();
    wake_.wait(lock, [this] { return ended_ || !pending_.empty(); });
    waiting_ = false;
  }
  samples.swap(pending_);
  pending_.clear();
  return !samples.empty();
}

void LivePreview::settle() {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [this] { return stopped_ || (waiting_ && pending_.empty()); });
}

int LivePreview::countInStretch(double seconds) {
  bool newStretch = inStretch_ == 0;
  {
    std::lock_guard lock(mutex_);
    for (std::int64_t frame : stretchStarts_) {
      const double at = static_cast<double>(frame) / rate_;
      newStretch = newStretch || (at > lastToldSeconds_ && at <= seconds + 0.05);
    }
  }
  lastToldSeconds_ = std::max(lastToldSeconds_, seconds);
  inStretch_ = newStretch ? 1 : inStretch_ + 1;
  return inStretch_;
}

void LivePreview::work() {
  auto timeline = std::make_shared<signal::PeriodTimeline>();
  LiveReading reading(*this, timeline);
  auto live = std::make_shared<ByteStream>(ByteStream::growing(reading));
  PeriodStream periods(live, timeline, rate_);
  periods.setLive(true);

  // The decoder: the row's own, or the one machine whose decoder reads the opening, tried again
  // as the recording grows (as often as a tenth of what is there, so that trying stays cheap).
  const RecordingCandidate* chosen = nullptr;
  const bool automatic = row_.name != nullptr && std::string_view(row_.name) == "decode";
  for (const RecordingCandidate& c : machineCandidates()) {
    const ConversionInfo* own = decoderRowOf(c);
    if (!automatic && own != nullptr && own->selection == row_.selection) chosen = &c;
  }
  double triedAt = 0;
  const RecordingCandidate* fitAlone = nullptr;  // the one machine that fits, since fitSince
  double fitSince = 0;
  while (automatic && chosen == nullptr) {
    const bool more = reading.grow(*live);
    const double seconds = reading.cutSeconds();
    const bool wholeWindow = !more || seconds >= kRecognitionSeconds;
    if (!wholeWindow && seconds - triedAt < std::clamp(triedAt / 10, 1.0, kSettledFit / 2))
      continue;
    triedAt = seconds;
    PeriodStream opening(std::make_shared<ByteStream>(ByteStream::memory(live->memoryBytes())),
                         timeline, rate_);
    const auto fits =
        fittingTrials(tryCandidates(opening, machineCandidates(), kRecognitionSeconds));
    // Before the whole opening is there, a machine is taken once its decoder alone read two
    // blocks, or one (a BASICODE program) with no other fitting for kSettledFit; with all of
    // it, by the file decoding's rule.
    const RecordingCandidate* alone = fits.size() == 1 ? fits.front().candidate : nullptr;
    if (alone != fitAlone) {
      fitAlone = alone;
      fitSince = seconds;
    }
    if (alone && (wholeWindow || fits.front().good >= 2 || seconds - fitSince >= kSettledFit)) {
      chosen = alone;
      reading.machine = chosen->machine;
    } else if (wholeWindow) {
      break;
    }
  }

  if (chosen != nullptr) {
    DecodeReport report(Log(nullptr), options_.salvage);
    report.blockListener = &reading;
    ByteStream image = ByteStream::memory();
    ImageSink sink(image);
    periods.seek(0);
    chosen->decoder.decode(periods, sink, report);
  }
  // A decoder may stop before the recording does (one program read): the rest is let go.
  while (reading.pull()) reading.dropStaged();
  std::lock_guard lock(mutex_);
  stopped_ = true;
  settled_.notify_all();
}

double LivePreview::decodedSeconds() const {
  std::lock_guard lock(mutex_);
  return decodedSeconds_;
}

double LivePreview::busySeconds() const {
  std::lock_guard lock(mutex_);
  return busySeconds_;
}

}  // namespace ferrotape
