// Decoding of an Alice cassette recording into an ALK7 tape image: one bit per full period,
// a leader of 0x55 bytes that sets the short/long threshold, then 0x3C and the block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "alice/alice.h"
#include "alice/alice_k7.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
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

int readAliceBlock(ConversionContext& ctx) {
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

  // The block. The recording ending inside it is a truncated block, not a clean end.
  std::array<std::uint8_t, kLongestPayload> payload;
  auto next = [&ctx]() {
    int b = readAliceByte(ctx);
    return b == status::kEndOfInput ? status::kTruncatedInput : b;
  };
  int type = next();
  if (type < 0) return type;
  int length = next();
  if (length < 0) return length;
  int sum = type + length;
  for (int i = 0; i < length; ++i) {
    int b = next();
    if (b < 0) return b;
    payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
    sum += b;
  }
  sum &= 0xFF;
  int checksum = next();
  if (checksum < 0) return checksum;
  readAliceByte(ctx);  // the closing byte: always written back as 0x55, whatever it reads as

  if (type == kNameBlock) {
    logLine(ctx, "");
    logFileName(ctx, payload.data(), length);
  }
  if (type == kEndBlock) ctx.periodThreshold = ctx.sampleRate / kThresholdRateDivisor;
  logFormat(ctx,
            "Bloc %02X : long=%02x, checksum lue=%02x, calcul\xE9"
            "e=%02x - %s",
            type, length, checksum, sum, checksum == sum ? "OK" : "ERREUR!");
  if (checksum != sum) return 1;

  ByteStream& out = *ctx.output;
  ctx.silenceSamples =
      saturate32(static_cast<std::int64_t>(ctx.silenceSamples) * kImageSampleRate / ctx.sampleRate);
  ctx.syncBytes /= 8;
  writeAliceRecordHead(ctx);
  out.put(kBlockStart);
  out.put(kSyncByte);
  out.put(type);
  out.put(length);
  out.write(payload.data(), static_cast<std::size_t>(length));
  out.put(checksum);
  out.put(kBlockStart);
  return status::kContinue;
}

StatusCode aliceWavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  setSignalBand(ctx, signal::SignalBand{1100, 2100});
  r = prepareSignal(ctx, 2);
  if (r != status::kContinue) return r;
  // Below this rate the threshold would be 0 and neither bit rate nor silence has a divisor.
  if (ctx.sampleRate < kThresholdRateDivisor) return status::kBadWavStructure;
  ctx.periodThreshold = ctx.sampleRate / kThresholdRateDivisor;
  ctx.input->seek(0);
  do {
    r = readAliceBlock(ctx);
  } while (r == status::kContinue);
  if (r == status::kEndOfInput && ctx.output->tell() == 0) return status::kNoValidBlock;
  return r;
}

}  // namespace ferrotape
