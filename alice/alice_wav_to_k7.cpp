// Decoding of an Alice cassette recording into an ALK7 tape image (or the emulators' .c10): one
// bit per full period, a leader of 0x55 bytes that sets the short/long threshold, then 0x3C and
// the block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "alice/alice.h"
#include "alice/alice_bits.h"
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
void logFileName(const Log& log, const std::uint8_t* payload, int length, std::int32_t bitRate) {
  constexpr std::size_t kNameColumn = 10;
  constexpr int kNameLength = 8;
  std::string line = formatText(
      "Fichier :             - D\xE9"
      "bit = %i bauds",
      bitRate);
  for (int i = 0; i < kNameLength; ++i) {
    int c = i < length ? payload[i] : 0;
    line[kNameColumn + static_cast<std::size_t>(i)] = c == 0 ? ' ' : static_cast<char>(c);
  }
  log.line(line);
}

BlockOutcome outcomeOf(StatusCode failure) { return static_cast<BlockOutcome>(failure); }

// Leader search, then leader tracking: the silence before the leader, its bits and bit rate go
// to measures; the threshold follows the leader. Returns the offset where the leader ends, or
// -1 when the stream ends first.
std::int64_t readLeader(PeriodStream& periods, TapeMeasures& m) {
  int threshold = m.threshold;
  // Everything before three leader pairs in a row counts as silence; a gap marker stands for
  // 512 samples.
  std::int64_t silence = 0;
  std::int64_t syncBits = 0;
  std::int64_t periodSum = 0;
  int pairs = 0;
  while (pairs < kLeaderPairsToFind) {
    int a = periods.read(PeriodMode::FullPeriods);
    if (a < 0) return -1;
    if (a == 0) silence += kGapPeriodSamples;
    if (!isLongPeriod(a, threshold)) {
      silence += a;
      syncBits = periodSum = pairs = 0;
      continue;
    }
    int d = periods.read(PeriodMode::FullPeriods);
    if (d < 0) return -1;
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
  m.silence = saturate32(silence);

  // The threshold follows the middle of the leader's two lengths.
  std::int64_t start;
  for (;;) {
    start = periods.tell();
    int a = periods.read(PeriodMode::FullPeriods);
    if (a < 0) return -1;
    int d = periods.read(PeriodMode::FullPeriods);
    if (d < 0) return -1;
    if (!isLongPeriod(a, threshold) || !isShortPeriod(d, threshold)) break;
    syncBits += 2;
    threshold = (a + 2 * threshold + d + 2) / 4;
    m.threshold = threshold;
    periodSum += a + d;
  }
  m.leaderBits = saturate32(syncBits);
  m.bitRate = saturate32(syncBits * m.sampleRate / periodSum);
  return start;
}

// The byte 0x3C at any period from the end of the leader on; anything else, bad bits included,
// moves the search on by one period. The offset where it starts (the stream left after it), or
// -1 at the end of the stream.
std::int64_t findSyncByte(PeriodStream& periods, int threshold, std::int64_t start) {
  for (;;) {
    periods.seek(start);
    ByteResult b = readAliceByte(periods, threshold);
    if (b.status == status::kEndOfInput) return -1;
    if (b.ok() && b.value == kSyncByte) return start;
    periods.seek(start);
    if (periods.read(PeriodMode::FullPeriods) < 0) return -1;
    start = periods.tell();
  }
}

}  // namespace

ByteResult readAliceByte(PeriodStream& periods, int threshold) {
  int value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    int period = periods.read(PeriodMode::FullPeriods);
    if (period < 0) return ByteResult::failed(status::kEndOfInput);
    if (period < threshold / 2) return ByteResult::failed(status::kBitTooShort);
    if (period > threshold * 3 / 2) return ByteResult::failed(status::kBitTooLong);
    value >>= 1;
    if (period < threshold) value |= 0x80;
  }
  return ByteResult::of(value);
}

