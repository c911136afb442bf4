// The decoding front end: a recording reduced to 8-bit mono samples, optionally filtered, cut
// into half-wave lengths (the period stream), balanced, shown as a histogram, then confirmed.
#pragma once

#include "app/context.h"

namespace ferrotape {

// Runs the whole front end on ctx.input (a .wav file). mode 1: the histogram counts
// half-periods, 2: full periods. 0 when ctx.input is the period stream positioned at its start
// and the user agreed; -7 not a WAV file; -2 the user declined; -8/-9 scratch files.
StatusCode prepareSignal(ConversionContext& ctx, int mode);

// mode 1: the next byte of the period stream, or -1 at its end.
// mode 2: the sum of the next two bytes, 0 when either is 0, -1 when the stream ends first.
int readPeriod(ConversionContext& ctx, int mode);

// The stages, in the order prepareSignal runs them.
StatusCode reduceWavInput(ConversionContext& ctx);
StatusCode filterInput(ConversionContext& ctx);
StatusCode extractHalfPeriods(ConversionContext& ctx);
StatusCode correctAsymmetry(ConversionContext& ctx, int mode);
StatusCode showPeriodHistogram(ConversionContext& ctx, int mode);

}  // namespace ferrotape
