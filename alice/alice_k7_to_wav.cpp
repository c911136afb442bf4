// Playback of an Alice tape image as a recording.
#include <algorithm>
#include <cstdint>
#include <string>

#include "alice/alice.h"
#include "alice/alice_k7.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/image_kind.h"
#include "signal/wav_writer.h"

namespace ferrotape {

using namespace alice;

// One bit is one full period, a high half and a low half of equal length, so the length alone
// tells a 0 from a 1. readAliceByte measures full periods when such a recording is decoded again.
void writeAliceBit(ByteStream& out, int bit) {
  std::size_t h = bit != 0 ? kHalfPeriodOne : kHalfPeriodZero;
  out.fill(kHighLevel, h);
  out.fill(kLowLevel, h);
}

// Lowest bit first, the order in which readAliceByte shifts them back in: 0x3C goes out as 0 0 1 1
// 1 1 0 0.
void writeAliceByte(ByteStream& out, int value) {
  for (int i = 0; i < 8; ++i) writeAliceBit(out, (value >> i) & 1);
}

// Returns the block's type, or a status code when the reader fails or the checksum is refused. The
// reader and the previous type live in playback, so one object must serve the whole tape.
int writeAliceBlock(ConversionContext& ctx, AlicePlayback& playback, int expectedType) {
  if (!playback.reader) playback.reader.emplace(*ctx.input, &ctx);
  ImageBlock block;
  int type = playback.reader->next(block, expectedType);
  if (type < 0) return type;

  // The timing depends on the type of the block before, so it is taken before that type is
  // overwritten.
  const BlockTiming timing = blockTiming(block, playback.previousBlockType);
  playback.previousBlockType = type;

  const int length = block.length;
  if (type == kNameBlock) {
    logLine(ctx, "");
    std::string name;
    for (int i = 0; i < std::min(length, 8) && block.payload[i] != 0; ++i)
      name += static_cast<char>(block.payload[i]);
    logFormat(ctx, "Fichier : %s", name.c_str());
  }
  // With salvage a damaged block is played as it stands, so that a salvaged image still plays.
  const bool playDamaged = block.checksum != block.sum && ctx.options.salvage;
  logFormat(ctx,
            "Bloc %02X : long=%02x checksum lue=%02x calcul\xE9"
            "e=%02x%s",
            type, length, block.checksum, block.sum, playDamaged ? " - ERREUR!" : "");
  // Leaves before the first sample is written: a refused block adds nothing to the recording.
  if (block.checksum != block.sum && !playDamaged) return status::kChecksumMismatch;
  if (playDamaged) ++ctx.errorCount;

  ByteStream& out = *ctx.output;
  if (timing.silenceSamples > 0)
    out.fill(kSilenceLevel, static_cast<std::size_t>(timing.silenceSamples));
  // One byte more than the timing asks for, the block's own opening byte: syncBytes 2 gives three
  // bytes, and 0 or less still gives one.
  for (int i = 0; i < std::max(timing.syncBytes, 0) + 1; ++i) writeAliceByte(out, kBlockStart);
  writeAliceByte(out, kSyncByte);
  writeAliceByte(out, type);
  writeAliceByte(out, length);
  for (int i = 0; i < length; ++i) writeAliceByte(out, block.payload[i]);
  // The checksum as read, not the computed one, so a damaged block stays recognisable as damaged
  // in the recording.
  writeAliceByte(out, block.checksum);
  writeAliceByte(out, kBlockStart);
  return type;
}

StatusCode aliceK7ToWav(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : k7 ---> wav");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToWav);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::AliceRecords, ImageKind::AliceStream});
  if (r != status::kContinue) return r;
  writeWavHeader(ctx);
  AlicePlayback playback;
  int wholeBlocks = 0;
  std::int64_t lastEnd = 0;
  auto play = [&](int expectedType) {
    const int type = writeAliceBlock(ctx, playback, expectedType);
    if (type >= 0) {
      ++wholeBlocks;
      lastEnd = ctx.input->tell();
    }
    return type;
  };
  // A file is a name block, data blocks, then an end block; several files may follow each other.
  // Whatever else play returns ends the loop and stays in r for the tests below.
  for (;;) {
    r = play(kNameBlock);
    if (r != kNameBlock) break;
    do {
      if (StatusCode c = checkWavPlayback(ctx); c != status::kContinue) return c;
      r = play(kDataBlock);
    } while (r == kDataBlock);
    if (r != kEndBlock) break;
    if (StatusCode c = checkWavPlayback(ctx); c != status::kContinue) return c;
  }
  // A cut last block costs only itself: the whole blocks before it are played.
  if (r == status::kTruncatedInput && wholeBlocks > 0) {
    noteImageCut(ctx, wholeBlocks, lastEnd);
    r = status::kEndOfInput;
  }
  // Nothing of an Alice tape in the image: no recording of silence alone.
  if (r == status::kEndOfInput && ctx.output->tell() == kWavHeaderSize)
    return status::kNoValidImageBlock;
  return finishWav(ctx, kTrailingSilence, r);
}

}  // namespace ferrotape
