// Copies the merge must line up with the block they are copies of rather than count apart: a
// damaged piece read out of step (a false sync inside a block), and the copies a take's second
// decoding made of the blocks its kept decoding spoiled.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hector/hector_takes.h"
#include "mo5/mo5_takes.h"
#include "signal/take_merge.h"
#include "support/mo5_support.h"
#include "support/test_support.h"

namespace ferrotape::test {
namespace {

using signal::MergedFrom;
using signal::Take;
using signal::TakeBlock;

Bytes randomBytes(unsigned seed, std::size_t size) {
  std::mt19937 rnd(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rnd() & 0xFF);
  return out;
}

// A name block, four data blocks of `payload` random bytes each, an end block.
std::vector<Bytes> tape(unsigned seed, std::size_t payload = 120) {
  std::vector<Bytes> blocks{mo5NameBlock("PIECES", "BIN")};
  for (unsigned i = 0; i < 4; ++i) blocks.push_back(mo5Block(1, randomBytes(seed + i, payload)));
  blocks.push_back(mo5Block(0xFF, {}));
  return blocks;
}

TakeBlock recorded(const Bytes& block, double seconds, bool damaged) {
  return TakeBlock{mok7Record(0, 1000, 16, block), seconds, damaged, {}, {}, {}};
}

Bytes imageOf(const std::vector<Bytes>& blocks) {
  Bytes image;
  for (const Bytes& b : blocks) {
    const Bytes record = mok7Record(0, 1000, 16, b);
    image.insert(image.end(), record.begin(), record.end());
  }
  return image;
}

Take takeOf(const std::string& name, const std::vector<Bytes>& blocks, double start) {
  Take t;
  t.name = name;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    t.blocks.push_back(recorded(blocks[i], start + 2.0 * static_cast<double>(i), false));
  return t;
}

// `size` bytes of the blocks' bytes as the tape sends them (most significant bit first), from
// bit `from` of block `first`, running on into the blocks after it: what a decoder reads after
// a false sync inside a block.
Bytes outOfStep(const std::vector<Bytes>& blocks, std::size_t first, std::size_t from,
                std::size_t size) {
  std::vector<int> bits;
  for (std::size_t k = first; k < blocks.size(); ++k)
    for (std::uint8_t v : blocks[k])
      for (int i = 7; i >= 0; --i) bits.push_back((v >> i) & 1);
  Bytes out;
  for (std::size_t p = from; p + 8 <= bits.size() && out.size() < size; p += 8) {
    int v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 1 | bits[p + i];
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

// Takes b and c lost block 2's sync and found a false one inside it: each holds a damaged piece
// of it, out of step, where a lines it up with nothing (too far from block 2's start). The piece
// is block 2 (a read it good), not a block of its own. A piece whose bytes are not the
// neighbours' (another block a lost without a word, or a fill that fits anywhere) stays.
TEST(TakePieces, PieceOutOfStepJoinsTheBlockItIsAPieceOf) {
  struct Case {
    const char* what;
    std::size_t from;  // bit of block 2 where the piece begins
    std::size_t size;  // bytes
    bool foreign;      // the piece is bytes of no block near it
    bool fill;         // block 2 ends in a long fill and the piece is of that fill
  };
  const Case cases[] = {
      {"a third in, to the block's end", 8 * 40 + 3, 86, false, false},
      {"early on, running into block 3", 8 * 10 + 5, 150, false, false},
      {"byte-aligned, short", 8 * 60, 30, false, false},
      {"bytes of no block near it", 0, 90, true, false},
      {"a fill", 8 * 70 + 2, 40, false, true},
  };
  for (unsigned seed : {3u, 17u, 101u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      std::vector<Bytes> blocks = tape(seed);
      if (c.fill) {
        Bytes payload(blocks[2].begin() + 4, blocks[2].end() - 1);
        std::fill(payload.begin() + 50, payload.end(), 0x00);
        blocks[2] = mo5Block(1, payload);
      }
      const Bytes piece = c.foreign ? randomBytes(seed + 1000, c.size)
                                    : outOfStep(blocks, 2, 8 * 4 + c.from, c.size);
      Take a = takeOf("a", blocks, 0);
      Take b = takeOf("b", blocks, 0.3);
      Take d = takeOf("c", blocks, 0.1);
      for (Take* t : {&b, &d}) {
        const double at = t->blocks[2].seconds + 0.95;
        t->blocks[2] = recorded(piece, at, true);
      }
      a.blocks[1].damaged = true;  // no take is clean: none vouches for the tape alone
      b.blocks[4].damaged = true;
      const signal::MergeResult r = signal::mergeTakes({a, b, d}, mo5::takeFormat());
      if (c.foreign || c.fill) {
        // Not proven a copy of block 2: kept, damaged, and the run cannot end well.
        EXPECT_EQ(r.piecesJoined, 0);
        EXPECT_EQ(r.summary.blocks, 7);
        EXPECT_EQ(r.summary.damaged, 1);
        continue;
      }
      EXPECT_EQ(r.piecesJoined, 1);
      EXPECT_EQ(r.summary.blocks, 6);
      EXPECT_EQ(r.summary.damaged, 0);
      EXPECT_EQ(r.image, imageOf(blocks));
      ASSERT_EQ(r.blocks.size(), 6u);
      // The pieces are told as copies of block 2, seen damaged in b and c.
      EXPECT_GE(r.blocks[2].seconds[1], 0);
      EXPECT_FALSE(r.blocks[2].goodIn[1]);
      EXPECT_GE(r.blocks[2].seconds[2], 0);
    }
  }
}

// Block 3 holds block 2's bytes again (a fill, a file saved twice) and no take read it good:
// its copies are in step from its start, a block's length after block 2's copies, so they are
// no pieces of block 2. It stays, damaged.
TEST(TakePieces, TwinOfTheBlockBeforeIsNoPieceOfIt) {
  std::vector<Bytes> blocks = tape(21);
  blocks[3] = blocks[2];
  Bytes spoiled = blocks[3];
  std::fill(spoiled.end() - 30, spoiled.end(), 0);
  std::vector<Take> takes;
  for (int t = 0; t < 3; ++t) {
    Take take = takeOf(std::string(1, static_cast<char>('a' + t)), blocks, 0.1 * t);
    take.blocks[3] = recorded(spoiled, take.blocks[3].seconds, true);
    take.blocks[t == 0 ? 1 : 4].damaged = true;
    takes.push_back(std::move(take));
  }
  const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
  EXPECT_EQ(r.piecesJoined, 0);
  EXPECT_EQ(r.summary.blocks, 6);
  EXPECT_EQ(r.summary.damaged, 1);
}

// No copy of take c is alike byte for byte with a face it meets (its one good block faces
// damaged copies): that block, mostly alike, still tells how c's time runs, and c's garbled
// copies line up by place with the blocks they are copies of instead of standing apart.
TEST(TakePieces, GarbledCopiesLineUpByPlaceWithoutAnExactAnchor) {
  for (unsigned seed : {5u, 9u, 40u}) {
    SCOPED_TRACE(seed);
    std::vector<Bytes> blocks;
    for (unsigned i = 0; i < 3; ++i) blocks.push_back(mo5Block(1, randomBytes(seed + i, 80)));
    auto light = [&](std::size_t k, std::size_t at) {
      Bytes b = blocks[k];
      b[at] ^= 0x24;
      return b;
    };
    const double late = 0.37 + 0.1 * seed / 40;  // take c starts late
    Take a = takeOf("a", blocks, 0), b = takeOf("b", blocks, 0.05), c = takeOf("c", blocks, late);
    a.blocks[0] = recorded(light(0, 10), a.blocks[0].seconds, true);
    a.blocks[2] = recorded(light(2, 30), a.blocks[2].seconds, true);
    b.blocks[2] = recorded(light(2, 50), b.blocks[2].seconds, true);
    for (std::size_t k : {0u, 1u})
      c.blocks[k] = recorded(randomBytes(seed + 100 + k, 50), c.blocks[k].seconds + 0.01, true);
    const signal::MergeResult r = signal::mergeTakes({a, b, c}, mo5::takeFormat());
    EXPECT_EQ(r.summary.blocks, 3);
    EXPECT_EQ(r.summary.damaged, 0);
    EXPECT_EQ(r.image, imageOf(blocks));
  }
}

// Every take's kept reading spoiled block 2; take b's other reading (the same recording decoded
// again) read it good. That copy rescues the block, as b's, without a say over the takes' own
// good copies.
TEST(TakePieces, OtherReadingRescuesABlockEveryReadingKeptSpoiled) {
  const std::vector<Bytes> blocks = tape(7, 60);
  Bytes spoiled = blocks[2];
  spoiled[20] ^= 0x41;
  Bytes lookalike = blocks[2];  // passes its checksum, with other bytes
  lookalike[20] ^= 0x10;
  lookalike[21] ^= 0xF0;
  {
    int sum = 0;
    for (std::size_t i = 4; i + 1 < lookalike.size(); ++i) sum += lookalike[i];
    lookalike.back() = static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
  }
  ASSERT_TRUE(mo5::takeFormat().meetsChecksum(
      std::span<const std::uint8_t>(lookalike.data(), lookalike.size()), {}));

  struct Case {
    const char* what;
    bool aReadsItGood;           // take a's own reading read block 2 good
    std::vector<Bytes> otherOf;  // per take, the other reading's copy of block 2 (empty: none)
    double shift;                // where the other reading found it, from the kept one's place
    MergedFrom from;
    int take;
    bool whole;
  };
  const Case cases[] = {
      {"rescued from b's other reading",
       false,
       {{}, blocks[2], {}},
       0.004,
       MergedFrom::OneTake,
       1,
       true},
      {"two other readings agree",
       false,
       {blocks[2], {}, blocks[2]},
       -0.01,
       MergedFrom::OneTake,
       0,
       true},
      {"two other readings disagree",
       false,
       {lookalike, {}, blocks[2]},
       0.0,
       MergedFrom::Damaged,
       0,
       false},
      {"a take's own good copy wins over another's other reading",
       true,
       {{}, lookalike, {}},
       0.0,
       MergedFrom::OneTake,
       0,
       true},
      {"found too far from the block to be its copy",
       false,
       {{}, blocks[2], {}},
       0.9,
       MergedFrom::Damaged,
       -2,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Take> takes;
    for (int t = 0; t < 3; ++t) {
      Take take = takeOf(std::string(1, static_cast<char>('a' + t)), blocks, 0.1 * t);
      const bool good = t == 0 && c.aReadsItGood;
      if (!good) take.blocks[2] = recorded(spoiled, take.blocks[2].seconds, true);
      take.blocks[4].damaged = t == 1;  // none clean
      take.blocks[1].damaged = t != 1;
      std::vector<TakeBlock> other;
      if (!c.otherOf[t].empty())
        other.push_back(recorded(c.otherOf[t], take.blocks[2].seconds + c.shift, false));
      signal::addOtherReading(take, other, mo5::takeFormat());
      takes.push_back(std::move(take));
    }
    const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
    ASSERT_EQ(r.blocks.size(), 6u);
    EXPECT_EQ(r.blocks[2].from, c.from);
    if (c.take >= 0) {
      EXPECT_EQ(r.blocks[2].take, c.take);
    }
    EXPECT_EQ(r.image == imageOf(blocks), c.whole);
    EXPECT_EQ(r.summary.damaged, c.whole ? 0 : 1);
  }
}

// Where blocks carry no checksum a second reading's "good" is a guess: it gives nothing.
TEST(TakePieces, OtherReadingGivesNothingWithoutAChecksum) {
  Take take;
  take.name = "a";
  take.blocks.push_back(TakeBlock{Bytes{1, 2, 3, 4}, 1.0, true, {}, {}, {}});
  const std::vector<TakeBlock> other{TakeBlock{Bytes{1, 2, 3, 5}, 1.0, false, {}, {}, {}}};
  EXPECT_EQ(signal::addOtherReading(take, other, hector::takeFormat()), 0);
  EXPECT_TRUE(take.blocks[0].otherReading.empty());
  EXPECT_EQ(signal::addOtherReading(take, other, mo5::takeFormat()), 1);
}

}  // namespace
}  // namespace ferrotape::test
