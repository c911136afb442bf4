// The recordings every encoder writes: 8-bit unsigned mono PCM at 44100 samples per second.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace ferrotape {

constexpr int kWavOutputRate = 44100;
constexpr int kWavHeaderSize = 44;
constexpr int kSilenceLevel = 128;
// The longest file whose sizes the header's 32-bit fields can count.
constexpr std::int64_t kLargestWavFile = 0xFFFFFFFFLL;

// Writes the 44-byte header, both sizes 0, at the current position of output.
void writeWavHeader(ConversionContext& ctx);
// For the playback loops, after each block (and inside very long ones): 0 to go on,
// -63 once the recording has grown past what a WAV can hold, -61 when the run was stopped.
StatusCode checkWavPlayback(ConversionContext& ctx);
// Appends trailingSamples samples of silence; when status is -1, fills in the two sizes.
// Returns status, or -63 when the recording is too long for its header (sizes left at 0).
StatusCode finishWav(ConversionContext& ctx, int trailingSamples, StatusCode status);

}  // namespace ferrotape
