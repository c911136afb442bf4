// The emulators' Alice image (.c10/.cas) and machine-code files (.bin): conversions both ways,
// checked against each other, against our decoder and against MAME's castool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "alice/alice.h"
#include "app/conversions.h"
#include "core/status_table.h"
#include "support/alice_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

using test::framedOnly;
using test::operator+;

Bytes block(int type, const Bytes& payload) { return test::aliceBlock(type, payload); }

// One ALK7 record: a head that holds the silence and the count of leader bytes, then the block,
// already framed by block().
Bytes record(std::uint32_t silence, std::uint32_t sync, const Bytes& framed) {
  return test::aliceRecordHead(silence, sync) + framed;
}

// The 15 bytes of a name block: 0 to 7 the name, padded with spaces and cut at 8 characters, 8 the
// file type, 9 and 10 zero, 11 and 12 the exec address, 13 and 14 the load address. Addresses go
// high byte first, so the defaults end in 12 34 56 78. Mind the argument order: exec comes before
// load.
Bytes namePayload(std::string_view text, int fileType = 2, int exec = 0x1234, int load = 0x5678) {
  Bytes p(15, ' ');
  for (std::size_t i = 0; i < text.size() && i < 8; ++i) p[i] = static_cast<std::uint8_t>(text[i]);
  p[8] = static_cast<std::uint8_t>(fileType);
  // These two must be written, as the fill above left spaces (0x20) in them.
  p[9] = p[10] = 0;
  p[11] = static_cast<std::uint8_t>(exec >> 8);
  p[12] = static_cast<std::uint8_t>(exec);
  p[13] = static_cast<std::uint8_t>(load >> 8);
  p[14] = static_cast<std::uint8_t>(load);
  return p;
}

std::vector<test::AliceRecord> records(const Bytes& image) { return test::aliceRecords(image); }

// Gives each test its own folder and host. A run() gets a fresh context, so conversions in one
// test share nothing but the files in `dir` and the host's growing list of lines. Steps are
// chained by file name: 706 turns x.k7 into x.wav, and 705 turns x.wav into x.k7.
class AliceImages : public testing::Test {
 protected:
  // Returns the conversion's final status. Success is kEndOfInput, not 0, so a run that gives no
  // status at all comes out as 0 and fails the tests' checks.
  StatusCode run(int selection, const std::string& file, ConversionOptions options = {}) {
    ConversionContext ctx;
    ctx.host = &host;
    ctx.sourceDirectory = dir.path();
    // Remembers where this run's lines begin, so that log() leaves out those of earlier runs.
    from = host.lines.size();
    auto r = runConversion(ctx, selection, dir.file(file), options);
    errors = ctx.errorCount;
    return r.value_or(0);
  }
  std::string log() const { return host.joined(from); }
  // castool's Color Computer recording of a stream, through a .cas copy.
  void castool(const Bytes& stream, const std::string& wav) {
    // ASSERT_* needs a function that returns void, which is why the recording is handed over as a
    // file in `dir` and not as a result.
    ASSERT_TRUE(test::haveProgram("castool")) << "install mame-tools (scripts/setup.sh)";
    test::writeFile(dir.file("castool.cas"), stream);
    std::string out;
    ASSERT_EQ(test::runCommand("castool convert coco '" + dir.file("castool.cas") + "' '" +
                                   dir.file(wav) + "' 2>&1",
                               &out),
              0)
        << out;
    // castool can warn and still exit with 0. The missing first letter lets the search match both
    // "Warning" and "warning".
    EXPECT_EQ(out.find("arning"), std::string::npos) << out;
  }

  test::RecordingHost host;
  test::TempDir dir;
  std::size_t from = 0;
  int errors = 0;
};

// The mark of an ALK7 image, which must not turn up in a .c10.
const Bytes kTag = {'A', 'L', 'K', '7'};

