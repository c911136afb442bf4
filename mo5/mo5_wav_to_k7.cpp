// Decoding of an MO5/MO6 recording into MOK7 records, one per block found, or into the
// emulators' raw .k7: leaders measured, bits and bytes read from half-periods, blocks found by
// their sync pair and read after it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "mo5/mo5.h"
#include "mo5/mo5_lost_block.h"
#include "mo5/mo5_takes.h"
#include "signal/decode_driver.h"
#include "signal/signal_band.h"

namespace ferrotape {

namespace {

using namespace mo5;

constexpr PeriodMode kHalfWaves = PeriodMode::HalfWaves;

// The silence grows with every half-period set aside; a long noisy stretch must not wrap it.
void addToSilence(Mo5Leader& leader, int halfPeriod) {
  leader.silence = saturate32(std::int64_t{leader.silence} + halfPeriod);
}

// The silence measured at the recording's rate, as samples at 44100 per second. A header rate
// of 0 cannot scale anything: the count is kept as it is.
std::int32_t silenceAtRecordRate(std::int32_t silence, std::int32_t sampleRate) {
  if (sampleRate <= 0) return silence;
  return saturate32(std::int64_t{silence} * kRecordSampleRate / sampleRate);
}

// Bits to bytes: a 0 bit is one long half-period, a 1 bit two short ones. A gap read as a
// short half-period is noted (the first one only), so that a block that loses its checksum can
// tell where.
class ByteReader {
 public:
  ByteReader(PeriodStream& periods, std::int32_t threshold, Mo5Reading reading = Mo5Reading::Halves)
      : periods_(periods),
        threshold_(threshold),
        pairs_(reading == Mo5Reading::Pairs),
        clock_(reading == Mo5Reading::Clock),
        cell_(kCellPerThreshold * threshold),
        consumed_(periods.tell()) {}

  ByteResult next() {
    if (clock_) return nextByClock();
    int value = 0;
    for (int i = 0; i < kBitsPerByte; ++i) {
      int h = periods_.read(kHalfWaves);
      if (h < 0) return ByteResult::failed(status::kEndOfInput);
      if (h == 0) noteGap();
      value <<= 1;
      float margin = 0;
      const bool one = isShort(h, margin);
      if (one) {
        value |= 1;
        const int second = periods_.read(kHalfWaves);  // second half of the 1 bit
        if (second == 0) noteGap();
        margin = std::min(margin, shortMargin(second));
        // A half under half a 1 bit's is a spurious pair of crossings (a codec's ringing, a
        // click): a 0 split by one reads as two 1 bits, the bits after it are shifted, and an
        // 8-bit sum may still pass.
        if (h * 3 < threshold_ || (second > 0 && second * 3 < threshold_)) {
          margin = 0;
          if (slip_ < 0) slip_ = periods_.tell() - 1;
        }
      }
      judge(i, one, h == 0 ? 0 : margin);
    }
    return ByteResult::of(value);
  }
  // The bits of the byte read last, least significant first, each with how clearly it was
  // judged: 1 for a clean half (or crossing) of a clean tape.
  const std::array<signal::SoftBit, kBitsPerByte>& judged() const { return judged_; }
  // The stream's offset of the first gap read, -1 when none was.
  std::int64_t firstGap() const { return firstGap_; }
  // The offset of the first 1 bit with a spurious pair of crossings in it, -1 when none had.
  std::int64_t slip() const { return slip_; }
  // The bit clock reads crossings ahead of the bit it decides: the stream is put back just past
  // the last one it took.
  void settle() {
    if (clock_) periods_.seek(consumed_);
  }

 private:
  // The threshold is 0.8 of a cell: the leader's mean half-period over its 10 per byte.
  static constexpr double kCellPerThreshold = 1.25;
  // A crossing within a quarter cell of the clock's bit start is hiss (the start's own crossing
  // was taken); one in the cell's middle half is a 1 bit's; one within a quarter cell of its
  // end is the next bit's start.
  static constexpr double kQuarter = 0.25;
  // The clock moves halfway to each bit start found: a crossing moved by the coupling or the
  // hiss pulls it by half as much, a speed drifting with wow is followed within a few bits.
  static constexpr double kPull = 0.5;

