// The period stream: half-wave lengths between crossings of the zero line, positive half-waves
// at even offsets and negative ones at odd offsets, then balanced by the asymmetry correction.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/audio_input.h"
#include "signal/classic/classic_front_end.h"
#include "signal/classic/sample_stages.h"
#include "signal/envelope_meter.h"
#include "signal/front_end.h"
#include "signal/period_balance.h"
#include "signal/period_timeline.h"
#include "signal/period_writer.h"
#include "signal/recording_input.h"

namespace ferrotape {

namespace {

constexpr std::size_t kChunk = 1 << 16;

}  // namespace

namespace signal {

namespace {

// What ends the half-wave in progress: any sample off the line at the start, then a sample on
// the other side of the line than the last crossing's.
enum class Awaited { OffTheLine, Below, Above };

Awaited awaitedAfter(int level) {
  if (level == kZeroLine) return Awaited::OffTheLine;
  return level > kZeroLine ? Awaited::Below : Awaited::Above;
}

// The samples of a stretch of at most 64 on each side of the line, one bit each (bit k for
// sample k): a crossing is then the lowest bit of one mask past the last crossing.
struct Sides {
  std::uint64_t above = 0;
  std::uint64_t below = 0;
};

constexpr std::size_t kStretch = 64;

Sides sidesOf(const std::uint8_t* samples, std::size_t count) {
  Sides sides;
  std::size_t k = 0;
#ifdef __SSE2__
  // Sixteen at a time: below has the top bit clear, above is positive as a signed byte once
  // the line is taken away.
  const __m128i line = _mm_set1_epi8(static_cast<char>(kZeroLine));
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= count; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + k));
    const auto below = static_cast<std::uint64_t>(~_mm_movemask_epi8(v) & 0xFFFF);
    const auto above =
        static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(v, line), zero)));
    sides.below |= below << k;
    sides.above |= above << k;
  }
#endif
  for (; k < count; ++k) {
    sides.below |= static_cast<std::uint64_t>(samples[k] < kZeroLine) << k;
    sides.above |= static_cast<std::uint64_t>(samples[k] > kZeroLine) << k;
  }
  return sides;
}

}  // namespace

// Every sample of the stream passes here, block by block, in order.
void HalfWaveCutter::push(const std::uint8_t* samples, std::size_t count) {
  // The state in locals: the writer's byte stores could otherwise alias it.
  PeriodWriter& writer = writer_;
  const std::int64_t first = counter_ + 1;  // the counter after the block's first sample
  std::int64_t last = lastCrossing_;
  int level = lastLevel_;
  Awaited awaited = awaitedAfter(level);
  for (std::size_t from = 0; from < count; from += kStretch) {
    const Sides sides = sidesOf(samples + from, std::min(kStretch, count - from));
    std::uint64_t ahead = ~std::uint64_t{0};  // samples after the last crossing
    for (;;) {
      const std::uint64_t crossing =
          ahead & (awaited == Awaited::Below   ? sides.below
                   : awaited == Awaited::Above ? sides.above
                                               : sides.below | sides.above);
      if (crossing == 0) break;
      const int bit = std::countr_zero(crossing);
      const std::size_t i = from + static_cast<std::size_t>(bit);
      const std::int64_t at = first + static_cast<std::int64_t>(i);
      level = samples[i];
      // A half-wave that ended with a sample above the line was a negative one.
      writer.halfWave(at - last, level > kZeroLine, last);
      awaited = awaitedAfter(level);
      last = at;
      ahead = bit == 63 ? 0 : ~std::uint64_t{0} << (bit + 1);
    }
  }
  counter_ += static_cast<std::int64_t>(count);
  lastCrossing_ = last;
  lastLevel_ = level;
}

}  // namespace signal

namespace {

// The period file, with the timeline reset for the recording's samples.
StatusCode startPeriodStream(ConversionContext& ctx, signal::PeriodRun& run) {
  StatusCode r = createScratchFile(ctx, signal::kPeriodFile, run.periods);
  if (r != status::kContinue) return r;
  // The closing report of a failed run tells the decoder's place in this file.
  ctx.scratch = run.periods;
  // The reduction starts 4 bytes into the sample data.
  run.timeline->reset(ctx.sampleRate, ctx.bytesPerSample > 0 ? 4 / ctx.bytesPerSample : 0);
  return status::kContinue;
}

// Where the final 8-bit samples go, in order, once the period stream is started: the
// half-wave cutter, and the envelope meter when the host draws the envelope.
struct PeriodCut {
  PeriodCut(ConversionContext& ctx, signal::PeriodRun& run)
      : run(run),
        writer(*run.periods, run.timeline.get()),
        cutter(writer),
        envelope(ctx.sampleRate, run.timeline->firstFrame()),
        metered(signal::envelopeWanted(ctx.host)) {}

  void push(const std::uint8_t* samples, std::size_t count) {
    if (metered) envelope.push(samples, count);
    cutter.push(samples, count);
  }
  void finish(ConversionHost* host) {
    writer.flush();
    if (metered) envelope.send(host);
  }

  signal::PeriodRun& run;
  signal::PeriodWriter writer;
  signal::HalfWaveCutter cutter;
  signal::EnvelopeMeter envelope;
  const bool metered;
};

}  // namespace

StatusCode extractHalfPeriods(ConversionContext& ctx, signal::PeriodRun& run) {
  if (!isOpen(ctx.input)) return status::kScratchFileFailed;
  ByteStream& samples = *ctx.input;
  StatusCode r = startPeriodStream(ctx, run);
  if (r != status::kContinue) return r;
  PeriodCut cut(ctx, run);

  std::vector<std::uint8_t> buffer(kChunk);
  samples.seek(0);
  for (;;) {
    std::size_t got = samples.read(buffer.data(), buffer.size());
    if (got == 0) break;
    cut.push(buffer.data(), got);
  }
  cut.finish(ctx.host);
  samples.close();
  return status::kContinue;
}

StatusCode extractHalfPeriodsFromRecording(ConversionContext& ctx, signal::PeriodRun& run) {
  signal::AudioReader reader;
  StatusCode r = openRecording(ctx, reader, nullptr);
  if (r != status::kContinue) return r;
  r = startPeriodStream(ctx, run);
  if (r != status::kContinue) return r;
  // Every final sample goes there in the order the stages one by one see it.
  PeriodCut cut(ctx, run);

  const bool filter = ctx.filterWav;
  std::unique_ptr<signal::DriftFilter> drift;
  if (filter) drift = std::make_unique<signal::DriftFilter>();
  std::vector<std::uint8_t> reduced(kChunk);
  std::vector<std::uint8_t> filtered(filter ? kChunk : 0);
  for (;;) {
    std::size_t got = reader.readReduced(reduced.data(), reduced.size());
    if (filter) {
      cut.push(filtered.data(), drift->push(reduced.data(), got, filtered.data()));
      if (got < reduced.size()) cut.push(filtered.data(), drift->finish(filtered.data()));
    } else {
      cut.push(reduced.data(), got);
    }
    reportReadProgress(ctx, reader);
    // A full temporary folder: stop now rather than read on and decode a stream cut short.
    if (scratchWriteFailed(ctx)) return status::kScratchWriteFailed;
    if (got < reduced.size()) break;
  }
  cut.finish(ctx.host);
  run.asymmetry = asymmetryOf(cut.writer.lengthSums, cut.writer.lengthCounts);
  run.asymmetryKnown = true;
  reader = signal::AudioReader();  // libsndfile lets go of the stream before it closes
  ctx.input->close();
  return status::kContinue;
}

}  // namespace ferrotape
