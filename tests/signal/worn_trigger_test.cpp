// The restoring front end's trigger on a worn tape's signal: a highest tone the head weakened,
// the first half-wave after a short gap, and long half-waves sagging toward the line after a
// deck's AC coupling, each under hiss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include "signal/restoring/restoring_front_end.h"
#include "signal/signal_band.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

// A signal built from half-waves of a sine, each with its own length (samples) and level,
// alternately positive and negative; edges are where the sign changes.
struct Half {
  double length;
  double level;
};

struct Signal {
  std::vector<double> samples;
  std::vector<double> edges;
};

void appendHalves(Signal& s, const std::vector<Half>& halves, bool positiveFirst = true) {
  double start = static_cast<double>(s.samples.size());
  double sign = positiveFirst ? 1 : -1;
  for (const Half& h : halves) {
    s.edges.push_back(start);
    const double end = start + h.length;
    for (auto n = static_cast<double>(s.samples.size()); n < end; n += 1)
      s.samples.push_back(sign * h.level * std::sin(std::numbers::pi * (n - start) / h.length));
    start = end;
    sign = -sign;
  }
  s.edges.push_back(start);
}

void appendSilence(Signal& s, std::size_t count) { s.samples.resize(s.samples.size() + count); }

std::vector<float> withHiss(const std::vector<double>& x, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> hiss(0.0, sigma);
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i] + hiss(rng));
  return out;
}

std::vector<double> crossingsOf(const std::vector<float>& input, double rate,
                                signal::SignalBand band) {
  signal::HalfWaveFinder finder(rate, band);
  std::vector<signal::Crossing> found;
  finder.push(input.data(), input.size(), found);
  finder.finish(found);
  std::vector<double> times;
  for (const auto& c : found) times.push_back(c.time);
  return times;
}

// Signed distance from t to the nearest of the sorted times.
double nearest(const std::vector<double>& times, double t) {
  auto it = std::lower_bound(times.begin(), times.end(), t);
  double best = 1e9;
  if (it != times.end()) best = *it - t;
  if (it != times.begin() && std::fabs(*(it - 1) - t) < std::fabs(best)) best = *(it - 1) - t;
  return best;
}

// The filters' delay: the offset that brings the most edges close to a crossing (a delay can
// be more than half the shortest half-wave, so the nearest crossing to an edge may be the
// previous one's).
double delayOf(const std::vector<double>& found, const std::vector<double>& edges) {
  double best = 0;
  std::size_t most = 0;
  for (double d = -12; d <= 12; d += 0.25) {
    std::size_t close = 0;
    for (double e : edges) close += std::fabs(nearest(found, e + d)) <= 1.5 ? 1 : 0;
    if (close > most) {
      most = close;
      best = d;
    }
  }
  return best;
}

// How many of the edges have no crossing within the tolerance (after the delay).
std::size_t missedEdges(const std::vector<double>& found, const std::vector<double>& edges,
                        double delay, double tolerance) {
  std::size_t missed = 0;
  for (double e : edges)
    if (std::fabs(nearest(found, e + delay)) > tolerance) ++missed;
  return missed;
}

// Random bits as full periods, FSK: a 0 one period of the lower tone, loud; a 1 two periods of
// the tone twice as high, 10 dB weaker (what a head that stops at 3.5 kHz leaves of 4.4 kHz).
TEST(WornTrigger, AWeakHighestToneKeepsItsCyclesUnderHiss) {
  constexpr double kRate = 44100;
  constexpr double kLoud = 0.5;
  const double weak = kLoud * std::pow(10.0, -10.0 / 20);
  std::mt19937 bits(3);
  std::vector<Half> halves;
  for (int i = 0; i < 3000; ++i) {
    if (bits() & 1)
      halves.insert(halves.end(), 4, Half{5.0, weak});
    else
      halves.insert(halves.end(), 2, Half{10.0, kLoud});
  }
  Signal s;
  appendSilence(s, 8000);  // hiss alone first: the floor is learnt there
  appendHalves(s, halves);
  appendSilence(s, 4000);
  const std::vector<double> inner(s.edges.begin() + 1, s.edges.end() - 1);

  for (unsigned seed : {1u, 2u}) {
    const auto found = crossingsOf(withHiss(s.samples, 0.03, seed), kRate, {1200, 4410});
    const double delay = delayOf(found, inner);
    // A weak half-wave that hiss keeps from a trigger level set by the loud tone's peak merges
    // three halves into one: two edges lost at a time, dozens in a block this long.
    EXPECT_LE(missedEdges(found, inner, delay, 2.5), inner.size() / 1000) << "seed " << seed;
    std::size_t inTone = 0;
    for (double t : found)
      if (t > s.edges.front() + delay + 2 && t < s.edges.back() + delay - 2) ++inTone;
    EXPECT_LE(inTone, inner.size()) << "crossings added, seed " << seed;
  }
}

