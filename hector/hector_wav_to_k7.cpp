// Decoding of a Hector recording into a tape image.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "hector/hector.h"
#include "hector/hector_k7.h"
#include "signal/front_end.h"
#include "signal/signal_band.h"

namespace ferrotape {

namespace {

using namespace hector;

using LengthCounts = std::array<std::int64_t, kLengthBins>;

bool nearPeak(int length, int peak) { return std::abs(length - peak) <= kPeakNeighbourhood; }

// The first length with the highest count, among lengths far enough from the given peaks (-1
// for none). 0 when no such length was seen.
int highestPeak(const LengthCounts& counts, int apartFrom1, int apartFrom2) {
  int peak = 0;
  std::int64_t best = 0;
  for (int length = 0; length < kLengthBins; ++length) {
    if (apartFrom1 >= 0 && nearPeak(length, apartFrom1)) continue;
    if (apartFrom2 >= 0 && nearPeak(length, apartFrom2)) continue;
    if (counts[static_cast<std::size_t>(length)] > best) {
      best = counts[static_cast<std::size_t>(length)];
      peak = length;
    }
  }
  return peak;
}

// The next byte of a block; bit errors are skipped, each one costing the period that failed.
int readByteSkippingErrors(ConversionContext& ctx) {
  for (;;) {
    int b = readHectorByte(ctx);
    if (b != status::kBitTooShort && b != status::kBitTooLong) return b;
  }
}

}  // namespace

std::int64_t findHectorSignalStart(ConversionContext& ctx) {
  ByteStream& in = *ctx.input;
  in.seek(0);
  int b;
  do {
    b = in.get();
  } while (b == 0);
  if (b < 0) return in.tell();
  // The lead-in (the first nonzero byte) has just been read.
  std::int64_t start = in.tell();
  return start + (start & 1);
}

StatusCode findHectorThreshold(ConversionContext& ctx) {
  logLine(ctx, "Analyse en cours...");
  LengthCounts counts{};
  ctx.input->seek(ctx.markPosition);
  for (;;) {
    int p = readPeriod(ctx, 1);
    if (p <= 0) break;
    ++counts[static_cast<std::size_t>(p)];
  }
  int n1 = highestPeak(counts, -1, -1);
  int n2 = highestPeak(counts, n1, -1);
  int n3 = highestPeak(counts, n1, n2);
  if (n1 > n2) std::swap(n1, n2);
  if (n1 > n3) std::swap(n1, n3);
  if (n2 > n3) std::swap(n2, n3);
  logFormat(ctx, "n1=%i n2=%i n3=%i", n1, n2, n3);
  if (n2 - n1 <= kLeastPeakSpread) return status::kNoValidBlock;
  ctx.periodThreshold = (n1 + n2) / 2;
  return status::kContinue;
}

int readHectorByte(ConversionContext& ctx) {
  // A bit is one full period: T is the half-period threshold, so a 0 lasts T to 2T samples and
  // a 1 more than 2T up to 3T.
  const int t = ctx.periodThreshold;
  int value = 0;
  for (int i = 0; i < kBitsPerByte; ++i) {
    int p = readPeriod(ctx, 2);
    if (p <= 0) return status::kEndOfInput;
    if (p < t) return status::kBitTooShort;
    if (p > 3 * t) return status::kBitTooLong;
    value >>= 1;
    if (p > 2 * t) value |= 0x80;
  }
  return value;
}

int readHectorBlock(ConversionContext& ctx) {
  int length = readByteSkippingErrors(ctx);
  if (length < 0) return status::kEndOfInput;
  ByteStream& out = *ctx.output;
  out.put(length);
  int count = length == 0 ? kLongestBlock : length;
  for (int i = 0; i < count; ++i) {
    int b = readByteSkippingErrors(ctx);
    if (b < 0) return status::kTruncatedInput;
    out.put(b);
  }
  logFormat(ctx, "Bloc : long=%03i  OK", count);
  return status::kContinue;
}

StatusCode hectorWavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Hector : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  setSignalBand(ctx, signal::SignalBand{580, 1700});
  r = prepareSignal(ctx, 1);
  if (r != status::kContinue) return r;
  // Past a leading silence or the padding of a first sample above the zero line, so that the
  // analysis sees the signal and the decoding reads whole periods.
  ctx.markPosition = static_cast<std::int32_t>(
      std::min<std::int64_t>(findHectorSignalStart(ctx), std::numeric_limits<std::int32_t>::max()));
  r = findHectorThreshold(ctx);
  if (r != status::kContinue) return r;
  ctx.input->seek(ctx.markPosition);
  do {
    r = readHectorBlock(ctx);
  } while (r == status::kContinue);
  return r;
}

}  // namespace ferrotape