// 600 bytes fill two blocks of 255 and leave a short one of 90. The values climb by 7 modulo 256,
// so the three blocks start with different bytes (3, 252 and 245) and a swapped or repeated block
// shows.
const Bytes kCode = [] {
  Bytes b;
  for (int i = 0; i < 600; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return b;
}();

// A machine-code file as an ALK7 image with every kind of timing.
Bytes sampleImage() {
  // The leaders are 128, 128, 3, 0 and 0 bytes long, which covers a full leader, a very short one
  // and blocks that follow each other directly.
  return record(882000, 128, block(0, namePayload("GAME"))) +
         record(16000, 128, block(1, Bytes(kCode.begin(), kCode.begin() + 255))) +
         record(300, 3, block(1, Bytes(kCode.begin() + 255, kCode.begin() + 510))) +
         record(128, 0, block(1, Bytes(kCode.begin() + 510, kCode.end()))) +
         record(128, 0, block(0xFF, {}));
}

// 725 turns the ALK7 image into a bare byte stream and 726 turns it back. The first half checks
// the stream byte for byte, the second what survives the round trip.
TEST_F(AliceImages, Alk7ToC10AndBackKeepsBlocksAndLeaders) {
  test::writeFile(dir.file("tape.k7"), sampleImage());
  ASSERT_EQ(run(725, "tape.k7"), status::kEndOfInput) << log();
  Bytes c10 = test::readFile(dir.file("tape.c10"));
  auto image = records(sampleImage());
  // Each record becomes as many 0x55 bytes as its sync count says, then its framed block. The last
  // two have a count of 0, so nothing stands between them and the block before.
  Bytes expected = Bytes(128, 0x55) + image[0].framed + Bytes(128, 0x55) + image[1].framed +
                   Bytes(3, 0x55) + image[2].framed + image[3].framed + image[4].framed;
  EXPECT_EQ(c10, expected);

  // 726 writes tape.k7 again, so the original is moved away and the file read below can only be
  // the new one.
  std::filesystem::rename(dir.file("tape.k7"), dir.file("original.k7"));
  ASSERT_EQ(run(726, "tape.c10"), status::kEndOfInput) << log();
  auto back = records(test::readFile(dir.file("tape.k7")));
  // The leaders come back; the silences are the defaults, the stream has none.
  auto want = image;
  // Of the five silences only the third, 300, is not the default for its place, so it alone
  // changes.
  want[2].silence = 128;
  EXPECT_EQ(back, want);
}

// Takes one tape through the decoder's emulator output, then plays that output in two ways, with
// castool and with our own playback. Both recordings must decode to the blocks of the first image.
TEST_F(AliceImages, DecoderWritesC10ThatCastoolAndOurPlaybackReadBack) {
  test::writeFile(dir.file("tape.k7"), sampleImage());
  ASSERT_EQ(run(706, "tape.k7"), status::kEndOfInput) << log();
  ConversionOptions emulator;
  emulator.emulatorImage = true;
  ASSERT_EQ(run(705, "tape.wav", emulator), status::kEndOfInput) << log();
  Bytes c10 = test::readFile(dir.file("tape.c10"));
  ASSERT_GT(c10.size(), 200u);
  // The stream carries no ALK7 mark and opens directly with a leader byte.
  EXPECT_EQ(std::search(c10.begin(), c10.end(), kTag.begin(), kTag.end()), c10.end());
  EXPECT_EQ(c10[0], 0x55);

  // castool plays it; our decoder finds the same blocks.
  castool(c10, "castool.wav");
  ASSERT_EQ(run(705, "castool.wav"), status::kEndOfInput) << log();
  // framedOnly leaves silences and leader lengths out of the comparison, since only the blocks
  // themselves have to match here.
  EXPECT_EQ(framedOnly(records(test::readFile(dir.file("castool.k7")))),
            framedOnly(records(sampleImage())));

  // Our playback of the .c10 (told by its content, whatever its name) decodes the same.
  test::writeFile(dir.file("again.k7"), c10);
  ASSERT_EQ(run(706, "again.k7"), status::kEndOfInput) << log();
  // Decoding again.wav writes again.k7 over the .c10 bytes put there above, so the records read
  // next are the decoder's.
  ASSERT_EQ(run(705, "again.wav"), status::kEndOfInput) << log();
  auto again = records(test::readFile(dir.file("again.k7")));
  EXPECT_EQ(framedOnly(again), framedOnly(records(sampleImage())));
  // The leaders the decoder measured went into the stream and came back out of it.
  EXPECT_NEAR(again[0].sync, 128, 2);
  // The leader lengths have been through a recording and are measured, hence the margin of 2
  // bytes.
  EXPECT_NEAR(again[1].sync, 128, 2);
}

TEST_F(AliceImages, BareCasThatCastoolReadsPlaysToTheSameBlocks) {
  // Blocks with no 55 at all: what castool needs at the least.
  auto image = records(sampleImage());
  Bytes cas;
  // A framed block starts and ends with a 55. Dropping both leaves 3C, type, length, payload and
  // checksum, with nothing between one block and the next.
  for (const auto& b : image) cas = cas + Bytes(b.framed.begin() + 1, b.framed.end() - 1);
  castool(cas, "castool.wav");
  ASSERT_EQ(run(705, "castool.wav"), status::kEndOfInput) << log();
  auto viaCastool = records(test::readFile(dir.file("castool.k7")));

  test::writeFile(dir.file("bare.cas"), cas);
  // The same bytes now go through our own playback, to be compared with the same original as
  // castool's.
  ASSERT_EQ(run(706, "bare.cas"), status::kEndOfInput) << log();
  ASSERT_EQ(run(705, "bare.wav"), status::kEndOfInput) << log();
  auto viaUs = records(test::readFile(dir.file("bare.k7")));
  EXPECT_EQ(framedOnly(viaUs), framedOnly(image));
  EXPECT_EQ(framedOnly(viaCastool), framedOnly(image));
}

// Every selection that reads an image must refuse a bad one with the same status and leave no
// output under any of the three names.
TEST_F(AliceImages, BadImagesGiveAnErrorAndNoOutput) {
  Bytes n = block(0, namePayload("X"));
  Bytes damaged = n;
  // The last byte is the closing 55 and the one before it the checksum, so one flipped bit there
  // spoils the checksum alone.
  damaged[damaged.size() - 2] ^= 1;
  // The look-alikes hold 3C twice with no block behind either, which must count as "no block" and
  // not as a wrong checksum. The truncated case announces 5 payload bytes (01 05) and stops after
  // 2.
  struct Case {
    const char* name;
    Bytes image;
    StatusCode status;
  } cases[] = {
      {"empty", {}, status::kNoValidImageBlock},
      {"only look-alikes", test::hex("55 55 12 3C 07 00 3C 00 00 01"), status::kNoValidImageBlock},
      {"wrong checksum", damaged, status::kChecksumMismatch},
      {"ends inside a block", n + test::hex("55 3C 01 05 01 02"), status::kTruncatedInput},
      {"end block first", block(0xFF, {}), status::kUnexpectedBlockType},
  };
  for (const auto& c : cases) {
    for (int selection : {725, 726, 708}) {
      // The input is named .img so that it cannot be mistaken for one of the outputs looked for
      // below.
      test::writeFile(dir.file("bad.img"), c.image);
      EXPECT_EQ(run(selection, "bad.img"), c.status) << c.name << " " << selection << log();
      for (const char* out : {"bad.c10", "bad.k7", "bad.bin"})
        EXPECT_FALSE(test::fileExists(dir.file(out))) << c.name << " " << selection;
    }
  }
}

// bin -> k7 -> wav -> k7 -> bin: the bytes and both addresses come back.
TEST_F(AliceImages, MachineCodeSurvivesARecording) {
  test::writeFile(dir.file("game.bin"), kCode);
  ConversionOptions options;
  options.loadAddress = 0x4000;
  options.execAddress = 0x4010;
  options.tapeName = "GAME";
  ASSERT_EQ(run(709, "game.bin", options), status::kEndOfInput) << log();
  Bytes image = test::readFile(dir.file("game.k7"));
  auto blocks = records(image);
  // The name block, 600 bytes as 255 + 255 + 90, and the end block.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].framed, block(0, namePayload("GAME", 2, 0x4010, 0x4000)));
  EXPECT_EQ(blocks[4].framed, block(0xFF, {}));

  // With the source gone and the recording renamed, the decoder writes played.k7 and the last step
  // played.bin, so the bytes compared can only have come through the recording.
  std::filesystem::remove(dir.file("game.bin"));
  ASSERT_EQ(run(706, "game.k7"), status::kEndOfInput) << log();
  std::filesystem::rename(dir.file("game.wav"), dir.file("played.wav"));
  ASSERT_EQ(run(705, "played.wav"), status::kEndOfInput) << log();
  ASSERT_EQ(run(708, "played.k7"), status::kEndOfInput) << log();
  EXPECT_EQ(test::readFile(dir.file("played.bin")), kCode);
  EXPECT_NE(log().find(test::cp1252(
                u8"GAME : code machine, chargement 0x4000, exécution 0x4010, 600 octets")),
            std::string::npos)
      << log();
}

TEST_F(AliceImages, SeveralFilesGiveNumberedBinsInTapeOrderOrIntoAFolder) {
  // Two programs with neither record heads nor leaders: blocks simply joined. The file type, 2 or
  // 0, decides whether the log calls a program machine code or BASIC.
  Bytes image = block(0, namePayload("ONE", 2, 0x5000, 0x5000)) + block(1, {1, 2, 3}) +
                block(0xFF, {}) + block(0, namePayload("TWO", 0, 0, 7)) +
                block(1, {0x33, 0x50, 0, 10, 0x80, 0, 0}) + block(0xFF, {});
  test::writeFile(dir.file("two.k7"), image);
  ASSERT_EQ(run(708, "two.k7"), status::kEndOfInput) << log();
  // With two programs in the image, both names are numbered and the plain one is not used.
  EXPECT_FALSE(test::fileExists(dir.file("two.bin")));
  EXPECT_EQ(test::readFile(dir.file("two-1.bin")), (Bytes{1, 2, 3}));
  EXPECT_EQ(test::readFile(dir.file("two-2.bin")), (Bytes{0x33, 0x50, 0, 10, 0x80, 0, 0}));
  EXPECT_NE(log().find(test::cp1252(u8"TWO : programme BASIC, les 7 octets du programme tokenisé")),
            std::string::npos)
      << log();

  std::filesystem::create_directory(dir.file("out"));
  ConversionOptions options;
  // An output path that is a folder keeps the numbered names and only changes where they go.
  options.outputPath = dir.file("out");
  ASSERT_EQ(run(708, "two.k7", options), status::kEndOfInput) << log();
  EXPECT_EQ(test::readFile(dir.file("out/two-1.bin")), (Bytes{1, 2, 3}));
  EXPECT_TRUE(test::fileExists(dir.file("out/two-2.bin")));
}

// Each extra output is written and released in turn: 600 files under a limit of 64
// descriptors all come out, each with its own bytes; none when one of them cannot be made.
TEST_F(AliceImages, ManyFilesAreWrittenUnderALowDescriptorLimit) {
  constexpr int kFiles = 600;
  auto bytesOf = [](int i) {
    // One byte tells only 256 files apart, so the high byte is needed too: files 0 and 256 both
    // start with 00, then differ by 00 and 01.
    return Bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0xA5};
  };
  Bytes image;
  for (int i = 0; i < kFiles; ++i)
    image = image + block(0, namePayload("F", 2, 0x4000, 0x4000)) + block(1, bytesOf(i)) +
            block(0xFF, {});
  test::writeFile(dir.file("many.k7"), image);
  // Run as a separate process, so the descriptor limit holds for that shell and the program it
  // starts, not for the test itself.
  const std::string command = "cd '" + dir.path() + "' && ulimit -n 64 && " +
                              test::ferrotapeBinary() + " --yes alice-k7-to-bin many.k7 2>&1";
  std::string out;
  ASSERT_EQ(test::runCommand(command, &out), 0) << out.substr(0, 2000);
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(test::readFile(dir.file("many-" + std::to_string(i + 1) + ".bin")), bytesOf(i)) << i;
  EXPECT_FALSE(test::fileExists(dir.file("many-" + std::to_string(kFiles + 1) + ".bin")));

  // A folder in the way of the last name: nothing is installed, no temporary is left.
  for (int i = 0; i < kFiles; ++i)
    std::filesystem::remove(dir.file("many-" + std::to_string(i + 1) + ".bin"));
  // The obstacle is the last of the 600 names, so the failure concerns one output while 599 others
  // could have been made.
  std::filesystem::create_directory(dir.file("many-" + std::to_string(kFiles) + ".bin"));
  EXPECT_NE(test::runCommand(command, &out), 0) << out.substr(0, 2000);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_TRUE(entry.path().filename() == "many.k7" ||
                entry.path().filename() == "many-" + std::to_string(kFiles) + ".bin")
        << entry.path();
}

