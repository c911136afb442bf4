#include "signal/soft_bits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrotape::signal {
namespace {

constexpr RepairRule kRule{0.25f, 0.5f};

struct RepairCase {
  std::string name;
  std::vector<float> margins;
  std::vector<std::size_t> flipsThatFit;  // bits whose flip would meet the checksum
  std::ptrdiff_t repaired;
};

class OneBitRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(OneBitRepair, FlipsOnlyALoneDoubtfulBitThatMeetsTheChecksum) {
  const RepairCase& c = GetParam();
  SoftBits bits;
  for (float m : c.margins) bits.push_back({false, m});
  std::vector<std::size_t> asked;
  const std::ptrdiff_t got = findOneBitRepair(bits, kRule, [&](std::size_t bit) {
    asked.push_back(bit);
    for (std::size_t f : c.flipsThatFit)
      if (f == bit) return true;
    return false;
  });
  EXPECT_EQ(got, c.repaired);
  // The checksum is asked of the doubtful bit alone, and only when the margins single it out.
  if (c.repaired >= 0) {
    EXPECT_EQ(asked, std::vector<std::size_t>{static_cast<std::size_t>(got)});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneBitRepair,
    ::testing::Values(
        // Sixteen bits, the same weight in two bytes (bits 3 and 11) both meeting the sum.
        RepairCase{
            "UniqueWeakBit", {1, 1, 1, 0.1f, 1, 1, 1, 1, 1, 1, 1, 0.9f, 1, 1, 1, 1}, {3, 11}, 3},
        RepairCase{
            "TwoWeakBits", {1, 1, 1, 0.1f, 1, 1, 1, 1, 1, 1, 1, 0.2f, 1, 1, 1, 1}, {3, 11}, -1},
        RepairCase{"WeakBitWhoseFlipMissesTheSum",
                   {1, 1, 1, 0.1f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                   {11},
                   -1},
        RepairCase{"AllMarginsHigh", {1, 1, 1, 0.6f, 1, 1, 1, 1}, {3}, -1},
        // One bit weak, another neither weak nor well above: the sum cannot choose.
        RepairCase{"AnotherBitNotWellAbove", {1, 1, 1, 0.1f, 1, 0.4f, 1, 1}, {3, 5}, -1},
        RepairCase{"WeakestAtTheThresholdIsNotWeak", {1, 0.25f, 1, 1, 1, 1, 1, 1}, {1}, -1},
        RepairCase{"NoBits", {}, {}, -1}),
    [](const auto& info) { return info.param.name; });

TEST(SoftByte, PacksLeastSignificantBitFirstAndReadsMissingBitsAsZero) {
  SoftBits bits;
  for (int v : {0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 1}) bits.push_back({v == 1, 1});
  EXPECT_EQ(softByte(bits, 0), 0x3C);
  EXPECT_EQ(softByte(bits, 1), 0x05);
  EXPECT_EQ(softByte(bits, 2), 0x00);
}

}  // namespace
}  // namespace ferrotape::signal
