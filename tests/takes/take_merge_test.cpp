// The merge of takes on blocks built here (MOK7 records of the MO5, whose checksum a vote must
// meet), and each machine's rule for a voted block.
#include "signal/take_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "alice/alice_takes.h"
#include "hector/hector_takes.h"
#include "mo5/mo5_takes.h"
#include "support/alice_support.h"
#include "support/mo5_support.h"
#include "support/test_support.h"
#include "support/to7_support.h"
#include "to7/to7_takes.h"
#include "vg5000/vg5000_takes.h"

namespace ferrotape::test {
namespace {

using signal::MergedFrom;
using signal::Take;
using signal::TakeBlock;

Bytes payloadOf(int seed, int size) {
  Bytes p;
  for (int i = 0; i < size; ++i)
    p.push_back(static_cast<std::uint8_t>((seed * 37 + i * 11) & 0xFF));
  return p;
}

// The tape: a name block, four data blocks, an end block.
std::vector<Bytes> tapeBlocks() {
  std::vector<Bytes> blocks{mo5NameBlock("TAKES", "BIN")};
  for (int i = 0; i < 4; ++i) blocks.push_back(mo5Block(1, payloadOf(i + 1, 40)));
  blocks.push_back(mo5Block(0xFF, {}));
  return blocks;
}

// One block as a decoding writes it: a record head whose silence tells the takes apart.
TakeBlock recorded(const Bytes& block, double seconds, bool damaged, int silence = 1000) {
  return TakeBlock{mok7Record(0, silence, 16, block), seconds, damaged, {}, {}, {}};
}

Bytes imageOf(const std::vector<Bytes>& blocks, int silence = 1000) {
  Bytes image;
  for (const Bytes& b : blocks) image = image + mok7Record(0, silence, 16, b);
  return image;
}

Bytes withByte(Bytes block, std::size_t at, int value) {
  block[at] = static_cast<std::uint8_t>(value);
  return block;
}

// A take of the tape: its blocks at 2 s apart from `start`, those in `damagedAt` with one
// payload byte wrong, those in `missing` left out.
Take takeOf(const std::string& name, double start, std::vector<int> damagedAt,
            std::vector<int> missing = {}, int silence = 1000) {
  Take t;
  t.name = name;
  const std::vector<Bytes> blocks = tapeBlocks();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (std::find(missing.begin(), missing.end(), static_cast<int>(i)) != missing.end()) continue;
    const bool damaged =
        std::find(damagedAt.begin(), damagedAt.end(), static_cast<int>(i)) != damagedAt.end();
    Bytes b = damaged ? withByte(blocks[i], 6 + name.size(), blocks[i][6] ^ 0x5A) : blocks[i];
    t.blocks.push_back(recorded(b, start + 2.0 * static_cast<double>(i), damaged, silence));
  }
  t.clean = damagedAt.empty() && missing.empty();
  return t;
}

TEST(TakeMerge, EachBlockFromATakeThatReadItGood) {
  struct Case {
    const char* what;
    std::vector<Take> takes;
    int goodEverywhere, rescued;
  };
  const std::vector<Case> cases = {
      {"damage in other places",
       {takeOf("a", 0, {1}), takeOf("b", 0.3, {2, 4}), takeOf("c", 0, {3})},
       2,
       4},
      // Started 7 s late and missing the name block; another take misses a data block.
      {"late start, missing blocks",
       {takeOf("a", 0, {2}), takeOf("b", 7, {}, {0}), takeOf("c", 0, {4}, {3})},
       2,
       4},
      {"all good", {takeOf("a", 0, {}), takeOf("b", 1, {})}, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const signal::MergeResult r = signal::mergeTakes(c.takes, mo5::takeFormat());
    EXPECT_EQ(r.image, imageOf(tapeBlocks()));
    EXPECT_EQ(r.summary.blocks, 6);
    EXPECT_EQ(r.summary.goodEverywhere, c.goodEverywhere);
    EXPECT_EQ(r.summary.rescued, c.rescued);
    EXPECT_EQ(r.summary.damaged, 0);
    for (bool out : r.leftOut) EXPECT_FALSE(out);
  }
}

TEST(TakeMerge, TimingComesFromTheTakeWhoseCopyIsKept) {
  // Block 2 is good only in take b, whose heads hold another silence.
  const signal::MergeResult r = signal::mergeTakes(
      {takeOf("a", 0, {2}, {}, 1000), takeOf("b", 0, {0, 3}, {}, 2222)}, mo5::takeFormat());
  ASSERT_EQ(r.blocks.size(), 6u);
  EXPECT_EQ(r.blocks[2].take, 1);
  EXPECT_EQ(r.blocks[2].from, MergedFrom::OneTake);
  const std::vector<Bytes> tape = tapeBlocks();
  Bytes expected;
  for (std::size_t i = 0; i < tape.size(); ++i)
    expected = expected + mok7Record(0, i == 2 ? 2222 : 1000, 16, tape[i]);
  EXPECT_EQ(r.image, expected);
}

TEST(TakeMerge, VoteKeptOnlyWhenItMeetsTheChecksum) {
  const Bytes block = mo5Block(1, payloadOf(9, 30));
  // Each copy wrong in another byte: the vote restores the block.
  {
    std::vector<Take> takes(3);
    for (int t = 0; t < 3; ++t) {
      takes[t].name = "t" + std::to_string(t);
      takes[t].blocks.push_back(recorded(withByte(block, 8 + 5 * t, 0x00), 1.0, true, 100 + t));
    }
    const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0].from, MergedFrom::Voted);
    EXPECT_EQ(r.image, mok7Record(0, 100, 16, block));
    EXPECT_EQ(r.summary.voted, 1);
  }
  // Two copies wrong in the same byte, differently: no majority meets the checksum, the lead
  // take's copy is written as it was read and the block stays damaged.
  {
    std::vector<Take> takes(3);
    const int wrong[3] = {0x11, 0x22, 0x33};
    for (int t = 0; t < 3; ++t) {
      takes[t].name = "t" + std::to_string(t);
      takes[t].blocks.push_back(recorded(withByte(block, 10, wrong[t]), 1.0, true));
    }
    const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0].from, MergedFrom::Damaged);
    EXPECT_EQ(r.image, takes[0].blocks[0].segment);
    EXPECT_EQ(r.summary.damaged, 1);
  }
}

