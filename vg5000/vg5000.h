// VG5000 cassettes: tape images played back as recordings, and recordings decoded into tape
// images.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace ferrotape {

struct LegacyDecodeReport;

// Tape image to recording (selection 701): -1 when the image was played to its end, or the
// first error (-10, -11, -12, or one of openConversionFiles).
StatusCode vg5000K7ToWav(ConversionContext& ctx);

// State of one playback: the data length announced by the header block played last.
struct Vg5000Playback {
  int dataLength = 0;
};
// Reads and checks one block of the image of the expected type (0xD3 or 0xD6), then plays it:
// 0 when played, -1 at the end of the image (the block is then not played), -10, -11 or -12.
StatusCode writeVg5000Block(ConversionContext& ctx, Vg5000Playback& playback, int expectedType);
// Appends the 220 samples of one byte.
void writeVg5000Byte(ConversionContext& ctx, int value);
// Appends the 20 samples of one bit (0 or 1).
void writeVg5000Bit(ConversionContext& ctx, int bit);

// Recording to tape image (selection 700).
StatusCode vg5000WavToK7(ConversionContext& ctx);

// What a header block carries to the data block after it.
struct Vg5000Reading {
  int dataLength = 0;
  int checksum = 0;
  bool leaderFound = false;  // the last block read got past its leader
};
// Reads one block of the expected type from the period stream and appends it to the image:
// 0 when written, 1 when a data block's checksum failed, -1 at the end of the stream or at a gap
// inside the block, or -10, -11, -12, -20 to -23. With ctx.options.salvage every block found is
// written (bytes read in error as 0x00), damaged ones counted in errorCount, and a clean first
// type byte of the other type reads that block instead. A report, when given, gets every block
// and the damaged lines their place.
StatusCode readVg5000Block(ConversionContext& ctx, Vg5000Reading& reading, int expectedType,
                           LegacyDecodeReport* report = nullptr);
// Finds the next leader in the period stream (gaps restart the search) and sets
// periodThreshold from it. Returns the length of the long half-period that ends it, or -1 at the
// end of the stream. The stream is left at the start bit: just before that half-period, or
// before the one ahead of it when that pairs the periods around it better.
int findVg5000Leader(ConversionContext& ctx);
// Reads one byte in whole periods: 0 to 255, -1 at a gap, or -20 to -23.
int readVg5000Byte(ConversionContext& ctx);

}  // namespace ferrotape
