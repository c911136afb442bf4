// The balance of the period stream: each side's half-waves moved toward the other's mean, and
// the pairing turned when the polarity is inverted. Both front ends' streams go through it.
#include "signal/period_balance.h"

#include <array>
#include <cstdint>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"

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
  return asymmetryOf(sums, counts);
}

int asymmetryOf(const std::int64_t sums[2], const std::int64_t counts[2]) {
  // A silent or empty recording has no mean on one side: nothing to balance.
  if (counts[0] == 0 || counts[1] == 0) return 0;
  std::int64_t difference = sums[0] / counts[0] - sums[1] / counts[1];
  return static_cast<int>((difference + 1) / 2);
}

StatusCode correctAsymmetry(ConversionContext& ctx, signal::PeriodRun& run, bool invert) {
  if (!isOpen(run.periods)) return status::kScratchFileFailed;
  ByteStream& periods = *run.periods;
  const int asymmetry = run.asymmetryKnown ? run.asymmetry : measureAsymmetry(periods);
  run.asymmetryKnown = false;
  run.asymmetry = asymmetry;
  signal::PeriodTimeline& timeline = *run.timeline;
  timeline.skipped = invert ? 1 : 0;
  timeline.shift = !invert && asymmetry <= 0 ? 0 : asymmetry;
  if (!invert && asymmetry <= 0) return status::kContinue;

  StreamHandle balanced;
  StatusCode r = createScratchFile(ctx, signal::kBalancedPeriodFile, balanced);
  if (r != status::kContinue) return r;
  periods.seek(0);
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
    balanced->write(buffer.data(), got);
  }
  periods.close();
  run.periods = balanced;
  return status::kContinue;
}

}  // namespace ferrotape
