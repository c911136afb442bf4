#include "signal/recording_recognition.h"

#include <algorithm>
#include <array>
#include <memory>

#include "core/image_sink.h"
#include "core/log.h"
#include "core/status_table.h"
#include "signal/front_end.h"

namespace ferrotape {

namespace {

std::span<const RecordingCandidate> registered;

// The offset of the first half-wave past `seconds`, found by halving: a stream's places only
// grow with its offsets.
std::int64_t offsetAfter(PeriodStream& periods, double seconds) {
  const std::int64_t size = periods.size();
  if (!periods.hasTimeline() || periods.seconds(size > 0 ? size - 1 : 0) <= seconds) return size;
  std::int64_t low = 0, high = size;
  while (high - low > 1) {
    const std::int64_t mid = low + (high - low) / 2;
    (periods.seconds(mid) <= seconds ? low : high) = mid;
  }
  return high;
}

// The stream's first `count` bytes as a stream of its own, so that each trial starts afresh
// and ends where the window does. The timeline goes with them: decoders measure gaps and
// long half-waves by it, and a trial must read the opening as the machine's decoding does.
PeriodStream openingOf(PeriodStream& periods, std::int64_t count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  periods.seek(0);
  std::size_t got = 0;
  if (periods.bytes()) got = periods.bytes()->read(bytes.data(), bytes.size());
  bytes.resize(got);
  periods.seek(0);
  return PeriodStream(std::make_shared<ByteStream>(ByteStream::memory(std::move(bytes))),
                      periods.timeline(), periods.sampleRate(), periods.restored());
}

}  // namespace

std::vector<CandidateTrial> tryCandidates(PeriodStream& periods,
                                          std::span<const RecordingCandidate> candidates,
                                          double seconds, DecoderFn except) {
  std::vector<CandidateTrial> trials;
  if (!periods.isOpen()) return trials;
  const std::int64_t from = periods.tell();
  const std::int64_t window = offsetAfter(periods, seconds);
  // A block the window's end cut is found damaged where the decoder ran out of half-waves.
  constexpr std::int64_t kWindowEndHalfWaves = 64;
  const bool windowShort =
      periods.hasTimeline() && window < periods.size() && window > kWindowEndHalfWaves;
  const double windowEnd = windowShort ? periods.seconds(window - kWindowEndHalfWaves) : 0.0;
  for (const RecordingCandidate& candidate : candidates) {
    if (candidate.decoder.decode == nullptr || candidate.decoder.decode == except) continue;
    PeriodStream opening = openingOf(periods, window);
    ByteStream scratch = ByteStream::memory();
    ImageSink image(scratch);
    DecodeReport report(Log(nullptr), true);
    candidate.decoder.decode(opening, image, report);
    const bool cut =
        windowShort && !report.damagedSeconds.empty() && report.damagedSeconds.back() >= windowEnd;
    trials.push_back(CandidateTrial{&candidate, report.good, report.damaged, cut});
  }
  periods.seek(from);
  return trials;
}

std::vector<CandidateTrial> fittingTrials(const std::vector<CandidateTrial>& trials) {
  std::vector<CandidateTrial> fits;
  // A machine's own decoder reads most blocks of its tapes good, even worn ones; another
  // machine's signal gives mostly errors, with now and then a block that passes by chance
  // (always so for a format with no checksum): good blocks must outnumber damaged ones.
  for (const CandidateTrial& t : trials)
    if (t.good > 0 && t.good > t.damaged) fits.push_back(t);
  return fits;
}

std::vector<CandidateTrial> clearestFits(std::vector<CandidateTrial> fits) {
  if (fits.size() < 2) return fits;
  const CandidateTrial* checked = nullptr;
  for (const CandidateTrial& t : fits) {
    if (t.candidate->checksummed) {
      // Two readings with checksums that both hold cannot be told apart by them.
      if (checked != nullptr || t.damaged != 0) return fits;
      checked = &t;
    } else if (t.damaged == 0) {
      return fits;
    }
  }
  if (checked == nullptr) return fits;
  return {*checked};
}

std::string machineNames(const std::vector<CandidateTrial>& trials) {
  std::string names;
  for (const CandidateTrial& t : trials) {
    if (!names.empty()) names += ", ";
    names += t.candidate->machine;
  }
  return names;
}

namespace {

// Puts a silent host in the context while recognition runs, and the real one back after.
class Silenced {
 public:
  explicit Silenced(ConversionContext& ctx) : ctx_(ctx), real_(ctx.host), silent_(ctx.host) {
    ctx.host = &silent_;
  }
  ~Silenced() { ctx_.host = real_; }
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;

