// Decoding of a TO7/TO8 recording into the emulators' .k7 byte stream: fillers, then each block
// found, from its sync pair to its checksum.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "core/stop.h"
#include "signal/audio_input.h"
#include "signal/decode_driver.h"
#include "signal/front_end.h"
#include "signal/signal_band.h"
#include "to7/to7.h"
#include "to7/to7_lost_block.h"
#include "to7/to7_takes.h"

namespace ferrotape {

namespace {

using namespace to7;

// Below this rate the 6300 Hz tone cannot be told from the 4500 Hz one; far above it the
// header is not a recording's.
constexpr std::int32_t kLowestSampleRate = 16000;
constexpr std::int32_t kHighestSampleRate = 1000000;
// A recording's rate must be above twice the 1 tone to hold it at all.
constexpr std::int32_t kLowestToneRate = 2 * kOneTone;
// The bit length follows the tape's speed within this fraction of the nominal one.
constexpr double kSpeedTolerance = 0.1;
// Runs of idle half-waves averaged for one measure of the speed.
constexpr int kIdleRunsLearnt = 128;
// Unreadable bytes between two blocks, or after the last one, from this many on: likely a lost
// block, reported and counted (a click or two at a motor start gives fewer).
constexpr int kStrayBytesReported = 5;
// After a file's last data block the machine writes its end block within a motor gap, its
// fillers and the block itself: a recording that goes on this far past it (twice the gap,
// room for the fillers and a slow tape) without an end block lost it.
constexpr double kEndBlockDueBits = 2.0 * kMotorGapBits;
// After a dropout inside a block the bytes are looked for on the grid of the last good one,
// this far (in bits) on either side of their place; a free search would fall into step on
// some 0 bit in the middle of a byte.
constexpr double kGridTolerance = 0.5;
// A data bit whose mean half-wave lies within this part of the way from the split between the
// tones to either tone is in doubt. The 8-bit sum catches any one wrong bit, but two wrong bits
// cancel in it when they are the same bit of two bytes read one as 0 and one as 1, or both the
// top bit: a block with a right sum and such a pair in doubt is not taken for good. Only on a
// stream fine enough: where one unit of it moves a window's mean half-wave by more than this
// part of the way, every bit would look in doubt.
constexpr double kDoubtfulMargin = 0.25;
// Half-waves of the 1 tone in a bit's window, less one: the mean's divisor.
constexpr double kWindowSteps = 2 * kBitWindowHalfWidth * kOneHalfWaves - 1;
// Bits of crossings kept behind the last byte read, for a search on the grid.
constexpr double kKeptBits = kLongestPauseBits + 2 * kBitsPerByte;

// The zero crossings of the period stream as times in samples, read on demand; those passed
// are forgotten, so memory stays small whatever the length of the recording.
class Crossings {
 public:
  explicit Crossings(PeriodStream& periods) : periods_(periods) {}

