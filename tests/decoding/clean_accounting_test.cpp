// Clean tapes of every machine, played by our own playback and decoded by the command line, by
// default and with the restoring front end: the tape comes back, the run ends without error,
// and the log and the image are byte for byte those of tests/data/clean (written by
// tests/data/clean/make_expected.py with the build whose logs must stay). A decoder that tells
// of a block it did not read, or of one out of place, must not do so on a clean tape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alice_support.h"
#include "support/mo5_support.h"
#include "support/test_support.h"
#include "support/to7_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

enum class Kind { kAlice, kMo5, kTo7, kVg5000, kBasicode, kHector };

struct CleanTape {
  const char* name;   // of the expected files, and of the recording (the log names it)
  const char* image;  // relative to the source folder
  Kind kind;
};

const char* playback(Kind k) {
  switch (k) {
    case Kind::kAlice:
      return "alice-k7-to-wav";
    case Kind::kMo5:
      return "mo5-k7-to-wav";
    case Kind::kTo7:
      return "to7-k7-to-wav";
    case Kind::kVg5000:
      return "vg5000-k7-to-wav";
    case Kind::kBasicode:
      return "vg5000-bcode-to-wav";
    case Kind::kHector:
      return "hector-k7-to-wav";
  }
  return "";
}

const char* decoder(Kind k) {
  switch (k) {
    case Kind::kAlice:
      return "alice-wav-to-k7";
    case Kind::kMo5:
      return "mo5-wav-to-k7";
    case Kind::kTo7:
      return "to7-wav-to-k7";
    case Kind::kVg5000:
      return "vg5000-wav-to-k7";
    case Kind::kBasicode:
      return "vg5000-wav-to-bcode";
    case Kind::kHector:
      return "hector-wav-to-k7";
  }
  return "";
}

// The tape's blocks, whatever timing the image stores with them.
std::vector<Bytes> blocksOf(Kind k, const Bytes& image) {
  switch (k) {
    case Kind::kAlice:
      return test::framedOnly(test::aliceRecords(image));
    case Kind::kMo5: {
      const bool mok7 = image.size() >= 4 && image[0] == 'M' && image[1] == 'O' && image[2] == 'K';
      return mok7 ? test::mok7Blocks(image) : test::rawBlocks(image);
    }
    case Kind::kTo7:
      return test::to7Blocks(image);
    default:
      return {image};  // stored with no timing: the image itself
  }
}

const std::vector<CleanTape>& tapes() {
  static const std::vector<CleanTape> all = {
      {"alice-hello", "samples/alice/hello.k7", Kind::kAlice},
      {"alice-files", "tests/data/clean/alice-files.k7", Kind::kAlice},
      {"alice-long", "tests/data/clean/alice-long.k7", Kind::kAlice},
      {"mo5-mabool", "tests/data/mo5-mabool-thomson-r1.k7", Kind::kMo5},
      {"mo5-files", "tests/data/clean/mo5-files.k7", Kind::kMo5},
      {"to7-short", "tests/data/clean/to7-short.k7", Kind::kTo7},
      {"to7-files", "tests/data/clean/to7-files.k7", Kind::kTo7},
      {"vg5000-mabool", "tests/data/vg5000-mabool-1.k7", Kind::kVg5000},
      {"vg5000-files", "tests/data/clean/vg5000-files.k7", Kind::kVg5000},
      {"bcode-short", "tests/data/clean/bcode-short.k7", Kind::kBasicode},
      {"bcode-long", "tests/data/clean/bcode-long.k7", Kind::kBasicode},
      {"hector-short", "tests/data/clean/hector-short.k7", Kind::kHector},
      {"hector-long", "tests/data/clean/hector-long.k7", Kind::kHector},
  };
  return all;
}

// What tells of damage, a lost block or one out of place: none of it belongs in a clean log
// (the command line prints UTF-8).
const char* const kDamageLines[] = {
    "Bloc illisible", "Bloc de fin manquant", "Type de bloc inconnu", "Bloc sans bloc de nom",
    "ERREUR",         "Enregistrement coup",  "Seconde lecture",      "R\xC3\xA9sum\xC3\xA9 :"};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct CleanCase {
  std::size_t tape;
  bool restore;
};

class CleanTapes : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanTapes, ComeBackWithTodaysLogAndImage) {
  const CleanTape& t = tapes()[GetParam().tape];
  const bool restore = GetParam().restore;
  const std::string source = FERROTAPE_SOURCE_DIR;
  const std::string expected = source + "/tests/data/clean/" + t.name + (restore ? ".r" : "");
  const Bytes image = test::readFile(source + "/" + t.image);
  ASSERT_FALSE(image.empty()) << t.image;
  test::TempDir dir;
  const std::string bin = quoted(test::ferrotapeBinary());
  const std::string wav = std::string(t.name) + ".wav";
  ASSERT_EQ(
      test::runCommand("cd " + quoted(dir.path()) + " && " + bin + " -y -q -o " + wav + " " +
                       playback(t.kind) + " " + quoted(source + "/" + t.image) + " </dev/null"),
      0);

  std::string log;
  const int rc =
      test::runCommand("cd " + quoted(dir.path()) + " && " + bin + " -y " + (restore ? "-r " : "") +
                           "-o decoded " + decoder(t.kind) + " " + wav + " </dev/null 2>/dev/null",
                       &log);
  EXPECT_EQ(rc, 0) << log;
  for (const char* line : kDamageLines) EXPECT_EQ(log.find(line), std::string::npos) << line;
  const Bytes decoded = test::readFile(dir.file("decoded"));
  EXPECT_EQ(blocksOf(t.kind, decoded), blocksOf(t.kind, image));
  const Bytes want = test::readFile(expected + ".log");
  EXPECT_EQ(log, std::string(want.begin(), want.end()));
  EXPECT_EQ(decoded, test::readFile(expected + ".out"));
}

std::vector<CleanCase> cleanCases() {
  std::vector<CleanCase> out;
  for (std::size_t i = 0; i < tapes().size(); ++i)
    for (bool restore : {false, true}) out.push_back({i, restore});
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryMachine, CleanTapes, testing::ValuesIn(cleanCases()),
                         [](const testing::TestParamInfo<CleanCase>& info) {
                           std::string name = tapes()[info.param.tape].name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name + (info.param.restore ? "_Restoring" : "_Default");
                         });

}  // namespace
}  // namespace ferrotape
