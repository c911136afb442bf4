#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <random>

#include "alice/alice.h"
#include "alice/alice_k7.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"
#include "support/alice_support.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using alice::BlockOutcome;
using test::aliceName;
using test::aliceRecord;
using test::Bytes;
using test::hex;
using test::operator+;

// A period stream as the front end hands it over, built bit by bit: each full period is a
// positive then a negative half.
struct Periods {
  // Half-period lengths in samples, two entries per full period. A pair of zeros is a gap marker.
  Bytes bytes;
  // Change one and zero before adding bytes: byte() reads them at the moment it appends, so
  // earlier bits keep their old lengths.
  int one = 20;   // full period of a 1 bit
  int zero = 40;  // full period of a 0 bit

  Periods& period(int full) {
    // An odd length gives its extra sample to the second half: 15 becomes 7 and 8. Each half must
    // fit in a byte, so a full period can be 510 at most.
    bytes.push_back(static_cast<std::uint8_t>(full / 2));
    bytes.push_back(static_cast<std::uint8_t>(full - full / 2));
    return *this;
  }
  Periods& byte(int value) {
    // The lowest bit goes first. 0x3C therefore becomes 40 40 20 20 20 20 40 40 with the default
    // lengths. Bits above the eighth are dropped.
    for (int i = 0; i < 8; ++i) period((value >> i) & 1 ? one : zero);
    return *this;
  }
  Periods& bytesOf(const Bytes& values) {
    for (auto v : values) byte(v);
    return *this;
  }
  // Leader pairs as the decoder sees them: a long then a short period.
  Periods& leaderPairs(int count, int longPeriod = 40, int shortPeriod = 20) {
    // With the default lengths a pair is a 0 bit then a 1 bit, so four pairs carry the same bits
    // as one 0x55 byte.
    for (int i = 0; i < count; ++i) period(longPeriod).period(shortPeriod);
    return *this;
  }
  Periods& gaps(int count) {
    // Each marker is a whole period of two zero halves, which keeps the positive and negative
    // halves that follow in step.
    bytes.insert(bytes.end(), 2 * static_cast<std::size_t>(count), 0);
    return *this;
  }
  // 3C, type, length, payload, checksum (computed unless given), closing 55.
  Periods& block(int type, const Bytes& payload, int checksum = -1) {
    // The checksum covers type, length and payload, but neither 0x3C nor the closing 0x55. For
    // type 01 and payload 10 20 30 it is 01+03+10+20+30 = 64 in hex.
    int sum = type + static_cast<int>(payload.size());
    for (auto p : payload) sum += p;
    byte(0x3C).byte(type).byte(static_cast<int>(payload.size())).bytesOf(payload);
    // Any checksum from 0 up is written as given, so 0 is a real value to force and only a
    // negative one asks for the computed sum.
    return byte(checksum < 0 ? sum & 0xFF : checksum).byte(0x55);
  }
};

// The decoder on a period stream, as the decode driver hands it over after the front end.
struct BlockReader {
  explicit BlockReader(const Periods& p, int sampleRate = 44100, bool salvage = false,
                       bool restored = false)
      : periods(PeriodStream::fromLengths(p.bytes, sampleRate, restored)),
        out(ByteStream::memory()),
        image(out),
        report(Log(&host), salvage),
        measures(sampleRate) {}
  BlockOutcome readBlock() {
    return readAliceBlock(periods, image, report, measures, alice::ImageForm::Records);
  }
  ByteResult readByte() { return readAliceByte(periods, measures.threshold); }
  Bytes output() { return out.memoryBytes(); }

  // Members are initialised in the order declared here, not in the order of the constructor's
  // list. host must come before report, which takes its address, and out before image, which is
  // built on it.
  test::RecordingHost host;
  PeriodStream periods;
  ByteStream out;
  ImageSink image;
  DecodeReport report;
  alice::TapeMeasures measures;
};

// One byte read directly from eight or fewer periods, with the value or failure status it must
// give.
struct ByteCase {
  const char* name;
  std::vector<int> periods;  // full periods, bit 0 first
  int result;                // the byte, or the status
};

class AliceByteReading : public testing::TestWithParam<ByteCase> {};

// With threshold 30 the accepted periods run from 15 to 45, half to one and a half times the
// threshold. Below 30 is a 1 bit, and 30 itself is already a 0 bit.
TEST_P(AliceByteReading, ClassifiesPeriodsAgainstTheThreshold) {
  const ByteCase& c = GetParam();
  Periods p;
  for (int v : c.periods) p.period(v);
  BlockReader d(p);
  // The lengths in the table only have their meaning at this threshold, so a different starting
  // value stops the test here instead of giving misleading failures.
  ASSERT_EQ(d.measures.threshold, 30);
  ByteResult r = d.readByte();
  EXPECT_EQ(r.ok() ? r.value : r.status, c.result);
}

// FirstPeriodIsBitZero shows the bit order: the short periods stand at positions 0, 2 and 7, which
// gives 01 + 04 + 80 = 85 in hex. The too short and too long cases put the bad period inside the
// byte, with good ones after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliceByteReading,
    testing::Values(
        ByteCase{"FifteenToTwentyNineAreOnes", {15, 20, 25, 29, 29, 15, 16, 28}, 0xFF},
        ByteCase{"ThirtyToFortyFiveAreZeros", {30, 45, 31, 44, 40, 35, 30, 45}, 0x00},
        ByteCase{"FirstPeriodIsBitZero", {20, 40, 20, 40, 40, 40, 40, 29}, 0x85},
        ByteCase{"FourteenIsTooShort", {20, 20, 14, 20, 20, 20, 20, 20}, status::kBitTooShort},
        ByteCase{"FortySixIsTooLong", {20, 46, 20, 20, 20, 20, 20, 20}, status::kBitTooLong},
        ByteCase{"EndOfStreamInsideTheByte", {20, 20, 20}, status::kEndOfInput}),
    [](const testing::TestParamInfo<ByteCase>& info) { return info.param.name; });

TEST(AliceByteReading, GapMarkerIsTooShort) {
  Periods p;
  // The full byte after the marker leaves plenty of periods, so the failure can only come from the
  // marker and not from the end of the stream.
  p.period(20).gaps(1).byte(0);
  BlockReader d(p);
  ByteResult r = d.readByte();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status, status::kBitTooShort);
}

