#include "signal/soft_bits.h"

namespace ferrotape::signal {

std::uint8_t softByte(const SoftBits& bits, std::size_t index) {
  unsigned value = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t at = 8 * index + k;
    if (at < bits.size() && bits[at].value) value |= 1u << k;
  }
  return static_cast<std::uint8_t>(value);
}

std::ptrdiff_t findOneBitRepair(const SoftBits& bits, RepairRule rule,
                                const std::function<bool(std::size_t)>& flipMeetsChecksum) {
  std::ptrdiff_t doubtful = -1;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const float m = bits[i].margin;
    if (m >= rule.strong) continue;
    // A second bit that is not clearly read: the sum could be met at either.
    if (doubtful >= 0 || m >= rule.weak) return -1;
    doubtful = static_cast<std::ptrdiff_t>(i);
  }
  if (doubtful < 0 || !flipMeetsChecksum(static_cast<std::size_t>(doubtful))) return -1;
  return doubtful;
}

}  // namespace ferrotape::signal
