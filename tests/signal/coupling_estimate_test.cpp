// The coupling measure on built leaders: two-level tones through a head's band limit and a
// known high-pass of one or two poles, with hiss, at random corners, speeds and rates.
#include "signal/restoring/coupling_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace ferrotape {
namespace {

using signal::Biquad;
using signal::Coupling;
using signal::SignalBand;

// A leader's half-waves in seconds, repeated to `seconds`.
enum class Leader { mo5, hector, alice };

std::vector<double> leaderHalves(Leader kind, double seconds) {
  std::vector<double> pattern;
  switch (kind) {
    case Leader::mo5:  // 0x01 bytes: seven 0 bits of one long level, a 1 of two short ones
      pattern = {833e-6, 833e-6, 833e-6, 833e-6, 833e-6, 833e-6, 833e-6, 416e-6, 416e-6};
      break;
    case Leader::hector:  // synchro cycles
      pattern = {875e-6, 875e-6};
      break;
    case Leader::alice:  // 0x55: a 0 bit one period of 1100 Hz, a 1 one of 2200 Hz
      pattern = {455e-6, 455e-6, 227e-6, 227e-6};
      break;
  }
  std::vector<double> halves;
  for (double t = 0; t < seconds;)
    for (double h : pattern) {
      halves.push_back(h);
      t += h;
    }
  return halves;
}

SignalBand bandOf(Leader kind) {
  switch (kind) {
    case Leader::mo5:
      return {600, 1200, true};
    case Leader::hector:
      return {580, 1700, false, false};
    case Leader::alice:
      return {1100, 2200};
  }
  return {};
}

// A first-order high-pass at hz, as a deck's coupling capacitor (bilinear, as the wear benches
// draw it).
Biquad couplingPole(double rate, double hz) {
  const double k = 2 * rate, w = 2 * std::numbers::pi * hz;
  Biquad f;
  f.b0 = k / (k + w);
  f.b1 = -k / (k + w);
  f.b2 = 0;
  f.a1 = (w - k) / (k + w);
  f.a2 = 0;
  return f;
}

struct Recording {
  std::vector<float> samples;
};

// Half a second of silence, the leader at `speed`, the head's low-pass, the coupling, hiss at
// snrDb under the tone's RMS (none above 100).
Recording record(Leader kind, double rate, double speed, double headHz, Coupling coupling,
                 double snrDb, std::mt19937& rng) {
  const std::vector<double> halves = leaderHalves(kind, 2.5);
  std::vector<double> x(static_cast<std::size_t>(0.5 * rate), 0.0);
  double t = 0, level = 0.5;
  const double start = static_cast<double>(x.size());
  for (double h : halves) {
    const double end = t + h / speed * rate;
    while (static_cast<double>(x.size()) < start + end) x.push_back(level);
    t = end;
    level = -level;
  }
  x.resize(x.size() + static_cast<std::size_t>(0.3 * rate), 0.0);
  // The head's gap loss: a smooth roll-off with no ringing (second-order Bessel, a pole).
  Biquad head1 = Biquad::lowPass(rate, headHz, 0.5773503);
  Biquad head2 = Biquad::lowPass(rate, std::min(headHz * 1.5, rate * 0.45), 0.5);
  std::vector<Biquad> poles;
  for (int p = 0; p < coupling.poles; ++p) poles.push_back(couplingPole(rate, coupling.hz));
  double sum = 0;
  std::size_t n = 0;
  for (double& v : x) {
    v = head2.run(head1.run(v));
    for (Biquad& p : poles) v = p.run(v);
    if (std::fabs(v) > 0.05) {
      sum += v * v;
      ++n;
    }
  }
  std::normal_distribution<double> hiss(
      0.0, snrDb > 100 ? 0.0 : std::sqrt(sum / static_cast<double>(n)) * std::pow(10, -snrDb / 20));
  Recording r;
  for (double v : x) r.samples.push_back(static_cast<float>(v + (snrDb > 100 ? 0 : hiss(rng))));
  return r;
}

// The coupling's gain at f, for comparing candidates that differ in poles but sag alike.
std::complex<double> response(Coupling c, double f) {
  std::complex<double> h = 1;
  for (int p = 0; p < c.poles; ++p) h *= std::complex<double>(0, f) / std::complex<double>(c.hz, f);
  return h;
}

const char* name(Leader kind) {
  return kind == Leader::mo5 ? "mo5" : kind == Leader::hector ? "hector" : "alice";
}

// Couplings drawn over 80 to 400 Hz, one or two poles: the measure finds one whose response at
// the lowest tone's fundamental and third harmonic is within 15 % of the true one (a single
// pole at one corner and two at a lower one sag a half-wave alike), and the corner itself
// within 25 % when the pole count is the true one. An Alice's half-waves are short beside a
// head's edges: there a coupling may go unmeasured (the front end then reads as before), but
// never be measured wrong.
TEST(CouplingMeasure, FindsADrawnCouplingOnEachLeader) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double rates[] = {22050, 44100, 48000, 96000};
  int failures = 0;
  int aliceMissed = 0;
  std::string report;
  for (Leader kind : {Leader::mo5, Leader::hector, Leader::alice})
    for (int draw = 0; draw < 8; ++draw) {
      const Coupling truth{80 + 320 * unit(rng), 1 + draw % 2};
      const double rate = rates[static_cast<std::size_t>(draw) % 4];
      const double speed = 0.95 + 0.1 * unit(rng);
      const double head = 3000 + 5000 * unit(rng);
      const double snr = 14 + 16 * unit(rng);
      Recording r = record(kind, rate, speed, std::min(head, rate * 0.4), truth, snr, rng);
      const signal::CouplingMeasure m =
          signal::measureCoupling(r.samples.data(), r.samples.size(), rate, bandOf(kind));
      const double f = bandOf(kind).lowHz;
      double worst = 0;
      for (double harmonic : {1.0, 3.0}) {
        const auto want = response(truth, f * harmonic);
        const auto got = response(m.coupling, f * harmonic);
        worst = std::max(worst, std::abs(got - want) / std::abs(want));
      }
      bool ok = m.coupling.measured() && worst < 0.15;
      if (ok && m.coupling.poles == truth.poles)
        ok = std::fabs(m.coupling.hz - truth.hz) < 0.25 * truth.hz;
      if (!m.coupling.measured() && kind == Leader::alice) {
        ++aliceMissed;
        ok = true;
      }
      if (!ok) {
        ++failures;
        report += std::string(" ") + name(kind) + " " + std::to_string(truth.poles) + "x" +
                  std::to_string(static_cast<int>(truth.hz)) + "Hz at " +
                  std::to_string(static_cast<int>(rate)) + " -> " +
                  std::to_string(m.coupling.poles) + "x" +
                  std::to_string(static_cast<int>(m.coupling.hz)) + "Hz (best " +
                  std::to_string(m.best.poles) + "x" + std::to_string(static_cast<int>(m.best.hz)) +
                  ", sag " + std::to_string(m.sag) + ", left " + std::to_string(m.residual) +
                  ", halves " + std::to_string(m.halves) + ");";
      }
    }
  EXPECT_EQ(failures, 0) << report;
  RecordProperty("AliceUnmeasured", aliceMissed);
}

