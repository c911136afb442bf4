// Decoding of VG5000 recordings into tape images.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/decode_driver.h"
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

// Samples of the recording from one offset of the period stream to another.
double samplesBetween(const ConversionContext& ctx, std::int64_t from, std::int64_t to) {
  return (periodStreamSeconds(ctx, to) - periodStreamSeconds(ctx, from)) * ctx.sampleRate;
}

// After a dropout that began in the byte starting at `at`: passes over the silence and up to
// the start of the next whole byte, each byte lasting byteSamples. Returns how many bytes the
// dropout took from the block (at least the one it began in), so that the bytes after it keep
// their places.
int passOverDropout(ConversionContext& ctx, std::int64_t at, double byteSamples) {
  ByteStream& in = *ctx.input;
  int c;
  do {
    c = in.get();
  } while (c == 0);
  if (c < 0) return kLongestData + 1;
  in.seek(in.tell() - 1);
  // Whole periods are read in pairs from the byte's start on.
  if ((in.tell() - at) & 1) in.get();
  if (byteSamples <= 0) return 1;
  double now = samplesBetween(ctx, at, in.tell());
  // The signal came back inside a byte, or within half a bit after one began.
  const double halfBit = byteSamples / (2 * kBitsPerFrame);
  const double slots = std::max(1.0, std::ceil((now - halfBit) / byteSamples));
  const double target = slots * byteSamples;
  // On to the start of that byte; the shortest period is half a bit, so a quarter bit tells
  // the boundary from the period before it.
  while (now < target - halfBit / 2) {
    int p = readPeriod(ctx, kFullPeriods);
    if (p <= 0) break;
    now += p;
  }
  return static_cast<int>(slots);
}

// The leader's full periods, then the start bit: one long period. A crossing that the front end
// placed a little off at that change (a filter's delay differs between the two tones) can make
// the start bit's first half look like the leader's and its second half the first long one; at
// a few samples per half-wave that half moves the pairing of every period after it. Of the two
// pairings around the first long half (from it, or from the half before it), the one whose
// last leader period and start bit are nearer one and two leader periods is taken; the first
// one on a tie.
std::int64_t startBitOffset(ByteStream& in, std::int64_t longHalf, const LeaderSearch& leader) {
  if (longHalf < 3) return longHalf;
  in.seek(longHalf - 3);
  std::array<int, 5> h{};
  for (int& v : h) {
    v = in.get();
    if (v <= 0) return longHalf;  // a gap or the end after it: nothing to compare
  }
  const double period = 2.0 * static_cast<double>(leader.sum) / static_cast<double>(leader.count);
  auto misfit = [period](int lastLeader, int startBit) {
    return std::fabs(lastLeader - period) + std::fabs(startBit - 2 * period);
  };
  const double fromLong = misfit(h[1] + h[2], h[3] + h[4]);
  const double fromBefore = misfit(h[0] + h[1], h[2] + h[3]);
  return fromBefore < fromLong ? longHalf - 1 : longHalf;
}

void writeRepeated(ByteStream& out, int value, int count) {
  out.fill(value, static_cast<std::size_t>(count));
}

// The half-wave after the current one, left unread; 0 at a gap or the end.
int nextHalf(ByteStream& in) {
  const std::int64_t at = in.tell();
  const int v = in.get();
  in.seek(at);
  return std::max(v, 0);
}

}  // namespace

