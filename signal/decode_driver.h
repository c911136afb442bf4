// The shared run of a recording decoder: the front end makes the period stream, the decoder
// reads it into the image; when the classic front end left damage, a second decoding with the
// restoring front end follows and the image with more good blocks is kept. The driver also
// ends every decoder's loop the same way: a cut is logged, an empty image is no valid block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/image_sink.h"
#include "signal/decode_report.h"
#include "signal/period_stream.h"
#include "signal/signal_band.h"

namespace ferrotape {

// A decoder's loop: "find a block, read a block" from the stream (at its start) into the image,
// telling each block to the report. -1 at the end of the stream, or an error status.
using DecoderFn = StatusCode (*)(PeriodStream&, ImageSink&, DecodeReport&);

struct Decoder {
  PeriodMode chart;         // what the front end's histogram counts
  signal::SignalBand band;  // the tones the restoring front end keeps
  DecoderFn decode;
};

// Runs the front end and the decoder on ctx.input (the recording), with ctx.output open;
// returns the status of the result kept, whose image is the only one in ctx.output.
StatusCode runDecoder(ConversionContext& ctx, const Decoder& decoder);

}  // namespace ferrotape
