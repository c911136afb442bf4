// `ferrotape info`: every kind of input described without anything written, its JSON checked
// against the published schema by an outside validator, the exit status telling whole,
// damaged and unreadable inputs apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "alice/alice.h"
#include "core/status_table.h"
#include "hector/hector.h"
#include "mo5/mo5.h"
#include "support/alice_support.h"
#include "support/conversion_support.h"
#include "support/hector_support.h"
#include "support/lost_block_support.h"
#include "support/mo5_support.h"
#include "support/signal_support.h"
#include "support/to7_support.h"
#include "to7/to7.h"
#include "vg5000/basicode.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::convert;
using test::Outcome;

Bytes pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 53 + seed) ^ i / 3);
  return b;
}

int info(const std::string& args, std::string* out) {
  return test::runCommand(test::ferrotapeBinary() + " info " + args + " </dev/null", out);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

class Info : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace test;
    alice_ = aliceRecord(0x00, aliceName("PROG"), 44100, 128) +
             aliceRecord(0x01, pattern(200, 1), 16000, 128) +
             aliceRecord(0x01, pattern(90, 2), 128, 0) + aliceRecord(0xFF, {}, 128, 0);
    mo5_ = mo5RawImage({mo5NameBlock("FIRST", "BIN"), mo5Block(1, pattern(200, 3)),
                        mo5Block(1, pattern(200, 4)), mo5Block(1, pattern(200, 5)),
                        mo5Block(0xFF, {}), mo5NameBlock("SECOND", "BAS"),
                        mo5Block(1, pattern(50, 6)), mo5Block(0xFF, {})});
    to7_ =
        to7Image({to7NameBlock("PROG", "BIN"), to7Block(1, pattern(100, 7)), to7Block(0xFF, {})});
    writeFile(dir_.file("alice.k7"), alice_);
    writeFile(dir_.file("mo5.k7"), mo5_);
    writeFile(dir_.file("to7.k7"), to7_);
    writeFile(dir_.file("alice.wav"), convert(aliceK7ToWav, alice_, "t.k7", "t.wav").output);
    mo5Wav_ = convert(mo5K7ToWav, mo5_, "t.k7", "t.wav").output;
    writeFile(dir_.file("mo5.wav"), mo5Wav_);
    writeFile(dir_.file("to7.wav"), convert(to7K7ToWav, to7_, "t.k7", "t.wav").output);
    // The MO5 recording cut inside its first file's data blocks.
    const std::vector<int> samples = hectortest::wavSamples(mo5Wav_);
    Bytes cut;
    for (std::size_t i = 0; i < samples.size() * 40 / 100; ++i)
      cut.push_back(static_cast<std::uint8_t>(samples[i] + 128));
    writeFile(dir_.file("mo5-cut.wav"), test::wavOf8BitSamples(cut));
    writeFile(dir_.file("junk.k7"), pattern(3000, 9));
    writeFile(dir_.file("prog.txt"), std::string_view("10 PRINT \"HELLO\"\n"));
  }

  std::string files(const std::vector<std::string>& names) const {
    std::string out;
    for (const std::string& n : names) out += " '" + dir_.file(n) + "'";
    return out;
  }

  test::TempDir dir_;
  Bytes alice_, mo5_, to7_, mo5Wav_;
};

TEST_F(Info, JsonLinesFollowTheSchemaAndTellWhatEachFileHolds) {
  const std::vector<std::string> names = {"alice.k7",    "mo5.k7",  "to7.k7",
                                          "alice.wav",   "mo5.wav", "to7.wav",
                                          "mo5-cut.wav", "junk.k7", "prog.txt"};
  std::size_t count = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) count += e.exists();
  std::string out;
  EXPECT_EQ(info("--json" + files(names), &out), 2);
  test::writeFile(dir_.file("info.jsonl"), out);
  std::size_t after = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) after += e.exists();
  EXPECT_EQ(after, count + 1) << "info wrote a file of its own";

  std::string summary;
  ASSERT_EQ(test::runCommand("/usr/bin/python3 '" + std::string(FERROTAPE_SOURCE_DIR) +
                                 "/tests/auto/validate_info.py' '" + FERROTAPE_SOURCE_DIR +
                                 "/docs/info.schema.json' '" + dir_.file("info.jsonl") + "'",
                             &summary),
            0)
      << summary;
  // file, machine, status, tape files, blocks, damage places, first file, block places
  const std::vector<std::string> expected = {
      "alice.k7\tAlice\tcomplet\t1\t4\t0\tPROG\trising",
      "mo5.k7\tMO5\tcomplet\t2\t8\t0\tFIRST.BIN\trising",
      "to7.k7\tTO7\tcomplet\t1\t3\t0\tPROG.BIN\trising",
      "alice.wav\tAlice\tcomplet\t1\t4\t0\tPROG\trising",
      "mo5.wav\tMO5\tcomplet\t2\t8\t0\tFIRST.BIN\trising",
      "to7.wav\tTO7\tcomplet\t1\t3\t0\tPROG.BIN\trising",
      "junk.k7\tinconnu\tillisible\t0\t0\t0\t-\trising",
      "prog.txt\tinconnu\tcomplet\t0\t0\t0\t-\trising",
  };
  std::vector<std::string> got = lines(summary);
  ASSERT_EQ(got.size(), names.size()) << summary;
  // The cut recording: what was read before the cut, and the cut placed.
  const std::string cut = got[6];
  got.erase(got.begin() + 6);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(cut.rfind("mo5-cut.wav\tMO5\tendommage\t1\t", 0), 0u) << cut;
  EXPECT_EQ(cut.find("\t0\tFIRST.BIN"), std::string::npos) << "no damage placed: " << cut;
  EXPECT_NE(cut.find("\trising"), std::string::npos) << cut;
}

