// Playback of TO7/TO8 tape images: the bit stream a machine hears, the tones, the log, errors.
#include <gtest/gtest.h>

#include <set>

#include "core/conversion_run.h"
#include "support/to7_support.h"
#include "to7/to7.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::hex;
using test::to7Block;

// A step of 37 is odd, so the 200 counting bytes are all different and a lost or moved byte shows.
// The third block carries 01 3C, the sync pair, and the filler value FF as plain data.
std::vector<Bytes> sampleBlocks() {
  Bytes counting;
  for (int i = 0; i < 200; ++i) counting.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  return {test::to7NameBlock("HELLO", "BAS"), to7Block(0x01, counting),
          to7Block(0x01, hex("01 3C 00 FF")), to7Block(0xFF, {})};
}

class To7Playback : public testing::Test {
 protected:
  // Plays an image; returns the recording (empty when none was finished).
  Bytes play(const Bytes& image, StatusCode expected = -1) {
    // The host collects the log of all runs in a test; from marks where this one begins, so log
    // holds its lines alone. The error count comes from a context made fresh for each run.
    std::string path = dir.file("tape.k7");
    test::writeFile(path, image);
    from = host.lines.size();
    ConversionContext ctx;
    ctx.host = &host;
    EXPECT_EQ(runConversionEntry(ctx, to7K7ToWav, path, false, false), expected)
        << host.joined(from);
    errors = ctx.errorCount;
    log = host.joined(from);
    return test::readFile(dir.file("tape.wav"));
  }

  test::TempDir dir;
  test::RecordingHost host;
  std::size_t from = 0;
  std::int32_t errors = 0;
  std::string log;
};

TEST(To7Checksum, IsThePlainSumOfTypeLengthAndPayload) {
  struct Case {
    int type;
    Bytes payload;
    int expected;
  };
  // The sum is cut to eight bits. First case: 01 + 08 + 9C for the payload gives A5. Last case: 1
  // + 255 + 65025 = 65281, of which 1 is left.
  const Case cases[] = {
      {0x01, hex("10 11 12 13 14 15 16 17"), 0xA5},
      {0xFF, {}, 0xFF},
      {0x01, Bytes(255, 0xFF), (1 + 255 + 255 * 255) & 0xFF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to7::blockChecksum(c.type, static_cast<int>(c.payload.size()), c.payload.data(),
                                 static_cast<int>(c.payload.size())),
              c.expected);
}

TEST_F(To7Playback, PlaysEveryByteFramedWithMotorGapsAroundNameAndEndBlocks) {
  auto blocks = sampleBlocks();
  Bytes wav = play(test::to7Image(blocks));
  // Offsets into the 44-byte WAV header: 24 the sample rate, 22 the channels, 34 the bits per
  // sample, 40 the size of the data. One bit lasts 44100 / 900 = 49 samples.
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(test::le32(wav, 24), 44100u);
  EXPECT_EQ(test::le16(wav, 22), 1);
  EXPECT_EQ(test::le16(wav, 34), 8);
  EXPECT_EQ(test::le32(wav, 40), wav.size() - 44);
  const std::string expected = test::imageBits(blocks, 16);
  // Nothing but whole bits of 49 samples.
  EXPECT_EQ(wav.size() - 44, expected.size() * 49);
  EXPECT_EQ(test::recordedBits(wav), expected);
}

TEST_F(To7Playback, HalfWavesAverageTheExactTonesWithoutBreakingPhase) {
  Bytes wav = play(test::to7Image({to7Block(0x01, hex("00 FF 55 AA 0F"))}));
  const std::string bits = test::recordedBits(wav);
  std::size_t at = 44;
  // A period of 6300 Hz is 7 samples, so its half-waves are 3 or 4 long; one of 4500 Hz is 9.8
  // samples, which gives 4 or 5.
  for (std::size_t k = 0; k < bits.size(); ++k, at += 49) {
    // A bit begins with a level change and holds exactly 7 periods of 6300 Hz (14 half-waves
    // of 3 or 4 samples) or 5 of 4500 Hz (10 of 4 or 5 samples).
    auto slot = test::runs(wav, at, at + 49);
    ASSERT_EQ(slot.size(), bits[k] == '1' ? 14u : 10u) << k;
    std::set<std::size_t> lengths;
    for (auto [level, count] : slot) lengths.insert(count);
    const std::set<std::size_t> allowed =
        bits[k] == '1' ? std::set<std::size_t>{3, 4} : std::set<std::size_t>{4, 5};
    EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), lengths.begin(), lengths.end())) << k;
    // Without a level change between two bits their neighbouring half-waves would run together
    // into one.
    if (k > 0) {
      EXPECT_NE(wav[at], wav[at - 1]) << k;
    }
  }
}

