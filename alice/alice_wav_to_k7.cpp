// Decoding of an Alice cassette recording into an ALK7 tape image (or the emulators' .c10): one
// bit per full period, a leader of 0x55 bytes that sets the short/long threshold, then 0x3C and
// the block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "alice/alice.h"
#include "alice/alice_image.h"
#include "alice/alice_k7.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/decode_driver.h"
#include "signal/front_end.h"
#include "signal/signal_band.h"

namespace ferrotape {

namespace {

using namespace alice;

// Leader pairs: a long period (a 0 bit) then a short one (a 1 bit). The threshold itself passes
// both tests.
bool isLongPeriod(int period, int threshold) {
  return period >= threshold && period <= threshold * 3 / 2;
}
bool isShortPeriod(int period, int threshold) {
  return period >= threshold / 2 && period <= threshold;
}

// The file-name line: the name's eight columns are blanks where the payload has no byte.
void logFileName(ConversionContext& ctx, const std::uint8_t* payload, int length) {
  constexpr std::size_t kNameColumn = 10;
  constexpr int kNameLength = 8;
  std::string line = formatText(
      "Fichier :             - D\xE9"
      "bit = %i bauds",
      ctx.bitRate);
  for (int i = 0; i < kNameLength; ++i) {
    int c = i < length ? payload[i] : 0;
    line[kNameColumn + static_cast<std::size_t>(i)] = c == 0 ? ' ' : static_cast<char>(c);
  }
  ctx.messageText = line;
  logLine(ctx, ctx.messageText);
}

}  // namespace

int readAliceByte(ConversionContext& ctx) {
  const int threshold = ctx.periodThreshold;
  int value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    int period = readPeriod(ctx, 2);
    if (period < 0) return status::kEndOfInput;
    if (period < threshold / 2) return status::kBitTooShort;
    if (period > threshold * 3 / 2) return status::kBitTooLong;
    value >>= 1;
    if (period < threshold) value |= 0x80;
  }
  return value;
}