TEST(TakeMerge, ByteWeightsDecideAVoteOfTwo) {
  const Bytes block = mo5Block(1, payloadOf(3, 20));
  std::vector<Take> takes(2);
  for (int t = 0; t < 2; ++t) {
    takes[t].name = "t" + std::to_string(t);
    TakeBlock b = recorded(withByte(block, 6 + 4 * t, 0xEE), 1.0, true);
    // Each take is sure of every byte but the one it got wrong.
    b.byteWeights.assign(block.size(), 1.0f);
    b.byteWeights[6 + 4 * t] = 0.1f;
    takes[t].blocks.push_back(b);
  }
  const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].from, MergedFrom::Voted);
  EXPECT_EQ(r.image, mok7Record(0, 1000, 16, block));
}

// Good copies that differ (one met its checksum by chance): the bytes most good copies share,
// or, when none outnumbers the others, a block in doubt.
TEST(TakeMerge, GoodCopiesThatDifferAreWeighed) {
  const Bytes right = mo5Block(1, payloadOf(5, 30));
  Bytes chance = payloadOf(5, 30);
  chance[29] ^= 0xFF;  // the last bytes lost, and a checksum met all the same
  const Bytes wrong = mo5Block(1, chance);
  struct Case {
    std::vector<Bytes> copies;
    MergedFrom from;
  };
  const std::vector<Case> cases = {
      {{wrong, right}, MergedFrom::Damaged},
      {{wrong, right, right}, MergedFrom::OneTake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copies.size());
    std::vector<Take> takes(c.copies.size());
    for (std::size_t t = 0; t < c.copies.size(); ++t) {
      takes[t].name = "t" + std::to_string(t);
      takes[t].blocks.push_back(recorded(c.copies[t], 1.0, false));
    }
    const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0].from, c.from);
    EXPECT_EQ(r.blocks[0].disagreed, c.from == MergedFrom::Damaged);
    if (c.from != MergedFrom::Damaged) {
      EXPECT_EQ(r.image, mok7Record(0, 1000, 16, right));
    }
  }
}

