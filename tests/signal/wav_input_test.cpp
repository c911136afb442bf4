/*
 * Feeds reduceWavInput small WAVs from memory and longer ones from disk, then checks the scratch
 * stream, which holds one unsigned byte per complete frame. Each test puts its input into a
 * FrontEndContext, calls the reduction, and reads back the status, the log lines or the scratch
 * bytes. Plain 8-bit and 16-bit files are compared with fixed bytes and with formerReduction, a
 * second calculation of the same result. The remaining tests cover 24-bit stereo, channel mixing,
 * progress reports and a scratch file that cannot be created.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/classic/classic_front_end.h"
#include "signal/front_end.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::hex;

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Four bytes of data the reduction skips, then the samples.
Bytes skipped(const Bytes& samples) { return concat(hex("00 00 00 00"), samples); }

struct ReductionCase {
  // Becomes the suffix of the test name, so it must be unique within the suite and made of
  // letters, digits or underscores.
  const char* name;
  Bytes file;
  Bytes reduced;
  int sampleRate;
  // Counts the whole frame over all channels, not one channel's sample: 16-bit stereo expects 4.
  int bytesPerSample;
};

class WavReduction : public testing::TestWithParam<ReductionCase> {};

TEST_P(WavReduction, KeepsTheHighByteOfTheLastChannelOfEveryCompleteFrame) {
  const ReductionCase& c = GetParam();
  test::FrontEndContext run;
  run.setInput(c.file);
  ASSERT_EQ(reduceWavInput(run.ctx), status::kContinue) << run.host.joined();
  EXPECT_EQ(run.ctx.sampleRate, c.sampleRate);
  EXPECT_EQ(run.ctx.bytesPerSample, c.bytesPerSample);
  // A successful reduction hands over from one stream to the other: the input ends closed and the
  // scratch stream stays open.
  EXPECT_FALSE(isOpen(run.ctx.input));
  ASSERT_TRUE(isOpen(run.ctx.scratch));
  // The reduction leaves the position just past the last byte written. It is checked before
  // streamBytes goes through the stream.
  EXPECT_EQ(run.ctx.scratch->tell(), static_cast<std::int64_t>(c.reduced.size()));
  EXPECT_EQ(test::streamBytes(*run.ctx.scratch), c.reduced);
}

// Samples are little-endian, so the high byte comes last. In the stereo case the first frame 34 12
// 80 FF has FF as the right channel's high byte, and adding 80 gives 7F. In the partial-frame case
// 00 10 and 00 20 give 90 and A0, and the lone 00 gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavReduction,
    testing::Values(
        ReductionCase{"EightBitSamplesPassUnchanged",
                      test::wavBytes(44100, 1, 8, skipped(hex("80 00 FF 06"))), hex("80 00 FF 06"),
                      44100, 1},
        ReductionCase{"SixteenBitSamplesBecomeOffsetBinary",
                      test::wavBytes(44100, 1, 16, skipped(hex("00 00 FF 7F 00 80 FF FF"))),
                      hex("80 FF 00 7F"), 44100, 2},
        ReductionCase{"StereoGivesTheRightChannelsHighByte",
                      test::wavBytes(44100, 2, 16, skipped(hex("34 12 80 FF 00 00 00 7F"))),
                      hex("7F FF"), 44100, 4},
        ReductionCase{"EightBitStereoStaysUnsigned",
                      test::wavBytes(22050, 2, 8, skipped(hex("10 FA 80 80 FA 06"))),
                      hex("FA 80 06"), 22050, 2},
        ReductionCase{"PartialLastFrameIsDropped",
                      test::wavBytes(48000, 1, 16, skipped(hex("00 10 00 20 00"))), hex("90 A0"),
                      48000, 2},
        ReductionCase{"FirstFourBytesOfDataAreSkipped",
                      test::wavBytes(48000, 1, 8, hex("01 02 03 04 05 06")), hex("05 06"), 48000,
                      1},
        ReductionCase{"NothingButTheSkippedBytesGivesAnEmptyReduction",
                      test::wavBytes(8000, 1, 8, hex("01 02 03 04")),
                      {},
                      8000,
                      1}),
    [](const testing::TestParamInfo<ReductionCase>& info) { return info.param.name; });

// What the former fixed-offset reader made of a canonical PCM WAV: from byte 48 on, the last
// byte of each frame (block align at byte 32), offset binary unless the samples are 8-bit.
Bytes formerReduction(const Bytes& file) {
  // Reads only the low byte of the block align, so this serves frames of 1 to 255 bytes. A value
  // of 0 would keep the loop below from advancing.
  const std::size_t frame = file[32];
  const bool eightBit = file[34] == 8;
  Bytes out;
  // 48 is the 44-byte header plus the four skipped data bytes. The bound is tested on the frame's
  // end, so an incomplete last frame adds nothing.
  for (std::size_t at = 48; at + frame <= file.size(); at += frame)
    out.push_back(static_cast<std::uint8_t>(file[at + frame - 1] + (eightBit ? 0 : 0x80)));
  return out;
}

struct PlainWav {
  const char* name;
  int rate;
  int channels;
  int bits;
  // Frames generated, including those lost to the four skipped bytes: 70001 frames of 8-bit mono
  // reduce to 69997 bytes.
  int frames;
};

class PlainWavReduction : public testing::TestWithParam<PlainWav> {};

// Plain PCM WAVs give byte for byte the samples and the log lines the former reader gave.
TEST_P(PlainWavReduction, IsTheFormerReadersReduction) {
  const PlainWav& w = GetParam();
  // No padding is put in front: the reduction skips the first four bytes of the signal itself. In
  // every format listed here that is a whole number of frames, so the channels stay aligned.
  Bytes data;
  // A fixed seed makes every run produce the same file.
  std::uint32_t noise = 12345;
  const int bytes = w.bits / 8;
  for (int f = 0; f < w.frames; ++f) {
    // A square wave with noise on every channel at the same level, so that none is weak.
    int level = (f / 9) % 2 ? 90 : -90;
    for (int c = 0; c < w.channels; ++c) {
      // The arithmetic is unsigned, so it wraps modulo 2^32 instead of overflowing.
      noise = noise * 1103515245u + 12345u;
      // The noise term runs from -15 to 15, so v stays within -105 to 105 and fits a signed byte.
      int v = level + static_cast<int>((noise >> 16) % 31) - 15;
      if (bytes == 1) {
        // 8-bit WAV samples are unsigned around 128, so the values written lie between 23 and 233.
        data.push_back(static_cast<std::uint8_t>(v + 128));
      } else {
        // v becomes the high byte and noise fills the low byte. The extremes are -26880 and 27135,
        // inside the 16-bit range. A reader that took the low byte would return noise, not the
        // square wave.
        int s = v * 256 + static_cast<int>((noise >> 8) & 0xFF);
        data.push_back(static_cast<std::uint8_t>(s));
        data.push_back(static_cast<std::uint8_t>(s >> 8));
      }
    }
  }
  Bytes file = test::wavBytes(w.rate, w.channels, w.bits, data);
  test::TempDir dir;
  test::writeFile(dir.file("plain.wav"), file);
  test::FrontEndContext run;
  run.ctx.input = std::make_shared<ByteStream>(ByteStream::openRead(dir.file("plain.wav")));
  ASSERT_EQ(reduceWavInput(run.ctx), status::kContinue) << run.host.joined();
  Bytes expected = formerReduction(file);
  Bytes got = test::streamBytes(*run.ctx.scratch);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  std::vector<std::string> lines = {
      "Nombre d'octets par echantillon : " + std::to_string(w.channels * bytes),
      "Nombre d'echantillons par seconde : " + std::to_string(w.rate),
      "Analyse du fichier .wav, patientez..."};
  // The whole log is compared, so an extra format or channel line for a plain file would fail
  // here.
  EXPECT_EQ(run.host.lines, lines);
}

INSTANTIATE_TEST_SUITE_P(Files, PlainWavReduction,
                         testing::Values(PlainWav{"EightBitMono", 44100, 1, 8, 70001},
                                         PlainWav{"EightBitStereo", 22050, 2, 8, 5003},
                                         PlainWav{"SixteenBitMono", 48000, 1, 16, 200001},
                                         PlainWav{"SixteenBitStereo", 44100, 2, 16, 140002},
                                         PlainWav{"SixteenBitStereoLowRate", 11025, 2, 16, 777}),
                         [](const testing::TestParamInfo<PlainWav>& info) {
                           return info.param.name;
                         });

TEST(WavReductionLog, ShowsFrameSizeRateAndWaitLine) {
  test::FrontEndContext run;
  // 40 bytes of silence: four are skipped and nine stereo frames remain. With both channels
  // equally silent, no channel line is expected.
  run.setInput(test::wavBytes(22050, 2, 16, Bytes(40, 0)));
  ASSERT_EQ(reduceWavInput(run.ctx), status::kContinue);
  std::vector<std::string> expected = {"Nombre d'octets par echantillon : 4",
                                       "Nombre d'echantillons par seconde : 22050",
                                       "Analyse du fichier .wav, patientez..."};
  EXPECT_EQ(run.host.lines, expected);
}

// Other formats get one line naming their real format; a channel other than the last, one
// line naming it.
TEST(WavReductionLog, NamesTheFormatAndAChannelOtherThanTheLast) {
  Bytes data;
  for (int i = 0; i < 600; ++i) {  // 24-bit stereo, the tape on the left, the right dead
    // Changes sign every five frames, starting negative. -0x300000 is stored as 00 00 D0, and
    // 0x300000 as 00 00 30.
    int v = (i / 5) % 2 ? 0x300000 : -0x300000;
    for (int b = 0; b < 3; ++b) data.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    for (int b = 0; b < 3; ++b) data.push_back(0);
  }
  test::FrontEndContext run;
  run.setInput(test::wavBytes(96000, 2, 24, data));
  ASSERT_EQ(reduceWavInput(run.ctx), status::kContinue);
  // The accented letter is the single byte E9. The literal is split after it because the following
  // e would otherwise be read as another hex digit of the escape.
  std::vector<std::string> expected = {"Nombre d'octets par echantillon : 6",
                                       "Nombre d'echantillons par seconde : 96000",
                                       "WAV 24 bits, 2 voies",
                                       "Voie utilis\xE9"
                                       "e : 1 sur 2",
                                       "Analyse du fichier .wav, patientez..."};
  EXPECT_EQ(run.host.lines, expected);
  Bytes reduced = test::streamBytes(*run.ctx.scratch);
  // All 600 frames come out, so this format loses no leading data bytes, unlike the plain files
  // above.
  ASSERT_EQ(reduced.size(), 600u);
  // The high byte D0 plus 80 gives 50, which is 0x80 - 0x30. Index 5 is the first frame of the
  // positive half.
  EXPECT_EQ(reduced[0], 0x80 - 0x30);
  EXPECT_EQ(reduced[5], 0x80 + 0x30);

  test::FrontEndContext mixed;
  mixed.setInput(test::wavBytes(96000, 2, 24, data));
  mixed.ctx.options.channel = ChannelChoice::Mix;
  ASSERT_EQ(reduceWavInput(mixed.ctx), status::kContinue);
  EXPECT_EQ(mixed.host.lines[3],
            "Voies m\xE9lang\xE9"
            "es : 2");
  // The mix averages the channels: -0x30 on the left and 0 on the right give -0x18 around the
  // midpoint 0x80.
  EXPECT_EQ(test::streamBytes(*mixed.ctx.scratch)[0], 0x80 - 0x18);
}

TEST(WavReductionLog, ReducesAFileOnDiskLongerThanOneBuffer) {
  test::TempDir dir;
  // Four filler bytes for the reduction to skip, so that expected starts with the first generated
  // sample.
  Bytes data(4, 0);
  Bytes expected;
  for (int i = 0; i < 200001; ++i) {  // 16-bit mono, several read chunks, odd frame count
    data.push_back(static_cast<std::uint8_t>(i * 7));
    data.push_back(static_cast<std::uint8_t>(i * 13));
    // Adding 128 to the high byte gives offset binary. For i = 1 the sample is 07 0D and the
    // expected byte is 8D.
    expected.push_back(static_cast<std::uint8_t>(i * 13 + 128));
  }
  data.push_back(0x55);  // half a frame
  test::writeFile(dir.file("long.wav"), test::wavBytes(44100, 1, 16, data));
  test::FrontEndContext run;
  run.ctx.input = std::make_shared<ByteStream>(ByteStream::openRead(dir.file("long.wav")));
  ASSERT_EQ(reduceWavInput(run.ctx), status::kContinue);
  EXPECT_EQ(test::streamBytes(*run.ctx.scratch), expected);
}

// The host hears how far the reading is, rising to the whole file.
TEST(WavReductionLog, ReportsProgressUpToTheWhole) {
  struct ProgressHost : test::RecordingHost {
    void progress(double fraction) override { fractions.push_back(fraction); }
    std::vector<double> fractions;
  };
  // Declared before run, so it outlives the context that keeps a pointer to it.
  ProgressHost host;
  test::FrontEndContext run;
  run.ctx.host = &host;
  run.setInput(test::wavBytes(44100, 1, 8, Bytes(100000, 0x90)));
  ASSERT_EQ(reduceWavInput(run.ctx), status::kContinue);
  // Two reports are the least that can show both a partial fraction and the final 1.0. Stopping
  // here also keeps front and back off an empty vector.
  ASSERT_GE(host.fractions.size(), 2u);
  // Equal neighbours pass: the fraction may repeat but must not fall.
  EXPECT_TRUE(std::is_sorted(host.fractions.begin(), host.fractions.end()));
  EXPECT_GT(host.fractions.front(), 0.0);
  EXPECT_LT(host.fractions.front(), 1.0);
  EXPECT_DOUBLE_EQ(host.fractions.back(), 1.0);
}

TEST(WavReductionScratch, FileThatCannotBeCreatedEndsWithAnErrorStatus) {
  test::FrontEndContext run;
  run.setInput(test::wavOf8BitSamples(hex("10 20 30")));
  // A scratch directory that does not exist: the scratch file cannot be made in it.
  run.ctx.scratchDirectory = "/nonexistent-ferrotape-dir";
  EXPECT_EQ(reduceWavInput(run.ctx), status::kScratchFileFailed);
  // After the failure the context must not hold an open scratch stream.
  EXPECT_FALSE(isOpen(run.ctx.scratch));
  run.ctx.scratchDirectory.clear();
}

}  // namespace
}  // namespace ferrotape
