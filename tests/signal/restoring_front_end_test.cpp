// The restoring front end: half-waves found through noise, hum and level changes, the polarity
// found from the pairing, the stream's timeline and the histogram's counts.
#include "signal/restoring/restoring_front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"
#include "signal/signal_band.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

constexpr double kRate = 44100;

// A tape signal built as its half-waves: lengths in samples, alternately positive and negative,
// band-limited a little as a playback head does, so that edges take a few samples.
struct Tape {
  std::vector<double> samples;
  std::vector<double> edges;  // sample times where the level changes sign
};

Tape squareTape(const std::vector<int>& halves, double amplitude, int leadIn) {
  Tape t;
  t.samples.assign(static_cast<std::size_t>(leadIn), 0.0);
  double level = amplitude;
  for (int h : halves) {
    t.edges.push_back(static_cast<double>(t.samples.size()) - 0.5);
    t.samples.insert(t.samples.end(), static_cast<std::size_t>(h), level);
    level = -level;
  }
  t.edges.push_back(static_cast<double>(t.samples.size()) - 0.5);
  t.samples.insert(t.samples.end(), static_cast<std::size_t>(leadIn), 0.0);
  // A 3-tap smoothing: the edges' middle stays where it was.
  std::vector<double> s = t.samples;
  for (std::size_t i = 1; i + 1 < s.size(); ++i)
    t.samples[i] = 0.25 * s[i - 1] + 0.5 * s[i] + 0.25 * s[i + 1];
  return t;
}

// Random bits as an MO5 signal: a 0 is one long half, a 1 two short ones.
std::vector<int> mo5Halves(int bits, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> halves;
  for (int i = 0; i < bits; ++i) {
    if (rng() & 1) {
      halves.push_back(18);
      halves.push_back(19);
    } else {
      halves.push_back(37);
    }
  }
  return halves;
}