// Recordings with no coupling (or one far below the band filter's own corner) keep today's
// path: nothing is measured, under hiss, band limits and speeds.
TEST(CouplingMeasure, MeasuresNothingWithoutCoupling) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string report;
  for (Leader kind : {Leader::mo5, Leader::hector, Leader::alice})
    for (int draw = 0; draw < 6; ++draw) {
      const double rate = draw % 2 ? 44100 : 22050;
      const Coupling faint = draw < 3 ? Coupling{} : Coupling{5 + 10 * unit(rng), 1};
      const double snr = draw == 0 ? 999 : 6 + 24 * unit(rng);
      Recording r = record(kind, rate, 0.95 + 0.1 * unit(rng),
                           2500 + 5500 * unit(rng) * rate / 44100, faint, snr, rng);
      const signal::CouplingMeasure m =
          signal::measureCoupling(r.samples.data(), r.samples.size(), rate, bandOf(kind));
      if (m.coupling.measured())
        report += std::string(" ") + name(kind) + " draw " + std::to_string(draw) + " -> " +
                  std::to_string(m.coupling.poles) + "x" +
                  std::to_string(static_cast<int>(m.coupling.hz)) + "Hz;";
    }
  EXPECT_TRUE(report.empty()) << report;
}

// Silence, hiss alone, a recording shorter than a block, a tone too high to hold a level
// within a half-wave: nothing measured, nothing read out of bounds.
TEST(CouplingMeasure, MeasuresNothingWithoutLongHalfWaves) {
  std::mt19937 rng(3);
  std::normal_distribution<double> hiss(0.0, 0.1);
  std::vector<float> noise(44100 * 2);
  for (float& v : noise) v = static_cast<float>(hiss(rng));
  const std::vector<float> silence(44100, 0.0f);
  const std::vector<float> tiny(5, 0.3f);
  EXPECT_FALSE(
      signal::measureCoupling(noise.data(), noise.size(), 44100, {600, 1200}).coupling.measured());
  EXPECT_FALSE(signal::measureCoupling(silence.data(), silence.size(), 44100, {600, 1200})
                   .coupling.measured());
  EXPECT_FALSE(
      signal::measureCoupling(tiny.data(), tiny.size(), 44100, {600, 1200}).coupling.measured());
  EXPECT_FALSE(signal::measureCoupling(nullptr, 0, 44100, {600, 1200}).coupling.measured());
  // A TO7's tones: a half-wave of 4500 Hz spans five samples at 44100 Hz, eleven at 96000, and
  // no coupling tilts it.
  std::mt19937 rng2(5);
  Recording high = record(Leader::hector, 44100, 1.0, 8000, Coupling{300, 2}, 30, rng2);
  EXPECT_FALSE(
      signal::measureCoupling(high.samples.data(), high.samples.size(), 44100, {4500, 6300})
          .coupling.measured());
  EXPECT_FALSE(signal::couplingMeasurable(96000, {4500, 6300}));
  EXPECT_TRUE(signal::couplingMeasurable(96000, {600, 1200}));
}

