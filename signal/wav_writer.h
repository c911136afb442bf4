// The recordings every encoder writes: 8-bit unsigned mono PCM at 44100 samples per second.
#pragma once

#include "core/context.h"

namespace ferrotape {

constexpr int kWavOutputRate = 44100;
constexpr int kWavHeaderSize = 44;
constexpr int kSilenceLevel = 128;

// Writes the 44-byte header, both sizes 0, at the current position of output.
void writeWavHeader(ConversionContext& ctx);
// Appends trailingSamples samples of silence; when status is -1, fills in the two sizes.
void finishWav(ConversionContext& ctx, int trailingSamples, StatusCode status);

}  // namespace ferrotape
