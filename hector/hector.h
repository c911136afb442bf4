// Hector cassettes: decoding recordings into tape images, and playing tape images back.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace ferrotape {

struct LegacyDecodeReport;

// Recording to tape image (selection 710).
StatusCode hectorWavToK7(ConversionContext& ctx);
// Offset of the period stream where the signal's full periods begin: past the leading 0 bytes
// (silence, padding) and the lead-in length, rounded up to an even offset so that each pair
// read is a positive half-wave and the negative one after it. The end of the stream when it
// holds no signal.
std::int64_t findHectorSignalStart(ConversionContext& ctx);
// Sets periodThreshold from the three most frequent half-period lengths between markPosition
// and the first gap. 0, or -99 when the two shortest peaks are 9 or less apart.
StatusCode findHectorThreshold(ConversionContext& ctx);
// Copies the next block to output. 0, -1 when the stream ends (or reaches a gap) before a
// length byte, -31 when it ends inside the block. Bit errors are skipped (a block with some is
// damaged). With ctx.options.salvage a block cut by a gap is written whole, the rest as 0x00.
// A report, when given, gets every block and the damaged lines their place.
int readHectorBlock(ConversionContext& ctx, LegacyDecodeReport* report = nullptr);
// Eight full periods, least significant bit first: the byte, -1 at a gap or at the end of the
// stream, -24 for a period too short, -25 for one too long.
int readHectorByte(ConversionContext& ctx);

// Tape image to recording (selection 711).
StatusCode hectorK7ToWav(ConversionContext& ctx);

// State of one playback: blocks played so far and the last data byte of the two blocks played
// last (-1 when there is none).
struct HectorPlayback {
  int blocksPlayed = 0;
  int lastByte = -1;
  int lastByteBefore = -1;
};
// Plays the next block of the image with its synchro cycles. 0, -1 when no block is left, -31
// when the image ends inside the block (nothing of it is played).
int writeHectorBlock(ConversionContext& ctx, HectorPlayback& playback);
// The closing cycles after the last block.
void writeHectorTrailer(ConversionContext& ctx);
void writeHectorByte(ConversionContext& ctx, int value);
// One square cycle: halfLength samples high, then as many low.
void writeHectorCycle(ConversionContext& ctx, int halfLength);

}  // namespace ferrotape