// The undoing filter flattens what the coupling tilted: a leader through a known two-pole
// coupling, undone at that corner, comes out within a few percent of the band-limited original
// over its long half-waves' middles.
TEST(CouplingMeasure, UndoingRestoresTheLevels) {
  const double rate = 44100;
  std::mt19937 rng(1);
  Recording clean = record(Leader::mo5, rate, 1.0, 6000, Coupling{}, 999, rng);
  Recording coupled = record(Leader::mo5, rate, 1.0, 6000, Coupling{300, 2}, 999, rng);
  Biquad undo = signal::couplingUndo(rate, Coupling{300, 2});
  double worstBefore = 0, worstAfter = 0;
  const std::size_t from = static_cast<std::size_t>(0.6 * rate);
  const std::size_t to = static_cast<std::size_t>(2.8 * rate);
  for (std::size_t i = 0; i < to; ++i) {
    const double y = undo.run(coupled.samples[i]);
    // The undone signal keeps a pole at a quarter of the corner: compare within the long
    // half-waves' middles, where the band-limited edges have settled.
    if (i >= from && std::fabs(clean.samples[i]) > 0.45) {
      worstBefore = std::max<double>(worstBefore, std::fabs(coupled.samples[i] - clean.samples[i]));
      worstAfter = std::max(worstAfter, std::fabs(y - clean.samples[i]));
    }
  }
  EXPECT_GT(worstBefore, 0.2);
  EXPECT_LT(worstAfter, 0.12) << "before " << worstBefore;
}

}  // namespace
}  // namespace ferrotape