// With no checksum (Hector) good copies that differ leave the block in doubt however many
// agree, unless the copy kept comes from a take read clean throughout.
TEST(TakeMerge, UncheckedCopiesThatDifferAreInDoubt) {
  Bytes right{8};
  for (int i = 0; i < 8; ++i) right.push_back(static_cast<std::uint8_t>(0x30 + i));
  Bytes wrong = right;
  wrong[5] ^= 0x01;
  struct Case {
    const char* what;
    std::vector<Bytes> copies;
    int clean;  // the take read clean throughout, -1 for none
    MergedFrom from;
  };
  const Case cases[] = {
      {"two against one", {wrong, right, right}, -1, MergedFrom::Damaged},
      {"one against one", {wrong, right}, -1, MergedFrom::Damaged},
      {"a clean take against one", {wrong, right}, 1, MergedFrom::OneTake},
      {"a clean take outvoted", {wrong, wrong, right}, 2, MergedFrom::Damaged},
      {"all alike", {right, right}, -1, MergedFrom::GoodEverywhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Take> takes(c.copies.size());
    for (std::size_t t = 0; t < c.copies.size(); ++t) {
      takes[t].name = "t" + std::to_string(t);
      takes[t].blocks.push_back(TakeBlock{c.copies[t], 1.0, false, {}, {}, {}});
      takes[t].clean = static_cast<int>(t) == c.clean;
    }
    const signal::MergeResult r = signal::mergeTakes(takes, hector::takeFormat());
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0].from, c.from);
    if (c.from != MergedFrom::Damaged) {
      EXPECT_EQ(r.image, right);
    }
  }
}

TEST(TakeMerge, TakeOfAnotherTapeIsLeftOut) {
  Take other;
  other.name = "other";
  for (int i = 0; i < 6; ++i)
    other.blocks.push_back(recorded(mo5Block(1, payloadOf(50 + i, 40)), 2.0 * i, false));
  const signal::MergeResult r =
      signal::mergeTakes({takeOf("a", 0, {}), other, takeOf("b", 0, {3})}, mo5::takeFormat());
  ASSERT_EQ(r.leftOut.size(), 3u);
  EXPECT_FALSE(r.leftOut[0]);
  EXPECT_TRUE(r.leftOut[1]);
  EXPECT_FALSE(r.leftOut[2]);
  EXPECT_EQ(r.summary.takesLeftOut, 1);
  EXPECT_EQ(r.image, imageOf(tapeBlocks()));
}

// The one take that read block 2 (the others lost its second half in a dropout) read little
// else: its good bytes mostly face damaged copies, which can neither confirm nor deny that it
// is of this tape. It is kept, and gives the block.
TEST(TakeMerge, TakeThatAloneReadASpoiledBlockIsKept) {
  const std::vector<Bytes> tape = tapeBlocks();
  Bytes spoiled = tape[2];
  std::fill(spoiled.begin() + 20, spoiled.end(), 0);
  Take a = takeOf("a", 0, {});
  Take b = takeOf("b", 0.2, {});
  a.clean = b.clean = false;
  a.blocks[2] = recorded(spoiled, 4.0, true);
  b.blocks[2] = recorded(spoiled, 4.2, true);
  Take c = takeOf("c", 0.1, {}, {1, 3, 4, 5});
  c.clean = false;
  const signal::MergeResult r = signal::mergeTakes({a, b, c}, mo5::takeFormat());
  ASSERT_EQ(r.leftOut.size(), 3u);
  EXPECT_FALSE(r.leftOut[2]);
  EXPECT_EQ(r.image, imageOf(tape));
  EXPECT_EQ(r.summary.damaged, 0);
}

