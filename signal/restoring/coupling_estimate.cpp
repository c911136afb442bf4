// The coupling's measure: candidates of one or two poles over a range of corners, each undone
// on the recording's first tones, judged by how level the long half-waves come out.
#include "signal/restoring/coupling_estimate.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ferrotape::signal {

namespace {
// Tape speed may be off by this much either way.
constexpr double kSpeedMargin = 1.1;
// The long half-waves judged: between these parts of the lowest tone's nominal half-wave
// (shorter ones are the higher tone's, longer ones a gap or halves merged by hiss).
constexpr double kShortestLong = 0.8;
constexpr double kLongestLong = 1.5;
// Below this many samples in the lowest tone's half-wave its level cannot be followed within
// it (a TO7's tones): nothing is measured.
constexpr double kLeastSamples = 8.0;
// The level within a half-wave is read in three equal parts between these shares of its
// length: before, the head's band-limited edge still settles; after, the next edge begins.
constexpr double kFrom = 0.35;
constexpr double kTo = 0.9;
// Blocks of this length whose RMS is at least this part of the loud blocks' (the 90th
// percentile) hold tone; the rest is silence or a gap, left out.
constexpr double kBlockSeconds = 0.01;
constexpr double kToneShare = 0.3;
constexpr double kLoudRank = 0.9;
// Half-waves are cut where the signal, after passing this part of its block's RMS, last
// crossed the line.
constexpr double kTrigger = 0.35;
// From its first tone on, this much of the recording is judged.
constexpr double kJudgedSeconds = 2.0;
constexpr double kSettleSeconds = 0.25;
// Or up to the end of this many long half-waves as recorded, and never more than this many
// samples (a high rate).
constexpr std::size_t kMostHalves = 400;
constexpr std::size_t kMostJudged = 1 << 17;
// Each pole of the undoing filter is moved down to this part of its corner: the lift at the
// lowest frequencies (hum, drift) stays bounded at eight times per pole, and what is left sags
// less than the band filter's own high-pass. The candidates are judged undone much further,
// so that the corner found is the coupling's own rather than one that also makes up for the
// pole left.
constexpr double kUndoFloor = 1.0 / 8;
constexpr double kJudgedFloor = 1.0 / 64;
// The half-waves are cut on the undone signal through a high-pass this far below the lowest
// tone (the band filter's own): the lift of the undoing would let hum and the hiss's low end
// move the cuts.
constexpr double kCutHighPass = 0.25;
// The candidates: corners up to this, first on a coarse step, then on a fine one around the
// best coarse one.
constexpr double kMostHz = 800;
constexpr double kCoarseHz = 50;
constexpr double kFineHz = 5;
// A lowest tone this far above the highest corner keeps its shape through any coupling (a
// TO7's tones of several kHz): nothing is measured, at any rate.
constexpr double kHighestLowTone = 4 * kMostHz;
// The verdict: enough half-waves; a droop clear of what hiss leaves in a mean (a first-order
// coupling at a few tens of hertz droops a long half-wave by about this much); a candidate that
// takes most of it away; a corner high enough to matter beside the band filter's own.
constexpr std::size_t kLeastHalves = 100;
constexpr double kLeastSag = 0.03;
constexpr double kClearGain = 3.0;
// And what it leaves is small in itself: undone right, a tone's half-waves come out level to a
// few per cent (a tone that only half fits the model, or hum above the tone, is left alone).
constexpr double kMostResidual = 0.1;
// The least corner is this part of the band filter's own high-pass (a quarter of the lowest
// tone, played fast): a coupling well below it takes little beside what the filter takes.
// Poles count by their sum (n poles at f droop a level at first as fast as one at n f).
constexpr double kLeastCorner = 0.5;
constexpr double kOwnHighPass = 0.25;
// The front end's narrow mains notches (half_wave_finder.cpp), for the same cuts.
constexpr double kMainsQ = 25.0;
constexpr double kMainsClearance = 2.0;
// The judged half-waves are a tone's: their lengths, undone, stray from their median by less
// than this share of it in the mean (hiss cut by a trigger makes half-waves of any length).
constexpr double kMostSpread = 0.07;

constexpr double kNoShare = 1e9;

// One pole (s + wc) / (s + wf) through the bilinear transform: numerator and denominator.
struct FirstOrder {
  double n0, n1, d0, d1;
};

FirstOrder undoPole(double rate, double hz, double floor) {
  const double k = 2 * rate;
  const double wc = 2 * std::numbers::pi * hz;
  const double wf = wc * floor;
  return {k + wc, wc - k, k + wf, wf - k};
}

Biquad undoFilter(double rate, Coupling coupling, double floor) {
  Biquad f;
  if (!coupling.measured() || rate <= 0 || coupling.hz <= 0) return f;
  const FirstOrder p = undoPole(rate, coupling.hz, floor);
  double b0 = p.n0, b1 = p.n1, b2 = 0, a0 = p.d0, a1 = p.d1, a2 = 0;
  if (coupling.poles >= 2) {
    b0 = p.n0 * p.n0;
    b1 = 2 * p.n0 * p.n1;
    b2 = p.n1 * p.n1;
    a0 = p.d0 * p.d0;
    a1 = 2 * p.d0 * p.d1;
    a2 = p.d1 * p.d1;
  }
  f.b0 = b0 / a0;
  f.b1 = b1 / a0;
  f.b2 = b2 / a0;
  f.a1 = a1 / a0;
  f.a2 = a2 / a0;
  return f;
}

// The droop sums of one candidate's output.
struct Droop {
  double early = 0;  // sum over half-waves of sign * (middle - first part)
  double late = 0;   // sign * (last - middle part)
  double level = 0;  // sign * mean of the three
  std::size_t halves = 0;
  // Half-waves that are not on their own sides on the whole are no tone's: no share.
  double share() const { return level > 0 ? std::hypot(early, late) / level : kNoShare; }
};

class Judge {
 public:
  // x: the samples, band-limited: where half-waves are cut; raw: as recorded (their levels are
  // read there: any filter's own answer to an edge would read as a sag or a rise).
  Judge(std::vector<float> x, std::vector<float> raw, std::vector<float> threshold,
        std::vector<char> tone, std::size_t block, double rate, double lowHz)
      : x_(std::move(x)),
        raw_(std::move(raw)),
        threshold_(std::move(threshold)),
        tone_(std::move(tone)),
        block_(block),
        rate_(rate),
        y_(x_.size()),
        levels_(raw_.size()),
        cutHighPass_(Biquad::highPass(rate,
                                      std::min(lowHz / kSpeedMargin * kCutHighPass, rate * 0.45),
                                      std::numbers::sqrt2 / 2)) {
    used_ = x_.size();
    const double half = rate / (2 * lowHz);
    shortest_ = kShortestLong * half / kSpeedMargin;
    longest_ = kLongestLong * half * kSpeedMargin;
  }

