// A recording opened for a front end: its format lines in the log, and the progress of reading.
#pragma once

#include "core/context.h"

namespace ferrotape {

namespace signal {
class AudioReader;
}

// Opens ctx.input as a recording through the audio reader and logs its format lines, then
// modeLine when given, then the analysis line; sets sampleRate and bytesPerSample. 0, or -7 /
// -65 with the reason logged.
StatusCode openRecording(ConversionContext& ctx, signal::AudioReader& reader, const char* modeLine);
// Tells the host how much of the recording the reader has consumed.
void reportReadProgress(ConversionContext& ctx, const signal::AudioReader& reader);

}  // namespace ferrotape