// Blocks a few milliseconds apart, as a machine writes its data blocks: the envelope still
// holds the last block's peak (hiss on it) when the next leader starts, and the head's band
// limit leaves that leader's first half-wave lower than the rest.
TEST(WornTrigger, TheFirstHalfWaveAfterAShortGapIsFound) {
  constexpr double kRate = 44100;
  constexpr double kLevel = 0.5;
  Signal s;
  appendSilence(s, 8000);
  std::vector<double> firstEdges, toneEdges;
  for (int block = 0; block < 6; ++block) {
    // Leader-like: long and short periods in turn, the first half at 60 % of the level.
    std::vector<Half> halves;
    for (int i = 0; i < 60; ++i) {
      const double length = i % 4 < 2 ? 10.0 : 20.0;
      halves.push_back({length, i == 0 ? 0.6 * kLevel : kLevel});
    }
    const std::size_t before = s.edges.size();
    appendHalves(s, halves);
    firstEdges.push_back(s.edges[before]);
    toneEdges.insert(toneEdges.end(), s.edges.begin() + static_cast<std::ptrdiff_t>(before) + 2,
                     s.edges.end() - 1);
    appendSilence(s, 130);
  }
  appendSilence(s, 4000);

  for (unsigned seed : {1u, 2u, 3u}) {
    const auto found = crossingsOf(withHiss(s.samples, 0.05, seed), kRate, {1100, 2200});
    const double delay = delayOf(found, toneEdges);
    EXPECT_EQ(missedEdges(found, toneEdges, delay, 2.5), 0u) << "seed " << seed;
    // The first half-wave's start: lost, it would make the gap one half-wave longer and the
    // leader's first period a wrong one.
    EXPECT_EQ(missedEdges(found, firstEdges, delay, 3.0), 0u) << "seed " << seed;
  }
}

// MO5 bits at 22050 Hz (a 0 one long half-wave, a 1 two short ones) as a square wave through a
// 3.5 kHz head and a 300 Hz AC coupling: the long halves sag toward the line, and hiss on that
// shallow tail moves a crossing drawn from it by several samples.
TEST(WornTrigger, ASaggingTailUnderHissKeepsItsEdgeAt22050Hz) {
  constexpr double kRate = 22050;
  std::mt19937 bits(9);
  Signal s;
  appendSilence(s, 4000);
  std::vector<Half> halves;
  for (int i = 0; i < 3000; ++i) {
    if (bits() & 1)
      halves.insert(halves.end(), 2, Half{9.0, 0.5});
    else
      halves.push_back({18.0, 0.5});
  }
  // Square halves: the sine's shape only fixes where the edges are.
  appendHalves(s, halves);
  for (double& v : s.samples) v = v > 0 ? 0.5 : v < 0 ? -0.5 : 0.0;
  appendSilence(s, 2000);
  auto head1 = signal::Biquad::lowPass(kRate, 3500, 0.5411961);
  auto head2 = signal::Biquad::lowPass(kRate, 3500, 1.3065630);
  for (double& v : s.samples) v = head2.run(head1.run(v));
  test::acCouple(s.samples, 300, kRate);
  const std::vector<double> inner(s.edges.begin() + 1, s.edges.end() - 1);

  for (unsigned seed : {1u, 2u}) {
    const auto found = crossingsOf(withHiss(s.samples, 0.11, seed), kRate, {600, 1200, true});
    const double delay = delayOf(found, inner);
    // Short halves are 9 samples, long ones 18: an edge 3 samples off is half way to a misread.
    EXPECT_EQ(missedEdges(found, inner, delay, 2.5), 0u) << "seed " << seed;
  }
}

// A long tone whose level stands only a few dB over the hiss: hiss peaks come nearly as high as
// the tone's, and a squelch judging the held peak shut between them inside the tone, then
// learnt the tone as its floor and stayed shut. A gap inside a block ends the block.
TEST(WornTrigger, ATonePartlyHiddenInHissKeepsTheSquelchOpen) {
  constexpr double kRate = 44100;
  Signal s;
  appendSilence(s, 44100);
  std::mt19937 bits(5);
  std::vector<Half> halves;
  for (int i = 0; i < 4000; ++i) {
    if (bits() & 1)
      halves.insert(halves.end(), 4, Half{5.0, 0.5});
    else
      halves.insert(halves.end(), 2, Half{10.0, 0.5});
  }
  appendHalves(s, halves);
  const double toneStart = s.edges.front();
  const double toneEnd = s.edges.back();
  appendSilence(s, 22050);

  for (unsigned seed : {1u, 2u, 3u}) {
    const auto found = crossingsOf(withHiss(s.samples, 0.25, seed), kRate, {1200, 4410});
    // Inside the tone no half-wave lasts longer than a few of its longest ones.
    double longest = 0;
    for (std::size_t i = 1; i < found.size(); ++i)
      if (found[i - 1] > toneStart + 100 && found[i] < toneEnd - 100)
        longest = std::max(longest, found[i] - found[i - 1]);
    EXPECT_LT(longest, 40.0) << "seed " << seed;
  }
}

}  // namespace
}  // namespace ferrotape