  // The crossing after those pending, read from the stream: false at its end.
  bool readCrossing() {
    const int h = periods_.read(kHalfWaves);
    if (h < 0) return false;
    if (h == 0) noteGap();
    // A gap marker stands for its samples of silence.
    time_ += h == 0 ? signal::kMarkerSamples : h;
    pending_[count_] = {time_, periods_.tell()};
    ++count_;
    return true;
  }
  // The time of the first crossing pending, or -1 at the end of the stream.
  double peek() {
    if (count_ == 0 && !readCrossing()) return -1;
    return pending_[0].time;
  }
  void take() {
    consumed_ = pending_[0].offset;
    for (int i = 1; i < count_; ++i) pending_[i - 1] = pending_[i];
    --count_;
  }

  ByteResult nextByClock() {
    int value = 0;
    for (int i = 0; i < kBitsPerByte; ++i) {
      double c = peek();
      while (c >= 0 && c < start_ + kQuarter * cell_) {
        take();
        c = peek();
      }
      if (c < 0) return ByteResult::failed(status::kEndOfInput);
      value <<= 1;
      // A 1 bit's crossing best lies mid-cell, the next bit's start a whole cell on.
      const double r = (c - start_) / cell_;
      const bool one = c < start_ + (1 - kQuarter) * cell_;
      if (one) {
        value |= 1;
        take();
        c = peek();
      }
      judge(i, one,
            one ? (kQuarter - std::abs(r - 0.5)) / kQuarter : (r - 1 + kQuarter) / kQuarter);
      const double predicted = start_ + cell_;
      if (c >= 0 && c < predicted + kQuarter * cell_) {
        start_ = predicted + kPull * (c - predicted);
        take();
      } else {
        start_ = predicted;  // the bit start was lost: the clock runs on
      }
    }
    return ByteResult::of(value);
  }

  // The threshold is 0.8 of a cell (the leader's mean half-period over its 10 per byte). Two
  // halves of a 1 bit span one cell, a long half and the next at least 1.5 cells: their sum is
  // parted at 1.25 cells, i.e. 25/16 of the threshold. Only halves closer to the threshold than
  // a clean short one (0.625 of it) or a long one (1.25 of it) are judged so.
  // `margin`: how far the half (or the pair) lies from where the judgement parts them, against
  // the way from there to a clean one.
  bool isShort(int h, float& margin) {
    const bool shortHalf = h < threshold_;
    margin =
        shortHalf ? shortMargin(h) : static_cast<float>(h - threshold_) / (kLongOver * threshold_);
    if (!pairs_ || h <= 0 || 8 * h <= 5 * threshold_ || 4 * h >= 5 * threshold_) return shortHalf;
    const std::int64_t at = periods_.tell();
    const int next = periods_.read(kHalfWaves);
    periods_.seek(at);
    if (next <= 0) return shortHalf;
    margin = static_cast<float>(std::abs(16 * (h + next) - 25 * threshold_)) /
             static_cast<float>(5 * threshold_);
    return 16 * (h + next) < 25 * threshold_;
  }
  // A clean short half is 0.625 of the threshold, a clean long one 1.25 of it.
  static constexpr float kShortUnder = 0.375f;
  static constexpr float kLongOver = 0.25f;
  float shortMargin(int h) const {
    if (h <= 0) return 0;
    return static_cast<float>(threshold_ - h) / (kShortUnder * threshold_);
  }
  // Read order is most significant first. A margin past a clean one's says no more.
  void judge(int read, bool one, double margin) {
    judged_[static_cast<std::size_t>(kBitsPerByte - 1 - read)] = {
        one, static_cast<float>(std::clamp(margin, 0.0, 1.5))};
  }

  void noteGap() {
    if (firstGap_ < 0) firstGap_ = periods_.tell() - 1;
  }

  struct Crossing {
    double time;
    std::int64_t offset;  // the stream's offset just past it
  };

