#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/image_sink.h"
#include "core/log.h"
#include "hector/hector.h"
#include "hector/hector_k7.h"
#include "signal/byte_result.h"
#include "signal/decode_report.h"
#include "signal/period_stream.h"
#include "support/hector_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using hectortest::blockOf;
using hectortest::concat;
using test::Bytes;

// A hand-made period stream read into an image in memory, the log caught by a host.
struct Reading {
  explicit Reading(const Bytes& lengths, int threshold = 0,
                   std::int32_t rate = hector::kReferenceRate, bool salvage = false)
      : threshold(threshold),
        periods(PeriodStream::fromLengths(lengths, rate)),
        report(Log(&host), salvage) {}
  Bytes image() { return out.memoryBytes(); }
  ByteResult byte() { return readHectorByte(periods, threshold); }
  HectorBlockRead block() { return readHectorBlock(periods, threshold, sink, report); }

  int threshold;
  test::RecordingHost host;
  PeriodStream periods;
  ByteStream out = ByteStream::memory();
  ImageSink sink{out};
  DecodeReport report;
};

// The byte read, or the status that stopped it (statuses are all below 0).
int byteOrStatus(const ByteResult& r) { return r.ok() ? r.value : r.status; }

// count half-periods of each length, in the order given.
Bytes halfPeriods(const std::vector<std::pair<int, int>>& lengthCounts) {
  Bytes out;
  for (auto [length, count] : lengthCounts) out.insert(out.end(), count, length);
  return out;
}

// Full periods as pairs of half-periods (the longer half second).
Bytes periods(const std::vector<int>& lengths) {
  Bytes out;
  for (int p : lengths) {
    out.push_back(static_cast<std::uint8_t>(p / 2));
    out.push_back(static_cast<std::uint8_t>(p - p / 2));
  }
  return out;
}

// The periods of bytes as the machine writes them: 26 for a 0, 50 for a 1.
Bytes bytePeriods(const Bytes& bytes) {
  std::vector<int> lengths;
  for (auto b : bytes)
    for (int i = 0; i < 8; ++i) lengths.push_back(((b >> i) & 1) ? 50 : 26);
  return periods(lengths);
}

const Bytes kSync = periods({76, 76, 76, 76});

