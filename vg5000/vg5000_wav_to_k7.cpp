// Decoding of VG5000 recordings into tape images: the header and data block readers, and the
// loop over the blocks of a recording.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/decode_driver.h"
#include "signal/signal_band.h"
#include "vg5000/vg5000.h"
#include "vg5000/vg5000_bytes.h"
#include "vg5000/vg5000_k7.h"
#include "vg5000/vg5000_leader.h"
#include "vg5000/vg5000_takes.h"

namespace ferrotape {

namespace {

using namespace vg5000;

Vg5000BlockRead stopped(StatusCode why) { return {Vg5000BlockEnd::Stopped, why}; }

// How much longer than the leader this system writes before a header a header's leader may be
// (deck speed, wow), broken by a dropout.
constexpr double kResumedLeaderSlack = 1.1;

// The stream's units from one offset to a later one: by the timeline when there is one, else by
// the lengths between them (a gap marker standing for its samples).
double unitsBetween(PeriodStream& in, std::int64_t from, std::int64_t to) {
  if (in.hasTimeline()) return samplesBetween(in, from, to);
  const std::int64_t back = in.tell();
  in.seek(from);
  double units = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const int h = in.get();
    if (h < 0) break;
    units += h == 0 ? signal::kMarkerSamples : h;
  }
  in.seek(back);
  return units;
}

// After a dropout that began in the byte starting at `at`: passes over the silence and up to
// the start of the next whole byte, each byte lasting byteSamples. Returns how many bytes the
// dropout took from the block (at least the one it began in), so that the bytes after it keep
// their places.
int passOverDropout(PeriodStream& in, std::int64_t at, double byteSamples) {
  int c;
  do {
    c = in.get();
  } while (c == 0);
  if (c < 0) return kLongestData + 1;
  in.seek(in.tell() - 1);
  // Whole periods are read in pairs from the byte's start on.
  if ((in.tell() - at) & 1) in.get();
  if (byteSamples <= 0) return 1;
  double now = samplesBetween(in, at, in.tell());
  // The signal came back inside a byte, or within half a bit after one began.
  const double halfBit = byteSamples / (2 * kBitsPerFrame);
  const double slots = std::max(1.0, std::ceil((now - halfBit) / byteSamples));
  const double target = slots * byteSamples;
  // On to the start of that byte; the shortest period is half a bit, so a quarter bit tells
  // the boundary from the period before it.
  while (now < target - halfBit / 2) {
    int p = in.read(PeriodMode::FullPeriods);
    if (p <= 0) break;
    now += p;
  }
  return static_cast<int>(slots);
}

// A byte's least certain bit, as the bit cells judged it.
struct DoubtfulBit {
  int bit = -1;  // 0 to 7, -1 when none was judged
  double margin = 2;
  std::int64_t at = 0;  // the byte's place in the period stream
};

// A data block whose sum misses its checksum by one bit's weight, read by bit cells: when
// exactly one byte had that bit among its doubtful ones (judged close to the other value) and
// flipping it gives the checksum, it is flipped. A single such bit is the usual damage of a cycle
// lost in hiss; another error that happens to match the one weight at the one doubtful place is
// far less likely than that, provided every other byte was judged clearly. Returns the byte's
// index, or -1 when nothing was repaired.
int repairOneBit(std::vector<std::uint8_t>& content, const std::vector<DoubtfulBit>& doubtful,
                 int sum, int checksum) {
  const int missing = (checksum - sum) & 0xFFFF;
  int bit = -1;
  bool raise = false;  // the sum is short: a bit read as 0 was a 1
  for (int k = 0; k < 8; ++k) {
    if (missing == 1 << k || missing == 0x10000 - (1 << k)) {
      bit = k;
      raise = missing == 1 << k;
    }
  }
  if (bit < 0) return -1;
  int found = -1;
  for (std::size_t i = 0; i < doubtful.size(); ++i) {
    const DoubtfulBit& d = doubtful[i];
    if (d.bit != bit || d.margin >= kRepairMargin) continue;
    // The flip must move the sum the way it misses.
    const bool isSet = (content[i] >> bit & 1) != 0;
    if (isSet == raise) continue;
    if (found >= 0) return -1;  // two places fit: neither is known
    found = static_cast<int>(i);
  }
  if (found < 0) return -1;
  // Every other byte must have been judged clearly: a second doubtful bit may be an error of its
  // own that the repaired sum would then hide (errors of opposite weights cancel in the sum).
  for (std::size_t i = 0; i < doubtful.size(); ++i)
    if (static_cast<int>(i) != found && doubtful[i].margin < kClearMargin) return -1;
  content[static_cast<std::size_t>(found)] ^= static_cast<std::uint8_t>(1 << bit);
  return found;
}

// What the reading of a block came to: how it ended, what the report is told and what the
// image gets.
struct Block {
  Vg5000BlockRead read;
  int type = 0;
  int length = 0;                     // as the report is told
  bool damaged = false;               // as the report is told
  bool reported = true;               // false: no block was there to tell of
  std::vector<std::uint8_t> content;  // written when read.end is Written
};

// One block after its leader: its bytes, read in whole periods or (restoring front end) by bit
// cells, and the first damage found.
class BlockReader {
 public:
  BlockReader(PeriodStream& in, DecodeReport& report, const Leader& leader)
      : in_(in),
        report_(report),
        salvage_(report.salvage),
        threshold_(leader.threshold),
        halfMean_(leader.halfMean) {
    if (in.restored()) cells_.emplace(in, leader.halfMean, !leader.framed);
    start_ = in.tell();
  }

