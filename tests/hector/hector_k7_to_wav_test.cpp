/*
 * Checks how Hector K7 tape images become WAV recordings by reading the sound back and comparing
 * it with the image. Samples from a run are reduced to half-wave lengths, then to one character
 * per cycle, so a whole recording can be compared as a string. The expected string is built
 * straight from the image bytes, by splitting them into blocks and spelling out their bits. Other
 * tests look at the WAV header, the log and the status for whole and cut images, and two hold the
 * result against Python's wave module and MAME's castool, failing if those programs are absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hector/hector.h"
#include "hector/hector_k7.h"
#include "support/hector_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using hectortest::blockOf;
using hectortest::concat;
using test::Bytes;

// A recording read back as cycles: 'S' synchro, '0' and '1' bits, '?' anything else (a cycle
// whose halves differ, or a lone last half).
std::string cycleText(const std::vector<int>& halves) {
  // Lengths are in samples and must match exactly, with no tolerance: {38, 38, 13, 13, 25} gives
  // "S0?", the unpaired 25 becoming '?'.
  std::string text;
  for (std::size_t i = 0; i < halves.size(); i += 2) {
    int h = halves[i];
    bool pair = i + 1 < halves.size() && halves[i + 1] == h;
    text += !pair ? '?' : h == 38 ? 'S' : h == 13 ? '0' : h == 25 ? '1' : '?';
  }
  return text;
}

// Bit 0 comes first, as on the tape, so 0x05 gives "10100000".
std::string bitsOf(const Bytes& bytes) {
  std::string text;
  for (auto b : bytes)
    for (int i = 0; i < 8; ++i) text += ((b >> i) & 1) ? '1' : '0';
  return text;
}

// Splits an image into its blocks (length byte and data).
std::vector<Bytes> blocksOf(const Bytes& image) {
  std::vector<Bytes> blocks;
  for (std::size_t at = 0; at < image.size();) {
    // A length byte of 0 stands for 256 data bytes, so such a block takes 257 bytes with its
    // length byte. The step is at least 2, so the loop always ends.
    std::size_t n = 1 + (image[at] == 0 ? 256 : image[at]);
    // The end is clamped to the image, so a cut last block comes back short instead of being read
    // past the end.
    blocks.emplace_back(image.begin() + static_cast<long>(at),
                        image.begin() + static_cast<long>(std::min(image.size(), at + n)));
    at += n;
  }
  return blocks;
}

// The synchro runs of a cycle text, in order.
std::vector<int> syncRuns(const std::string& cycles) {
  // A run opens at the first 'S' after another character or at the start of the text, and grows
  // with each further 'S': "SS01S" gives {2, 1}.
  std::vector<int> out;
  for (std::size_t i = 0; i < cycles.size(); ++i)
    if (cycles[i] == 'S' && (i == 0 || cycles[i - 1] != 'S'))
      out.push_back(0), ++out.back();
    else if (cycles[i] == 'S')
      ++out.back();
  return out;
}

TEST(HectorByte, IsEightFullCyclesLeastSignificantBitFirst) {
  ByteStream wav = ByteStream::memory();
  writeHectorByte(wav, 0xA5);  // 1 0 1 0 0 1 0 1 from bit 0
  // Each cycle is a high half at 250 and a low half at 6, both of the same length. Levels
  // alternate even between equal bits, so the eight cycles always give sixteen separate runs.
  std::vector<std::pair<int, std::size_t>> expected;
  for (int bit : {1, 0, 1, 0, 0, 1, 0, 1}) {
    std::size_t h = bit ? 25 : 13;
    expected.push_back({250, h});
    expected.push_back({6, h});
  }
  EXPECT_EQ(test::runs(wav.memoryBytes()), expected);
}

struct SyncCase {
  const char* name;
  Bytes image;
  // Number of synchro cycles expected before each block, one entry per block of the image; the
  // test asserts that the sizes agree.
  std::vector<int> syncBeforeBlocks;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of dumping the structure.
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class HectorSynchro : public testing::TestWithParam<SyncCase> {};

TEST_P(HectorSynchro, PrecedesEachBlockAndTheRecordingHoldsTheImageBitForBit) {
  const SyncCase& c = GetParam();
  test::TempDir dir;
  hectortest::HectorRun r = hectortest::playHectorImage(dir, c.image);
  ASSERT_EQ(r.status, -1);
  std::vector<int> samples = hectortest::wavSamples(r.output);
  // Must come before the subtraction below, which would wrap around on a recording shorter than
  // the silence.
  ASSERT_GE(samples.size(), static_cast<std::size_t>(hector::kTrailingSilence));
  for (std::size_t i = samples.size() - hector::kTrailingSilence; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], 0) << "silence at the end, sample " << i;
  // With the silence removed, the last low half of the trailer keeps its own length and reads as a
  // full 'S' cycle.
  samples.resize(samples.size() - hector::kTrailingSilence);

  std::string expected;
  std::vector<Bytes> blocks = blocksOf(c.image);
  ASSERT_EQ(blocks.size(), c.syncBeforeBlocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i)
    expected +=
        std::string(static_cast<std::size_t>(c.syncBeforeBlocks[i]), 'S') + bitsOf(blocks[i]);
  // The trailer: both bit lengths, then synchro.
  expected += "01SSSS";
  EXPECT_EQ(cycleText(hectortest::halfWaves(samples)), expected);
}

// The 0xFE rule depends on the last data byte of a block: after 01 FE the next two blocks get 150
// synchro cycles and the third is back to 4. The case names become test names, so they may hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Images, HectorSynchro,
    testing::Values(
        SyncCase{"LeaderBeforeTheFirstBlockFourBeforeLaterOnes",
                 test::hex("01 05  02 06 07  01 08"),
                 {768, 4, 4}},
        SyncCase{"LengthZeroPlaysTwoHundredFiftySixBytes", blockOf(0, 0x3C, 0x11), {768}},
        SyncCase{"LongerAfterABlockEndingWithFE",
                 test::hex("01 FE  01 05  01 06  01 07"),
                 {768, 150, 150, 4}},
        SyncCase{"FEInsideABlockChangesNothing", test::hex("02 FE 11  01 06  01 07"), {768, 4, 4}},
        SyncCase{"FEAsLengthByteChangesNothing",
                 concat({blockOf(0xFE, 0x11, 0x11), test::hex("01 06  01 07")}),
                 {768, 4, 4}}),
    [](const testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

TEST(HectorK7ToWav, WritesAWavThatPythonReadsAndLogsEachBlock) {
  if (!test::haveProgram("/usr/bin/python3")) GTEST_FAIL() << "/usr/bin/python3 is missing";
  test::TempDir dir;
  Bytes image = concat({test::hex("03 01 02 03"), blockOf(0, 0x55, 0xAA)});
  hectortest::HectorRun r = hectortest::playHectorImage(dir, image);
  ASSERT_EQ(r.status, -1);
  // RIFF size fields: offset 4 counts everything after the first 8 bytes, offset 40 the sample
  // data after the 44-byte header.
  EXPECT_EQ(test::le32(r.output, 4), r.output.size() - 8);
  EXPECT_EQ(test::le32(r.output, 40), r.output.size() - 44);
  ASSERT_GE(r.log.size(), 2u);
  EXPECT_EQ(r.log[1], "Debut de conversion cassette Hector : k7 ---> wav");
  // Comparing the filtered list as a whole checks the number and order of the block lines too. The
  // zero length byte must be logged as 256.
  std::vector<std::string> blockLines;
  for (const auto& line : r.log)
    if (line.starts_with("Bloc")) blockLines.push_back(line);
  EXPECT_EQ(blockLines, (std::vector<std::string>{"Bloc : long=003  OK", "Bloc : long=256  OK"}));

  std::string out;
  ASSERT_EQ(
      test::runCommand("/usr/bin/python3 -c \"import wave; w = wave.open('" + dir.file("tape.wav") +
                           "'); print(w.getnchannels(), w.getsampwidth(), "
                           "w.getframerate(), w.getnframes())\"",
                       &out),
      0);
  // One channel of one byte per sample makes the frame count equal to the number of data bytes.
  EXPECT_EQ(out, "1 1 44100 " + std::to_string(r.output.size() - 44) + "\n");
}

TEST(HectorK7ToWav, ImageCutInsideABlockPlaysTheWholeBlocksAndEndsWithErrors) {
  test::TempDir dir;
  // The first block takes 3 bytes; the second announces 5 data bytes but has 2. Hence "bloc 2" and
  // "l'octet 3" in the message expected below.
  hectortest::HectorRun cut =
      hectortest::playHectorImage(dir, test::hex("02 10 11  05 01 02"), "cut");
  ASSERT_EQ(cut.status, -1);
  // The good first block is played, nothing of the cut one, and the cut is told.
  hectortest::HectorRun whole = hectortest::playHectorImage(dir, test::hex("02 10 11"), "whole");
  ASSERT_EQ(whole.status, -1);
  EXPECT_FALSE(cut.output.empty());
  EXPECT_EQ(cut.output, whole.output);
  // The literal is split after \xE9 because a hex escape takes in every hex digit that follows,
  // and the next letter is an 'e'.
  EXPECT_NE(std::find(cut.log.begin(), cut.log.end(),
                      "Image coup\xE9"
                      "e dans le dernier bloc (bloc 2, apr\xE8s l'octet 3) : les 1 blocs entiers "
                      "sont jou\xE9s"),
            cut.log.end());
  EXPECT_NE(std::find(cut.log.begin(), cut.log.end(), "Conversion terminee avec des erreurs"),
            cut.log.end());
}

// Any bytes make an image: played whole (-1), or cut inside its last block (-1, the cut told).
TEST(HectorK7ToWav, PlaysArbitraryBytesOrReportsTheCut) {
  // The fixed seed gives the same images on every run, so a failing round can be repeated.
  std::mt19937 random(6);
  test::TempDir dir;
  int whole = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Bytes image(random() % 700);
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    std::size_t at = 0;
    std::size_t lastWhole = 0;
    // Follows the length bytes and keeps the last block boundary inside the image. For 02 10 11 05
    // 01 02, at goes 3, then 9, past the 6 bytes, so lastWhole stays 3.
    while (at < image.size()) {
      at += 1 + (image[at] == 0 ? 256 : image[at]);
      if (at <= image.size()) lastWhole = at;
    }
    if (round % 2 == 1) image.resize(lastWhole);  // every other image ends with a whole block
    hectortest::HectorRun r = hectortest::playHectorImage(dir, image);
    // -62 is expected when there is no whole block to play: an empty image, or one cut inside its
    // first block. No cut message is expected then.
    EXPECT_EQ(r.status, lastWhole == 0 ? -62 : -1);
    const bool cut = lastWhole != 0 && lastWhole != image.size();
    // Only the start of the line is compared, since the block number and byte offset after it vary
    // with the image.
    const bool told = std::any_of(r.log.begin(), r.log.end(), [](const std::string& l) {
      return l.rfind(
                 "Image coup\xE9"
                 "e dans le dernier bloc",
                 0) == 0;
    });
    EXPECT_EQ(told, cut);
    whole += !cut;  // played whole, or nothing whole to play
  }
  // The four odd rounds end on a block boundary or are empty, so they alone bring the count to 4.
  EXPECT_GE(whole, 4);
}

// MAME's own playback of the same image: the same cycles, block for block. MAME ends with an
// extra 0x00 byte where we write our trailer, and it lengthens the synchro only before the
// second block after one ending with 0xFE, where we lengthen before both.
TEST(HectorK7ToWav, MatchesCastoolCycleForCycle) {
  if (!test::haveProgram("castool")) GTEST_FAIL() << "castool (Debian mame-tools) is missing";
  struct Case {
    const char* name;
    Bytes image;
  };
  for (const Case& c : {Case{"plain", concat({test::hex("03 01 02 03"), blockOf(0, 0xC3, 0x00),
                                              test::hex("01 FF")})},
                        Case{"slow", test::hex("01 FE  01 05  01 06  01 07")}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    hectortest::HectorRun ours = hectortest::playHectorImage(dir, c.image);
    ASSERT_EQ(ours.status, -1);
    ASSERT_EQ(test::runCommand("castool convert hector " + dir.file("tape.k7") + " " +
                               dir.file("mame.wav") + " >/dev/null 2>&1"),
              0);
    std::string mame = cycleText(
        hectortest::halfWaves(hectortest::wavSamples(test::readFile(dir.file("mame.wav")))));
    std::string mine = cycleText(hectortest::halfWaves(hectortest::wavSamples(ours.output)));
    ASSERT_TRUE(mame.ends_with(bitsOf(Bytes{0x00})));
    // Drops the eight cycles of the extra 0x00 byte.
    mame.resize(mame.size() - 8);
    // Our trailer, its last low half run into the silence.
    ASSERT_TRUE(mine.ends_with("01SSS?"));
    // Both endings must be gone before the synchro runs are counted, or our trailer would add a
    // run that has no counterpart in MAME's recording.
    mine.resize(mine.size() - 6);
    std::vector<int> mameSync = syncRuns(mame);
    std::vector<int> mineSync = syncRuns(mine);
    ASSERT_EQ(mineSync.size(), mameSync.size());
    // Only a lower bound, because our synchro is longer before one of the blocks in the "slow"
    // image.
    for (std::size_t i = 0; i < mineSync.size(); ++i) EXPECT_GE(mineSync[i], mameSync[i]) << i;
    // std::erase returns the number of characters removed, so the comma operator is there to
    // return the string itself.
    auto bitsOnly = [](std::string s) { return std::erase(s, 'S'), s; };
    EXPECT_EQ(bitsOnly(mine), bitsOnly(mame));
    if (std::string(c.name) == "plain") {
      // No block here is followed by another after ending with 0xFE, so even the synchro lengths
      // must agree.
      EXPECT_EQ(mine, mame);
    }
  }
}

}  // namespace
}  // namespace ferrotape