  // The next droop() ends once it judged this many half-waves, and every later one where it
  // ended: enough half-waves of a tone tell the sag, and the rest is time.
  void judgeAtMost(std::size_t halves) { mostHalves_ = halves; }

  // lengths: when given, the judged half-waves' lengths are added to it.
  Droop droop(Coupling c, std::vector<double>* lengths = nullptr) {
    lengths_ = lengths;
    const std::size_t n = used_;
    if (c.measured()) {
      // Both in one loop: the two chains do not wait for each other.
      Biquad f = undoFilter(rate_, c, kJudgedFloor);
      Biquad g = f;
      Biquad hp = cutHighPass_;
      for (std::size_t i = 0; i < n; ++i) {
        y_[i] = static_cast<float>(hp.run(f.run(x_[i])));
        levels_[i] = static_cast<float>(g.run(raw_[i]));
      }
    } else {
      Biquad hp = cutHighPass_;
      for (std::size_t i = 0; i < n; ++i) y_[i] = static_cast<float>(hp.run(x_[i]));
      std::copy_n(raw_.begin(), n, levels_.begin());
    }
    Droop d;
    int state = 0;
    double previous = 0;
    std::size_t lastZero = 0, start = 0;
    bool started = false;
    bool done = false;
    for (std::size_t from = 0; from < n && !done; from += block_) {
      const double h = threshold_[from / block_];
      const std::size_t to = std::min(n, from + block_);
      for (std::size_t i = from; i < to; ++i) {
        const double v = y_[i];
        if (i > 0 && (v >= 0) != (previous >= 0)) lastZero = i;
        previous = v;
        const int now = v > h ? 1 : v < -h ? -1 : state;
        if (now == state) continue;
        if (started && state != 0) judge(start, lastZero, state, d);
        start = lastZero;
        started = true;
        state = now;
        if (mostHalves_ > 0 && d.halves >= mostHalves_) {
          used_ = i + 1;
          done = true;
          break;
        }
      }
    }
    mostHalves_ = 0;
    return d;
  }