  // True when crossing i exists (reading up to it).
  bool has(std::int64_t i) {
    while (i >= base_ + static_cast<std::int64_t>(times_.size()))
      if (!readOne()) return false;
    return true;
  }
  double at(std::int64_t i) const { return static_cast<double>(times_[i - base_]); }
  // Offset in the period stream of the half-wave that starts at crossing i.
  // Every byte before it is a crossing or a marker: the crossings' count is the index.
  std::int64_t offsetOf(std::int64_t i) const {
    auto run = std::upper_bound(markerRuns_.begin(), markerRuns_.end(), i,
                                [](std::int64_t v, const MarkerRun& r) { return v < r.crossing; });
    const std::int64_t markers = run == markerRuns_.begin() ? 0 : std::prev(run)->markers;
    return firstOffset_ + i + markers + 1;
  }
  // Index of the first crossing at or after time t (reading up to it); past the last crossing
  // when the stream ends first.
  std::int64_t firstFrom(double t) {
    // Times are whole samples: the first at or after t is the first at or after its ceiling.
    const std::int64_t bound = t >= kNever ? std::numeric_limits<std::int64_t>::max()
                                           : static_cast<std::int64_t>(std::ceil(t));
    readUpTo(bound);
    // The searches move a few crossings at a time: from the last answer, a short walk finds
    // the place most often; a longer jump is searched.
    const std::size_t size = times_.size();
    std::size_t i = std::min(hint_, size);
    int steps = 0;
    while (i < size && times_[i] < bound && ++steps < kWalk) ++i;
    while (i > 0 && times_[i - 1] >= bound && ++steps < kWalk) --i;
    if (steps >= kWalk)
      i = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), bound) -
                                   times_.begin());
    hint_ = i;
    return base_ + static_cast<std::int64_t>(i);
  }
  // The time of the last crossing read (0 before any).
  double last() const { return times_.empty() ? 0 : static_cast<double>(times_.back()); }
  // The offset just past the last byte read.
  std::int64_t end() const { return periods_.tell(); }
  // Crossings before index i are no longer needed.
  void forget(std::int64_t i) {
    const std::int64_t drop = std::min<std::int64_t>(i - base_, times_.size());
    if (drop < kCompactAfter || drop < static_cast<std::int64_t>(times_.size()) / 2) return;
    times_.erase(times_.begin(), times_.begin() + drop);
    base_ += drop;
    // The runs before the last one at or before the first crossing kept no longer count.
    auto run = std::upper_bound(markerRuns_.begin(), markerRuns_.end(), base_,
                                [](std::int64_t v, const MarkerRun& r) { return v < r.crossing; });
    if (run - markerRuns_.begin() > 1) markerRuns_.erase(markerRuns_.begin(), std::prev(run));
    hint_ = hint_ > static_cast<std::size_t>(drop) ? hint_ - static_cast<std::size_t>(drop) : 0;
  }

 private:
  static constexpr std::int64_t kCompactAfter = 4096;
  static constexpr int kWalk = 16;
  // Past any recording's length in samples.
  static constexpr double kNever = 9.0e18;

  bool readOne() {
    const std::size_t before = times_.size();
    readUpTo(clock_ + 1);
    return times_.size() > before;
  }
  // Reads crossings until one is at or after `bound`, or the stream ends.
  void readUpTo(std::int64_t bound) {
    // Read straight from the bytes: this loop takes every half-wave of the recording.
    const StreamHandle& bytes = periods_.bytes();
    if (!bytes) return;
    ByteStream& in = *bytes;
    if (firstOffset_ < 0) firstOffset_ = in.tell();
    std::int64_t clock = clock_;
    while (times_.empty() || times_.back() < bound) {
      const int h = in.get();
      if (h < 0) break;
      // A marker stands for a long stretch without crossing (silence or a gap).
      clock += h == 0 ? signal::kMarkerSamples : h;
      if (h == 0) {
        ++markers_;
        continue;
      }
      if (markerRuns_.empty() ? markers_ != 0 : markerRuns_.back().markers != markers_)
        markerRuns_.push_back({base_ + static_cast<std::int64_t>(times_.size()), markers_});
      times_.push_back(clock);
    }
    clock_ = clock;
  }

  PeriodStream& periods_;
  std::vector<std::int64_t> times_;
  // Where the count of markers read changes: from crossing `crossing` on, `markers` markers
  // came before. Silences and gaps only, so few.
  struct MarkerRun {
    std::int64_t crossing;
    std::int64_t markers;
  };
  std::vector<MarkerRun> markerRuns_;
  std::int64_t markers_ = 0;
  std::int64_t firstOffset_ = -1;  // the stream's offset when the first byte was read
  std::int64_t base_ = 0;
  std::int64_t clock_ = 0;
  std::size_t hint_ = 0;  // index (in times_) of the last search's answer
};

constexpr int kNoTone = -1;
constexpr int kEndOfStream = -1;
constexpr int kPause = -2;

struct ByteRead {
  int value = 0;              // 0 to 255, or kEndOfStream / kPause
  bool framed = true;         // start bit, data bits and stop bit all read as such
  bool clean = true;          // only the idle tone came between the search's start and this byte
  double edge = 0;            // where the start bit begins, in samples
  std::int64_t offset = 0;    // the period stream's offset of that place
  std::uint8_t doubtful = 0;  // the data bits whose tone lay close to the split between tones
  // How far each data bit's tone lay from the split, as a part of the way to a clean tone (0
  // where no tone was read).
  std::array<float, 8> margins{};
};
// A byte not read: none of its bits has a margin.
constexpr ByteRead kNothingRead{};

