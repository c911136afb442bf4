#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>

#include "mo5/mo5.h"
#include "support/mo5_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::concat;
using test::hex;
using test::mo5Block;
using test::mo5Periods;
using test::mok7Record;
using test::repeatByte;

// A decoder reading a period stream built in the test, at 44100 samples per second unless set.
struct Decoding {
  explicit Decoding(const Bytes& periods, int rate = 44100) {
    ctx.host = &host;
    ctx.input = std::make_shared<ByteStream>(ByteStream::memory(periods));
    ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
    ctx.sampleRate = rate;
  }
  Bytes output() { return ctx.output->memoryBytes(); }
  // Decodes blocks to the end of the stream.
  void readAll() {
    for (int guard = 0; guard < 100000; ++guard)
      if (readMo5Block(ctx) != 0) return;
    FAIL() << "the decoder did not reach the end of the stream";
  }
  test::RecordingHost host;
  ConversionContext ctx;
};

Bytes leaderPeriods(int bytes) {
  return mo5Periods(repeatByte(1, static_cast<std::size_t>(bytes)));
}

TEST(Mo5Leader, MeasuresThresholdRateAndLeaderBytesOnTheWorkedExample) {
  Bytes block = mo5Block(0x01, hex("12 34"));
  Decoding d(concat({leaderPeriods(10), mo5Periods(block)}));
  ASSERT_EQ(findMo5Leader(d.ctx), 0);
  EXPECT_EQ(d.ctx.periodThreshold, 30);  // (2960 + 50) / 100
  EXPECT_EQ(d.ctx.bitRate, 1191);        // 3528000 / 2960
  EXPECT_EQ(d.ctx.syncBytes, 11);
  EXPECT_EQ(d.ctx.silenceSamples, 18);  // the first short half-period of 0x3C ended the leader
  EXPECT_EQ(d.ctx.input->tell(), 90);   // back on the first half-period of 0x3C
  EXPECT_EQ(readMo5Byte(d.ctx), 0x3C);
  EXPECT_EQ(readMo5Byte(d.ctx), 0x5A);
}

TEST(Mo5Leader, PassesOverGapsNoiseAndLeadersOfTwoBytesOrFewer) {
  Bytes periods = concat({hex("00 00 00 05 60 07"), leaderPeriods(2), mo5Periods(hex("3C 5A 01")),
                          hex("00 00"), leaderPeriods(1), mo5Periods(hex("55")), leaderPeriods(5),
                          mo5Periods(mo5Block(1, hex("77")))});
  Decoding d(periods);
  ASSERT_EQ(findMo5Leader(d.ctx), 0);
  EXPECT_EQ(d.ctx.syncBytes, 6);
  EXPECT_EQ(d.ctx.input->tell(),
            static_cast<std::int64_t>(periods.size() - mo5Periods(mo5Block(1, hex("77"))).size()));
}

TEST(Mo5Leader, ComputesTheRateOfAVeryLongLeaderWithoutOverflow) {
  // 7000 leader bytes: 7000 x 44100 x 8 does not fit in 32 bits.
  Decoding d(concat({leaderPeriods(7000), mo5Periods(mo5Block(1, hex("01")))}));
  ASSERT_EQ(findMo5Leader(d.ctx), 0);
  EXPECT_EQ(d.ctx.bitRate, 1191);
  EXPECT_EQ(d.ctx.syncBytes, 7001);
}

TEST(Mo5Leader, EndsAtTheEndOfTheStream) {
  for (const Bytes& periods : {Bytes{}, leaderPeriods(40), hex("25 25 25 00 25 25 25 25")}) {
    Decoding d(periods);
    EXPECT_EQ(findMo5Leader(d.ctx), -1);
  }
}

TEST(Mo5Byte, ReadsMostSignificantBitFirstAndTakesAGapForAShortHalfPeriod) {
  struct Case {
    const char* name;
    Bytes periods;
    int value;
  };
  const std::vector<Case> cases = {
      {"leader byte", hex("25 25 25 25 25 25 25 12 13"), 0x01},
      {"all ones", mo5Periods(hex("FF")), 0xFF},
      {"sync byte", mo5Periods(hex("3C")), 0x3C},
      {"at the threshold is long", hex("1E 1E 1E 1E 1E 1E 1E 1D 1D"), 0x01},
      {"gap reads as 1", hex("00 09 25 25 25 25 25 25 25"), 0x80},
      {"end inside", hex("25 25 25"), -1},
      {"second half missing", hex("25 25 25 25 25 25 25 12"), 0x01},
  };
  for (const auto& c : cases) {
    Decoding d(c.periods);
    d.ctx.periodThreshold = 30;
    EXPECT_EQ(readMo5Byte(d.ctx), c.value) << c.name;
  }
}

