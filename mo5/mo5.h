// MO5/MO6 cassettes: playback of tape images (MOK7 records or the emulators' raw .k7) as
// recordings, the decoding of recordings into MOK7 records (or a raw .k7), and the
// conversions between the two kinds of image.
#pragma once

#include "core/context.h"
#include "mo5/mo5_k7.h"

namespace ferrotape {

struct LegacyDecodeReport;

// Tape image to recording (selection 716).
StatusCode mo5K7ToWav(ConversionContext& ctx);

// State of one playback.
struct Mo5Playback {
  int waveLevel = mo5::kStartLevel;  // level of the next run
  int zeroRunSamples = mo5::kZeroRunSamples;
  int oneFirstRunSamples = mo5::kOneFirstRunSamples;
  int oneSecondRunSamples = mo5::kOneSecondRunSamples;
  int previousType = -1;  // type of the block played last, -1 before the first
};
// Plays the next block of the image with its silence and leader: 0, -1 when the image holds no
// further sync pair, -31 when it ends inside a block.
StatusCode writeMo5Block(ConversionContext& ctx, Mo5Playback& playback);
// The 8 bits of the low byte of value, most significant first.
void writeMo5Byte(ConversionContext& ctx, Mo5Playback& playback, int value);
void writeMo5Bit(ConversionContext& ctx, Mo5Playback& playback, int bit);

// Recording to tape image (selection 715).
StatusCode mo5WavToK7(ConversionContext& ctx);
// 0 after one block was decoded and written, -1 at the end of the period stream, -31 when it
// ends inside a block. A report, when given, gets every block and the damaged lines their place.
StatusCode readMo5Block(ConversionContext& ctx, LegacyDecodeReport* report = nullptr);
// 0 with input on the first half-period after the leader (periodThreshold, bitRate, syncBytes
// and silenceSamples measured), -1 at the end of the stream.
StatusCode findMo5Leader(ConversionContext& ctx);
// A byte (0 to 255), or -1 at the end of the stream.
int readMo5Byte(ConversionContext& ctx);
// Reads the block after its sync pair and appends its MOK7 record, damaged or not: 0, or -31
// when the stream ends inside it (nothing written, unless ctx.options.salvage: then the part
// read, the rest as 0x00).
StatusCode decodeMo5Block(ConversionContext& ctx, LegacyDecodeReport* report = nullptr);

// Any MO5 tape image to the emulators' raw .k7, NAME-raw.k7 (selection 717).
StatusCode mo5K7ToRaw(ConversionContext& ctx);
// Any MO5 tape image to MOK7 records, NAME-mok7.k7 (selection 719).
StatusCode mo5RawToK7(ConversionContext& ctx);

}  // namespace ferrotape