  std::int64_t start() const { return start_; }
  // Merging takes: the weight of each byte written for a data block, 0 for one lost.
  const std::vector<float>& weights() const { return weights_; }
  std::int64_t damageAt() const { return damageAt_; }

  Block read(int expectedType, Vg5000Reading& reading) {
    Block block;
    block.type = expectedType;
    if (!readTypeBytes(block)) return block;
    // How long a byte lasts, from the type bytes (from the leader's threshold when they were
    // damaged): salvage passes over dropouts by it.
    byteSamples_ = damageAt_ < 0 ? samplesBetween(in_, start_, in_.tell()) / kTypeBytes
                                 : threshold_ * kByteHalvesPerThreshold;
    if (block.type == kHeaderType)
      readHeader(block, reading);
    else
      readData(block, reading);
    return block;
  }

 private:
  FramedByte frame() { return cells_ ? cells_->readByte() : readFramedByte(in_, threshold_); }
  ByteResult byte() {
    const FramedByte b = frame();
    return b.ok() ? ByteResult::of(b.value) : ByteResult::failed(b.status);
  }
  // The last byte of a block: after it the line is idle, so the second half of its last stop
  // period runs into whatever follows the block (silence, which the period stream gives as a
  // gap, or noise) and says nothing about the byte, which is whole by then.
  ByteResult lastByte() {
    const FramedByte b = frame();
    return b.whole() ? ByteResult::of(b.value) : ByteResult::failed(b.status);
  }

  // The period that failed is the last one read.
  void noteDamage(std::int64_t at) {
    if (damageAt_ < 0) damageAt_ = std::max(at, in_.tell() - 2);
  }
  std::string place() { return in_.place(damageAt_ >= 0 ? damageAt_ : start_); }

  // A dropout while salvaging: the bytes it took from the block, from index i on, stay 0x00.
  // Returns the index of the last of them.
  std::size_t passOver(std::int64_t at, std::size_t i, std::size_t length) {
    const int slots = passOverDropout(in_, at, byteSamples_);
    for (int k = 1; k < slots && i + 1 < length; ++k) ++i;
    return i;
  }

  // The type bytes; false when the block ends there (block tells how).
  bool readTypeBytes(Block& block) {
    int typeBytesRead = 0;
    for (int i = 0; i < kTypeBytes; ++i) {
      const std::int64_t at = in_.tell();
      const ByteResult b = byte();
      if (salvage_) {
        // A clean first type byte of the other block type: that block is read instead.
        if (i == 0 && b.ok() && (b.value == kHeaderType || b.value == kDataType))
          block.type = b.value;
        if (b.ok() && b.value == block.type)
          ++typeBytesRead;
        else
          noteDamage(at);
        continue;
      }
      if (!b.ok() || b.value != block.type) {
        block.damaged = true;
        if (!b.ok()) {
          block.read = stopped(b.status);
          return false;
        }
        report_.lineOfNextBlock();
        report_.log.format("Bloc %02x", block.type);
        block.read = stopped(i == 0 ? status::kUnexpectedBlockType : status::kBadBlockHeader);
        return false;
      }
    }
    // Salvage keeps a block only when most of its type bytes read right: a leader followed by
    // anything else is no block.
    if (salvage_ && typeBytesRead * 2 < kTypeBytes) {
      report_.log.format("Bloc %02x%s", block.type, place().c_str());
      report_.error();
      block.read = {Vg5000BlockEnd::NotABlock};
      block.reported = false;
      return false;
    }
    return true;
  }