// decodeMo5Block is called after the sync pair, with the leader's measures already set.
struct Measured {
  std::int32_t silence = 18;
  std::int32_t rate = 44100;
  std::int32_t bitRate = 1191;
};

std::unique_ptr<Decoding> decodeAfterSync(const Bytes& afterSync, Measured m = {}) {
  auto d = std::make_unique<Decoding>(mo5Periods(afterSync), m.rate);
  d->ctx.periodThreshold = 30;
  d->ctx.syncBytes = 11;
  d->ctx.silenceSamples = m.silence;
  d->ctx.bitRate = m.bitRate;
  return d;
}

struct LengthCase {
  const char* name;
  int length;
  int payloadBytes;
  const char* line;
};

class Mo5BlockLength : public testing::TestWithParam<LengthCase> {};

TEST_P(Mo5BlockLength, ReadsThePayloadTheLengthByteGivesAndKeepsTheByteAsRead) {
  const LengthCase& c = GetParam();
  Bytes payload;
  for (int i = 0; i < c.payloadBytes; ++i) payload.push_back(static_cast<std::uint8_t>(0xFF - i));
  Bytes block = mo5Block(0x01, payload, c.length);
  auto d(decodeAfterSync(Bytes(block.begin() + 2, block.end())));
  ASSERT_EQ(decodeMo5Block(d->ctx), 0);
  EXPECT_EQ(d->host.lines, std::vector<std::string>{c.line});
  EXPECT_EQ(d->output(), mok7Record(0, 18, 11, block));
  EXPECT_EQ(d->ctx.errorCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, Mo5BlockLength,
    testing::Values(
        LengthCase{"ZeroIs256", 0, 254, "Bloc(3c5a) 01 : long=256, checksum=81, sum=00 - OK"},
        LengthCase{"OneCarries255Bytes", 1, 255,
                   "Bloc(3c5a) 01 : long=1, checksum=80, sum=00 - OK"},
        LengthCase{"TwoHasNoPayload", 2, 0, "Bloc(3c5a) 01 : long=2, checksum=00, sum=00 - OK"},
        LengthCase{"Three", 3, 1, "Bloc(3c5a) 01 : long=3, checksum=01, sum=00 - OK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mo5DecodeBlock, AWrongChecksumIsLoggedCountedAndStillWritten) {
  Bytes block = mo5Block(0x01, hex("10 20"), -1, 0x33);
  auto d(decodeAfterSync(Bytes(block.begin() + 2, block.end())));
  d->ctx.bytesPerSample = 1;  // a recording was read: the position is shown
  ASSERT_EQ(decodeMo5Block(d->ctx), 0);
  std::vector<std::string> expected = {"Bloc(3c5a) 01 : long=4, checksum=33, sum=63 - ERREUR!",
                                       "                Offset=0030"};
  EXPECT_EQ(d->host.lines, expected);
  EXPECT_EQ(d->ctx.errorCount, 1);
  EXPECT_EQ(d->output(), mok7Record(0, 18, 11, block));
}

TEST(Mo5DecodeBlock, LengthTwoTakesTheChecksumAloneAsTheTotal) {
  Bytes block = mo5Block(0x01, {}, 2, 0x07);
  auto d(decodeAfterSync(Bytes(block.begin() + 2, block.end())));
  ASSERT_EQ(decodeMo5Block(d->ctx), 0);
  EXPECT_EQ(d->host.lines.at(0), "Bloc(3c5a) 01 : long=2, checksum=07, sum=07 - ERREUR!");
}

TEST(Mo5DecodeBlock, DropsABlockCutShortByTheEndOfTheStream) {
  Bytes block = mo5Block(0x01, hex("10 20 30"));
  Bytes afterSync(block.begin() + 2, block.end() - 1);
  auto d(decodeAfterSync(afterSync));
  EXPECT_EQ(decodeMo5Block(d->ctx), -31);  // a cut, not the clean end of the stream
  EXPECT_TRUE(d->output().empty());
  EXPECT_TRUE(d->host.lines.empty());
}

TEST(Mo5DecodeBlock, StoresTheSilenceAtTheRecordRateAndFlagsRatesAbove1800) {
  struct Case {
    const char* name;
    Measured m;
    std::int32_t silence;
    std::int32_t highRate;
  };
  const std::vector<Case> cases = {
      {"48000 Hz in 64 bits", {100000, 48000, 1191}, 91875, 0},
      {"22050 Hz doubles", {9, 22050, 1191}, 18, 0},
      {"1800 bauds is not high", {18, 44100, 1800}, 18, 0},
      {"1801 bauds is high", {18, 44100, 1801}, 18, 1},
      {"saturates at 1 Hz", {INT_MAX, 1, 1191}, INT_MAX, 0},
      {"rate 0 keeps the count", {500, 0, 0}, 500, 0},
  };
  Bytes block = mo5Block(0x01, hex("AB"));
  for (const auto& c : cases) {
    auto d(decodeAfterSync(Bytes(block.begin() + 2, block.end()), c.m));
    ASSERT_EQ(decodeMo5Block(d->ctx), 0) << c.name;
    EXPECT_EQ(d->output(), mok7Record(c.highRate, c.silence, 11, block)) << c.name;
  }
}

TEST(Mo5DecodeBlock, ShowsTheFileNameInItsColumns) {
  struct Case {
    const char* name;
    Bytes payload;
    const char8_t* line;
  };
  const std::vector<Case> cases = {
      {"zeros are blanks",
       {'P', 'R', 'O', 'G', 0, 0, 0, 0, 'B', 'A', 'S', 0, 0xFF, 0xFF},
       u8"Fichier : PROG    .BAS - Débit bloc 00 = 1191 bauds"},
      {"short payload", {'A', 'B', 0}, u8"Fichier : AB      .    - Débit bloc 00 = 1191 bauds"},
      {"no payload", {}, u8"Fichier :         .    - Débit bloc 00 = 1191 bauds"},
      {"percent signs are text",
       {'%', 's', '%', 'n', '%', 'd', '%', '%', '%', 'x', '!'},
       u8"Fichier : %s%n%d%%.%x! - Débit bloc 00 = 1191 bauds"},
  };
  for (const auto& c : cases) {
    Bytes block = mo5Block(0x00, c.payload);
    auto d(decodeAfterSync(Bytes(block.begin() + 2, block.end())));
    ASSERT_EQ(decodeMo5Block(d->ctx), 0) << c.name;
    ASSERT_EQ(d->host.lines.size(), 3u) << c.name;
    EXPECT_EQ(d->host.lines[0], "") << c.name;
    EXPECT_EQ(d->host.lines[1], test::cp1252(reinterpret_cast<const char*>(c.line))) << c.name;
  }
}

TEST(Mo5ReadBlock, LogsAnUnknownIdentifierCountsItAndSearchesOn) {
  Bytes good = mo5Block(0x01, hex("05 06"));
  Decoding d(concat({leaderPeriods(10), mo5Periods(hex("3C 5B 01 04 05 06 F5")), leaderPeriods(12),
                     mo5Periods(good)}));
  d.readAll();
  EXPECT_EQ(d.host.lines.at(0), "Bloc 3c5b inconnu");
  EXPECT_EQ(d.ctx.errorCount, 1);
  EXPECT_EQ(test::mok7Blocks(d.output()), std::vector<Bytes>{good});
}

TEST(Mo5ReadBlock, DecodesEveryBlockOfAStreamIntoRecords) {
  std::vector<Bytes> blocks = {test::mo5NameBlock("GAME", "BIN"),
                               mo5Block(1, repeatByte(0xA5, 254), 0),
                               mo5Block(1, repeatByte(0x5A, 255), 1), mo5Block(0xFF, {})};
  Bytes periods = hex("00 00 00");
  for (const auto& b : blocks)
    periods = concat({periods, hex("00 00"), leaderPeriods(16), mo5Periods(b)});
  Decoding d(periods);
  d.readAll();
  bool ok = false;
  auto records = test::parseMok7(d.output(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(records.size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(records[i].block, blocks[i]) << i;
    EXPECT_EQ(records[i].syncBytes, 17) << i;
    EXPECT_EQ(records[i].silence, 18) << i;
  }
  EXPECT_EQ(d.ctx.errorCount, 0);
}

TEST(Mo5ReadBlock, SurvivesHostileStreams) {
  std::mt19937 random(4);
  std::vector<Bytes> streams = {repeatByte(0, 5000), repeatByte(255, 5000), repeatByte(37, 5000)};
  for (int i = 0; i < 4; ++i) {
    Bytes noise(20000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random() % (i == 0 ? 256 : 48));
    streams.push_back(noise);
  }
  // Leaders broken off at every point.
  Bytes whole = concat({leaderPeriods(5), mo5Periods(mo5Block(1, repeatByte(3, 40)))});
  for (std::size_t cut = 0; cut < whole.size(); cut += 7)
    streams.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
  for (const auto& s : streams) {
    Decoding d(s);
    d.readAll();
    bool ok = false;
    test::parseMok7(d.output(), &ok);
    EXPECT_TRUE(ok);
  }
}

}  // namespace
}  // namespace ferrotape