struct ThresholdCase {
  const char* name;
  Bytes stream;
  std::int64_t signalStart;
  const char* peaks;
  StatusCode status;
  int threshold;  // when status is 0
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class HectorThreshold : public testing::TestWithParam<ThresholdCase> {};

TEST_P(HectorThreshold, ComesFromTheTwoShortestOfThreePeaks) {
  const ThresholdCase& c = GetParam();
  Reading d(c.stream);
  HectorTiming timing{c.signalStart, -1};
  EXPECT_EQ(findHectorThreshold(d.periods, d.report.log, timing), c.status);
  EXPECT_EQ(d.host.lines, (std::vector<std::string>{"Analyse en cours...", c.peaks}));
  EXPECT_EQ(timing.threshold, c.status == 0 ? c.threshold : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HectorThreshold,
    testing::Values(
        // 9 lies beside the highest peak and is passed over however often it occurs.
        ThresholdCase{"PeaksAt8And18And30",
                      halfPeriods({{8, 500}, {9, 99}, {18, 400}, {30, 100}, {45, 60}}), 0,
                      "n1=8 n2=18 n3=30", 0, 13},
        ThresholdCase{"PeaksNineApartAreRejected", halfPeriods({{19, 300}, {10, 500}, {40, 200}}),
                      0, "n1=10 n2=19 n3=40", -99, 0},
        ThresholdCase{"TwoLengthsLeaveTheThirdPeakAtZero", halfPeriods({{10, 50}, {19, 40}}), 0,
                      "n1=0 n2=10 n3=19", 0, 5},
        ThresholdCase{"ASingleLengthIsRejected", halfPeriods({{12, 80}}), 0, "n1=0 n2=0 n3=12", -99,
                      0},
        ThresholdCase{"AFirstByteZeroCountsNothing",
                      concat({{0}, halfPeriods({{13, 90}, {25, 60}, {38, 40}})}), 0,
                      "n1=0 n2=0 n3=0", -99, 0},
        ThresholdCase{"EqualCountsKeepTheShortestLength",
                      halfPeriods({{40, 50}, {30, 50}, {20, 50}, {8, 50}}), 0, "n1=8 n2=20 n3=30",
                      0, 14},
        ThresholdCase{"OnlyTheStretchFromTheMarkToTheFirstGapCounts",
                      concat({halfPeriods({{60, 900}}),
                              halfPeriods({{13, 100}, {25, 80}, {38, 60}}),
                              {0},
                              halfPeriods({{90, 900}})}),
                      900, "n1=13 n2=25 n3=38", 0, 19}));

// The restoring front end leaves 0s where a dropout took the tone away for a while: in its
// stream the analysis counts across such a break (here one in the first synchro, before any
// bit), up to one longer than a dropout lasts (0.1 s: 18 markers of 256 samples at 44100 Hz);
// the classic stream's first 0 still ends it.
struct RestoredThresholdCase {
  const char* name;
  bool restored;
  int zeros;  // the break's 0s
  const char* peaks;
  StatusCode status;
  int threshold;
};

void PrintTo(const RestoredThresholdCase& c, std::ostream* os) { *os << c.name; }

class HectorRestoredThreshold : public testing::TestWithParam<RestoredThresholdCase> {};

TEST_P(HectorRestoredThreshold, CountsAcrossADropoutsBreak) {
  const RestoredThresholdCase& c = GetParam();
  const Bytes stream = concat({halfPeriods({{38, 30}}), Bytes(static_cast<std::size_t>(c.zeros), 0),
                               halfPeriods({{38, 10}, {13, 90}, {25, 60}})});
  test::RecordingHost host;
  PeriodStream periods = PeriodStream::fromLengths(stream, hector::kReferenceRate, c.restored);
  HectorTiming timing{0, -1};
  EXPECT_EQ(findHectorThreshold(periods, Log(&host), timing), c.status);
  EXPECT_EQ(host.lines, (std::vector<std::string>{"Analyse en cours...", c.peaks}));
  EXPECT_EQ(timing.threshold, c.status == 0 ? c.threshold : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HectorRestoredThreshold,
    testing::Values(
        RestoredThresholdCase{"RestoredAcrossALoneZero", true, 1, "n1=13 n2=25 n3=38", 0, 19},
        RestoredThresholdCase{"RestoredAcrossAShortBreak", true, 17, "n1=13 n2=25 n3=38", 0, 19},
        RestoredThresholdCase{"RestoredEndsAtALongBreak", true, 18, "n1=0 n2=0 n3=38", -99, 0},
        RestoredThresholdCase{"ClassicEndsAtTheFirstZero", false, 1, "n1=0 n2=0 n3=38", -99, 0}),
    [](const testing::TestParamInfo<RestoredThresholdCase>& info) { return info.param.name; });

// At 11025 Hz the half-waves of a 0 (3.25 samples), a 1 (6.25) and the synchro (9.5) come as
// runs of whole samples: the threshold lies between the lengths as measured, so that a 1 of 13
// samples a period is still no longer than 3 thresholds.
TEST(HectorThresholdAt11025, LiesBetweenTheMeasuredLengths) {
  Reading d(halfPeriods({{3, 300}, {4, 100}, {6, 300}, {7, 100}, {9, 200}, {10, 200}}), 0, 11025);
  HectorTiming timing{0, -1};
  ASSERT_EQ(findHectorThreshold(d.periods, d.report.log, timing), 0);
  EXPECT_EQ(d.host.lines.back(), "n1=3 n2=6 n3=9");
  EXPECT_EQ(timing.threshold, 5);
  // A 0 of 6 or 7 samples and a 1 of 12 or 13 read as such.
  Reading bits(periods({6, 7, 12, 13, 6, 13, 7, 12}), timing.threshold, 11025);
  EXPECT_EQ(byteOrStatus(bits.byte()), 0xAC);
}

// A long tape as a worn deck plays it: fast or slow, each cycle's halves made unequal by the
// coupling's sag, every crossing moved by hiss, the lengths rounded where the crossings
// fall. The 768 leader cycles and each block's 4 are some 3 % of the half-waves,
// and the bit lengths spread over several bins each, split in two by the sag.
Bytes wornTape(const Bytes& image, std::mt19937& rnd, double speed, double sag, double hiss) {
  std::normal_distribution<double> moved(0, hiss);
  Bytes out;
  double ideal = 0;  // where the next crossing lies on the tape
  std::int64_t last = 0;
  auto cycle = [&](int half) {
    for (double h : {half * speed + sag, half * speed - sag}) {
      ideal += h;
      const auto at = static_cast<std::int64_t>(std::lround(ideal + moved(rnd)));
      out.push_back(static_cast<std::uint8_t>(std::clamp<std::int64_t>(at - last, 1, 255)));
      last = at;
    }
  };
  auto byte = [&](int b) {
    for (int i = 0; i < 8; ++i)
      cycle((b >> i) & 1 ? hector::kHalfCycleOne : hector::kHalfCycleZero);
  };
  for (int i = 0; i < hector::kLeaderSyncCycles; ++i) cycle(hector::kHalfCycleSync);
  for (std::size_t at = 0; at < image.size();) {
    const int count = image[at] == 0 ? hector::kLongestBlock : image[at];
    for (std::size_t i = 0; i <= static_cast<std::size_t>(count); ++i) byte(image[at + i]);
    at += static_cast<std::size_t>(count) + 1;
    for (int i = 0; i < hector::kBlockSyncCycles; ++i) cycle(hector::kHalfCycleSync);
  }
  cycle(hector::kHalfCycleZero);
  cycle(hector::kHalfCycleOne);
  for (int i = 0; i < hector::kTrailerSyncCycles; ++i) cycle(hector::kHalfCycleSync);
  return out;
}

// The highest bins of such a tape fall on the split halves of the bits, and the synchro
// peak is far below the smear between them; the lengths are still found in the format's
// proportions, and every block is read whole.
TEST(HectorThresholdOnAWornLongTape, ComesFromTheFormatsLengths) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rnd(seed);
    std::uniform_int_distribution<int> size(16, 96);
    std::uniform_int_distribution<int> value(0, 255);
    Bytes image;
    for (int block = 0; block < 110; ++block) {
      const int n = size(rnd);
      image.push_back(static_cast<std::uint8_t>(n));
      for (int i = 0; i < n; ++i) image.push_back(static_cast<std::uint8_t>(value(rnd)));
    }
    const double speed = std::uniform_real_distribution<double>(0.96, 1.04)(rnd);
    const double sag = std::uniform_real_distribution<double>(1.0, 2.0)(rnd);
    const double hiss = std::uniform_real_distribution<double>(0.3, 0.6)(rnd);
    Reading d(concat({{5, 5}, wornTape(image, rnd, speed, sag, hiss)}));
    EXPECT_EQ(decodeHectorBlocks(d.periods, d.sink, d.report), status::kEndOfInput);
    EXPECT_EQ(d.image(), image);
    EXPECT_EQ(d.report.good, 110);
    EXPECT_EQ(d.report.damaged, 0);
    // The lengths logged are the 0's, the 1's and the synchro's, as played.
    ASSERT_GE(d.host.lines.size(), 2u);
    SCOPED_TRACE(d.host.lines[1]);
    int n1 = 0, n2 = 0, n3 = 0;
    ASSERT_EQ(std::sscanf(d.host.lines[1].c_str(), "n1=%d n2=%d n3=%d", &n1, &n2, &n3), 3);
    EXPECT_NEAR(n1, hector::kHalfCycleZero * speed, 3);
    EXPECT_NEAR(n2, hector::kHalfCycleOne * speed, 3);
    EXPECT_NEAR(n3, hector::kHalfCycleSync * speed, 4);
  }
}

struct BitCase {
  const char* name;
  int period;
  int result;
};

void PrintTo(const BitCase& c, std::ostream* os) { *os << c.name; }

class HectorBit : public testing::TestWithParam<BitCase> {};

// With T = 13: a full period below 13 is too short, up to 26 a 0, up to 39 a 1, above too long.
TEST_P(HectorBit, IsOneFullPeriodMeasuredAgainstTheThreshold) {
  const BitCase& c = GetParam();
  Reading d(periods(std::vector<int>(8, c.period)), 13);
  EXPECT_EQ(byteOrStatus(d.byte()), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, HectorBit,
    testing::Values(BitCase{"TwelveIsTooShort", 12, -24}, BitCase{"ThirteenIsZero", 13, 0x00},
                    BitCase{"TwentySixIsZero", 26, 0x00}, BitCase{"TwentySevenIsOne", 27, 0xFF},
                    BitCase{"ThirtyNineIsOne", 39, 0xFF}, BitCase{"FortyIsTooLong", 40, -25}));

TEST(HectorByte, ReadsLeastSignificantBitFirstAndStopsAtAGapOrTheEnd) {
  Reading first(bytePeriods({0x01, 0xA5}), 19);
  EXPECT_EQ(byteOrStatus(first.byte()), 0x01);
  EXPECT_EQ(byteOrStatus(first.byte()), 0xA5);
  EXPECT_EQ(byteOrStatus(first.byte()), -1);

  Bytes gap = bytePeriods({0xFF});
  gap[6] = 0;  // a marker in the fourth period
  Reading withGap(gap, 19);
  EXPECT_EQ(byteOrStatus(withGap.byte()), -1);

  Bytes cut = bytePeriods({0xFF});
  cut.pop_back();  // the last period lacks its second half
  Reading atEnd(cut, 19);
  EXPECT_EQ(byteOrStatus(atEnd.byte()), -1);
}

TEST(HectorBlock, LengthZeroHoldsTwoHundredFiftySixBytes) {
  Bytes block(257, 0x96);
  block[0] = 0;
  Reading d(concat({kSync, bytePeriods(block)}), 19);
  EXPECT_EQ(d.block(), HectorBlockRead::Read);
  EXPECT_EQ(d.image(), block);
  EXPECT_EQ(d.host.lines, std::vector<std::string>{"Bloc : long=256  OK"});
  EXPECT_EQ(d.block(), HectorBlockRead::NoBlock);
}

TEST(HectorBlock, LengthThreeHoldsFourBytes) {
  Reading d(concat({kSync, bytePeriods(test::hex("03 10 20 30  02")), kSync}), 19);
  EXPECT_EQ(d.block(), HectorBlockRead::Read);
  EXPECT_EQ(d.image(), test::hex("03 10 20 30"));
  EXPECT_EQ(d.host.lines, std::vector<std::string>{"Bloc : long=003  OK"});
}

// A failed period drops the bits read before it; the byte starts again after it.
TEST(HectorBlock, SkipsBitErrorsWithTheBitsBeforeThem) {
  Bytes stream = concat({kSync, periods({26, 50, 50, 10}), bytePeriods({0x02}),
                         periods({50, 26, 50, 26, 26, 90}), bytePeriods({0xA5, 0x5A}), kSync});
  Reading d(stream, 19);
  EXPECT_EQ(d.block(), HectorBlockRead::Read);
  EXPECT_EQ(d.image(), test::hex("02 A5 5A"));
  // The error inside the block marks it damaged; the one in the length byte does not count.
  EXPECT_EQ(d.host.lines, std::vector<std::string>{"Bloc : long=002  ERREUR! a 00:00.000"});
  EXPECT_EQ(d.report.damaged, 1);
  EXPECT_EQ(d.report.errors, 1);
  EXPECT_EQ(d.block(), HectorBlockRead::NoBlock);
  EXPECT_EQ(d.image(), test::hex("02 A5 5A"));
}

TEST(HectorBlock, EndsNormallyAtAGapBeforeTheLengthByteAndTruncatedInsideABlock) {
  Reading gapFirst(concat({kSync, {0, 0}, bytePeriods({0x01, 0x44})}), 19);
  EXPECT_EQ(gapFirst.block(), HectorBlockRead::NoBlock);
  EXPECT_TRUE(gapFirst.image().empty());

  Reading cut(concat({kSync, bytePeriods({0x03, 0x44})}), 19);
  EXPECT_EQ(cut.block(), HectorBlockRead::Cut);
  EXPECT_EQ(cut.image(), test::hex("03 44"));
  EXPECT_TRUE(cut.host.lines.empty());

  Reading gapInside(concat({kSync, bytePeriods({0x03, 0x44}), {0, 0}, bytePeriods({0x45})}), 19);
  EXPECT_EQ(gapInside.block(), HectorBlockRead::Cut);
  EXPECT_EQ(gapInside.image(), test::hex("03 44"));
}

// With salvage a block cut by a gap is kept whole, the rest as 0x00, and the next length byte is
// looked for past the next synchro.
TEST(HectorBlock, WithSalvageABlockCutByAGapIsKeptWhole) {
  Reading d(concat({kSync,
                    bytePeriods({0x03, 0x44}),
                    {0, 0},
                    bytePeriods({0x45}),
                    kSync,
                    bytePeriods({0x01, 0x66})}),
            19, hector::kReferenceRate, true);
  EXPECT_EQ(d.block(), HectorBlockRead::Read);
  EXPECT_EQ(d.image(), test::hex("03 44 00 00"));
  EXPECT_EQ(d.block(), HectorBlockRead::Read);
  EXPECT_EQ(d.image(), test::hex("03 44 00 00  01 66"));
  EXPECT_EQ(d.host.lines, (std::vector<std::string>{"Bloc : long=003  ERREUR! a 00:00.000",
                                                    "Bloc : long=001  OK"}));
  EXPECT_EQ(d.report.good, 1);
  EXPECT_EQ(d.report.damaged, 1);
  EXPECT_EQ(d.block(), HectorBlockRead::NoBlock);
}

// Hector blocks carry no checksum: a bit read wrong with the right count shows only in its
// period, and the block must be told damaged rather than kept as good.
struct DoubtCase {
  const char* name;
  Bytes faulty;  // half-waves of the data byte 0x6D (1 0 1 1 0 1 1 0), as worn
  const char* line;
};

void PrintTo(const DoubtCase& c, std::ostream* os) { *os << c.name; }

class HectorDoubt : public testing::TestWithParam<DoubtCase> {};

TEST_P(HectorDoubt, MarksABlockWithABitInDoubtDamaged) {
  const DoubtCase& c = GetParam();
  Reading d(concat({kSync, bytePeriods({0x02}), c.faulty, bytePeriods({0x5A}), kSync}), 19);
  EXPECT_EQ(d.block(), HectorBlockRead::Read);
  EXPECT_EQ(d.host.lines, std::vector<std::string>{c.line});
  const bool ok = std::string(c.line).find("OK") != std::string::npos;
  EXPECT_EQ(d.report.good, ok ? 1 : 0);
  EXPECT_EQ(d.report.damaged, ok ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Worn, HectorDoubt,
    testing::Values(
        // Hiss moves every crossing a little: no doubt.
        DoubtCase{"Jittered",
                  {24, 27, 14, 11, 26, 23, 27, 24, 12, 15, 22, 27, 26, 25, 11, 15},
                  "Bloc : long=002  OK"},
        // A click moved the crossing between bits 3 and 4 by 21 samples: they read 0 then 1,
        // each period well inside its bit's range, but each with a 0's half and a 1's.
        DoubtCase{"ClickMovedACrossing",
                  {25, 25, 13, 13, 25, 25, 25, 4, 34, 13, 25, 25, 25, 25, 13, 13},
                  "Bloc : long=002  ERREUR! a 00:00.000"},
        // Bit 4 lasts 2T: nothing tells a 0 from a 1.
        DoubtCase{"PeriodOnTheBoundary",
                  {25, 25, 13, 13, 25, 25, 25, 25, 19, 19, 25, 25, 25, 25, 13, 13},
                  "Bloc : long=002  ERREUR! a 00:00.000"}));

// The restoring front end may follow the hiss after a tape's end as if the tone had dropped
// out: those half-waves (as it gave them on a recording under white noise at 6 dB) are neither
// bits left over from the last block nor a block of their own.
TEST(HectorBlock, HissAfterTheTapesEndIsNoBlock) {
  const Bytes hiss = {69, 12, 9,  24, 9,  28, 12, 8,  8,  13, 20, 7,  12, 16, 9,  32, 20, 7,
                      20, 17, 9,  12, 6,  9,  40, 8,  5,  13, 6,  61, 38, 10, 8,  25, 30, 22,
                      13, 9,  14, 25, 17, 12, 27, 8,  13, 76, 39, 10, 31, 15, 7,  8,  12, 28,
                      13, 25, 15, 30, 41, 11, 11, 13, 24, 24, 15, 28, 23, 11, 12, 5,  7,  28};
  const Bytes stream =
      concat({kSync, bytePeriods({0x02, 0xA5, 0x5A}), periods({26, 50}), kSync, hiss});
  Reading d(stream, 19);
  d.periods = PeriodStream::fromLengths(stream, hector::kReferenceRate, true);
  EXPECT_EQ(d.block(), HectorBlockRead::Read);
  EXPECT_EQ(d.block(), HectorBlockRead::NoBlock);
  EXPECT_EQ(d.image(), test::hex("02 A5 5A"));
  EXPECT_EQ(d.host.lines, std::vector<std::string>{"Bloc : long=002  OK"});
  EXPECT_EQ(d.report.damaged, 0);
}

// The classic front end reads hiss after a tape's end up to the silence after it: a length
// byte of unequal halves with the silence straight after it is that hiss; a clear length byte
// cut there is a block cut, and told.
TEST(HectorBlock, ClassicHissBeforeTheSilenceIsNoBlockButACutBlockIsTold) {
  const Bytes tape = concat({kSync, bytePeriods({0x02, 0xA5, 0x5A}), kSync});
  const Bytes hissByte = {9, 24, 12, 28, 8, 13, 20, 7, 16, 30, 32, 20, 20, 17, 25, 9};
  const Bytes silence(8, 0);
  struct Case {
    const char* name;
    Bytes after;
    HectorBlockRead second;
    int damaged;
  };
  const Case cases[] = {
      {"hiss", concat({hissByte, silence}), HectorBlockRead::NoBlock, 0},
      {"clear length byte", concat({bytePeriods({0x40}), silence}), HectorBlockRead::Cut, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading d(concat({tape, c.after}), 19);
    EXPECT_EQ(d.block(), HectorBlockRead::Read);
    EXPECT_EQ(d.block(), c.second);
    EXPECT_EQ(d.report.damaged, c.damaged);
  }
}

// The last block has no block after it to show a bit added or lost inside it: the bits that
// close the tape before its closing synchro cycles do, one more or one fewer than a closing has.
struct ClosingCase {
  const char* name;
  std::vector<int> closing;  // full periods between the block and what follows
  bool synchroAfter;
  const char* line;
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class HectorClosing : public testing::TestWithParam<ClosingCase> {};

TEST_P(HectorClosing, ShowsABitAddedOrLostInTheLastBlock) {
  const ClosingCase& c = GetParam();
  Bytes stream = concat({kSync, bytePeriods({0x02, 0xA5, 0x5A}), periods(c.closing)});
  if (c.synchroAfter) stream = concat({stream, kSync});
  Reading d(stream, 19);
  EXPECT_EQ(d.block(), HectorBlockRead::Read);
  EXPECT_EQ(d.image(), test::hex("02 A5 5A"));
  EXPECT_EQ(d.host.lines, std::vector<std::string>{c.line});
}

INSTANTIATE_TEST_SUITE_P(
    Tapes, HectorClosing,
    testing::Values(
        ClosingCase{"ZeroThenOne", {26, 50}, true, "Bloc : long=002  OK"},
        ClosingCase{"AWholeByte", {26, 26, 26, 26, 26, 26, 26, 26}, true, "Bloc : long=002  OK"},
        ClosingCase{"OnlySynchro", {}, true, "Bloc : long=002  OK"},
        // The block's last bit, taken for the closing's, or one taken from the closing.
        ClosingCase{"OneBitMore", {50, 26, 50}, true, "Bloc : long=002  ERREUR! a 00:00.000"},
        ClosingCase{"OneBitFewer", {50}, true, "Bloc : long=002  ERREUR! a 00:00.000"},
        // Past the tape's end without synchro cycles nothing says what the bits were.
        ClosingCase{"NoSynchroAfter", {50, 26, 50}, false, "Bloc : long=002  OK"}),
    [](const testing::TestParamInfo<ClosingCase>& info) { return info.param.name; });

// The whole loop on a stream: analysis, blocks, and a cut noted for the driver to tell.
TEST(HectorBlocks, AreReadFromTheSignalStartAndACutIsNotedWhereTheStreamEnds) {
  Bytes stream = concat(
      {{5, 5}, kSync, bytePeriods(test::hex("02 31 32")), kSync, bytePeriods(test::hex("03 44"))});
  Reading d(stream);
  EXPECT_EQ(decodeHectorBlocks(d.periods, d.sink, d.report), status::kEndOfInput);
  EXPECT_EQ(d.image(), test::hex("02 31 32  03 44"));
  EXPECT_EQ(d.host.lines, (std::vector<std::string>{"Analyse en cours...", "n1=13 n2=25 n3=38",
                                                    "Bloc : long=002  OK"}));
  EXPECT_EQ(d.report.good, 1);
  EXPECT_EQ(d.report.damaged, 1);
  EXPECT_EQ(d.report.cutAt, static_cast<std::int64_t>(stream.size()));
  EXPECT_FALSE(d.report.cutAnnounced);

  // The whole stream read without a cut: nothing noted.
  Reading whole(concat({{5, 5}, kSync, bytePeriods(test::hex("02 31 32")), kSync}));
  EXPECT_EQ(decodeHectorBlocks(whole.periods, whole.sink, whole.report), status::kEndOfInput);
  EXPECT_EQ(whole.image(), test::hex("02 31 32"));
  EXPECT_EQ(whole.report.cutAt, -1);

  // Peaks too close: no threshold, nothing read.
  Reading flat(concat({{5, 5}, periods(std::vector<int>(100, 26))}));
  EXPECT_EQ(decodeHectorBlocks(flat.periods, flat.sink, flat.report), status::kNoValidBlock);
  EXPECT_TRUE(flat.image().empty());
}

// Reading starts at the first synchro cycles in a row, as many as a block has: bytes before
// them, or before fewer of them, or before cycles too long for synchro, are no block.
TEST(HectorBlocks, AreReadOnlyAfterTheFirstSynchroCyclesInARow) {
  const Bytes block = bytePeriods(test::hex("02 31 32"));
  const Bytes three = periods({76, 76, 76});
  const Bytes tooLong = periods({200, 200, 200, 200});
  struct Case {
    const char* name;
    Bytes stream;
    Bytes image;
  };
  const Case cases[] = {
      {"no synchro", concat({{5, 5}, block, block}), {}},
      {"three cycles", concat({{5, 5}, three, block, three, block}), {}},
      {"cycles too long", concat({{5, 5}, tooLong, block}), {}},
      {"four cycles", concat({{5, 5}, block, kSync, block}), test::hex("02 31 32")},
      {"synchro broken by a bit", concat({{5, 5}, three, periods({26}), kSync, block}),
       test::hex("02 31 32")},
  };
  for (const Case& c : cases) {
    Reading d(c.stream);
    decodeHectorBlocks(d.periods, d.sink, d.report);
    EXPECT_EQ(d.image(), c.image) << c.name;
  }
}

struct StartCase {
  const char* name;
  Bytes stream;
  std::int64_t start;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class HectorSignalStart : public testing::TestWithParam<StartCase> {};

TEST_P(HectorSignalStart, LiesPastTheLeadInAtAnEvenOffset) {
  Reading d(GetParam().stream);
  EXPECT_EQ(findHectorSignalStart(d.periods), GetParam().start);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HectorSignalStart,
    testing::Values(StartCase{"FirstSampleLow", test::hex("05 0D 26 26 26"), 2},
                    StartCase{"FirstSampleHighAfterItsPadding", test::hex("00 01 26 26 26"), 2},
                    StartCase{"SilenceThenHigh", test::hex("00 00 0D 0D 26 26"), 4},
                    StartCase{"SilenceThenLow", test::hex("00 0D 0D 26 26"), 2},
                    StartCase{"LongSilence", test::hex("00 00 00 0D 0D 26 26"), 4},
                    StartCase{"NothingButMarkers", test::hex("00 00 00"), 3},
                    StartCase{"Empty", Bytes{}, 0}));

// Whole conversions, through the front end.

hectortest::HectorRun decode(const test::TempDir& dir, const Bytes& wav,
                             const std::string& name = "tape") {
  test::writeFile(dir.file(name + ".wav"), wav);
  return hectortest::runHectorConversion(hectorWavToK7, dir.file(name + ".wav"),
                                         dir.file(name + ".k7"));
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& log,
                                           const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : log)
    if (line.starts_with(prefix)) out.push_back(line);
  return out;
}

// count blocks of random lengths (0 included) and bytes, the same for a given seed.
Bytes randomImage(unsigned seed, int count) {
  std::mt19937 random(seed);
  Bytes image;
  for (int i = 0; i < count; ++i) {
    int length = static_cast<int>(random() % 256);
    image.push_back(static_cast<std::uint8_t>(length));
    for (int k = 0; k < (length == 0 ? 256 : length); ++k)
      image.push_back(static_cast<std::uint8_t>(random()));
  }
  return image;
}

struct RoundTripCase {
  const char* name;
  Bytes image;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class HectorRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(HectorRoundTrip, ImageToRecordingToImageIsExact) {
  test::TempDir dir;
  hectortest::HectorRun played = hectortest::playHectorImage(dir, GetParam().image);
  ASSERT_EQ(played.status, -1);
  hectortest::HectorRun decoded = decode(dir, played.output, "back");
  // A recording of no block at all is no valid recording.
  EXPECT_EQ(decoded.status, GetParam().image.empty() ? -99 : -1);
  EXPECT_EQ(decoded.output, GetParam().image);
  EXPECT_EQ(linesStartingWith(decoded.log, "Bloc"), linesStartingWith(played.log, "Bloc"));
}

INSTANTIATE_TEST_SUITE_P(
    Images, HectorRoundTrip,
    testing::Values(
        RoundTripCase{"ShortBlocks", test::hex("03 01 02 03  01 FF  02 80 7F")},
        // Data of 0 bits only, and of 1 bits only: the trailer still gives both lengths.
        RoundTripCase{"ZeroBitsOnly", blockOf(0, 0x00)},
        RoundTripCase{"OneBitsOnly", blockOf(0xFF, 0xFF)},
        RoundTripCase{"LongerSynchroAfterFE", test::hex("02 11 FE  01 FE  01 05  01 06")},
        RoundTripCase{"SeededRandomBlocks", randomImage(6, 12)}));

Bytes withSamplesBefore(const Bytes& wav, const Bytes& samples) {
  Bytes out(wav.begin(), wav.begin() + 44);
  out.insert(out.end(), samples.begin(), samples.end());
  out.insert(out.end(), wav.begin() + 44, wav.end());
  std::uint32_t data = static_cast<std::uint32_t>(out.size() - 44);
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>((data + 36) >> (8 * i));
    out[static_cast<std::size_t>(40 + i)] = static_cast<std::uint8_t>(data >> (8 * i));
  }
  return out;
}

// The stream of a recording that starts with silence begins with markers, one that starts
// above the zero line with a padding 0; the analysis and the reading start past them.
TEST(HectorWavToK7, DecodesRecordingsStartingWithSilenceOrEitherLevel) {
  test::TempDir dir;
  Bytes image = test::hex("04 48 45 43 54  02 00 FF");
  hectortest::HectorRun played = hectortest::playHectorImage(dir, image);
  ASSERT_EQ(played.status, -1);
  struct Case {
    const char* name;
    Bytes before;
  };
  for (const Case& c : {Case{"high", {}}, Case{"silence", Bytes(1000, 128)},
                        Case{"silence then low", concat({Bytes(600, 128), Bytes(9, 6)})},
                        Case{"low", Bytes(9, 6)}}) {
    SCOPED_TRACE(c.name);
    hectortest::HectorRun r = decode(dir, withSamplesBefore(played.output, c.before), "start");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.output, image);
    EXPECT_EQ(linesStartingWith(r.log, "n1="), std::vector<std::string>{"n1=13 n2=25 n3=38"});
  }
}

// A recording whose cycles start low reads right only with the phase inverted: each period is
// then a negative half-wave and the positive one after it.
TEST(HectorWavToK7, ReadsACycleLowFirstRecordingWithThePhaseInverted) {
  test::TempDir dir;
  Bytes image = test::hex("03 12 34 56  01 FE");
  hectortest::HectorRun played = hectortest::playHectorImage(dir, image);
  ASSERT_EQ(played.status, -1);
  Bytes inverted = played.output;
  for (std::size_t i = 44; i < inverted.size(); ++i)
    inverted[i] = static_cast<std::uint8_t>(256 - inverted[i]);
  test::writeFile(dir.file("low.wav"), inverted);
  hectortest::HectorRun r =
      hectortest::runHectorConversion(hectorWavToK7, dir.file("low.wav"), dir.file("low.k7"), true);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.output, image);
}

// Both directions by their command-line names.
TEST(HectorWavToK7, CommandLineRoundTrip) {
  test::TempDir dir;
  Bytes image = randomImage(7, 3);
  test::writeFile(dir.file("cli.k7"), image);
  std::string bin = test::ferrotapeBinary();
  ASSERT_EQ(test::runCommand(bin + " --yes hector-k7-to-wav " + dir.file("cli.k7") + " >/dev/null"),
            0);
  ASSERT_EQ(std::remove(dir.file("cli.k7").c_str()), 0);
  ASSERT_EQ(
      test::runCommand(bin + " --yes hector-wav-to-k7 " + dir.file("cli.wav") + " >/dev/null"), 0);
  EXPECT_EQ(test::readFile(dir.file("cli.k7")), image);
}

// Noise, however it falls, ends in one of the decoder's statuses.
TEST(HectorWavToK7, SurvivesRecordingsOfNoise) {
  test::TempDir dir;
  hectortest::HectorRun played = hectortest::playHectorImage(dir, test::hex("01 00"));
  ASSERT_EQ(played.status, -1);
  Bytes header(played.output.begin(), played.output.begin() + 44);
  std::mt19937 random(6);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Bytes wav = header;
    // Short and long runs of random levels give every kind of half-period and marker.
    while (wav.size() < 20000) {
      auto level = static_cast<std::uint8_t>(random());
      wav.insert(wav.end(), 1 + random() % (round < 3 ? 40 : 400), level);
    }
    hectortest::HectorRun r = decode(dir, wav, "noise");
    EXPECT_TRUE(r.status == -1 || r.status == -31 || r.status == -99) << r.status;
  }
}

TEST(HectorWavToK7, SilenceBetweenBlocksEndsTheConversionAfterTheFirst) {
  test::TempDir dir;
  hectortest::HectorRun first = hectortest::playHectorImage(dir, test::hex("02 31 32"), "a");
  hectortest::HectorRun second = hectortest::playHectorImage(dir, test::hex("01 33"), "b");
  Bytes joined(first.output.begin(), first.output.end());
  joined.insert(joined.end(), second.output.begin() + 44, second.output.end());
  hectortest::HectorRun r = decode(dir, withSamplesBefore(joined, {}), "joined");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.output, test::hex("02 31 32"));
}

// MAME's recording of our image (16-bit, the same cycles) gives our blocks back. It ends with
// an extra 0x00 byte whose last low half-wave never ends: the period stream stops inside that
// byte, so it is no block and the conversion ends normally.
TEST(HectorWavToK7, ReadsCastoolRecordingsBlockForBlock) {
  if (!test::haveProgram("castool")) GTEST_FAIL() << "castool (Debian mame-tools) is missing";
  test::TempDir dir;
  Bytes image = concat({test::hex("05 48 45 43 54 4F  01 FE"), blockOf(0, 0x5C),
                        test::hex("02 00 00  03 AA 55 FF")});
  test::writeFile(dir.file("ours.k7"), image);
  ASSERT_EQ(test::runCommand("castool convert hector " + dir.file("ours.k7") + " " +
                             dir.file("mame.wav") + " >/dev/null 2>&1"),
            0);
  hectortest::HectorRun r =
      hectortest::runHectorConversion(hectorWavToK7, dir.file("mame.wav"), dir.file("mame.k7"));
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.output, image);
  EXPECT_EQ(linesStartingWith(r.log, "Bloc").size(), 5u);
}

}  // namespace
}  // namespace ferrotape