  void readHeader(Block& block, Vg5000Reading& reading) {
    std::vector<std::uint8_t>& content = block.content;
    content.assign(kHeaderContent, 0);
    block.length = kHeaderContent;
    for (std::size_t i = 0; i < content.size(); ++i) {
      const std::int64_t at = in_.tell();
      const FramedByte f = frame();
      const bool whole = i + 1 == content.size() ? f.whole() : f.ok();
      const ByteResult b = whole ? ByteResult::of(f.value) : ByteResult::failed(f.status);
      if (b.ok()) {
        content[i] = b.value;
        // No checksum covers a header: a bit in doubt there is damage, not a guess to keep.
        if (f.weakestMargin < kHeaderDoubtMargin) noteDamage(at);
        continue;
      }
      if (!salvage_) {
        block.damaged = true;
        block.read = stopped(b.status);
        return;
      }
      noteDamage(at);
      if (b.status == status::kEndOfInput) i = passOver(at, i, content.size());
    }
    reading.dataLength = content[kLengthOffset] | content[kLengthOffset + 1] << 8;
    reading.checksum = content[kChecksumOffset] | content[kChecksumOffset + 1] << 8;
    std::string name;
    for (int i = kNameOffset; i < kNameOffset + kNameLength && content[i] != 0; ++i)
      name += static_cast<char>(content[static_cast<std::size_t>(i)]);
    block.damaged = damageAt_ >= 0;
    reading.headerDamaged = block.damaged;
    report_.lineOfNextBlock();
    report_.log.format("Bloc d3 : type=\"%c\", nom=\"%s\"%s%s", content[kFileTypeOffset],
                       name.c_str(), block.damaged ? " - ERREUR!" : "",
                       block.damaged ? place().c_str() : "");
    if (block.damaged) report_.error();
  }

  // The data bytes are collected whole (at most 65535), then the trailing zeros, known and not
  // stored.
  void readData(Block& block, const Vg5000Reading& reading) {
    if (salvage_ && report_.mergesTakes() && reading.headerDamaged) {
      readDataToItsEnd(block, reading);
      return;
    }
    std::vector<std::uint8_t>& content = block.content;
    content.assign(static_cast<std::size_t>(reading.dataLength), 0);
    block.length = reading.dataLength;
    int sum = 0;
    bool lostByte = false;
    const bool inStep = salvage_ && report_.mergesTakes();
    if (inStep) {
      weights_.assign(kTypeBytes + content.size() + kTrailerBytes, 1.0f);
      lastGood_ = {start_, 0};
    }
    // Read by bit cells: each byte's least certain bit, for a repair by the checksum.
    std::vector<DoubtfulBit> doubtful;
    if (cells_) doubtful.resize(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
      const std::int64_t at = in_.tell();
      const FramedByte b = frame();
      if (cells_) doubtful[i] = {b.weakestBit, b.weakestMargin, at};
      if (b.ok()) {
        sum += b.value;
        content[i] = static_cast<std::uint8_t>(b.value);
        if (inStep) kept(at, kTypeBytes + i, b);
        continue;
      }
      noteDamage(at);
      lostByte = true;
      if (inStep) {
        // The bytes up to where the framing is found again stand in as 0x00, weighing nothing.
        const std::size_t end = kTypeBytes + content.size();
        // The byte read last before the damage was read as it began: it may be spoiled already.
        if (lastGood_.index + 1 == kTypeBytes + i)
          weights_[lastGood_.index] = std::min(weights_[lastGood_.index], kBeforeDamageWeight);
        const std::size_t resumed = findFramingAgain(at, kTypeBytes + i, weights_.size());
        for (std::size_t k = kTypeBytes + i; k < std::min(resumed, end); ++k) weights_[k] = 0;
        if (resumed >= end) break;
        i = resumed - kTypeBytes - 1;
        continue;
      }
      // A byte read in error is summed with its code, which shows in the checksum line;
      // salvage keeps it as 0x00.
      if (!salvage_)
        sum += b.status;
      else if (b.status == status::kEndOfInput)
        i = passOver(at, i, content.size());
    }
    sum &= 0xFFFF;
    if (cells_ && !lostByte && sum != reading.checksum) {
      const int repaired = repairOneBit(content, doubtful, sum, reading.checksum);
      if (repaired >= 0) {
        report_.log.format(
            "Bit douteux corrig\xE9 par la somme de contr\xF4le : octet %04x du bloc d6%s",
            repaired, in_.place(doubtful[static_cast<std::size_t>(repaired)].at).c_str());
        sum = reading.checksum;
      }
    }
    std::string line = formatText("Bloc d6 : long=%04x, checksum=%04x, sum=%04x - ", block.length,
                                  reading.checksum, sum);
    // A block missing a byte is never written, even if the codes happen to match the checksum:
    // it would shift every block after it in the image.
    // Merging takes, a sum met against a damaged header's checksum vouches for nothing: another
    // take's copy, or the vote, must then show the block.
    const bool good = sum == reading.checksum && !lostByte && !(inStep && reading.headerDamaged);
    block.damaged = !good;
    report_.lineOfNextBlock();
    if (!good) {
      report_.log.line(line + "ERREUR!" + place());
      if (!salvage_) {
        block.read = {Vg5000BlockEnd::BadChecksum};
        return;
      }
      report_.error();
    }
    for (int i = 0; i < kTrailerBytes; ++i) {
      // The last zero is written even when it lost its last stop period, so that the image keeps
      // its ten zeros.
      const ByteResult b = i == kTrailerBytes - 1 ? lastByte() : byte();
      if (salvage_) continue;
      if (!b.ok() || b.value != kTrailerByte) {
        block.damaged = true;
        block.read = stopped(b.ok() ? status::kBadBlockTrailer : b.status);
        return;
      }
    }
    if (good) report_.log.line(line + "OK");
  }

