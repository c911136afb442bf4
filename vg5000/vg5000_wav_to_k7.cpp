// Decoding of VG5000 recordings into tape images.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"
#include "signal/signal_band.h"
#include "vg5000/vg5000.h"
#include "vg5000/vg5000_k7.h"

namespace ferrotape {

namespace {

using namespace vg5000;

// Reading the bit stream: whole periods, as the machine writes them.
constexpr int kFullPeriods = 2;
constexpr int kHalfPeriods = 1;

struct FramedByte {
  int value;
  StatusCode status;  // 0, -1 at a gap, or -20 to -23
  // Only the fourth stop period failed (long, or a gap): the value is whole.
  bool onlyLastStopLost;
};

FramedByte readFramedByte(ConversionContext& ctx) {
  // The end of the stream (-1) is not told apart: it reads as a short period.
  const int longPeriod = 2 * ctx.periodThreshold;
  int p = readPeriod(ctx, kFullPeriods);
  if (p == 0) return {0, status::kEndOfInput, false};
  if (p < longPeriod) return {0, status::kBadStartBit, false};
  int value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    p = readPeriod(ctx, kFullPeriods);
    if (p == 0) return {0, status::kEndOfInput, false};
    value >>= 1;
    if (p >= longPeriod) continue;
    p = readPeriod(ctx, kFullPeriods);
    if (p == 0) return {0, status::kEndOfInput, false};
    if (p >= longPeriod) return {0, status::kBadOneBit, false};
    value |= 0x80;
  }
  for (int i = 0; i < kStopPeriods - 1; ++i) {
    p = readPeriod(ctx, kFullPeriods);
    if (p == 0) return {0, status::kEndOfInput, false};
    if (p >= longPeriod) return {0, status::kBadStopBit, false};
  }
  p = readPeriod(ctx, kFullPeriods);
  if (p == 0) return {value, status::kEndOfInput, true};
  if (p >= longPeriod) return {value, status::kBadLastStopBit, true};
  return {value, status::kContinue, false};
}

// The last byte of a block: after it the line is idle, so the second half of its last stop
// period runs into whatever follows the block (silence, which the period stream gives as a gap,
// or noise) and says nothing about the byte, which is whole by then.
int readLastByteOfBlock(ConversionContext& ctx) {
  FramedByte b = readFramedByte(ctx);
  return b.status == status::kContinue || b.onlyLastStopLost ? b.value : b.status;
}

// percent % of value, rounded to the nearest, halves up.
constexpr int percentOf(int value, int percent) { return (value * percent + 50) / 100; }

// Running state of a leader search.
struct LeaderSearch {
  std::int64_t count = 0;
  std::int64_t sum = 0;
  int mean = 0;
  int lo = 0;
  int hi = kLongestLeaderHalf;

  void accept(int v) {
    ++count;
    sum += v;
    mean = static_cast<int>((sum + count / 2) / count);
    lo = std::min(percentOf(mean, 100 - kLeaderTolerancePercent), mean - kLeaderJitter);
    hi = std::max(percentOf(mean, 100 + kLeaderTolerancePercent), mean + kLeaderJitter);
  }
};

void writeRepeated(ByteStream& out, int value, int count) {
  out.fill(value, static_cast<std::size_t>(count));
}

}  // namespace

int findVg5000Leader(ConversionContext& ctx) {
  ByteStream& in = *ctx.input;
  LeaderSearch search;
  for (;;) {
    const std::int64_t before = in.tell();
    const int v = readPeriod(ctx, kHalfPeriods);
    if (v < 0) return status::kEndOfInput;
    // A gap (silence between blocks, or before the first one) starts the search afresh.
    if (v == 0 || v < search.lo) {
      search = LeaderSearch{};
      continue;
    }
    if (v > search.hi) {
      if (v > kLongestLeaderHalf || search.count < kLeastLeader) {
        search = LeaderSearch{};
        continue;
      }
      in.seek(before);
      ctx.periodThreshold = search.mean * kThresholdPercentOfMean / 100;
      return v;
    }
    search.accept(v);
  }
}

int readVg5000Byte(ConversionContext& ctx) {
  FramedByte b = readFramedByte(ctx);
  return b.status == status::kContinue ? b.value : b.status;
}

