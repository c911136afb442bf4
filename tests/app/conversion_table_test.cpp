// The conversion table's data: which options each conversion reads, as the dialog offers them.
#include <gtest/gtest.h>

#include <set>

#include "app/conversions.h"

namespace ferrotape {
namespace {

// The rows taking an option, in selection order.
std::set<int> rowsTaking(ConversionOption option) {
  std::set<int> rows;
  for (const ConversionInfo& row : conversionTable())
    if (row.takes(option)) rows.insert(row.selection);
  return rows;
}

TEST(ConversionTableTest, EachOptionIsTakenByExactlyItsConversions) {
  const std::set<int> decoders = {700, 705, 710, 715, 720, 727};
  struct Case {
    ConversionOption option;
    std::set<int> rows;
  };
  const Case cases[] = {
      {kOptionInvertPhase, decoders},
      {kOptionFilter, decoders},
      {kOptionRestore, decoders},
      {kOptionRetry, decoders},
      {kOptionChannel, decoders},
      // The decoders, and playback, which can play a damaged block as it stands.
      {kOptionSalvage, {700, 701, 704, 705, 706, 710, 711, 715, 716, 720, 721, 727}},
      // Only the Alice and MO5 decoders write the emulators' image.
      {kOptionEmulatorImage, {705, 715}},
      {kOptionTapeName, {707, 709}},
      {kOptionAddresses, {709}},
  };
  for (const Case& c : cases) EXPECT_EQ(rowsTaking(c.option), c.rows) << c.option;
}

TEST(ConversionTableTest, UnboundButtonsTakeNoOption) {
  for (const ConversionInfo& row : conversionTable()) {
    if (row.entry == nullptr) {
      EXPECT_EQ(row.options, 0u) << row.selection;
    }
  }
}

}  // namespace
}  // namespace ferrotape
