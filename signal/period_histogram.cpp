// The chart of half-period (or full-period) lengths that the log shows before a decoding, so
// that the user sees whether the recording has the two or three lengths it should.
#include "signal/period_histogram.h"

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

StatusCode showPeriodHistogram(ConversionContext& ctx, ByteStream& periods, PeriodMode chart) {
  const int mode = static_cast<int>(chart);
  std::array<std::int64_t, kBins> bins{};
  if (periods.isOpen()) {
    periods.seek(0);
    std::array<std::uint8_t, kChunk> buffer;
    // A stream holds few distinct lengths: four tables counted in turn, added up at the end,
    // keep each count from waiting on the one before.
    std::array<std::array<std::uint32_t, kBins>, 4> partial{};
    std::size_t pendingCounts = 0;
    auto addUp = [&] {
      for (const auto& table : partial)
        for (int b = 0; b < kBins; ++b) bins[b] += table[b];
      partial = {};
      pendingCounts = 0;
    };
    // Pairs may straddle two reads: the first byte of an incomplete pair waits here.
    int pending = -1;
    for (;;) {
      std::size_t got = periods.read(buffer.data(), buffer.size());
      if (got == 0) break;
      std::size_t i = 0;
      if (mode == 1) {
        for (; i + 4 <= got; i += 4) {
          ++partial[0][buffer[i]];
          ++partial[1][buffer[i + 1]];
          ++partial[2][buffer[i + 2]];
          ++partial[3][buffer[i + 3]];
        }
        for (; i < got; ++i) ++partial[0][buffer[i]];
      } else {
        for (; i < got; ++i) {
          int b = buffer[i];
          if (pending < 0) {
            pending = b;
          } else {
            int sum = pending + b;
            pending = -1;
            if (mode == 2) ++partial[i & 3][sum < kBins ? sum : 0];
          }
        }
      }
      // 32-bit counts never overflow between two additions.
      pendingCounts += got;
      if (pendingCounts > (1u << 30)) addUp();
    }
    addUp();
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
    logLine(ctx, row);
  }
  std::string axis(signal::kChartColumns + 1, ' ');
  for (int c = 0; c <= signal::kChartColumns; c += 10) axis[c] = signal::kAxisMark;
  for (int c = 5; c < signal::kChartColumns; c += 10) axis[c] = signal::kAxisMidMark;
  logLine(ctx, axis);
  logLine(ctx,
          "Si n\xE9"
          "cessaire, recommencez en modifiant les cases d'inversion de phase et de "
          "filtre.");
  return status::kContinue;
}

}  // namespace ferrotape
