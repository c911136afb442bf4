#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/classic/classic_front_end.h"
#include "signal/classic/sample_stages.h"
#include "signal/front_end.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

struct Filtered {
  Bytes average;
  Bytes output;
};

// Runs the filter on raw1 = samples and returns the two files it writes.
Filtered filter(const Bytes& samples) {
  test::FrontEndContext run;
  if (samples.empty())  // 50 bytes, but no complete frame of 4 bytes after offset 48
    run.setInput(test::wavBytes(44100, 2, 16, Bytes(6, 0)));
  else
    run.setInput(test::wavOf8BitSamples(samples));
  EXPECT_EQ(reduceWavInput(run.ctx), status::kContinue);
  StreamHandle raw1 = run.ctx.scratch;
  EXPECT_EQ(filterInput(run.ctx), status::kContinue);
  EXPECT_FALSE(isOpen(raw1));
  EXPECT_FALSE(isOpen(run.ctx.averageScratch));
  EXPECT_TRUE(isOpen(run.ctx.input));
  EXPECT_EQ(run.ctx.input->tell(), static_cast<std::int64_t>(samples.size()));
  return {run.scratchFile(signal::kAverageFile), test::streamBytes(*run.ctx.input)};
}

int deadBand(int v) {
  v = std::clamp(v, 0, 255);
  return v >= 121 && v <= 135 ? 128 : v;
}

// What the filter must give, computed the slow way: sample n (from 1) less the rounded mean of
// samples n-127 to n+128, or less 128 within 128 samples of either end.
Bytes reference(const Bytes& s) {
  const auto n = static_cast<long>(s.size());
  Bytes out;
  for (long i = 1; i <= n; ++i) {
    int mean = 128;
    if (n >= 256 && i >= 129 && i <= n - 128) {
      long sum = 128;
      for (long j = i - 127; j <= i + 128; ++j) sum += s[static_cast<std::size_t>(j - 1)];
      mean = static_cast<int>(sum / 256);
    }
    out.push_back(
        static_cast<std::uint8_t>(deadBand(s[static_cast<std::size_t>(i - 1)] - mean + 128)));
  }
  return out;
}

TEST(InputFilter, ShortRecordingOnlyGetsTheDeadBand) {
  Bytes samples;
  for (int v = 0; v < 256; ++v) samples.push_back(static_cast<std::uint8_t>(v));
  Filtered f = filter(samples);
  EXPECT_EQ(f.average, Bytes(256, 128));
  Bytes expected = samples;
  for (int v = 121; v <= 135; ++v) expected[static_cast<std::size_t>(v)] = 128;
  EXPECT_EQ(f.output, expected);
}

TEST(InputFilter, EmptyRecordingGivesEmptyOutputAndANeutralAverage) {
  Filtered f = filter({});
  EXPECT_EQ(f.average, Bytes(256, 128));
  EXPECT_TRUE(f.output.empty());
}

TEST(InputFilter, ConstantLevelIsRemovedExceptAtBothEnds) {
  Filtered f = filter(Bytes(1000, 200));
  ASSERT_EQ(f.average.size(), 1000u);
  ASSERT_EQ(f.output.size(), 1000u);
  Bytes expected(1000, 128);
  std::fill(expected.begin(), expected.begin() + 128, 200);
  std::fill(expected.end() - 128, expected.end(), 200);
  EXPECT_EQ(f.output, expected);
}

TEST(InputFilter, ExtremesAreClamped) {
  Bytes spike(600, 0);
  spike[300] = 255;  // mean 1 around it: 382 clamps to 255
  EXPECT_EQ(filter(spike).output[300], 255);
  Bytes dip(600, 255);
  dip[300] = 0;  // mean 254 around it: -126 clamps to 0
  EXPECT_EQ(filter(dip).output[300], 0);
}

TEST(InputFilter, StepComesBackToTheLineAwayFromIt) {
  Bytes samples(600, 100);
  std::fill(samples.begin() + 300, samples.end(), 156);
  Filtered f = filter(samples);
  EXPECT_EQ(f.output, reference(samples));
  for (std::size_t i = 128; i < 600 - 128; ++i)
    if (i < 300 - 128 || i >= 300 + 128) {
      EXPECT_EQ(f.output[i], 128) << "sample index " << i;
    }
  EXPECT_NE(f.output[299], 128);
  EXPECT_NE(f.output[300], 128);
}

TEST(InputFilter, WindowIsCentredOnEverySampleOfALongNoisyRecording) {
  // Longer than one read chunk of the filter, with a slow drift under the noise.
  std::mt19937 random(7);
  Bytes samples;
  for (int i = 0; i < 140000; ++i) {
    int drift = (i / 700) % 80;
    samples.push_back(static_cast<std::uint8_t>(
        std::clamp(60 + drift + static_cast<int>(random() % 120), 0, 255)));
  }
  Filtered f = filter(samples);
  EXPECT_EQ(f.output, reference(samples));
  ASSERT_EQ(f.average.size(), samples.size());
  EXPECT_EQ(Bytes(f.average.begin(), f.average.begin() + 128), Bytes(128, 128));
  EXPECT_EQ(Bytes(f.average.end() - 128, f.average.end()), Bytes(128, 128));
}

// The filter as a stream, fed in blocks of any size, gives what the two passes over scratch
// files give: the same window, the same ends, whatever the lengths around its 128-sample lag
// and its internal blocks.
TEST(InputFilter, StreamedInBlocksOfAnySizeGivesWhatTheTwoPassesGive) {
  std::mt19937 random(11);
  auto noisy = [&](std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) {
      int drift = static_cast<int>(i / 300 % 90);
      out.push_back(static_cast<std::uint8_t>(
          std::clamp(40 + drift + static_cast<int>(random() % 140), 0, 255)));
    }
    return out;
  };
  Bytes extremes(5000, 0);
  for (std::size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i / 37) % 2 ? 255 : 0;
  const std::vector<Bytes> recordings = {{},           noisy(1),     noisy(127), noisy(128),
                                         noisy(129),   noisy(255),   noisy(256), noisy(257),
                                         noisy(40000), noisy(70001), extremes};
  const std::size_t blockSizes[] = {1, 3, 128, 129, 1000, 16384, 16385, 70001};
  for (const Bytes& samples : recordings) {
    const Bytes expected = filter(samples).output;
    for (std::size_t block : blockSizes) {
      signal::DriftFilter drift;
      Bytes out(samples.size() + 128);
      std::size_t produced = 0;
      for (std::size_t at = 0; at < samples.size(); at += block) {
        std::size_t n = std::min(block, samples.size() - at);
        produced += drift.push(samples.data() + at, n, out.data() + produced);
      }
      produced += drift.finish(out.data() + produced);
      out.resize(produced);
      EXPECT_EQ(out, expected) << samples.size() << " samples in blocks of " << block;
    }
  }
}

TEST(InputFilter, ScratchFileThatCannotBeCreatedEndsWithAnErrorStatus) {
  test::FrontEndContext run;
  run.setInput(test::wavOf8BitSamples(Bytes(10, 140)));
  ASSERT_EQ(reduceWavInput(run.ctx), status::kContinue);
  // A directory where the average file should go: the file cannot be created.
  ASSERT_TRUE(std::filesystem::create_directory(scratchFilePath(run.ctx, signal::kAverageFile)));
  EXPECT_EQ(filterInput(run.ctx), status::kScratchFileFailed);
}

}  // namespace
}  // namespace ferrotape
