// A take of several read framed by its synchro cycles: damage in one block stays in that block,
// so that the blocks of the takes line up; what the framing skips is told, never lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/image_sink.h"
#include "core/log.h"
#include "core/status_table.h"
#include "hector/hector.h"
#include "hector/hector_k7.h"
#include "signal/decode_report.h"
#include "signal/period_stream.h"
#include "support/hector_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using hectortest::concat;
using test::Bytes;

// Full periods as two equal halves (the longer second).
Bytes periods(const std::vector<int>& lengths) {
  Bytes out;
  for (int p : lengths) {
    out.push_back(static_cast<std::uint8_t>(p / 2));
    out.push_back(static_cast<std::uint8_t>(p - p / 2));
  }
  return out;
}

std::vector<int> bitsOf(const Bytes& bytes) {
  std::vector<int> lengths;
  for (auto b : bytes)
    for (int i = 0; i < 8; ++i) lengths.push_back(((b >> i) & 1) ? 50 : 26);
  return lengths;
}

Bytes sync(int cycles) { return periods(std::vector<int>(static_cast<std::size_t>(cycles), 76)); }

// A block's periods after its four synchro cycles: the length byte, then the data.
Bytes block(const Bytes& bytes) { return concat({sync(4), periods(bitsOf(bytes))}); }

struct Decoding {
  Bytes image;
  std::vector<std::string> lines;
  int good = 0;
  int damaged = 0;
};

Decoding decode(const Bytes& stream, bool framed) {
  test::RecordingHost host;
  PeriodStream ps = PeriodStream::fromLengths(stream, hector::kReferenceRate);
  ByteStream out = ByteStream::memory();
  ImageSink sink(out);
  DecodeReport report(Log(&host), true);
  if (framed)
    decodeHectorTake(ps, sink, report);
  else
    decodeHectorBlocks(ps, sink, report);
  return {out.memoryBytes(), host.lines, report.good, report.damaged};
}

int countLines(const Decoding& d, const std::string& start) {
  int n = 0;
  for (const std::string& l : d.lines) n += l.rfind(start, 0) == 0;
  return n;
}

const Bytes kA = test::hex("03 11 22 33");
const Bytes kB = test::hex("03 44 55 66");
const Bytes kC = test::hex("04 77 88 99 AA");

// The periods of a block whose data bits are changed: `drop` bits taken out at `at`, or the
// bits of `add` put in there (counted from the first data bit).
Bytes damagedBlock(const Bytes& bytes, std::size_t at, std::size_t drop,
                   const std::vector<int>& add = {}) {
  std::vector<int> bits = bitsOf(bytes);
  const auto from = bits.begin() + 8 + static_cast<std::ptrdiff_t>(at);
  bits.erase(from, from + static_cast<std::ptrdiff_t>(drop));
  bits.insert(bits.begin() + 8 + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
  return concat({sync(4), periods(bits)});
}

const Bytes kLeadIn = {5, 5};
const Bytes kLeader = sync(40);

struct FramedCase {
  const char* name;
  Bytes stream;
  std::size_t size;   // of the framed reading's image
  Bytes tail;         // how it ends: the blocks after the damage, exact
  int good;           // blocks read good
  int told;           // blocks read or told
  int unreadable;     // of them, "Bloc illisible"
  bool plainDiffers;  // the unframed reading gives another image (the fault framing mends)
};

TEST(HectorTakeReading, KeepsDamageInsideItsBlock) {
  const Bytes gap(40, 0);
  const FramedCase cases[] = {
      // A bit lost in A: A ends at B's cycles, short; B is not swallowed as A's last byte.
      {"bit lost",
       concat({kLeadIn, kLeader, damagedBlock(kA, 12, 1), block(kB), block(kC), sync(4)}), 13,
       concat({kB, kC}), 2, 3, 0, true},
      // A bit added in A: the bit left over before B's cycles marks A; B is read from its own.
      {"bit added",
       concat({kLeadIn, kLeader, damagedBlock(kA, 4, 0, {26}), block(kB), block(kC), sync(4)}), 13,
       concat({kB, kC}), 2, 3, 0, false},
      // B's synchro cycles lost: its bits are told as a block not read, C is read. A, with bits
      // after it, may be short of its own: damaged.
      {"cycles lost",
       concat({kLeadIn, kLeader, block(kA), periods(bitsOf(kB)), block(kC), sync(4)}), 9,
       concat({kA, kC}), 1, 3, 1, true},
      // A silence between blocks ends nothing.
      {"gap between blocks",
       concat({kLeadIn, kLeader, block(kA), gap, block(kB), block(kC), sync(4)}), 13,
       concat({kA, kB, kC}), 3, 3, 0, true},
      // A dropout inside B cuts it, the rest of it 0; C after it is read.
      {"gap inside a block",
       concat({kLeadIn, kLeader, block(kA), sync(4), periods(bitsOf({0x03, 0x44})), gap,
               periods(bitsOf({0x66})), block(kC), sync(4)}),
       13, concat({kA, test::hex("03 44 00 00"), kC}), 2, 3, 0, false},
      // Doubtful noise inside the leader is no part of A's length byte.
      {"noise in the leader",
       concat({kLeadIn, sync(20), periods({38, 50, 38}), sync(20), periods(bitsOf(kA)), block(kB),
               sync(4)}),
       8, concat({kA, kB}), 2, 2, 0, false},
  };
  for (const FramedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoding framed = decode(c.stream, true);
    ASSERT_EQ(framed.image.size(), c.size);
    EXPECT_EQ(
        Bytes(framed.image.end() - static_cast<std::ptrdiff_t>(c.tail.size()), framed.image.end()),
        c.tail);
    EXPECT_EQ(framed.good, c.good);
    // Every block of the tape is in the image or told.
    EXPECT_EQ(framed.good + framed.damaged, c.told);
    EXPECT_EQ(countLines(framed, "Bloc illisible"), c.unreadable);
    if (c.plainDiffers) {
      EXPECT_NE(decode(c.stream, false).image, framed.image);
    }
  }
}

// A clean tape reads the same framed or not, byte for byte and line for line.
TEST(HectorTakeReading, CleanTapeReadsAsUnframed) {
  const Bytes stream =
      concat({kLeadIn, kLeader, block(kA), block(kB), sync(150), block(kC), sync(4)});
  const Decoding framed = decode(stream, true);
  const Decoding plain = decode(stream, false);
  EXPECT_EQ(framed.image, concat({kA, kB, kC}));
  EXPECT_EQ(framed.image, plain.image);
  EXPECT_EQ(framed.lines, plain.lines);
}

}  // namespace
}  // namespace ferrotape
