// The balance of the period stream between its positive and negative half-waves.
#pragma once

#include <cstdint>

#include "core/byte_stream.h"
#include "core/context.h"
#include "signal/period_timeline.h"

namespace ferrotape {

// Balances the period stream: with `invert` the first byte is dropped (negative half-waves
// first); each half-wave is moved toward the other side's mean by the asymmetry, which is left
// in run.asymmetry. run.periods becomes the balanced stream. 0, or -8/-9.
StatusCode correctAsymmetry(ConversionContext& ctx, signal::PeriodRun& run, bool invert);

// The asymmetry of a period stream: (mean positive − mean negative + 1) / 2, truncated toward
// zero; 0 when either side has no nonzero half-wave. Reads from the stream's start to its end.
int measureAsymmetry(ByteStream& periods);
// The same from the sums and counts of the lengths at even [0] and odd [1] offsets.
int asymmetryOf(const std::int64_t sums[2], const std::int64_t counts[2]);

}  // namespace ferrotape
