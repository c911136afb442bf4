// BASICODE images played as BASICODE recordings, and recordings decoded back to images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "support/conversion_support.h"
#include "support/test_support.h"
#include "vg5000/basicode.h"
#include "vg5000/vg5000.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::bytesOf;
using test::convert;
using test::hex;
using test::logHas;
using test::Outcome;

Outcome play(const Bytes& image) { return convert(basicodeK7ToWav, image, "prog.k7", "prog.wav"); }
Outcome decode(const Bytes& wav, const ConversionOptions& options = {}) {
  return convert(basicodeWavToK7, wav, "prog.wav", "prog.k7", options);
}

// A BASICODE image of the given text bytes, with its check byte and trailer.
Bytes imageOf(const Bytes& text) {
  Bytes image = {0x82};
  int check = 0x82 ^ 0x83;
  for (auto b : text) {
    image.push_back(b);
    check ^= b;
  }
  image.push_back(0x83);
  image.push_back(static_cast<std::uint8_t>(check));
  image.push_back(0xFF);
  return image;
}

// Every byte value but the end byte, with bit 7 set and clear.
Bytes everyByteValue() {
  Bytes text;
  for (int v = 0; v < 256; ++v)
    if (v != 0x83) text.push_back(static_cast<std::uint8_t>(v));
  return text;
}

const std::string kListing =
    "1000 A=100:GOSUB 20:REM BASICODE\r\n"
    "1010 PRINT \"HELLO, WORLD\";\r\n"
    "1020 FOR I=1 TO 10:PRINT I*I:NEXT I\r\n"
    "32767 END\r\n";

Bytes listingImage() {
  Outcome o = convert(basicodeTextToK7, bytesOf(kListing), "prog.txt", "prog.k7");
  EXPECT_EQ(o.status, -1);
  return o.output;
}

struct TripCase {
  const char* name;
  Bytes image;
};

void PrintTo(const TripCase& c, std::ostream* os) { *os << c.name; }

class BasicodeSoundTrip : public testing::TestWithParam<TripCase> {};

// image -> recording -> image gives the same bytes, and the decoder tells its one block.
TEST_P(BasicodeSoundTrip, RecordingDecodesToTheSameImage) {
  const Bytes& image = GetParam().image;
  Outcome wav = play(image);
  ASSERT_EQ(wav.status, -1);
  EXPECT_EQ(wav.errorCount, 0);
  Outcome back = decode(wav.output);
  ASSERT_EQ(back.status, -1);
  EXPECT_EQ(back.output, image);
  EXPECT_EQ(back.errorCount, 0);
  ASSERT_EQ(back.blocks.size(), 1u);
  EXPECT_EQ(back.blocks[0].type, 0x82);
  EXPECT_EQ(back.blocks[0].length, static_cast<int>(image.size()) - 4);
  EXPECT_FALSE(back.blocks[0].damaged);
  // Half a second of silence, then five of leader.
  EXPECT_NEAR(back.blocks[0].seconds, 5.5, 0.01);
  EXPECT_EQ(back.log.back(), "Conversion terminee sans erreur");
}

INSTANTIATE_TEST_SUITE_P(Images, BasicodeSoundTrip,
                         testing::Values(TripCase{"EmptyProgram", hex("82 83 01 FF")},
                                         TripCase{"EveryByteValue", imageOf(everyByteValue())},
                                         TripCase{"Listing", listingImage()}),
                         [](const testing::TestParamInfo<TripCase>& info) {
                           return info.param.name;
                         });

// listing -> image -> recording -> image -> listing, by the command line's names and numbers.
TEST(BasicodeSound, ListingComesBackThroughTheCommandLine) {
  test::TempDir dir;
  test::writeFile(dir.file("cli.txt"), kListing);
  const std::string bin = test::ferrotapeBinary() + " --yes ";
  std::string log;
  for (const char* step :
       {"vg5000-txt-to-bcode cli.txt", "704 cli.k7", "727 cli.wav", "vg5000-bcode-to-txt cli.k7"}) {
    ASSERT_EQ(test::runCommand("cd " + dir.path() + " && " + bin + step + " </dev/null", &log), 0)
        << step << "\n"
        << log;
  }
  EXPECT_EQ(test::readFile(dir.file("cli.txt")), bytesOf(kListing));
}

