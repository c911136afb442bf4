// The chart of half-period (or full-period) lengths that the log shows before a decoding.
#pragma once

#include "core/byte_stream.h"
#include "core/context.h"
#include "signal/period_stream.h"

namespace ferrotape {

namespace signal {

// Columns drawn (bins 1 to 80), rows above the axis.
constexpr int kChartColumns = 80;
constexpr int kChartRows = 10;
constexpr char kChartFilled = 127;
constexpr char kChartEmpty = '.';
constexpr char kAxisMark = '|';
constexpr char kAxisMidMark = static_cast<char>(176);

}  // namespace signal

// The chart of the stream's lengths in the log, and its counts to the host.
StatusCode showPeriodHistogram(ConversionContext& ctx, ByteStream& periods, PeriodMode mode);

}  // namespace ferrotape
