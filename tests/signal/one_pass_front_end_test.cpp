// The classic front end reads a recording in one pass (reduction, filter, half-waves); the
// stages it fuses, run one after the other through their scratch files, must give the very
// same period stream, asymmetry line and timeline on every plain PCM layout.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/classic/classic_front_end.h"
#include "signal/front_end.h"
#include "signal/period_balance.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

// A tape-like signal at 16-bit scale: bursts of two tones with noise on a drifting zero line,
// separated by near silences (which reduce to the zero line itself) and by a long pause of one
// level (markers in the period stream).
std::vector<int> tapeSignal(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 900.0);
  std::vector<int> out;
  const double kPi = 3.141592653589793;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t phase = i % 20000;
    double v;
    if (phase >= 10000 && phase < 11500) {
      v = (random() % 200) - 100.0;  // silence: under one step of 8 bits
    } else if (phase >= 11500 && phase < 12300) {
      v = 9000.0;  // a motor gap held at one level
    } else {
      const double hz = (i / 441) % 2 ? 1200.0 : 2400.0;
      v = 14000.0 * std::sin(2 * kPi * hz * static_cast<double>(i) / 44100.0) + noise(random);
    }
    // A drift, and an offset that makes positive half-waves longer than negative ones.
    v += 6000.0 * std::sin(2 * kPi * static_cast<double>(i) / 30000.0) + 4000.0;
    out.push_back(static_cast<int>(std::clamp(v, -32768.0, 32767.0)));
  }
  return out;
}

// A plain PCM WAV of the signal on its last channel, with weaker noise on the others.
Bytes plainWav(int bits, int channels, std::size_t frames, unsigned seed) {
  const std::vector<int> tape = tapeSignal(frames, seed);
  std::mt19937 random(seed + 100);
  Bytes data;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      int v = c == channels - 1 ? tape[i] : static_cast<int>(random() % 2000) - 1000;
      if (bits == 8) {
        data.push_back(static_cast<std::uint8_t>((v >> 8) + 128));
      } else {
        data.push_back(static_cast<std::uint8_t>(v & 0xFF));
        data.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
      }
    }
  }
  return test::wavBytes(44100, channels, bits, data);
}

struct Result {
  Bytes periods;
  int asymmetry = 0;
  std::vector<std::string> lines;
  std::vector<double> seconds;  // of a few period stream offsets
};

Result finish(test::FrontEndContext& run, bool invert) {
  EXPECT_EQ(correctAsymmetry(run.ctx, run.stages, invert), status::kContinue);
  Result r;
  PeriodStream periods(run.stages.periods, run.stages.timeline, run.ctx.sampleRate);
  r.periods = test::streamBytes(*run.stages.periods);
  r.asymmetry = run.stages.asymmetry;
  r.lines = run.host.lines;
  for (std::int64_t offset : {std::int64_t{0}, std::int64_t{777}, std::int64_t{5000},
                              static_cast<std::int64_t>(r.periods.size()) - 1})
    r.seconds.push_back(periods.seconds(offset));
  return r;
}

Result staged(const Bytes& wav, bool filter, bool invert) {
  test::FrontEndContext run;
  run.setInput(wav);
  EXPECT_EQ(reduceWavInput(run.ctx), status::kContinue);
  if (filter)
    EXPECT_EQ(filterInput(run.ctx), status::kContinue);
  else
    run.ctx.input = run.ctx.scratch;
  EXPECT_EQ(extractHalfPeriods(run.ctx, run.stages), status::kContinue);
  return finish(run, invert);
}

Result onePass(const Bytes& wav, bool filter, bool invert) {
  test::FrontEndContext run;
  run.setInput(wav);
  run.ctx.filterWav = filter;
  EXPECT_EQ(extractHalfPeriodsFromRecording(run.ctx, run.stages), status::kContinue);
  EXPECT_FALSE(isOpen(run.ctx.averageScratch));
  EXPECT_FALSE(run.scratchExists(signal::kReducedFile));
  return finish(run, invert);
}

TEST(OnePassFrontEnd, GivesThePeriodStreamOfTheStagesRunOneByOne) {
  struct Layout {
    int bits;
    int channels;
    std::size_t frames;  // more than one read block of 65536, or a few samples
  };
  const Layout layouts[] = {{8, 1, 70000},  {8, 2, 70000},  {16, 1, 140000},
                            {16, 2, 70000}, {16, 3, 30000}, {16, 2, 200}};
  unsigned seed = 1;
  int balanced = 0;  // runs whose stream the asymmetry correction changed
  for (const Layout& l : layouts) {
    const Bytes wav = plainWav(l.bits, l.channels, l.frames, seed++);
    for (bool filter : {false, true}) {
      for (bool invert : {false, true}) {
        const Result expected = staged(wav, filter, invert);
        const Result got = onePass(wav, filter, invert);
        const std::string what = std::to_string(l.bits) + " bits, " + std::to_string(l.channels) +
                                 " channels, " + std::to_string(l.frames) + " frames" +
                                 (filter ? ", filtered" : "") + (invert ? ", inverted" : "");
        ASSERT_GT(expected.periods.size(), 2u) << what;
        EXPECT_EQ(got.periods, expected.periods) << what;
        EXPECT_EQ(got.asymmetry, expected.asymmetry) << what;
        EXPECT_EQ(got.lines, expected.lines) << what;
        EXPECT_EQ(got.seconds, expected.seconds) << what;
        if (got.asymmetry != 0) ++balanced;
      }
    }
  }
  EXPECT_GT(balanced, 0);
}

TEST(OnePassFrontEnd, RefusesWhatIsNotARecordingAndMakesNoPeriodFile) {
  test::FrontEndContext run;
  run.setInput(Bytes(300, 'x'));
  EXPECT_EQ(extractHalfPeriodsFromRecording(run.ctx, run.stages), status::kBadWavStructure);
  EXPECT_FALSE(run.scratchExists(signal::kPeriodFile));
  ASSERT_EQ(run.host.lines.size(), 1u);
  EXPECT_EQ(run.host.lines[0].rfind("Fichier illisible comme enregistrement : ", 0), 0u);
}

}  // namespace
}  // namespace ferrotape
