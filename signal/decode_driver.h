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
#include "signal/take_merge.h"

namespace ferrotape {

// A decoder's loop: "find a block, read a block" from the stream (at its start) into the image,
// telling each block to the report. -1 at the end of the stream, or an error status.
using DecoderFn = StatusCode (*)(PeriodStream&, ImageSink&, DecodeReport&);

struct Decoder {
  PeriodMode chart;         // what the front end's histogram counts
  signal::SignalBand band;  // the tones the restoring front end keeps
  DecoderFn decode;
  // How the machine's image holds a block, for merging takes; null: takes are not merged.
  const signal::BlockFormat* takes = nullptr;
  // The loop a take of several is read with, where it differs from `decode`; null: `decode`.
  DecoderFn decodeTake = nullptr;
};

// One reading of a take: its image, its blocks and where each lies in the image.
struct TakeReading {
  std::vector<std::uint8_t> image;
  std::vector<DecodedBlock> blocks;
  std::vector<std::int64_t> blockImageAt;
  std::vector<std::vector<float>> blockWeights;  // as DecodeReport::blockWeights
  std::vector<signal::SoftBits> blockBits;       // per block, empty where the decoder kept none
};

// What the decoding of one take kept, and the reading it did not keep (when there was a
// second one): its blocks are further copies of the same take's blocks.
struct TakeDecoding : TakeReading {
  bool clean = false;      // no damage, no error, read to its end
  bool readToEnd = false;  // the stream ended with no cut
  bool hasOther = false;
  TakeReading other;
};

// Runs the front end and the decoder on ctx.input (the recording), with ctx.output open;
// returns the status of the result kept, whose image is the only one in ctx.output.
// With --takes or --channel all (and a decoder that knows its blocks), merges the takes.
StatusCode runDecoder(ConversionContext& ctx, const Decoder& decoder);

// One take decoded as runDecoder decodes a recording (second reading included) into
// ctx.output, its blocks kept in `take` rather than told to the host.
StatusCode decodeTake(ConversionContext& ctx, const Decoder& decoder, TakeDecoding& take);

}  // namespace ferrotape