TEST(TakeMerge, GarbledCopyLinesUpByPlace) {
  // Take b read block 2 with its type and length destroyed (nothing of its bytes is alike),
  // and a burst of noise as a block of its own between blocks 3 and 4; take a read every block.
  Take a = takeOf("a", 0, {});
  a.clean = false;  // a had trouble elsewhere (it does not vouch for the whole tape alone)
  Take b = takeOf("b", 0.2, {});
  b.blocks[2] = recorded(mo5Block(0x37, payloadOf(77, 9)), 4.25, true);
  b.blocks.insert(b.blocks.begin() + 4, recorded(mo5Block(0x12, payloadOf(99, 3)), 7.2, true));
  const signal::MergeResult r = signal::mergeTakes({a, b}, mo5::takeFormat());
  EXPECT_EQ(r.image, imageOf(tapeBlocks()));
  EXPECT_EQ(r.summary.blocks, 6);
  EXPECT_EQ(r.summary.damaged, 0);
  EXPECT_EQ(r.droppedNoise, 1);
}

// One block garbled in both takes, so unlike that its copies fall into two places: one of them
// stays, damaged, and the run cannot end well.
TEST(TakeMerge, BlockSplitOverTwoPlacesIsNeverDropped) {
  Take a = takeOf("a", 0, {});
  Take b = takeOf("b", 0, {});
  a.clean = b.clean = false;
  a.blocks[2] = recorded(mo5Block(0x37, payloadOf(70, 12)), 4.0, true);
  b.blocks[2] = recorded(mo5Block(0x44, payloadOf(80, 20)), 4.9, true);
  const signal::MergeResult r = signal::mergeTakes({a, b}, mo5::takeFormat());
  EXPECT_GE(r.summary.damaged, 1);
  EXPECT_EQ(r.summary.blocks + r.droppedNoise, 7);
  EXPECT_LE(r.droppedNoise, 1);
}

// A take that read "cleanly" but lost a block without a word, and two takes that saw that
// block damaged: the block stays, damaged, rather than being dropped as noise.
TEST(TakeMerge, BlockTwoTakesSawIsKept) {
  Take lost = takeOf("lost", 0, {}, {2});
  lost.clean = true;
  const signal::MergeResult r =
      signal::mergeTakes({lost, takeOf("a", 0.1, {2}), takeOf("b", 0.2, {2})}, mo5::takeFormat());
  EXPECT_EQ(r.summary.blocks, 6);
  EXPECT_EQ(r.droppedNoise, 0);
  ASSERT_EQ(r.blocks.size(), 6u);
  EXPECT_NE(r.blocks[2].from, MergedFrom::GoodEverywhere);
  EXPECT_NE(r.blocks[2].from, MergedFrom::OneTake);
}

TEST(TakeMerge, NoTakeWithBlocksGivesNothing) {
  Take empty;
  empty.name = "silence";
  const signal::MergeResult r = signal::mergeTakes({empty, empty}, mo5::takeFormat());
  EXPECT_TRUE(r.image.empty());
  EXPECT_EQ(r.summary.blocks, 0);
}

// A body's bits as a decoder keeps them, least significant first, each with `margin`; `weak`
// gives other margins to some bits (index: 8 * byte + bit).
signal::SoftBits bitsOf(const Bytes& body, float margin,
                        std::vector<std::pair<std::size_t, float>> weak = {}) {
  signal::SoftBits bits;
  for (std::uint8_t v : body)
    for (int k = 0; k < 8; ++k) bits.push_back({((v >> k) & 1) != 0, margin});
  for (const auto& [at, m] : weak) bits[at].margin = m;
  return bits;
}

Bytes withBit(Bytes block, std::size_t byte, int bit) {
  block[byte] ^= static_cast<std::uint8_t>(1 << bit);
  return block;
}

