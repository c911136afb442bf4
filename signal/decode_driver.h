// The shared run of a recording decoder: the front end, the decoder, and when the classic
// front end left damage, a second decoding with the restoring front end; the image with more
// good blocks is kept, and where the damage lies is told in the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "signal/signal_band.h"

namespace ferrotape {

// What one decoding pass found, block by block.
struct DecodeReport {
  int good = 0;
  int damaged = 0;
  std::vector<double> damagedSeconds;
  int lastType = -1;  // the type of the block read last, -1 before the first
  // Every block, told to the host once the run has chosen which decoding it keeps.
  std::vector<DecodedBlock> blocks;

  // Notes a block that starts at periodOffset of the period stream and counts it; a damaged
  // one is listed at damageOffset (its start when negative).
  void block(ConversionContext& ctx, std::int64_t periodOffset, int type, int length, bool damaged,
             std::int64_t damageOffset = -1);
};

// " a 02:13.482": the place in the recording as it is appended to log lines.
std::string placeText(double seconds);
// The same for the period stream offset (ctx.input).
std::string placeAt(const ConversionContext& ctx, std::int64_t periodOffset);

// Logs that the recording ends inside a block (or before a block that was announced) and
// counts it as an error.
void logCut(ConversionContext& ctx, std::int64_t periodOffset, bool announcedBlock);

// A decoder's loop over the period stream (ctx.input at its start, ctx.output the image):
// -1 at the end of the stream, or an error status. Honours ctx.options.salvage.
using DecoderFn = StatusCode (*)(ConversionContext&, DecodeReport&);

// Runs the front end (mode as prepareSignal) and decoder on ctx.input, with ctx.output open;
// returns the status of the result kept, whose image is the only one in ctx.output.
StatusCode runDecoder(ConversionContext& ctx, int mode, signal::SignalBand band, DecoderFn decoder);

}  // namespace ferrotape
