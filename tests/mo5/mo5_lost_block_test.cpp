// Blocks lost to damage, or read whole but of a kind the machine never writes, are told and end
// the run with errors: our playback of small tapes, one block damaged in each.
#include <gtest/gtest.h>

#include <functional>

#include "core/conversion_run.h"
#include "mo5/mo5.h"
#include "mo5/mo5_image.h"
#include "support/lost_block_support.h"
#include "support/mo5_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::mo5Block;

// Every bit of our playback lasts 37 samples, a 1 as two runs of 18 and 19.
constexpr std::size_t kByteSamples = 8 * 37;
constexpr std::size_t kLeaderBytes = 16;

// Where a block of our playback of mo5RawImage(blocks, 16) begins: its leader, its sync pair.
struct Place {
  std::size_t leader = 0;
  std::size_t sync = 0;
  double seconds() const { return double(leader - test::kWavHeadBytes) / test::kRecordRate; }
  double syncSeconds() const { return double(sync - test::kWavHeadBytes) / test::kRecordRate; }
};

std::vector<Place> places(const std::vector<Bytes>& blocks) {
  std::vector<Place> out;
  std::size_t at = test::kWavHeadBytes;
  int previous = -1;
  for (const Bytes& b : blocks) {
    at += static_cast<std::size_t>(mo5::defaultSilence(previous, b[2]));
    previous = b[2];
    Place p;
    p.leader = at;
    at += kLeaderBytes * kByteSamples;
    p.sync = at;
    at += b.size() * kByteSamples + 37;
    out.push_back(p);
  }
  return out;
}

Bytes payload(int n, int seed) {
  Bytes p;
  for (int i = 0; i < n; ++i) p.push_back(static_cast<std::uint8_t>(i * 71 + seed * 13 + 5));
  return p;
}

std::vector<Bytes> aFile() {
  return {test::mo5NameBlock("LOST", "BIN"), mo5Block(1, payload(80, 1)),
          mo5Block(1, payload(80, 2)), mo5Block(1, payload(80, 3)), mo5Block(0xFF, {})};
}

class Mo5LostBlock : public testing::Test {
 protected:
  std::string play(const Bytes& image) {
    const std::string path = dir.file("tape.k7");
    test::writeFile(path, image);
    ConversionContext ctx;
    ctx.host = &host;
    EXPECT_EQ(runConversionEntry(ctx, mo5K7ToWav, path, false, false), -1);
    return dir.file("tape.wav");
  }
  // Decodes; the log and the error count are kept.
  void decode(const std::string& wav, ConversionOptions options) {
    const std::size_t from = host.lines.size();
    ConversionContext ctx;
    ctx.host = &host;
    EXPECT_EQ(runConversionEntry(ctx, mo5WavToK7, wav, options), -1) << host.joined(from);
    errors = ctx.errorCount;
    log = host.joined(from);
  }

  test::TempDir dir;
  test::RecordingHost host;
  int errors = 0;
  std::string log;
};

struct Case {
  const char* name;
  std::vector<Bytes> blocks;
  std::function<void(Bytes&, const std::vector<Place>&)> damage;
  const char* line;  // the line that tells of it
  int block;         // the block it tells of (its leader's place)
};

TEST_F(Mo5LostBlock, EveryBlockSeenToBeginIsReadOrTold) {
  std::vector<Bytes> unknownType = aFile();
  unknownType.insert(unknownType.begin() + 2, mo5Block(0x07, payload(20, 4)));
  std::vector<Bytes> noName = aFile();
  noName.erase(noName.begin());
  const std::vector<Case> cases = {
      {"a data block's sync pair flat", aFile(),
       [](Bytes& w, const std::vector<Place>& p) {
         test::flatten(w, p[2].sync, p[2].sync + 2 * kByteSamples);
       },
       "Bloc illisible a ", 2},
      {"a data block's sync pair in noise", aFile(),
       [](Bytes& w, const std::vector<Place>& p) {
         test::noise(w, p[3].sync, p[3].sync + 2 * kByteSamples, 3);
       },
       "Bloc illisible a ", 3},
      {"the recording ends in the end block's sync pair", aFile(),
       [](Bytes& w, const std::vector<Place>& p) { test::cutAt(w, p[4].sync + kByteSamples); },
       "Bloc illisible a ", 4},
      {"the name block's leader and sync pair flat", aFile(),
       [](Bytes& w, const std::vector<Place>& p) {
         test::flatten(w, p[0].leader, p[0].sync + 2 * kByteSamples);
       },
       "Bloc invraisemblable (bloc de donn\xE9"
       "es sans bloc de nom avant lui) a ",
       1},
      {"a block of a type the machine never writes", unknownType,
       [](Bytes&, const std::vector<Place>&) {}, "Bloc invraisemblable (type inconnu) a ", 2},
      {"data blocks with no name block", noName, [](Bytes&, const std::vector<Place>&) {},
       "Bloc invraisemblable (bloc de donn\xE9"
       "es sans bloc de nom avant lui) a ",
       0},
  };
  for (const Case& c : cases) {
    const std::vector<Place> at = places(c.blocks);
    const std::string wav = play(test::mo5RawImage(c.blocks, kLeaderBytes));
    Bytes samples = test::readFile(wav);
    c.damage(samples, at);
    test::writeFile(wav, samples);
    for (const bool restore : {false, true}) {
      ConversionOptions options;
      options.restore = restore;
      decode(wav, options);
      const std::string what = std::string(c.name) + (restore ? " (-r)" : "") + "\n" + log;
      // Told at the block's leader or its sync pair, and among the damaged blocks of the
      // summary there.
      const Place& p = at[static_cast<std::size_t>(c.block)];
      const double from = p.seconds() - 0.02;
      const double to = p.syncSeconds() + 0.02;
      test::expectOneLostBlockTold(log, errors, c.line, from, to, what);
    }
  }
}

// A file of which only the end block is read: its name and data blocks were lost whole (no
// leader or sync pair left to see), and the end block alone is what tells they were there. The
// loss is told between the end of what came before and the lost file's first leader.
TEST_F(Mo5LostBlock, AFileReducedToItsEndBlockIsTold) {
  std::vector<Bytes> twoFiles = aFile();
  const std::vector<Bytes> second = aFile();
  twoFiles.insert(twoFiles.end(), second.begin(), second.end());
  struct LostFile {
    const char* name;
    std::vector<Bytes> blocks;
    std::size_t first;  // the lost file's name block
    std::size_t end;    // its end block, left whole
  };
  const std::vector<LostFile> cases = {
      {"the only file", aFile(), 0, 4},
      {"the second of two files", twoFiles, 5, 9},
  };
  for (const LostFile& c : cases) {
    const std::vector<Place> at = places(c.blocks);
    const std::string wav = play(test::mo5RawImage(c.blocks, kLeaderBytes));
    Bytes samples = test::readFile(wav);
    test::flatten(samples, at[c.first].leader, at[c.end].leader);
    test::writeFile(wav, samples);
    const double from = c.first == 0 ? -0.01 : at[c.first - 1].syncSeconds() - 0.02;
    const double to = at[c.first].seconds() + 0.02;
    for (const bool restore : {false, true}) {
      ConversionOptions options;
      options.restore = restore;
      decode(wav, options);
      const std::string what = std::string(c.name) + (restore ? " (-r)" : "") + "\n" + log;
      test::expectOneLostBlockTold(log, errors, "Bloc illisible a ", from, to, what);
    }
  }
}

}  // namespace
}  // namespace ferrotape
