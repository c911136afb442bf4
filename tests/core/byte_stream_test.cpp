#include "core/byte_stream.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

// Every behaviour is checked on a file stream and on a memory stream: the conversions and
// their tests use both through the same interface.
class ByteStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  ByteStream make() {
    return GetParam() ? ByteStream::create(dir_.file("s.bin")) : ByteStream::memory();
  }
  Bytes contents(ByteStream& s) {
    if (!GetParam()) return s.memoryBytes();
    s.close();
    return test::readFile(dir_.file("s.bin"));
  }
  test::TempDir dir_;
};

TEST_P(ByteStreamTest, WritesAcrossBufferWindowsAndPatchesEarlierBytes) {
  ByteStream s = make();
  ASSERT_TRUE(s.isOpen());
  const std::size_t n = 200000;  // several buffer windows
  for (std::size_t i = 0; i < n; ++i) s.put(static_cast<int>(i * 7));
  EXPECT_EQ(s.tell(), static_cast<std::int64_t>(n));
  s.seek(5);
  s.put(0x1AA);  // only the low 8 bits are written
  s.seek(150001);
  EXPECT_EQ(s.get(), static_cast<int>((150001 * 7) & 0xFF));
  EXPECT_EQ(s.size(), static_cast<std::int64_t>(n));
  Bytes b = contents(s);
  ASSERT_EQ(b.size(), n);
  EXPECT_EQ(b[5], 0xAA);
  EXPECT_EQ(b[4], (4 * 7) & 0xFF);
  EXPECT_EQ(b[n - 1], ((n - 1) * 7) & 0xFF);
}

TEST_P(ByteStreamTest, ReadsMinusOneAtTheEndAndKeepsDoingSo) {
  ByteStream s = make();
  s.put(1);
  s.put(2);
  s.seek(0);
  EXPECT_EQ(s.get(), 1);
  EXPECT_EQ(s.get(), 2);
  EXPECT_EQ(s.get(), -1);
  EXPECT_EQ(s.get(), -1);
  EXPECT_EQ(s.tell(), 2);
}

TEST_P(ByteStreamTest, WritingPastTheEndLeavesZerosInTheGap) {
  ByteStream s = make();
  s.put(9);
  s.seek(70000);
  s.put(7);
  Bytes b = contents(s);
  ASSERT_EQ(b.size(), 70001u);
  EXPECT_EQ(b[0], 9);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[69999], 0);
  EXPECT_EQ(b[70000], 7);
}

TEST_P(ByteStreamTest, FillWriteAndReadMoveTheSamePositionAsSingleBytes) {
  ByteStream s = make();
  s.fill(128, 100000);
  const std::uint8_t tail[3] = {1, 2, 3};
  s.write(tail, 3);
  EXPECT_EQ(s.tell(), 100003);
  s.seek(99998);
  std::uint8_t got[10] = {};
  EXPECT_EQ(s.read(got, 10), 5u);
  EXPECT_EQ(got[0], 128);
  EXPECT_EQ(got[1], 128);
  EXPECT_EQ(got[2], 1);
  EXPECT_EQ(got[4], 3);
}

TEST_P(ByteStreamTest, ClosesOnceOnly) {
  ByteStream s = make();
  EXPECT_TRUE(s.close());
  EXPECT_FALSE(s.close());
  EXPECT_FALSE(s.isOpen());
  EXPECT_EQ(s.get(), -1);
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, ByteStreamTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(ByteStreamFiles, ReadingExistingFileAcrossWindowsThenRewritingInPlace) {
  test::TempDir dir;
  Bytes original(150000);
  for (std::size_t i = 0; i < original.size(); ++i)
    original[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  test::writeFile(dir.file("in.bin"), original);

  ByteStream in = ByteStream::openRead(dir.file("in.bin"));
  ASSERT_TRUE(in.isOpen());
  EXPECT_EQ(in.size(), 150000);
  Bytes back;
  for (int c; (c = in.get()) >= 0;) back.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(back, original);
  in.put(5);  // a stream opened for reading never writes
  in.close();
  EXPECT_EQ(test::readFile(dir.file("in.bin")), original);
}

TEST(ByteStreamFiles, OnlyRegularFilesOpen) {
  test::TempDir dir;
  EXPECT_FALSE(ByteStream::openRead(dir.path()).isOpen());
  EXPECT_FALSE(ByteStream::openRead(dir.file("missing")).isOpen());
  EXPECT_FALSE(ByteStream::create(dir.path()).isOpen());
  EXPECT_FALSE(ByteStream::create(dir.file("no/such/dir")).isOpen());
}

TEST(ByteStreamFiles, CreateEmptiesAnExistingFile) {
  test::TempDir dir;
  test::writeFile(dir.file("f"), test::hex("01 02 03"));
  ByteStream s = ByteStream::create(dir.file("f"));
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.get(), -1);
}

// A growing stream reads as one whole stream: a read at its end asks the source for more, a seek
// back rereads, size() is the whole size once the source has no more, and the end stays the end.
TEST(ByteStreamGrowing, ReadsWhatItsSourceAppendsAsOneStream) {
  struct Pieces : StreamSource {
    std::vector<Bytes> left{{1, 2, 3}, {}, {4}, {5, 6}};
    int asked = 0;
    bool grow(ByteStream& stream) override {
      ++asked;
      if (left.empty()) return false;
      stream.append(left.front().data(), left.front().size());
      left.erase(left.begin());
      return true;
    }
  } source;
  ByteStream s = ByteStream::growing(source);
  EXPECT_EQ(s.get(), 1);
  EXPECT_EQ(source.asked, 1);
  Bytes got(4);
  // The empty piece is passed over: the read goes on to the next one.
  EXPECT_EQ(s.read(got.data(), got.size()), 4u);
  EXPECT_EQ(got, (Bytes{2, 3, 4, 5}));
  EXPECT_TRUE(s.seek(1));
  EXPECT_EQ(s.get(), 2);
  EXPECT_EQ(s.size(), 6);
  EXPECT_EQ(s.tell(), 2);
  EXPECT_TRUE(s.seek(5));
  EXPECT_EQ(s.get(), 6);
  const int asked = source.asked;
  EXPECT_EQ(s.get(), -1);
  EXPECT_EQ(s.get(), -1);
  EXPECT_EQ(source.asked, asked);  // an ended source is not asked again
}

}  // namespace
}  // namespace ferrotape