std::map<std::string, double> measure(const std::string& wavPath) {
  std::string out;
  const std::string script = std::string(FERROTAPE_SOURCE_DIR) + "/tests/vg5000/basicode_timing.py";
  EXPECT_EQ(test::runCommand("/usr/bin/python3 " + script + " " + wavPath + " 2>&1", &out), 0)
      << out;
  std::map<std::string, double> values;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
    at = end + 1;
  }
  return values;
}

// The recording measured by numpy against the standard: 2400 Hz and 1200 Hz tones, 1200 bits
// per second over the whole program, about 5 s of leader and of trailer.
TEST(BasicodeSound, RecordingHasTheStandardsTonesRateAndLeaders) {
  ASSERT_TRUE(test::haveProgram("/usr/bin/python3")) << "install python3 (scripts/setup.sh)";
  const Bytes image = listingImage();
  Outcome wav = play(image);
  ASSERT_EQ(wav.status, -1);
  test::TempDir dir;
  test::writeFile(dir.file("prog.wav"), wav.output);
  auto m = measure(dir.file("prog.wav"));
  ASSERT_EQ(m.count("long_halves"), 1u);
  EXPECT_EQ(m["rate"], 44100);
  EXPECT_EQ(m["width"], 1);
  EXPECT_EQ(m["channels"], 1);
  EXPECT_NEAR(m["leader_hz"], 2400, 1);
  EXPECT_NEAR(m["short_hz"], 2400, 2);
  EXPECT_NEAR(m["long_hz"], 1200, 2);
  EXPECT_NEAR(m["leader_seconds"], 5.0, 0.001);
  // After the last 0 bit: the 1 bits left of the check byte, its stop bits, the trailer.
  EXPECT_GE(m["trailer_seconds"], 5.0);
  EXPECT_LE(m["trailer_seconds"], 5.0 + 10.0 / 1200);
  // The bytes played (start, text, end, check), 11 bits each, and the trailer, at 1200 bit/s.
  const std::size_t played = image.size() - 1;
  const double bits = 11.0 * static_cast<double>(played) + 6000;
  EXPECT_NEAR(m["data_seconds"] * 1200, bits, 0.1);
  // Every 0 bit (start bits and zeros of the bytes) is two long halves.
  int zeros = 0;
  for (std::size_t i = 0; i < played; ++i) zeros += 1 + 8 - std::popcount(image[i]);
  EXPECT_EQ(m["long_halves"], 2 * zeros);
  EXPECT_NEAR(m["silence_before"], 0.5, 0.001);
  EXPECT_NEAR(m["silence_after"], 0.5, 0.001);
}

struct SoxCase {
  const char* name;
  const char* effects;  // sox output options and effects
};

void PrintTo(const SoxCase& c, std::ostream* os) { *os << c.name; }

class BasicodeSoxTransforms : public testing::TestWithParam<SoxCase> {};

// Recordings as users bring them: other rates, 16-bit stereo, either polarity (no option
// needed: halves are told by length only), a tape running fast or slow, hiss.
TEST_P(BasicodeSoxTransforms, DecodeToTheSameImage) {
  ASSERT_TRUE(test::haveProgram("sox")) << "sox is missing";
  const Bytes image = listingImage();
  Outcome wav = play(image);
  ASSERT_EQ(wav.status, -1);
  test::TempDir dir;
  test::writeFile(dir.file("in.wav"), wav.output);
  std::string command = std::string(GetParam().effects);
  for (auto p = command.find("{in}"); p != std::string::npos; p = command.find("{in}"))
    command.replace(p, 4, dir.file("in.wav"));
  for (auto p = command.find("{out}"); p != std::string::npos; p = command.find("{out}"))
    command.replace(p, 5, dir.file("out.wav"));
  std::string out;
  ASSERT_EQ(test::runCommand(command + " 2>&1", &out), 0) << command << "\n" << out;
  Outcome back = decode(test::readFile(dir.file("out.wav")));
  EXPECT_EQ(back.status, -1);
  EXPECT_EQ(back.output, image);
}

