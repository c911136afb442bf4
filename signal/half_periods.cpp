// The period stream: half-wave lengths between crossings of the zero line, positive half-waves
// at even offsets and negative ones at odd offsets, then balanced by the asymmetry correction.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/audio_input.h"
#include "signal/front_end.h"
#include "signal/period_timeline.h"
#include "signal/period_writer.h"
#include "signal/sample_stages.h"

namespace ferrotape {

namespace {

constexpr std::size_t kChunk = 1 << 16;

// A half-wave length moved by the correction. Markers stay markers, and a length never wraps
// into a marker or into a very long half-wave: it stays within 1..255.
std::uint8_t shifted(int value, int shift) {
  if (value == 0) return 0;
  int v = value + shift;
  if (v < 1) v = 1;
  if (v > signal::kLongestHalfPeriod) v = signal::kLongestHalfPeriod;
  return static_cast<std::uint8_t>(v);
}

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

bool crosses(int sample, Awaited awaited) {
  switch (awaited) {
    case Awaited::Below:
      return sample < kZeroLine;
    case Awaited::Above:
      return sample > kZeroLine;
    default:
      return sample != kZeroLine;
  }
}

// Index of the first sample from `from` that crosses, or count. Half-waves are many samples
// long: the search looks at sixteen at a time where the processor has SSE2.
std::size_t nextCrossing(const std::uint8_t* samples, std::size_t from, std::size_t count,
                         Awaited awaited) {
  std::size_t i = from;
#ifdef __SSE2__
  const __m128i line = _mm_set1_epi8(static_cast<char>(kZeroLine));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    int mask;
    if (awaited == Awaited::Below)  // the top bit clear
      mask = ~_mm_movemask_epi8(v) & 0xFFFF;
    else if (awaited == Awaited::Above)  // above as a signed byte around the line
      mask = _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(v, line), zero));
    else
      mask = ~_mm_movemask_epi8(_mm_cmpeq_epi8(v, line)) & 0xFFFF;
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < count; ++i)
    if (crosses(samples[i], awaited)) return i;
  return count;
}

}  // namespace

// Every sample of the stream passes here, block by block, in order.
void HalfWaveCutter::push(const std::uint8_t* samples, std::size_t count) {
  for (std::size_t i = 0;;) {
    i = nextCrossing(samples, i, count, awaitedAfter(lastLevel_));
    if (i == count) break;
    const std::int64_t crossing = counter_ + static_cast<std::int64_t>(i) + 1;
    // A half-wave that ended with a sample above the line was a negative one.
    writer_.halfWave(crossing - lastCrossing_, samples[i] > kZeroLine, lastCrossing_);
    lastLevel_ = samples[i];
    lastCrossing_ = crossing;
    ++i;
  }
  counter_ += static_cast<std::int64_t>(count);
}

}  // namespace signal

namespace {

// The period file and its writer, with the timeline reset for the recording's samples.
StatusCode startPeriodStream(ConversionContext& ctx) {
  StatusCode r = createScratchFile(ctx, signal::kPeriodFile, ctx.scratch);
  if (r != status::kContinue) return r;
  signal::FrontEndState& state = signal::frontEndState(ctx);
  // The reduction starts 4 bytes into the sample data.
  state.timeline.reset(ctx.sampleRate, ctx.bytesPerSample > 0 ? 4 / ctx.bytesPerSample : 0);
  state.timelineReady = true;
  return status::kContinue;
}

}  // namespace

StatusCode extractHalfPeriods(ConversionContext& ctx) {
  if (!isOpen(ctx.input)) return status::kScratchFileFailed;
  ByteStream& samples = *ctx.input;
  StatusCode r = startPeriodStream(ctx);
  if (r != status::kContinue) return r;
  signal::PeriodWriter writer(*ctx.scratch, &signal::frontEndState(ctx).timeline);
  signal::HalfWaveCutter cutter(writer);

  std::vector<std::uint8_t> buffer(kChunk);
  samples.seek(0);
  for (;;) {
    std::size_t got = samples.read(buffer.data(), buffer.size());
    if (got == 0) break;
    cutter.push(buffer.data(), got);
  }
  samples.close();
  return status::kContinue;
}