// Tones in bit slots, bytes by their start bits.
class Demodulator {
 public:
  Demodulator(PeriodStream& periods, double bitLength)
      : crossings_(periods),
        nominal_(bitLength),
        bitLength_(bitLength),
        resolvesDoubt_(1 / kWindowSteps <= kDoubtfulMargin * kSplitToTone * bitLength) {}

  // The next byte, its start bit searched from where the last one ended; with a limit, a
  // pause of more than limitBits gives kPause.
  ByteRead readByte(int limitBits) {
    return readByteFrom(searchFrom_, limitBits > 0 ? searchFrom_ + limitBits * bitLength_ : -1);
  }
  // The byte whose start bit begins about `expected`, if there is one there.
  ByteRead readByteAt(double expected) {
    return readByteFrom(expected - kGridTolerance * bitLength_,
                        expected + kGridTolerance * bitLength_);
  }
  double bitLength() const { return bitLength_; }
  // The time of the last crossing read, in samples.
  double lastCrossing() const { return crossings_.last(); }
  // The period stream's offset of the first crossing at or after time t (the stream's end
  // when there is none).
  std::int64_t offsetAt(double t) {
    const std::int64_t i = crossings_.firstFrom(t);
    return crossings_.has(i) ? crossings_.offsetOf(i) : crossings_.end();
  }

 private:
  ByteRead readByteFrom(double from, double limit) {
    ByteRead r;
    clean_ = true;
    std::int64_t at = 0;
    double edge = findStartEdge(from, limit, at);
    r.clean = clean_;
    if (edge < 0) {
      r.value = static_cast<int>(edge);
      return r;
    }
    r.edge = edge;
    r.offset = crossings_.offsetOf(at);
    for (int k = 0; k < kDataBits; ++k) {
      int bit = toneAt(edge, 1 + k);
      r.margins[static_cast<std::size_t>(k)] =
          bit == kNoTone ? 0.0f : static_cast<float>(std::min(lastMargin_, 1.5));
      if (bit == kNoTone) r.framed = false;
      if (bit == 1) r.value |= 1 << k;
      if (bit != kNoTone && resolvesDoubt_ && lastMargin_ < kDoubtfulMargin)
        r.doubtful |= static_cast<std::uint8_t>(1 << k);
    }
    if (toneAt(edge, kBitsPerByte - 2) != 1) r.framed = false;
    followSpeed(edge);
    searchFrom_ = edge + kNextByteSearch * bitLength_;
    // Kept: what a search on the byte grid may go back to after a dropout.
    crossings_.forget(crossings_.firstFrom(edge - kKeptBits * bitLength_));
    return r;
  }

  // The tone over [from, to): the mean half-wave of the crossings inside.
  int tone(double from, double to) {
    const std::int64_t first = crossings_.firstFrom(from);
    const std::int64_t end = crossings_.firstFrom(to);
    const std::int64_t n = end - first;
    if (n < 3 || !crossings_.has(end - 1)) return kNoTone;
    const double mean = (crossings_.at(end - 1) - crossings_.at(first)) / (n - 1) / bitLength_;
    if (mean < kShortestHalfWave || mean > kLongestHalfWave) return kNoTone;
    lastMargin_ = std::abs(mean - kToneSplit) / kSplitToTone;
    return mean < kToneSplit ? 1 : 0;
  }
  // The tone in the middle of bit slot `slot` of the byte starting at edge.
  int toneAt(double edge, int slot) {
    const double centre = edge + (slot + 0.5) * bitLength_;
    const double w = kBitWindowHalfWidth * bitLength_;
    return tone(centre - w, centre + w);
  }