int readAliceBlock(ConversionContext& ctx, LegacyDecodeReport* report) {
  ByteStream& in = *ctx.input;
  int threshold = ctx.periodThreshold;

  // Leader search: everything before three leader pairs in a row counts as silence; a gap
  // marker stands for 512 samples.
  std::int64_t silence = 0;
  std::int64_t syncBits = 0;
  std::int64_t periodSum = 0;
  int pairs = 0;
  while (pairs < kLeaderPairsToFind) {
    int a = readPeriod(ctx, 2);
    if (a < 0) return status::kEndOfInput;
    if (a == 0) silence += kGapPeriodSamples;
    if (!isLongPeriod(a, threshold)) {
      silence += a;
      syncBits = periodSum = pairs = 0;
      continue;
    }
    int d = readPeriod(ctx, 2);
    if (d < 0) return status::kEndOfInput;
    if (d == 0) silence += kGapPeriodSamples;
    if (!isShortPeriod(d, threshold)) {
      silence += d;
      syncBits = periodSum = pairs = 0;
      continue;
    }
    syncBits += 2;
    periodSum += a + d;
    ++pairs;
  }
  ctx.silenceSamples = saturate32(silence);

  // Leader tracking: the threshold follows the middle of the leader's two lengths.
  std::int64_t start;
  for (;;) {
    start = in.tell();
    int a = readPeriod(ctx, 2);
    if (a < 0) return status::kEndOfInput;
    int d = readPeriod(ctx, 2);
    if (d < 0) return status::kEndOfInput;
    if (!isLongPeriod(a, threshold) || !isShortPeriod(d, threshold)) break;
    syncBits += 2;
    threshold = (a + 2 * threshold + d + 2) / 4;
    ctx.periodThreshold = threshold;
    periodSum += a + d;
  }
  ctx.syncBytes = saturate32(syncBits);
  ctx.bitRate = saturate32(syncBits * ctx.sampleRate / periodSum);

  // Sync search: the byte 0x3C at any period from the end of the leader on; anything else,
  // bad bits included, moves the search on by one period.
  for (;;) {
    in.seek(start);
    int b = readAliceByte(ctx);
    if (b == status::kEndOfInput) return status::kEndOfInput;
    if (b == kSyncByte) break;
    in.seek(start);
    if (readPeriod(ctx, 2) < 0) return status::kEndOfInput;
    start = in.tell();
  }

  // The block. The recording ending inside it is a truncated block, not a clean end. With
  // salvage a bad bit ends the readable part: the rest of the block is kept as 0x00 and the
  // search goes on from there.
  const bool salvage = ctx.options.salvage;
  const std::int64_t blockStart = start;
  std::int64_t damageAt = -1;
  std::array<std::uint8_t, kLongestPayload> payload{};
  StatusCode failure = status::kContinue;
  // After a bad bit salvage reads on through the block, so that the search for the next one
  // starts past it; bytes that fail are 0x00.
  auto next = [&]() {
    if (failure == status::kTruncatedInput) return 0;
    const std::int64_t at = in.tell();
    int b = readAliceByte(ctx);
    if (b >= 0) return b;
    if (failure != status::kContinue && b != status::kEndOfInput) return 0;
    failure = b == status::kEndOfInput ? status::kTruncatedInput : b;
    // The period that failed is the last one read.
    if (damageAt < 0) damageAt = std::max(at, in.tell() - 2);
    return 0;
  };
  auto lost = [&](StatusCode code) {
    if (report) report->block(ctx, blockStart, -1, 0, true, damageAt);
    if (code == status::kTruncatedInput || !salvage) return code;
    logFormat(ctx, "Bloc illisible%s", placeAt(ctx, damageAt).c_str());
    ++ctx.errorCount;
    return status::kContinue;
  };
  int type = next();
  if (failure != status::kContinue) return lost(failure);
  int length = next();
  if (failure != status::kContinue) return lost(failure);
  int sum = type + length;
  for (int i = 0; i < length; ++i) {
    int b = next();
    if (failure != status::kContinue && !salvage) return lost(failure);
    payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
    sum += b;
  }
  sum &= 0xFF;
  int checksum = next();
  if (failure != status::kContinue && !salvage) return lost(failure);
  if (failure == status::kContinue)
    readAliceByte(ctx);  // the closing byte: always written back as 0x55, whatever it reads as

  if (type == kNameBlock) {
    logLine(ctx, "");
    logFileName(ctx, payload.data(), length);
  }
  if (type == kEndBlock) ctx.periodThreshold = ctx.sampleRate / kThresholdRateDivisor;
  const bool good = checksum == sum && failure == status::kContinue;
  if (report) report->block(ctx, blockStart, type, length, !good, damageAt);
  logFormat(ctx,
            "Bloc %02X : long=%02x, checksum lue=%02x, calcul\xE9"
            "e=%02x - %s%s",
            type, length, checksum, sum, good ? "OK" : "ERREUR!",
            good || !report ? "" : placeAt(ctx, damageAt >= 0 ? damageAt : blockStart).c_str());
  if (!good && !salvage) return checksum != sum && failure == status::kContinue ? 1 : failure;
  if (!good) ++ctx.errorCount;

  ByteStream& out = *ctx.output;
  ctx.silenceSamples =
      saturate32(static_cast<std::int64_t>(ctx.silenceSamples) * kImageSampleRate / ctx.sampleRate);
  ctx.syncBytes /= 8;
  if (ctx.options.emulatorImage) {
    // The .c10 stream keeps the leader as bytes; the silence has no place in it.
    ImageBlock b;
    b.type = type;
    b.length = length;
    b.payload = payload;
    b.checksum = checksum;
    writeStreamBlock(out, b, ctx.syncBytes);
    return status::kContinue;
  }
  writeAliceRecordHead(ctx);
  out.put(kBlockStart);
  out.put(kSyncByte);
  out.put(type);
  out.put(length);
  out.write(payload.data(), static_cast<std::size_t>(length));
  out.put(checksum);
  out.put(kBlockStart);
  // The stream ended inside the block: what was read is kept, the cut is the caller's to tell.
  return failure == status::kTruncatedInput ? failure : status::kContinue;
}

namespace {

StatusCode decodeAliceBlocks(ConversionContext& ctx, LegacyDecodeReport& report) {
  // Below this rate the threshold would be 0 and neither bit rate nor silence has a divisor.
  if (ctx.sampleRate < kThresholdRateDivisor) return status::kBadWavStructure;
  ctx.periodThreshold = ctx.sampleRate / kThresholdRateDivisor;
  ctx.input->seek(0);
  StatusCode r;
  do {
    r = readAliceBlock(ctx, &report);
  } while (r == status::kContinue);
  if (r == status::kTruncatedInput) {
    logFormat(ctx, "Enregistrement coup\xE9 dans un bloc%s",
              placeAt(ctx, ctx.input->tell()).c_str());
    ++ctx.errorCount;
    r = status::kEndOfInput;
  }
  if (r == status::kEndOfInput && ctx.output->tell() == 0) return status::kNoValidBlock;
  return r;
}

}  // namespace

StatusCode aliceWavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : wav ---> k7");
  StatusCode r = openConversionFiles(
      ctx, ctx.options.emulatorImage ? ConversionKind::K7ToC10 : ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  return runDecoder(ctx, 2, signal::SignalBand{kLowestToneHz, kHighestToneHz}, decodeAliceBlocks);
}

}  // namespace ferrotape
