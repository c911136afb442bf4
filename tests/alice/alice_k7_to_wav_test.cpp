#include <gtest/gtest.h>

#include "alice/alice.h"
#include "app/conversions.h"
#include "core/status_table.h"
#include "support/alice_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::cp1252;
using Lines = std::vector<std::string>;
using test::operator+;

Bytes block(int type, const Bytes& payload, int badChecksum = 0) {
  return test::aliceBlock(type, payload, badChecksum);
}
Bytes record(int type, const Bytes& payload, std::int32_t silence, std::int32_t sync) {
  return test::aliceRecord(type, payload, silence, sync);
}
Bytes name(std::string_view text) { return test::aliceName(text); }

// What a recording plays, read back from its samples: a silence of n samples is {n, -1}, a
// byte is {0, value}.
struct Event {
  std::size_t silence;
  int byte;
  bool operator==(const Event&) const = default;
};

std::vector<Event> play(const Bytes& wav) {
  std::vector<Event> events;
  auto r = test::runs(wav, 44);
  int bits = 0, value = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i].first == 128) {
      events.push_back({r[i].second, -1});
      continue;
    }
    if (r[i].first != 250 || i + 1 >= r.size() || r[i + 1].first != 6 ||
        r[i].second != r[i + 1].second || (r[i].second != 10 && r[i].second != 20)) {
      ADD_FAILURE() << "not a bit at run " << i;
      return events;
    }
    value |= (r[i].second == 10 ? 1 : 0) << bits;
    ++i;
    if (++bits == 8) {
      events.push_back({0, value});
      bits = value = 0;
    }
  }
  EXPECT_EQ(bits, 0) << "recording ends inside a byte";
  return events;
}