  // Where the line changes from the 1 tone to the 0 tone of a start bit: a run of half-waves
  // summing to more than the split between the tones. The change lies on a crossing (both
  // tones fill a bit with whole periods), most often the second of the run.
  double findStartEdge(double from, double limit, std::int64_t& index) {
    for (std::int64_t i = crossings_.firstFrom(from);; ++i) {
      if (!crossings_.has(i + kEdgeHalfWaves)) return kEndOfStream;
      if (limit >= 0 && crossings_.at(i) > limit) return kPause;
      const double samples = crossings_.at(i + kEdgeHalfWaves) - crossings_.at(i);
      const double span = samples / bitLength_;
      if (span <= kEdgeHalfWaves * kToneSplit) {
        if (span > kEdgeHalfWaves * kShortestHalfWave)
          learnIdleTone(samples);
        else
          clean_ = false;
        continue;
      }
      if (span >= kEdgeHalfWaves * kLongestHalfWave) {
        clean_ = false;
        continue;
      }
      const double edge = crossings_.at(i + 1);
      if (toneAt(edge, 0) == 0) {
        index = i + 1;
        return edge;
      }
      clean_ = false;
    }
  }

  // The idle line's 1 tone has exactly kOneHalfWaves half-waves per bit: its mean half-wave
  // over a long enough run gives the tape's speed before any byte does (the first bytes after
  // a motor gap would otherwise be read with the nominal bit length).
  void learnIdleTone(double samples) {
    idleSum_ += samples;
    if (++idleCount_ < kIdleRunsLearnt) return;
    const double measured = idleSum_ / idleCount_ / kEdgeHalfWaves * kOneHalfWaves;
    setBitLength(bitLength_ + (measured - bitLength_) / 2);
    idleSum_ = 0;
    idleCount_ = 0;
  }
  void setBitLength(double length) {
    bitLength_ =
        std::clamp(length, nominal_ * (1 - kSpeedTolerance), nominal_ * (1 + kSpeedTolerance));
  }

  // Bytes sent back to back start 11 bits apart: their distance follows the tape's speed.
  void followSpeed(double edge) {
    if (previousEdge_ >= 0) {
      const double bits = (edge - previousEdge_) / bitLength_;
      if (bits > kBitsPerByte - 0.8 && bits < kBitsPerByte + 0.5) {
        setBitLength(bitLength_ +
                     ((edge - previousEdge_) / kBitsPerByte - bitLength_) / kBitLengthSmoothing);
      }
    }
    previousEdge_ = edge;
  }

  Crossings crossings_;
  double nominal_;
  double bitLength_;
  double searchFrom_ = 0;
  double previousEdge_ = -1;
  double idleSum_ = 0;
  int idleCount_ = 0;
  bool clean_ = true;
  // How far the last tone read lay from the split, as a part of the way to either tone.
  static constexpr double kSplitToTone = (1.0 / kZeroHalfWaves - 1.0 / kOneHalfWaves) / 2;
  double lastMargin_ = 1;
  bool resolvesDoubt_;
};

struct DecodedImageBlock {
  int type = 0;
  int length = 0;
  int checksum = 0;
  std::array<std::uint8_t, kLongestPayload> payload{};
  int unreadable = 0;  // bytes badly framed or missing
  bool cut = false;    // the recording ended inside the block
  double firstEdge = 0;
  double lastEdge = 0;
  std::int64_t lastOffset = 0;  // the period stream's offset of lastEdge
  int bytesRead = 0;
  // The bits in doubt of the bytes read good, by the value they add to the sum (a checksum
  // bit read as 1 counts as a 0 of the sum), and how many top bits.
  std::array<std::uint8_t, 2> doubtfulAs{};
  int doubtfulTop = 0;
  // Two bits in doubt that would cancel in the sum if both were wrong.
  bool doubtfulPair() const {
    return (doubtfulAs[0] & doubtfulAs[1] & 0x7F) != 0 || doubtfulTop >= 2;
  }
  int missed = 0;                 // places since the last good byte, when read on the grid
  std::int64_t firstDamage = -1;  // period stream offset of the first unreadable byte
};

enum class Outcome { Next, Stopped, End };

// Why a block read is not good, when it is not.
enum class BlockCheck { Good, BadChecksum, Unreadable, Doubtful };

class BlockDecoder {
 public:
  BlockDecoder(PeriodStream& periods, ImageSink& image, DecodeReport& report, double bitLength)
      : periods_(periods), image_(image), report_(report), demod_(periods, bitLength) {}

