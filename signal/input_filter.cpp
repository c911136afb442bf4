// Optional second stage of the front end: each sample less the mean of the 256 samples around
// it, so that a slowly drifting zero line comes back to 128.
#include <array>
#include <cstdint>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"

namespace ferrotape {

namespace {

constexpr std::size_t kChunk = 1 << 16;
constexpr int kHalfWindow = signal::kFilterWindow / 2;

void writeNeutral(ByteStream& out, int count) {
  out.fill(signal::kZeroLine, static_cast<std::size_t>(count));
}

}  // namespace

StatusCode filterInput(ConversionContext& ctx) {
  if (!isOpen(ctx.scratch)) return status::kScratchFileFailed;
  ByteStream& raw = *ctx.scratch;
  StatusCode r = createScratchFile(ctx, signal::kAverageFile, ctx.averageScratch);
  if (r != status::kContinue) return r;
  ByteStream& average = *ctx.averageScratch;

  // First pass: the running mean of the last 256 samples, staged on disk so that memory does
  // not grow with the recording. Its first and last 128 bytes are the zero line, which pairs
  // sample n with the mean of samples n-127 to n+128.
  std::array<std::uint8_t, kChunk> in;
  std::array<std::uint8_t, kChunk> out;
  std::array<int, signal::kFilterWindow> ring{};
  std::int32_t sum = kHalfWindow;  // rounds the mean to nearest, halves upward
  std::uint64_t counter = 0;
  raw.seek(0);
  writeNeutral(average, kHalfWindow);
  for (;;) {
    std::size_t got = raw.read(in.data(), in.size());
    if (got == 0) break;
    std::size_t produced = 0;
    for (std::size_t i = 0; i < got; ++i) {
      int& slot = ring[counter % signal::kFilterWindow];
      sum += in[i] - slot;
      slot = in[i];
      ++counter;
      if (counter > signal::kFilterWindow)
        out[produced++] = static_cast<std::uint8_t>(sum / signal::kFilterWindow);
    }
    average.write(out.data(), produced);
  }
  writeNeutral(average, kHalfWindow);

  // Second pass: sample less its mean, clamped, with a dead band around the zero line.
  r = createScratchFile(ctx, signal::kFilteredFile, ctx.input);
  if (r != status::kContinue) return r;
  ByteStream& filtered = *ctx.input;
  std::array<std::uint8_t, kChunk> means;
  raw.seek(0);
  average.seek(0);
  for (;;) {
    std::size_t got = raw.read(in.data(), in.size());
    if (got == 0) break;
    // The average file is never shorter than the samples; a short read would be a disk fault.
    std::size_t paired = average.read(means.data(), got);
    for (std::size_t i = paired; i < got; ++i) means[i] = signal::kZeroLine;
    for (std::size_t i = 0; i < got; ++i) {
      int v = in[i] - means[i] + signal::kZeroLine;
      if (v < 0) v = 0;
      if (v > 255) v = 255;
      if (v >= signal::kDeadBandLow && v <= signal::kDeadBandHigh) v = signal::kZeroLine;
      out[i] = static_cast<std::uint8_t>(v);
    }
    filtered.write(out.data(), got);
  }
  raw.close();
  average.close();
  return status::kContinue;
}

}  // namespace ferrotape
