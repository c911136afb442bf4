// Optional second stage of the front end: each sample less the mean of the 256 samples around
// it, so that a slowly drifting zero line comes back to 128.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/classic/classic_front_end.h"
#include "signal/classic/sample_stages.h"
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

namespace ferrotape::signal {

namespace {

// A filtered sample: clamped, and pulled onto the zero line inside the dead band.
// As signed bytes around the zero line (s - 128, m - 128), the filtered sample less 128 is their
// difference saturated to -128..127, zeroed within the dead band of +-7.
constexpr int kDeadBand = kZeroLine - kDeadBandLow;
static_assert(kDeadBandHigh - kZeroLine == kDeadBand, "a dead band symmetric around the line");

inline std::uint8_t filtered(std::uint8_t sample, std::uint8_t mean) {
  int v = sample - mean;
  v = v < -128 ? -128 : v > 127 ? 127 : v;
  if (v >= -kDeadBand && v <= kDeadBand) v = 0;
  return static_cast<std::uint8_t>(v + kZeroLine);
}

// The bulk of a block: sixteen samples at a time where the processor has SSE2.
void filterAgainstMeans(const std::uint8_t* samples, const std::uint8_t* means, std::uint8_t* out,
                        std::size_t count) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i band = _mm_set1_epi8(kDeadBand);
  const __m128i negativeBand = _mm_set1_epi8(-kDeadBand);
  for (; i + 16 <= count; i += 16) {
    __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), bias);
    __m128i m = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(means + i)), bias);
    __m128i d = _mm_subs_epi8(s, m);
    // Outside the band: d > 7 or d < -7.
    __m128i outside = _mm_or_si128(_mm_cmpgt_epi8(d, band), _mm_cmpgt_epi8(negativeBand, d));
    __m128i v = _mm_xor_si128(_mm_and_si128(d, outside), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
#endif
  for (; i < count; ++i) out[i] = filtered(samples[i], means[i]);
}

}  // namespace

DriftFilter::DriftFilter() : samples_(kWindow + kBlock, 0), means_(kBlock, 0) {}

std::size_t DriftFilter::push(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  std::size_t produced = 0;
  while (count > 0) {
    const std::size_t n = std::min(count, kBlock);
    std::memcpy(samples_.data() + kWindow, in, n);
    // Sample m = seen_ + j enters at w[kWindow + j] as sample m - 256 leaves from w[j]; the
    // sample that becomes final is m - 128, at w[kHalf + j].
    const std::uint8_t* w = samples_.data();
    std::uint8_t* means = means_.data();
    // The sum never goes below zero, nor its mean above 255.
    std::uint32_t sum = sum_;
    for (std::size_t j = 0; j < n; ++j) {
      sum += w[kWindow + j];
      sum -= w[j];
      means[j] = static_cast<std::uint8_t>(sum / kWindow);
    }
    sum_ = sum;
    // Until sample 128 comes nothing is final; until sample 256 the zero line is the mean.
    std::size_t j = seen_ < kHalf ? std::min<std::size_t>(n, kHalf - seen_) : 0;
    const std::size_t neutralEnd = seen_ < kWindow ? std::min<std::size_t>(n, kWindow - seen_) : 0;
    for (; j < neutralEnd; ++j) out[produced++] = filtered(w[kHalf + j], kZeroLine);
    filterAgainstMeans(w + kHalf + j, means + j, out + produced, n - j);
    produced += n - j;
    seen_ += n;
    std::memmove(samples_.data(), samples_.data() + n, kWindow);
    in += n;
    count -= n;
  }
  return produced;
}

std::size_t DriftFilter::finish(std::uint8_t* out) {
  const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(seen_, kHalf));
  const std::uint8_t* w = samples_.data() + kWindow - held;
  for (std::size_t i = 0; i < held; ++i) out[i] = filtered(w[i], kZeroLine);
  seen_ = 0;
  sum_ = kHalf;
  std::fill(samples_.begin(), samples_.end(), 0);
  return held;
}

}  // namespace ferrotape::signal
