// The front end's driver: a recording made into the period stream by the classic stages
// (reduction, input filter, crossings) or by the restoring front end, balanced, shown as a
// histogram, then confirmed. Each front end lives in its own folder (classic/, restoring/); the
// stages both share have headers of their own (recording_input.h, period_balance.h,
// period_histogram.h).
#pragma once

#include <cstdint>

#include "core/context.h"
#include "signal/period_stream.h"
#include "signal/period_timeline.h"
#include "signal/signal_band.h"

namespace ferrotape {

namespace signal {

// Scratch files of the front end, in the order they are made.
constexpr const char* kReducedFile = "ferrotape.raw1";
constexpr const char* kAverageFile = "ferrotape.average";
constexpr const char* kFilteredFile = "ferrotape.raw2";
constexpr const char* kPeriodFile = "ferrotape.period1";
constexpr const char* kBalancedPeriodFile = "ferrotape.period2";

}  // namespace signal

// What a decoding asks of the front end.
struct FrontEndRequest {
  PeriodMode chart = PeriodMode::FullPeriods;  // what the histogram counts
  signal::SignalBand band = signal::kDefaultSignalBand;
  bool askToStart = true;  // the "start decoding?" question after the chart
};

// Runs the front end on ctx.input (the recording) into `periods`, at its start. With
// ctx.options.restore the restoring front end replaces the reduction, filter and crossing
// stages: it reads the recording at ctx.inputPath itself, and decides the polarity itself
// unless the phase is inverted by the user. 0 when the user agreed; -7 not a recording; -2 the
// user declined; -8/-9 scratch files. Callable again in the same conversion (a second reading).
StatusCode prepareSignal(ConversionContext& ctx, const FrontEndRequest& request,
                         PeriodStream& periods);

}  // namespace ferrotape
