// Playback of an MO5/MO6 tape image as a recording.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "mo5/mo5.h"
#include "signal/wav_writer.h"

namespace ferrotape {

namespace {

using namespace mo5;

bool isNameOrEnd(int type) { return type == kNameBlock || type == kEndBlock; }

// Silence before a block that came without a record head.
std::int32_t defaultSilence(int previousType, int type) {
  int bits = isNameOrEnd(type) ? kGapBeforeNameOrEndBits : kGapBeforeDataBits;
  if (previousType >= 0 && isNameOrEnd(previousType)) bits += kGapAfterNameOrEndBits;
  return bits * kZeroRunSamples;
}

// What the scan learnt in front of a sync pair.
struct BlockLead {
  bool headSeen = false;
  std::int32_t headSilence = 0;
  std::int64_t leaderBytes = 0;  // bytes 0x01 right before the pair
};

// Reads up to the next sync pair. A record head is passed over whole, so that its numbers
// (a silence of 23100 is stored 3C 5A 00 00) are never taken for a pair. False at the end.
bool scanToSyncPair(ByteStream& in, BlockLead& lead) {
  int previous = 0;
  std::int64_t ones = 0;  // bytes 0x01 in a row that end just before previous
  int tagMatched = 0;
  for (;;) {
    int c = in.get();
    if (c < 0) return false;
    if (previous == kSyncFirst && c == kSyncSecond) {
      lead.leaderBytes = ones;
      return true;
    }
    ones = previous == kLeaderByte ? ones + 1 : 0;
    previous = c;
    if (c == static_cast<unsigned char>(kRecordTag[tagMatched])) {
      if (++tagMatched < static_cast<int>(sizeof kRecordTag)) continue;
      bool complete[3];
      getLe32(in, &complete[0]);  // highRate: playback has one speed
      std::int32_t silence = getLe32(in, &complete[1]);
      getLe32(in, &complete[2]);  // syncBytes: the leader bytes that follow are counted instead
      if (!complete[0] || !complete[1] || !complete[2]) return false;
      lead.headSeen = true;
      lead.headSilence = silence;
      previous = 0;
      ones = 0;
      tagMatched = 0;
    } else {
      tagMatched = c == static_cast<unsigned char>(kRecordTag[0]) ? 1 : 0;
    }
  }
}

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
  ByteStream& in = *ctx.input;
  BlockLead lead;
  if (!scanToSyncPair(in, lead)) return status::kEndOfInput;

  int type = in.get();
  if (type < 0) return status::kTruncatedInput;
  int length = in.get();
  if (length < 0) return status::kTruncatedInput;
  const int count = (length - kLengthOverhead) & 0xFF;

  // One more cell than the longest payload, for the terminating zero of the name text.
  std::array<std::uint8_t, kLongestPayload + 1> payload{};
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    int b = in.get();
    if (b < 0) return status::kTruncatedInput;
    payload[i] = static_cast<std::uint8_t>(b);
    sum += b;
  }
  payload[count] = 0;
  logFormat(ctx, "Bloc %02X : long=%02x (%02x)", type, length, count);

  int checksum = in.get();
  if (checksum < 0) return status::kTruncatedInput;
  sum = (sum + checksum) & 0xFF;

  if (type == kNameBlock) {
    logLine(ctx, "");
    std::string name;
    for (int i = 0; i < kNameColumns && payload[i] != 0; ++i) name += static_cast<char>(payload[i]);
    logFormat(ctx, "Fichier : %s", name.c_str());
  }
  logFormat(ctx,
            "Bloc %02X : long=%02x checksum lue=%02x calcul\xE9"
            "e=%02x",
            type, length, checksum, sum);

  std::int32_t silence = lead.headSeen
                             ? std::clamp(lead.headSilence, kShortestSilence, kLongestSilence)
                             : defaultSilence(playback.previousType, type);
  playback.previousType = type;
  ctx.output->fill(kSilenceLevel, static_cast<std::size_t>(silence));
  const std::int64_t leader = std::max<std::int64_t>(lead.leaderBytes, kFewestLeaderBytes);
  for (std::int64_t i = 0; i < leader; ++i) {
    // A leader may be as long as the image: it too must stop at the WAV's limit.
    if ((i & 0xFFFF) == 0xFFFF)
      if (StatusCode c = checkWavPlayback(ctx); c != status::kContinue) return c;
    writeMo5Byte(ctx, playback, kLeaderByte);
  }
  writeMo5Byte(ctx, playback, kSyncFirst);
  writeMo5Byte(ctx, playback, kSyncSecond);
  writeMo5Byte(ctx, playback, type);
  writeMo5Byte(ctx, playback, length);
  for (int i = 0; i < count; ++i) writeMo5Byte(ctx, playback, payload[i]);
  writeMo5Byte(ctx, playback, checksum);
  writeRun(ctx, playback, kClosingRunSamples);
  return status::kContinue;
}

StatusCode mo5K7ToWav(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette MO5 : k7 ---> wav");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToWav);
  if (r != status::kContinue) return r;
  writeWavHeader(ctx);
  Mo5Playback playback;
  do {
    r = writeMo5Block(ctx, playback);
    if (r == status::kContinue) r = checkWavPlayback(ctx);
  } while (r == status::kContinue);
  // No sync pair anywhere: not an MO5 tape, and no recording of silence alone.
  if (r == status::kEndOfInput && ctx.output->tell() == kWavHeaderSize)
    return status::kNoValidImageBlock;
  // After an error the recording stops where it is, sizes left as the header has them.
  if (r == status::kEndOfInput) return finishWav(ctx, kTrailingSilence, r);
  return r;
}

}  // namespace ferrotape
