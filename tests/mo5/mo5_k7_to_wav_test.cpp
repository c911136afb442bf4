/*
 * Plays MO5 tape images into 8-bit samples and checks the signal, the log lines and the status
 * codes that come out. The lower tests write bits, bytes or blocks into a memory stream, then
 * split the samples into runs of equal value to recover silences and played bytes. One Mo5Playback
 * serves all calls of a recording, because it carries the wave level from one call to the next.
 * The last tests run the whole conversion on files in a temporary folder, where it also matters
 * whether a recording is left behind.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "mo5/mo5.h"
#include "support/mo5_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::concat;
using test::hex;
using test::mo5Block;
using test::mok7Record;
using test::repeatByte;
using Runs = std::vector<std::pair<int, std::size_t>>;

// One block played from a memory image: status, samples and log.
struct Played {
  StatusCode status = 0;
  Bytes samples;
  test::RecordingHost host;
};

// Asks for up to calls blocks over one context and one playback, and stops at the first status
// other than 0, which the caller finds in out.status. -1 means the image held no further block, so
// some tests ask for one call more than there are blocks.
void playBlocks(const Bytes& image, Played& out, int calls = 1) {
  ConversionContext ctx;
  ctx.host = &out.host;
  ctx.input = std::make_shared<ByteStream>(ByteStream::memory(image));
  ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
  Mo5Playback playback;
  for (int i = 0; i < calls; ++i) {
    out.status = writeMo5Block(ctx, playback);
    if (out.status != 0) break;
  }
  out.samples = ctx.output->memoryBytes();
}

// The bytes of the one stretch of signal played; a failure when there is not exactly one.
Bytes onlyStretch(const Played& p) {
  bool ok = false;
  auto played = test::playedBytes(p.samples, &ok);
  EXPECT_TRUE(ok) << "a run fits no bit";
  EXPECT_EQ(played.size(), 1u);
  return ok && played.size() == 1 ? played[0] : Bytes{};
}

// Bits written by hand into a memory recording.
struct Writing {
  Writing() {
    ctx.host = &host;
    ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
  }
  Runs runs() { return test::runs(ctx.output->memoryBytes()); }
  test::RecordingHost host;
  ConversionContext ctx;
  Mo5Playback playback;
};

// The silence lengths of a recording, in order.
std::vector<std::size_t> silences(const Bytes& samples) {
  std::vector<std::size_t> out;
  // 128 is the middle of the 8-bit range; played bits swing between 250 and 5, so a run of 128 can
  // only be silence.
  for (auto [value, count] : test::runs(samples))
    if (value == 128) out.push_back(count);
  return out;
}

// A 0 changes the level once and a 1 twice, so a 1 leaves the level where it found it and the two
// 0 bits here bring it back to 250. Either bit lasts 37 samples, a 1 as 18 + 19.
TEST(Mo5Bit, ZeroIsOneLongRunAndOneIsTwoShortRunsAcrossTheZeroLine) {
  Writing w;
  for (int bit : {0, 1, 1, 0}) writeMo5Bit(w.ctx, w.playback, bit);
  Runs expected = {{250, 37}, {5, 18}, {250, 19}, {5, 18}, {250, 19}, {5, 37}};
  EXPECT_EQ(w.runs(), expected);
  EXPECT_EQ(w.playback.waveLevel, 250);
}

TEST(Mo5Byte, GoesOutMostSignificantBitFirst) {
  Writing w;
  writeMo5Byte(w.ctx, w.playback, 0x101);  // only the low byte counts
  Runs expected = {{250, 37}, {5, 37},   {250, 37}, {5, 37},  {250, 37},
                   {5, 37},   {250, 37}, {5, 18},   {250, 19}};
  EXPECT_EQ(w.runs(), expected);
}

TEST(Mo5Block, FileNameBlockLogsFourLines) {
  Bytes payload = {'P', 'R', 'O', 'G', 'R', 'A', 'M', 'M', 'B', 'A', 'S', 0, 0, 0};
  Bytes block = mo5Block(0x00, payload);
  // Eight bytes of name, three of extension and three zeros make 14, and the length byte counts
  // two on top: 16, or 10 in hex. The log shows both counts, and its calculée=00 is the payload
  // summed with its checksum.
  ASSERT_EQ(block[3], 0x10);
  Played p;
  playBlocks(concat({repeatByte(1, 16), block}), p);
  EXPECT_EQ(p.status, 0);
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02x", block.back());
  std::vector<std::string> expected = {
      "Bloc 00 : long=10 (0e)", "", "Fichier : PROGRAMM",
      "Bloc 00 : long=10 checksum lue=" + std::string(checksum) + test::cp1252(u8" calculée=00")};
  EXPECT_EQ(p.host.lines, expected);
}

struct CountCase {
  const char* name;
  int length;
  int payloadBytes;
  const char* firstLine;
};

class Mo5PayloadCount : public testing::TestWithParam<CountCase> {};

// The payload count is the length byte minus 2, modulo 256: 0 gives 254, 1 gives 255, 2 gives
// none. The two 01 bytes behind the block must not be played, which shows that playing stops at
// the checksum.
TEST_P(Mo5PayloadCount, FollowsTheLengthByteModulo256) {
  const CountCase& c = GetParam();
  Bytes payload;
  for (int i = 0; i < c.payloadBytes; ++i) payload.push_back(static_cast<std::uint8_t>(i * 7));
  Bytes block = mo5Block(0x01, payload, c.length);
  Played p;
  playBlocks(concat({repeatByte(1, 12), block, hex("01 01")}), p);
  ASSERT_EQ(p.status, 0);
  ASSERT_EQ(p.host.lines.size(), 2u);
  EXPECT_EQ(p.host.lines[0], c.firstLine);
  // The checksum byte is found right after the payload and matches it.
  EXPECT_EQ(p.host.lines[1].substr(p.host.lines[1].size() - 2), "00");
  EXPECT_EQ(onlyStretch(p), concat({repeatByte(1, 12), block}));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, Mo5PayloadCount,
    testing::Values(CountCase{"ZeroMeans254", 0, 254, "Bloc 01 : long=00 (fe)"},
                    CountCase{"OneMeans255", 1, 255, "Bloc 01 : long=01 (ff)"},
                    CountCase{"TwoMeansNone", 2, 0, "Bloc 01 : long=02 (00)"},
                    CountCase{"ThreeMeansOne", 3, 1, "Bloc 01 : long=03 (01)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mo5Block, PlaysPayloadBytesFFLikeAnyOther) {
  Bytes block = mo5Block(0x01, hex("FF FF 00 FF"));
  Played p;
  playBlocks(concat({repeatByte(1, 10), block}), p);
  EXPECT_EQ(onlyStretch(p), concat({repeatByte(1, 10), block}));
}

// Leaders of 0 and 3 bytes are filled up to 10, one of 40 is played whole, and the junk 00 55 in
// front of them is dropped.
TEST(Mo5Block, PlaysAtLeastTenLeaderBytesAndAllThatTheImageHolds) {
  Bytes block = mo5Block(0x01, hex("11 22"));
  for (int leader : {0, 3, 10, 40}) {
    Played p;
    playBlocks(concat({hex("00 55"), repeatByte(1, leader), block}), p);
    EXPECT_EQ(onlyStretch(p), concat({repeatByte(1, std::max(leader, 10)), block}))
        << leader << " leader bytes";
  }
}

TEST(Mo5Block, ClosesTheLastBitWithALevelChangeBeforeTheSilence) {
  // The checksum 0x00 ends on a 0 bit; the run after it keeps that bit from merging with the
  // silence of the next block.
  Bytes block = mo5Block(0x01, hex("00"));
  ASSERT_EQ(block.back(), 0x00);
  Played p;
  playBlocks(concat({repeatByte(1, 10), block}), p);
  // One run per 0 bit, two per 1 bit, after the silence; then one more.
  std::size_t bitRuns = 0;
  for (auto b : concat({repeatByte(1, 10), block}))
    for (int i = 0; i < 8; ++i) bitRuns += ((b >> i) & 1) ? 2 : 1;
  auto r = test::runs(p.samples);
  // The leader gives 10 * 9 = 90 runs and the block 3C 5A 01 03 00 00 gives 12 + 12 + 9 + 10 + 8 +
  // 8 = 59; with the silence and the closing run that makes 151.
  ASSERT_EQ(r.size(), 1 + bitRuns + 1);
  EXPECT_EQ(r.back().second, 37u);
}

TEST(Mo5Block, RawBlocksGetLongerSilencesAroundFileNameAndEndBlocks) {
  Bytes image = test::mo5RawImage({test::mo5NameBlock("PROG", "BAS"), mo5Block(0x01, hex("10 20")),
                                   mo5Block(0x01, hex("30")), mo5Block(0xFF, {}),
                                   test::mo5NameBlock("NEXT", "BIN")});
  Played p;
  // The sixth call finds nothing after the fifth block and returns -1. No silence follows NEXT in
  // the samples: the 1800 bits due after a name block are written only as part of the silence
  // before another block.
  playBlocks(image, p, 6);
  EXPECT_EQ(p.status, -1);
  std::vector<std::size_t> expected = {1200 * 37, (1800 + 300) * 37, 300 * 37, 1200 * 37,
                                       (1800 + 1200) * 37};
  EXPECT_EQ(silences(p.samples), expected);
}

struct HeadCase {
  const char* name;
  std::int32_t silence;
  std::size_t played;
};

class Mo5RecordHead : public testing::TestWithParam<HeadCase> {};

// The head stores the silence low byte first, so 23100, or 5A3C in hex, lies in the image as 3C 5A
// 00 00. A search running through the head would take that for a block; the two log lines show
// that only the real one was played. The silences 18 and -5 are both lengthened to 4410 samples.
TEST_P(Mo5RecordHead, GivesTheSilenceAndIsNeverScannedForASyncPair) {
  const HeadCase& c = GetParam();
  Bytes block = mo5Block(0x01, hex("41 42 43"));
  Played p;
  playBlocks(mok7Record(0, c.silence, 12, block), p, 2);
  EXPECT_EQ(p.status, -1);
  ASSERT_EQ(p.host.lines.size(), 2u) << p.host.joined();
  EXPECT_EQ(p.host.lines[0], "Bloc 01 : long=05 (03)");
  EXPECT_EQ(silences(p.samples), std::vector<std::size_t>{c.played});
  EXPECT_EQ(onlyStretch(p), concat({repeatByte(1, 12), block}));
}

INSTANTIATE_TEST_SUITE_P(Silences, Mo5RecordHead,
                         testing::Values(HeadCase{"StoredAs3C5A", 23100, 23100},
                                         HeadCase{"Ordinary", 30000, 30000},
                                         HeadCase{"StoredAs003C5A", 0x5A3C00, 0x5A3C00},
                                         HeadCase{"TooShortIsLengthened", 18, 4410},
                                         HeadCase{"NegativeIsLengthened", -5, 4410}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mo5Block, TakesAPairOutsideRecordHeadsWhereverItStands) {
  // Junk bytes 3C 5A between records still start a block, as in a raw image.
  Bytes image = concat({hex("00 3C 5A 01 03 07 F9"), repeatByte(1, 10), mo5Block(1, hex("09"))});
  Played p;
  playBlocks(image, p, 3);
  EXPECT_EQ(p.status, -1);
  EXPECT_EQ(p.host.lines.size(), 4u) << p.host.joined();
}

TEST(Mo5Block, DoesNotFindAPairSplitOverAChecksumAndTheNextByte) {
  // The first block's checksum is 3C; the 5A after it only starts a search afresh.
  Bytes first = mo5Block(0x01, hex("C4"));
  ASSERT_EQ(first.back(), 0x3C);
  // Joined to the checksum, the tail would read 3C 5A 01 03 02 FE, a complete block with a
  // matching checksum, and give four log lines instead of two.
  Bytes image = concat({repeatByte(1, 10), first, hex("5A 01 03 02 FE")});
  Played p;
  playBlocks(image, p, 3);
  EXPECT_EQ(p.status, -1);
  EXPECT_EQ(p.host.lines.size(), 2u) << p.host.joined();
}

// Without a sync pair the image just ends, -1; once a pair is found, a missing byte is -31. The
// pair in the last case stands inside a record head that is cut short, so it does not count as
// one.
TEST(Mo5Block, ReportsTruncationAfterTheSyncPair) {
  struct Case {
    const char* name;
    Bytes image;
    StatusCode status;
  };
  const std::vector<Case> cases = {
      {"no pair", hex("01 01 01 3C"), -1},
      {"pair only", hex("01 01 3C 5A"), -31},
      {"type only", hex("01 01 3C 5A 01"), -31},
      {"inside payload", hex("01 01 3C 5A 01 05 11 22"), -31},
      {"before checksum", hex("01 01 3C 5A 01 05 11 22 33"), -31},
      {"head cut short", hex("4D 4F 4B 37 00 00 00 00 3C 5A"), -1},
  };
  for (const auto& c : cases) {
    Played p;
    playBlocks(c.image, p);
    EXPECT_EQ(p.status, c.status) << c.name;
    // Even the leader and the silence are held back until the whole block has been read.
    EXPECT_TRUE(p.samples.empty()) << c.name;
  }
}

TEST(Mo5Block, PlaysHostileImagesToAnOrderlyEnd) {
  std::mt19937 random(7);
  std::size_t blocksPlayed = 0;
  for (int round = 0; round < 12; ++round) {
    Bytes image(600 + round * 50);
    // Mostly the bytes the scan looks for, so that pairs, heads and cut blocks all occur.
    const Bytes alphabet = hex("01 3C 5A 4D 4F 4B 37 00 FF");
    for (auto& b : image)
      b = random() % 4 == 0 ? static_cast<std::uint8_t>(random())
                            : alphabet[random() % alphabet.size()];
    Played p;
    // A block takes at least five bytes (pair, type, length and checksum), so the largest image of
    // 1150 bytes holds at most 230 and 1000 calls must reach an end status.
    playBlocks(image, p, 1000);
    EXPECT_TRUE(p.status == -1 || p.status == -31) << p.status;
    bool ok = false;
    blocksPlayed += test::playedBytes(p.samples, &ok).size();
    EXPECT_TRUE(ok) << "round " << round;
  }
  EXPECT_GT(blocksPlayed, 12u);  // the images did hold blocks to play
}

class Mo5K7ToWav : public testing::Test {
 protected:
  StatusCode convert(const Bytes& image) {
    std::string path = dir.file("tape.k7");
    test::writeFile(path, image);
    ConversionContext ctx;
    ctx.host = &host;
    auto r = runConversionEntry(ctx, mo5K7ToWav, path, false, false);
    wav = test::readFile(dir.file("tape.wav"));
    return r.value_or(1);
  }
  test::TempDir dir;
  test::RecordingHost host;
  Bytes wav;
};

TEST_F(Mo5K7ToWav, AnImageWithoutBlockIsAnErrorAndLeavesNoRecording) {
  // Empty, one byte, a leader without its sync pair, an Alice image.
  for (const Bytes& image :
       {Bytes{}, hex("3C"), hex("01 01 01 3C"), hex("55 3C FF 00 FF 55 55 3C 00 00 00 55")}) {
    EXPECT_EQ(convert(image), status::kNoValidImageBlock);
    EXPECT_TRUE(wav.empty());
    EXPECT_FALSE(test::fileExists(dir.file("tape.wav")));
    EXPECT_EQ(host.lines.at(1), "Debut de conversion cassette MO5 : k7 ---> wav");
    EXPECT_EQ(host.lines.end()[-2], "Erreur aucun bloc valide dans le fichier k7");
  }
}

TEST_F(Mo5K7ToWav, AnImageEndingInsideItsSecondBlockPlaysTheFirstAndEndsWithErrors) {
  Bytes first = mo5Block(0x01, hex("01 02 03"));
  Bytes image = concat({repeatByte(1, 10), first, repeatByte(1, 10), hex("3C 5A 01 09 55 66")});
  // Length 09 announces seven payload bytes and only two follow. Since a block has been played,
  // the status is the ordinary -1 and the recording stays, unlike the -31 of the next test.
  EXPECT_EQ(convert(image), -1);
  EXPECT_TRUE(test::fileExists(dir.file("tape.wav")));
  EXPECT_GT(test::readFile(dir.file("tape.wav")).size(), 44u);
}

TEST_F(Mo5K7ToWav, AnImageEndingInsideItsFirstBlockLeavesNoRecording) {
  Bytes image = concat({repeatByte(1, 10), hex("3C 5A 01 09 55 66")});
  EXPECT_EQ(convert(image), -31);
  EXPECT_FALSE(test::fileExists(dir.file("tape.wav")));
}

TEST_F(Mo5K7ToWav, WritesARecordingThatSoxReads) {
  if (!test::haveProgram("sox")) GTEST_FAIL() << "sox is missing (scripts/setup.sh installs it)";
  Bytes image = test::mo5RawImage(
      {test::mo5NameBlock("HELLO", "BAS"), mo5Block(1, hex("AA BB")), mo5Block(0xFF, {})});
  ASSERT_EQ(convert(image), -1);
  std::string info;
  ASSERT_EQ(test::runCommand("sox --i '" + dir.file("tape.wav") + "'", &info), 0);
  EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Precision      : 8-bit"), std::string::npos) << info;
  std::string samples;
  ASSERT_EQ(test::runCommand("sox --i -s '" + dir.file("tape.wav") + "'", &samples), 0);
  // One mono 8-bit sample takes one byte, so the file less its 44-byte header is the sample count.
  EXPECT_EQ(std::stoul(samples), wav.size() - 44);
}

}  // namespace
}  // namespace ferrotape