  int blocksWritten() const { return written_; }
  bool cutBlock() const { return cutBlock_; }

  Outcome next() {
    std::int64_t fillers = 0;
    double syncEdge = 0;
    double secondEdge = 0;
    std::int64_t syncOffset = 0;
    if (!findSync(fillers, syncEdge, secondEdge, syncOffset)) {
      // A file ends with its end block: a recording that ends without it lost it, and maybe
      // data blocks before it, whether it goes on past where the block was due or stops sooner.
      if (endBlockDue_ && !stopRequested()) reportMissingEnd();
      return Outcome::End;
    }
    DecodedImageBlock block;
    block.firstEdge = syncEdge;
    block.lastEdge = secondEdge;
    block.lastOffset = syncOffset;
    block.bytesRead = 2;
    ByteRead type = readBlockByte(block);
    ByteRead length = type.value >= 0 ? readBlockByte(block) : type;
    // The body's bits as judged, for a merge of takes: the sync pair was found as such, a byte
    // not read is the 0 written for it, with no margin.
    signal::SoftBits bits;
    auto keep = [&](int value, const ByteRead* read) {
      if (!report_.keepsBits()) return;
      for (std::size_t k = 0; k < 8; ++k)
        bits.push_back({((value >> k) & 1) != 0, read ? read->margins[k] : 1.0f});
    };
    auto keepRead = [&](int value, const ByteRead& read) {
      const bool ok = read.value >= 0 && read.framed;
      keep(ok ? value : 0, ok ? &read : &kNothingRead);
    };
    keep(kSyncFirst, nullptr);
    keep(kSyncSecond, nullptr);
    if (type.value < 0 || length.value < 0 || !type.framed || !length.framed) {
      report_.lineOfNextBlock();
      report_.log.line("Bloc(013c) : type ou longueur illisible - ERREUR!");
      logError();
      reportDecoded(block, syncOffset, true);
      // It may have been the end block: told as damaged, it accounts for what follows.
      endBlockDue_ = false;
      lostBody_.watch(false);
      cutBlock_ = type.value == kEndOfStream || length.value == kEndOfStream;
      return report_.salvage && !cutBlock_ ? Outcome::Next : Outcome::Stopped;
    }
    block.type = type.value;
    block.length = length.value;
    keepRead(block.type, type);
    keepRead(block.length, length);
    for (int i = 0; i < block.length; ++i) {
      ByteRead b = readBlockByte(block);
      block.payload[i] = b.value >= 0 && b.framed ? static_cast<std::uint8_t>(b.value) : 0;
      keepRead(block.payload[i], b);
    }
    ByteRead checksum = readBlockByte(block, true);
    block.checksum = checksum.value >= 0 && checksum.framed ? checksum.value : 0;
    keepRead(block.checksum, checksum);

    const int computed =
        blockChecksum(block.type, block.length, block.payload.data(), block.length);
    const BlockCheck check = block.unreadable > 0         ? BlockCheck::Unreadable
                             : computed != block.checksum ? BlockCheck::BadChecksum
                             : block.doubtfulPair()       ? BlockCheck::Doubtful
                                                          : BlockCheck::Good;
    // A new file while the one before still waits for its end block: that block was lost.
    if (block.type == kNameBlock && endBlockDue_) reportMissingEnd();
    if (block.type == kNameBlock) logNameLine(block);
    report_.lineOfNextBlock();
    if (check == BlockCheck::Unreadable) {
      report_.log.format("Bloc(013c) %02X : long=%i, octets illisibles=%i%s - ERREUR!", block.type,
                         block.length, block.unreadable,
                         block.cut ? ", fin de l'enregistrement dans le bloc" : "");
    } else {
      report_.log.format(
          "Bloc(013c) %02X : long=%i, checksum lue=%02x calcul\xE9"
          "e=%02x - %s",
          block.type, block.length, block.checksum, computed,
          check == BlockCheck::BadChecksum ? "ERREUR!" : "OK");
    }
    if (check == BlockCheck::Doubtful)
      report_.log.line(
          "Bloc douteux : deux bits incertains pourraient s'annuler dans la somme - ERREUR!");
    const bool good = check == BlockCheck::Good;
    if (!good) logError();
    const char* implausible = good ? implausibility(block) : nullptr;
    if (implausible)
      report_.implausible(periods_, syncOffset, block.type, block.length, implausible);
    else
      reportDecoded(block, syncOffset, !good);
    report_.bitsOfLastBlock(std::move(bits));
    // A file told once: the data blocks after the first one of a file without its name block
    // are not told again.
    fileOpen_ = block.type != kEndBlock;
    lostBody_.watch(good && (block.type == kNameBlock || block.type == kDataBlock));
    if (block.type == kNameBlock || block.type == kDataBlock) {
      endBlockDue_ = true;
      lastBlockType_ = block.type;
      lastBlockEndTime_ = block.lastEdge + kBitsPerByte * demod_.bitLength();
      // Its last byte read: reading on to the block's very end would move the stream (whose
      // place the log tells).
      lastBlockEnd_ = block.lastOffset;
    } else if (block.type == kEndBlock) {
      endBlockDue_ = false;
    }
    if (check == BlockCheck::Unreadable && !report_.salvage) {
      cutBlock_ = block.cut;
      return Outcome::Stopped;
    }
    writeBlock(block, fillers);
    return block.cut ? Outcome::End : Outcome::Next;
  }

