#include <gtest/gtest.h>

#include "alice/alice.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

TEST(AliceBit, OneIsTenHighThenTenLow) {
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
  writeAliceBit(ctx, 1);
  writeAliceBit(ctx, 0);
  auto r = test::runs(ctx.output->memoryBytes());
  std::vector<std::pair<int, std::size_t>> expected = {{250, 10}, {6, 10}, {250, 20}, {6, 20}};
  EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace ferrotape
