// Decoding of an MO5/MO6 recording into MOK7 records, one per block found, or into the
// emulators' raw .k7.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "mo5/mo5.h"
#include "signal/decode_driver.h"
#include "signal/front_end.h"
#include "signal/signal_band.h"

namespace ferrotape {

namespace {

using namespace mo5;

constexpr int kHalfPeriodMode = 1;

// The silence grows with every half-period set aside; a long noisy stretch must not wrap it.
void addToSilence(ConversionContext& ctx, int halfPeriod) {
  ctx.silenceSamples = saturate32(std::int64_t{ctx.silenceSamples} + halfPeriod);
}

// The silence measured at the recording's rate, as samples at 44100 per second. A header rate
// of 0 cannot scale anything: the count is kept as it is.
std::int32_t silenceAtRecordRate(std::int32_t silence, std::int32_t sampleRate) {
  if (sampleRate <= 0) return silence;
  return saturate32(std::int64_t{silence} * kRecordSampleRate / sampleRate);
}

void logNameLine(ConversionContext& ctx, const std::uint8_t* payload, int count) {
  std::string name(kNameColumns, ' ');
  std::string extension(kExtensionColumns, ' ');
  for (int i = 0; i < kNameColumns + kExtensionColumns && i < count; ++i) {
    char c = payload[i] == 0 ? ' ' : static_cast<char>(payload[i]);
    if (i < kNameColumns)
      name[i] = c;
    else
      extension[i - kNameColumns] = c;
  }
  // The payload is shown as data, never used as a format.
  ctx.messageText = "Fichier : " + name + "." + extension +
                    " - D\xE9"
                    "bit bloc 00 = " +
                    std::to_string(ctx.bitRate) + " bauds";
  logLine(ctx, ctx.messageText);
}

// A byte; a gap read as a short half-period is noted at firstGap (the first one only), so that
// a block that loses its checksum can tell where.
int readNotingGaps(ConversionContext& ctx, std::int64_t& firstGap) {
  int value = 0;
  for (int i = 0; i < kBitsPerByte; ++i) {
    int h = readPeriod(ctx, kHalfPeriodMode);
    if (h < 0) return -1;
    if (h == 0 && firstGap < 0) firstGap = ctx.input->tell() - 1;
    value <<= 1;
    if (h < ctx.periodThreshold) {
      value |= 1;
      if (readPeriod(ctx, kHalfPeriodMode) == 0 && firstGap < 0)  // second half of the 1 bit
        firstGap = ctx.input->tell() - 1;
    }
  }
  return value;
}

}  // namespace

int readMo5Byte(ConversionContext& ctx) {
  std::int64_t unused = -1;
  return readNotingGaps(ctx, unused);
}

StatusCode findMo5Leader(ConversionContext& ctx) {
  ByteStream& in = *ctx.input;
  ctx.silenceSamples = 0;
  std::int64_t p = in.tell();
  for (;;) {
    in.seek(p);
    std::array<int, kWindowHalfPeriods> window;
    bool gap = false;
    int sum = 0;
    for (int& h : window) {
      h = readPeriod(ctx, kHalfPeriodMode);
      if (h < 0) return status::kEndOfInput;
      if (h == 0) gap = true;
      sum += h;
    }
    if (gap) {
      ++p;
      continue;
    }
    const int d = (kWindowScale * sum + kWindowRounding) / kWindowDivisor;
    const int u = kWindowScale * d / 2;
    ctx.periodThreshold = d;

    std::int64_t leaderSum = 0;
    bool outOfRange = false;
    for (int h : window) {
      if (h < d || h > u) {
        addToSilence(ctx, h);
        outOfRange = true;
        break;
      }
      leaderSum += h;
    }
    if (outOfRange) {
      ++p;
      continue;
    }
    int h = readPeriod(ctx, kHalfPeriodMode);
    if (h < 0) return status::kEndOfInput;
    leaderSum += h;
    if (h >= d) {
      p += kWindowHalfPeriods;
      continue;
    }
    // Seven 0 bits and the first half of the 1 bit: one leader byte.
    h = readPeriod(ctx, kHalfPeriodMode);
    if (h < 0) return status::kEndOfInput;
    leaderSum += h;
    std::int64_t bytes = 1;

    std::int64_t q = 0;
    for (;;) {
      q = in.tell();
      std::int64_t byteSum = 0;
      bool ended = false;
      for (int i = 0; i < kWindowHalfPeriods && !ended; ++i) {
        h = readPeriod(ctx, kHalfPeriodMode);
        if (h < 0) return status::kEndOfInput;
        if (h < d || h > u) {
          addToSilence(ctx, h);
          ended = true;
        }
        byteSum += h;
      }
      if (ended) break;
      h = readPeriod(ctx, kHalfPeriodMode);
      if (h < 0) return status::kEndOfInput;
      if (h >= d) break;
      byteSum += h;
      h = readPeriod(ctx, kHalfPeriodMode);
      if (h < 0) return status::kEndOfInput;
      byteSum += h;
      ++bytes;
      leaderSum += byteSum;
    }

    if (bytes < kFewestLeaderBytesFound) {
      p = in.tell();
      continue;
    }
    ctx.periodThreshold = static_cast<std::int32_t>((leaderSum + 5 * bytes) / (10 * bytes));
    ctx.bitRate = saturate32(bytes * ctx.sampleRate * kBitsPerByte / leaderSum);
    ctx.syncBytes = saturate32(bytes + 1);
    in.seek(q);
    return status::kContinue;
  }
}

StatusCode decodeMo5Block(ConversionContext& ctx, LegacyDecodeReport* report) {
  // The block starts with its sync pair, read just before (24 half-periods).
  const std::int64_t blockStart = std::max<std::int64_t>(ctx.input->tell() - kSyncHalfPeriods, 0);
  std::int64_t firstGap = -1;
  std::array<std::uint8_t, kLongestBlock> block{};
  int size = 0;
  block[size++] = kSyncFirst;
  block[size++] = kSyncSecond;
  bool cut = false;
  // The recording ending inside the block: with salvage what was read is kept, the rest 0x00.
  auto next = [&]() {
    if (cut) return 0;
    int b = readNotingGaps(ctx, firstGap);
    if (b >= 0) return b;
    cut = true;
    return 0;
  };
  auto dropCut = [&]() {
    if (report) report->block(ctx, blockStart, -1, 0, true, firstGap);
    return status::kTruncatedInput;
  };
  int type = next();
  int length = next();
  if (cut) return dropCut();
  block[size++] = static_cast<std::uint8_t>(type);
  block[size++] = static_cast<std::uint8_t>(length);
  // The machine counts the payload modulo 256, as playback does: a length byte 1 carries 255
  // bytes, and reading none would leave them to be taken for the next blocks.
  const int count = (length - kLengthOverhead) & 0xFF;
  const std::uint8_t* payload = block.data() + size;
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    int b = next();
    block[size++] = static_cast<std::uint8_t>(b);
    sum += b;
  }
  int checksum = next();
  if (cut && !ctx.options.salvage) return dropCut();
  block[size++] = static_cast<std::uint8_t>(checksum);
  const int total = (sum + checksum) & 0xFF;

