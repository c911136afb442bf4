/*
 * Checks the two stages that turn 8-bit samples into balanced half-wave lengths. Extraction cuts
 * the samples where they cross the line at 128 and writes lengths with positive half-waves at even
 * offsets and negative ones at odd offsets, adding zero bytes as markers or padding. It leaves its
 * stream in the context's scratch handle, where the asymmetry correction picks it up, so
 * extraction has to run first. The correction then leaves either that same stream or a balanced
 * copy in the stages' periods. Long random recordings are also compared with a plain
 * sample-by-sample version of the crossing rule.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/status_table.h"
#include "signal/classic/classic_front_end.h"
#include "signal/classic/sample_stages.h"
#include "signal/front_end.h"
#include "signal/period_balance.h"
#include "signal/period_writer.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::hex;

// Samples as runs of {level, count}.
Bytes samples(std::initializer_list<std::pair<int, int>> runs) {
  Bytes out;
  for (auto [level, count] : runs) out.insert(out.end(), count, static_cast<std::uint8_t>(level));
  return out;
}

// Samples given to the extraction and the exact bytes that it must write, padding included.
struct ExtractionCase {
  const char* name;
  Bytes samples;
  Bytes periods;
};

class HalfPeriodExtraction : public testing::TestWithParam<ExtractionCase> {};

TEST_P(HalfPeriodExtraction, WritesLengthsMarkersAndPadding) {
  const ExtractionCase& c = GetParam();
  test::FrontEndContext run;
  run.setInput(c.samples);
  ASSERT_EQ(extractHalfPeriods(run.ctx, run.stages), status::kContinue);
  // Extraction closes the samples when it is done and leaves its output open for the next stage.
  EXPECT_FALSE(isOpen(run.ctx.input));
  ASSERT_TRUE(isOpen(run.ctx.scratch));
  EXPECT_EQ(test::streamBytes(*run.ctx.scratch), c.periods);
}

// A length above 255 becomes one zero for each full 256 samples and the remainder is dropped: 300
// gives one marker, 600 gives two. The sample that crosses the line counts in the half-wave it
// ends, so two samples on the line before the first 96 make a lead-in of 3. Padding is written
// only when a following half-wave needs it, which is why the case of 512 ends with its two
// markers.
INSTANTIATE_TEST_SUITE_P(
    Cases, HalfPeriodExtraction,
    testing::Values(
        // Lead-in of 3 at odd offset 1 after a padding 0; the last half-wave is unfinished.
        ExtractionCase{"LeadInAboveTheLineIsPadded", hex("80 80 96 96 64 64 96"),
                       hex("00 03 02 02")},
        ExtractionCase{"LeadInBelowTheLineTakesOffsetZero", hex("80 64 96 96 64"), hex("02 01 02")},
        ExtractionCase{"PositiveHalfWaveOf300IsOneMarker",
                       samples({{100, 10}, {150, 300}, {100, 10}, {150, 1}}), hex("01 0A 00 0A")},
        // Two markers, then a padding 0 puts the negative half-wave back on an odd offset.
        ExtractionCase{"PositiveHalfWaveOf600IsTwoMarkersAndAPad",
                       samples({{100, 10}, {150, 600}, {100, 10}, {150, 1}}),
                       hex("01 0A 00 00 00 0A")},
        ExtractionCase{"HalfWaveOf255IsALength", samples({{100, 1}, {150, 255}, {100, 1}}),
                       hex("01 01 FF")},
        ExtractionCase{"HalfWaveOf256IsOneMarker", samples({{100, 1}, {150, 256}, {100, 1}}),
                       hex("01 01 00")},
        ExtractionCase{"HalfWaveOf512IsTwoMarkers", samples({{100, 1}, {150, 512}, {100, 1}}),
                       hex("01 01 00 00")},
        // Samples on the line lengthen the half-wave they fall in.
        ExtractionCase{"ZeroLineSamplesLengthenTheHalfWave",
                       samples({{100, 2}, {150, 2}, {128, 3}, {100, 4}, {128, 1}, {150, 1}}),
                       hex("01 02 05 05")},
        ExtractionCase{"LongLeadInIsMarkersThenPaddedFirstLength",
                       samples({{128, 299}, {200, 5}, {50, 5}, {200, 1}}), hex("00 00 05 05")},
        ExtractionCase{"SilenceGivesNothing", samples({{128, 1000}}), {}},
        ExtractionCase{"EmptyGivesNothing", {}, {}},
        ExtractionCase{"ConstantLevelGivesOnlyTheLeadIn", samples({{200, 1000}}), hex("00 01")}),
    [](const testing::TestParamInfo<ExtractionCase>& info) { return info.param.name; });

// The crossing rule sample by sample, as the extraction must apply it, into a period stream.
Bytes periodsOneByOne(const Bytes& samples) {
  ByteStream out = ByteStream::memory();
  signal::PeriodWriter writer(out, nullptr);
  std::int64_t counter = 0;
  std::int64_t lastCrossing = 0;
  // Starting on the line means that no side has been taken yet.
  int lastLevel = 128;
  for (int s : samples) {
    ++counter;
    // A sample on the line has already been counted but does not change side, so it lengthens the
    // current half-wave.
    if (s == 128) continue;
    // Staying on the same side is no crossing. The test on 128 lets the first sample off the line
    // through even when it is below, where both comparisons are false and the lead-in would
    // otherwise be missed.
    if ((s > 128) == (lastLevel > 128) && lastLevel != 128) continue;
    writer.halfWave(counter - lastCrossing, s > 128, lastCrossing);
    lastLevel = s;
    lastCrossing = counter;
  }
  // The writer has to be flushed before the bytes are taken from the stream.
  writer.flush();
  return out.memoryBytes();
}

// Long recordings of runs of every length (many longer than the sixteen samples the search
// looks at at once, some crossing block ends), on and around the line, fed whole through the
// extraction and in blocks of odd sizes to the cutter.
TEST(HalfPeriodExtraction, LongRecordingsGiveTheLengthsOfTheSampleBySampleRule) {
  // The fixed seed gives the same recordings on every run, so a failing round can be repeated.
  std::mt19937 random(3);
  // 127 and 129 are the closest levels on either side of the line, and 128 is listed twice to be
  // drawn more often.
  const int levels[] = {0, 60, 127, 128, 128, 129, 200, 255};
  for (int round = 0; round < 6; ++round) {
    Bytes input;
    while (input.size() < 200000) {
      int level = levels[random() % 8];
      // Odd rounds draw runs of 1 to 40 samples, even rounds 1 to 700; about one sample in five is
      // then redrawn, which breaks the runs up.
      std::size_t run = round % 2 ? random() % 40 + 1 : random() % 700 + 1;
      for (std::size_t i = 0; i < run; ++i)
        input.push_back(
            static_cast<std::uint8_t>(random() % 5 == 0 ? levels[random() % 8] : level));
    }
    const Bytes expected = periodsOneByOne(input);
    test::FrontEndContext run;
    run.setInput(input);
    ASSERT_EQ(extractHalfPeriods(run.ctx, run.stages), status::kContinue);
    EXPECT_EQ(test::streamBytes(*run.ctx.scratch), expected) << "round " << round;

    ByteStream out = ByteStream::memory();
    signal::PeriodWriter writer(out, nullptr);
    // The same cutter takes all the blocks, so a half-wave begun in one block must be carried on
    // into the next.
    signal::HalfWaveCutter cutter(writer);
    for (std::size_t at = 0; at < input.size();) {
      std::size_t n = std::min<std::size_t>(random() % 100 + 1, input.size() - at);
      cutter.push(input.data() + at, n);
      at += n;
    }
    writer.flush();
    EXPECT_EQ(out.memoryBytes(), expected) << "round " << round << ", in blocks";
  }
}

// Lengths as the extraction would write them, the inversion option, and the measured asymmetry and
// stream that must result.
struct AsymmetryCase {
  const char* name;
  Bytes periods;
  bool invert;
  int asymmetry;
  bool balancedCopy;  // false: input is period1 itself
  Bytes balanced;
};

class AsymmetryCorrection : public testing::TestWithParam<AsymmetryCase> {};

TEST_P(AsymmetryCorrection, MeasuresAndBalancesHalfWaves) {
  const AsymmetryCase& c = GetParam();
  test::FrontEndContext run;
  // period1 as the extraction leaves it: a scratch file held in scratch.
  run.setInput({});
  // Extracting from no samples creates an empty scratch file, which is then filled with the
  // lengths of the case.
  ASSERT_EQ(extractHalfPeriods(run.ctx, run.stages), status::kContinue);
  run.ctx.scratch->write(c.periods.data(), c.periods.size());
  // A second handle to the extraction's stream, kept to tell afterwards whether the correction
  // reused that stream or replaced it.
  StreamHandle period1 = run.ctx.scratch;

  ASSERT_EQ(correctAsymmetry(run.ctx, run.stages, c.invert), status::kContinue);
  EXPECT_EQ(run.stages.asymmetry, c.asymmetry);
  ASSERT_TRUE(isOpen(run.stages.periods));
  // Nothing to shorten and no inversion: the stream must be passed on as it is, with no second
  // file made.
  if (!c.balancedCopy) {
    EXPECT_EQ(run.stages.periods, period1);
    EXPECT_FALSE(run.scratchExists(signal::kBalancedPeriodFile));
    EXPECT_EQ(test::streamBytes(*run.stages.periods), c.periods);
    return;
  }
  // Once the copy exists, the extraction's stream is closed even though the test still holds a
  // handle to it.
  EXPECT_FALSE(isOpen(period1));
  EXPECT_TRUE(run.scratchExists(signal::kBalancedPeriodFile));
  EXPECT_EQ(test::streamBytes(*run.stages.periods), c.balanced);
}

// The asymmetry is (positive mean - negative mean + 1) / 2, truncated toward zero: means of 20 and
// 10 give 11 / 2 = 5, means of 10 and 20 give -9 / 2 = -4. It is taken from positive lengths and
// added to negative ones, within 1 to 255. In the case with 2D, 02 and FC the means are 99 and 10,
// so the shift is 45: 45 and 2 both stop at 1, and 252 becomes 207. A negative asymmetry is
// applied only when inverting.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsymmetryCorrection,
    testing::Values(
        AsymmetryCase{"LongerPositiveHalvesAreShortened", hex("14 0A 14 0A"), false, 5, true,
                      hex("0F 0F 0F 0F")},
        // Inverting starts at the first negative half-wave; each half still moves toward
        // balance (negative lengthened, positive shortened).
        AsymmetryCase{"InversionDropsTheFirstByteAndStillBalances", hex("14 0A 14 0A"), true, 5,
                      true, hex("0F 0F 0F")},
        AsymmetryCase{
            "ShorterPositiveHalvesAreLeftAlone", hex("0A 14 0A 14"), false, -4, false, {}},
        AsymmetryCase{"ShorterPositiveHalvesAreLengthenedWhenInverting", hex("0A 14 0A 14"), true,
                      -4, true, hex("10 0E 10")},
        AsymmetryCase{"HalfIsTruncatedTowardZero", hex("0A 0C 0A 0C"), false, 0, false, {}},
        AsymmetryCase{"MinusThreeHalvesIsMinusOne", hex("0A 0D 0A 0D"), true, -1, true,
                      hex("0C 0B 0C")},
        AsymmetryCase{"MarkersStayMarkers", hex("0D 07 00 00 0D 07"), false, 3, true,
                      hex("0A 0A 00 00 0A 0A")},
        AsymmetryCase{"MarkersDoNotCountInTheMeans", hex("00 07 0D 00 0D 07"), false, 3, true,
                      hex("00 0A 0A 00 0A 0A")},
        AsymmetryCase{"LoneLastByteIsCountedAndShortened", hex("14 0A 14"), false, 5, true,
                      hex("0F 0F 0F")},
        AsymmetryCase{"LengthsNeitherWrapNorBecomeMarkers", hex("2D 0A 02 0A FC 0A"), false, 45,
                      true, hex("01 37 01 37 CF 37")},
        AsymmetryCase{"LengthenedHalvesStopAt255", hex("FA FA 02 FA FA FA"), true, -41, true,
                      hex("D1 2B D1 FF D1")},
        AsymmetryCase{"EmptyStreamHasNoAsymmetry", {}, false, 0, false, {}},
        AsymmetryCase{"SilentStreamHasNoAsymmetry", hex("00 00 00 00"), false, 0, false, {}},
        AsymmetryCase{"OneSidedStreamHasNoAsymmetry", hex("00 05 00 09"), false, 0, false, {}},
        AsymmetryCase{"OneSidedStreamIsOnlyShiftedByOneWhenInverting", hex("00 05 00 09"), true, 0,
                      true, hex("05 00 09")}),
    [](const testing::TestParamInfo<AsymmetryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ferrotape