  PeriodStream& periods_;
  std::int32_t threshold_;
  bool pairs_;
  bool clock_;
  double cell_;
  std::int64_t firstGap_ = -1;
  std::int64_t slip_ = -1;
  // The bit clock's state: the time of the last crossing read and of the current bit's start
  // (from where the reader began), the crossings read and not yet taken.
  double time_ = 0;
  double start_ = 0;
  std::array<Crossing, 4> pending_{};
  int count_ = 0;
  std::int64_t consumed_;
  std::array<signal::SoftBit, kBitsPerByte> judged_{};
};

// Why a block read is not good, when it is not.
enum class BlockOutcome { Good, BadChecksum, Cut };

// A block as read after its sync pair.
struct ReadBlock {
  std::int64_t start = 0;                           // the offset of its sync pair
  std::array<std::uint8_t, kLongestBlock> bytes{};  // from the sync pair to the checksum
  int size = 0;
  int type = 0;
  int length = 0;  // the length byte as read
  int count = 0;   // payload bytes
  int checksum = 0;
  int total = 0;  // payload + checksum modulo 256: 0 for a good block
  std::int64_t firstGap = -1;
  bool headCut = false;   // the stream ended before the type and length were read
  bool cut = false;       // the stream ended inside the block
  bool slipped = false;   // a bit may have been added: the sum proves nothing
  signal::SoftBits bits;  // from the sync pair to the checksum, when kept

