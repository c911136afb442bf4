// Takes merged by the command line: every machine's tape played by ferrotape, three takes each
// spoiled by a burst of noise in another place, merged whole; a late take, the channels of one
// file as takes, and a take of another tape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alice_support.h"
#include "support/lost_block_support.h"
#include "support/mo5_support.h"
#include "support/signal_support.h"
#include "support/test_support.h"
#include "support/to7_support.h"
#include "takes/cli_run.h"

namespace ferrotape::test {
namespace {

Bytes payloadOf(int seed, int size) {
  Bytes p;
  for (int i = 0; i < size; ++i)
    p.push_back(static_cast<std::uint8_t>((seed * 53 + i * 7 + (i >> 3)) & 0xFF));
  return p;
}

Bytes aliceTape(int seed) {
  Bytes image = aliceRecord(0x00, aliceName("TAKES"), 44100, 128);
  for (int i = 0; i < 4; ++i)
    image = image + aliceRecord(0x01, payloadOf(seed + i, 160), i == 0 ? 16000 : 128, 128);
  return image + aliceRecord(0xFF, {}, 128, 0);
}

Bytes mo5Tape(int seed) {
  std::vector<Bytes> blocks{mo5NameBlock("TAKES", "BIN")};
  for (int i = 0; i < 4; ++i) blocks.push_back(mo5Block(1, payloadOf(seed + i, 200)));
  blocks.push_back(mo5Block(0xFF, {}));
  return mo5RawImage(blocks);
}

Bytes to7Tape(int seed) {
  std::vector<Bytes> blocks{to7NameBlock("TAKES", "BIN")};
  for (int i = 0; i < 4; ++i) blocks.push_back(to7Block(1, payloadOf(seed + i, 200)));
  blocks.push_back(to7Block(0xFF, {}));
  return to7Image(blocks);
}

Bytes vg5000Tape(int seed) {
  Bytes image;
  for (int f = 0; f < 3; ++f) {
    const Bytes data = payloadOf(seed + f, 300);
    int sum = 0;
    for (auto v : data) sum += v;
    Bytes header(10, 0xD3);
    header.push_back('M');
    for (char c : std::string("FILE") + std::to_string(f) + "  ")
      header.push_back(static_cast<std::uint8_t>(c));
    header.insert(header.end(), 10, 0);
    header = header + Bytes{static_cast<std::uint8_t>(data.size() & 0xFF),
                            static_cast<std::uint8_t>(data.size() >> 8),
                            static_cast<std::uint8_t>(sum & 0xFF),
                            static_cast<std::uint8_t>((sum >> 8) & 0xFF)};
    image = image + header + Bytes(10, 0xD6) + data + Bytes(10, 0x00);
  }
  return image;
}

Bytes hectorTape(int seed) {
  Bytes image;
  for (int i = 0; i < 6; ++i) image = image + Bytes{200} + payloadOf(seed + i, 200);
  return image;
}

// The blocks of an image, without the timing its records keep: a take's silences and leaders
// are its own, so only a clean take gives the clean decoding's timing.
std::vector<Bytes> aliceBlocksOf(const Bytes& image) { return framedOnly(aliceRecords(image)); }
std::vector<Bytes> mo5BlocksOf(const Bytes& image) { return mok7Blocks(image); }
std::vector<Bytes> wholeImage(const Bytes& image) { return {image}; }

struct Machine {
  const char* name;
  const char* player;
  const char* decoder;
  Bytes (*tape)(int seed);
  std::vector<Bytes> (*blocksOf)(const Bytes& image);
};

const Machine kMachines[] = {
    {"alice", "alice-k7-to-wav", "alice-wav-to-k7", aliceTape, aliceBlocksOf},
    {"mo5", "mo5-k7-to-wav", "mo5-wav-to-k7", mo5Tape, mo5BlocksOf},
    {"to7", "to7-k7-to-wav", "to7-wav-to-k7", to7Tape, wholeImage},
    {"vg5000", "vg5000-k7-to-wav", "vg5000-wav-to-k7", vg5000Tape, wholeImage},
    {"hector", "hector-k7-to-wav", "hector-wav-to-k7", hectorTape, wholeImage},
};

Bytes play(const TempDir& dir, const Machine& m, const Bytes& image, const std::string& name) {
  writeFile(dir.file(name + ".k7"), image);
  const CliRun r = ferrotape(
      dir, std::string("-q -o ") + name + ".wav " + m.player + " " + name + ".k7", name + ".wav");
  EXPECT_EQ(r.rc, 0) << r.log;
  return readFile(dir.file(name + ".wav"));
}

// A burst of loud noise of 40 ms at a share of the recording.
Bytes spoiled(Bytes wav, double share, unsigned seed) {
  const auto at = kWavHeadBytes + static_cast<std::size_t>(share * (wav.size() - kWavHeadBytes));
  noise(wav, at, at + 1764, seed);
  return wav;
}

// A take spoiled where the decoder cannot read it whole alone: the burst is moved on from
// `share` until it hits a block (a burst in a silence spoils nothing).
Bytes spoiledTake(const TempDir& dir, const char* decoder, const Bytes& wav, double share,
                  unsigned seed, const std::string& name) {
  for (int step = 0; step < 12; ++step) {
    const Bytes take = spoiled(wav, share + 0.02 * step, seed);
    writeFile(dir.file(name), take);
    if (ferrotape(dir, std::string("-o alone.k7 ") + decoder + " " + name, "alone.k7").rc != 0)
      return take;
  }
  ADD_FAILURE() << name << ": no burst near " << share << " spoils the take";
  return {};
}

TEST(TakesCli, ThreeSpoiledTakesMergeWhole) {
  for (const Machine& m : kMachines) {
    SCOPED_TRACE(m.name);
    TempDir dir;
    const Bytes wav = play(dir, m, m.tape(1), "tape");
    writeFile(dir.file("tape-clean.wav"), wav);
    const CliRun clean =
        ferrotape(dir, std::string("-o clean.k7 ") + m.decoder + " tape-clean.wav", "clean.k7");
    ASSERT_EQ(clean.rc, 0) << clean.log;
    const double shares[3] = {0.3, 0.55, 0.8};
    std::string takes;
    for (int t = 0; t < 3; ++t) {
      const std::string name = "t" + std::to_string(t) + ".wav";
      ASSERT_FALSE(spoiledTake(dir, m.decoder, wav, shares[t], 7 + t, name).empty());
      takes += " " + name;
    }
    const CliRun merged =
        ferrotape(dir, std::string("--takes --report r.jsonl -o merged.k7 ") + m.decoder + takes,
                  "merged.k7");
    EXPECT_NE(merged.log.find("pris de t"), std::string::npos);
    // The report's line, read by Python's json module: the merge's counts add up to its blocks.
    std::string counts;
    ASSERT_EQ(runCommand("cd " + quoted(dir.path()) +
                             " && python3 -c 'import json; t = json.loads(open(\"r.jsonl\")"
                             ".readline())[\"takes\"]; print(t[\"takes\"], t[\"left_out\"], "
                             "t[\"blocks\"] == t[\"good_everywhere\"] + t[\"rescued\"] + "
                             "t[\"voted\"] + t[\"damaged\"], t[\"damaged\"] == 0)'",
                         &counts),
              0)
        << counts;
    EXPECT_EQ(counts, std::string("3 0 True ") + (merged.rc == 0 ? "True" : "False") + "\n")
        << merged.log;
    EXPECT_NE(merged.log.find(std::string("Bilan des prises : ")), std::string::npos);
    // Never "sans erreur" for an image that is not the tape.
    if (merged.rc == 0) {
      EXPECT_EQ(m.blocksOf(merged.image), m.blocksOf(clean.image));
    }
    EXPECT_EQ(merged.rc, 0) << merged.log;
    EXPECT_EQ(m.blocksOf(merged.image), m.blocksOf(clean.image));
    EXPECT_NE(merged.log.find(", 0 encore endommag"), std::string::npos) << merged.log;
  }
}

// One clean take among spoiled ones gives the image the clean take gives alone, whatever its
// place among the takes (BASICODE too: its one program can only come whole from one take).
TEST(TakesCli, OneCleanTakeGivesItsOwnImage) {
  struct Case {
    const char* name;
    const char* player;
    const char* decoder;
  };
  TempDir dir;
  writeFile(dir.file("prog.txt"),
            std::string_view("1000 A=1:PRINT \"TAKES\"\r\n1010 GOTO 1000\r\n"));
  ASSERT_EQ(ferrotape(dir, "-q -o prog.k7 vg5000-txt-to-bcode prog.txt", "prog.k7").rc, 0);
  const Bytes basicode = readFile(dir.file("prog.k7"));
  const Machine bcode{"basicode", "vg5000-bcode-to-wav", "vg5000-wav-to-bcode", nullptr,
                      wholeImage};
  std::vector<std::pair<const Machine*, Bytes>> tapes{{&kMachines[1], mo5Tape(3)},
                                                      {&kMachines[0], aliceTape(3)},
                                                      {&kMachines[4], hectorTape(3)},
                                                      {&bcode, basicode}};
  for (const auto& [m, image] : tapes) {
    SCOPED_TRACE(m->name);
    const Bytes wav = play(dir, *m, image, "tape");
    writeFile(dir.file("clean.wav"), wav);
    const CliRun alone =
        ferrotape(dir, std::string("-o alone.k7 ") + m->decoder + " clean.wav", "alone.k7");
    ASSERT_EQ(alone.rc, 0) << alone.log;
    ASSERT_FALSE(spoiledTake(dir, m->decoder, wav, 0.5, 1, "a.wav").empty());
    ASSERT_FALSE(spoiledTake(dir, m->decoder, wav, 0.4, 2, "b.wav").empty());
    const CliRun merged =
        ferrotape(dir, std::string("--takes -o merged.k7 ") + m->decoder + " a.wav clean.wav b.wav",
                  "merged.k7");
    EXPECT_EQ(merged.rc, 0) << merged.log;
    EXPECT_EQ(merged.image, alone.image);
    EXPECT_NE(merged.log.find("pris de clean.wav"), std::string::npos);
  }
}

// A take that starts late (its first blocks never recorded) and the two channels of one file.
TEST(TakesCli, LateTakeAndChannelsLineUp) {
  const Machine& m = kMachines[1];
  TempDir dir;
  const Bytes wav = play(dir, m, mo5Tape(5), "tape");
  writeFile(dir.file("clean.wav"), wav);
  const CliRun clean = ferrotape(dir, "-o clean.k7 mo5-wav-to-k7 clean.wav", "clean.k7");
  ASSERT_EQ(clean.rc, 0);
  const Bytes early = spoiledTake(dir, m.decoder, wav, 0.75, 3, "early.wav");
  const Bytes samples(wav.begin() + kWavHeadBytes, wav.end());
  // The late take starts at 40 % of the tape and is spoiled once more further on.
  const Bytes late(samples.begin() + static_cast<std::ptrdiff_t>(samples.size() * 2 / 5),
                   samples.end());
  ASSERT_FALSE(spoiledTake(dir, m.decoder, wavOf8BitSamples(late), 0.2, 4, "late.wav").empty());
  ASSERT_FALSE(early.empty());
  const CliRun merged =
      ferrotape(dir, "--takes -o merged.k7 mo5-wav-to-k7 late.wav early.wav", "merged.k7");
  EXPECT_EQ(merged.rc, 0) << merged.log;
  EXPECT_EQ(mok7Blocks(merged.image), mok7Blocks(clean.image));

  // The same takes as the channels of one stereo file (the shorter padded with silence).
  const Bytes left(early.begin() + kWavHeadBytes, early.end());
  const Bytes right = spoiledTake(dir, m.decoder, wav, 0.35, 5, "right.wav");
  Bytes frames;
  for (std::size_t i = kWavHeadBytes; i < right.size(); ++i) {
    frames.push_back(left[i - kWavHeadBytes]);
    frames.push_back(right[i]);
  }
  writeFile(dir.file("stereo.wav"), wavBytes(44100, 2, 8, frames));
  const CliRun channels =
      ferrotape(dir, "--channel all -o stereo.k7 mo5-wav-to-k7 stereo.wav", "stereo.k7");
  EXPECT_EQ(channels.rc, 0) << channels.log;
  EXPECT_EQ(mok7Blocks(channels.image), mok7Blocks(clean.image));
  EXPECT_NE(channels.log.find("stereo.wav voie 2"), std::string::npos);
}

// A take of another tape is named and left out; what the others hold is merged as ever.
TEST(TakesCli, TakeOfAnotherTapeIsLeftOut) {
  const Machine& m = kMachines[0];
  TempDir dir;
  const Bytes wav = play(dir, m, aliceTape(8), "tape");
  play(dir, m, aliceTape(90), "other");
  ASSERT_FALSE(spoiledTake(dir, m.decoder, wav, 0.4, 1, "a.wav").empty());
  ASSERT_FALSE(spoiledTake(dir, m.decoder, wav, 0.7, 2, "b.wav").empty());
  writeFile(dir.file("clean.wav"), wav);
  const CliRun clean = ferrotape(dir, "-o clean.k7 alice-wav-to-k7 clean.wav", "clean.k7");
  const CliRun merged =
      ferrotape(dir, "--takes -o merged.k7 alice-wav-to-k7 a.wav other.wav b.wav", "merged.k7");
  EXPECT_EQ(merged.rc, 0) << merged.log;
  EXPECT_EQ(aliceBlocksOf(merged.image), aliceBlocksOf(clean.image));
  EXPECT_NE(merged.log.find(std::string("Prise other.wav laissée de côté")), std::string::npos)
      << merged.log;
}

// A take that cannot be opened takes no part, and the run says it ended with errors.
TEST(TakesCli, MissingTakeIsAnError) {
  const Machine& m = kMachines[1];
  TempDir dir;
  const Bytes wav = play(dir, m, mo5Tape(2), "tape");
  const CliRun alone = ferrotape(dir, "-o alone.k7 mo5-wav-to-k7 tape.wav", "alone.k7");
  const CliRun r =
      ferrotape(dir, "--takes -o merged.k7 mo5-wav-to-k7 tape.wav missing.wav", "merged.k7");
  EXPECT_EQ(r.rc, 1) << r.log;
  EXPECT_EQ(r.image, alone.image);
  EXPECT_NE(r.log.find("Prise missing.wav laiss"), std::string::npos) << r.log;
}

TEST(TakesCli, TakesOnlyForDecoders) {
  TempDir dir;
  writeFile(dir.file("a.k7"), mo5Tape(1));
  const CliRun r = ferrotape(dir, "--takes mo5-k7-to-wav a.k7 a.k7", "a.wav");
  EXPECT_EQ(r.rc, 64) << r.log;
  EXPECT_NE(r.log.find("--takes does not apply"), std::string::npos);
}

}  // namespace
}  // namespace ferrotape::test
