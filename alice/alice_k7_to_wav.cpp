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

// Reads the optional record head 16 bytes before the block's 0x55 (P is the position of the
// 0x3C) into silenceSamples and syncBytes.
void readRecordHead(ConversionContext& ctx, std::int64_t syncPosition) {
  ByteStream& in = *ctx.input;
  std::int64_t resume = in.tell();
  in.seek(syncPosition > kRecordHeadSize ? syncPosition - kRecordHeadSize - 1 : syncPosition);
  bool tagged = true;
  for (char c : kRecordTag) tagged = tagged && in.get() == static_cast<unsigned char>(c);
  if (tagged) {
    getLe32(in);  // reserved
    std::int32_t silence = getLe32(in);
    ctx.silenceSamples = silence <= 255 ? kShortestSilence : std::min(silence, kLongestSilence);
    ctx.syncBytes = std::min(getLe32(in), kMostLeaderBytes);
  }
  in.seek(resume);
}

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
  ByteStream& in = *ctx.input;

  // The block starts at the next 0x55 directly followed by 0x3C.
  bool afterStart = false;
  for (;;) {
    int c = in.get();
    if (c < 0) return status::kEndOfInput;
    if (afterStart && c == kSyncByte) break;
    afterStart = c == kBlockStart;
  }
  std::int64_t syncPosition = in.tell() - 1;

  int type = in.get();
  if (type < 0) return status::kTruncatedInput;
  if (type == kEndBlock)
    expectedType = kEndBlock;
  else if (type != expectedType)
    return status::kUnexpectedBlockType;

  int length = in.get();
  if (length < 0) return status::kTruncatedInput;
  std::uint8_t payload[255];
  int sum = type + length;
  for (int i = 0; i < length; ++i) {
    int b = in.get();
    if (b < 0) return status::kTruncatedInput;
    payload[i] = static_cast<std::uint8_t>(b);
    sum += b;
  }
  sum &= 0xFF;
  int checksum = in.get();
  if (checksum < 0) return status::kTruncatedInput;

  if (playback.previousBlockType == kNameBlock) {
    ctx.silenceSamples = kSilenceAfterName;
    ctx.syncBytes = kLeaderBytes;
  } else if (type == kNameBlock) {
    ctx.silenceSamples = kSilenceBeforeFile;
    ctx.syncBytes = kLeaderBytes;
  } else {
    ctx.silenceSamples = kShortestSilence;
    ctx.syncBytes = 0;
  }
  playback.previousBlockType = type;
  readRecordHead(ctx, syncPosition);

  if (type == kNameBlock) {
    logLine(ctx, "");
    std::string name;
    for (int i = 0; i < std::min(length, 8) && payload[i] != 0; ++i)
      name += static_cast<char>(payload[i]);
    logFormat(ctx, "Fichier : %s", name.c_str());
  }
  logFormat(ctx,
            "Bloc %02X : long=%02x checksum lue=%02x calcul\xE9"
            "e=%02x",
            type, length, checksum, sum);
  if (checksum != sum) return status::kChecksumMismatch;

  if (ctx.silenceSamples > 0)
    ctx.output->fill(kSilenceLevel, static_cast<std::size_t>(ctx.silenceSamples));
  for (int i = 0; i < std::max(ctx.syncBytes, 0) + 1; ++i) writeAliceByte(ctx, kBlockStart);
  writeAliceByte(ctx, kSyncByte);
  writeAliceByte(ctx, type);
  writeAliceByte(ctx, length);
  for (int i = 0; i < length; ++i) writeAliceByte(ctx, payload[i]);
  writeAliceByte(ctx, checksum);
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
