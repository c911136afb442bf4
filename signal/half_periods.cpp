// The period stream: half-wave lengths between crossings of the zero line, positive half-waves
// at even offsets and negative ones at odd offsets, then balanced by the asymmetry correction.
#include <array>
#include <cstdint>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/envelope_meter.h"
#include "signal/front_end.h"
#include "signal/period_timeline.h"
#include "signal/period_writer.h"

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

StatusCode extractHalfPeriods(ConversionContext& ctx) {
  if (!isOpen(ctx.input)) return status::kScratchFileFailed;
  ByteStream& samples = *ctx.input;
  StatusCode r = createScratchFile(ctx, signal::kPeriodFile, ctx.scratch);
  if (r != status::kContinue) return r;
  ByteStream& periods = *ctx.scratch;

  signal::FrontEndState& state = signal::frontEndState(ctx);
  // The reduction starts 4 bytes into the sample data.
  state.timeline.reset(ctx.sampleRate, ctx.bytesPerSample > 0 ? 4 / ctx.bytesPerSample : 0);
  state.timelineReady = true;
  signal::PeriodWriter writer(periods, &state.timeline);
  signal::EnvelopeMeter envelope(ctx.sampleRate, state.timeline.firstFrame());

  std::int64_t counter = 0;
  std::int64_t lastCrossing = 0;
  int lastLevel = signal::kZeroLine;  // on neither side: the first sample off the line crosses
  std::array<std::uint8_t, kChunk> buffer;
  samples.seek(0);
  for (;;) {
    std::size_t got = samples.read(buffer.data(), buffer.size());
    if (got == 0) break;
    envelope.push(buffer.data(), got);
    for (std::size_t i = 0; i < got; ++i) {
      int s = buffer[i];
      ++counter;
      if (s == signal::kZeroLine) continue;
      if ((s > signal::kZeroLine) == (lastLevel > signal::kZeroLine) &&
          lastLevel != signal::kZeroLine)
        continue;
      std::int64_t length = counter - lastCrossing;
      // A half-wave that ended with a sample above the line was a negative one.
      writer.halfWave(length, s > signal::kZeroLine, lastCrossing);
      lastLevel = s;
      lastCrossing = counter;
    }
  }
  envelope.send(ctx.host);
  samples.close();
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
