// Bits judged over their whole cell, each with how clearly it was judged, and the one-bit repair
// a block's checksum allows when one bit alone is in doubt. Kept per bit so that readings of
// one tape can later be weighed against each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ferrotape::signal {

struct SoftBit {
  bool value = false;
  // How much better the chosen value fits the cell than the other: 0 a toss-up, 1 a clean cell
  // of a clean tape (a decoder's judgement may reach past 1).
  float margin = 0;
};

// A block's bits, least significant first within each byte.
using SoftBits = std::vector<SoftBit>;

// The byte made of bits [8 * index, 8 * index + 8).
std::uint8_t softByte(const SoftBits& bits, std::size_t index);

// When a repair is allowed: the doubtful bit under `weak`, every other bit of the block at
// `strong` or above. An 8-bit sum is met by flipping the same bit of many bytes, so the sum
// alone never picks the bit: only a block where one bit stands apart from all the others may
// be repaired.
struct RepairRule {
  float weak;
  float strong;
};

// The bit to flip in a block whose checksum failed, or -1: the one bit under rule.weak, when
// every other is at rule.strong or above and `flipMeetsChecksum(bit)` says that the block with
// that bit flipped meets its checksum.
std::ptrdiff_t findOneBitRepair(const SoftBits& bits, RepairRule rule,
                                const std::function<bool(std::size_t)>& flipMeetsChecksum);

}  // namespace ferrotape::signal
