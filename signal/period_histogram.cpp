// The chart of half-period (or full-period) lengths that the log shows before a decoding, so
// that the user sees whether the recording has the two or three lengths it should.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"

namespace ferrotape {

namespace {

constexpr std::size_t kChunk = 1 << 16;
constexpr int kBins = 256;

}  // namespace

StatusCode showPeriodHistogram(ConversionContext& ctx, int mode) {
  std::array<std::int64_t, kBins> bins{};
  if (isOpen(ctx.input)) {
    ByteStream& periods = *ctx.input;
    periods.seek(0);
    std::array<std::uint8_t, kChunk> buffer;
    // Pairs may straddle two reads: the first byte of an incomplete pair waits here.
    int pending = -1;
    for (;;) {
      std::size_t got = periods.read(buffer.data(), buffer.size());
      if (got == 0) break;
      for (std::size_t i = 0; i < got; ++i) {
        int b = buffer[i];
        if (mode == 1) {
          ++bins[b];
        } else if (pending < 0) {
          pending = b;
        } else {
          int sum = pending + b;
          pending = -1;
          if (mode == 2) ++bins[sum < kBins ? sum : 0];
        }
      }
    }
  }

  if (ctx.host) {
    std::array<std::uint32_t, kBins> counts{};
    for (int b = 0; b < kBins; ++b)
      counts[static_cast<std::size_t>(b)] = static_cast<std::uint32_t>(
          std::min<std::int64_t>(bins[static_cast<std::size_t>(b)], UINT32_MAX));
    ctx.host->periodHistogram(counts);
  }

  std::int64_t highest = 0;
  for (int b = 1; b < kBins; ++b)
    if (bins[b] > highest) highest = bins[b];

  logLine(ctx,
          "Histogramme des p\xE9"
          "riodes des signaux");
  std::string row(signal::kChartColumns + 1, signal::kChartEmpty);
  for (int r = signal::kChartRows; r >= 0; --r) {
    std::int64_t threshold = highest * r / signal::kChartRows;
    for (int c = 1; c <= signal::kChartColumns; ++c)
      row[c] = bins[c] > threshold ? signal::kChartFilled : signal::kChartEmpty;
    ctx.messageText = row;
    logLine(ctx, ctx.messageText);
  }
  std::string axis(signal::kChartColumns + 1, ' ');
  for (int c = 0; c <= signal::kChartColumns; c += 10) axis[c] = signal::kAxisMark;
  for (int c = 5; c < signal::kChartColumns; c += 10) axis[c] = signal::kAxisMidMark;
  ctx.messageText = axis;
  logLine(ctx, ctx.messageText);
  logLine(ctx,
          "Si n\xE9"
          "cessaire, recommencez en modifiant les cases d'inversion de phase et de "
          "filtre.");
  return status::kContinue;
}

}  // namespace ferrotape