StatusCode extractHalfPeriodsFromRecording(ConversionContext& ctx) {
  signal::AudioReader reader;
  StatusCode r = openRecording(ctx, reader, nullptr);
  if (r != status::kContinue) return r;
  r = startPeriodStream(ctx);
  if (r != status::kContinue) return r;
  signal::PeriodWriter writer(*ctx.scratch, &signal::frontEndState(ctx).timeline);
  signal::HalfWaveCutter cutter(writer);

  const bool filter = ctx.filterWav;
  std::unique_ptr<signal::DriftFilter> drift;
  if (filter) drift = std::make_unique<signal::DriftFilter>();
  std::vector<std::uint8_t> reduced(kChunk);
  std::vector<std::uint8_t> filtered(filter ? kChunk : 0);
  for (;;) {
    std::size_t got = reader.readReduced(reduced.data(), reduced.size());
    if (filter) {
      cutter.push(filtered.data(), drift->push(reduced.data(), got, filtered.data()));
      if (got < reduced.size()) cutter.push(filtered.data(), drift->finish(filtered.data()));
    } else {
      cutter.push(reduced.data(), got);
    }
    reportReadProgress(ctx, reader);
    if (got < reduced.size()) break;
  }
  reader = signal::AudioReader();  // libsndfile lets go of the stream before it closes
  ctx.input->close();
  return status::kContinue;
}

int measureAsymmetry(ByteStream& periods) {
  std::int64_t sums[2] = {0, 0};
  std::int64_t counts[2] = {0, 0};
  std::array<std::uint8_t, kChunk> buffer;
  std::int64_t offset = 0;
  periods.seek(0);
  for (;;) {
    std::size_t got = periods.read(buffer.data(), buffer.size());
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i, ++offset) {
      if (buffer[i] == 0) continue;
      sums[offset & 1] += buffer[i];
      ++counts[offset & 1];
    }
  }
  // A silent or empty recording has no mean on one side: nothing to balance.
  if (counts[0] == 0 || counts[1] == 0) return 0;
  std::int64_t difference = sums[0] / counts[0] - sums[1] / counts[1];
  return static_cast<int>((difference + 1) / 2);
}

StatusCode correctAsymmetry(ConversionContext& ctx, int mode) {
  if (!isOpen(ctx.scratch)) return status::kScratchFileFailed;
  ByteStream& periods = *ctx.scratch;
  int asymmetry = measureAsymmetry(periods);
  ctx.messageText = formatText(
      "Dissym\xE9"
      "trie=%i",
      asymmetry);
  if (asymmetry > 0) mode += 1;
  signal::PeriodTimeline& timeline = signal::frontEndState(ctx).timeline;
  timeline.skipped = (mode & 2) != 0 ? 1 : 0;
  timeline.shift = mode == 0 ? 0 : asymmetry;
  if (mode == 0) {
    ctx.input = ctx.scratch;
    return status::kContinue;
  }

  StatusCode r = createScratchFile(ctx, signal::kBalancedPeriodFile, ctx.input);
  if (r != status::kContinue) return r;
  ByteStream& balanced = *ctx.input;
  periods.seek(0);
  const bool invert = (mode & 2) != 0;
  // Inverting drops the first byte, so negative half-waves come first in each pair. Each
  // half-wave is moved toward the other side's mean: positive ones shortened, negative ones
  // lengthened by the asymmetry, whichever offset they end up at.
  std::int64_t offset = invert ? 1 : 0;
  if (invert) periods.get();
  std::array<std::uint8_t, kChunk> buffer;
  for (;;) {
    std::size_t got = periods.read(buffer.data(), buffer.size());
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i, ++offset)
      buffer[i] = shifted(buffer[i], (offset & 1) ? asymmetry : -asymmetry);
    balanced.write(buffer.data(), got);
  }
  periods.close();
  return status::kContinue;
}

}  // namespace ferrotape
