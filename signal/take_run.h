// The run of a decoder over several takes of one tape: each take decoded with salvage, the
// blocks merged (signal/take_merge.h), the merged image written and its blocks told.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "signal/take_merge.h"

namespace ferrotape {

struct Decoder;

// What a merge made, for a caller that tells it otherwise than by the log.
struct TakesOutcome {
  std::vector<signal::Take> takes;  // each take's blocks as its decoding cut them
  signal::MergeResult merge;
};

// The takes are ctx.inputPath and ctx.options.moreTakes (each channel of each with
// --channel all); the merged image goes to ctx.output.
// With `outcome`, the takes and their merge are kept there too.
StatusCode runTakes(ConversionContext& ctx, const Decoder& decoder,
                    TakesOutcome* outcome = nullptr);

}  // namespace ferrotape
