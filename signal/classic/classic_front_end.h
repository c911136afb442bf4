// The classic front end: the recording reduced to 8-bit mono samples, optionally freed of a
// slow drift of its zero line, and cut into half-waves at each crossing of the line.
#pragma once

#include "core/context.h"
#include "signal/period_timeline.h"

namespace ferrotape {

// Every stage in one pass over the recording (ctx.input), with no scratch file between them,
// into run.periods; the input filter when ctx.filterWav is set. 0, or -7 / -65 (the
// reason logged) or -8/-9 when the period file cannot be made.
StatusCode extractHalfPeriodsFromRecording(ConversionContext& ctx, signal::PeriodRun& run);

// The same stages one at a time, each through a scratch file (the one-pass form is checked
// against them): reduceWavInput reads the recording (ctx.input) into reduced samples, which
// become ctx.input; filterInput filters ctx.input into a new ctx.input; extractHalfPeriods cuts
// ctx.input into run.periods. Each returns 0, or -8/-9 when its scratch file cannot be made
// (reduceWavInput also -7).
StatusCode reduceWavInput(ConversionContext& ctx);
StatusCode filterInput(ConversionContext& ctx);
StatusCode extractHalfPeriods(ConversionContext& ctx, signal::PeriodRun& run);

}  // namespace ferrotape