INSTANTIATE_TEST_SUITE_P(
    Sox, BasicodeSoxTransforms,
    testing::Values(SoxCase{"Rate11025", "sox {in} -r 11025 {out}"},
                    SoxCase{"Rate22050", "sox {in} -r 22050 {out}"},
                    SoxCase{"Rate48000", "sox {in} -r 48000 {out}"},
                    SoxCase{"Stereo16Bit", "sox {in} -b 16 -c 2 {out}"},
                    SoxCase{"InvertedPolarity", "sox {in} {out} vol -1"},
                    SoxCase{"TapeFourPercentFast", "sox {in} {out} speed 1.04"},
                    SoxCase{"TapeFourPercentSlow", "sox {in} {out} speed 0.96"},
                    SoxCase{"LowPassLikeATape", "sox {in} -b 16 {out} lowpass 5000 vol 0.5"},
                    SoxCase{"Hiss",
                            "sox -m -v 1 \"|sox {in} -p vol 0.5\" "
                            "\"|sox {in} -p synth whitenoise vol 0.1\" -b 16 {out}"}),
    [](const testing::TestParamInfo<SoxCase>& info) { return info.param.name; });

// Writers disagree on bit 7 of the check byte: both decode, and the image gets the byte the
// listing conversion writes, so that it reads back to the listing. Any other wrong bit is an
// error, kept in the image and counted.
TEST(BasicodeSound, CheckByteBit7IsAcceptedEitherWay) {
  struct Row {
    const char* name;
    int flip;  // bits flipped in the check byte played
    bool good;
  };
  const Bytes image = listingImage();
  for (const Row& row : {Row{"AsComputed", 0x00, true}, Row{"Bit7Flipped", 0x80, true},
                         Row{"Bit0Flipped", 0x01, false}}) {
    SCOPED_TRACE(row.name);
    Bytes played = image;
    played[played.size() - 2] ^= static_cast<std::uint8_t>(row.flip);
    Outcome wav = play(played);
    ASSERT_EQ(wav.status, -1);
    Outcome back = decode(wav.output);
    ASSERT_EQ(back.status, -1);
    EXPECT_EQ(back.output, row.good ? image : played);
    EXPECT_EQ(back.errorCount, row.good ? 0 : 1);
    ASSERT_EQ(back.blocks.size(), 1u);
    EXPECT_EQ(back.blocks[0].damaged, !row.good);
    Outcome text = convert(basicodeK7ToText, back.output, "prog.k7", "prog.txt");
    EXPECT_EQ(text.status, row.good ? -1 : -41);
    EXPECT_EQ(text.output, bytesOf(kListing));
  }
}

Bytes samplesOf(const Bytes& wav) { return Bytes(wav.begin() + 44, wav.end()); }