  // Merging takes, after a damaged header: its length may be wrong, so the block is read to
  // where its bytes end (the last kTrailerBytes read are its trailer), past damage as ever, and
  // kept damaged: another take's copy or the vote will show it.
  void readDataToItsEnd(Block& block, const Vg5000Reading& reading) {
    std::vector<std::uint8_t> bytes;
    weights_.assign(kTypeBytes, 1.0f);
    lastGood_ = {start_, 0};
    const std::size_t most = kTypeBytes + kLongestData + kTrailerBytes;
    std::int64_t goodEnd = in_.tell();
    int sum = 0;
    while (kTypeBytes + bytes.size() < most) {
      const std::int64_t at = in_.tell();
      const FramedByte b = frame();
      const std::size_t index = kTypeBytes + bytes.size();
      if (b.ok()) {
        bytes.push_back(static_cast<std::uint8_t>(b.value));
        weights_.push_back(1.0f);
        kept(at, index, b);
        goodEnd = in_.tell();
        continue;
      }
      noteDamage(at);
      if (lastGood_.index + 1 == index && lastGood_.index >= kTypeBytes)
        weights_[lastGood_.index] = std::min(weights_[lastGood_.index], kBeforeDamageWeight);
      const double reach =
          unitsBetween(in_, lastGood_.at, at) + kLongestDamageSeconds * in_.sampleRate();
      const std::size_t resumed = findFramingAgain(at, index, most, reach);
      if (resumed >= most) {
        in_.seek(goodEnd);
        break;
      }
      bytes.resize(resumed - kTypeBytes, 0);
      weights_.resize(resumed, 0.0f);
    }
    const std::size_t length = bytes.size() >= kTrailerBytes ? bytes.size() - kTrailerBytes : 0;
    block.content.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    weights_.resize(kTypeBytes + length);
    weights_.resize(kTypeBytes + length + kTrailerBytes, 1.0f);
    for (std::uint8_t v : block.content) sum += v;
    block.length = static_cast<int>(length);
    block.damaged = true;
    report_.lineOfNextBlock();
    report_.log.line(formatText("Bloc d6 : long=%04x, checksum=%04x, sum=%04x - ", block.length,
                                reading.checksum, sum & 0xFFFF) +
                     "ERREUR!" + place());
    report_.error();
  }

  // A byte read whole at stream offset `at`, its index among the block's bytes (type bytes
  // first): weighed by its least certain bit; the bytes after a failure are counted from it.
  void kept(std::int64_t at, std::size_t index, const FramedByte& b) {
    weights_[index] = static_cast<float>(std::clamp(b.weakestMargin, kLeastWeight, 1.0));
    lastGood_ = {at, index};
  }