int findVg5000Leader(ConversionContext& ctx) {
  ByteStream& in = *ctx.input;
  // The restoring front end's crossings wander by a sample or more under hiss, a lot on
  // half-waves of a few samples; a crossing moved one way lengthens one half and shortens the
  // next by as much, and a cycle lost in the hiss merges three halves into one. There a half
  // out of the window is judged with the half after it: the leader ends only at a start bit, a
  // long half (shorter than a lost cycle's) making with the next one a period as long as the bit
  // reader's long one; any other stray half is passed over, unless several come in a row. The
  // classic front end's streams are read as they always were.
  const bool pairJitter = ctx.options.restore;
  int strays = 0;
  LeaderSearch search;
  for (;;) {
    const std::int64_t before = in.tell();
    const int v = readPeriod(ctx, kHalfPeriods);
    if (v < 0) return status::kEndOfInput;
    // A gap (silence between blocks, or before the first one) starts the search afresh.
    if (v == 0) {
      search = LeaderSearch{};
      strays = 0;
      continue;
    }
    const bool outside = v < search.lo || v > search.hi;
    if (pairJitter && outside && search.count >= kLeastLeader && v <= kLongestLeaderHalf) {
      const int next = nextHalf(in);
      // Leader half-waves measured to a fraction of a sample: at 22050 Hz they alternate 2 and 3.
      const double half = static_cast<double>(search.sum) / static_cast<double>(search.count);
      if (v > search.hi && v < kLostCycleHalves * half &&
          v + next >= 2 * half * kThresholdPercentOfMean / 100) {
        const std::int64_t start = startBitOffset(in, before, search);
        in.seek(start);
        ctx.periodThreshold = search.mean * kThresholdPercentOfMean / 100;
        return v;
      }
      if (++strays <= kMostStrayHalves) continue;
      search = LeaderSearch{};
      strays = 0;
      continue;
    }
    if (!outside) strays = 0;
    if (v < search.lo) {
      search = LeaderSearch{};
      continue;
    }
    if (v > search.hi) {
      if (v > kLongestLeaderHalf || search.count < kLeastLeader) {
        search = LeaderSearch{};
        continue;
      }
      const std::int64_t start = startBitOffset(in, before, search);
      in.seek(start);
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

StatusCode readVg5000Block(ConversionContext& ctx, Vg5000Reading& reading, int expectedType,
                           DecodeReport* report) {
  reading.leaderFound = false;
  if (findVg5000Leader(ctx) < 0) return status::kEndOfInput;
  reading.leaderFound = true;
  ByteStream& in = *ctx.input;
  const std::int64_t blockStart = in.tell();
  // With salvage a byte read in error is kept as 0x00 and the block goes on; the first error
  // is where the damage is.
  const bool salvage = ctx.options.salvage;
  std::int64_t damageAt = -1;
  // The period that failed is the last one read.
  auto noteDamage = [&](std::int64_t at) {
    if (damageAt < 0) damageAt = std::max(at, in.tell() - 2);
  };
  auto place = [&]() {
    return report ? placeAt(ctx, damageAt >= 0 ? damageAt : blockStart) : std::string();
  };

  int typeBytesRead = 0;
  for (int i = 0; i < kTypeBytes; ++i) {
    const std::int64_t at = in.tell();
    int b = readVg5000Byte(ctx);
    if (salvage) {
      // A clean first type byte of the other block type: that block is read instead.
      if (i == 0 && (b == kHeaderType || b == kDataType)) expectedType = b;
      if (b == expectedType)
        ++typeBytesRead;
      else
        noteDamage(at);
      continue;
    }
    if (b < 0) {
      if (report) report->block(ctx, blockStart, expectedType, 0, true, damageAt);
      return b;
    }
    if (b != expectedType) {
      if (report) report->block(ctx, blockStart, expectedType, 0, true, damageAt);
      logFormat(ctx, "Bloc %02x", expectedType);
      return i == 0 ? status::kUnexpectedBlockType : status::kBadBlockHeader;
    }
  }

  // Salvage keeps a block only when most of its type bytes read right: a leader followed by
  // anything else is no block.
  if (salvage && typeBytesRead * 2 < kTypeBytes) {
    logFormat(ctx, "Bloc %02x%s", expectedType, place().c_str());
    ++ctx.errorCount;
    return status::kContinue;
  }

  // How long a byte lasts, from the type bytes (from the leader's threshold when they were
  // damaged): salvage passes over dropouts by it.
  double byteSamples = damageAt < 0 ? samplesBetween(ctx, blockStart, in.tell()) / kTypeBytes
                                    : ctx.periodThreshold * kByteHalvesPerThreshold;

  auto& content = ctx.blockBuffer;
  ByteStream& out = *ctx.output;

  if (expectedType == kHeaderType) {
    for (int i = 0; i < kHeaderContent; ++i) {
      const std::int64_t at = in.tell();
      int b = i == kHeaderContent - 1 ? readLastByteOfBlock(ctx) : readVg5000Byte(ctx);
      if (b < 0 && !salvage) {
        if (report) report->block(ctx, blockStart, expectedType, kHeaderContent, true, damageAt);
        return b;
      }
      if (b < 0) {
        noteDamage(at);
        content[static_cast<std::size_t>(i)] = 0;
        if (b == status::kEndOfInput && salvage) {
          int slots = passOverDropout(ctx, at, byteSamples);
          for (int k = 1; k < slots && i + 1 < kHeaderContent; ++k)
            content[static_cast<std::size_t>(++i)] = 0;
        }
        continue;
      }
      content[static_cast<std::size_t>(i)] = b;
    }
    reading.dataLength = content[kLengthOffset] | content[kLengthOffset + 1] << 8;
    reading.checksum = content[kChecksumOffset] | content[kChecksumOffset + 1] << 8;
    std::string name;
    for (int i = kNameOffset; i < kNameOffset + kNameLength && content[i] != 0; ++i)
      name += static_cast<char>(content[static_cast<std::size_t>(i)]);
    const bool damaged = damageAt >= 0;
    if (report) report->block(ctx, blockStart, expectedType, kHeaderContent, damaged, damageAt);
    logFormat(ctx, "Bloc d3 : type=\"%c\", nom=\"%s\"%s%s", content[kFileTypeOffset], name.c_str(),
              damaged ? " - ERREUR!" : "", damaged ? place().c_str() : "");
    if (damaged) ++ctx.errorCount;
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
    const std::int64_t at = in.tell();
    int b = readVg5000Byte(ctx);
    if (b < 0) {
      noteDamage(at);
      lostByte = true;
      // A byte read in error is summed with its code, which shows in the checksum line;
      // salvage keeps it as 0x00.
      if (salvage) {
        if (b == status::kEndOfInput) {
          int slots = passOverDropout(ctx, at, byteSamples);
          for (int k = 1; k < slots && i + 1 < length; ++k)
            content[static_cast<std::size_t>(++i)] = 0;
        }
        b = 0;
      }
    }
    sum += b;
    content[static_cast<std::size_t>(i)] = b < 0 ? 0 : b;
  }
  sum &= 0xFFFF;
  ctx.messageText =
      formatText("Bloc d6 : long=%04x, checksum=%04x, sum=%04x - ", length, reading.checksum, sum);
  // A block missing a byte is never written, even if the codes happen to match the checksum:
  // it would shift every block after it in the image.
  const bool good = sum == reading.checksum && !lostByte;
  if (!good) {
    if (report) report->block(ctx, blockStart, expectedType, length, true, damageAt);
    ctx.messageText += "ERREUR!" + place();
    logLine(ctx, ctx.messageText);
    if (!salvage) return 1;
    ++ctx.errorCount;
  }
  for (int i = 0; i < kTrailerBytes; ++i) {
    // The last zero is written even when it lost its last stop period, so that the image keeps
    // its ten zeros.
    int b = i == kTrailerBytes - 1 ? readLastByteOfBlock(ctx) : readVg5000Byte(ctx);
    if (salvage) continue;
    if (b < 0) {
      if (report) report->block(ctx, blockStart, expectedType, length, true, damageAt);
      return b;
    }
    if (b != kTrailerByte) {
      if (report) report->block(ctx, blockStart, expectedType, length, true, damageAt);
      return status::kBadBlockTrailer;
    }
  }
  if (good) {
    if (report) report->block(ctx, blockStart, expectedType, length, false);
    ctx.messageText += "OK";
    logLine(ctx, ctx.messageText);
  }
  writeRepeated(out, kDataType, kTypeBytes);
  for (int i = 0; i < length; ++i) out.put(content[static_cast<std::size_t>(i)]);
  writeRepeated(out, kTrailerByte, kTrailerBytes);
  return status::kContinue;
}

namespace {

StatusCode decodeVg5000Blocks(ConversionContext& ctx, DecodeReport& report) {
  Vg5000Reading reading;
  StatusCode r;
  int expected = kHeaderType;
  for (;;) {
    r = readVg5000Block(ctx, reading, expected, &report);
    if (r != status::kContinue) break;
    expected = report.lastType == kHeaderType ? kDataType : kHeaderType;
  }
  ByteStream& in = *ctx.input;
  if (r == status::kEndOfInput && !reading.leaderFound && expected == kDataType) {
    // The header announced a data block that never came.
    logCut(ctx, in.tell(), true);
  } else if ((r == status::kEndOfInput && reading.leaderFound) ||
             (r != status::kEndOfInput && in.tell() >= in.size())) {
    // Silence or the end of the recording inside a block.
    logCut(ctx, in.tell(), false);
    r = status::kEndOfInput;
  }
  if (r == status::kEndOfInput && ctx.output->tell() == 0) return status::kNoValidBlock;
  return r;
}

}  // namespace

StatusCode vg5000WavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette VG5000 : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  // The histogram shows full periods.
  return runDecoder(ctx, kFullPeriods, signal::SignalBand{kLowestToneHz, kHighestToneHz},
                    decodeVg5000Blocks);
}

}  // namespace ferrotape