double rms(const std::vector<double>& x) {
  double sum = 0;
  std::size_t n = 0;
  for (double v : x)
    if (v != 0) {
      sum += v * v;
      ++n;
    }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

struct Wear {
  const char* name;
  double level;      // gain on the tape signal
  double snrDb;      // white noise, full band (none when above 100)
  double humDb;      // 50 Hz relative to the signal's RMS (none when above 100)
  double offset;     // DC
  double tolerance;  // samples
};

class HalfWaveFinding : public testing::TestWithParam<Wear> {};

// Every edge of the tape is found once, within the tolerance, and nothing else is found.
TEST_P(HalfWaveFinding, FindsEachEdgeOnceAndNothingElse) {
  const Wear& w = GetParam();
  Tape tape = squareTape(mo5Halves(600, 7), 0.5 * w.level, 2000);
  std::mt19937 rng(11);
  const double signalRms = rms(tape.samples);
  std::normal_distribution<double> noise(0.0, signalRms / std::pow(10.0, w.snrDb / 20));
  std::vector<float> input(tape.samples.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    double v = tape.samples[i] + w.offset;
    if (w.snrDb < 100) v += noise(rng);
    if (w.humDb < 100)
      v += signalRms * std::pow(10.0, w.humDb / 20) * std::numbers::sqrt2 *
           std::sin(2 * std::numbers::pi * 50 * static_cast<double>(i) / kRate);
    input[i] = static_cast<float>(v);
  }

  signal::HalfWaveFinder finder(kRate, {600, 1200});
  std::vector<signal::Crossing> found;
  // In uneven blocks, as a reader hands them over.
  for (std::size_t at = 0; at < input.size();) {
    std::size_t n = std::min<std::size_t>(1000 + at % 777, input.size() - at);
    finder.push(input.data() + at, n, found);
    at += n;
  }

  // The filters delay the signal by a few samples: the median offset of the crossings to
  // their nearest edges.
  ASSERT_GE(found.size(), 3u);
  auto nearestEdge = [&tape](double t) {
    auto it = std::lower_bound(tape.edges.begin(), tape.edges.end(), t);
    double best = 1e9;
    if (it != tape.edges.end()) best = *it - t;
    if (it != tape.edges.begin() && std::fabs(*(it - 1) - t) < std::fabs(best))
      best = *(it - 1) - t;
    return best;
  };
  std::vector<double> offsets;
  for (const auto& f : found) offsets.push_back(-nearestEdge(f.time));
  std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
  const double delay = offsets[offsets.size() / 2];
  // Each inner edge must have a crossing near it.
  std::vector<double> times;
  for (const auto& f : found) times.push_back(f.time - delay);
  std::size_t matched = 0;
  double worst = 0;
  for (std::size_t e = 1; e + 1 < tape.edges.size(); ++e) {
    auto it = std::lower_bound(times.begin(), times.end(), tape.edges[e]);
    double error = 1e9;
    if (it != times.end()) error = *it - tape.edges[e];
    if (it != times.begin() && std::fabs(*(it - 1) - tape.edges[e]) < std::fabs(error))
      error = *(it - 1) - tape.edges[e];
    if (std::fabs(error) <= 6) {
      ++matched;
      worst = std::max(worst, std::fabs(error));
    }
  }
  const std::size_t inner = tape.edges.size() - 2;
  EXPECT_EQ(matched, inner) << "edges missed";
  // Within the tone nothing is added (hiss in the silences around it is another matter).
  const double toneStart = tape.edges.front() + delay, toneEnd = tape.edges.back() + delay;
  std::size_t inTone = 0;
  for (const auto& f : found)
    if (f.time > toneStart + 3 && f.time < toneEnd - 3) ++inTone;
  EXPECT_LE(inTone, inner) << "crossings added";
  EXPECT_LE(worst, w.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, HalfWaveFinding,
                         testing::Values(Wear{"Clean", 1.0, 999, 999, 0.0, 2.5},
                                         Wear{"Minus40dBFS", 0.02, 999, 999, 0.0, 2.5},
                                         Wear{"Noise8dB", 1.0, 8, 999, 0.0, 5.0},
                                         Wear{"HumAt0dB", 1.0, 999, 0, 0.0, 5.0},
                                         Wear{"HalfScaleOffset", 1.0, 999, 999, 0.3, 3.0}),
                         [](const testing::TestParamInfo<Wear>& info) { return info.param.name; });

// Hiss in the silences around a tone makes no half-waves when the recording starts with hiss
// (the floor is learnt there); a recording that starts with the tone itself keeps all of it
// (its regular half-waves pass at once).
struct Silences {
  const char* name;
  bool startsWithTone;
  double snrDb;  // tone RMS over the hiss's, full band
};

class Squelch : public testing::TestWithParam<Silences> {};

TEST_P(Squelch, HissMakesNoHalfWavesAndTheToneKeepsItsEdges) {
  const Silences& c = GetParam();
  const std::size_t silence = static_cast<std::size_t>(kRate / 2);
  Tape tape = squareTape(mo5Halves(800, 5), 0.5, 0);
  const double signalRms = rms(tape.samples);
  std::vector<double> samples;
  const std::size_t toneStart = c.startsWithTone ? 0 : silence;
  samples.assign(toneStart, 0.0);
  samples.insert(samples.end(), tape.samples.begin(), tape.samples.end());
  const std::size_t toneEnd = samples.size();
  samples.resize(toneEnd + silence, 0.0);
  std::mt19937 rng(21);
  std::normal_distribution<double> hiss(0.0, signalRms / std::pow(10.0, c.snrDb / 20));
  std::vector<float> input(samples.size());
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<float>(samples[i] + hiss(rng));

  signal::HalfWaveFinder finder(kRate, {600, 1200});
  std::vector<signal::Crossing> found;
  finder.push(input.data(), input.size(), found);
  finder.finish(found);

  // After the tone the envelope needs a few of its periods to fall back to the hiss; the gap
  // before the tone ends at the hiss's last crossing before it.
  const double settle = 0.025 * kRate;
  const double lead = 0.002 * kRate;
  std::vector<double> inHiss, inTone;
  for (const auto& f : found)
    (f.time < static_cast<double>(toneStart) - lead ||
             f.time > static_cast<double>(toneEnd) + settle
         ? inHiss
         : inTone)
        .push_back(f.time);
  if (!c.startsWithTone) {
    EXPECT_TRUE(inHiss.empty()) << inHiss.size() << " crossings in hiss, the first at "
                                << (inHiss.empty() ? 0.0 : inHiss.front());
  }
  // Every edge after the tone's first few is found, within a few samples of the filters'
  // delay (the median offset).
  ASSERT_GE(inTone.size(), 16u);
  std::vector<double> edges;
  for (std::size_t e = 8; e + 1 < tape.edges.size(); ++e)
    edges.push_back(tape.edges[e] + static_cast<double>(toneStart));
  auto nearest = [](const std::vector<double>& times, double t) {
    auto it = std::lower_bound(times.begin(), times.end(), t);
    double best = 1e9;
    if (it != times.end()) best = *it - t;
    if (it != times.begin() && std::fabs(*(it - 1) - t) < std::fabs(best)) best = *(it - 1) - t;
    return best;
  };
  std::vector<double> offsets;
  for (double e : edges) offsets.push_back(nearest(inTone, e));
  std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
  const double delay = offsets[offsets.size() / 2];
  std::size_t missed = 0;
  for (double e : edges)
    if (std::fabs(nearest(inTone, e + delay)) > 5) ++missed;
  EXPECT_EQ(missed, 0u) << "of " << edges.size() << " edges";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Squelch,
    testing::Values(Silences{"HissFirst12dB", false, 12}, Silences{"HissFirst6dB", false, 6},
                    Silences{"ToneFirst12dB", true, 12}, Silences{"ToneFirst6dB", true, 6}),
    [](const testing::TestParamInfo<Silences>& info) { return info.param.name; });

// A 16-bit mono WAV of the samples (full scale 1.0).
Bytes wav16(const std::vector<double>& samples, int rate = 44100) {
  Bytes data;
  for (double v : samples) {
    auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    data.push_back(static_cast<std::uint8_t>(s & 0xFF));
    data.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return test::wavBytes(rate, 1, 16, data);
}

// Alice-like bits: each a full period of two equal halves, 10+10 or 20+20 samples.
std::vector<int> fullPeriodHalves(int bits, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> halves;
  for (int i = 0; i < bits; ++i) {
    int h = (rng() & 1) ? 10 : 20;
    halves.push_back(h);
    halves.push_back(h);
  }
  return halves;
}

std::vector<int> fullPeriods(PeriodStream& stream) {
  std::vector<int> periods;
  for (int p = stream.read(PeriodMode::FullPeriods); p >= 0;
       p = stream.read(PeriodMode::FullPeriods))
    if (p > 0) periods.push_back(p);
  return periods;
}

TEST(RestoringFrontEnd, LogsTheModeAndGivesTheSamePeriodsInEitherPolarity) {
  std::vector<int> halves = fullPeriodHalves(400, 3);
  Tape tape = squareTape(halves, 0.4, 3000);
  std::vector<double> inverted = tape.samples;
  for (double& v : inverted) v = -v;

  std::vector<std::vector<int>> periods;
  std::vector<std::string> asymmetryLines;
  for (const auto* samples : {&tape.samples, &inverted}) {
    test::FrontEndContext run;
    run.ctx.options.restore = true;
    run.setInput(wav16(*samples));
    ASSERT_EQ(run.prepare(PeriodMode::FullPeriods, true, {1100, 2100}), status::kContinue);
    ASSERT_EQ(run.host.lines.size(), 19u);
    EXPECT_EQ(run.host.lines[2],
              "Mode de lecture : restauration du signal (filtre de bande, seuil adaptatif)");
    EXPECT_EQ(run.host.lines[3], "Analyse du fichier .wav, patientez...");
    EXPECT_EQ(run.host.questions, std::vector<int>{2});
    asymmetryLines.push_back(run.host.lines[4]);
    periods.push_back(fullPeriods(run.periods));
  }
  EXPECT_EQ(asymmetryLines[0].find("Inversion"), std::string::npos) << asymmetryLines[0];
  EXPECT_NE(asymmetryLines[1].find(" - Inversion de phase d\xE9tect\xE9"
                                   "e"),
            std::string::npos)
      << asymmetryLines[1];
  // Every bit, as a full period of 20 or 40 samples (give or take one), in both.
  for (const auto& p : periods) {
    ASSERT_GE(p.size(), halves.size() / 2 - 1);
    std::size_t good = 0;
    for (std::size_t i = 0; i < halves.size() / 2; ++i) {
      int expected = halves[2 * i] * 2;
      for (std::size_t j = i; j < std::min(p.size(), i + 3); ++j)
        if (std::abs(p[j] - expected) <= 1) {
          ++good;
          break;
        }
    }
    EXPECT_GE(good * 10, halves.size() / 2 * 8);
  }
  EXPECT_LE(std::max(periods[0].size(), periods[1].size()) -
                std::min(periods[0].size(), periods[1].size()),
            1u);
}

TEST(RestoringFrontEnd, RunsTwiceInOneConversionAndAsksOnlyWhenTold) {
  Tape tape = squareTape(fullPeriodHalves(200, 5), 0.4, 2000);
  test::FrontEndContext run;
  run.ctx.options.restore = true;
  run.setInput(wav16(tape.samples));
  ASSERT_EQ(run.prepare(PeriodMode::FullPeriods), status::kContinue);
  Bytes first = test::streamBytes(*run.periods.bytes());
  // The second chance: the stream of the first pass is closed, the recording opened anew.
  run.periods = PeriodStream();
  run.setInput(wav16(tape.samples));
  ASSERT_EQ(run.prepare(PeriodMode::FullPeriods, false), status::kContinue);
  EXPECT_EQ(test::streamBytes(*run.periods.bytes()), first);
  EXPECT_EQ(run.host.questions, std::vector<int>{2});
  EXPECT_EQ(run.host.lines.size(), 38u);
}

// At 22050 Hz a 4.6 kHz tone has 2.4 samples per half-wave: in whole samples its full periods
// come out as 4 or 5, up to 0.8 of a sample off, as far as a VG5000 1 bit that lost a cycle is from
// a 0 bit. The stream keeps the crossings' fractions: the decoders are told its own rate.
TEST(RestoringFrontEnd, AtALowRateTheStreamKeepsFractionsOfASample) {
  constexpr int kLowRate = 22050;
  constexpr double kHz = 4410 * 1.04;
  std::vector<double> samples(4000, 0.0);
  for (int i = 0; i < 20000; ++i)
    samples.push_back(0.5 * std::sin(2 * std::numbers::pi * kHz * i / kLowRate));
  samples.insert(samples.end(), 4000, 0.0);
  test::FrontEndContext run;
  run.ctx.options.restore = true;
  run.setInput(wav16(samples, kLowRate));
  ASSERT_EQ(run.prepare(PeriodMode::FullPeriods, true, {1200, 4410}), status::kContinue);
  ASSERT_GT(run.ctx.sampleRate, kLowRate);
  const double period = run.ctx.sampleRate / kHz;
  std::vector<int> periods = fullPeriods(run.periods);
  ASSERT_GT(periods.size(), 2000u);
  std::size_t off = 0;
  for (std::size_t i = 10; i + 10 < periods.size(); ++i)
    off += std::fabs(periods[i] - period) > 0.5 * run.ctx.sampleRate / kLowRate ? 1 : 0;
  EXPECT_EQ(off, 0u) << "of " << periods.size() << " periods of " << period;
  // Times read back stay in the recording's seconds.
  EXPECT_NEAR(run.periods.seconds(40), 4000.0 / kLowRate, 0.002);
}

// A header may claim any rate: one of a few hertz keeps whole samples, or every sample would
// become thousands of stream units and the stream, of markers, thousands of times the file.
TEST(RestoringFrontEnd, ARateOfAFewHertzKeepsWholeSamples) {
  std::vector<double> samples;
  for (int i = 0; i < 4000; ++i) samples.push_back(i % 2 ? 0.5 : -0.5);
  test::FrontEndContext run;
  run.ctx.options.restore = true;
  run.setInput(wav16(samples, 4));
  ASSERT_EQ(run.prepare(PeriodMode::FullPeriods, true, {1, 2}), status::kContinue);
  EXPECT_EQ(run.ctx.sampleRate, 4);
  EXPECT_LE(test::streamBytes(*run.periods.bytes()).size(), samples.size());
}

TEST(RestoringFrontEnd, ARecordingItCannotReadEndsWithTheReadersStatus) {
  test::FrontEndContext run;
  run.ctx.options.restore = true;
  run.setInput(Bytes(100, 'x'));
  EXPECT_EQ(run.prepare(PeriodMode::FullPeriods), status::kBadWavStructure);
  EXPECT_TRUE(run.host.questions.empty());
}

// A tone burst starting at a known time, after silence: the time of its first half-wave, read
// back from the stream's offset, is within 10 ms with either front end and either polarity.
struct TimelineCase {
  const char* name;
  bool restore;
  bool invert;
  int rate;
};

class Timeline : public testing::TestWithParam<TimelineCase> {};

TEST_P(Timeline, PlacesABurstWithinTenMilliseconds) {
  const TimelineCase& c = GetParam();
  const double scale = c.rate / kRate;
  std::vector<double> samples;
  std::vector<double> starts;
  std::mt19937 rng(4);
  // Three bursts of full periods at odd times, each after a silence with a little hiss.
  std::normal_distribution<double> hiss(0.0, 0.002);
  for (double at : {1.234, 2.718, 4.669}) {
    while (samples.size() < static_cast<std::size_t>(at * c.rate)) samples.push_back(hiss(rng));
    starts.push_back(static_cast<double>(samples.size()) / c.rate);
    double level = 0.5;
    for (int h : fullPeriodHalves(300, static_cast<unsigned>(at * 10))) {
      samples.insert(samples.end(), static_cast<std::size_t>(std::lround(h * scale)), level);
      level = -level;
    }
  }
  samples.insert(samples.end(), static_cast<std::size_t>(c.rate / 2), 0.0);

  test::FrontEndContext run;
  run.ctx.options.restore = c.restore;
  run.ctx.invertPhase = c.invert;
  run.ctx.options.invertPhase = c.invert;
  run.setInput(wav16(samples, c.rate));
  ASSERT_EQ(run.prepare(PeriodMode::FullPeriods, true, {1100, 2100}), status::kContinue);

  // The start of each burst: the first of 8 half-waves in a row of tone lengths after a marker.
  ByteStream& in = *run.periods.bytes();
  in.seek(0);
  Bytes stream = test::streamBytes(in);
  std::vector<double> found;
  // The stream's lengths count in units of the rate the decoders are given.
  const double units = run.ctx.sampleRate / kRate;
  const int shortest = static_cast<int>(8 * units);
  const int longest = static_cast<int>(23 * units);
  bool afterMarker = false;
  for (std::size_t i = 0; i + 8 < stream.size(); ++i) {
    if (stream[i] == 0) {
      afterMarker = true;
      continue;
    }
    if (!afterMarker) continue;
    bool tone = true;
    for (std::size_t k = i; k < i + 8; ++k)
      tone = tone && stream[k] >= shortest && stream[k] <= longest;
    if (!tone) continue;
    found.push_back(run.periods.seconds(static_cast<std::int64_t>(i)));
    afterMarker = false;
  }
  ASSERT_EQ(found.size(), starts.size());
  for (std::size_t b = 0; b < starts.size(); ++b) EXPECT_NEAR(found[b], starts[b], 0.010);
  // Looking the time up leaves the decoder where it was.
  in.seek(17);
  run.periods.seconds(12345);
  EXPECT_EQ(in.tell(), 17);
}

INSTANTIATE_TEST_SUITE_P(Cases, Timeline,
                         testing::Values(TimelineCase{"Classic", false, false, 44100},
                                         TimelineCase{"ClassicInverted", false, true, 44100},
                                         TimelineCase{"Restoring", true, false, 44100},
                                         TimelineCase{"RestoringInverted", true, true, 44100},
                                         TimelineCase{"Restoring22050", true, false, 22050}),
                         [](const testing::TestParamInfo<TimelineCase>& info) {
                           return info.param.name;
                         });

struct HistogramHost : test::RecordingHost {
  std::vector<std::uint32_t> counts;
  void periodHistogram(std::span<const std::uint32_t> c) override {
    counts.assign(c.begin(), c.end());
  }
};

// The chart drawn from the counts the host got must be the chart in the log.
TEST(PeriodHistogram, TheHostGetsTheCountsTheChartIsDrawnFrom) {
  for (bool restore : {false, true}) {
    for (int mode : {1, 2}) {
      HistogramHost host;
      ConversionContext ctx;
      ctx.host = &host;
      ctx.options.restore = restore;
      Tape tape = squareTape(mo5Halves(300, 9), 0.5, 500);
      ctx.input = std::make_shared<ByteStream>(ByteStream::memory(wav16(tape.samples)));
      PeriodStream periods;
      ASSERT_EQ(prepareSignal(ctx, FrontEndRequest{static_cast<PeriodMode>(mode)}, periods),
                status::kContinue);
      ASSERT_EQ(host.counts.size(), 256u);
      std::uint32_t highest = *std::max_element(host.counts.begin() + 1, host.counts.end());
      ASSERT_GT(highest, 10u);
      const std::size_t firstRow = restore ? 6 : 5;
      for (int r = 10; r >= 0; --r) {
        std::string row(81, '.');
        for (int col = 1; col <= 80; ++col)
          if (host.counts[static_cast<std::size_t>(col)] >
              highest * static_cast<std::uint32_t>(r) / 10)
            row[static_cast<std::size_t>(col)] = 127;
        EXPECT_EQ(host.lines.at(firstRow + static_cast<std::size_t>(10 - r)), row)
            << "restore " << restore << " mode " << mode << " row " << r;
      }
      closeConversionStreams(ctx);
      removeScratchFiles(ctx);
    }
  }
}

// --- Dropouts: the level falls by 10 to 25 dB for 5 to 100 ms, its edges ramping over 0.2 to 2
// ms, at random places; the trigger follows it from its first half-wave on and adds nothing.
struct Dropouts {
  const char* name;
  bool fullPeriods;    // Alice-like bits, else MO5-like
  bool restoreLowEnd;  // the decoder asks for the rebuilt low end (MO5)
  double hissDb;       // tone RMS over white noise (none when above 100)
};

void PrintTo(const Dropouts& c, std::ostream* os) { *os << c.name; }

class DropoutFollowing : public testing::TestWithParam<Dropouts> {};

TEST_P(DropoutFollowing, EveryEdgeInADipIsFoundAndNothingIsAdded) {
  const Dropouts& c = GetParam();
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::vector<int> halves =
        c.fullPeriods ? fullPeriodHalves(2500, seed) : mo5Halves(1800, seed);
    Tape tape = squareTape(halves, 0.5, 4000);
    std::mt19937 rng(100 + seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> gain(tape.samples.size(), 1.0);
    const double first = tape.edges.front() + 0.01 * kRate;
    const double span = tape.edges.back() - 0.11 * kRate - first;
    std::string dips;
    for (int d = 0; d < 4; ++d) {
      const double depth = std::pow(10.0, -(10 + 15 * unit(rng)) / 20);
      const auto length = static_cast<std::size_t>((0.005 + 0.095 * unit(rng)) * kRate);
      const auto ramp = static_cast<std::size_t>((0.0002 + 0.0018 * unit(rng)) * kRate);
      const auto at = static_cast<std::size_t>(first + span * unit(rng));
      dips += " " + std::to_string(at) + "+" + std::to_string(length);
      for (std::size_t i = 0; i < length && at + i < gain.size(); ++i) {
        const double edge = static_cast<double>(std::min(i, length - 1 - i));
        const double g = edge < static_cast<double>(ramp)
                             ? 1 + (depth - 1) * edge / static_cast<double>(ramp)
                             : depth;
        gain[at + i] = std::min(gain[at + i], g);
      }
    }
    const double signalRms = rms(tape.samples);
    std::normal_distribution<double> hiss(0.0, signalRms / std::pow(10.0, c.hissDb / 20));
    std::vector<float> input(tape.samples.size());
    for (std::size_t i = 0; i < input.size(); ++i)
      input[i] = static_cast<float>(tape.samples[i] * gain[i] + (c.hissDb < 100 ? hiss(rng) : 0));

    signal::SignalBand band = c.fullPeriods ? signal::SignalBand{1100, 2200}
                                            : signal::SignalBand{600, 1200, c.restoreLowEnd};
    signal::HalfWaveFinder finder(kRate, band);
    std::vector<signal::Crossing> found;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::min<std::size_t>(1000 + at % 777, input.size() - at);
      finder.push(input.data() + at, n, found);
      at += n;
    }
    finder.finish(found);

    std::vector<double> times;
    for (const auto& f : found) times.push_back(f.time);
    auto nearest = [&times](double t) {
      auto it = std::lower_bound(times.begin(), times.end(), t);
      double best = 1e9;
      if (it != times.end()) best = *it - t;
      if (it != times.begin() && std::fabs(*(it - 1) - t) < std::fabs(best)) best = *(it - 1) - t;
      return best;
    };
    std::vector<double> offsets;
    for (std::size_t e = 1; e + 1 < tape.edges.size(); ++e)
      offsets.push_back(nearest(tape.edges[e]));
    std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
    const double delay = offsets[offsets.size() / 2];
    // The tone's first 20 ms are the squelch's start and the low end's settling (other tests'
    // business).
    std::size_t missed = 0;
    std::string where;
    for (std::size_t e = 1; e + 1 < tape.edges.size(); ++e)
      if (tape.edges[e] > tape.edges.front() + 0.02 * kRate &&
          std::fabs(nearest(tape.edges[e] + delay)) > 4) {
        if (++missed <= 3)
          where += " " + std::to_string(tape.edges[e]) + " (" +
                   std::to_string(nearest(tape.edges[e] + delay)) + ")";
      }
    EXPECT_EQ(missed, 0u) << "seed " << seed << ", dips at" << dips << ", missed at" << where;
    std::size_t inTone = 0;
    for (double t : times)
      if (t > tape.edges.front() + delay + 3 && t < tape.edges.back() + delay - 3) ++inTone;
    EXPECT_LE(inTone, tape.edges.size() - 2) << "seed " << seed << ": crossings added";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DropoutFollowing,
                         testing::Values(Dropouts{"FullPeriods", true, false, 999},
                                         Dropouts{"HalfWaves", false, false, 999},
                                         Dropouts{"FullPeriodsUnderHiss30dB", true, false, 30}),
                         [](const testing::TestParamInfo<Dropouts>& info) {
                           return info.param.name;
                         });

// The finder holds its samples in a ring that is refilled as it steps: however the samples are
// handed over (all at once, far more than the ring holds, or in pieces of any size), it finds
// the same crossings, through the dropouts whose look-ahead and rebuilt past read the ring
// around its end.
TEST(HalfWaveFinding, FindsTheSameCrossingsHoweverTheSamplesComeIn) {
  struct Case {
    signal::SignalBand band;
    std::vector<int> halves;
  };
  const Case cases[] = {{{1100, 2200}, fullPeriodHalves(6000, 4)},
                        {{600, 1200, true}, mo5Halves(5000, 5)}};
  for (const Case& c : cases) {
    Tape tape = squareTape(c.halves, 0.5, 3000);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> hiss(0.0, 0.02);
    std::vector<float> input(tape.samples.size() + 1234);
    for (std::size_t i = 0; i < tape.samples.size(); ++i)
      input[i] = static_cast<float>(tape.samples[i]);
    // Dips of 12 to 24 dB, 10 to 60 ms, every half second or so.
    for (std::size_t at = 20000; at + 3000 < tape.samples.size();
         at += static_cast<std::size_t>((0.3 + 0.4 * unit(rng)) * kRate)) {
      const double depth = std::pow(10.0, -(12 + 12 * unit(rng)) / 20);
      const auto length = static_cast<std::size_t>((0.01 + 0.05 * unit(rng)) * kRate);
      for (std::size_t i = at; i < std::min(at + length, tape.samples.size()); ++i)
        input[i] = static_cast<float>(input[i] * depth);
    }
    for (float& v : input) v += static_cast<float>(hiss(rng));

    auto find = [&](auto pieceSize) {
      signal::HalfWaveFinder finder(kRate, c.band);
      std::vector<signal::Crossing> found;
      for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min<std::size_t>(pieceSize(), input.size() - at);
        finder.push(input.data() + at, n, found);
        at += n;
      }
      finder.finish(found);
      return found;
    };
    const std::vector<signal::Crossing> whole = find([&] { return input.size(); });
    ASSERT_GT(whole.size(), c.halves.size() / 2);
    std::mt19937 pieces(3);
    for (int trial = 0; trial < 3; ++trial) {
      const std::size_t most = trial == 0 ? 7 : trial == 1 ? 700 : 40000;
      const std::vector<signal::Crossing> found =
          find([&] { return 1 + static_cast<std::size_t>(pieces() % most); });
      ASSERT_EQ(found.size(), whole.size()) << "pieces of up to " << most;
      std::size_t differ = 0;
      for (std::size_t k = 0; k < found.size(); ++k)
        differ += found[k].time != whole[k].time || found[k].rising != whole[k].rising ? 1 : 0;
      EXPECT_EQ(differ, 0u) << "pieces of up to " << most;
    }
  }
}

}  // namespace
}  // namespace ferrotape

