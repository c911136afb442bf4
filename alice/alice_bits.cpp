#include "alice/alice_bits.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "alice/alice_k7.h"

namespace ferrotape::alice {

namespace {

// Crossings into the first sign are looked for within this share of a short period of where
// a cell is due to end (the nearest others of that direction are a whole short period away);
// the next cell starts this share of the way from where it was due to the crossing, and the
// short period learns this share of the lateness (within kCellDrift of the leader's: wow).
constexpr double kSnapShare = 0.3;
constexpr double kPhaseGain = 0.5;
constexpr double kPeriodGain = 0.05;
constexpr double kCellDrift = 0.1;
// After a data block the type byte read by cells is taken for a data or an end block when it
// differs from it at this many bits or fewer, each in doubt.
constexpr int kDueTypeBits = 2;
// A sync byte is looked for by cells up to this many half-waves past the leader's end: a leader
// that hiss cut short, and its last bytes.
constexpr std::int64_t kSyncReach = 64;

class CellReader {
 public:
  CellReader(PeriodStream& periods, std::int64_t start, int threshold)
      : in_(*periods.bytes()),
        parity_(static_cast<int>(start & 1)),
        nominal_(threshold * 2.0 / 3.0),
        short_(nominal_),
        next_(start) {}

  // The next bit; false when a gap or the end comes first.
  bool readBit(signal::SoftBit& bit) {
    const double longPeriod = 2 * short_;
    const double reach = kSnapShare * short_;
    if (!cover(start_ + longPeriod + reach)) return false;
    const double one = judge(start_, short_);
    const double zero = judge(start_, longPeriod);
    bit.value = one > zero;
    bit.margin = static_cast<float>(std::fabs(one - zero));
    // The next cell starts at the crossing into the first sign near where this one is due to
    // end. When only the other value's end has one, the cell was that long whatever its signs
    // said: its value stays as judged (a doubtful bit the checksum may repair), the cells stay
    // in step.
    bool longCell = !bit.value;
    double found = start_ + (longCell ? longPeriod : short_);
    if (!crossingNear(found, reach, found) &&
        crossingNear(start_ + (longCell ? short_ : longPeriod), reach, found))
      longCell = !longCell;
    const double due = start_ + (longCell ? longPeriod : short_);
    const double late = found - due;
    short_ = std::clamp(short_ + kPeriodGain * late / (longCell ? 2 : 1),
                        nominal_ * (1 - kCellDrift), nominal_ * (1 + kCellDrift));
    start_ = due + kPhaseGain * late;
    return true;
  }

  // The stream offset of the half-wave the next cell starts in: the crossing into the first
  // sign nearest to the cell's start, so that whole periods read from there pair as the cells.
  std::int64_t offset() const {
    std::int64_t best = -1;
    double nearest = 0;
    for (std::size_t i = firstEndingAfter(start_ - short_); i < halves_.size(); ++i) {
      const Half& h = halves_[i];
      if (h.start > start_ + short_) break;
      if (!h.first) continue;
      const double e = std::fabs(h.start - start_);
      if (best < 0 || e < nearest) {
        best = h.offset;
        nearest = e;
      }
    }
    if (best >= 0) return best;
    // No half-wave read yet that far: the next one of the first sign.
    return (next_ & 1) == parity_ ? next_ : next_ + 1;
  }

 private:
  struct Half {
    std::int64_t offset;
    double start;
    int length;
    bool first;  // of the sign every cell starts with
  };

  // The crossing into the first sign nearest to `due` within `reach`, into `at`; false when none.
  bool crossingNear(double due, double reach, double& at) const {
    bool any = false;
    double nearest = reach;
    for (std::size_t i = firstEndingAfter(due - reach); i < halves_.size(); ++i) {
      const Half& h = halves_[i];
      if (h.start > due + reach) break;
      if (!h.first) continue;
      const double e = std::fabs(h.start - due);
      if (e < nearest) {
        nearest = e;
        at = h.start;
        any = true;
      }
    }
    return any;
  }

  // Reads half-waves until they reach past `until`; false at a gap (a 0) or the end.
  bool cover(double until) {
    while (nextStart_ < until) {
      if (!in_.seek(next_)) return false;
      const int v = in_.get();
      if (v <= 0) return false;
      halves_.push_back({next_, nextStart_, v, static_cast<int>(next_ & 1) == parity_});
      ++next_;
      nextStart_ += v;
    }
    return true;
  }

