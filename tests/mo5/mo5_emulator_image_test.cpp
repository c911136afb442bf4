// The emulators' raw MO5 .k7: written by the decoder, converted to and from MOK7 records, and
// played by MAME's castool without complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/conversions.h"
#include "core/status_table.h"
#include "support/mo5_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::concat;
using test::hex;
using test::mo5Block;
using test::mok7Record;

// The third payload holds the sync pair 3C 5A and two bytes that could pass for a type and a
// length, so a reader has to step over a payload by its length instead of searching inside it. The
// last block, of type FF, has no payload at all.
std::vector<Bytes> sampleBlocks() {
  Bytes counting;
  for (int i = 0; i < 120; ++i) counting.push_back(static_cast<std::uint8_t>(i * 29 + 5));
  return {test::mo5NameBlock("GAME", "BIN"), mo5Block(0x01, counting),
          mo5Block(0x01, hex("3C 5A 01 00")), mo5Block(0xFF, {})};
}

bool hasTag(const Bytes& image) {
  const Bytes tag = {'M', 'O', 'K', '7'};
  return std::search(image.begin(), image.end(), tag.begin(), tag.end()) != image.end();
}

class Mo5Images : public testing::Test {
 protected:
  // Each call gets a fresh context, so error counts do not add up, while the host and the folder
  // live for the whole test and let one run read what the last one wrote. A result without a value
  // comes out as 0.
  StatusCode run(int selection, const std::string& file, ConversionOptions options = {}) {
    ConversionContext ctx;
    ctx.host = &host;
    ctx.sourceDirectory = dir.path();
    // Marked before the conversion starts, so that log() shows the lines of the latest run alone.
    from = host.lines.size();
    auto r = runConversion(ctx, selection, dir.file(file), options);
    errors = ctx.errorCount;
    return r.value_or(0);
  }
  std::string log() const { return host.joined(from); }

  test::RecordingHost host;
  test::TempDir dir;
  std::size_t from = 0;
  int errors = 0;
};