namespace ferrotape {
namespace {

// The band filters run their sections side by side; each section must still give what it gives
// alone, sample by sample, in blocks of any length and with its state carried between blocks.
TEST(BandFilter, GivesTheSectionsInSeriesBitForBitInBlocksOfAnyLength) {
  struct Case {
    double rate, highPassHz, lowPassHz;
    bool lowPassOn;
    std::size_t notches;
  };
  const Case cases[] = {
      {44100, 272, 3960, true, 0}, {22100, 250, 5000, true, 0}, {11025, 400, 2000, true, 0},
      {96000, 100, 9000, true, 0}, {44100, 272, 0, false, 0},   {48000, 200, 4000, true, 2},
  };
  std::mt19937 random(2027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    signal::BandFilter filter;
    filter.highPass = signal::Biquad::highPass(c.rate, c.highPassHz, std::numbers::sqrt2 / 2);
    filter.lowPassOn = c.lowPassOn;
    if (c.lowPassOn) {
      filter.lowPass1 = signal::Biquad::lowPass(c.rate, c.lowPassHz, 0.5411961);
      filter.lowPass2 = signal::Biquad::lowPass(c.rate, c.lowPassHz, 1.3065630);
    }
    for (std::size_t k = 0; k < c.notches; ++k)
      filter.notches[k] = signal::Biquad::notch(c.rate, 50.0 * static_cast<double>(k + 1), 2.0);
    filter.notchCount = c.notches;
    filter.squelchHighPass = signal::Biquad::highPass(c.rate, c.highPassHz * 2, 0.7071);
    // The sections one after the other, one sample at a time.
    signal::BandFilter alone = filter;
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> in(20000);
    for (float& x : in) x = sample(random);
    std::vector<double> expected(in.size()), expectedSquelch(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      double y = alone.highPass.run(in[i]);
      for (std::size_t k = 0; k < alone.notchCount; ++k) y = alone.notches[k].run(y);
      if (alone.lowPassOn) y = alone.lowPass2.run(alone.lowPass1.run(y));
      expected[i] = y;
      expectedSquelch[i] = alone.squelchHighPass.run(y);
    }
    // Blocks too short for the sections to run side by side, and long ones.
    std::vector<double> got(in.size()), gotSquelch(in.size());
    const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 64, 8192, 1000, 3};
    std::size_t at = 0;
    for (std::size_t b = 0; at < in.size(); ++b) {
      const std::size_t n = std::min(lengths[b % std::size(lengths)], in.size() - at);
      filter.run(in.data() + at, n, got.data() + at, gotSquelch.data() + at);
      at += n;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(got[i], expected[i]) << "sample " << i;
      ASSERT_EQ(gotSquelch[i], expectedSquelch[i]) << "sample " << i;
    }
    EXPECT_EQ(filter.lowPass2.z1, alone.lowPass2.z1);
    EXPECT_EQ(filter.squelchHighPass.z2, alone.squelchHighPass.z2);
  }
}

}  // namespace
}  // namespace ferrotape