// Three takes: two read byte 10 with bit 2 wrong but barely, the third read it clearly right
// and barely got byte 20 wrong, which the other two read clearly. A byte majority keeps the
// wrong byte 10; the margins give the tape.
TEST(TakeMerge, BitsAreVotedByTheirMargins) {
  const Bytes block = mo5Block(1, payloadOf(11, 30));
  const Bytes twoWrong = withBit(block, 10, 2);
  const Bytes oneWrong = withBit(block, 20, 5);
  for (const bool withBits : {true, false}) {
    SCOPED_TRACE(withBits ? "margins" : "bytes alone");
    std::vector<Take> takes(3);
    for (int t = 0; t < 3; ++t) {
      takes[t].name = "t" + std::to_string(t);
      const Bytes& copy = t < 2 ? twoWrong : oneWrong;
      TakeBlock b = recorded(copy, 1.0, true, 300 + t);
      if (withBits) b.bits = bitsOf(copy, 1.0f, {{t < 2 ? 8 * 10 + 2 : 8 * 20 + 5, 0.2f}});
      takes[t].blocks.push_back(b);
    }
    const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
    ASSERT_EQ(r.blocks.size(), 1u);
    if (withBits) {
      EXPECT_EQ(r.blocks[0].from, MergedFrom::Voted);
      ASSERT_GE(r.blocks[0].take, 0);
      EXPECT_EQ(r.image, mok7Record(0, 300 + r.blocks[0].take, 16, block));
    } else {
      EXPECT_EQ(r.blocks[0].from, MergedFrom::Damaged);
    }
  }
}

// The one weak bit of a vote, flipped, meets the checksum: kept only when that bit stands apart.
// Both takes read one payload bit 3 wrong (a bit the tape has set, read clear), weakly.
TEST(TakeMerge, FlipOfTheWeakestBitOnlyWhenItStandsApart) {
  const Bytes block = mo5Block(1, payloadOf(13, 30));
  auto setAfter = [&](std::size_t from) {
    while (from + 1 < block.size() && (block[from] & 0x08) == 0) ++from;
    return from;
  };
  const std::size_t hit = setAfter(6);
  // Another payload byte with bit 3 set: flipping it down meets the 8-bit sum as well as the
  // true repair.
  const std::size_t decoy = setAfter(hit + 3);
  ASSERT_LT(decoy + 1, block.size());
  const Bytes wrong = withBit(block, hit, 3);
  struct Case {
    const char* what;
    float decoyMargin;  // each take's margin on byte 17's bit 3
    MergedFrom from;
  };
  const std::vector<Case> cases = {
      {"weak bit apart", 1.0f, MergedFrom::Voted},
      {"another bit as weak, whose flip meets the sum too", 0.1f, MergedFrom::Damaged},
      {"another bit not clearly read", 0.2f, MergedFrom::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Take> takes(2);
    for (int t = 0; t < 2; ++t) {
      takes[t].name = "t" + std::to_string(t);
      TakeBlock b = recorded(wrong, 1.0, true);
      b.bits = bitsOf(wrong, 1.0f, {{8 * hit + 3, 0.1f}, {8 * decoy + 3, c.decoyMargin}});
      takes[t].blocks.push_back(b);
    }
    const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0].from, c.from);
    EXPECT_EQ(r.image, mok7Record(0, 1000, 16, c.from == MergedFrom::Voted ? block : wrong));
  }
}

