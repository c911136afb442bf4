// Playback of an MO5/MO6 tape image as a recording.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "mo5/mo5.h"
#include "mo5/mo5_image.h"
#include "signal/image_kind.h"
#include "signal/wav_writer.h"

namespace ferrotape {

namespace {

using namespace mo5;

void writeRun(ConversionContext& ctx, Mo5Playback& playback, int samples) {
  ctx.output->fill(playback.waveLevel, static_cast<std::size_t>(samples));
  playback.waveLevel = kLevelMirror - playback.waveLevel;
}

}  // namespace

void writeMo5Bit(ConversionContext& ctx, Mo5Playback& playback, int bit) {
  if (bit == 0) {
    writeRun(ctx, playback, playback.zeroRunSamples);
  } else {
    writeRun(ctx, playback, playback.oneFirstRunSamples);
    writeRun(ctx, playback, playback.oneSecondRunSamples);
  }
}

void writeMo5Byte(ConversionContext& ctx, Mo5Playback& playback, int value) {
  for (int i = kBitsPerByte - 1; i >= 0; --i) writeMo5Bit(ctx, playback, (value >> i) & 1);
}

StatusCode writeMo5Block(ConversionContext& ctx, Mo5Playback& playback) {
  ImageBlock block;
  StatusCode r = readImageBlock(*ctx.input, block);
  if (block.payloadWhole)
    logFormat(ctx, "Bloc %02X : long=%02x (%02x)", block.type, block.length, block.count);
  if (r != status::kContinue) return r;
  const int type = block.type;

  logImageBlock(ctx, block);

  std::int32_t silence = block.headSeen
                             ? std::clamp(block.headSilence, kShortestSilence, kLongestSilence)
                             : defaultSilence(playback.previousType, type);
  playback.previousType = type;
  ctx.output->fill(kSilenceLevel, static_cast<std::size_t>(silence));
  const std::int64_t leader = std::max<std::int64_t>(block.leaderBytes, kFewestLeaderBytes);
  for (std::int64_t i = 0; i < leader; ++i) {
    // A leader may be as long as the image: it too must stop at the WAV's limit.
    if ((i & 0xFFFF) == 0xFFFF)
      if (StatusCode c = checkWavPlayback(ctx); c != status::kContinue) return c;
    writeMo5Byte(ctx, playback, kLeaderByte);
  }
  writeMo5Byte(ctx, playback, kSyncFirst);
  writeMo5Byte(ctx, playback, kSyncSecond);
  writeMo5Byte(ctx, playback, type);
  writeMo5Byte(ctx, playback, block.length);
  for (int i = 0; i < block.count; ++i) writeMo5Byte(ctx, playback, block.payload[i]);
  writeMo5Byte(ctx, playback, block.checksum);
  writeRun(ctx, playback, kClosingRunSamples);
  return status::kContinue;
}

StatusCode mo5K7ToWav(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette MO5 : k7 ---> wav");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToWav);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::MoRecords, ImageKind::Mo5Raw});
  if (r != status::kContinue) return r;
  writeWavHeader(ctx);
  Mo5Playback playback;
  int wholeBlocks = 0;
  std::int64_t lastEnd = 0;
  do {
    r = writeMo5Block(ctx, playback);
    if (r == status::kContinue) {
      ++wholeBlocks;
      lastEnd = ctx.input->tell();
      r = checkWavPlayback(ctx);
    }
  } while (r == status::kContinue);
  // A cut last block costs only itself: the whole blocks before it are played.
  if (r == status::kTruncatedInput && wholeBlocks > 0) {
    noteImageCut(ctx, wholeBlocks, lastEnd);
    r = status::kEndOfInput;
  }
  // No sync pair anywhere: not an MO5 tape, and no recording of silence alone.
  if (r == status::kEndOfInput && ctx.output->tell() == kWavHeaderSize)
    return status::kNoValidImageBlock;
  // After an error the recording stops where it is, sizes left as the header has them.
  if (r == status::kEndOfInput) return finishWav(ctx, kTrailingSilence, r);
  return r;
}

}  // namespace ferrotape