 private:
  ConversionContext& ctx_;
  ConversionHost* real_;
  SilentHost silent_;
};

}  // namespace

namespace {

// The first seconds hold a file's first blocks on almost any tape; only when none fits there
// is the longer opening read, so that a tape with a long lead-in is still found.
constexpr double kFirstRecognitionSeconds = 30.0;

// The fits, and in `tried` (when given) every trial of the window they were found in.
std::vector<CandidateTrial> fitsOver(PeriodStream& periods,
                                     std::span<const RecordingCandidate> candidates,
                                     std::vector<CandidateTrial>* tried = nullptr) {
  std::vector<CandidateTrial> trials = tryCandidates(periods, candidates, kFirstRecognitionSeconds);
  std::vector<CandidateTrial> fits = fittingTrials(trials);
  if (fits.empty()) {
    trials = tryCandidates(periods, candidates, kRecognitionSeconds);
    fits = fittingTrials(trials);
  }
  if (tried) *tried = std::move(trials);
  return fits;
}

bool sameBand(const signal::SignalBand& a, const signal::SignalBand& b) {
  return a.lowHz == b.lowHz && a.highHz == b.highHz && a.restoreLowEnd == b.restoreLowEnd;
}

}  // namespace

namespace {

// A copy of the stream that outlives the front end's next reading, which closes its streams.
PeriodStream inMemory(PeriodStream& periods) {
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::max<std::int64_t>(periods.size(), 0)));
  periods.seek(0);
  if (periods.bytes()) bytes.resize(periods.bytes()->read(bytes.data(), bytes.size()));
  periods.seek(0);
  return PeriodStream(std::make_shared<ByteStream>(ByteStream::memory(std::move(bytes))),
                      periods.timeline(), periods.sampleRate(), periods.restored());
}

// A worn tape the classic crossings cannot read may still be read once restored, as each
// machine's own decoding reads it a second time: the restoring front end keeps the band of
// the tones it is told of, so each band is read once and tried by the machines that use it.
// The fits, and in `kept` the stream of the first one (in memory: the next band's reading
// closes the front end's streams).
StatusCode restoredFits(ConversionContext& ctx, FrontEndRequest request,
                        std::span<const RecordingCandidate> candidates,
                        std::vector<CandidateTrial>& fits, PeriodStream& kept) {
  const ConversionOptions chosen = ctx.options;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    bool seen = false;
    for (std::size_t k = 0; k < i; ++k)
      seen = seen || sameBand(candidates[k].decoder.band, candidates[i].decoder.band);
    if (seen) continue;
    std::vector<RecordingCandidate> sharing;
    for (const RecordingCandidate& c : candidates)
      if (sameBand(c.decoder.band, candidates[i].decoder.band)) sharing.push_back(c);
    auto again = std::make_shared<ByteStream>(ByteStream::openRead(ctx.inputPath));
    if (!again->isOpen()) break;
    ctx.input = again;
    ctx.options.restore = true;
    request.band = candidates[i].decoder.band;
    PeriodStream restored;
    const StatusCode r = prepareSignal(ctx, request, restored);
    ctx.options = chosen;
    if (r != status::kContinue) return r;
    const bool firstFit = fits.empty();
    for (CandidateTrial t : fitsOver(restored, sharing)) {
      // The trial names the copy it ran: name the caller's own candidate.
      for (const RecordingCandidate& c : candidates)
        if (c.decoder.decode == t.candidate->decoder.decode) t.candidate = &c;
      fits.push_back(t);
    }
    if (firstFit && !fits.empty()) kept = inMemory(restored);
  }
  return status::kContinue;
}

