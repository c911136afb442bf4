// Blocks lost to damage are told and end the run with errors: our playback of a tape of three
// files, one block damaged in each case, read by default and with salvage.
#include <gtest/gtest.h>

#include <functional>

#include "core/conversion_run.h"
#include "support/lost_block_support.h"
#include "support/test_support.h"
#include "vg5000/vg5000.h"
#include "vg5000/vg5000_fixtures.h"
#include "vg5000/vg5000_k7.h"

namespace ferrotape {
namespace {

using test::Bytes;
namespace tv = test::vg5000;
using namespace vg5000;

const std::vector<int> kSizes = {300, 120, 40};

// Where each block of our playback of the tape begins (its silence), its leader, its type bytes
// and its end, in bytes of the recording.
struct Place {
  std::size_t silence = 0;
  std::size_t leader = 0;
  std::size_t typeBytes = 0;
  std::size_t end = 0;
  double seconds(std::size_t at) const {
    return double(at - test::kWavHeadBytes) / test::kRecordRate;
  }
};

std::vector<Place> places() {
  std::vector<Place> out;
  std::size_t at = test::kWavHeadBytes;
  for (int size : kSizes) {
    for (const bool header : {true, false}) {
      Place p;
      p.silence = at;
      p.leader = at += static_cast<std::size_t>(header ? kHeaderSilence : kDataSilence);
      p.typeBytes = at +=
          static_cast<std::size_t>((header ? kHeaderLeaderBits : kDataLeaderBits) * kBitSamples);
      const std::size_t bytes = header
                                    ? kTypeBytes + kHeaderContent
                                    : kTypeBytes + static_cast<std::size_t>(size) + kTrailerBytes;
      p.end = at += bytes * kByteSamples;
      out.push_back(p);
    }
  }
  return out;
}

Bytes tape() {
  Bytes image;
  int n = 0;
  for (int size : kSizes) {
    Bytes data = tv::sampleData(static_cast<std::size_t>(size));
    for (auto& b : data) b = static_cast<std::uint8_t>(b + 17 * n);
    image = tv::concat({image, tv::file('M', "FILE" + std::to_string(n++), data)});
  }
  return image;
}

class Vg5000LostBlock : public testing::Test {
 protected:
  std::string play() {
    const std::string path = dir.file("tape.k7");
    test::writeFile(path, tape());
    ConversionContext ctx;
    ctx.host = &host;
    EXPECT_EQ(runConversionEntry(ctx, vg5000K7ToWav, path, false, false), -1);
    return dir.file("tape.wav");
  }
  void decode(const std::string& wav, ConversionOptions options) {
    const std::size_t from = host.lines.size();
    ConversionContext ctx;
    ctx.host = &host;
    status = runConversionEntry(ctx, vg5000WavToK7, wav, options).value_or(0);
    errors = ctx.errorCount;
    log = host.joined(from);
  }

  test::TempDir dir;
  test::RecordingHost host;
  StatusCode status = 0;
  int errors = 0;
  std::string log;
};

TEST_F(Vg5000LostBlock, EveryBlockSeenToBeginIsReadOrTold) {
  struct Case {
    const char* name;
    std::function<void(Bytes&, const std::vector<Place>&)> damage;
    std::string line;   // the line that tells of it
    std::size_t block;  // the block told of (0 to 5: header, data, header...)
  };
  const std::vector<Case> cases = {
      {"a data block lost whole",
       [](Bytes& w, const std::vector<Place>& p) { test::flatten(w, p[1].leader, p[1].end); },
       "Bloc illisible a ", 1},
      {"a data block's leader kept, the rest flat",
       [](Bytes& w, const std::vector<Place>& p) { test::flatten(w, p[3].typeBytes, p[3].end); },
       "Bloc illisible a ", 3},
      {"a data block's type bytes in noise",
       [](Bytes& w, const std::vector<Place>& p) {
         test::noise(w, p[3].typeBytes, p[3].typeBytes + kTypeBytes * kByteSamples, 5);
       },
       "Bloc illisible a ", 3},
      {"a header lost whole",
       [](Bytes& w, const std::vector<Place>& p) { test::flatten(w, p[0].leader, p[0].end); },
       test::cp1252(u8"Bloc invraisemblable (bloc de données sans en-tête avant lui) a "), 1},
      {"the recording ends in the last data block's type bytes",
       [](Bytes& w, const std::vector<Place>& p) {
         test::cutAt(w, p[5].typeBytes + 3 * kByteSamples);
       },
       "Bloc illisible a ", 5},
  };
  const std::vector<Place> at = places();
  for (const Case& c : cases) {
    const std::string wav = play();
    Bytes samples = test::readFile(wav);
    c.damage(samples, at);
    test::writeFile(wav, samples);
    // The default run reads the tape a second time with salvage, where blocks of the other type
    // are read where they come.
    ConversionOptions salvage;
    salvage.salvage = true;
    for (const ConversionOptions& options : {ConversionOptions{}, salvage}) {
      decode(wav, options);
      const std::string what = std::string(c.name) + (options.salvage ? " (-s)" : "") + "\n" + log;
      // Told between the end of the block before it and its type bytes, and among the damaged
      // blocks of the summary there.
      const Place& p = at[c.block];
      const double from = p.seconds(p.silence) - 0.05;
      const double to = p.seconds(p.typeBytes) + 0.05;
      test::expectOneLostBlockTold(log, errors, c.line, from, to, what);
    }
  }
}

}  // namespace
}  // namespace ferrotape
