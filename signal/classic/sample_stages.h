// The classic front end's per-sample stages as streams: the input filter and the cutting of
// samples into half-waves take blocks of 8-bit samples as they come, so that a recording can go
// from its reader to the period stream in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "signal/audio_input.h"
#include "signal/front_end.h"
#include "signal/period_writer.h"

namespace ferrotape::signal {

// Input filter: a moving average over this many samples, and the dead band around the zero line.
constexpr int kFilterWindow = 256;
constexpr int kDeadBandLow = kZeroLine - 7;
constexpr int kDeadBandHigh = kZeroLine + 7;

// Each sample less the mean of the 256 around it (127 before, 128 after), clamped, with the
// dead band around the zero line; the first and last 128 samples keep the zero line as their
// mean. Its output lags 128 samples behind its input.
class DriftFilter {
 public:
  // Filters a block; writes the samples that became final to out (room for count) and returns
  // how many.
  std::size_t push(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
  // At the end of the samples: the last ones held back (at most 128); room for 128.
  std::size_t finish(std::uint8_t* out);

  DriftFilter();

 private:
  static constexpr std::size_t kBlock = 1 << 14;
  static constexpr std::size_t kWindow = kFilterWindow;
  static constexpr std::size_t kHalf = kFilterWindow / 2;

  // The last kWindow samples seen (zeros before the first), then the block being filtered.
  std::vector<std::uint8_t> samples_;
  std::vector<std::uint8_t> means_;
  std::uint32_t sum_ = kHalf;  // of the window, plus half of it: the mean rounds to nearest
  std::uint64_t seen_ = 0;
};

// Cuts 8-bit samples into half-waves between crossings of the zero line and writes them to the
// period stream.
class HalfWaveCutter {
 public:
  explicit HalfWaveCutter(PeriodWriter& writer) : writer_(writer) {}
  void push(const std::uint8_t* samples, std::size_t count);

 private:
  PeriodWriter& writer_;
  std::int64_t counter_ = 0;
  std::int64_t lastCrossing_ = 0;
  int lastLevel_ = kZeroLine;  // on neither side: the first sample off the line crosses
};

}  // namespace ferrotape::signal