StatusCode readVg5000Block(ConversionContext& ctx, Vg5000Reading& reading, int expectedType) {
  if (findVg5000Leader(ctx) < 0) return status::kEndOfInput;

  for (int i = 0; i < kTypeBytes; ++i) {
    int b = readVg5000Byte(ctx);
    if (b < 0) return b;
    if (b != expectedType) {
      logFormat(ctx, "Bloc %02x", expectedType);
      return i == 0 ? status::kUnexpectedBlockType : status::kBadBlockHeader;
    }
  }

  auto& content = ctx.blockBuffer;
  ByteStream& out = *ctx.output;

  if (expectedType == kHeaderType) {
    for (int i = 0; i < kHeaderContent; ++i) {
      int b = i == kHeaderContent - 1 ? readLastByteOfBlock(ctx) : readVg5000Byte(ctx);
      if (b < 0) return b;
      content[static_cast<std::size_t>(i)] = b;
    }
    reading.dataLength = content[kLengthOffset] | content[kLengthOffset + 1] << 8;
    reading.checksum = content[kChecksumOffset] | content[kChecksumOffset + 1] << 8;
    std::string name;
    for (int i = kNameOffset; i < kNameOffset + kNameLength && content[i] != 0; ++i)
      name += static_cast<char>(content[static_cast<std::size_t>(i)]);
    logFormat(ctx, "Bloc d3 : type=\"%c\", nom=\"%s\"", content[kFileTypeOffset], name.c_str());
    writeRepeated(out, kHeaderType, kTypeBytes);
    for (int i = 0; i < kHeaderContent; ++i) out.put(content[static_cast<std::size_t>(i)]);
    return status::kContinue;
  }

  // Data block. Its length is at most 65535, so the data bytes fit the 65536 cells of
  // blockBuffer; the type bytes and the trailing zeros are known and not stored.
  const int length = reading.dataLength;
  int sum = 0;
  bool lostByte = false;
  for (int i = 0; i < length; ++i) {
    int b = readVg5000Byte(ctx);
    // A byte read in error is summed with its code, which shows in the checksum line.
    sum += b;
    if (b < 0)
      lostByte = true;
    else
      content[static_cast<std::size_t>(i)] = b;
  }
  sum &= 0xFFFF;
  ctx.messageText =
      formatText("Bloc d6 : long=%04x, checksum=%04x, sum=%04x - ", length, reading.checksum, sum);
  // A block missing a byte is never written, even if the codes happen to match the checksum:
  // it would shift every block after it in the image.
  if (sum != reading.checksum || lostByte) {
    ctx.messageText += "ERREUR!";
    logLine(ctx, ctx.messageText);
    return 1;
  }
  for (int i = 0; i < kTrailerBytes; ++i) {
    // The last zero is written even when it lost its last stop period, so that the image keeps
    // its ten zeros.
    int b = i == kTrailerBytes - 1 ? readLastByteOfBlock(ctx) : readVg5000Byte(ctx);
    if (b < 0) return b;
    if (b != kTrailerByte) return status::kBadBlockTrailer;
  }
  ctx.messageText += "OK";
  logLine(ctx, ctx.messageText);
  writeRepeated(out, kDataType, kTypeBytes);
  for (int i = 0; i < length; ++i) out.put(content[static_cast<std::size_t>(i)]);
  writeRepeated(out, kTrailerByte, kTrailerBytes);
  return status::kContinue;
}

StatusCode vg5000WavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette VG5000 : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  setSignalBand(ctx, signal::SignalBand{1200, 4410});
  r = prepareSignal(ctx, kFullPeriods);  // the histogram shows full periods
  if (r == status::kContinue) {
    Vg5000Reading reading;
    for (;;) {
      r = readVg5000Block(ctx, reading, kHeaderType);
      if (r != status::kContinue) break;
      r = readVg5000Block(ctx, reading, kDataType);
      if (r != status::kContinue) break;
    }
  }
  if (r == status::kEndOfInput && ctx.output->tell() == 0) return status::kNoValidBlock;
  return r;
}

}  // namespace ferrotape