  // How long a byte lasts: every bit lasts as long whatever its value, so the bytes read since
  // the block's start measure it, better the more of them there are.
  double byteSamplesNow() {
    if (lastGood_.index >= kTypeBytes && lastGood_.at > start_)
      return unitsBetween(in_, start_, lastGood_.at) / static_cast<double>(lastGood_.index);
    return byteSamples_;
  }

  // After a byte that failed at `at` (index `failed`): the next place from which kFramingBytes
  // bytes read with their start and stop bits right and their bits clear, at a whole number of
  // bytes from the last byte read. The stream is left there; returns the index of the byte that
  // starts there, or `count` (the stream past the block's time) when none does.
  // With `latest` (stream units from the last byte read) the search ends there rather than at
  // the block's time. A leader (more short half-waves in a row than any data holds) ends it.
  std::size_t findFramingAgain(std::int64_t at, std::size_t failed, std::size_t count,
                               double latest = -1) {
    const double due = byteSamplesNow();
    const std::int64_t size = in_.size();
    if (!(due > 0)) return count;
    if (latest < 0) latest = (static_cast<double>(count - lastGood_.index) + 1) * due;
    double units = unitsBetween(in_, lastGood_.at, at);
    std::int64_t o = at;
    int shortRun = 0;
    for (; o + 1 < size; ++o) {
      // The units up to offset o + 1, by the timeline across a gap.
      in_.seek(o);
      const int h = in_.get();
      if (h < 0) break;
      units = h == 0 ? unitsBetween(in_, lastGood_.at, o + 1) : units + h;
      if (units > latest) break;
      if (h == 0) continue;
      const bool leaderHalf =
          100 * std::fabs(h - halfMean_) <= kRestoredLeaderTolerancePercent * halfMean_;
      shortRun = leaderHalf ? shortRun + 1 : 0;
      if (shortRun >= kLeastLeader) break;
      const double steps = units / due;
      const double whole = std::round(steps);
      if (std::fabs(steps - whole) > kFramingSlack) continue;
      const auto index = lastGood_.index + static_cast<std::size_t>(std::max(0.0, whole));
      if (index <= failed) continue;
      if (index >= count) break;
      if (framedFrom(o + 1)) {
        in_.seek(o + 1);
        return index;
      }
    }
    in_.seek(o);
    return count;
  }

  // Whether kFramingBytes bytes read whole and clear from offset o; the reader's state is
  // put back.
  bool framedFrom(std::int64_t o) {
    std::optional<CellReader> saved;
    if (cells_) saved.emplace(*cells_);
    in_.seek(o);
    bool framed = true;
    for (int k = 0; k < kFramingBytes && framed; ++k) {
      const FramedByte b = frame();
      framed = b.ok() && b.weakestMargin >= kRepairMargin;
    }
    if (saved) cells_.emplace(*saved);
    return framed;
  }

  struct InStep {
    std::int64_t at = 0;
    std::size_t index = 0;
  };
  // A byte must start within this share of a byte of a whole number of bytes from the last
  // one read (a bit is 1/11 of a byte: wow over a dropout, not a bit slipped).
  static constexpr double kFramingSlack = 0.3;
  // Bytes read whole in a row that show the framing found again: noise seldom frames three.
  static constexpr int kFramingBytes = 3;
  static constexpr double kLeastWeight = 0.05;
  static constexpr float kBeforeDamageWeight = 0.5f;
  // How far past a failed byte its framing is looked for when the block's length is not known.
  static constexpr double kLongestDamageSeconds = 2.0;

  PeriodStream& in_;
  DecodeReport& report_;
  const bool salvage_;  // a byte read in error is kept as 0x00 and the block goes on
  const int threshold_;
  const double halfMean_;
  std::optional<CellReader> cells_;
  std::int64_t start_ = 0;
  std::int64_t damageAt_ = -1;  // the first error: where the damage is
  double byteSamples_ = 0;
  std::vector<float> weights_;
  InStep lastGood_;
};

}  // namespace

ByteResult readVg5000Byte(PeriodStream& in, int threshold) {
  const FramedByte b = readFramedByte(in, threshold);
  return b.ok() ? ByteResult::of(b.value) : ByteResult::failed(b.status);
}

