#include <gtest/gtest.h>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::hex;

// 48 bytes of header as the reducer sees it: "WAVE" at 8, the rate at 24, block align at 32,
// bits per sample at 34 (0: not given).
Bytes header(const char* tag, Bytes rate, int blockAlign, int bits = 0) {
  Bytes h(48, 0);
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<std::uint8_t>(tag[i]);
  for (std::size_t i = 0; i < rate.size(); ++i) h[24 + i] = rate[i];
  h[32] = static_cast<std::uint8_t>(blockAlign);
  h[34] = static_cast<std::uint8_t>(bits);
  return h;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ReductionCase {
  const char* name;
  Bytes file;
  StatusCode status;
  Bytes reduced;
  int sampleRate;
  int bytesPerSample;
};

class WavReduction : public testing::TestWithParam<ReductionCase> {};

TEST_P(WavReduction, KeepsTheLastByteOfEveryCompleteFrame) {
  const ReductionCase& c = GetParam();
  test::FrontEndContext run;
  run.setInput(c.file);
  EXPECT_EQ(reduceWavInput(run.ctx), c.status);
  if (c.status != status::kContinue) {
    EXPECT_TRUE(run.host.lines.empty());
    EXPECT_FALSE(run.ctx.scratch);
    EXPECT_TRUE(isOpen(run.ctx.input)) << "the run's clean-up closes a rejected input";
    EXPECT_FALSE(run.scratchExists(signal::kReducedFile));
    return;
  }
  EXPECT_EQ(run.ctx.sampleRate, c.sampleRate);
  EXPECT_EQ(run.ctx.bytesPerSample, c.bytesPerSample);
  EXPECT_FALSE(isOpen(run.ctx.input));
  ASSERT_TRUE(isOpen(run.ctx.scratch));
  EXPECT_EQ(run.ctx.scratch->tell(), static_cast<std::int64_t>(c.reduced.size()));
  EXPECT_EQ(test::streamBytes(*run.ctx.scratch), c.reduced);
}

const Bytes kRate44100 = hex("44 AC 00");

INSTANTIATE_TEST_SUITE_P(
    Cases, WavReduction,
    testing::Values(
        ReductionCase{"FileOf49BytesIsRejected",
                      concat(header("WAVE", kRate44100, 1), hex("80")),
                      status::kBadWavStructure,
                      {},
                      0,
                      0},
        ReductionCase{"EmptyFileIsRejected", {}, status::kBadWavStructure, {}, 0, 0},
        ReductionCase{"NoWaveTagIsRejected",
                      concat(header("WAVF", kRate44100, 1), hex("80 80 80")),
                      status::kBadWavStructure,
                      {},
                      0,
                      0},
        ReductionCase{"FileOf50BytesGivesItsLastTwoSamples",
                      concat(header("WAVE", kRate44100, 1), hex("10 F0")), status::kContinue,
                      hex("10 F0"), 44100, 1},
        ReductionCase{"FileOf50BytesWith16BitFramesGivesOne",
                      concat(header("WAVE", kRate44100, 2), hex("00 7F")), status::kContinue,
                      hex("FF"), 44100, 2},
        ReductionCase{"FileOf50BytesWithThreeByteFramesGivesNothing",
                      concat(header("WAVE", kRate44100, 3), hex("00 7F")),
                      status::kContinue,
                      {},
                      44100,
                      3},
        ReductionCase{"StereoGivesTheRightChannelsHighByte",
                      concat(header("WAVE", kRate44100, 4), hex("34 12 80 FF 00 00 00 7F")),
                      status::kContinue, hex("7F FF"), 44100, 4},
        ReductionCase{"SixteenBitSamplesBecomeOffsetBinary",
                      concat(header("WAVE", kRate44100, 2), hex("00 00 FF 7F 00 80 FF FF")),
                      status::kContinue, hex("80 FF 00 7F"), 44100, 2},
        ReductionCase{"EightBitSamplesPassUnchanged",
                      concat(header("WAVE", kRate44100, 1), hex("80 00 FF 06")), status::kContinue,
                      hex("80 00 FF 06"), 44100, 1},
        ReductionCase{"EightBitStereoStaysUnsigned",
                      concat(header("WAVE", kRate44100, 2, 8), hex("10 FA 80 80 FA 06")),
                      status::kContinue, hex("FA 80 06"), 44100, 2},
        ReductionCase{"SixteenBitMonoDeclaredAsSuchIsSigned",
                      concat(header("WAVE", kRate44100, 2, 16), hex("10 FA 80 80")),
                      status::kContinue, hex("7A 00"), 44100, 2},
        ReductionCase{"PartialLastFrameIsDropped",
                      concat(header("WAVE", kRate44100, 2), hex("00 10 00 20 00")),
                      status::kContinue, hex("90 A0"), 44100, 2},
        ReductionCase{"RateKeepsOnlyItsLow24Bits",
                      concat(header("WAVE", hex("44 AC 01 07"), 1), hex("80 80")),
                      status::kContinue, hex("80 80"), 0x01AC44, 1},
        ReductionCase{"FileWithoutRiffTagIsAccepted",
                      concat(header("WAVE", hex("22 56"), 1), hex("01 02 03")), status::kContinue,
                      hex("01 02 03"), 22050, 1},
        ReductionCase{"BlockAlignZeroGivesAnEmptyReduction",
                      concat(header("WAVE", kRate44100, 0), hex("01 02 03")),
                      status::kContinue,
                      {},
                      44100,
                      0},
        ReductionCase{"HeaderBytesFromOffset48AreSamples",
                      test::wavBytes(48000, 1, 8, hex("01 02 03 04 05 06")), status::kContinue,
                      hex("05 06"), 48000, 1}),
    [](const testing::TestParamInfo<ReductionCase>& info) { return info.param.name; });

TEST(WavReductionLog, ShowsFrameSizeRateAndWaitLine) {
  test::FrontEndContext run;
  run.setInput(test::wavBytes(22050, 2, 16, Bytes(40, 0)));
  ASSERT_EQ(reduceWavInput(run.ctx), status::kContinue);
  std::vector<std::string> expected = {"Nombre d'octets par echantillon : 4",
                                       "Nombre d'echantillons par seconde : 22050",
                                       "Analyse du fichier .wav, patientez..."};
  EXPECT_EQ(run.host.lines, expected);
}

TEST(WavReductionLog, ReducesAFileOnDiskLongerThanOneBuffer) {
  test::TempDir dir;
  Bytes data(4, 0);
  Bytes expected;
  for (int i = 0; i < 200001; ++i) {  // 16-bit mono, several read chunks, odd frame count
    data.push_back(static_cast<std::uint8_t>(i * 7));
    data.push_back(static_cast<std::uint8_t>(i * 13));
    expected.push_back(static_cast<std::uint8_t>(i * 13 + 128));
  }
  data.push_back(0x55);  // half a frame
  test::writeFile(dir.file("long.wav"), test::wavBytes(44100, 1, 16, data));
  test::FrontEndContext run;
  run.ctx.input = std::make_shared<ByteStream>(ByteStream::openRead(dir.file("long.wav")));
  ASSERT_EQ(reduceWavInput(run.ctx), status::kContinue);
  EXPECT_EQ(test::streamBytes(*run.ctx.scratch), expected);
}

TEST(WavReductionScratch, FileThatCannotBeCreatedEndsWithAnErrorStatus) {
  test::FrontEndContext run;
  run.setInput(test::wavOf8BitSamples(hex("10 20 30")));
  // A scratch directory that does not exist: the scratch file cannot be made in it.
  run.ctx.scratchDirectory = "/nonexistent-ferrotape-dir";
  EXPECT_EQ(reduceWavInput(run.ctx), status::kScratchFileFailed);
  EXPECT_FALSE(isOpen(run.ctx.scratch));
  run.ctx.scratchDirectory.clear();
}

}  // namespace
}  // namespace ferrotape