// A copy that lost a byte (shorter, or as long with the rest shifted and a stray byte at its
// end) lines up with the others by content and still votes on the bytes after the loss.
TEST(TakeMerge, CopyOutOfStepStillVotes) {
  const std::vector<Bytes> tape = tapeBlocks();
  const Bytes& block = tape[2];
  Bytes shorter = block;
  shorter.erase(shorter.begin() + 8);
  Bytes shifted = shorter;
  shifted.push_back(0x55);
  // The other take read byte 30 wrong, barely: alone, or against a copy out of step, it would
  // stand; lined up, the copy that lost byte 8 outvotes it.
  const Bytes weak = withBit(block, 30, 6);
  for (const Bytes& lost : {shorter, shifted}) {
    SCOPED_TRACE(lost.size());
    Take a = takeOf("a", 0, {});
    Take b = takeOf("b", 0.1, {});
    a.clean = b.clean = false;
    a.blocks[2] = recorded(weak, 4.0, true);
    a.blocks[2].bits = bitsOf(weak, 1.0f, {{8 * 30 + 6, 0.2f}});
    b.blocks[2] = recorded(lost, 4.1, true);
    const signal::MergeResult r = signal::mergeTakes({a, b}, mo5::takeFormat());
    ASSERT_EQ(r.blocks.size(), 6u);
    EXPECT_EQ(r.blocks[2].from, MergedFrom::Voted);
    EXPECT_EQ(r.image, imageOf(tape));
    EXPECT_EQ(r.summary.damaged, 0);
  }
}

// A copy as a decoder writes it after losing its place: pieces of `count` bytes, each either not
// read (`from` < 0: 0s with no margin) or the tape's bits from truth bit `from` on, in the tape's
// order (the MO5 sends the most significant bit first); past the block, what follows it (1s).
TakeBlock copyOfPieces(const Bytes& truth, const std::vector<std::pair<std::size_t, int>>& pieces,
                       int silence = 1000) {
  auto tapeBit = [&](std::size_t i) { return ((truth[i / 8] >> (7 - i % 8)) & 1) != 0; };
  Bytes bytes;
  signal::SoftBits bits;
  for (const auto& [count, from] : pieces)
    for (std::size_t b = 0; b < count; ++b) {
      int value = 0;
      std::array<signal::SoftBit, 8> inByte{};
      for (std::size_t j = 0; j < 8; ++j) {
        const std::size_t i = static_cast<std::size_t>(from) + 8 * b + j;
        const bool read = from >= 0;
        const bool one = read && (i >= 8 * truth.size() || tapeBit(i));
        value |= one ? 1 << (7 - j) : 0;
        inByte[7 - j] = {one, read ? 0.9f : 0.0f};
      }
      bytes.push_back(static_cast<std::uint8_t>(value));
      bits.insert(bits.end(), inByte.begin(), inByte.end());
    }
  TakeBlock block = recorded(bytes, 1.0, true, silence);
  block.bits = bits;
  return block;
}

// Three copies that each lost their place in a dropout, read on out of step by some bits, and
// together hold every bit of the block: their stretches are placed by their bits, and the vote
// gives the block.
TEST(TakeMerge, StretchesOutOfStepArePlacedByTheirBits) {
  const std::vector<Bytes> tape = tapeBlocks();
  const Bytes& block = tape[2];
  const std::size_t size = block.size();
  // a: in step to byte 25, nothing after. b: 3 bytes lost at 8, then 13 bits behind. c: 3 bytes
  // lost at 5, then 21 bits ahead, to the end.
  const std::vector<std::vector<std::pair<std::size_t, int>>> copies = {
      {{25, 0}, {size - 25, -1}},
      {{8, 0}, {3, -1}, {size - 11, 8 * 11 - 13}},
      {{5, 0}, {3, -1}, {size - 8, 8 * 8 + 21}},
  };
  std::vector<Take> takes;
  for (std::size_t t = 0; t < copies.size(); ++t) {
    Take take = takeOf("t" + std::to_string(t), 0.1 * static_cast<double>(t), {});
    take.clean = false;
    take.blocks[2] = copyOfPieces(block, copies[t], 1000);
    take.blocks[2].seconds = 4.0 + 0.1 * static_cast<double>(t);
    takes.push_back(take);
  }
  const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
  ASSERT_EQ(r.blocks.size(), 6u);
  EXPECT_EQ(r.blocks[2].from, MergedFrom::Voted);
  EXPECT_EQ(r.image, imageOf(tape));
  // Without c, the block's last bits were read by no copy: no vote is tried on a guess.
  takes.pop_back();
  const signal::MergeResult without = signal::mergeTakes(takes, mo5::takeFormat());
  ASSERT_EQ(without.blocks.size(), 6u);
  EXPECT_EQ(without.blocks[2].from, MergedFrom::Damaged);
}