Vg5000BlockRead readVg5000Block(PeriodStream& in, ImageSink& image, DecodeReport& report,
                                Vg5000Reading& reading, int expectedType) {
  reading.leaderFound = false;
  const Leader leader = findLeader(in, in.restored());
  if (leader.status != status::kContinue) return stopped(status::kEndOfInput);
  reading.leaderFound = true;
  bool lostTold = false;
  bool resumes = false;
  if (reading.lostAt >= 0 && unitsBetween(in, reading.lostEnd, leader.start) >
                                 kShortestBlockRestBytes * 4.0 * kBitsPerFrame * reading.lostHalf) {
    // Merging takes, a header leader that a dropout broke is one leader: when the header comes
    // no later than the longest leader after the piece before the dropout began, nothing of the
    // tape was lost there (a header lost whole would leave its data leader further on).
    resumes = report.mergesTakes() &&
              unitsBetween(in, reading.lostAt, in.tell()) <=
                  kResumedLeaderSlack * kHeaderLeaderBits * 4.0 * reading.lostHalf;
    if (!resumes) {
      report.unreadable(in, reading.lostAt);
      reading.lostAt = -1;
      lostTold = true;
    }
  }
  BlockReader reader(in, report, leader);
  const Block block = reader.read(expectedType, reading);
  // Another piece of the leader with no block after it leaves the first one waiting.
  if (resumes && block.reported && block.type != kHeaderType) {
    report.unreadable(in, reading.lostAt);
    reading.lostAt = -1;
    lostTold = true;
  }
  if (block.read.end == Vg5000BlockEnd::NotABlock) {
    if (reading.lostAt < 0 && leader.halves >= kLeaderHalvesOfABlock) {
      reading.lostAt = leader.start;
      reading.lostHalf = leader.halfMean;
    }
    reading.lostEnd = in.tell();
  } else {
    // A block is read after it, and told whatever its state.
    reading.lostAt = -1;
  }
  // The one place where a block is told and written. Salvage reads a block of the other type
  // where it comes: a header where a data block was due leaves the header before without its
  // data (told once: a leader of it may have been told just now), and a data block where a
  // header was due has none to give its length.
  if (block.reported && block.type == kHeaderType && expectedType == kDataType && !lostTold)
    report.unreadable(in, reading.lastEnd);
  if (block.reported && block.type == kDataType && expectedType == kHeaderType && !block.damaged)
    report.implausible(in, reader.start(), block.type, block.length,
                       "bloc de donn\xE9"
                       "es sans en-t\xEAte avant lui");
  else if (block.reported)
    report.block(in, reader.start(), block.type, block.length, block.damaged, reader.damageAt());
  if (block.reported && block.damaged && !reader.weights().empty())
    report.weighLastBlock(reader.weights());
  if (block.read.end == Vg5000BlockEnd::Written) {
    image.fill(block.type, kTypeBytes);
    image.write(block.content.data(), block.content.size());
    if (block.type == kDataType) image.fill(kTrailerByte, kTrailerBytes);
    reading.lastEnd = in.tell();
  }
  return block.read;
}

StatusCode decodeVg5000Blocks(PeriodStream& in, ImageSink& image, DecodeReport& report) {
  Vg5000Reading reading;
  Vg5000BlockRead r;
  int expected = kHeaderType;
  for (;;) {
    r = readVg5000Block(in, image, report, reading, expected);
    if (r.end != Vg5000BlockEnd::Written && r.end != Vg5000BlockEnd::NotABlock) break;
    expected = report.lastType == kHeaderType ? kDataType : kHeaderType;
  }
  StatusCode s = r.end == Vg5000BlockEnd::BadChecksum ? status::kStoppedAtBadChecksum : r.status;
  if (reading.lostAt >= 0) {
    // That leader was the last thing on the tape: its block is lost, whatever it was.
    report.unreadable(in, reading.lostAt);
  } else if (s == status::kEndOfInput && !reading.leaderFound && expected == kDataType) {
    // The header announced a data block that never came.
    report.cut(in.tell(), true);
  } else if ((s == status::kEndOfInput && reading.leaderFound) ||
             (s != status::kEndOfInput && in.tell() >= in.size())) {
    // Silence or the end of the recording inside a block.
    report.cut(in.tell(), false);
    s = status::kEndOfInput;
  }
  return s;
}

Decoder vg5000Decoder() {
  return Decoder{PeriodMode::FullPeriods, signal::SignalBand{kLowestToneHz, kHighestToneHz},
                 decodeVg5000Blocks, &vg5000::takeFormat()};
}

StatusCode vg5000WavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette VG5000 : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  // The histogram shows full periods.
  return runDecoder(ctx, vg5000Decoder());
}

}  // namespace ferrotape
