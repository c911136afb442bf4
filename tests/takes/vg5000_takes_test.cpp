// VG5000 and BASICODE takes merged: a data block or a program is one long block that every
// take spoils somewhere, so it comes whole only from a vote among copies that keep their bytes
// at their places past the damage.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "support/lost_block_support.h"
#include "support/test_support.h"
#include "takes/cli_run.h"

namespace ferrotape::test {
namespace {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One machine code file whose data block lasts several seconds.
Bytes vg5000Tape() {
  Bytes data;
  for (int i = 0; i < 1500; ++i)
    data.push_back(static_cast<std::uint8_t>((i * 37 + (i >> 4)) & 0xFF));
  int sum = 0;
  for (auto v : data) sum += v;
  Bytes header(10, 0xD3);
  header.push_back('M');
  for (char c : std::string("LONG   ")) header.push_back(static_cast<std::uint8_t>(c));
  header.insert(header.end(), 10, 0);
  header = header + Bytes{static_cast<std::uint8_t>(data.size() & 0xFF),
                          static_cast<std::uint8_t>(data.size() >> 8),
                          static_cast<std::uint8_t>(sum & 0xFF),
                          static_cast<std::uint8_t>((sum >> 8) & 0xFF)};
  return header + Bytes(10, 0xD6) + data + Bytes(10, 0x00);
}

enum class Damage { Dropout, Burst };

// The take with `ms` of damage at a share of the recording: the signal gone (a dropout to
// silence) or loud noise over it.
Bytes damaged(Bytes wav, double share, int ms, Damage kind, unsigned seed) {
  const auto at = kWavHeadBytes + static_cast<std::size_t>(share * (wav.size() - kWavHeadBytes));
  const std::size_t to = std::min(wav.size(), at + static_cast<std::size_t>(44.1 * ms));
  if (kind == Damage::Burst)
    noise(wav, at, to, seed);
  else
    std::fill(wav.begin() + static_cast<std::ptrdiff_t>(at),
              wav.begin() + static_cast<std::ptrdiff_t>(to), 0x80);
  return wav;
}

struct Tape {
  const char* name;
  const char* player;
  const char* decoder;
  // Where the long block lies in the recording, as shares of it.
  double from;
  double to;
};

const Tape kTapes[] = {
    {"vg5000", "vg5000-k7-to-wav", "vg5000-wav-to-k7", 0.55, 0.95},
    {"basicode", "vg5000-bcode-to-wav", "vg5000-wav-to-bcode", 0.35, 0.65},
};

Bytes imageOf(const TempDir& dir, const Tape& tape) {
  if (std::string(tape.name) == "vg5000") return vg5000Tape();
  std::string listing;
  for (int i = 0; i < 60; ++i)
    listing += std::to_string(1000 + 10 * i) + " PRINT \"LIGNE " + std::to_string(i) +
               "\":X=" + std::to_string(i * 7) + "\r\n";
  writeFile(dir.file("prog.txt"), listing);
  const CliRun r = ferrotape(dir, "-q -o prog.k7 vg5000-txt-to-bcode prog.txt", "prog.k7");
  EXPECT_EQ(r.rc, 0) << r.log;
  return r.image;
}

// Three takes, each damaged at the given shares of the long block; the merge and each take
// decoded alone.
struct Merge {
  CliRun merged;
  std::vector<int> alone;
  Bytes tape;
};

Merge mergeTakes(const Tape& tape, const std::vector<double>& places, Damage kind, int ms) {
  TempDir dir;
  Merge m;
  m.tape = imageOf(dir, tape);
  writeFile(dir.file("tape.k7"), m.tape);
  const CliRun played =
      ferrotape(dir, std::string("-q -o tape.wav ") + tape.player + " tape.k7", "tape.wav");
  EXPECT_EQ(played.rc, 0) << played.log;
  std::string takes;
  for (std::size_t t = 0; t < places.size(); ++t) {
    const std::string name = "t" + std::to_string(t) + ".wav";
    const double share = tape.from + places[t] * (tape.to - tape.from);
    writeFile(dir.file(name), damaged(played.image, share, ms, kind, 11 + t));
    m.alone.push_back(
        ferrotape(dir, std::string("-q -o alone.k7 ") + tape.decoder + " " + name, "alone.k7").rc);
    takes += " " + name;
  }
  m.merged =
      ferrotape(dir, std::string("--takes -o merged.k7 ") + tape.decoder + takes, "merged.k7");
  return m;
}

TEST(Vg5000Takes, TakesDamagedApartMergeWholeByVote) {
  for (const Tape& tape : kTapes)
    for (const Damage kind : {Damage::Dropout, Damage::Burst})
      for (const int ms : {40, 150}) {
        SCOPED_TRACE(std::string(tape.name) + (kind == Damage::Dropout ? " dropout " : " burst ") +
                     std::to_string(ms) + " ms");
        const Merge m = mergeTakes(tape, {0.2, 0.5, 0.8}, kind, ms);
        // No take alone reads the block whole: only the vote can give it.
        for (int rc : m.alone) EXPECT_NE(rc, 0);
        EXPECT_EQ(m.merged.rc, 0) << m.merged.log;
        EXPECT_EQ(m.merged.image, m.tape);
        EXPECT_NE(m.merged.log.find("vot\xC3\xA9"), std::string::npos) << m.merged.log;
      }
}

// Damage at the same place of every take leaves bytes no take holds: the block stays damaged
// and the run says so, never "sans erreur".
TEST(Vg5000Takes, SameDamageInEveryTakeStaysDamaged) {
  for (const Tape& tape : kTapes) {
    SCOPED_TRACE(tape.name);
    const Merge m = mergeTakes(tape, {0.4, 0.4, 0.4}, Damage::Dropout, 100);
    EXPECT_EQ(m.merged.rc, 1) << m.merged.log;
    EXPECT_NE(m.merged.image, m.tape);
    EXPECT_NE(m.merged.log.find("encore endommag"), std::string::npos);
    EXPECT_EQ(m.merged.log.find(", 0 encore endommag"), std::string::npos) << m.merged.log;
  }
}

// Noise in the header's leader of one take, and a click inside the header of another: the data
// block read after the spoiled header cannot be vouched for by a sum against it, yet still
// comes in step, to its own end, for the vote. Each take also loses a stretch of its data.
TEST(Vg5000Takes, DataAfterDamagedHeaderStillMerges) {
  TempDir dir;
  const Bytes tape = vg5000Tape();
  writeFile(dir.file("tape.k7"), tape);
  const CliRun played = ferrotape(dir, "-q -o tape.wav vg5000-k7-to-wav tape.k7", "tape.wav");
  ASSERT_EQ(played.rc, 0) << played.log;
  // Places in seconds: the header's leader runs from 2.24 s to 5.5 s, the header to 5.67 s, the
  // data block from 6.7 s to 14.3 s.
  auto share = [&](double seconds) {
    return seconds * 44100 / static_cast<double>(played.image.size() - kWavHeadBytes);
  };
  struct Spoil {
    double seconds;
    int ms;
    Damage kind;
  };
  const std::vector<std::vector<Spoil>> takes{
      {{3.8, 150, Damage::Burst}, {8.0, 100, Damage::Dropout}},
      {{5.58, 15, Damage::Burst}, {10.5, 100, Damage::Dropout}},
      {{13.0, 100, Damage::Dropout}},
  };
  std::string names;
  for (std::size_t t = 0; t < takes.size(); ++t) {
    Bytes wav = played.image;
    for (const Spoil& s : takes[t]) wav = damaged(wav, share(s.seconds), s.ms, s.kind, 5 + t);
    const std::string name = "t" + std::to_string(t) + ".wav";
    writeFile(dir.file(name), wav);
    EXPECT_NE(ferrotape(dir, "-q -o alone.k7 vg5000-wav-to-k7 " + name, "alone.k7").rc, 0);
    names += " " + name;
  }
  const CliRun merged =
      ferrotape(dir, "--takes -o merged.k7 vg5000-wav-to-k7" + names, "merged.k7");
  EXPECT_NE(merged.log.find("ERREUR! a 00:05.5"), std::string::npos) << merged.log;
  EXPECT_EQ(merged.rc, 0) << merged.log;
  EXPECT_EQ(merged.image, tape);
  EXPECT_NE(merged.log.find("Bilan des prises : 2 blocs"), std::string::npos) << merged.log;
}

// Worn takes from the deck simulator, with a dip in the leader before the long block in the
// first one: hiss inside the dip breaks the leader into pieces, which are one leader, not a
// block lost. Places and seeds are drawn; every draw must merge whole and exit 0.
TEST(Vg5000Takes, LeaderBrokenByADipIsNoBlockLost) {
  ASSERT_TRUE(haveProgram("/usr/bin/python3")) << "install python3 (scripts/setup.sh)";
  struct Case {
    const Tape& tape;
    // In seconds: where the leader runs, then the long block's thirds.
    double leader[2];
    double thirds[4];
  };
  // VG5000: the header's leader from 2.24 s to 5.5 s, the data block from 6.7 s to 14.3 s.
  // BASICODE: the leader from 0.5 s to 5.5 s, the program from 5.5 s to about 19 s.
  const Case cases[] = {{kTapes[0], {3.0, 4.8}, {7.0, 9.5, 12.0, 14.0}},
                        {kTapes[1], {1.5, 4.5}, {6.5, 10.5, 14.0, 18.0}}};
  const std::string deck =
      "/usr/bin/python3 " + std::string(FERROTAPE_SOURCE_DIR) + "/bench/deck.py";
  std::mt19937 draw(24);
  auto within = [&](double from, double to) {
    return std::uniform_real_distribution<double>(from, to)(draw);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tape.name);
    TempDir dir;
    const Bytes tape = imageOf(dir, c.tape);
    writeFile(dir.file("tape.k7"), tape);
    ASSERT_EQ(
        ferrotape(dir, std::string("-q -o tape.wav ") + c.tape.player + " tape.k7", "tape.wav").rc,
        0);
    int broken = 0;  // draws where the first take alone told a block lost
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const std::string takes[3] = {
          formatText("rate=48000 snr=%.1f band=6200 \"dips=[(%.2f,%d,40),(%.2f,100,40)]\"",
                     within(17, 21), within(c.leader[0], c.leader[1]),
                     static_cast<int>(within(110, 240)), within(c.thirds[0], c.thirds[1])),
          formatText("rate=44100 snr=%.1f \"dips=[(%.2f,100,40)]\"", within(18, 26),
                     within(c.thirds[1], c.thirds[2])),
          formatText("rate=32000 snr=%.1f \"dips=[(%.2f,100,40)]\"", within(18, 26),
                     within(c.thirds[2], c.thirds[3])),
      };
      std::string names;
      for (int t = 0; t < 3; ++t) {
        const std::string name = "w" + std::to_string(t) + ".wav";
        ASSERT_EQ(runCommand("cd " + quoted(dir.path()) + " && " + deck + " tape.wav " + name +
                             " " + takes[t] + " seed=" + std::to_string(100 * round + t)),
                  0);
        names += " " + name;
      }
      broken +=
          ferrotape(dir, std::string("-s -o alone.k7 ") + c.tape.decoder + " w0.wav", "alone.k7")
              .log.find("Bloc illisible") != std::string::npos;
      const CliRun merged = ferrotape(
          dir, std::string("--takes -o merged.k7 ") + c.tape.decoder + names, "merged.k7");
      EXPECT_EQ(merged.rc, 0) << merged.log;
      EXPECT_EQ(merged.image, tape);
    }
    // The case is met at all: the dip did break a leader in some draws.
    EXPECT_GT(broken, 0);
  }
}

}  // namespace
}  // namespace ferrotape::test