std::vector<Event> expectBlock(std::size_t silence, int leader, const Bytes& blockBytes) {
  std::vector<Event> e;
  if (silence > 0) e.push_back({silence, -1});
  for (int i = 0; i < leader + 1; ++i) e.push_back({0, 0x55});
  for (std::size_t i = 1; i < blockBytes.size(); ++i) e.push_back({0, blockBytes[i]});
  return e;
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Event> kTrailer = {{88200, -1}};

struct AlicePlaybackTest : ::testing::Test {
  AlicePlaybackTest() { ctx.host = &host; }

  // Runs the whole conversion on an image; returns the recording.
  Bytes convert(const Bytes& image) {
    test::writeFile(dir.file("tape.k7"), image);
    ctx.sourceDirectory = dir.path();
    result = runConversion(ctx, 706, dir.file("tape.k7"), false, false);
    return test::readFile(dir.file("tape.wav"));
  }

  test::RecordingHost host;
  ConversionContext ctx;
  test::TempDir dir;
  std::optional<StatusCode> result;
};

TEST(AliceBits, AreOnePeriodOfTenOrTwentySamplesEachSide) {
  ByteStream out = ByteStream::memory();
  writeAliceBit(out, 1);
  writeAliceBit(out, 0);
  writeAliceBit(out, 2);  // any nonzero value is a 1
  std::vector<std::pair<int, std::size_t>> expected = {{250, 10}, {6, 10},   {250, 20},
                                                       {6, 20},   {250, 10}, {6, 10}};
  EXPECT_EQ(test::runs(out.memoryBytes()), expected);
}

TEST(AliceBytes, GoLeastSignificantBitFirstAndSyncBytesTake240Samples) {
  for (int value : {0x55, 0x3C, 0x01, 0x80, 0x100 + 0x3C}) {
    ByteStream out = ByteStream::memory();
    writeAliceByte(out, value);
    const Bytes& s = out.memoryBytes();
    std::size_t expectedLength = 0;
    for (int i = 0; i < 8; ++i) expectedLength += (value >> i & 1) ? 20 : 40;
    EXPECT_EQ(s.size(), expectedLength) << value;
    EXPECT_EQ(s.at(0) == 250 && s.at(10) == 6, (value & 1) == 1) << value;
  }
}

TEST_F(AlicePlaybackTest, PlaysEachBlockWithTheSilenceAndLeaderOfItsHead) {
  Bytes nameBlock = block(0, name("HELLO"));
  Bytes dataBlock = block(1, test::hex("01 02 FF"));
  Bytes endBlock = block(0xFF, {});
  Bytes wav = convert(record(0, name("HELLO"), 5000, 3) + record(1, test::hex("01 02 FF"), 300, 7) +
                      record(0xFF, {}, 100, 0));
  EXPECT_EQ(result, status::kEndOfInput);
  EXPECT_EQ(play(wav), expectBlock(5000, 3, nameBlock) + expectBlock(300, 7, dataBlock) +
                           expectBlock(128, 0, endBlock) + kTrailer);
  EXPECT_EQ(host.lines.at(3), "");
  EXPECT_EQ(host.lines.at(4), "Fichier : HELLO   ");
  EXPECT_EQ(host.lines.at(5), cp1252(u8"Bloc 00 : long=0f checksum lue=e3 calculée=e3"));
  EXPECT_EQ(host.lines.back(), "Conversion terminee sans erreur");
}

TEST_F(AlicePlaybackTest, BlocksWithoutHeadsGetTheDefaultTiming) {
  // Two files: each name block opens with 20 s of silence, the block after it 16000 samples,
  // later blocks 128 samples and a single leader byte.
  Bytes n = block(0, name("A")), d = block(1, test::hex("00")), e = block(0xFF, {});
  Bytes wav = convert(n + d + d + e + n + e);
  EXPECT_EQ(result, status::kEndOfInput);
  EXPECT_EQ(play(wav), expectBlock(882000, 128, n) + expectBlock(16000, 128, d) +
                           expectBlock(128, 0, d) + expectBlock(128, 0, e) +
                           expectBlock(882000, 128, n) + expectBlock(16000, 128, e) + kTrailer);
}

TEST_F(AlicePlaybackTest, FindsBlocksAmongOtherBytesAndStartsAtTheLastStartByte) {
  // 55 55 3C: the block starts at the second 55; junk before is skipped.
  Bytes nameBlock = block(0, name("X"));
  Bytes wav = convert(test::hex("12 34 55") + record(0, name("X"), 1000, 0));
  EXPECT_EQ(result, status::kEndOfInput);
  EXPECT_EQ(play(wav), expectBlock(1000, 0, nameBlock) + kTrailer);
}

TEST_F(AlicePlaybackTest, EndBlockFirstIsAnErrorAndLeavesNoRecording) {
  // A zero-length block has its type as checksum.
  convert(test::hex("12 34 55") + record(0xFF, {}, 1000, 0));
  EXPECT_EQ(result, 255);  // an end block where a name block is expected
  EXPECT_FALSE(test::fileExists(dir.file("tape.wav")));
  EXPECT_EQ(host.lines, (Lines{"", "Debut de conversion cassette Alice : k7 ---> wav",
                               cp1252(u8"Nom du fichier à convertir : tape"),
                               cp1252(u8"Bloc FF : long=00 checksum lue=ff calculée=ff"), "",
                               "Conversion abandonnee pour cause d'erreur."}));
}

TEST_F(AlicePlaybackTest, ImageWithoutAliceBlockIsAnErrorAndLeavesNoRecording) {
  // Empty, one byte, a start byte without its sync byte, another machine's image (MO5).
  for (const Bytes& image : {Bytes{}, test::hex("55"), test::hex("55 00 3C 55"),
                             test::hex("01 01 01 01 3C 5A 00 02 00")}) {
    convert(image);
    EXPECT_EQ(result, status::kNoValidImageBlock);
    EXPECT_FALSE(test::fileExists(dir.file("tape.wav")));
    EXPECT_EQ(host.lines.back(), "Conversion abandonnee pour cause d'erreur.");
    EXPECT_EQ(host.lines.end()[-2], "Erreur aucun bloc valide dans le fichier k7");
  }
}

TEST_F(AlicePlaybackTest, ImageMayEndAfterANameOrDataBlock) {
  Bytes n = block(0, name("X")), d = block(1, test::hex("AA"));
  convert(n + d);
  EXPECT_EQ(result, status::kEndOfInput);
}

TEST_F(AlicePlaybackTest, NameLineShowsAtMostEightCharactersUpToAZero) {
  struct Case {
    Bytes payload;
    std::string line;
  } cases[] = {
      {Bytes{'P', 'R', 'O', 'G', 'R', 'A', 'M', 'M', 'E', 0, 0, 0, 0, 0, 0}, "Fichier : PROGRAMM"},
      {Bytes{'A', 'B', 0, 'C', 'D', 'E', 'F', 'G'}, "Fichier : AB"},
      {Bytes{'Z', 'Y'}, "Fichier : ZY"},
  };
  for (const auto& c : cases) {
    host.lines.clear();
    convert(block(0, c.payload));
    EXPECT_EQ(host.lines.at(4), c.line);
  }
}

TEST_F(AlicePlaybackTest, Failures) {
  Bytes n = block(0, name("F"));
  struct Case {
    const char* name;
    Bytes image;
    StatusCode status;
    Lines tail;  // the log after the file-name line
  } cases[] = {
      // A cut after whole blocks plays them (tests/images); a cut first block leaves nothing.
      {"truncated before the checksum",
       test::hex("55 3C 00 0F 46 20 20"),
       status::kTruncatedInput,
       {"", "Erreur fin du fichier a convertir prematuree",
        "Conversion abandonnee pour cause d'erreur."}},
      {"truncated after the sync byte",
       test::hex("55 3C"),
       status::kTruncatedInput,
       {"", "Erreur fin du fichier a convertir prematuree",
        "Conversion abandonnee pour cause d'erreur."}},
      {"data block first",
       block(1, test::hex("00")),
       status::kUnexpectedBlockType,
       {"", "Erreur dans l'entete de bloc : type inattendu",
        "Conversion abandonnee pour cause d'erreur."}},
      {"name block where data is expected",
       n + n,
       status::kUnexpectedBlockType,
       {"", "Fichier : F       ", cp1252(u8"Bloc 00 : long=0f checksum lue=35 calculée=35"), "",
        "Erreur dans l'entete de bloc : type inattendu",
        "Conversion abandonnee pour cause d'erreur."}},
      {"wrong checksum",
       block(0, name("F"), 1),
       status::kChecksumMismatch,
       {"", "Fichier : F       ", cp1252(u8"Bloc 00 : long=0f checksum lue=36 calculée=35"), "",
        "Erreur checksum lue differente du calcul", "Conversion abandonnee pour cause d'erreur."}},
  };
  for (const auto& c : cases) {
    host.lines.clear();
    Bytes wav = convert(c.image);
    EXPECT_EQ(result, c.status) << c.name;
    Lines tail(host.lines.begin() + 3, host.lines.end());
    EXPECT_EQ(tail, c.tail) << c.name;
    // A failed playback leaves no recording behind.
    EXPECT_TRUE(wav.empty()) << c.name;
    EXPECT_FALSE(test::fileExists(dir.file("tape.wav"))) << c.name;
  }
}

TEST_F(AlicePlaybackTest, BlockWithAWrongChecksumLeavesTheOldRecordingAsItWas) {
  test::writeFile(dir.file("tape.wav"), test::hex("01 02"));
  host.defaultReply = true;
  convert(block(0, name("F"), 1));
  EXPECT_EQ(result, status::kChecksumMismatch);
  EXPECT_EQ(test::readFile(dir.file("tape.wav")), test::hex("01 02"));
}

TEST_F(AlicePlaybackTest, DamagedHeadCannotAskForHoursOfRecording) {
  Bytes wav = convert(record(0, name("F"), 0x7FFFFFFF, 0x7FFFFFFF));
  EXPECT_EQ(result, status::kEndOfInput);
  // Ten minutes of silence and 32768 leader bytes at the most.
  EXPECT_GT(wav.size(), 44u + 44100u * 600);
  EXPECT_LE(wav.size(), 44u + 44100u * 600 + 32769u * 240 + 32 * 320 + 88200);
}

// The emulators' stream (.c10/.cas), told apart from ALK7 by its content: its own leaders are
// played, bare blocks (3C with no 55 before it) count, bytes that only look like a block do not.
TEST_F(AlicePlaybackTest, EmulatorStreamsPlayWithTheirOwnLeaders) {
  Bytes n = block(0, name("C10")), d = block(1, test::hex("01 02 03")), e = block(0xFF, {});
  auto bare = [](const Bytes& framed) { return Bytes(framed.begin() + 1, framed.end() - 1); };
  Bytes leader128(128, 0x55), leader40(40, 0x55);
  struct Case {
    const char* name;
    Bytes image;
    std::vector<Event> played;
  } cases[] = {
      {"c10 as the emulators write it", leader128 + n + leader128 + d + d + e,
       expectBlock(882000, 128, n) + expectBlock(16000, 128, d) + expectBlock(128, 0, d) +
           expectBlock(128, 0, e)},
      {"short leaders are kept but before a name block", leader40 + n + Bytes(5, 0x55) + d + e,
       expectBlock(882000, 128, n) + expectBlock(16000, 5, d) + expectBlock(128, 0, e)},
      {"a leader longer than the machine's is kept", Bytes(301, 0x55) + n + e,
       expectBlock(882000, 301, n) + expectBlock(16000, 128, e)},
      {"bare blocks", bare(n) + bare(d) + bare(e),
       expectBlock(882000, 128, n) + expectBlock(16000, 128, d) + expectBlock(128, 0, e)},
      {"bare blocks behind leaders", leader128 + bare(n) + leader128 + bare(d) + bare(e),
       expectBlock(882000, 128, n) + expectBlock(16000, 126, d) + expectBlock(128, 0, e)},
      // 3C 00 00 01: a name block whose checksum is wrong; 3C 07: no block type.
      {"look-alikes between bare blocks",
       test::hex("3C 00 00 01 3C 07") + bare(n) + test::hex("3C 01 01 00 00") + bare(d) + bare(e),
       expectBlock(882000, 128, n) + expectBlock(16000, 128, d) + expectBlock(128, 0, e)},
  };
  for (const auto& c : cases) {
    host.lines.clear();
    Bytes wav = convert(c.image);
    EXPECT_EQ(result, status::kEndOfInput) << c.name;
    EXPECT_EQ(play(wav), c.played + kTrailer) << c.name;
  }
}

// A stray byte before a bare stream's first leader cut it to two bytes; the machine needs its
// own 128 to lock, so the image plays as it would without the stray byte, or with no leader.
TEST_F(AlicePlaybackTest, NameBlockOfABareStreamNeverGetsLessThanTheMachinesLeader) {
  Bytes n = block(0, name("STRAY")), d = block(1, test::hex("07 08")), e = block(0xFF, {});
  auto bare = [](const Bytes& framed) { return Bytes(framed.begin() + 1, framed.end() - 1); };
  const std::vector<Event> expected = expectBlock(882000, 128, n) + expectBlock(16000, 128, d) +
                                      expectBlock(128, 0, e) + expectBlock(882000, 128, n) +
                                      expectBlock(16000, 128, e) + kTrailer;
  // The second file's name block follows the end block's closing 55 and one leader byte.
  const Bytes tail = bare(d) + e + test::hex("55") + n + e;
  Bytes first;
  for (const Bytes& image : {test::hex("00 55 55") + bare(n) + tail,
                             test::hex("55 55") + bare(n) + tail, bare(n) + tail}) {
    Bytes wav = convert(image);
    EXPECT_EQ(result, status::kEndOfInput);
    EXPECT_EQ(play(wav), expected);
    if (first.empty())
      first = wav;
    else
      EXPECT_EQ(wav, first);
  }
  // Records keep the leader their heads ask for, however short.
  Bytes wav = convert(record(0, name("STRAY"), 5000, 2) + record(0xFF, {}, 300, 0));
  EXPECT_EQ(result, status::kEndOfInput);
  EXPECT_EQ(play(wav), expectBlock(5000, 2, n) + expectBlock(300, 0, e) + kTrailer);
}

TEST_F(AlicePlaybackTest, RecordHeadsAnywhereMakeAnAlk7ImageWhoseNumbersAreNotBlocks) {
  // A silence of 0x3C stored in a head reads 3C 00 00 00: a bare name block to a stream reader.
  Bytes wav = convert(record(0, name("H"), 0x3C, 2) + record(0xFF, {}, 300, 0));
  EXPECT_EQ(result, status::kEndOfInput);
  EXPECT_EQ(play(wav), expectBlock(128, 2, block(0, name("H"))) +
                           expectBlock(300, 0, block(0xFF, {})) + kTrailer);
}

TEST_F(AlicePlaybackTest, RecordingReadsBackWithPythonsWaveModule) {
  Bytes d = block(1, Bytes(255, 0x42));
  convert(record(0, name("W"), 1000, 10) + record(1, Bytes(255, 0x42), 200, 0) +
          record(0xFF, {}, 200, 0));
  ASSERT_EQ(result, status::kEndOfInput);
  ASSERT_TRUE(test::haveProgram("/usr/bin/python3")) << "install python3 (scripts/setup.sh)";
  std::string out;
  int rc = test::runCommand(
      "/usr/bin/python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
      "print(w.getframerate(), w.getsampwidth(), w.getnchannels(), w.getnframes())\" " +
          dir.file("tape.wav"),
      &out);
  ASSERT_EQ(rc, 0) << out;
  auto size = test::readFile(dir.file("tape.wav")).size();
  EXPECT_EQ(out, "44100 1 1 " + std::to_string(size - 44) + "\n");
}

}  // namespace
}  // namespace ferrotape