// The clearest of `fits` when the stream kept is the first fit's: a fit told apart from it on
// another band would be decoded from the wrong one, so it stays a doubt.
std::vector<CandidateTrial> clearestOnKeptBand(const std::vector<CandidateTrial>& fits) {
  std::vector<CandidateTrial> clearest = clearestFits(fits);
  if (clearest.size() == 1 && !fits.empty() &&
      !sameBand(clearest.front().candidate->decoder.band, fits.front().candidate->decoder.band))
    return fits;
  return clearest;
}

// Only readings of formats with no checksum fit, and one of them found damage other than the
// block the window cut: at a few samples a half-wave such a decoder fits its bit length to any
// two tones, so a worn tape of a machine with checksums, which only the restoring front end
// reads, may be what it read.
bool uncheckedFitsWithDamage(const std::vector<CandidateTrial>& fits) {
  bool damage = false;
  for (const CandidateTrial& t : fits) {
    if (t.candidate->checksummed) return false;
    damage = damage || t.damaged > (t.cutByWindow ? 1 : 0);
  }
  return damage;
}

}  // namespace

StatusCode recogniseRecording(ConversionContext& ctx,
                              std::span<const RecordingCandidate> candidates,
                              RecordingRecognition& result) {
  result = RecordingRecognition();
  const Silenced silenced(ctx);
  const ConversionOptions chosen = ctx.options;
  FrontEndRequest request;
  request.askToStart = false;
  StatusCode r = status::kContinue;
  if (!chosen.restore) {
    if (ctx.input) ctx.input->seek(0);
    r = prepareSignal(ctx, request, result.periods);
    if (r != status::kContinue) return r;
    std::vector<CandidateTrial> tried;
    result.fits = fitsOver(result.periods, candidates, &tried);
    // The machines with checksums whose decoder saw a block begin are asked once more, on the
    // restored signal: a block whose checksum holds there outweighs the unchecked reading, or
    // at least makes it a doubt. A decoder that saw nothing of its own blocks is not asked, so
    // that a worn tape of the unchecked format is not read again for nothing.
    std::vector<RecordingCandidate> checked;
    if (chosen.retry && uncheckedFitsWithDamage(result.fits))
      for (const CandidateTrial& t : tried)
        if (t.candidate->checksummed && t.good + t.damaged > 0) checked.push_back(*t.candidate);
    if (!checked.empty()) {
      std::vector<CandidateTrial> restoredOnes;
      PeriodStream kept;
      result.periods = inMemory(result.periods);
      r = restoredFits(ctx, request, checked, restoredOnes, kept);
      if (r != status::kContinue) return r;
      for (CandidateTrial& t : restoredOnes)
        for (const RecordingCandidate& c : candidates)
          if (c.decoder.decode == t.candidate->decoder.decode) t.candidate = &c;
      if (!restoredOnes.empty()) {
        std::vector<CandidateTrial> all = restoredOnes;
        all.insert(all.end(), result.fits.begin(), result.fits.end());
        std::vector<CandidateTrial> clearest = clearestOnKeptBand(all);
        if (clearest.size() == 1 && clearest.front().candidate->checksummed) {
          result.periods = std::move(kept);
          result.restored = true;
          result.fits = std::move(clearest);
        } else {
          // The classic stream stays the one kept: a doubt is never decoded.
          result.fits = std::move(all);
        }
        if (ctx.input) ctx.input->seek(0);
        result.periods.seek(0);
        return status::kContinue;
      }
      if (ctx.input) ctx.input->seek(0);
    }
    if (!result.fits.empty() || !chosen.retry) {
      result.fits = clearestFits(std::move(result.fits));
      result.periods.seek(0);
      return status::kContinue;
    }
  }
  std::vector<CandidateTrial> fits;
  r = restoredFits(ctx, request, candidates, fits, result.periods);
  if (r != status::kContinue) return r;
  result.fits = clearestOnKeptBand(fits);
  result.restored = true;
  if (ctx.input) ctx.input->seek(0);
  result.periods.seek(0);
  return status::kContinue;
}

void registerRecordingCandidates(std::span<const RecordingCandidate> candidates) {
  registered = candidates;
}

std::span<const RecordingCandidate> registeredRecordingCandidates() { return registered; }

}  // namespace ferrotape