 private:
  void judge(std::size_t a, std::size_t b, int sign, Droop& d) {
    if (b <= a) return;
    const auto length = static_cast<double>(b - a);
    if (length < shortest_ || length > longest_) return;
    if (!tone_[a / block_] || !tone_[(b - 1) / block_]) return;
    double part[3];
    for (int k = 0; k < 3; ++k) {
      const double share = (kTo - kFrom) / 3;
      const auto from = a + static_cast<std::size_t>(length * (kFrom + share * k) + 0.5);
      const auto to = a + static_cast<std::size_t>(length * (kFrom + share * (k + 1)) + 0.5);
      double sum = 0;
      for (std::size_t i = from; i < to; ++i) sum += levels_[i];
      part[k] = to > from ? sum / static_cast<double>(to - from) : 0;
    }
    d.early += sign * (part[1] - part[0]);
    d.late += sign * (part[2] - part[1]);
    d.level += sign * (part[0] + part[1] + part[2]) / 3;
    ++d.halves;
    if (lengths_) lengths_->push_back(length);
  }

  std::vector<float> x_;
  std::vector<float> raw_;
  std::vector<float> threshold_;
  std::vector<char> tone_;
  std::size_t block_;
  double rate_;
  std::vector<float> y_;
  std::vector<float> levels_;
  std::size_t used_ = 0;        // samples judged: up to the end of the most half-waves wanted
  std::size_t mostHalves_ = 0;  // when not 0, where the judged samples end is set by them
  Biquad cutHighPass_;
  std::vector<double>* lengths_ = nullptr;
  double shortest_ = 0, longest_ = 0;
};

}  // namespace

Biquad couplingUndo(double sampleRate, Coupling coupling) {
  return undoFilter(sampleRate, coupling, kUndoFloor);
}

bool couplingMeasurable(double sampleRate, SignalBand band) {
  return sampleRate > 0 && band.lowHz > 0 && band.highHz > 0 && band.lowHz <= kHighestLowTone &&
         sampleRate / (2 * band.lowHz * kSpeedMargin) >= kLeastSamples;
}

