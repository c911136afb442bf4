// Alice cassettes: ALK7 tape images, their playback as recordings, the decoding of
// recordings and the tokenising of BASIC listings.
#pragma once

#include <optional>

#include "alice/alice_image.h"
#include "core/context.h"

namespace ferrotape {

struct LegacyDecodeReport;

// Tape image to recording (selection 706).
StatusCode aliceK7ToWav(ConversionContext& ctx);

// State of one playback: the type of the block played last, -1 before the first, and the
// reader of the image, made on the first block.
struct AlicePlayback {
  int previousBlockType = -1;
  std::optional<alice::ImageReader> reader;
};
// Plays the next block of the image; its type (0, 1, 255), -1 when no block is left, or an
// error status (-10, -31, -42).
int writeAliceBlock(ConversionContext& ctx, AlicePlayback& playback, int expectedType);
void writeAliceByte(ConversionContext& ctx, int value);
void writeAliceBit(ConversionContext& ctx, int bit);
// Writes the head of an ALK7 record to output: the tag, the reserved word, silenceSamples and
// syncBytes.
void writeAliceRecordHead(ConversionContext& ctx);

// Recording to tape image (selection 705): -1 at the end with records written, -99 with none,
// 1 after a checksum mismatch, -7 below 1470 samples per second, or the first error.
StatusCode aliceWavToK7(ConversionContext& ctx);
// Reads the next block from the period stream (ctx.input) and appends its record to output: 0,
// 1 checksums differ (nothing appended), -1 end of the stream, -24/-25 a bad bit in the block,
// -31 the stream ends inside the block. With ctx.options.salvage a damaged block is appended
// (unread bytes 0x00), counted in errorCount, and 0 returned; -31 then follows the partial
// block. A report, when given, gets every block and the damaged lines their place.
int readAliceBlock(ConversionContext& ctx, LegacyDecodeReport* report = nullptr);
// Eight full periods, least significant bit first: the byte, -1 at the end, -24 or -25.
int readAliceByte(ConversionContext& ctx);

// BASIC listing to tape image (selection 707).
StatusCode aliceTextToK7(ConversionContext& ctx);

// ALK7 image to the emulators' .c10 (selection 725), and any image to ALK7 records (726).
StatusCode aliceK7ToC10(ConversionContext& ctx);
StatusCode aliceC10ToK7(ConversionContext& ctx);

// The files of an image as .bin files of their bytes (selection 708), and a .bin as an image of
// one machine-code file (709).
StatusCode aliceK7ToBin(ConversionContext& ctx);
StatusCode aliceBinToK7(ConversionContext& ctx);

}  // namespace ferrotape