TEST(AliceBlockReading, WritesTheRecordWithMeasuredSilenceAndLeader) {
  Periods p;
  // 797 tracked pairs after the 3 found: 1600 bits, 200 leader bytes.
  p.gaps(4).period(200).leaderPairs(800).block(0x01, hex("10 20 30"));
  BlockReader d(p);
  d.measures.previousType = alice::kNameBlock;  // a data block in its file
  ASSERT_EQ(d.readBlock(), BlockOutcome::Read);
  EXPECT_EQ(d.output(), aliceRecord(0x01, hex("10 20 30"), 4 * 512 + 200, 200));
  EXPECT_EQ(d.measures.bitRate, 1470);
  EXPECT_EQ(d.host.lines, std::vector<std::string>{"Bloc 01 : long=03, checksum lue=64, calcul\xE9"
                                                   "e=64 - OK"});
  EXPECT_EQ(d.readBlock(), BlockOutcome::End);
}

TEST(AliceBlockReading, SilenceIsCountedAtTheRecordingsRateAndStoredAt44100) {
  Periods p;
  // At half the sample rate the same signal has periods half as long, so both bit lengths are
  // halved before the block is built.
  p.one = 10;
  p.zero = 20;
  p.gaps(2).leaderPairs(10, 20, 10).block(0x01, hex("AA"));
  BlockReader d(p, 22050);
  ASSERT_EQ(d.measures.threshold, 15);
  ASSERT_EQ(d.readBlock(), BlockOutcome::Read);
  // Two markers are 1024 samples at 22050, which last as long as 2048 at 44100. Ten leader pairs
  // are 20 bits, stored as 2 whole bytes with the remainder dropped.
  EXPECT_EQ(d.output(), aliceRecord(0x01, hex("AA"), 2048, 2));
}

TEST(AliceBlockReading, AbandonedLeaderAttemptsAddNothingToTheSilence) {
  Periods p;
  // Two good pairs, then a long period where a short one belongs: only that 40 counts.
  p.leaderPairs(2).period(40).period(40).leaderPairs(3).block(0x01, {});
  BlockReader d(p);
  ASSERT_EQ(d.readBlock(), BlockOutcome::Read);
  // The silence is a little-endian 32-bit value at offset 8 of the record head. Counting all the
  // periods before the final leader would give 200 instead of 40.
  EXPECT_EQ(test::le32(d.output(), 8), 40u);
}

// A single leader pair and the threshold expected after it has been tracked.
struct TrackingCase {
  const char* name;
  int longPeriod;
  int shortPeriod;
  int threshold;
};

class AliceLeaderTracking : public testing::TestWithParam<TrackingCase> {};

TEST_P(AliceLeaderTracking, MovesTheThresholdHalfwayToTheLeadersMiddle) {
  const TrackingCase& c = GetParam();
  Periods p;
  // The three standard pairs only establish the leader, so the fourth is the one that moves the
  // threshold, and by a single step.
  p.leaderPairs(3).period(c.longPeriod).period(c.shortPeriod).block(0x01, {});
  BlockReader d(p);
  ASSERT_EQ(d.readBlock(), BlockOutcome::Read);
  EXPECT_EQ(d.measures.threshold, c.threshold);
}

// For 42 and 22 the middle is 32, and halfway from 30 to 32 is 31. For 34 and 16 the middle is 25
// and halfway is 27.5, which must come out as 28. In the 30 and 30 pair the same length has to
// pass both as long and as short.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliceLeaderTracking,
    testing::Values(TrackingCase{"PairOf40And20KeepsThirty", 40, 20, 30},
                    TrackingCase{"PairOf42And22RaisesItToThirtyOne", 42, 22, 31},
                    TrackingCase{"ThresholdItselfPassesBothTests", 30, 30, 30},
                    TrackingCase{"PairOf34And16LowersItToTwentyEight", 34, 16, 28}),
    [](const testing::TestParamInfo<TrackingCase>& info) { return info.param.name; });

TEST(AliceBlockReading, EndBlockPutsTheThresholdBack) {
  Periods p;
  // These pairs have their middle at 34, and the first alone would move the threshold to 32.
  // Finding 30 afterwards therefore shows a reset at the end block, which the type 01 blocks of
  // the tracking test do not cause.
  p.leaderPairs(3).leaderPairs(20, 44, 24).block(0xFF, {});
  BlockReader d(p);
  ASSERT_EQ(d.readBlock(), BlockOutcome::Read);
  EXPECT_EQ(d.measures.threshold, 30);
}

// A name block's payload and the eight characters the log must show for it.
struct NameCase {
  const char* name;
  Bytes payload;
  const char* column;  // positions 10 to 17 of the line
};

class AliceFileNameLine : public testing::TestWithParam<NameCase> {};

TEST_P(AliceFileNameLine, ShowsEightColumnsOfTheName) {
  const NameCase& c = GetParam();
  Periods p;
  p.leaderPairs(3).block(0x00, c.payload);
  BlockReader d(p);
  ASSERT_EQ(d.readBlock(), BlockOutcome::Read);
  // A name block logs an empty line, the name line and then the usual block line.
  ASSERT_EQ(d.host.lines.size(), 3u);
  EXPECT_EQ(d.host.lines[0], "");
  EXPECT_EQ(d.host.lines[1], std::string("Fichier : ") + c.column +
                                 "    - D\xE9"
                                 "bit = 1470 bauds");
}