// Chains three conversions per case: 717 makes tape-raw.k7, 719 turns that into tape-raw-mok7.k7,
// and 717 again must restore the same raw bytes. Each output name is the input's with a suffix
// added, so the names grow along the chain.
TEST_F(Mo5Images, RawAndMok7ConvertBothWays) {
  auto blocks = sampleBlocks();
  struct Case {
    const char* name;
    Bytes image;
    Bytes raw;  // what k7-to-raw must give
    std::vector<std::int32_t> leaders;
  } cases[] = {
      {"raw as emulators write it",
       test::mo5RawImage(blocks),
       test::mo5RawImage(blocks),
       {16, 16, 16, 16}},
      {"MOK7 records",
       concat({mok7Record(0, 50000, 16, blocks[0]), mok7Record(1, 9000, 20, blocks[1]),
               mok7Record(0, 9000, 16, blocks[2]), mok7Record(0, 9000, 16, blocks[3])}),
       concat({Bytes(16, 1), blocks[0], Bytes(20, 1), blocks[1],
               test::mo5RawImage({blocks[2], blocks[3]})}),
       {16, 20, 16, 16}},
      // Too short a leader is made up to the ten bytes the machine needs; junk between blocks
      // goes.
      {"short leaders and junk",
       concat({Bytes(3, 1), blocks[0], hex("00 12 01"), blocks[1], Bytes(16, 1), blocks[2],
               Bytes(16, 1), blocks[3]}),
       concat({Bytes(10, 1), blocks[0], Bytes(10, 1), blocks[1], Bytes(16, 1), blocks[2],
               Bytes(16, 1), blocks[3]}),
       {10, 10, 16, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir.file("tape.k7"), c.image);
    ASSERT_EQ(run(717, "tape.k7"), status::kEndOfInput) << log();
    Bytes raw = test::readFile(dir.file("tape-raw.k7"));
    EXPECT_EQ(raw, c.raw);

    ASSERT_EQ(run(719, "tape-raw.k7"), status::kEndOfInput) << log();
    bool ok = false;
    auto mok7 = test::parseMok7(test::readFile(dir.file("tape-raw-mok7.k7")), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(mok7.size(), blocks.size());
    // The gaps playback gives a raw image: 1200 bits before a name or end block, 300 before
    // a data block, 1800 more after a name or end block; a 0 bit is 37 samples.
    const std::int32_t silences[] = {1200 * 37, 2100 * 37, 300 * 37, 1200 * 37};
    for (std::size_t i = 0; i < mok7.size(); ++i) {
      // The second silence, for instance, is 1800 bits after the name block plus 300 before the
      // data block: 2100 * 37 = 77700 samples.
      EXPECT_EQ(mok7[i].silence, silences[i]) << i;
      // Leaders are counted from the raw image, so the 3 bytes of the last case come back as the
      // 10 they were made up to.
      EXPECT_EQ(mok7[i].syncBytes, c.leaders[i]) << i;
    }
    EXPECT_EQ(test::mok7Blocks(test::readFile(dir.file("tape-raw-mok7.k7"))), blocks);

    // Back to raw: the same bytes.
    ASSERT_EQ(run(717, "tape-raw-mok7.k7"), status::kEndOfInput) << log();
    EXPECT_EQ(test::readFile(dir.file("tape-raw-mok7-raw.k7")), c.raw);
    for (const char* f : {"tape-raw.k7", "tape-raw-mok7.k7", "tape-raw-mok7-raw.k7"})
      std::filesystem::remove(dir.file(f));
  }
}

TEST_F(Mo5Images, DecoderWritesARawImageThatCastoolPlaysWithoutWarning) {
  ASSERT_TRUE(test::haveProgram("castool")) << "install mame-tools (scripts/setup.sh)";
  auto blocks = sampleBlocks();
  test::writeFile(dir.file("tape.k7"), test::mo5RawImage(blocks));
  ASSERT_EQ(run(716, "tape.k7"), status::kEndOfInput) << log();
  ConversionOptions emulator;
  emulator.emulatorImage = true;
  // The decoder names its image after the recording, tape.wav to tape.k7; with the source moved
  // away, the file read back can only be the decoder's.
  std::filesystem::rename(dir.file("tape.k7"), dir.file("original.k7"));
  ASSERT_EQ(run(715, "tape.wav", emulator), status::kEndOfInput) << log();
  Bytes raw = test::readFile(dir.file("tape.k7"));
  EXPECT_FALSE(hasTag(raw));
  EXPECT_EQ(test::rawBlocks(raw), blocks);

  std::string out;
  // 2>&1 brings castool's error stream into out, where the searches below look for complaints.
  ASSERT_EQ(test::runCommand("castool convert mo5 '" + dir.file("tape.k7") + "' '" +
                                 dir.file("castool.wav") + "' 2>&1",
                             &out),
            0)
      << out;
  EXPECT_EQ(out.find("unknown structure"), std::string::npos) << out;
  // Leaving off the first letter matches both Warning and warning.
  EXPECT_EQ(out.find("arning"), std::string::npos) << out;
  ASSERT_EQ(run(715, "castool.wav", emulator), status::kEndOfInput) << log();
  EXPECT_EQ(errors, 0) << log();
  EXPECT_EQ(test::rawBlocks(test::readFile(dir.file("castool.k7"))), blocks);

  // Our MOK7 image is what castool complains about; the raw one made from it is not.
  ASSERT_EQ(run(715, "tape.wav"), status::kEndOfInput) << log();
  // The run before had no emulator option and so replaced tape.k7 with a MOK7 image; this one
  // converts it to tape-raw.k7.
  ASSERT_EQ(run(717, "tape.k7"), status::kEndOfInput) << log();
  ASSERT_EQ(test::runCommand("castool convert mo5 '" + dir.file("tape-raw.k7") + "' '" +
                                 dir.file("castool2.wav") + "' 2>&1",
                             &out),
            0)
      << out;
  EXPECT_EQ(out.find("unknown structure"), std::string::npos) << out;
}

// A truncated image must leave no output even though its first block is whole: the second
// announces 14 payload bytes with its length byte 10 (hex) and holds a single one.
TEST_F(Mo5Images, BadImagesGiveAnErrorAndNoOutput) {
  auto blocks = sampleBlocks();
  struct Case {
    const char* name;
    Bytes image;
    StatusCode status;
  } cases[] = {
      {"empty", {}, status::kNoValidImageBlock},
      {"no sync pair", hex("01 01 01 3C 00 5A"), status::kNoValidImageBlock},
      {"ends inside a block", concat({test::mo5RawImage({blocks[0]}), hex("01 3C 5A 01 10 00")}),
       status::kTruncatedInput},
  };
  for (const auto& c : cases) {
    for (int selection : {717, 719}) {
      test::writeFile(dir.file("bad.k7"), c.image);
      EXPECT_EQ(run(selection, "bad.k7"), c.status) << c.name << " " << selection << log();
      EXPECT_FALSE(test::fileExists(dir.file("bad-raw.k7"))) << c.name;
      EXPECT_FALSE(test::fileExists(dir.file("bad-mok7.k7"))) << c.name;
    }
  }
}

TEST_F(Mo5Images, DamagedBlockIsKeptAndCounted) {
  auto blocks = sampleBlocks();
  // Flips one bit of the checksum, the block's last byte. The run still ends normally, with one
  // error counted, and the wrong byte is copied as it stands.
  blocks[1].back() ^= 0x10;
  test::writeFile(dir.file("worn.k7"), test::mo5RawImage(blocks));
  EXPECT_EQ(run(717, "worn.k7"), status::kEndOfInput);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(test::readFile(dir.file("worn-raw.k7")), test::mo5RawImage(blocks));
}

}  // namespace
}  // namespace ferrotape