  // How well the signs over [from, from + period) follow one period of a tone (first sign, then
  // the other, for half the period each): 1 when exactly, -1 when in opposition.
  double judge(double from, double period) const {
    const double middle = from + period / 2;
    const double to = from + period;
    double sum = 0;
    for (std::size_t i = firstEndingAfter(from); i < halves_.size(); ++i) {
      const Half& h = halves_[i];
      if (h.start >= to) break;
      const double end = h.start + h.length;
      const double firstPart = std::max(0.0, std::min(end, middle) - std::max(h.start, from));
      const double secondPart = std::max(0.0, std::min(end, to) - std::max(h.start, middle));
      sum += (h.first ? 1 : -1) * (firstPart - secondPart);
    }
    return sum / period;
  }

  std::size_t firstEndingAfter(double t) const {
    return static_cast<std::size_t>(
        std::partition_point(halves_.begin(), halves_.end(),
                             [t](const Half& h) { return h.start + h.length <= t; }) -
        halves_.begin());
  }

  ByteStream& in_;
  const int parity_;
  const double nominal_;
  double short_;
  std::int64_t next_;
  double nextStart_ = 0;
  double start_ = 0;
  std::vector<Half> halves_;
};

}  // namespace

// Whether the block's sum could be met as well with some of its doubtful bits (under `doubt`)
// read the other way: an 8-bit sum is blind to errors that cancel (bit 7 of two bytes, or a
// bit 6 up in one byte and down in another), so only a reading that no such set of flips
// matches stands on its sum. Type and length bits are left out: either read otherwise would
// make another block, which its closing 0x55 tells.
bool sumHidesDoubt(const CellBlock& block, float doubt) {
  std::array<bool, 256> reachable{};  // by flipping a non-empty set of doubtful bits
  const std::size_t checksumByte = 2 + static_cast<std::size_t>(block.length);
  for (std::size_t bit = 16; bit < block.bits.size() && bit < 8 * (checksumByte + 1); ++bit) {
    if (block.bits[bit].margin >= doubt) continue;
    // What the flip moves (payload byte's sum minus the checksum read), mod 256.
    const int weight = 1 << (bit % 8);
    const bool up = !block.bits[bit].value;
    int move = up ? weight : 256 - weight;
    if (bit / 8 == checksumByte) move = 256 - move;
    std::array<bool, 256> next = reachable;
    next[static_cast<std::size_t>(move % 256)] = true;
    for (int r = 0; r < 256; ++r)
      if (reachable[static_cast<std::size_t>(r)])
        next[static_cast<std::size_t>((r + move) % 256)] = true;
    reachable = next;
    if (reachable[0]) return true;
  }
  return false;
}

std::optional<CellSync> findAliceSyncByCells(PeriodStream& periods, std::int64_t leaderEnd,
                                             std::int64_t before, int threshold) {
  if (!periods.isOpen() || threshold < 3 || leaderEnd < 0 || before <= leaderEnd)
    return std::nullopt;
  const std::int64_t saved = periods.tell();
  CellReader cells(periods, leaderEnd, threshold);
  // The bits from the leader's end on and where each began.
  signal::SoftBits bits;
  std::vector<std::int64_t> at;
  std::optional<CellSync> found;
  for (;;) {
    const std::int64_t offset = cells.offset();
    if (offset >= before || offset > leaderEnd + kSyncReach) break;
    signal::SoftBit b;
    if (!cells.readBit(b)) break;
    bits.push_back(b);
    at.push_back(offset);
    if (bits.size() < 8) continue;
    // The last eight bits: 0x3C with every bit clearly judged, after bits that go on as the
    // leader does (all but one of them). Hiss after a leader, read as cells, seldom passes.
    const std::size_t first = bits.size() - 8;
    if (at[first] >= before) break;
    int value = 0;
    float weakest = 2;
    for (std::size_t k = 0; k < 8; ++k) {
      value |= bits[first + k].value ? 1 << k : 0;
      weakest = std::min(weakest, bits[first + k].margin);
    }
    // The leader's last bit is a 0, the bit before it a 1, and so on back.
    int wrong = 0;
    for (std::size_t k = 0; k < first; ++k) wrong += bits[k].value != ((first - k) % 2 == 0);
    if (value == kSyncByte && weakest >= kRepairRule.weak && wrong <= 1) {
      found = CellSync{at[first], cells.offset()};
      break;
    }
  }
  periods.seek(saved);
  return found;
}

std::optional<CellFound> findAliceBlockByCells(PeriodStream& periods, std::int64_t from,
                                               std::int64_t reach, int threshold) {
  if (!periods.isOpen() || threshold < 3 || from < 0 || reach < 0) return std::nullopt;
  const std::int64_t saved = periods.tell();
  ByteStream& in = *periods.bytes();
  std::optional<CellFound> found;
  std::int64_t elapsed = 0;
  for (std::int64_t start = from; elapsed <= reach && in.seek(start); ++start) {
    const int half = in.get();
    if (half < 0) break;
    CellReader cells(periods, start, threshold);
    int value = 0;
    bool read = true;
    for (int k = 0; k < 8 && read; ++k) {
      signal::SoftBit b;
      read = cells.readBit(b);
      value |= b.value ? 1 << k : 0;
    }
    if (read && value == kSyncByte) {
      const std::optional<CellBlock> block =
          readAliceBlockByCells(periods, cells.offset(), threshold, true);
      if (block && block->good() && !sumHidesDoubt(*block, kRepairRule.weak)) {
        found = CellFound{start, *block};
        break;
      }
    }
    // A gap is what the front end marks after nothing for longer than any half-wave of the
    // tones: as long as a threshold, at least.
    elapsed += half == 0 ? threshold : half;
  }
  periods.seek(saved);
  return found;
}

std::optional<CellBlock> readAliceBlockByCells(PeriodStream& periods, std::int64_t start,
                                               int threshold, bool afterData) {
  if (!periods.isOpen() || threshold < 3 || start < 0) return std::nullopt;
  const std::int64_t saved = periods.tell();
  CellReader cells(periods, start, threshold);
  CellBlock block;
  std::vector<std::int64_t> byteAt;
  auto byte = [&]() -> int {
    byteAt.push_back(cells.offset());
    for (int k = 0; k < 8; ++k) {
      signal::SoftBit b;
      if (!cells.readBit(b)) return -1;
      block.bits.push_back(b);
    }
    return signal::softByte(block.bits, byteAt.size() - 1);
  };
  auto fail = [&]() {
    periods.seek(saved);
    return std::nullopt;
  };
  block.type = byte();
  if (block.type < 0) return fail();
  if (afterData) {
    // A data or an end block: the one whose bits differ from those read at no more than
    // kDueTypeBits bits, each in doubt. The type is in the sum, which still has to be met.
    for (const int due : {kDataBlock, kEndBlock}) {
      int differing = 0;
      bool doubtful = true;
      for (int k = 0; k < 8; ++k) {
        const signal::SoftBit& b = block.bits[static_cast<std::size_t>(k)];
        if (b.value == (((due >> k) & 1) != 0)) continue;
        ++differing;
        doubtful = doubtful && b.margin < kRepairRule.strong;
      }
      if (differing > kDueTypeBits || !doubtful) continue;
      for (int k = 0; k < 8; ++k)
        block.bits[static_cast<std::size_t>(k)].value = ((due >> k) & 1) != 0;
      block.type = due;
    }
  }
  block.length = byte();
  if (block.length < 0) return fail();
  for (int i = 0; i < block.length; ++i) {
    const int b = byte();
    if (b < 0) return fail();
    block.payload.push_back(static_cast<std::uint8_t>(b));
  }
  block.checksum = byte();
  if (block.checksum < 0) return fail();
  block.end = cells.offset();
  // The closing byte's last bit, a long period, may run into the silence after it.
  int closing = 0;
  for (int k = 0; k < 8; ++k) {
    signal::SoftBit b;
    if (!cells.readBit(b)) {
      if (k < 7) closing = -1;
      break;
    }
    closing |= b.value ? 1 << k : 0;
  }
  block.inStep = closing == kBlockStart &&
                 (block.type == kNameBlock || block.type == kDataBlock || block.type == kEndBlock);
  int sum = block.type + block.length;
  for (const std::uint8_t b : block.payload) sum += b;
  block.sum = sum & 0xFF;
  if (block.inStep && !block.good()) {
    // Bit k of a payload byte moves the sum by 2^k; a bit of the checksum byte moves the byte
    // the sum is compared with. The type and length are left as read: a bit of either would
    // change what the block is.
    const std::size_t checksumByte = 2 + static_cast<std::size_t>(block.length);
    const std::ptrdiff_t flip =
        signal::findOneBitRepair(block.bits, kRepairRule, [&](std::size_t bit) {
          const std::size_t index = bit / 8;
          const int weight = 1 << (bit % 8);
          if (index < 2) return false;
          if (index == checksumByte) return (block.checksum ^ weight) == block.sum;
          const int moved = block.bits[bit].value ? -weight : weight;
          return ((block.sum + moved) & 0xFF) == block.checksum;
        });
    if (flip >= 0) {
      const auto bit = static_cast<std::size_t>(flip);
      const std::size_t index = bit / 8;
      const int weight = 1 << (bit % 8);
      block.bits[bit].value = !block.bits[bit].value;
      if (index == checksumByte) {
        block.checksum ^= weight;
      } else {
        block.payload[index - 2] ^= static_cast<std::uint8_t>(weight);
        block.sum = block.checksum;
      }
      block.repairedByte = static_cast<int>(index) - 2;
      block.repairedAt = byteAt[index];
    }
  }
  periods.seek(block.end);
  return block;
}

}  // namespace ferrotape::alice