// The last case holds printf conversions as raw bytes: they must reach the log unchanged, with the
// zero byte shown as a blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliceFileNameLine,
    testing::Values(
        NameCase{"ZerosShowAsBlanks", hex("50 52 4F 47 00 00 00 00 00"), "PROG    "},
        NameCase{"OnlyTheFirstEightBytes", hex("50 52 4F 47 52 41 4D 4D 45"), "PROGRAMM"},
        NameCase{"ShortNameLeavesBlanks", hex("41 42"), "AB      "},
        NameCase{"EmptyNameIsAllBlanks", {}, "        "},
        NameCase{"FormatCharactersAreShownAsText", hex("25 73 25 6E 25 25 00 41"), "%s%n%% A"}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

TEST(AliceBlockReading, ChecksumMismatchIsLoggedAndNothingIsWritten) {
  Periods p;
  // The right sum would be 01+02+01+02 = 06, so 99 is certain to differ.
  p.leaderPairs(3).block(0x01, hex("01 02"), 0x99);
  BlockReader d(p);
  EXPECT_EQ(d.readBlock(), BlockOutcome::BadChecksum);
  EXPECT_TRUE(d.output().empty());
  // The place of the block: a stream built by hand has no timeline.
  EXPECT_EQ(d.host.lines.back(),
            "Bloc 01 : long=02, checksum lue=99, calcul\xE9"
            "e=06 - ERREUR! a 00:00.000");
}

// Bits that whole periods misread or cannot read, built half-wave by half-wave: a 1 bit split by
// a spurious pair of crossings (its first period is too short), a 0 bit whose middle crossing
// moved early (its period is right, its signs lean to a 1: read wrongly, and weakly, by its
// cell), and one whose middle crossing moved less (read rightly by its cell, but weakly).
struct CellCase {
  const char* name;
  bool splitOne;      // the split 1 bit, in payload byte 0
  bool movedZero;     // the moved 0 bit, in payload byte 2
  bool doubtfulZero;  // the weakly right 0 bit, in payload byte 1
  BlockOutcome outcome;
  const char* repairLine;  // nullptr: none expected
  // Made by the restoring front end: a failed classic reading is read again that way, and
  // only that reading has the cells.
  bool restored = true;
};

// A data block of `payload` after a leader, every bit as its half-waves: `bent(byte, bit)`
// gives the half-waves written in place of a bit, or an empty list for the bit as it is.
Periods blockWithBentBits(const Bytes& payload,
                          const std::function<std::vector<int>(std::size_t, int)>& bent) {
  Periods p;
  p.leaderPairs(8);
  p.byte(0x3C).byte(0x01).byte(static_cast<int>(payload.size()));
  int sum = 0x01 + static_cast<int>(payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i) {
    sum += payload[i];
    for (int bit = 0; bit < 8; ++bit) {
      const std::vector<int> halves = bent(i, bit);
      if (!halves.empty())
        p.bytes.insert(p.bytes.end(), halves.begin(), halves.end());
      else
        p.period((payload[i] >> bit) & 1 ? p.one : p.zero);
    }
  }
  p.byte(sum & 0xFF).byte(0x55).leaderPairs(2);
  return p;
}

class AliceCellReading : public testing::TestWithParam<CellCase> {};

TEST_P(AliceCellReading, ReadsByCellsWhatPeriodsCannotAndRepairsOneLoneDoubtfulBit) {
  const CellCase& c = GetParam();
  const Bytes payload = hex("FF FE FE 81");
  // The damage put in where the case asks.
  const Periods p = blockWithBentBits(payload, [&](std::size_t i, int bit) -> std::vector<int> {
    if (c.splitOne && i == 0 && bit == 3) return {10, 4, 2, 4};
    if (c.movedZero && i == 2 && bit == 0) return {12, 28};
    if (c.doubtfulZero && i == 1 && bit == 0) return {14, 26};
    return {};
  });
  BlockReader d(p, 44100, false, c.restored);
  // A data block inside a file: its name block came before.
  d.measures.previousType = alice::kNameBlock;
  EXPECT_EQ(d.readBlock(), c.outcome) << d.host.joined();
  const bool repaired = c.repairLine != nullptr;
  const auto found = std::find_if(d.host.lines.begin(), d.host.lines.end(), [](const auto& l) {
    return l.find("Bit douteux") != std::string::npos;
  });
  EXPECT_EQ(found != d.host.lines.end(), repaired) << d.host.joined();
  if (repaired && found != d.host.lines.end()) {
    EXPECT_EQ(*found, c.repairLine);
  }
  if (c.outcome != BlockOutcome::Read) {
    EXPECT_TRUE(d.output().empty());
    return;
  }
  // The block as written is the tape's, and it was told as good.
  Periods clean;
  clean.leaderPairs(8).block(0x01, payload).leaderPairs(2);
  BlockReader reference(clean);
  reference.measures.previousType = alice::kNameBlock;
  ASSERT_EQ(reference.readBlock(), BlockOutcome::Read);
  EXPECT_EQ(d.output(), reference.output());
  EXPECT_EQ(d.report.good, 1);
  EXPECT_EQ(d.report.errors, 0);
  EXPECT_EQ(d.host.lines.back(), reference.host.lines.back());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AliceCellReading,
    testing::Values(
        CellCase{"SplitBitIsReadByItsCell", true, false, false, BlockOutcome::Read, nullptr},
        CellCase{"LoneDoubtfulBitIsRepaired", true, true, false, BlockOutcome::Read,
                 "Bit douteux corrig\xE9 par la somme de contr\xF4le : octet 0002 du bloc 01 a "
                 "00:00.000"},
        // Two doubtful bits: the sum could be met at either, so neither is flipped.
        CellCase{"TwoDoubtfulBitsAreLeft", true, true, true, BlockOutcome::BitTooShort, nullptr},
        // Whole periods read the moved bit rightly: the cells are never asked.
        CellCase{"PeriodsThatReadAreKept", false, true, false, BlockOutcome::Read, nullptr},
        CellCase{"ClassicStreamIsReadInWholePeriods", true, false, false, BlockOutcome::BitTooShort,
                 nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole periods fail on a split bit, and the cells then read two 0s as weak 1s at bit 7 of two
// bytes: the errors cancel in the 8-bit sum, which is met. The block must not be taken on it.
TEST(AliceCellReading, SumThatDoubtfulBitsCouldMeetIsNotTaken) {
  const Periods p =
      blockWithBentBits(hex("7F 7F 7F 81"), [](std::size_t i, int bit) -> std::vector<int> {
        if (i == 0 && bit == 3) return {10, 4, 2, 4};
        if ((i == 1 || i == 2) && bit == 7) return {12, 28};
        return {};
      });
  BlockReader d(p, 44100, false, true);
  d.measures.previousType = alice::kNameBlock;
  EXPECT_NE(d.readBlock(), BlockOutcome::Read) << d.host.joined();
  EXPECT_TRUE(d.output().empty());
  EXPECT_EQ(d.report.good, 0);
}

// The blocks of a file follow each other with only a short silence and the next block's own
// 0x55 between them. Where hiss broke that thin leader, the block is found by its cells at its
// place after the data block, and only when it reads in step to its closing 0x55, is of a type
// the machine writes and meets its sum; anything less is told as a block not read, as it is
// without cells.
struct DueCase {
  const char* name;
  Bytes due;  // after the broken 0x55: sync, type, length, payload, checksum, closing byte
  bool restored;
  bool taken;
  // Gap markers in the silence: the front end marks a short silence so under hiss.
  int gaps = 0;
  // 0 bits (byte of `due`, bit) whose middle crossing moved: each read as a 1, in doubt.
  std::vector<std::pair<std::size_t, int>> moved = {};
};

class AliceDueBlock : public testing::TestWithParam<DueCase> {};

// An image's blocks without their record heads: type, length, payload, checksum.
std::vector<Bytes> blocksOf(const Bytes& image) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  while (at + 22 <= image.size()) {
    const std::size_t end = at + 22 + image[at + 19];
    out.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(at + 18),
                     image.begin() + static_cast<std::ptrdiff_t>(std::min(end, image.size()) - 1));
    at = end;
  }
  return out;
}

TEST_P(AliceDueBlock, IsFoundByItsCellsAfterADataBlockOnlyWhenItReadsWhole) {
  const DueCase& c = GetParam();
  Periods p;
  p.leaderPairs(8).block(0x01, hex("11 22 33"));
  // The short silence under hiss, then the block's own 0x55 with a spike inside its first 0 bit.
  p.bytes.insert(p.bytes.end(), {3, 5, 2, 7, 4, 6});
  for (int i = 0; i < c.gaps; ++i) p.gaps(1).period(2);
  p.period(p.one);
  p.bytes.insert(p.bytes.end(), {9, 2, 9, 20});
  for (int bit = 2; bit < 8; ++bit) p.period(bit % 2 == 0 ? p.one : p.zero);
  for (std::size_t i = 0; i < c.due.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if (std::find(c.moved.begin(), c.moved.end(), std::pair{i, bit}) != c.moved.end()) {
        p.bytes.insert(p.bytes.end(), {12, 28});
      } else {
        p.period((c.due[i] >> bit) & 1 ? p.one : p.zero);
      }
    }
  }
  const bool endBlockDue = c.due[1] == 0xFF;
  if (!endBlockDue) p.leaderPairs(8).block(0xFF, {});
  BlockReader d(p, 44100, true, c.restored);
  d.measures.previousType = alice::kNameBlock;
  BlockOutcome r;
  do {
    r = d.readBlock();
  } while (r == BlockOutcome::Read);
  EXPECT_EQ(r, BlockOutcome::End);
  const std::string log = d.host.joined();
  std::vector<Bytes> expected{hex("01 03 11 22 33 6A")};
  if (c.taken) expected.emplace_back(c.due.begin() + 1, c.due.end() - 1);
  if (!endBlockDue || !c.taken) expected.push_back(hex("FF 00 FF"));
  if (c.taken) {
    EXPECT_EQ(blocksOf(d.output()), expected) << log;
    EXPECT_EQ(d.report.errors, 0) << log;
    EXPECT_EQ(d.report.damaged, 0) << log;
  } else {
    // Whatever is kept of the block is told as damaged, never as good.
    EXPECT_EQ(d.report.good, endBlockDue ? 1 : 2) << log;
    EXPECT_GE(d.report.errors, 1) << log;
    EXPECT_NE(log.find("Bloc illisible"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AliceDueBlock,
    testing::Values(
        DueCase{"DataBlock", hex("3C 01 03 44 55 66 03 55"), true, true},
        DueCase{"GapsInTheSilence", hex("3C 01 03 44 55 66 03 55"), true, true, 4},
        // After a data block only a data or an end block may come; the sum vouches for it.
        DueCase{"DoubtfulBitOfTheType", hex("3C 01 03 44 55 66 03 55"), true, true, 0, {{1, 1}}},
        DueCase{"DoubtfulTypeBitAndTheSumOfAnotherType",
                hex("3C 01 03 44 55 66 05 55"),
                true,
                false,
                0,
                {{1, 1}}},
        // Bit 7 of two bytes read wrongly, both in doubt: the sum is met all the same.
        DueCase{"DoubtfulBitsWhoseErrorsCancelInTheSum",
                hex("3C 01 03 44 55 66 03 55"),
                true,
                false,
                0,
                {{3, 7}, {4, 7}}},
        DueCase{"EndBlock", hex("3C FF 00 FF 55"), true, true},
        DueCase{"ClassicStreamHasNoCells", hex("3C 01 03 44 55 66 03 55"), false, false},
        DueCase{"SumNotMet", hex("3C 01 03 44 55 66 02 55"), true, false},
        DueCase{"NoClosingByte", hex("3C 01 03 44 55 66 03 00"), true, false},
        DueCase{"TypeTheMachineNeverWrites", hex("3C 07 03 44 55 66 09 55"), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A block read from a stream built period by period: how reading it ends, and the image after.
struct BlockCase {
  const char* name;
  Periods periods;
  BlockOutcome outcome;
  Bytes image;  // empty: nothing written
};

class AliceBlockCases : public testing::TestWithParam<BlockCase> {};

TEST_P(AliceBlockCases, EndAsExpectedWithTheImageExpected) {
  const BlockCase& c = GetParam();
  BlockReader d(c.periods);
  EXPECT_EQ(d.readBlock(), c.outcome);
  EXPECT_EQ(d.output(), c.image);
}

// The heads follow from the leader lengths: five pairs are 10 bits, or 1 whole byte, while three
// pairs are 6 bits and give 0. In the first case the lone period of 40 is an extra 0 bit, so the
// sync byte starts one bit after the bad periods end. End of stream gives End while a sync byte is
// still being sought, but Cut once a block has begun.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliceBlockCases,
    testing::Values(
        BlockCase{"BadBitsBeforeTheSyncByteAreSkipped",
                  Periods{}.leaderPairs(5).period(100).period(5).period(40).block(0x01, hex("01")),
                  BlockOutcome::Read, aliceRecord(0x01, hex("01"), 0, 1)},
        BlockCase{"BadBitInsideTheBlockIsAnError",
                  Periods{}.leaderPairs(3).byte(0x3C).byte(0x01).period(20).period(60),
                  BlockOutcome::BitTooLong,
                  {}},
        BlockCase{
            "UnreadableClosingByteStillEndsTheRecordWith55",
            Periods{}.leaderPairs(3).byte(0x3C).byte(0x01).byte(0x01).byte(0x7E).byte(0x80).period(
                5),
            BlockOutcome::Read, aliceRecord(0x01, hex("7E"), 0, 0)},
        BlockCase{"ClosingByteMissingAtTheEndStillGivesTheRecord",
                  Periods{}.leaderPairs(3).byte(0x3C).byte(0xFF).byte(0x00).byte(0xFF),
                  BlockOutcome::Read, aliceRecord(0xFF, {}, 0, 0)},
        BlockCase{"RecordingEndingInsideABlockIsTruncatedNotAnEnd",
                  Periods{}.leaderPairs(3).byte(0x3C).byte(0x01).byte(0x05).byte(0x01),
                  BlockOutcome::Cut,
                  {}},
        BlockCase{"LeaderWithoutSyncByteRunsToTheEnd",
                  Periods{}.gaps(3).leaderPairs(50).byte(0x00).byte(0x12),
                  BlockOutcome::End,
                  {}}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

// Blocks seen to begin and not read, blocks out of place, files left without their end block:
// each is told with its place and counted as an error; what the tape gives for such a block
// (a leader broken by hiss, a short leader where none is owed) is not.
struct AccountingCase {
  const char* name;
  int previousType;  // the block read before, -1 for none
  Periods periods;
  BlockOutcome outcome;
  const char* told;  // a line of the log, nullptr: no such line at all
  int damaged;
  int errors;
};

class AliceAccounting : public testing::TestWithParam<AccountingCase> {};

TEST_P(AliceAccounting, TellsWhatTheTapeLacks) {
  const AccountingCase& c = GetParam();
  BlockReader d(c.periods);
  d.measures.previousType = c.previousType;
  BlockOutcome r;
  do {
    r = d.readBlock();
  } while (r == BlockOutcome::Read);
  EXPECT_EQ(r, c.outcome);
  const std::string log = d.host.joined();
  for (const char* line : {"Bloc illisible", "Type de bloc inconnu", "Bloc sans bloc de nom",
                           "Bloc de fin manquant"}) {
    if (!c.told || std::string(c.told).rfind(line, 0) != 0) {
      EXPECT_EQ(log.find(line), std::string::npos) << log;
    }
  }
  if (c.told) {
    EXPECT_NE(log.find(c.told), std::string::npos) << log;
  }
  EXPECT_EQ(d.report.damaged, c.damaged);
  EXPECT_EQ(d.report.errors, c.errors);
}

Periods nameBlock() { return Periods{}.leaderPairs(3).block(0x00, aliceName("PROG")); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AliceAccounting,
    testing::Values(
        AccountingCase{"TypeTheMachineNeverWrites", alice::kNameBlock,
                       Periods{}.leaderPairs(3).block(0x02, hex("AA")), BlockOutcome::End,
                       "Type de bloc inconnu a 00:00.000", 1, 1},
        AccountingCase{"DataBlockBeforeAnyNameBlock", -1,
                       Periods{}.leaderPairs(3).block(0x01, hex("AA")), BlockOutcome::End,
                       "Bloc sans bloc de nom avant lui a 00:00.000", 1, 1},
        AccountingCase{"EndBlockAfterAnEndBlock", alice::kEndBlock,
                       Periods{}.leaderPairs(3).block(0xFF, {}), BlockOutcome::End,
                       "Bloc sans bloc de nom avant lui a 00:00.000", 1, 1},
        AccountingCase{"NameBlockWhileAFileIsOpen", alice::kDataBlock, nameBlock(),
                       BlockOutcome::End, "Bloc de fin manquant a 00:00.000", 0, 1},
        AccountingCase{
            "WholeFile", -1,
            nameBlock().leaderPairs(3).block(0x01, hex("AA")).leaderPairs(3).block(0xFF, {}),
            BlockOutcome::End, nullptr, 0, 0},
        // The blocks of a file follow each other with no pause: a leader right after a data
        // block is a block's, even at the end of the recording.
        AccountingCase{"LeaderRightAfterADataBlockWithNoSyncByte", alice::kDataBlock,
                       Periods{}.leaderPairs(3).byte(0x00).byte(0x12), BlockOutcome::End,
                       "Bloc illisible a 00:00.000", 1, 1},
        // Elsewhere at the end of a recording only a long leader shows a block: hiss gives
        // short ones.
        AccountingCase{"ShortLeaderInHissAtTheEnd", alice::kDataBlock,
                       [] {
                         Periods p;
                         for (int i = 0; i < 64; ++i) p.period(6);
                         return p.leaderPairs(3).byte(0x00).byte(0x12);
                       }(),
                       BlockOutcome::End, nullptr, 0, 0},
        // The end block whose leader byte hiss took: its bits, right after the data block.
        AccountingCase{"EndBlockWithoutItsLeaderAtTheEnd", alice::kDataBlock,
                       Periods{}.bytesOf(hex("3D FF 00 FF 55")), BlockOutcome::End,
                       "Bloc illisible a 00:00.000", 1, 1},
        AccountingCase{"LongLeaderWithNoSyncByteBeforeAFile", -1,
                       Periods{}.leaderPairs(300).byte(0x00).byte(0x12), BlockOutcome::End,
                       "Bloc illisible a 00:00.000", 1, 1},
        // Fewer than half the 128 bytes the machine writes before a file: hiss, not a block.
        AccountingCase{"ShortLeaderWithNoSyncByteBeforeAFile", -1,
                       Periods{}.leaderPairs(50).byte(0x00).byte(0x12), BlockOutcome::End, nullptr,
                       0, 0},
        AccountingCase{"RecordingEndingInALongLeader", alice::kDataBlock,
                       Periods{}.leaderPairs(300), BlockOutcome::End, "Bloc illisible a 00:00.000",
                       1, 1},
        AccountingCase{"BlockPassedOverInTheSyncSearch", alice::kDataBlock,
                       Periods{}
                           .leaderPairs(3)
                           .byte(0x3D)
                           .byte(0x01)
                           .byte(0x04)
                           .bytesOf(hex("10 20 30 40"))
                           .byte(0xA5)
                           .byte(0x55)
                           .leaderPairs(3)
                           .block(0xFF, {}),
                       BlockOutcome::End, "Bloc illisible a 00:00.000", 1, 1},
        // A data block's bytes with no leader before them, between two blocks of a file.
        AccountingCase{
            "BlockWithoutLeaderAfterADataBlock", alice::kDataBlock,
            Periods{}.bytesOf(hex("00 01 04 10 20 30 40 A5")).leaderPairs(3).block(0xFF, {}),
            BlockOutcome::End, "Bloc illisible a 00:00.000", 1, 1},
        // A few stray periods inside a leader are hiss: the leader goes on after them.
        AccountingCase{"HissInsideALeader", alice::kNameBlock,
                       Periods{}
                           .leaderPairs(40)
                           .period(5)
                           .period(90)
                           .period(40)
                           .leaderPairs(40)
                           .block(0x01, hex("AA"))
                           .leaderPairs(3)
                           .block(0xFF, {}),
                       BlockOutcome::End, nullptr, 0, 0}),
    [](const testing::TestParamInfo<AccountingCase>& info) { return info.param.name; });

// With salvage a damaged block is kept (its unread bytes 0x00) or, when even its type is lost,
// told and passed over; either way one error, and the search goes on.
struct SalvageCase {
  const char* name;
  Periods periods;
  Bytes image;
  std::string lastLine;
};

class AliceSalvage : public testing::TestWithParam<SalvageCase> {};

TEST_P(AliceSalvage, KeepsOrPassesOverTheDamagedBlockAndCountsOneError) {
  const SalvageCase& c = GetParam();
  BlockReader d(c.periods, 44100, true);
  // Read is returned for the unreadable block too, although nothing is written for it, so a loop
  // that runs while the outcome is Read carries on past the damage.
  EXPECT_EQ(d.readBlock(), BlockOutcome::Read);
  EXPECT_EQ(d.output(), c.image);
  EXPECT_EQ(d.report.errors, 1);
  EXPECT_EQ(d.report.damaged, 1);
  EXPECT_EQ(d.report.good, 0);
  ASSERT_FALSE(d.host.lines.empty());
  EXPECT_EQ(d.host.lines.back(), c.lastLine);
  EXPECT_EQ(d.readBlock(), BlockOutcome::End);
}

// In the first case the unread byte counts as 00, so 01+02+11+00 = 14 equals the checksum on the
// tape. The line still says ERREUR and the block still counts as damaged: a matching sum does not
// clear a block with an unread byte.
INSTANTIATE_TEST_SUITE_P(Cases, AliceSalvage,
                         testing::Values(
                             // The checksum after the bad byte is read on and kept.
                             SalvageCase{"BadBitInThePayloadKeepsTheBlock",
                                         Periods{}
                                             .leaderPairs(3)
                                             .byte(0x3C)
                                             .byte(0x01)
                                             .byte(0x02)
                                             .byte(0x11)
                                             .period(20)
                                             .period(60)
                                             .byte(0x14),
                                         aliceRecord(0x01, hex("11 00"), 0, 0),
                                         "Bloc 01 : long=02, checksum lue=14, calcul\xE9"
                                         "e=14 - ERREUR! a 00:00.000"},
                             SalvageCase{"BadBitInTheTypeIsAnUnreadableBlock",
                                         Periods{}.leaderPairs(3).byte(0x3C).period(60),
                                         {},
                                         "Bloc illisible a 00:00.000"}),
                         [](const testing::TestParamInfo<SalvageCase>& info) {
                           return info.param.name;
                         });

TEST(AliceBlockReading, RandomPeriodStreamsEndInAKnownStatusWithWellFormedRecords) {
  // Lengths near the thresholds, gaps and junk, so that leaders, sync bytes and blocks are
  // found and broken in every way.
  const int lengths[] = {0, 3, 7, 10, 14, 15, 20, 22, 23, 30, 40, 60, 200};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // The generator gives the same sequence for a seed on every platform, so the seed printed with
    // a failure is enough to rebuild its stream.
    std::mt19937 random(seed);
    Periods p;
    for (int i = 0; i < 20000; ++i) {
      int half = lengths[random() % std::size(lengths)];
      // Halves are added one at a time, so an inserted block may begin in the middle of a period
      // and have its halves paired wrongly.
      p.bytes.push_back(static_cast<std::uint8_t>(half));
      // Whole blocks, some with a wrong checksum, and blocks cut short.
      if (random() % 100 == 0) {
        Bytes payload(random() % 256);
        for (auto& v : payload) v = static_cast<std::uint8_t>(random());
        int type = random() % 2 ? 0x01 : 0x00;
        // One insertion in four announces 200 payload bytes and supplies none, so the random
        // lengths that follow are read as its payload.
        if (random() % 4 == 0)
          p.leaderPairs(4).byte(0x3C).byte(type).byte(200);
        else
          p.leaderPairs(4).block(type, payload, random() % 8 == 0 ? 0 : -1);
      }
    }
    BlockReader d(p);
    BlockOutcome r;
    // The loop stops at the first outcome other than Read. Salvage is off here, so a damaged block
    // ends the run.
    do {
      r = d.readBlock();
    } while (r == BlockOutcome::Read);
    // Bad bits become outcomes by their status: none but the named ones may come out.
    EXPECT_TRUE(r == BlockOutcome::End || r == BlockOutcome::BitTooShort ||
                r == BlockOutcome::BitTooLong || r == BlockOutcome::Cut ||
                r == BlockOutcome::BadChecksum)
        << "seed " << seed << ": " << static_cast<StatusCode>(r);
    Bytes image = d.output();
    std::size_t at = 0;
    // A record takes 22 bytes besides its payload: the 16-byte head, then 0x55, 0x3C, type and
    // length, and after the payload the checksum and closing 0x55. The length at offset 19 leads
    // to the next record, so three payload bytes make a step of 25.
    while (at + 22 <= image.size()) {
      ASSERT_EQ(image[at + 16], 0x55);
      at += 22 + image[at + 19];
      // This must stop the test before the next line, which would otherwise index past the image
      // when a length byte is wrong.
      ASSERT_LE(at, image.size());
      EXPECT_EQ(image[at - 1], 0x55);
    }
    EXPECT_EQ(at, image.size()) << "seed " << seed;
  }
}

// Whole conversions on files.

struct Run {
  StatusCode status;
  test::RecordingHost host;
};

// retry false: the classic front end alone, without the second decoding that could rescue it.
std::unique_ptr<Run> convert(ConversionEntry entry, const std::string& path, bool invert = false,
                             bool filter = false, bool retry = true) {
  // The context keeps a pointer to the host inside the result, so the result lives on the heap and
  // does not move when it is returned.
  auto r = std::make_unique<Run>();
  ConversionContext ctx;
  ctx.host = &r->host;
  ConversionOptions options;
  options.invertPhase = invert;
  options.filterWav = filter;
  options.retry = retry;
  // 99 is recorded when the entry comes back without a status.
  r->status = runConversionEntry(ctx, entry, path, options).value_or(99);
  return r;
}

// The silence that playback makes of a head value.
std::int32_t played(std::int32_t silence) {
  // Head values up to 255 all play as the same shortest silence, so two different small values
  // count as equal once both have passed through here.
  return silence <= 255 ? alice::kShortestSilence : silence;
}

Bytes payloadOf(int length, int seed) {
  Bytes p;
  // The step of 37 is odd, so the values modulo 256 do not repeat within 256 bytes. Even a
  // 255-byte payload has no two equal bytes, and a lost or shifted byte shows up.
  for (int i = 0; i < length; ++i) p.push_back(static_cast<std::uint8_t>(seed + i * 37));
  return p;
}

// A short tape: a file of a name block, two data blocks and an end block, then a second file.
Bytes sampleImage() {
  // The records cover the range of heads and lengths: long and short leaders, a block with no
  // leader directly after another, the longest payload of 255 bytes, a payload of one zero byte
  // and empty end blocks. The silences of 128 fall in the range that plays as the shortest one.
  return aliceRecord(0x00, aliceName("PROGRAMM"), 30000, 128) +
         aliceRecord(0x01, payloadOf(40, 3), 16000, 128) +
         aliceRecord(0x01, payloadOf(255, 200), 128, 0) + aliceRecord(0xFF, {}, 128, 0) +
         aliceRecord(0x00, aliceName("DATA"), 20000, 20) +
         aliceRecord(0x01, payloadOf(1, 0), 16000, 2) + aliceRecord(0xFF, {}, 128, 0);
}

class AliceRoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    // The image is kept in memory because decoding tape.wav writes tape.k7 again, over the file
    // played here.
    image = sampleImage();
    test::writeFile(dir.file("tape.k7"), image);
    auto played = convert(aliceK7ToWav, dir.file("tape.k7"));
    // kEndOfInput is the normal end of a conversion, in both directions.
    ASSERT_EQ(played->status, status::kEndOfInput) << played->host.joined();
  }

  // Decodes a recording: success when it ends normally with the image's blocks, in order.
  testing::AssertionResult decodesToSameBlocks(const std::string& wav, bool invert, bool filter,
                                               bool retry = true) {
    auto r = convert(aliceWavToK7, wav, invert, filter, retry);
    if (r->status != status::kEndOfInput)
      return testing::AssertionFailure() << "status " << r->status << "\n" << r->host.joined();
    // The decoder writes beside its input under the same base name. Cutting four characters
    // assumes the path ends in .wav.
    std::string k7 = wav.substr(0, wav.size() - 4) + ".k7";
    auto decoded = test::aliceRecords(test::readFile(k7));
    auto original = test::aliceRecords(image);
    if (decoded.size() != original.size())
      return testing::AssertionFailure()
             << decoded.size() << " blocks instead of " << original.size() << "\n"
             << r->host.joined();
    for (std::size_t i = 0; i < original.size(); ++i)
      if (decoded[i].framed != original[i].framed)
        return testing::AssertionFailure() << "block " << i << " differs\n" << r->host.joined();
    return testing::AssertionSuccess();
  }

  // FAIL and ASSERT_EQ return from the function they stand in, which is why this one returns void.
  // Error output is merged into the captured text so that a failure shows what sox said.
  void sox(const std::string& arguments) {
    if (!test::haveProgram("sox")) FAIL() << "sox is not installed (Debian package sox)";
    std::string output;
    ASSERT_EQ(test::runCommand("sox " + arguments + " 2>&1", &output), 0) << output;
  }

  test::TempDir dir;
  Bytes image;
};

TEST_F(AliceRoundTrip, RecordingDecodesToTheSameBlocksSilencesAndLeaders) {
  auto r = convert(aliceWavToK7, dir.file("tape.wav"));
  ASSERT_EQ(r->status, status::kEndOfInput) << r->host.joined();
  auto decoded = test::aliceRecords(test::readFile(dir.file("tape.k7")));
  auto original = test::aliceRecords(image);
  ASSERT_EQ(decoded.size(), original.size());
  for (std::size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(decoded[i].framed, original[i].framed);
    EXPECT_EQ(decoded[i].sync, original[i].sync);
    // Both sides are compared as played silences, since a stored 128 cannot be recovered as such.
    // The 3 percent allows about 900 samples on the silence of 30000.
    double want = played(original[i].silence);
    EXPECT_LE(std::abs(played(decoded[i].silence) - want), want * 0.03)
        << "decoded " << decoded[i].silence << ", played " << want;
  }
  // The log: front end, then a name line and a block line per block.
  std::string log = r->host.joined();
  EXPECT_NE(log.find("Fichier : PROGRAMM    - D\xE9"
                     "bit = 1470 bauds\n"
                     "Bloc 00 : long=0f, checksum lue="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Fichier : DATA        - D\xE9"), std::string::npos);
  EXPECT_NE(log.find("Conversion terminee sans erreur"), std::string::npos);
}

// Copies made by sox: sox <before>tape.wav<between><file><after>.
struct SoxCase {
  const char* name;
  const char* before;
  const char* between;
  const char* file;
  const char* after;
};

class AliceSoxCopies : public AliceRoundTrip, public testing::WithParamInterface<SoxCase> {};

TEST_P(AliceSoxCopies, DecodeToTheSameBlocks) {
  const SoxCase& c = GetParam();
  // The pieces are joined without separators, so each field carries its own spaces. EightBitStereo
  // becomes: sox -D tape.wav -c 2 stereo8.wav, with the directory before each name.
  sox(std::string(c.before) + dir.file("tape.wav") + c.between + dir.file(c.file) + c.after);
  EXPECT_TRUE(decodesToSameBlocks(dir.file(c.file), false, false));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AliceSoxCopies,
    testing::Values(SoxCase{"ResampledTo22050", "", " -b 16 ", "low.wav", " rate 22050"},
                    SoxCase{"ResampledTo48000", "", " -b 16 ", "high.wav", " rate 48000"},
                    SoxCase{"SixteenBitStereo", "", " -b 16 -c 2 ", "stereo.wav", ""},
                    SoxCase{"EightBitStereo", "-D ", " -c 2 ", "stereo8.wav", ""}),
    [](const testing::TestParamInfo<SoxCase>& info) { return info.param.name; });

TEST_F(AliceRoundTrip, InvertedPolarityDecodesWithThePhaseOption) {
  // Without dither: only the polarity changes.
  sox("-D " + dir.file("tape.wav") + " " + dir.file("inverted.wav") + " vol -1");
  EXPECT_TRUE(decodesToSameBlocks(dir.file("inverted.wav"), true, false));
  // Retry is off because the second decoding might recover the recording and hide the effect of
  // the option.
  EXPECT_FALSE(decodesToSameBlocks(dir.file("inverted.wav"), false, false, false))
      << "inverted halves pair across bits without the option";
}

TEST_F(AliceRoundTrip, SlowDriftDecodesWithTheFilter) {
  // A 0.5 Hz swing twice as large as the signal: without the filter the zero line is lost.
  sox("-n -r 44100 -c 1 -b 16 " + dir.file("drift.wav") + " synth 8 sine 0.5");
  // The mix takes the tape at 0.3 and the sine at 0.6, which gives the ratio of two.
  sox("-m -v 0.3 " + dir.file("tape.wav") + " -v 0.6 " + dir.file("drift.wav") + " -b 16 " +
      dir.file("drifting.wav"));
  EXPECT_TRUE(decodesToSameBlocks(dir.file("drifting.wav"), false, true));
  EXPECT_FALSE(decodesToSameBlocks(dir.file("drifting.wav"), false, false, false))
      << "the drift should defeat a decode without the filter";
}

// 1470 is the lowest rate accepted, and the LowestRate case of the hostile recordings runs at
// exactly that. A rate of 0 must end with the same status.
TEST(AliceWavToK7, SampleRateBelow1470EndsWithBadWavStructure) {
  test::TempDir dir;
  test::writeFile(dir.file("slow.wav"), test::wavOf8BitSamples(Bytes(100, 200), 1000));
  auto r = convert(aliceWavToK7, dir.file("slow.wav"));
  EXPECT_EQ(r->status, status::kBadWavStructure);
  EXPECT_NE(r->host.joined().find("Erreur de structure du fichier .wav"), std::string::npos);
  test::writeFile(dir.file("zero.wav"), test::wavOf8BitSamples(Bytes(100, 200), 0));
  EXPECT_EQ(convert(aliceWavToK7, dir.file("zero.wav"))->status, status::kBadWavStructure);
}

// MAME's castool plays the same block format (leader of 0x55, 0x3C, type, length, data,
// checksum, 0x55) for the Color Computer, at 1200 and 2400 Hz in a 96000 Hz 16-bit recording.
TEST(AliceWavToK7, CastoolRecordingOfTheSameBlocksDecodes) {
  // At 96000 samples a second the two tones have periods of 40 and 80 samples. The threshold
  // scales with the rate to about 65, which separates them.
  if (!test::haveProgram("castool"))
    FAIL() << "castool is not installed (Debian package mame-tools)";
  test::TempDir dir;
  auto block = [](int type, const Bytes& payload) { return test::aliceBlock(type, payload); };
  std::vector<Bytes> blocks = {block(0x00, aliceName("CASTOOL")), block(0x01, payloadOf(255, 9)),
                               block(0x01, payloadOf(100, 77)), block(0xFF, {})};
  Bytes cas = Bytes(128, 0x55) + blocks[0] + Bytes(128, 0x55);
  // The blocks after the second leader follow one another with nothing between them but their own
  // 0x55 bytes, so each has to be found almost without a leader.
  for (std::size_t i = 1; i < blocks.size(); ++i) cas = cas + blocks[i];
  test::writeFile(dir.file("coco.cas"), cas);
  std::string output;
  ASSERT_EQ(test::runCommand("castool convert coco " + dir.file("coco.cas") + " " +
                                 dir.file("coco.wav") + " 2>&1",
                             &output),
            0)
      << output;
  auto r = convert(aliceWavToK7, dir.file("coco.wav"));
  ASSERT_EQ(r->status, status::kEndOfInput) << r->host.joined();
  auto decoded = test::aliceRecords(test::readFile(dir.file("coco.k7")));
  ASSERT_EQ(decoded.size(), blocks.size()) << r->host.joined();
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(decoded[i].framed, blocks[i]);
  EXPECT_EQ(decoded[0].sync, 128) << "the 128 leader bytes before the block's own 0x55";
}

// The format fields of a wav header and the amount of generated data behind it.
struct HostileCase {
  const char* name;
  int sampleRate;
  int channels;
  int bits;
  std::size_t dataBytes;
};

class AliceHostileRecordings : public testing::TestWithParam<HostileCase> {};

TEST_P(AliceHostileRecordings, EndInAnOrderlyWay) {
  const HostileCase& c = GetParam();
  test::TempDir dir;
  std::mt19937 random(11);
  Bytes data;
  for (std::size_t i = 0; i < c.dataBytes; ++i) {
    // Square-ish stretches between bursts of noise.
    int v = (i / 11) % 3 == 0 ? static_cast<int>(random() % 256) : ((i / 9) % 2 ? 250 : 6);
    data.push_back(static_cast<std::uint8_t>(v));
  }
  Bytes wav = test::wavBytes(c.sampleRate, c.channels, c.bits, data);
  test::writeFile(dir.file("hostile.wav"), wav);
  // Phase inversion and the filter are both on, so the noise passes through those steps as well.
  auto r = convert(aliceWavToK7, dir.file("hostile.wav"), true, true);
  // Which of these endings comes out depends on the noise. The test asks only that the conversion
  // finishes with one of them.
  EXPECT_TRUE(r->status == status::kEndOfInput || r->status == status::kNoValidBlock ||
              r->status == status::kBitTooShort || r->status == status::kBitTooLong ||
              r->status == status::kTruncatedInput ||
              r->status == static_cast<StatusCode>(BlockOutcome::BadChecksum) ||
              r->status == status::kBadWavStructure)
      << r->status;
}

// The 255-byte frame comes from 85 channels of 3 bytes each, a size that no power of two divides
// evenly.
INSTANTIATE_TEST_SUITE_P(Cases, AliceHostileRecordings,
                         testing::Values(HostileCase{"EightBitNoise", 44100, 1, 8, 200000},
                                         HostileCase{"SixteenBitStereoNoise", 48000, 2, 16, 200000},
                                         HostileCase{"FramesOf255Bytes", 44100, 85, 24, 100000},
                                         HostileCase{"LowestRate", 1470, 1, 8, 50000},
                                         HostileCase{"HighestRate", 0xFFFFFF, 1, 8, 50000},
                                         HostileCase{"HeaderOnly", 44100, 1, 8, 2}),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return info.param.name;
                         });

TEST(AliceWavToK7, RecordingWithoutBlocksEndsWithNoValidBlock) {
  test::TempDir dir;
  Bytes samples;
  // A leader needs a short period after a long one, and a wave of constant period 40 has none, so
  // the search runs through the whole recording without finding a block.
  for (int i = 0; i < 2000; ++i) samples.push_back(i % 40 < 20 ? 250 : 6);  // only 0 bits
  test::writeFile(dir.file("none.wav"), test::wavOf8BitSamples(samples));
  auto r = convert(aliceWavToK7, dir.file("none.wav"));
  EXPECT_EQ(r->status, status::kNoValidBlock);
  EXPECT_NE(r->host.joined().find("Erreur aucun bloc valide dans le fichier wav"),
            std::string::npos);
}

TEST(AliceWavToK7, BadBitInALaterBlockKeepsTheRecordsBefore) {
  test::TempDir dir;
  test::writeFile(dir.file("tape.k7"), aliceRecord(0x00, aliceName("A"), 1000, 8) +
                                           aliceRecord(0x01, payloadOf(10, 1), 1000, 8));
  ASSERT_EQ(convert(aliceK7ToWav, dir.file("tape.k7"))->status, status::kEndOfInput);
  Bytes wav = test::readFile(dir.file("tape.wav"));
  // Flatten a run of several bits inside the second block's payload into one too long
  // half-period: neither its periods nor its cells can tell those bits.
  std::size_t secondBlock = wav.size() - 88200 - 10 * 8 * 30;
  for (std::size_t i = secondBlock; i < secondBlock + 200; ++i) wav[i] = 6;
  test::writeFile(dir.file("worn.wav"), wav);
  auto r = convert(aliceWavToK7, dir.file("worn.wav"));
  EXPECT_EQ(r->status, status::kBitTooLong) << r->host.joined();
  auto decoded = test::aliceRecords(test::readFile(dir.file("worn.k7")));
  ASSERT_EQ(decoded.size(), 1u);
  Bytes first = aliceRecord(0x00, aliceName("A"), 0, 0);
  EXPECT_EQ(decoded[0].framed, Bytes(first.begin() + 16, first.end()));
}

}  // namespace
}  // namespace ferrotape