  BlockOutcome outcome() const {
    if (cut) return BlockOutcome::Cut;
    return total == 0 && !slipped ? BlockOutcome::Good : BlockOutcome::BadChecksum;
  }
  // The length the log and the report give: a length byte 0 is 256.
  int shownLength() const { return length == 0 ? 256 : length; }
  const std::uint8_t* payload() const { return bytes.data() + 4; }
};

// The bytes of the block after the sync pair just read. Once the stream ends, every byte left
// reads as 0x00 and nothing more is read.
ReadBlock readBlockBytes(PeriodStream& periods, std::int32_t threshold, Mo5Reading reading,
                         std::int64_t start, bool keepBits) {
  ReadBlock block;
  block.start = start;
  ByteReader reader(periods, threshold, reading);
  // The sync pair was found as such; a byte past the stream's end is a 0 with no margin.
  auto keep = [&](int value, float margin) {
    for (int k = 0; k < kBitsPerByte; ++k) block.bits.push_back({((value >> k) & 1) != 0, margin});
  };
  if (keepBits) {
    keep(kSyncFirst, 1.0f);
    keep(kSyncSecond, 1.0f);
  }
  auto next = [&]() {
    ByteResult b = block.cut ? ByteResult::failed(status::kEndOfInput) : reader.next();
    if (b.ok()) {
      if (keepBits)
        block.bits.insert(block.bits.end(), reader.judged().begin(), reader.judged().end());
      return int{b.value};
    }
    block.cut = true;
    if (keepBits) keep(0, 0.0f);
    return 0;
  };
  block.bytes[block.size++] = kSyncFirst;
  block.bytes[block.size++] = kSyncSecond;
  block.type = next();
  block.length = next();
  block.headCut = block.cut;
  if (!block.headCut) {
    block.bytes[block.size++] = static_cast<std::uint8_t>(block.type);
    block.bytes[block.size++] = static_cast<std::uint8_t>(block.length);
    // The machine counts the payload modulo 256, as playback does: a length byte 1 carries 255
    // bytes, and reading none would leave them to be taken for the next blocks.
    block.count = (block.length - kLengthOverhead) & 0xFF;
    int sum = 0;
    for (int i = 0; i < block.count; ++i) {
      int b = next();
      block.bytes[block.size++] = static_cast<std::uint8_t>(b);
      sum += b;
    }
    block.checksum = next();
    block.bytes[block.size++] = static_cast<std::uint8_t>(block.checksum);
    block.total = (sum + block.checksum) & 0xFF;
  }
  block.firstGap = reader.firstGap();
  block.slipped = reader.slip() >= 0;
  // The pair's place is told only where it alone makes the block damaged.
  if (block.firstGap < 0 && block.total == 0 && !block.cut) block.firstGap = reader.slip();
  reader.settle();
  return block;
}

void logNameLine(const Log& log, const ReadBlock& block, std::int32_t bitRate) {
  std::string name(kNameColumns, ' ');
  std::string extension(kExtensionColumns, ' ');
  for (int i = 0; i < kNameColumns + kExtensionColumns && i < block.count; ++i) {
    char c = block.payload()[i] == 0 ? ' ' : static_cast<char>(block.payload()[i]);
    if (i < kNameColumns)
      name[i] = c;
    else
      extension[i - kNameColumns] = c;
  }
  // The payload is shown as data, never used as a format.
  log.line("Fichier : " + name + "." + extension +
           " - D\xE9"
           "bit bloc 00 = " +
           std::to_string(bitRate) + " bauds");
}

// Why a block read with a right checksum is none the machine writes, or null. `seen` is null
// when the block is read alone, with no file around it to judge it by.
const char* implausibility(const ReadBlock& block, const Mo5Sightings* seen) {
  if (block.type != kNameBlock && block.type != kDataBlock && block.type != kEndBlock)
    return "type inconnu";
  if (seen && block.type == kDataBlock && !seen->fileOpen)
    return "bloc de donn\xE9"
           "es sans bloc de nom avant lui";
  return nullptr;
}

// The block's lines in the log, and the block in the report.
void tellBlock(PeriodStream& periods, const ReadBlock& block, std::int32_t bitRate,
               DecodeReport& report, const Mo5Sightings* seen) {
  if (block.type == kNameBlock) {
    report.log.line("");
    logNameLine(report.log, block, bitRate);
  }
  const bool good = block.outcome() == BlockOutcome::Good;
  const char* implausible = good ? implausibility(block, seen) : nullptr;
  if (!implausible) {
    report.block(periods, block.start, block.type, block.shownLength(), !good, block.firstGap);
    report.bitsOfLastBlock(block.bits);
  }
  report.log.format(
      "Bloc(3c5a) %02X : long=%i, checksum=%02x, sum=%02x - %s%s", block.type, block.shownLength(),
      block.checksum, block.total, good ? "OK" : "ERREUR!",
      good ? "" : periods.place(block.firstGap >= 0 ? block.firstGap : block.start).c_str());
  if (implausible) {
    report.implausible(periods, block.start, block.type, block.shownLength(), implausible);
    report.bitsOfLastBlock(block.bits);
  }
  if (!good) {
    report.error();
    report.log.format("                Offset=%04llx",
                      static_cast<unsigned long long>(periods.tell()));
  }
}

void putLe32(ImageSink& image, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image.put(static_cast<int>((value >> (8 * i)) & 0xFF));
}

void writeBlock(ImageSink& image, const ReadBlock& block, const Mo5Leader& leader,
                std::int32_t sampleRate, Mo5ImageKind kind) {
  // The emulators' raw image has no place for the measured timing: the leader is all it keeps.
  if (kind == Mo5ImageKind::Records) {
    for (char c : kRecordTag) image.put(static_cast<unsigned char>(c));
    putLe32(image, leader.bitRate > kHighRateBauds ? 1 : 0);
    putLe32(image, static_cast<std::uint32_t>(silenceAtRecordRate(leader.silence, sampleRate)));
    putLe32(image, static_cast<std::uint32_t>(leader.syncBytes));
  }
  // A raw image is played by emulators as it stands, so it gets at least the leader the machine
  // needs to lock on, as our own playback gives it.
  const int leaderBytes = kind == Mo5ImageKind::Raw ? std::max(leader.syncBytes, kFewestLeaderBytes)
                                                    : std::max(leader.syncBytes, 0);
  image.fill(kLeaderByte, static_cast<std::size_t>(leaderBytes));
  image.write(block.bytes.data(), static_cast<std::size_t>(block.size));
}

// The leader still waiting for its block had none: the block is told unreadable.
void reportPending(PeriodStream& periods, DecodeReport& report, Mo5Sightings& seen) {
  if (seen.pendingStart < 0) return;
  report.unreadable(periods, seen.pendingStart);
  seen.pendingStart = -1;
  // The lost block may have been the file's name block: its data blocks are not told again.
  seen.fileOpen = true;
}

// A leader with no sync pair after it: a long one waits for the next leader to tell whether it
// was a leader broken by noise (the next one resumes it) or a block whose sync pair was lost.
void noteNoSync(PeriodStream& periods, const Mo5Leader& leader, Mo5Sightings& seen) {
  if (seen.pendingStart >= 0) {
    seen.pendingEnd = periods.tell();
  } else if (leader.syncBytes - 1 >= kLeaderBytesOfABlock) {
    seen.pendingStart = leader.start;
    seen.pendingEnd = periods.tell();
    seen.pendingRate = leader.bitRate;
  }
}

// The stream's units from one offset to a later one: by the timeline when there is one, else by
// the lengths between them (a gap marker standing for its samples).
double unitsBetween(PeriodStream& periods, std::int64_t from, std::int64_t to) {
  if (periods.hasTimeline())
    return (periods.seconds(to) - periods.seconds(from)) * periods.sampleRate();
  const std::int64_t back = periods.tell();
  periods.seek(from);
  double units = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const int h = periods.get();
    if (h < 0) break;
    units += h == 0 ? signal::kMarkerSamples : h;
  }
  periods.seek(back);
  return units;
}

// A block's body between the last block read in an open file and a new leader, with no leader
// or sync pair left before it (a dropout took them): told at its start.
void lookForLostBody(PeriodStream& periods, const Mo5Leader& leader, DecodeReport& report,
                     Mo5Sightings& seen) {
  const std::int64_t from = std::max(seen.lastBlockEnd, seen.scannedTo);
  // A leader waiting for its block tells that block itself: its stretch is not looked at.
  const std::int64_t to = seen.pendingStart >= 0 ? seen.pendingStart : leader.start;
  seen.scannedTo = std::max(seen.scannedTo, leader.start);
  if (!seen.fileOpen || (report.lastType != kNameBlock && report.lastType != kDataBlock)) return;
  // A damaged block may have been read short (noise read as bits, a length byte bent): the rest
  // of its own body follows it, and the block is told already.
  if (!seen.lastBlockGood) return;
  const std::int64_t body = findLostBody(periods, from, to, leader.bitRate);
  if (body >= 0) report.unreadable(periods, body);
}

// A new leader found: one waiting before it that it does not resume lost its block.
void noteLeader(PeriodStream& periods, const Mo5Leader& leader, DecodeReport& report,
                Mo5Sightings& seen) {
  lookForLostBody(periods, leader, report, seen);
  if (seen.pendingStart < 0) return;
  const double rest = seen.pendingRate > 0 ? double{kShortestBlockRestBytes * kBitsPerByte} *
                                                 periods.sampleRate() / seen.pendingRate
                                           : 0;
  if (unitsBetween(periods, seen.pendingEnd, leader.start) > rest)
    reportPending(periods, report, seen);
}

StatusCode readBlockAfterSync(PeriodStream& periods, const Mo5Leader& leader, ImageSink& image,
                              DecodeReport& report, Mo5ImageKind kind, Mo5Sightings* seen) {
  // The block starts with its sync pair, read just before (24 half-periods).
  const std::int64_t after = periods.tell();
  const std::int64_t start = std::max<std::int64_t>(after - kSyncHalfPeriods, 0);
  ReadBlock block =
      readBlockBytes(periods, leader.threshold, leader.reading, start, report.keepsBits());
  // A block that fails its checksum is read again the other ways; another reading is kept only
  // when it is good, so a block read well stays as it was. It must also agree on the type and
  // the length: a length read one more takes in the next byte, and when that reads 0x00 an 8-bit
  // sum stays right over a block that is not the tape's.
  for (Mo5Reading other : {Mo5Reading::Pairs, Mo5Reading::Clock}) {
    if (block.outcome() == BlockOutcome::Good || block.headCut || other == leader.reading) continue;
    const std::int64_t end = periods.tell();
    periods.seek(after);
    ReadBlock again = readBlockBytes(periods, leader.threshold, other, start, report.keepsBits());
    if (again.outcome() == BlockOutcome::Good && again.type == block.type &&
        again.length == block.length)
      block = again;
    else
      periods.seek(end);
  }
  if (block.headCut || (block.cut && !report.salvage)) {
    report.block(periods, block.start, -1, 0, true, block.firstGap);
    return status::kTruncatedInput;
  }
  // An end block read whole with no block of its file before it: the file's name and data
  // blocks were there and none was read, so they are told lost rather than dropped unseen.
  if (seen && block.type == kEndBlock && !seen->fileOpen && block.outcome() == BlockOutcome::Good)
    report.unreadable(periods, seen->fileFrom);
  tellBlock(periods, block, leader.bitRate, report, seen);
  // A file told once: the data blocks after the first one of a file without its name block
  // are not told again.
  if (seen && block.type != kEndBlock) seen->fileOpen = true;
  if (seen && block.type == kEndBlock) {
    seen->fileOpen = false;
    seen->fileFrom = periods.tell();
  }
  if (seen) {
    seen->lastBlockEnd = periods.tell();
    seen->lastBlockGood = block.outcome() == BlockOutcome::Good;
  }
  writeBlock(image, block, leader, periods.sampleRate(), kind);
  return block.cut ? status::kTruncatedInput : status::kContinue;
}

StatusCode decodeBlocks(PeriodStream& periods, ImageSink& image, DecodeReport& report,
                        Mo5ImageKind kind) {
  Mo5Leader leader;
  Mo5Sightings seen;
  StatusCode r;
  do {
    r = findMo5Block(periods, leader, report, seen);
    if (r == status::kContinue) r = readMo5Block(periods, leader, image, report, kind, seen);
  } while (r == status::kContinue);
  reportPending(periods, report, seen);
  if (r == status::kTruncatedInput) {
    report.cut(periods.tell(), false);
  } else if (report.lastType == kNameBlock) {
    // A name block announces the file's data blocks.
    report.cut(periods.tell(), true);
  } else if (report.lastType == kDataBlock) {
    // A file ends with its end block: a recording that stops after a data block lost it, and
    // maybe data blocks before it.
    report.unreadable(periods, seen.lastBlockEnd);
  }
  return status::kEndOfInput;
}

}  // namespace