BlockOutcome readAliceBlock(PeriodStream& periods, ImageSink& image, DecodeReport& report,
                            TapeMeasures& m, ImageForm form) {
  const std::int64_t leaderEnd = readLeader(periods, m);
  if (leaderEnd < 0) return BlockOutcome::End;
  const int threshold = m.threshold;
  // The block's place is that of its sync byte.
  std::int64_t blockStart = findSyncByte(periods, threshold, leaderEnd);
  if (blockStart < 0) return BlockOutcome::End;
  std::int64_t dataStart = periods.tell();
  // The restoring front end's streams are read by cells too, where whole periods fail (the
  // classic reading, when it fails, is followed by a restoring one). A sync byte that hiss hit
  // is passed over in whole periods; its cells still tell it.
  const bool cells = periods.restored();
  if (const auto sync =
          cells ? findAliceSyncByCells(periods, leaderEnd, blockStart, threshold) : std::nullopt) {
    blockStart = sync->sync;
    dataStart = sync->data;
    periods.seek(dataStart);
  }

  // The block. The recording ending inside it is a truncated block, not a clean end. With
  // salvage a bad bit ends the readable part: the rest of the block is kept as 0x00 and the
  // search goes on from there.
  const bool salvage = report.salvage;
  std::int64_t damageAt = -1;
  std::array<std::uint8_t, kLongestPayload> payload{};
  StatusCode failure = status::kContinue;
  // After a bad bit salvage reads on through the block, so that the search for the next one
  // starts past it; bytes that fail are 0x00.
  auto next = [&]() -> int {
    if (failure == status::kTruncatedInput) return 0;
    const std::int64_t at = periods.tell();
    ByteResult b = readAliceByte(periods, threshold);
    if (b.ok()) return b.value;
    if (failure != status::kContinue && b.status != status::kEndOfInput) return 0;
    failure = b.status == status::kEndOfInput ? status::kTruncatedInput : b.status;
    // The period that failed is the last one read.
    if (damageAt < 0) damageAt = std::max(at, periods.tell() - 2);
    return 0;
  };
  auto lost = [&](StatusCode code) {
    report.block(periods, blockStart, -1, 0, true, damageAt);
    if (code == status::kTruncatedInput || !salvage) return outcomeOf(code);
    report.log.format("Bloc illisible%s", periods.place(damageAt).c_str());
    report.error();
    return BlockOutcome::Read;
  };
  int type = 0;
  int length = 0;
  int sum = 0;
  int checksum = 0;
  // In whole periods: the status it stopped at, if it stopped.
  auto readByPeriods = [&]() -> std::optional<StatusCode> {
    type = next();
    if (failure != status::kContinue) return failure;
    length = next();
    if (failure != status::kContinue) return failure;
    sum = type + length;
    for (int i = 0; i < length; ++i) {
      int b = next();
      if (failure != status::kContinue && !salvage) return failure;
      payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
      sum += b;
    }
    sum &= 0xFF;
    checksum = next();
    if (failure != status::kContinue && !salvage) return failure;
    return std::nullopt;
  };
  // A block the whole periods did not read is read again by its cells, and taken when it meets
  // its checksum there (repaired or not); else the stream is left where the periods left it.
  auto readByCells = [&]() {
    const std::int64_t at = periods.tell();
    const std::optional<CellBlock> c = readAliceBlockByCells(periods, dataStart, threshold);
    if (!c || !c->good()) {
      periods.seek(at);
      return false;
    }
    periods.seek(c->end);
    if (c->repairedByte >= 0)
      report.log.format(
          "Bit douteux corrig\xE9 par la somme de contr\xF4le : octet %04x du bloc %02X%s",
          c->repairedByte, c->type, periods.place(c->repairedAt).c_str());
    type = c->type;
    length = c->length;
    std::copy(c->payload.begin(), c->payload.end(), payload.begin());
    sum = c->sum;
    checksum = c->checksum;
    failure = status::kContinue;
    damageAt = -1;
    return true;
  };
  std::optional<StatusCode> stopped = readByPeriods();
  const bool readInCells =
      cells && (stopped || checksum != sum || failure != status::kContinue) && readByCells();
  if (readInCells) stopped.reset();
  if (stopped) return lost(*stopped);
  // The closing byte: always written back as 0x55. After a block read by cells it is left to
  // the search for the next leader, as after a damaged block: under hiss the next block's own
  // 0x55 is a thin leader alone.
  if (failure == status::kContinue && !readInCells) readAliceByte(periods, threshold);

  if (type == kNameBlock) {
    report.log.line("");
    logFileName(report.log, payload.data(), length, m.bitRate);
  }
  if (type == kEndBlock) m.threshold = m.sampleRate / kThresholdRateDivisor;
  const bool good = checksum == sum && failure == status::kContinue;
  report.block(periods, blockStart, type, length, !good, damageAt);
  report.log.format(
      "Bloc %02X : long=%02x, checksum lue=%02x, calcul\xE9"
      "e=%02x - %s%s",
      type, length, checksum, sum, good ? "OK" : "ERREUR!",
      good ? "" : periods.place(damageAt >= 0 ? damageAt : blockStart).c_str());
  if (!good && !salvage)
    return checksum != sum && failure == status::kContinue ? BlockOutcome::BadChecksum
                                                           : outcomeOf(failure);
  if (!good) report.error();

  const std::int32_t silence =
      saturate32(static_cast<std::int64_t>(m.silence) * kImageSampleRate / m.sampleRate);
  const std::int32_t leaderBytes = m.leaderBits / 8;
  if (form == ImageForm::Stream) {
    // The .c10 stream keeps the leader as bytes; the silence has no place in it.
    ImageBlock b;
    b.type = type;
    b.length = length;
    b.payload = payload;
    b.checksum = checksum;
    writeStreamBlock(image, b, leaderBytes);
    return BlockOutcome::Read;
  }
  const auto head = recordHead(silence, leaderBytes);
  image.write(head.data(), head.size());
  image.put(kBlockStart);
  image.put(kSyncByte);
  image.put(type);
  image.put(length);
  image.write(payload.data(), static_cast<std::size_t>(length));
  image.put(checksum);
  image.put(kBlockStart);
  // The stream ended inside the block: what was read is kept, the cut is the caller's to tell.
  return failure == status::kTruncatedInput ? BlockOutcome::Cut : BlockOutcome::Read;
}

namespace {

template <ImageForm form>
StatusCode decodeAliceBlocks(PeriodStream& periods, ImageSink& image, DecodeReport& report) {
  // Below this rate the threshold would be 0 and neither bit rate nor silence has a divisor.
  if (periods.sampleRate() < kThresholdRateDivisor) return status::kBadWavStructure;
  TapeMeasures measures(periods.sampleRate());
  BlockOutcome r;
  do {
    r = readAliceBlock(periods, image, report, measures, form);
  } while (r == BlockOutcome::Read);
  if (r == BlockOutcome::Cut) {
    report.cut(periods.tell(), false);
    return status::kEndOfInput;
  }
  return static_cast<StatusCode>(r);
}

}  // namespace

StatusCode aliceWavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : wav ---> k7");
  const bool stream = ctx.options.emulatorImage;
  StatusCode r =
      openConversionFiles(ctx, stream ? ConversionKind::K7ToC10 : ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  return runDecoder(
      ctx, Decoder{PeriodMode::FullPeriods, signal::SignalBand{kLowestToneHz, kHighestToneHz},
                   stream ? decodeAliceBlocks<ImageForm::Stream>
                          : decodeAliceBlocks<ImageForm::Records>});
}

}  // namespace ferrotape