 private:
  // Reads bytes up to a sync pair: the fillers right before it are counted. False at the end.
  bool findSync(std::int64_t& fillers, double& syncEdge, double& secondEdge,
                std::int64_t& syncOffset) {
    std::int64_t run = 0;  // fillers in a row so far
    std::int64_t runOffset = 0;
    int previous = -1;
    double previousEdge = 0;
    std::int64_t previousOffset = 0;
    for (;;) {
      if (stopRequested()) return false;
      ByteRead b = demod_.readByte(0);
      const double rest = kShortestBlockRestBytes * kBitsPerByte * demod_.bitLength();
      if (b.value < 0) {
        reportStrayBytes();
        // An end block's type and checksum read as fillers: any other byte after the run tells
        // of a block at the end of the tape.
        if (pending_ >= 0 && junkSeen_) reportPending();
        pending_ = -1;
        return false;
      }
      const bool filler = b.framed && b.value == kFillerByte;
      const std::int64_t body = lostBody_.byte(b.value, b.framed && b.clean && b.doubtful == 0,
                                               b.edge, b.offset, demod_.bitLength());
      // A run of fillers before the body was its head: the block is told once, there.
      if (body >= 0 && pending_ >= 0)
        reportPending();
      else if (body >= 0)
        report_.unreadable(periods_, body);
      if (pending_ >= 0) {
        const double end = b.edge + kBitsPerByte * demod_.bitLength();
        if (!filler)
          junkSeen_ = true;
        else if (b.edge - pendingEnd_ > rest) {
          reportPending();
          run = 0;  // this filler starts a run of its own
        } else
          pendingEnd_ = end;
      }
      if (filler && run == 0) runOffset = b.offset;
      if (filler && run + 1 == kFillersOfABlock && pending_ < 0) {
        pending_ = runOffset;
        pendingEnd_ = b.edge + kBitsPerByte * demod_.bitLength();
        junkSeen_ = false;
      }
      if (!b.framed) {
        ++strayBytes_;
        run = 0;
        previous = -1;
        continue;
      }
      if (previous == kSyncFirst && b.value == kSyncSecond) {
        // The block after it is read, and told whatever its state; a run far before it lost
        // the block it began (this one's fillers were lost too).
        if (pending_ >= 0 && previousEdge - pendingEnd_ > rest) reportPending();
        pending_ = -1;
        lostBody_.sync();
        syncEdge = previousEdge;
        syncOffset = previousOffset;
        secondEdge = b.edge;
        reportStrayBytes();
        return true;
      }
      if (b.value == kSyncFirst) fillers = previous == kFillerByte ? run : 0;
      run = b.value == kFillerByte ? run + 1 : 0;
      previous = b.value;
      previousEdge = b.edge;
      previousOffset = b.offset;
    }
  }