  if (type == kNameBlock) {
    logLine(ctx, "");
    logNameLine(ctx, payload, count);
  }
  const bool good = total == 0 && !cut;
  if (report) report->block(ctx, blockStart, type, length == 0 ? 256 : length, !good, firstGap);
  logFormat(ctx, "Bloc(3c5a) %02X : long=%i, checksum=%02x, sum=%02x - %s%s", type,
            length == 0 ? 256 : length, checksum, total, good ? "OK" : "ERREUR!",
            good || !report ? "" : placeAt(ctx, firstGap >= 0 ? firstGap : blockStart).c_str());
  if (!good) {
    ++ctx.errorCount;
    logOffset(ctx);
  }

  const int highRate = ctx.bitRate > kHighRateBauds ? 1 : 0;
  ctx.silenceSamples = silenceAtRecordRate(ctx.silenceSamples, ctx.sampleRate);
  ByteStream& out = *ctx.output;
  // The emulators' raw image has no place for the measured timing: the leader is all it keeps.
  if (!ctx.options.emulatorImage) {
    for (char c : kRecordTag) out.put(static_cast<unsigned char>(c));
    putLe32(out, static_cast<std::uint32_t>(highRate));
    putLe32(out, static_cast<std::uint32_t>(ctx.silenceSamples));
    putLe32(out, static_cast<std::uint32_t>(ctx.syncBytes));
  }
  // A raw image is played by emulators as it stands, so it gets at least the leader the machine
  // needs to lock on, as our own playback gives it.
  const int leader = ctx.options.emulatorImage ? std::max(ctx.syncBytes, kFewestLeaderBytes)
                                               : std::max(ctx.syncBytes, 0);
  out.fill(kLeaderByte, static_cast<std::size_t>(leader));
  out.write(block.data(), static_cast<std::size_t>(size));
  return cut ? status::kTruncatedInput : status::kContinue;
}

StatusCode readMo5Block(ConversionContext& ctx, LegacyDecodeReport* report) {
  for (;;) {
    if (findMo5Leader(ctx) != status::kContinue) return status::kEndOfInput;
    int first = readMo5Byte(ctx);
    if (first < 0) return status::kEndOfInput;
    int second = readMo5Byte(ctx);
    if (second < 0) return status::kEndOfInput;
    int identifier = (first << 8) | second;
    if (identifier == kSyncIdentifier) return decodeMo5Block(ctx, report);
    logFormat(ctx, "Bloc %04x inconnu%s", identifier,
              report ? placeAt(ctx, ctx.input->tell()).c_str() : "");
    ++ctx.errorCount;
  }
}

namespace {

StatusCode decodeMo5Blocks(ConversionContext& ctx, LegacyDecodeReport& report) {
  StatusCode r;
  do {
    r = readMo5Block(ctx, &report);
  } while (r == status::kContinue);
  if (r == status::kTruncatedInput) {
    logCut(ctx, ctx.input->tell(), false);
    r = status::kEndOfInput;
  } else if (r == status::kEndOfInput && report.lastType == kNameBlock) {
    // A name block announces the file's data blocks.
    logCut(ctx, ctx.input->tell(), true);
  }
  if (r == status::kEndOfInput && ctx.output->tell() == 0) return status::kNoValidBlock;
  return r;
}

}  // namespace

StatusCode mo5WavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette MO5 : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  return runDecoder(ctx, kHalfPeriodMode, signal::SignalBand{kLowestToneHz, kHighestToneHz, true},
                    decodeMo5Blocks);
}

}  // namespace ferrotape