TEST_F(To7Playback, AddsFillersWhereTheImageHasTooFewForTheLoader) {
  auto blocks = sampleBlocks();
  // The image has 2 fillers before a block; the recording must have at least to7::kFewestFillers,
  // the third argument of imageBits.
  Bytes wav = play(test::to7Image(blocks, 2));
  EXPECT_EQ(test::recordedBits(wav), test::imageBits(blocks, 2, to7::kFewestFillers));
}

TEST_F(To7Playback, LogsEachBlockAndCountsAWrongChecksumButStillPlaysIt) {
  std::vector<Bytes> blocks = {
      test::to7NameBlock("GAME", "BIN"), to7Block(0x01, hex("10 11 12 13 14 15 16 17")),
      to7Block(0x01, hex("10 11 12 13 14 15 16 17"), 0x44), to7Block(0xFF, {})};
  Bytes wav = play(test::to7Image(blocks));
  EXPECT_EQ(test::recordedBits(wav), test::imageBits(blocks, 16));
  // One error for the block that says 44 where a5 is calculated. The bits compared above contain
  // the 44 as it stands in the image: playback does not correct it.
  EXPECT_EQ(errors, 1);
  EXPECT_NE(log.find("Fichier : GAME    .BIN\n"), std::string::npos) << log;
  EXPECT_NE(log.find(test::cp1252(u8"Bloc 01 : long=08 checksum lue=a5 calculée=a5\n")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(test::cp1252(u8"Bloc 01 : long=08 checksum lue=44 calculée=a5 - ERREUR!")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(test::cp1252(u8"Bloc FF : long=00 checksum lue=ff calculée=ff")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Conversion terminee avec des erreurs"), std::string::npos) << log;
}

TEST_F(To7Playback, RefusesImagesWithoutABlockOrEndingInsideOne) {
  struct Case {
    const char* name;
    Bytes image;
    StatusCode status;
    const char* message;
  };
  // Two kinds of refusal: -62 when no known block starts anywhere, which includes type 02, and -31
  // when the image ends after a sync pair but before that block's checksum.
  const Case cases[] = {
      {"empty", {}, -62, "Erreur aucun bloc valide dans le fichier k7"},
      {"fillers only", Bytes(50, 0xFF), -62, "Erreur aucun bloc valide dans le fichier k7"},
      {"unknown block type", hex("FF FF 01 3C 02 00 02 01 3D"), -62,
       "Erreur aucun bloc valide dans le fichier k7"},
      {"sync pair at the end", hex("FF FF 01 3C"), -31,
       "Erreur fin du fichier a convertir prematuree"},
      {"no length", hex("FF FF 01 3C 01"), -31, "Erreur fin du fichier a convertir prematuree"},
      {"short payload", hex("FF FF 01 3C 01 05 AA BB"), -31,
       "Erreur fin du fichier a convertir prematuree"},
      {"no checksum", hex("FF FF 01 3C 01 02 AA BB"), -31,
       "Erreur fin du fichier a convertir prematuree"},
  };
  for (const auto& c : cases) {
    play(c.image, c.status);
    EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    EXPECT_EQ(log.find("sans erreur"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace ferrotape
