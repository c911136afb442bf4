// Alice cassettes: ALK7 tape images, their playback as recordings, the decoding of
// recordings and the tokenising of BASIC listings.
#pragma once

#include "app/context.h"

namespace ferrotape {

// Tape image to recording (selection 706).
StatusCode aliceK7ToWav(ConversionContext& ctx);

// State of one playback: the type of the block played last, -1 before the first.
struct AlicePlayback {
  int previousBlockType = -1;
};
// Plays the next block of the image; its type (0, 1, 255), -1 when no block is left, or an
// error status (-10, -31, -42).
int writeAliceBlock(ConversionContext& ctx, AlicePlayback& playback, int expectedType);
void writeAliceByte(ConversionContext& ctx, int value);
void writeAliceBit(ConversionContext& ctx, int bit);

// Recording to tape image (selection 705).
StatusCode aliceWavToK7(ConversionContext& ctx);
int readAliceBlock(ConversionContext& ctx);
int readAliceByte(ConversionContext& ctx);

// BASIC listing to tape image (selection 707).
StatusCode aliceTextToK7(ConversionContext& ctx);

}  // namespace ferrotape