Bytes wavOf(const Bytes& samples) {
  Bytes wav = play(hex("82 83 01 FF")).output;
  wav.resize(44);
  wav.insert(wav.end(), samples.begin(), samples.end());
  auto put32 = [&wav](std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(4, wav.size() - 8);
  put32(40, samples.size());
  return wav;
}

// A tape often holds a program twice: a copy cut short is told and passed over, and the next
// copy is read.
TEST(BasicodeSound, DamagedCopyIsPassedOverForTheNextOne) {
  const Bytes image = listingImage();
  const Bytes samples = samplesOf(play(image).output);
  // The first copy stops in the middle of its text (5.5 s of silence and leader, then 0.05 s).
  Bytes cut(samples.begin(), samples.begin() + 44100 * 555 / 100);
  Bytes both = cut;
  both.insert(both.end(), samples.begin(), samples.end());
  Outcome back = decode(wavOf(both));
  ASSERT_EQ(back.status, -1);
  EXPECT_EQ(back.output, image);
  ASSERT_EQ(back.blocks.size(), 2u);
  EXPECT_TRUE(back.blocks[0].damaged);
  EXPECT_FALSE(back.blocks[1].damaged);
  EXPECT_EQ(back.errorCount, 1);
  EXPECT_EQ(back.log.back(), "Conversion terminee avec des erreurs");
}

// No program: a VG5000 recording (its own tones and blocks), silence, a program cut short.
TEST(BasicodeSound, RecordingWithoutAProgramGivesNoImage) {
  Bytes vg5000Image = Bytes(10, 0xD3);
  vg5000Image.push_back('B');
  for (int i = 0; i < 21; ++i) vg5000Image.push_back(0);
  vg5000Image.insert(vg5000Image.end(), 10, 0xD6);
  vg5000Image.insert(vg5000Image.end(), 10, 0x00);
  Outcome vg = convert(vg5000K7ToWav, vg5000Image, "vg.k7", "vg.wav");
  ASSERT_EQ(vg.status, -1);
  const Bytes samples = samplesOf(play(listingImage()).output);
  struct Row {
    const char* name;
    Bytes wav;
  };
  for (const Row& row :
       {Row{"Vg5000Recording", vg.output}, Row{"Silence", wavOf(Bytes(44100, 128))},
        Row{"CutShort", wavOf(Bytes(samples.begin(), samples.end() - 6 * 44100))}}) {
    SCOPED_TRACE(row.name);
    Outcome back = decode(row.wav);
    EXPECT_EQ(back.status, -99);
    EXPECT_TRUE(back.output.empty());
    EXPECT_TRUE(logHas(back, "Erreur aucun bloc valide dans le fichier wav"));
  }
}

// Images that cannot be played: a clear message, an error status, no recording left behind.
TEST(BasicodeSound, BadImagesArePlayedNot) {
  struct Row {
    const char* image;
    StatusCode status;
    const char* message;
  };
  for (const Row& row :
       {Row{"82 C1 C2", -85, "Erreur pas d'octet de fin 0x83 dans le programme Basicode"},
        Row{"82", -85, "Erreur pas d'octet de fin 0x83 dans le programme Basicode"},
        Row{"", -31, "Erreur fin du fichier a convertir prematuree"},
        Row{"82 C1 83", -31, "Erreur fin du fichier a convertir prematuree"},
        Row{"02 C1 83 C0 FF", -40, "Erreur identifiant Basicode incorrect"}}) {
    SCOPED_TRACE(row.image);
    Outcome o = play(hex(row.image));
    EXPECT_EQ(o.status, row.status);
    EXPECT_FALSE(o.outputExists);
    ASSERT_GE(o.log.size(), 2u);
    EXPECT_EQ(o.log[o.log.size() - 2], row.message);
    EXPECT_EQ(o.log.back(), "Conversion abandonnee pour cause d'erreur.");
  }
}

// A check byte that disagrees is played as stored (the recording copies the image), and said.
TEST(BasicodeSound, WrongCheckByteIsPlayedAsStoredAndCounted) {
  Outcome o = play(hex("82 C1 83 00 FF"));
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.errorCount, 1);
  EXPECT_TRUE(logHas(o, "Programme Basicode : 1 octets, checksum=00 sum=c0"));
  EXPECT_EQ(o.log.back(), "Conversion terminee avec des erreurs");
  Outcome back = decode(o.output);
  EXPECT_EQ(back.output, hex("82 C1 83 00 FF"));
}

}  // namespace
}  // namespace ferrotape