// A vote whose bytes fail the checksum with no bit apart stays as salvage wrote it: two copies,
// each clearly read, that differ in two bits (one wrong in each).
TEST(TakeMerge, VoteOfCopiesInDoubtStaysDamaged) {
  const Bytes block = mo5Block(1, payloadOf(17, 30));
  std::vector<Take> takes(2);
  for (int t = 0; t < 2; ++t) {
    takes[t].name = "t" + std::to_string(t);
    const Bytes copy = withBit(block, 9 + 7 * static_cast<std::size_t>(t), 4);
    takes[t].blocks.push_back(recorded(copy, 1.0, true));
    takes[t].blocks.back().bits = bitsOf(copy, 1.0f);
  }
  const signal::MergeResult r = signal::mergeTakes(takes, mo5::takeFormat());
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].from, MergedFrom::Damaged);
  EXPECT_EQ(r.image, takes[0].blocks[0].segment);
}

// Each machine's check of a voted block: a right block passes, one byte changed fails.
TEST(TakeFormats, VotedBlockChecksums) {
  Bytes vgHeader = Bytes(10, 0xD3) + Bytes{'M'} + Bytes(7, ' ') + Bytes(10, 0);
  const Bytes vgData = payloadOf(4, 50);
  int sum = 0;
  for (auto v : vgData) sum += v;
  vgHeader = vgHeader + Bytes{50, 0, static_cast<std::uint8_t>(sum & 0xFF),
                              static_cast<std::uint8_t>(sum >> 8)};
  const Bytes vgBlock = Bytes(10, 0xD6) + vgData + Bytes(10, 0);
  Bytes basicode = {0x82, '1', '0', ' ', 'A', '=', '1', 0x0D, 0x83};
  int check = 0;
  for (auto v : basicode) check ^= v;
  basicode = basicode + Bytes{static_cast<std::uint8_t>(check | 0x80), 0xFF};
  struct Case {
    const char* machine;
    const signal::BlockFormat& format;
    Bytes segment;
    Bytes previous;
    std::size_t flip;  // a byte of the body
  };
  const std::vector<Case> cases = {
      {"alice", alice::takeFormat(), aliceRecord(1, payloadOf(1, 20), 128, 16), {}, 8},
      {"mo5", mo5::takeFormat(), mok7Record(0, 10, 16, mo5Block(1, payloadOf(2, 20))), {}, 9},
      {"to7", to7::takeFormat(), to7Image({to7Block(1, payloadOf(3, 20))}), {}, 7},
      {"vg5000", vg5000::takeFormat(), vgBlock, vgHeader, 20},
      {"basicode", vg5000::basicodeTakeFormat(), basicode, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    const signal::BlockBody where = c.format.body(c.segment);
    ASSERT_LE(where.offset + where.size, c.segment.size());
    Bytes body(c.segment.begin() + static_cast<std::ptrdiff_t>(where.offset),
               c.segment.begin() + static_cast<std::ptrdiff_t>(where.offset + where.size));
    EXPECT_TRUE(c.format.meetsChecksum(body, c.previous));
    body[c.flip] ^= 0x04;
    EXPECT_FALSE(c.format.meetsChecksum(body, c.previous));
  }
  // A VG5000 data block is checked against its own header only.
  const signal::BlockBody where = vg5000::takeFormat().body(vgBlock);
  EXPECT_EQ(where.size, vgBlock.size());
  EXPECT_FALSE(vg5000::takeFormat().meetsChecksum(vgBlock, {}));
  // The Hector image keeps no checksum: no vote is ever vouched for.
  const Bytes hector = Bytes{3, 1, 2, 3};
  EXPECT_FALSE(hector::takeFormat().meetsChecksum(hector, {}));
}

}  // namespace
}  // namespace ferrotape::test