  // A run of fillers that no block followed: the block it began is lost. It may have been the
  // file's name block: the data blocks after it are not told again.
  void reportPending() {
    report_.unreadable(periods_, pending_);
    pending_ = -1;
    // The body after those fillers is that block's: it is not told again.
    lostBody_.watch(false);
    fileOpen_ = true;
    // The lost block may have been the end block: one report for the loss is enough.
    endBlockDue_ = false;
  }
  void reportMissingEnd() {
    report_.unreadable(periods_, lastBlockEnd_);
    endBlockDue_ = false;
  }

  // Why a block read with a right checksum is none the machine writes, or null.
  const char* implausibility(const DecodedImageBlock& block) const {
    if (block.type != kNameBlock && block.type != kDataBlock && block.type != kEndBlock)
      return "type inconnu";
    if (block.type == kDataBlock && !fileOpen_)
      return "bloc de donn\xE9"
             "es sans bloc de nom avant lui";
    return nullptr;
  }

  // Unreadable bytes outside any block; a block lost to them must not go unnoticed.
  void reportStrayBytes() {
    if (strayBytes_ >= kStrayBytesReported) {
      report_.log.format("Signal illisible entre les blocs : %i octets - ERREUR!", strayBytes_);
      logError();
    }
    strayBytes_ = 0;
  }

  // The next byte of a block. Bytes follow each other freely (a pause between two is
  // allowed) until something else than the idle tone or a byte comes; from there on each byte
  // is looked for at its place after the last good one, and one not found there is unreadable.
  ByteRead readBlockByte(DecodedImageBlock& block, bool checksumByte = false) {
    ByteRead b{kEndOfStream, false, true, 0, 0};
    if (block.cut) {
      ++block.unreadable;
      return b;
    }
    b.value = kPause;
    if (block.missed == 0) {
      b = demod_.readByte(kLongestPauseBits);
      if (b.value >= 0 && b.framed && b.clean) return goodByte(block, b, checksumByte);
    }
    if (b.value != kEndOfStream) {
      ++block.missed;
      b = demod_.readByteAt(block.lastEdge + block.missed * kBitsPerByte * demod_.bitLength());
      if (b.value >= 0 && b.framed) return goodByte(block, b, checksumByte);
    }
    if (b.value == kEndOfStream) block.cut = true;
    if (block.unreadable == 0)
      block.firstDamage =
          block.cut
              ? demod_.offsetAt(1e300)
              : demod_.offsetAt(block.lastEdge + block.missed * kBitsPerByte * demod_.bitLength());
    ++block.unreadable;
    b.framed = false;
    return b;
  }
  ByteRead goodByte(DecodedImageBlock& block, ByteRead b, bool checksumByte) {
    for (int k = 0; k < kDataBits; ++k) {
      if (!(b.doubtful >> k & 1)) continue;
      const int added = (b.value >> k & 1) ^ (checksumByte ? 1 : 0);
      block.doubtfulAs[added] |= static_cast<std::uint8_t>(1 << k);
      if (k == kDataBits - 1) ++block.doubtfulTop;
    }
    block.lastEdge = b.edge;
    block.lastOffset = b.offset;
    block.missed = 0;
    ++block.bytesRead;
    return b;
  }

  // An error the log just told of: counted, and the stream's position shown.
  void logError() {
    report_.error();
    report_.log.format("                Offset=%04llx",
                       static_cast<unsigned long long>(periods_.tell()));
  }

  void logNameLine(const DecodedImageBlock& block) {
    report_.log.line("");
    std::string name(kNameColumns, ' ');
    std::string extension(kExtensionColumns, ' ');
    for (int i = 0; i < kNameColumns + kExtensionColumns && i < block.length; ++i) {
      std::uint8_t c = block.payload[i];
      char shown = c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
      if (i < kNameColumns)
        name[i] = shown;
      else
        extension[i - kNameColumns] = shown;
    }
    // The rate over the block: every byte 11 bits, measured from the first start bit to the
    // last one read.
    int bauds = 0;
    if (block.bytesRead > 1 && block.lastEdge > block.firstEdge)
      bauds =
          static_cast<int>(std::lround(double(block.bytesRead - 1) * kBitsPerByte *
                                       periods_.sampleRate() / (block.lastEdge - block.firstEdge)));
    // The payload is shown as data, never used as a format.
    report_.log.line("Fichier : " + name + "." + extension +
                     " - D\xE9"
                     "bit bloc 00 = " +
                     std::to_string(bauds) + " bauds");
  }

