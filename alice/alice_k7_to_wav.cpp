// Playback of an Alice tape image as a recording.
#include <algorithm>
#include <cstdint>
#include <string>

#include "alice/alice.h"
#include "alice/alice_k7.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/wav_writer.h"

namespace ferrotape {

namespace {

using namespace alice;

}  // namespace

void writeAliceRecordHead(ConversionContext& ctx) {
  ByteStream& out = *ctx.output;
  for (char c : kRecordTag) out.put(c);
  putLe32(out, 0);  // reserved
  putLe32(out, static_cast<std::uint32_t>(ctx.silenceSamples));
  putLe32(out, static_cast<std::uint32_t>(ctx.syncBytes));
}

void writeAliceBit(ConversionContext& ctx, int bit) {
  std::size_t h = bit != 0 ? kHalfPeriodOne : kHalfPeriodZero;
  ctx.output->fill(kHighLevel, h);
  ctx.output->fill(kLowLevel, h);
}

void writeAliceByte(ConversionContext& ctx, int value) {
  for (int i = 0; i < 8; ++i) writeAliceBit(ctx, (value >> i) & 1);
}

int writeAliceBlock(ConversionContext& ctx, AlicePlayback& playback, int expectedType) {
  if (!playback.reader) playback.reader.emplace(*ctx.input);
  ImageBlock block;
  int type = playback.reader->next(block, expectedType);
  if (type < 0) return type;

  const BlockTiming timing = blockTiming(block, playback.previousBlockType);
  ctx.silenceSamples = timing.silenceSamples;
  ctx.syncBytes = timing.syncBytes;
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
  if (block.checksum != block.sum && !playDamaged) return status::kChecksumMismatch;
  if (playDamaged) ++ctx.errorCount;

  if (ctx.silenceSamples > 0)
    ctx.output->fill(kSilenceLevel, static_cast<std::size_t>(ctx.silenceSamples));
  for (int i = 0; i < std::max(ctx.syncBytes, 0) + 1; ++i) writeAliceByte(ctx, kBlockStart);
  writeAliceByte(ctx, kSyncByte);
  writeAliceByte(ctx, type);
  writeAliceByte(ctx, length);
  for (int i = 0; i < length; ++i) writeAliceByte(ctx, block.payload[i]);
  writeAliceByte(ctx, block.checksum);
  writeAliceByte(ctx, kBlockStart);
  return type;
}

StatusCode aliceK7ToWav(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : k7 ---> wav");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToWav);
  if (r != status::kContinue) return r;
  writeWavHeader(ctx);
  AlicePlayback playback;
  for (;;) {
    r = writeAliceBlock(ctx, playback, kNameBlock);
    if (r != kNameBlock) break;
    do {
      if (StatusCode c = checkWavPlayback(ctx); c != status::kContinue) return c;
      r = writeAliceBlock(ctx, playback, kDataBlock);
    } while (r == kDataBlock);
    if (r != kEndBlock) break;
    if (StatusCode c = checkWavPlayback(ctx); c != status::kContinue) return c;
  }
  // Nothing of an Alice tape in the image: no recording of silence alone.
  if (r == status::kEndOfInput && ctx.output->tell() == kWavHeaderSize)
    return status::kNoValidImageBlock;
  return finishWav(ctx, kTrailingSilence, r);
}

}  // namespace ferrotape