// A capture that lost or gained bits between two programs: the second is out of step with the
// bytes of the file. The machine's loader syncs bit by bit; castool and our readers do too.
Bytes joinOutOfStep(const Bytes& first, const Bytes& second, int bits) {
  // One element per bit. A 55 goes in as 1 0 1 0 1 0 1 0.
  std::vector<int> stream;  // the tape's bits, least significant first
  auto push = [&stream](const Bytes& bytes) {
    for (std::uint8_t b : bytes)
      for (int i = 0; i < 8; ++i) stream.push_back(b >> i & 1);
  };
  push(first);
  // The added bits run 0, 1, 0 and so on. With 3 of them, each byte of the second program starts
  // at bit 3 of a byte of the file.
  for (int i = 0; i < bits; ++i) stream.push_back(i & 1);
  push(second);
  while (stream.size() % 8 != 0) stream.push_back(0);
  // The zeros added above make the count a multiple of 8, so this division loses no bit.
  Bytes out(stream.size() / 8, 0);
  // Undoes push(): bit i goes to byte i / 8 at position i % 8, so bit 11 lands in byte 1 at
  // position 3.
  for (std::size_t i = 0; i < stream.size(); ++i)
    out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | stream[i] << (i % 8));
  return out;
}

// Joins two programs at each possible shift, then takes the result through conversion, playback,
// .bin extraction and castool. Each way must find the second program as well as the first.
TEST_F(AliceImages, ProgramOutOfStepIsFoundAndItsBlocksKept) {
  const Bytes leader(128, 0x55);
  const Bytes oneName = block(0, namePayload("ONE", 2, 0x5000, 0x5000));
  const Bytes oneData = block(1, {1, 2, 3});
  const Bytes twoName = block(0, namePayload("TWO", 2, 0x6000, 0x6000));
  const Bytes twoData = block(1, {4, 5, 6, 7});
  const Bytes end = block(0xFF, {});
  const Bytes one = leader + oneName + leader + oneData + end;
  const Bytes two = leader + twoName + leader + twoData + end;
  const std::vector<Bytes> wanted = {oneName, oneData, end, twoName, twoData, end};
  // 8 bits would be a whole byte, and the programs in step again.
  for (int bits = 1; bits <= 7; ++bits) {
    SCOPED_TRACE(bits);
    const Bytes image = joinOutOfStep(one, two, bits);
    test::writeFile(dir.file("shifted.c10"), image);
    ASSERT_EQ(run(726, "shifted.c10"), status::kEndOfInput) << log();
    EXPECT_EQ(framedOnly(records(test::readFile(dir.file("shifted.k7")))), wanted);
    // The second program's opening 55 starts bits after the 128 leader bytes it follows.
    const std::size_t at = one.size() + leader.size();
    // `at` is 292 + 128 = 420 (0x1a4) for every shift, since fewer than 8 added bits never fill a
    // byte. The text is in the log's cp1252 bytes, and it is split after \xE9 because the c and a
    // that follow are hex digits and would join the escape.
    char line[128];
    std::snprintf(line, sizeof line, "%s %d bit%s trouv\xE9 \xE0 l'octet %zu (0x%zx)",
                  "Programme d\xE9"
                  "cal\xE9 de",
                  bits, bits > 1 ? "s" : "", at, at);
    EXPECT_NE(log().find(line), std::string::npos) << log();

    // Played, then decoded: both programs.
    ASSERT_EQ(run(706, "shifted.c10"), status::kEndOfInput) << log();
    ASSERT_EQ(run(705, "shifted.wav"), status::kEndOfInput) << log();
    EXPECT_EQ(framedOnly(records(test::readFile(dir.file("shifted.k7")))), wanted);
    // Both programs' files come out as .bin.
    ASSERT_EQ(run(708, "shifted.c10"), status::kEndOfInput) << log();
    // Number 2 is the program out of step, so its bytes show that the shift was undone.
    EXPECT_EQ(test::readFile(dir.file("shifted-2.bin")), (Bytes{4, 5, 6, 7}));

    // castool, reading the stream bit by bit as the machine does, plays the same blocks.
    castool(image, "castool.wav");
    ASSERT_EQ(run(705, "castool.wav"), status::kEndOfInput) << log();
    EXPECT_EQ(framedOnly(records(test::readFile(dir.file("castool.k7")))), wanted);
  }
  // In step, no such line; a block cut inside a file is no new step.
  test::writeFile(dir.file("plain.c10"), one + two);
  ASSERT_EQ(run(726, "plain.c10"), status::kEndOfInput) << log();
  EXPECT_EQ(log().find("Programme d"), std::string::npos) << log();
}