TEST_F(Info, ExitStatusIsWholeDamagedOrUnreadable) {
  std::string out;
  EXPECT_EQ(info(files({"mo5.k7", "mo5.wav"}), &out), 0) << out;
  EXPECT_EQ(info(files({"mo5.wav", "mo5-cut.wav"}), &out), 1) << out;
  EXPECT_EQ(info(files({"mo5-cut.wav", "junk.k7"}), &out), 2) << out;
  EXPECT_EQ(info(files({"missing.wav"}), &out), 2) << out;
  // The text form names each tape file with its place in the recording.
  EXPECT_EQ(info(files({"mo5.wav"}), &out), 0);
  EXPECT_NE(out.find("fichier \"SECOND.BAS\""), std::string::npos) << out;
  EXPECT_NE(out.find(" a 00:"), std::string::npos) << out;
}

// Mains hum louder than the tape: the classic front end's crossings follow the hum, and only
// the restoring front end, through the machine's band, reads the tape. Recognition and info
// must then tell what that reading holds, as decode and the machine's own decoder do.
TEST_F(Info, ARecordingOnlyTheRestoringFrontEndReadsIsToldWhole) {
  std::mt19937 rng(50);
  const std::vector<int> tape = hectortest::wavSamples(mo5Wav_);
  for (int draw = 0; draw < 3; ++draw) {
    const double level = std::uniform_real_distribution<double>(1.2, 1.8)(rng);
    const double hz = draw % 2 ? 60 : 50;
    const double phase = std::uniform_real_distribution<double>(0, 6.28)(rng);
    Bytes pcm;
    for (std::size_t i = 0; i < tape.size(); ++i) {
      const double t = static_cast<double>(i) / 44100;
      const double v = 0.25 * tape[i] / 128.0 + 0.25 * level * std::sin(6.2831853 * hz * t + phase);
      const auto s16 = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000));
      pcm.push_back(static_cast<std::uint8_t>(s16 & 0xFF));
      pcm.push_back(static_cast<std::uint8_t>((s16 >> 8) & 0xFF));
    }
    SCOPED_TRACE("hum at " + std::to_string(level) + " times the tape, " + std::to_string(hz));
    test::writeFile(dir_.file("hum.wav"), test::wavBytes(44100, 1, 16, pcm));
    ConversionOptions once;
    once.retry = false;
    ASSERT_NE(
        convert(mo5WavToK7, test::readFile(dir_.file("hum.wav")), "h.wav", "h.k7", once).status,
        status::kEndOfInput)
        << "the classic front end reads this recording: no test of the second reading";
    Outcome own = convert(mo5WavToK7, test::readFile(dir_.file("hum.wav")), "h.wav", "h.k7");
    ASSERT_EQ(own.status, status::kEndOfInput);
    ASSERT_EQ(own.errorCount, 0) << "the machine's own decoder does not read it whole";
    std::string out;
    EXPECT_EQ(info("--json '" + dir_.file("hum.wav") + "'", &out), 0) << out;
    EXPECT_NE(out.find("\"machine\":\"MO5\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"front_end\":\"restauration\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"name\":\"SECOND.BAS\""), std::string::npos) << out;
  }
}

// A take spoiled by a burst of noise where its machine's decoder no longer reads it whole
// alone: the burst is moved on from `share` until it hits a block.
Bytes spoiledTake(ConversionEntry decoder, const Bytes& wav, double share, unsigned seed) {
  for (int step = 0; step < 12; ++step) {
    Bytes take = wav;
    const auto at = test::kWavHeadBytes +
                    static_cast<std::size_t>((share + 0.02 * step) *
                                             static_cast<double>(wav.size() - test::kWavHeadBytes));
    test::noise(take, at, std::min(take.size(), at + 1764), seed);
    const Outcome alone = convert(decoder, take, "t.wav", "t.k7");
    if (alone.status != status::kEndOfInput || alone.errorCount != 0) return take;
  }
  ADD_FAILURE() << "no burst near " << share << " spoils the take";
  return {};
}