ByteResult readMo5Byte(PeriodStream& periods, std::int32_t threshold, Mo5Reading reading) {
  ByteReader reader(periods, threshold, reading);
  const ByteResult b = reader.next();
  reader.settle();
  return b;
}

namespace {

// The two bytes after a leader as one identifier, or -1 when the stream ends first.
int readIdentifier(PeriodStream& periods, std::int32_t threshold, Mo5Reading reading) {
  ByteReader reader(periods, threshold, reading);
  ByteResult first = reader.next();
  ByteResult second = first.ok() ? reader.next() : first;
  reader.settle();
  if (!second.ok()) return -1;
  return (first.value << 8) | second.value;
}

}  // namespace

StatusCode findMo5Leader(PeriodStream& periods, Mo5Leader& leader) {
  leader = Mo5Leader{};
  std::int64_t p = periods.tell();
  for (;;) {
    periods.seek(p);
    std::array<int, kWindowHalfPeriods> window;
    bool gap = false;
    int sum = 0;
    for (int& h : window) {
      h = periods.read(kHalfWaves);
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

    std::int64_t leaderSum = 0;
    bool outOfRange = false;
    for (int h : window) {
      if (h < d || h > u) {
        addToSilence(leader, h);
        outOfRange = true;
        break;
      }
      leaderSum += h;
    }
    if (outOfRange) {
      ++p;
      continue;
    }
    int h = periods.read(kHalfWaves);
    if (h < 0) return status::kEndOfInput;
    leaderSum += h;
    if (h >= d) {
      p += kWindowHalfPeriods;
      continue;
    }
    // Seven 0 bits and the first half of the 1 bit: one leader byte.
    h = periods.read(kHalfWaves);
    if (h < 0) return status::kEndOfInput;
    leaderSum += h;
    std::int64_t bytes = 1;

    std::int64_t q = 0;
    for (;;) {
      q = periods.tell();
      std::int64_t byteSum = 0;
      bool ended = false;
      for (int i = 0; i < kWindowHalfPeriods && !ended; ++i) {
        h = periods.read(kHalfWaves);
        if (h < 0) return status::kEndOfInput;
        if (h < d || h > u) {
          addToSilence(leader, h);
          ended = true;
        }
        byteSum += h;
      }
      if (ended) break;
      h = periods.read(kHalfWaves);
      if (h < 0) return status::kEndOfInput;
      if (h >= d) break;
      byteSum += h;
      h = periods.read(kHalfWaves);
      if (h < 0) return status::kEndOfInput;
      byteSum += h;
      ++bytes;
      leaderSum += byteSum;
    }

    if (bytes < kFewestLeaderBytesFound) {
      p = periods.tell();
      continue;
    }
    leader.threshold = static_cast<std::int32_t>((leaderSum + 5 * bytes) / (10 * bytes));
    leader.bitRate = saturate32(bytes * periods.sampleRate() * kBitsPerByte / leaderSum);
    leader.syncBytes = saturate32(bytes + 1);
    leader.start = p;
    periods.seek(q);
    return status::kContinue;
  }
}

StatusCode findMo5Block(PeriodStream& periods, Mo5Leader& leader, DecodeReport& report,
                        Mo5Sightings& seen) {
  for (;;) {
    if (findMo5Leader(periods, leader) != status::kContinue) return status::kEndOfInput;
    noteLeader(periods, leader, report, seen);
    const std::int64_t after = periods.tell();
    int identifier = readIdentifier(periods, leader.threshold, Mo5Reading::Halves);
    // The sync pair may be there with its crossings moved or lost: read again the other ways.
    for (Mo5Reading other : {Mo5Reading::Pairs, Mo5Reading::Clock}) {
      if (identifier == kSyncIdentifier) break;
      const std::int64_t end = periods.tell();
      periods.seek(after);
      if (readIdentifier(periods, leader.threshold, other) == kSyncIdentifier) {
        identifier = kSyncIdentifier;
        leader.reading = other;
      } else {
        periods.seek(end);
      }
    }
    if (identifier < 0) {
      noteNoSync(periods, leader, seen);
      return status::kEndOfInput;
    }
    if (identifier == kSyncIdentifier) {
      // The block after it is read, and told whatever its state.
      seen.pendingStart = -1;
      return status::kContinue;
    }
    report.log.format("Bloc %04x inconnu%s", identifier, periods.place(periods.tell()).c_str());
    report.error();
    noteNoSync(periods, leader, seen);
  }
}

StatusCode readMo5Block(PeriodStream& periods, const Mo5Leader& leader, ImageSink& image,
                        DecodeReport& report, Mo5ImageKind kind) {
  return readBlockAfterSync(periods, leader, image, report, kind, nullptr);
}

StatusCode readMo5Block(PeriodStream& periods, const Mo5Leader& leader, ImageSink& image,
                        DecodeReport& report, Mo5ImageKind kind, Mo5Sightings& seen) {
  return readBlockAfterSync(periods, leader, image, report, kind, &seen);
}

StatusCode decodeMo5Blocks(PeriodStream& periods, ImageSink& image, DecodeReport& report) {
  return decodeBlocks(periods, image, report, Mo5ImageKind::Records);
}

StatusCode decodeMo5RawBlocks(PeriodStream& periods, ImageSink& image, DecodeReport& report) {
  return decodeBlocks(periods, image, report, Mo5ImageKind::Raw);
}

Decoder mo5Decoder(bool raw) {
  const signal::SignalBand band{kLowestToneHz, kHighestToneHz, true};
  return Decoder{kHalfWaves, band, raw ? decodeMo5RawBlocks : decodeMo5Blocks, &mo5::takeFormat()};
}

StatusCode mo5WavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette MO5 : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  return runDecoder(ctx, mo5Decoder(ctx.options.emulatorImage));
}

}  // namespace ferrotape
