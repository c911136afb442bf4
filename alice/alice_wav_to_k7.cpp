// Decoding of an Alice cassette recording into an ALK7 tape image (or the emulators' .c10): one
// bit per full period, a leader of 0x55 bytes that sets the short/long threshold, then 0x3C and
// the block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "alice/alice.h"
#include "alice/alice_bits.h"
#include "alice/alice_image.h"
#include "alice/alice_k7.h"
#include "alice/alice_takes.h"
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

// What the leader search passed over besides the leader: bits it rejected (the first one's
// offset), and the bits of a leader the end of the stream cut short.
struct LeaderSearch {
  std::int64_t strayBits = 0;
  std::int64_t strayAt = -1;
  std::int64_t cutBits = 0;
  std::int64_t passed = 0;     // periods before the leader
  std::int64_t earlyBits = 0;  // periods that are bits among the first an end block takes
};

// Leader search, then leader tracking: the silence before the leader, its bits and bit rate go
// to measures; the threshold follows the leader. Returns the offset where the leader ends, or
// -1 when the stream ends first.
std::int64_t readLeader(PeriodStream& periods, TapeMeasures& m, LeaderSearch& seen) {
  seen = LeaderSearch{};
  int threshold = m.threshold;
  auto stray = [&](int period, std::int64_t after) {
    if (period < threshold / 2 || period > threshold * 3 / 2) return;
    if (seen.passed < kEndBlockBits) ++seen.earlyBits;
    if (seen.strayBits++ == 0) seen.strayAt = after - 2;
  };
  // Everything before three leader pairs in a row counts as silence; a gap marker stands for
  // 512 samples.
  std::int64_t silence = 0;
  std::int64_t syncBits = 0;
  std::int64_t periodSum = 0;
  int pairs = 0;
  std::int64_t reads = 0;
  while (pairs < kLeaderPairsToFind) {
    seen.passed = reads;
    int a = periods.read(PeriodMode::FullPeriods);
    ++reads;
    if (a < 0) return -1;
    if (a == 0) silence += kGapPeriodSamples;
    if (!isLongPeriod(a, threshold)) {
      silence += a;
      stray(a, periods.tell());
      syncBits = periodSum = pairs = 0;
      continue;
    }
    seen.passed = reads;
    int d = periods.read(PeriodMode::FullPeriods);
    ++reads;
    if (d < 0) return -1;
    if (d == 0) silence += kGapPeriodSamples;
    if (!isShortPeriod(d, threshold)) {
      silence += d;
      stray(d, periods.tell());
      syncBits = periodSum = pairs = 0;
      continue;
    }
    syncBits += 2;
    periodSum += a + d;
    ++pairs;
  }
  m.silence = saturate32(silence);
  seen.passed = reads - 2 * kLeaderPairsToFind;

  // The threshold follows the middle of the leader's two lengths.
  std::int64_t start;
  for (;;) {
    start = periods.tell();
    int a = periods.read(PeriodMode::FullPeriods);
    int d = a < 0 ? -1 : periods.read(PeriodMode::FullPeriods);
    if (d < 0) {
      seen.cutBits = syncBits;
      return -1;
    }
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

// Half the leader the machine writes before the block that may come next: 128 bytes before a
// name block and before the first data block, only the block's own 0x55 before the others.
// After a block not read, what comes next is unknown: only a long leader counts.
std::int64_t leastLeaderBits(int previousType) {
  const bool shortLeader = previousType == kDataBlock;
  return (shortLeader ? 8 : kLeaderBytes * 8) / 2;
}

// What the search for the sync byte passes over. A leader is runs of alternating bits (hiss
// breaks them into several); a stretch of no leader as long as a block's shortest bytes
// between one leader and the next means a block was there whose sync byte was not read.
class SyncScan {
 public:
  SyncScan(int threshold, std::int64_t leaderBits, std::int64_t leaderEnd, std::int64_t least)
      : threshold_(threshold),
        trackedBits_(leaderBits),
        leaderBits_(leaderBits),
        leaderEnd_(leaderEnd),
        least_(least) {}

  // One period passed over; `after` is the offset after it.
  void pass(int period, std::int64_t after) {
    const bool isBit = period >= threshold_ / 2 && period <= threshold_ * 3 / 2 && period > 0;
    const int bit = isBit ? (period < threshold_ ? 1 : 0) : -1;
    run_ = bit >= 0 && lastBit_ >= 0 && bit != lastBit_ ? run_ + 1 : (bit >= 0 ? 1 : 0);
    lastBit_ = bit;
    ++sinceLeader_;
    if (run_ < kLeaderRunBits) return;
    if (run_ == kLeaderRunBits) {
      if (sinceLeader_ - kLeaderRunBits >= kShortestBlockBits) {
        closeLeader();
        leaderBits_ = 0;
        trackedBits_ = 0;
      }
      leaderBits_ += kLeaderRunBits;
    } else {
      ++leaderBits_;
    }
    sinceLeader_ = 0;
    leaderEnd_ = after;
  }
  // The sync byte found: a block lay between the last leader and it when the stretch is long.
  // Only a block found shows that the stretches passed over held blocks, not hiss.
  void found() {
    if (sinceLeader_ >= kShortestBlockBits) closeLeader();
    lost = pending_;
  }
  // The stream ended: the last leader had no block after it. At the end of a recording hiss
  // and dither give short leaders, runs of which add up, and a tape may end after its data:
  // only a long leader the search followed whole counts.
  void ended() {
    pending_.clear();
    least_ = std::max(least_, leastLeaderBits(kUnknownType));
    leaderBits_ = trackedBits_;
    closeLeader();
    lost = pending_;
  }

  // Where each block seen to begin ended its leader.
  std::vector<std::int64_t> lost;

 private:
  void closeLeader() {
    if (leaderBits_ >= least_) {
      pending_.push_back(leaderEnd_);
      // What follows a block not read is unknown.
      least_ = leastLeaderBits(kUnknownType);
    }
    leaderBits_ = 0;
  }

  const int threshold_;
  std::int64_t trackedBits_;  // of the leader the search found, 0 once another one starts
  std::int64_t leaderBits_;
  std::int64_t leaderEnd_;
  std::int64_t least_;
  int lastBit_ = -1;
  int run_ = 0;
  std::int64_t sinceLeader_ = 0;
  std::vector<std::int64_t> pending_;
};

// The byte 0x3C at any period from the end of the leader on; anything else, bad bits included,
// moves the search on by one period, which the scan is told of. The offset where it starts
// (the stream left after it), or -1 at the end of the stream.
std::int64_t findSyncByte(PeriodStream& periods, int threshold, std::int64_t start,
                          SyncScan& scan) {
  for (;;) {
    periods.seek(start);
    ByteResult b = readAliceByte(periods, threshold);
    if (b.status == status::kEndOfInput) {
      scan.ended();
      return -1;
    }
    if (b.ok() && b.value == kSyncByte) {
      scan.found();
      return start;
    }
    periods.seek(start);
    const int period = periods.read(PeriodMode::FullPeriods);
    if (period < 0) {
      scan.ended();
      return -1;
    }
    start = periods.tell();
    scan.pass(period, start);
  }
}

// The file a block belongs to: a name block opens one, an end block closes it. Data or end
// blocks outside a file, or a type the machine never writes, are not what a tape holds.
const char* implausibility(int type, int previousType) {
  if (type != kNameBlock && type != kDataBlock && type != kEndBlock) return "Type de bloc inconnu";
  if (type != kNameBlock && (previousType == -1 || previousType == kEndBlock))
    return "Bloc sans bloc de nom avant lui";
  return nullptr;
}
bool fileOpen(int previousType) { return previousType == kNameBlock || previousType == kDataBlock; }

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

namespace {

// A period far from the threshold is no surer than a clean one: no single take outweighs two.
constexpr float kMostMargin = 1.5f;

// How clearly a period was judged: its distance from the threshold against a clean one's (the
// tones' periods are two thirds and four thirds of the threshold).
float periodMargin(int period, int threshold) {
  const float m = 3.0f * static_cast<float>(std::abs(period - threshold)) /
                  static_cast<float>(std::max(threshold, 1));
  return std::min(m, kMostMargin);
}

// readAliceByte, each bit's margin added to `bits`; a byte that fails adds eight bits of 0 with
// no margin, as salvage writes it.
ByteResult readAliceByteJudged(PeriodStream& periods, int threshold, signal::SoftBits& bits) {
  const std::size_t first = bits.size();
  int value = 0;
  auto failed = [&](StatusCode code) {
    bits.resize(first);
    bits.insert(bits.end(), 8, signal::SoftBit{});
    return ByteResult::failed(code);
  };
  for (int bit = 0; bit < 8; ++bit) {
    int period = periods.read(PeriodMode::FullPeriods);
    if (period < 0) return failed(status::kEndOfInput);
    if (period < threshold / 2) return failed(status::kBitTooShort);
    if (period > threshold * 3 / 2) return failed(status::kBitTooLong);
    value >>= 1;
    if (period < threshold) value |= 0x80;
    bits.push_back({period < threshold, periodMargin(period, threshold)});
  }
  return ByteResult::of(value);
}

void addByteBits(signal::SoftBits& bits, int value, float margin) {
  for (int k = 0; k < 8; ++k) bits.push_back({((value >> k) & 1) != 0, margin});
}

}  // namespace

BlockOutcome readAliceBlock(PeriodStream& periods, ImageSink& image, DecodeReport& report,
                            TapeMeasures& m, ImageForm form) {
  const std::int64_t from = periods.tell();
  const TapeMeasures before = m;
  const bool cells = periods.restored();
  // The block due right after a data block, looked for by its cells when the restoring front
  // end made the stream; each place below where the reading by periods fails takes it instead.
  std::optional<CellFound> due;
  bool dueSought = false;
  auto dueBlock = [&]() {
    if (!dueSought && cells && before.previousType == kDataBlock) {
      dueSought = true;
      due = findAliceBlockByCells(periods, from, kDueReachThresholds * before.threshold,
                                  before.threshold);
      // A name block there means the file's end block was lost: the leader search tells that.
      if (due && due->block.type == kNameBlock) due.reset();
    }
    return due.has_value();
  };

  std::int64_t blockStart = -1;
  std::int64_t damageAt = -1;
  std::array<std::uint8_t, kLongestPayload> payload{};
  StatusCode failure = status::kContinue;
  int type = 0;
  int length = 0;
  int sum = 0;
  int checksum = 0;
  bool readInCells = false;
  // The body's bits from the type on, as the periods or the cells judged them, for a merge of
  // takes.
  const bool keepBits = report.keepsBits();
  signal::SoftBits bits;

  // The block read, good or not, written to the image and logged.
  auto finish = [&]() -> BlockOutcome {
    const bool good = checksum == sum && failure == status::kContinue;
    // A right checksum vouches for the bytes, not for the block's place on the tape.
    const char* implausible = good ? implausibility(type, m.previousType) : nullptr;
    if (good && type == kNameBlock && fileOpen(m.previousType)) {
      report.log.format("Bloc de fin manquant%s", periods.place(m.previousEnd).c_str());
      report.error();
    }
    m.previousType = good && !implausibility(type, kNameBlock) ? type : kUnknownType;
    m.previousEnd = periods.tell();
    m.closingLeft = readInCells;
    if (type == kNameBlock) {
      report.log.line("");
      logFileName(report.log, payload.data(), length, m.bitRate);
    }
    if (type == kEndBlock) m.threshold = m.sampleRate / kThresholdRateDivisor;
    report.block(periods, blockStart, type, length, !good || implausible, damageAt);
    if (keepBits) {
      // The sync byte was found as such.
      signal::SoftBits body;
      addByteBits(body, kSyncByte, 1.0f);
      body.insert(body.end(), bits.begin(), bits.end());
      report.bitsOfLastBlock(std::move(body));
    }
    report.log.format(
        "Bloc %02X : long=%02x, checksum lue=%02x, calcul\xE9"
        "e=%02x - %s%s",
        type, length, checksum, sum, good ? "OK" : "ERREUR!",
        good ? "" : periods.place(damageAt >= 0 ? damageAt : blockStart).c_str());
    if (!good && !report.salvage)
      return checksum != sum && failure == status::kContinue ? BlockOutcome::BadChecksum
                                                             : outcomeOf(failure);
    if (!good) report.error();
    if (implausible) {
      report.log.format("%s%s", implausible, periods.place(blockStart).c_str());
      report.error();
    }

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
  };

  auto logRepair = [&](const CellBlock& c) {
    if (c.repairedByte >= 0)
      report.log.format(
          "Bit douteux corrig\xE9 par la somme de contr\xF4le : octet %04x du bloc %02X%s",
          c.repairedByte, c.type, periods.place(c.repairedAt).c_str());
  };
  auto takeCells = [&](const CellBlock& c) {
    periods.seek(c.end);
    logRepair(c);
    type = c.type;
    length = c.length;
    std::copy(c.payload.begin(), c.payload.end(), payload.begin());
    sum = c.sum;
    checksum = c.checksum;
    failure = status::kContinue;
    damageAt = -1;
    readInCells = true;
    bits = c.bits;
  };
  // The due block in place of what the periods read: its silence is what lies between the
  // last block's end and the sync byte but for the 0x55 bytes there (about eight thresholds
  // each), its leader no more than its own 0x55.
  auto takeDue = [&]() {
    m = before;
    std::int64_t span = 0;
    periods.seek(from);
    while (periods.tell() < due->sync) {
      const int half = periods.read(PeriodMode::HalfWaves);
      if (half < 0) break;
      span += half == 0 ? kGapPeriodSamples : half;
    }
    const std::int64_t leaders = (before.closingLeft ? 2 : 1) * 8 * std::int64_t{m.threshold};
    m.silence = saturate32(std::max<std::int64_t>(0, span - leaders));
    m.leaderBits = 0;
    blockStart = due->sync;
    takeCells(due->block);
    return finish();
  };

  LeaderSearch seen;
  const std::int64_t leaderEnd = readLeader(periods, m, seen);
  const std::int64_t least = leastLeaderBits(m.previousType);
  // The blocks of a file follow each other with no pause: a leader right after a data block is
  // the next block's, even where a recording ends and hiss gives leaders too.
  // So are bits there, half of an end block's or more, before the stream ends.
  const bool nextOfAFile =
      m.previousType == kDataBlock && seen.passed + seen.cutBits < kShortestBlockBits;
  const bool bitsAfterAFile = m.previousType == kDataBlock && seen.earlyBits >= kEndBlockBits / 2;
  if (leaderEnd < 0) {
    if (dueBlock()) return takeDue();
    // As at the end of the sync search: only a long leader shows a block there.
    if (seen.cutBits >= leastLeaderBits(kUnknownType) || (seen.cutBits > 0 && nextOfAFile) ||
        bitsAfterAFile) {
      report.unreadable(periods,
                        seen.cutBits == 0 && seen.strayAt >= 0 ? seen.strayAt : periods.tell());
      m.previousType = kUnknownType;
    }
    return BlockOutcome::End;
  }
  const int threshold = m.threshold;
  // The block's place is that of its sync byte.
  SyncScan scan(threshold, m.leaderBits, leaderEnd, least);
  blockStart = findSyncByte(periods, threshold, leaderEnd, scan);
  // The machine writes the blocks of a file back to back: bits between a data block and the
  // next block, as many as the leader search rejects of a block's shortest bytes (at least
  // every other one), are a block whose leader was not found.
  if (blockStart >= 0 && scan.lost.empty() && m.previousType == kDataBlock &&
      seen.strayBits >= kShortestBlockBits / 2)
    scan.lost.push_back(seen.strayAt);
  if (blockStart < 0 && scan.lost.empty() && (nextOfAFile || bitsAfterAFile))
    scan.lost.push_back(leaderEnd);
  if ((!scan.lost.empty() || blockStart < 0) && dueBlock()) return takeDue();
  if (!scan.lost.empty()) {
    const std::int64_t resume = periods.tell();
    for (std::int64_t at : scan.lost) report.unreadable(periods, at);
    periods.seek(resume);
    m.previousType = kUnknownType;
  }
  if (blockStart < 0) return BlockOutcome::End;
  std::int64_t dataStart = periods.tell();
  // The restoring front end's streams are read by cells too, where whole periods fail (the
  // classic reading, when it fails, is followed by a restoring one). A sync byte that hiss hit
  // is passed over in whole periods; its cells still tell it.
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
  // After a bad bit salvage reads on through the block, so that the search for the next one
  // starts past it; bytes that fail are 0x00.
  auto next = [&]() -> int {
    if (failure == status::kTruncatedInput) {
      if (keepBits) addByteBits(bits, 0, 0.0f);
      return 0;
    }
    const std::int64_t at = periods.tell();
    ByteResult b = keepBits ? readAliceByteJudged(periods, threshold, bits)
                            : readAliceByte(periods, threshold);
    if (b.ok()) return b.value;
    if (failure != status::kContinue && b.status != status::kEndOfInput) return 0;
    failure = b.status == status::kEndOfInput ? status::kTruncatedInput : b.status;
    // The period that failed is the last one read.
    if (damageAt < 0) damageAt = std::max(at, periods.tell() - 2);
    return 0;
  };
  auto lost = [&](StatusCode code) {
    m.previousType = kUnknownType;
    report.block(periods, blockStart, -1, 0, true, damageAt);
    if (code == status::kTruncatedInput || !salvage) return outcomeOf(code);
    report.log.format("Bloc illisible%s", periods.place(damageAt).c_str());
    report.error();
    return BlockOutcome::Read;
  };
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
  // its checksum there (repaired or not) and no doubtful bits could meet it as well; else the
  // stream is left where the periods left it.
  auto readByCells = [&]() {
    const std::int64_t at = periods.tell();
    const std::optional<CellBlock> c = readAliceBlockByCells(periods, dataStart, threshold);
    if (!c || !c->good() || sumHidesDoubt(*c, kRepairRule.weak)) {
      periods.seek(at);
      return false;
    }
    takeCells(*c);
    return true;
  };
  std::optional<StatusCode> stopped = readByPeriods();
  readInCells =
      cells && (stopped || checksum != sum || failure != status::kContinue) && readByCells();
  if (readInCells) stopped.reset();
  const bool good = !stopped && checksum == sum && failure == status::kContinue;
  // What the periods or the cells read there is not the due block's place when it failed, is
  // not what the machine writes after a data block, or lies past the due block.
  if ((!good || implausibility(type, kDataBlock) || type == kNameBlock) && dueBlock())
    return takeDue();
  if (good && dueBlock() && due->block.end <= blockStart) return takeDue();
  if (stopped) return lost(*stopped);
  // The closing byte: always written back as 0x55. After a block read by cells it is left to
  // the search for the next leader, as after a damaged block: under hiss the next block's own
  // 0x55 is a thin leader alone.
  if (failure == status::kContinue && !readInCells) readAliceByte(periods, threshold);
  return finish();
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
  // A file ends with its end block: a recording that stops inside a file (a capture stopped
  // too soon, a tape cut) lost the rest of it, which no exit 0 may hide.
  if (r == BlockOutcome::End && measures.previousType == kNameBlock) {
    report.cut(periods.tell(), true);
  } else if (r == BlockOutcome::End && measures.previousType == kDataBlock) {
    report.log.format("Bloc de fin manquant%s", periods.place(measures.previousEnd).c_str());
    report.error();
  }
  return static_cast<StatusCode>(r);
}

}  // namespace

Decoder aliceDecoder(bool stream) {
  return Decoder{
      PeriodMode::FullPeriods, signal::SignalBand{kLowestToneHz, kHighestToneHz},
      stream ? decodeAliceBlocks<ImageForm::Stream> : decodeAliceBlocks<ImageForm::Records>,
      &alice::takeFormat()};
}

StatusCode aliceWavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : wav ---> k7");
  const bool stream = ctx.options.emulatorImage;
  StatusCode r =
      openConversionFiles(ctx, stream ? ConversionKind::K7ToC10 : ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  return runDecoder(ctx, aliceDecoder(stream));
}

}  // namespace ferrotape