// Takes of one tape are told as their merge: one line, still by the schema, with the merge's
// counts; exit 0 only when every block came good from some take. Hector has no checksum: only
// the merge can say that a block is damaged.
TEST_F(Info, TakesAreToldAsTheirMerge) {
  Bytes hector;
  for (int i = 0; i < 5; ++i) {
    hector.push_back(200);
    const Bytes data = pattern(200, 20 + i);
    hector.insert(hector.end(), data.begin(), data.end());
  }
  struct Case {
    const char* machine;
    ConversionEntry decoder;
    Bytes wav;
    const char* catalogue;  // the merged tape's files and blocks
  };
  const Case cases[] = {
      {"MO5", mo5WavToK7, mo5Wav_, "\t2\t8\t"},
      {"Hector", hectorWavToK7, convert(hectorK7ToWav, hector, "h.k7", "h.wav").output, "\t1\t5\t"},
  };
  std::string jsonl;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    const std::string m = c.machine;
    test::writeFile(dir_.file(m + "-a.wav"), spoiledTake(c.decoder, c.wav, 0.35, 1));
    test::writeFile(dir_.file(m + "-b.wav"), spoiledTake(c.decoder, c.wav, 0.7, 2));
    // The same place spoiled again: that block good in no take.
    test::writeFile(dir_.file(m + "-c.wav"), spoiledTake(c.decoder, c.wav, 0.35, 3));
    std::string out, whole, damaged;
    EXPECT_EQ(info("--takes" + files({m + "-a.wav", m + "-b.wav"}), &out), 0) << out;
    EXPECT_NE(out.find("Bilan des prises : "), std::string::npos) << out;
    EXPECT_NE(out.find(", 0 encore endommag"), std::string::npos) << out;
    EXPECT_NE(out.find("pris de " + m + "-b.wav"), std::string::npos) << out;
    EXPECT_EQ(info("--json --takes" + files({m + "-a.wav", m + "-b.wav"}), &whole), 0) << whole;
    jsonl += whole;
    EXPECT_NE(whole.find("\"takes\":{\"takes\":2,\"left_out\":0,"), std::string::npos) << whole;
    EXPECT_NE(whole.find("\"damaged\":0,\"names\":[\"" + m + "-a.wav\",\"" + m + "-b.wav\"]"),
              std::string::npos)
        << whole;
    expected.push_back(m + "-a.wav\t" + m + "\tcomplet" + c.catalogue + "0");
    EXPECT_EQ(info("--json --takes" + files({m + "-a.wav", m + "-c.wav"}), &damaged), 1) << damaged;
    jsonl += damaged;
    EXPECT_NE(damaged.find("\"damaged\":1,\"names"), std::string::npos) << damaged;
    expected.push_back(m + "-a.wav\t" + m + "\tendommage" + c.catalogue + "1");
  }
  test::writeFile(dir_.file("takes.jsonl"), jsonl);
  std::string summary;
  ASSERT_EQ(test::runCommand("/usr/bin/python3 '" + std::string(FERROTAPE_SOURCE_DIR) +
                                 "/tests/auto/validate_info.py' '" + FERROTAPE_SOURCE_DIR +
                                 "/docs/info.schema.json' '" + dir_.file("takes.jsonl") + "'",
                             &summary),
            0)
      << summary;
  const std::vector<std::string> got = lines(summary);
  ASSERT_EQ(got.size(), expected.size()) << summary;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].rfind(expected[i], 0), 0u) << got[i];
    EXPECT_NE(got[i].find("\trising"), std::string::npos) << got[i];
  }
}

TEST(InfoVerbs, AreKnownOnlyInTheConversionPlace) {
  std::string out;
  // After a conversion name they are files like any other.
  EXPECT_EQ(
      test::runCommand(test::ferrotapeBinary() + " -q mo5-k7-to-wav info </dev/null 2>&1", &out), 2)
      << out;
  EXPECT_NE(out.find("info"), std::string::npos);
  EXPECT_EQ(test::runCommand(test::ferrotapeBinary() + " --list", &out), 0);
  for (const char* verb : {" info", " decode", " play"})
    EXPECT_EQ(out.find(std::string(verb) + "\n"), std::string::npos) << verb;
  EXPECT_EQ(
      test::runCommand(test::ferrotapeBinary() + " --json mo5-k7-to-wav x.k7 2>/dev/null", &out),
      64);
  EXPECT_EQ(test::runCommand(test::ferrotapeBinary() + " -e play x.k7 2>/dev/null", &out), 64);
  for (const char* refused : {"-s info x.wav", "-o out.k7 info x.wav", "--name A info x.wav"})
    EXPECT_EQ(test::runCommand(test::ferrotapeBinary() + " " + refused + " 2>/dev/null", &out), 64)
        << refused;
}

}  // namespace
}  // namespace ferrotape