CouplingMeasure measureCoupling(const float* samples, std::size_t count, double sampleRate,
                                SignalBand band) {
  CouplingMeasure m;
  const double rate = sampleRate;
  if (!samples || !couplingMeasurable(rate, band)) return m;
  const auto block = static_cast<std::size_t>(std::max(1.0, kBlockSeconds * rate));
  if (count < block * 4) return m;

  // Which blocks hold tone, on the band the decoder reads: hiss above it would lift quiet blocks
  // and cut half-waves.
  const double corner = std::min(band.highHz * kSpeedMargin * 1.5, rate * 0.45);
  // Critically damped: a filter that rings after an edge would read as a sag.
  Biquad lp1 = Biquad::lowPass(rate, corner, 0.5);
  Biquad lp2 = Biquad::lowPass(rate, corner * 1.5, 0.5);
  double mean = 0;
  for (std::size_t i = 0; i < count; ++i) mean += samples[i];
  mean /= static_cast<double>(count);
  // Mains hum, lifted by any undoing, would move the cuts: its lines are taken out as the
  // front end takes them out with a coupling undone.
  std::vector<Biquad> mains;
  for (double hz : {50.0, 60.0, 100.0, 120.0, 150.0, 180.0})
    if (hz * kMainsClearance < band.lowHz / kSpeedMargin && hz < rate * 0.45)
      mains.push_back(Biquad::notch(rate, hz, kMainsQ));
  auto filtered = [&](float sample) {
    double v = sample - mean;
    for (Biquad& n : mains) v = n.run(v);
    return lp2.run(lp1.run(v));
  };
  // The blocks' levels first, then the samples judged through the filters.
  const std::size_t blocks = count / block;
  std::vector<double> rms(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    double sum = 0;
    for (std::size_t i = b * block; i < (b + 1) * block; ++i) {
      const double v = samples[i] - mean;
      sum += v * v;
    }
    rms[b] = std::sqrt(sum / static_cast<double>(block));
  }
  std::vector<double> sorted = rms;
  const auto rank = static_cast<std::size_t>(kLoudRank * static_cast<double>(blocks - 1));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank),
                   sorted.end());
  const double loud = sorted[rank];
  if (!(loud > 0)) return m;
  std::size_t first = blocks;
  for (std::size_t b = 0; b < blocks && first == blocks; ++b)
    if (rms[b] >= kToneShare * loud) first = b;
  if (first == blocks) return m;
  const std::size_t judged =
      std::min({blocks - first,
                std::max<std::size_t>(4, static_cast<std::size_t>(kJudgedSeconds / kBlockSeconds)),
                std::max<std::size_t>(4, kMostJudged / block)});
  std::vector<float> threshold(judged), region(judged * block), raw(judged * block);
  std::vector<char> tone(judged);
  for (std::size_t b = 0; b < judged; ++b) {
    const bool isTone = rms[first + b] >= kToneShare * loud;
    tone[b] = isTone ? 1 : 0;
    // Outside tone the trigger still cuts (a half-wave may straddle a block's edge), on the
    // loud level's share: hiss does not pass it.
    threshold[b] = static_cast<float>(kTrigger * (isTone ? rms[first + b] : loud));
  }
  // The filters settle over the samples before the first tone (the narrow notches for longest).
  const std::size_t settle =
      std::min(first * block, static_cast<std::size_t>(kSettleSeconds * rate));
  for (std::size_t i = first * block - settle; i < first * block; ++i) filtered(samples[i]);
  for (std::size_t i = 0; i < region.size(); ++i)
    region[i] = static_cast<float>(filtered(samples[first * block + i]));
  // The samples as recorded, delayed as the low-pass delays the tones (its group delay at low
  // frequencies, 1 / (pi f) per critically damped section), so that both cut alike.
  const auto delay = static_cast<std::ptrdiff_t>(
      (1 / corner + 1 / (corner * 1.5)) / std::numbers::pi * rate + 0.5);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(first * block + i) - delay;
    raw[i] = at >= 0 ? static_cast<float>(samples[at] - mean) : 0.0f;
  }
  Judge judge(std::move(region), std::move(raw), std::move(threshold), std::move(tone), block, rate,
              band.lowHz);

  judge.judgeAtMost(kMostHalves);
  const Droop asRecorded = judge.droop(Coupling{});
  m.halves = asRecorded.halves;
  // Its size either way: two poles on a long half-wave sag it and then lift it back past the
  // line's side, which a signed sum would cancel.
  m.sag = asRecorded.share();
  double bestShare = asRecorded.share();
  std::size_t bestHalves = asRecorded.halves;
  // Each pole count on its own coarse and fine steps: one pole high and two lower sag a
  // half-wave nearly alike, and only the fine step tells them apart.
  for (int poles = 1; poles <= 2; ++poles) {
    Coupling coarse;
    double coarseShare = kNoShare;
    std::size_t coarseHalves = 0;
    for (double hz = kCoarseHz; hz <= kMostHz; hz += kCoarseHz) {
      const Droop d = judge.droop(Coupling{hz, poles});
      if (d.halves >= kLeastHalves && d.share() < coarseShare) {
        coarseShare = d.share();
        coarseHalves = d.halves;
        coarse = Coupling{hz, poles};
      }
    }
    if (!coarse.measured()) continue;
    // Around the best coarse step the droop left falls and rises again: a golden-section
    // search narrows it to the fine step.
    auto consider = [&](double hz) {
      const Droop d = judge.droop(Coupling{hz, poles});
      const double share = d.halves >= kLeastHalves ? d.share() : kNoShare;
      if (share < bestShare) {
        bestShare = share;
        bestHalves = d.halves;
        m.best = Coupling{hz, poles};
      }
      return share;
    };
    if (coarseShare < bestShare) {
      bestShare = coarseShare;
      bestHalves = coarseHalves;  // a candidate judged again gives the same droop
      m.best = coarse;
    }
    constexpr double kGolden = 0.6180339887;
    double lo = std::max(kFineHz, coarse.hz - kCoarseHz), hi = coarse.hz + kCoarseHz;
    double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
    double fa = consider(a), fb = consider(b);
    while (hi - lo > kFineHz) {
      if (fa < fb) {
        hi = b;
        b = a;
        fb = fa;
        a = hi - kGolden * (hi - lo);
        fa = consider(a);
      } else {
        lo = a;
        a = b;
        fa = fb;
        b = lo + kGolden * (hi - lo);
        fb = consider(b);
      }
    }
  }
  m.residual = bestShare;
  std::vector<double> lengths;
  judge.droop(m.best, &lengths);
  if (!lengths.empty()) {
    auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), middle, lengths.end());
    const double median = *middle;
    double stray = 0;
    for (double l : lengths) stray += std::fabs(l - median);
    m.spread = stray / static_cast<double>(lengths.size()) / median;
  }
  if (asRecorded.level > 0 && m.spread <= kMostSpread && m.halves >= kLeastHalves &&
      bestHalves >= kLeastHalves && m.sag >= kLeastSag && m.residual * kClearGain <= m.sag &&
      m.residual <= kMostResidual &&
      m.best.hz * m.best.poles >= kLeastCorner * kOwnHighPass * band.lowHz / kSpeedMargin)
    m.coupling = m.best;
  return m;
}

}  // namespace ferrotape::signal