  // A damaged block is placed at its first unreadable byte when there is one.
  void reportDecoded(const DecodedImageBlock& block, std::int64_t syncOffset, bool damaged) {
    report_.block(periods_, syncOffset, block.type, block.length, damaged, block.firstDamage);
  }

  void writeBlock(const DecodedImageBlock& block, std::int64_t fillers) {
    image_.fill(kFillerByte,
                static_cast<std::size_t>(std::max<std::int64_t>(fillers, kFewestFillers)));
    image_.put(kSyncFirst);
    image_.put(kSyncSecond);
    image_.put(block.type);
    image_.put(block.length);
    image_.write(block.payload.data(), static_cast<std::size_t>(block.length));
    image_.put(block.checksum);
    ++written_;
  }

  PeriodStream& periods_;
  ImageSink& image_;
  DecodeReport& report_;
  Demodulator demod_;
  int written_ = 0;
  bool cutBlock_ = false;
  int strayBytes_ = 0;
  // A run of fillers long enough with no block read after it yet: its offset, where its last
  // filler ends (in samples), and whether any other byte came after it.
  std::int64_t pending_ = -1;
  double pendingEnd_ = 0;
  bool junkSeen_ = false;
  bool fileOpen_ = false;  // a name block (or a block that may have been one) was seen
  // A name or data block was read since the last end block (or lost block told); the end of
  // the last one, where a lost block is placed.
  bool endBlockDue_ = false;
  std::int64_t lastBlockEnd_ = 0;
  double lastBlockEndTime_ = 0;  // in samples
  int lastBlockType_ = -1;
  LostBodyWatch lostBody_;
};

// The decoder's loop over the period stream, run by the shared decode driver.
StatusCode decodeTo7Blocks(PeriodStream& periods, ImageSink& image, DecodeReport& report) {
  const std::int32_t rate = periods.sampleRate();
  if (rate < kLowestSampleRate || rate > kHighestSampleRate) return status::kNoValidBlock;
  BlockDecoder decoder(periods, image, report, static_cast<double>(rate) / kBitsPerSecond);
  Outcome outcome;
  do {
    outcome = decoder.next();
  } while (outcome == Outcome::Next);
  if (stopRequested()) return status::kInterrupted;
  if (outcome == Outcome::Stopped) {
    report.log.line(
        "D\xE9"
        "codage arr\xEAt\xE9 au bloc endommag\xE9");
  }
  // A cut block and nothing else stops at a read error, not at a cut: the driver then tells
  // where the reading stopped.
  if (decoder.blocksWritten() == 0)
    return decoder.cutBlock() ? status::kTruncatedInput : status::kNoValidBlock;
  return status::kEndOfInput;
}

}  // namespace

Decoder to7Decoder() {
  return Decoder{PeriodMode::HalfWaves, signal::SignalBand{kZeroTone, kOneTone}, decodeTo7Blocks,
                 &to7::takeFormat()};
}

StatusCode to7WavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette TO7 : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  // At half the rate or less the 1 tone is gone (a resampler's filter takes it, a plain
  // decimation folds it onto the 0 tone): no reading can tell the bits, and none is tried.
  signal::AudioReader probe;
  if (signal::AudioReader::open(ctx.input, ctx.options, probe, nullptr) == status::kContinue &&
      probe.info().sampleRate <= kLowestToneRate) {
    logFormat(ctx,
              "Fr\xE9quence d'\xE9"
              "chantillonnage trop basse : %i Hz, le son des bits 1 "
              "(%i Hz) demande plus de %i Hz",
              probe.info().sampleRate, kOneTone, kLowestToneRate);
    return status::kNoValidBlock;
  }
  return runDecoder(ctx, to7Decoder());
}

}  // namespace ferrotape