// Without the option the name is that of the .k7 being written, in capitals and padded to 8
// characters. A name given by option keeps its case and its spaces: "Ab 12345" fills all 8 places
// unchanged.
TEST_F(AliceImages, TapeNameComesFromTheFileOrFromTheOption) {
  struct Case {
    std::string option;
    std::string nameBytes;
  } cases[] = {{"", "PROG.K7 "}, {"PROG", "PROG    "}, {"Ab 12345", "Ab 12345"}};
  for (const auto& c : cases) {
    test::writeFile(dir.file("prog.bin"), Bytes{0x39});
    ConversionOptions options;
    options.loadAddress = 0x4000;
    options.tapeName = c.option;
    ASSERT_EQ(run(709, "prog.bin", options), status::kEndOfInput) << log();
    auto blocks = records(test::readFile(dir.file("prog.k7")));
    ASSERT_FALSE(blocks.empty());
    // The name follows 55, 3C, the type and the length, so it fills bytes 4 to 11 of the framed
    // block.
    EXPECT_EQ(std::string(blocks[0].framed.begin() + 4, blocks[0].framed.begin() + 12),
              c.nameBytes);
    // Removed so that the next case cannot read this one's image.
    std::filesystem::remove(dir.file("prog.k7"));
  }
}

// Each case breaks one rule and must give its own status, one that has a message for the user, and
// no .k7.
TEST_F(AliceImages, BadMachineCodeOrOptionsGiveAnErrorAndNoImage) {
  // A load of -1 means that no address was given, which is an error; an exec of -1 is accepted.
  // The sizes sit just past the limits: 65537 is one byte more than the memory, and 0xF000 +
  // 0x1001 = 0x10001 ends one byte beyond it.
  struct Case {
    const char* name;
    std::size_t size;
    std::int64_t load;
    std::int64_t exec;
    std::string tapeName;
    StatusCode status;
  } cases[] = {
      {"empty file", 0, 0x4000, -1, "", status::kEmptyBinary},
      {"larger than the memory", 65537, 0, -1, "", status::kBinaryTooLarge},
      {"no load address", 10, -1, -1, "", status::kMissingLoadAddress},
      {"load address out of range", 10, 0x10000, -1, "", status::kLoadAddressOutOfRange},
      {"exec address out of range", 10, 0x4000, 0x10000, "", status::kExecAddressOutOfRange},
      {"runs past the memory", 0x1001, 0xF000, -1, "", status::kBinaryOverflowsMemory},
      {"name too long", 10, 0x4000, -1, "TOOLONGNAME", status::kBadTapeName},
      {"name with a control byte", 10, 0x4000, -1, "A\tB", status::kBadTapeName},
  };
  for (const auto& c : cases) {
    test::writeFile(dir.file("code.bin"), Bytes(c.size, 0xAA));
    ConversionOptions options;
    options.loadAddress = c.load;
    options.execAddress = c.exec;
    options.tapeName = c.tapeName;
    EXPECT_EQ(run(709, "code.bin", options), c.status) << c.name;
    EXPECT_NE(status::statusMessage(c.status), nullptr) << c.name;
    EXPECT_FALSE(test::fileExists(dir.file("code.k7"))) << c.name;
  }
  // The whole memory from 0 is one file; one byte at the last address too.
  for (auto [size, load] : {std::pair{65536, 0}, std::pair{1, 0xFFFF}}) {
    test::writeFile(dir.file("code.bin"), Bytes(static_cast<std::size_t>(size), 0xAA));
    ConversionOptions options;
    options.loadAddress = load;
    // Both end exactly at 0x10000, the highest end allowed: 0 + 65536 and 0xFFFF + 1.
    EXPECT_EQ(run(709, "code.bin", options), status::kEndOfInput) << size;
    std::filesystem::remove(dir.file("code.k7"));
  }
}

// Runs the real program and not runConversion, so that option parsing and exit codes are covered
// too. A conversion that succeeds exits with 0, although its status inside is kEndOfInput.
TEST_F(AliceImages, CommandLineTakesTheNewNumbersAndOptions) {
  test::writeFile(dir.file("cli.bin"), kCode);
  std::string out;
  EXPECT_EQ(test::runCommand(test::ferrotapeBinary() + " -y --load 0x4000 --name CLI 709 '" +
                                 dir.file("cli.bin") + "' 2>&1",
                             &out),
            0)
      << out;
  // Works on the cli.k7 that the command above has just written.
  EXPECT_EQ(
      test::runCommand(test::ferrotapeBinary() + " -y 725 '" + dir.file("cli.k7") + "' 2>&1", &out),
      0)
      << out;
  EXPECT_TRUE(test::fileExists(dir.file("cli.c10")));
  // The file exists and was accepted by 725, so the exit code of 64 comes from the selection
  // number.
  EXPECT_EQ(
      test::runCommand(test::ferrotapeBinary() + " 799 '" + dir.file("cli.k7") + "' 2>&1", &out),
      64)
      << out;
}

}  // namespace
}  // namespace ferrotape
