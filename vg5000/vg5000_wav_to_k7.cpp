// Decoding of VG5000 recordings into tape images.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/decode_driver.h"
#include "signal/front_end.h"
#include "signal/period_timeline.h"
#include "signal/signal_band.h"
#include "vg5000/vg5000.h"
#include "vg5000/vg5000_k7.h"

namespace ferrotape {

namespace {

using namespace vg5000;

// Reading the bit stream: whole periods, as the machine writes them.
constexpr int kFullPeriods = 2;
constexpr int kHalfPeriods = 1;

struct FramedByte {
  int value;
  StatusCode status;  // 0, -1 at a gap, or -20 to -23
  // Only the fourth stop period failed (long, or a gap): the value is whole.
  bool onlyLastStopLost;
  // Read by bit cells: the data bit judged nearest to the other value, and how near (the
  // judgement's distance from where it would turn; 2 is the farthest).
  int weakestBit = -1;
  double weakestMargin = 2;
};

FramedByte readFramedByte(ConversionContext& ctx) {
  // The end of the stream (-1) is not told apart: it reads as a short period.
  const int longPeriod = 2 * ctx.periodThreshold;
  int p = readPeriod(ctx, kFullPeriods);
  if (p == 0) return {0, status::kEndOfInput, false};
  if (p < longPeriod) return {0, status::kBadStartBit, false};
  int value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    p = readPeriod(ctx, kFullPeriods);
    if (p == 0) return {0, status::kEndOfInput, false};
    value >>= 1;
    if (p >= longPeriod) continue;
    p = readPeriod(ctx, kFullPeriods);
    if (p == 0) return {0, status::kEndOfInput, false};
    if (p >= longPeriod) return {0, status::kBadOneBit, false};
    value |= 0x80;
  }
  for (int i = 0; i < kStopPeriods - 1; ++i) {
    p = readPeriod(ctx, kFullPeriods);
    if (p == 0) return {0, status::kEndOfInput, false};
    if (p >= longPeriod) return {0, status::kBadStopBit, false};
  }
  p = readPeriod(ctx, kFullPeriods);
  if (p == 0) return {value, status::kEndOfInput, true};
  if (p >= longPeriod) return {value, status::kBadLastStopBit, true};
  return {value, status::kContinue, false};
}

// The last byte of a block: after it the line is idle, so the second half of its last stop
// period runs into whatever follows the block (silence, which the period stream gives as a gap,
// or noise) and says nothing about the byte, which is whole by then.
int readLastByteOfBlock(ConversionContext& ctx) {
  FramedByte b = readFramedByte(ctx);
  return b.status == status::kContinue || b.onlyLastStopLost ? b.value : b.status;
}

// percent % of value, rounded to the nearest, halves up.
constexpr int percentOf(int value, int percent) { return (value * percent + 50) / 100; }

// Running state of a leader search.
struct LeaderSearch {
  std::int64_t count = 0;
  std::int64_t sum = 0;
  int mean = 0;
  int lo = 0;
  int hi = kLongestLeaderHalf;
  std::int64_t strays = 0;  // half-waves passed over as strays (restoring front end)
  int tolerancePercent = kLeaderTolerancePercent;

  void accept(int v) {
    ++count;
    sum += v;
    mean = static_cast<int>((sum + count / 2) / count);
    lo = std::min(percentOf(mean, 100 - tolerancePercent), mean - kLeaderJitter);
    hi = std::max(percentOf(mean, 100 + tolerancePercent), mean + kLeaderJitter);
  }
};

// Samples of the recording from one offset of the period stream to another.
double samplesBetween(const ConversionContext& ctx, std::int64_t from, std::int64_t to) {
  return (periodStreamSeconds(ctx, to) - periodStreamSeconds(ctx, from)) * ctx.sampleRate;
}

// After a dropout that began in the byte starting at `at`: passes over the silence and up to
// the start of the next whole byte, each byte lasting byteSamples. Returns how many bytes the
// dropout took from the block (at least the one it began in), so that the bytes after it keep
// their places.
int passOverDropout(ConversionContext& ctx, std::int64_t at, double byteSamples) {
  ByteStream& in = *ctx.input;
  int c;
  do {
    c = in.get();
  } while (c == 0);
  if (c < 0) return kLongestData + 1;
  in.seek(in.tell() - 1);
  // Whole periods are read in pairs from the byte's start on.
  if ((in.tell() - at) & 1) in.get();
  if (byteSamples <= 0) return 1;
  double now = samplesBetween(ctx, at, in.tell());
  // The signal came back inside a byte, or within half a bit after one began.
  const double halfBit = byteSamples / (2 * kBitsPerFrame);
  const double slots = std::max(1.0, std::ceil((now - halfBit) / byteSamples));
  const double target = slots * byteSamples;
  // On to the start of that byte; the shortest period is half a bit, so a quarter bit tells
  // the boundary from the period before it.
  while (now < target - halfBit / 2) {
    int p = readPeriod(ctx, kFullPeriods);
    if (p <= 0) break;
    now += p;
  }
  return static_cast<int>(slots);
}

// The leader's full periods, then the start bit: one long period. A crossing that the front end
// placed a little off at that change (a filter's delay differs between the two tones) can make
// the start bit's first half look like the leader's and its second half the first long one; at
// a few samples per half-wave that half moves the pairing of every period after it. Of the two
// pairings around the first long half (from it, or from the half before it), the one whose
// last leader period and start bit are nearer one and two leader periods is taken; the first
// one on a tie.
std::int64_t startBitOffset(ByteStream& in, std::int64_t longHalf, const LeaderSearch& leader) {
  if (longHalf < 3) return longHalf;
  in.seek(longHalf - 3);
  std::array<int, 5> h{};
  for (int& v : h) {
    v = in.get();
    if (v <= 0) return longHalf;  // a gap or the end after it: nothing to compare
  }
  const double period = 2.0 * static_cast<double>(leader.sum) / static_cast<double>(leader.count);
  auto misfit = [period](int lastLeader, int startBit) {
    return std::fabs(lastLeader - period) + std::fabs(startBit - 2 * period);
  };
  const double fromLong = misfit(h[1] + h[2], h[3] + h[4]);
  const double fromBefore = misfit(h[0] + h[1], h[2] + h[3]);
  return fromBefore < fromLong ? longHalf - 1 : longHalf;
}

void writeRepeated(ByteStream& out, int value, int count) {
  out.fill(value, static_cast<std::size_t>(count));
}

// The half-wave after the current one, left unread; 0 at a gap or the end.
int nextHalf(ByteStream& in) {
  const std::int64_t at = in.tell();
  const int v = in.get();
  in.seek(at);
  return std::max(v, 0);
}

// A byte's least certain bit, as the bit cells judged it.
struct DoubtfulBit {
  int bit = -1;  // 0 to 7, -1 when none was judged
  double margin = 2;
  std::int64_t at = 0;  // the byte's place in the period stream
};

// A data block whose sum misses its checksum by one bit's weight, read by bit cells: when
// exactly one byte had that bit among its doubtful ones (judged close to the other value) and
// flipping it gives the checksum, it is flipped. A single such bit is the usual damage of a cycle
// lost in hiss; another error that happens to match the one weight at the one doubtful place is
// far less likely than that. Returns the byte's index, or -1 when nothing was repaired.
int repairOneBit(std::int32_t* content, const std::vector<DoubtfulBit>& doubtful, int sum,
                 int checksum) {
  const int missing = (checksum - sum) & 0xFFFF;
  int bit = -1;
  bool raise = false;  // the sum is short: a bit read as 0 was a 1
  for (int k = 0; k < 8; ++k) {
    if (missing == 1 << k || missing == 0x10000 - (1 << k)) {
      bit = k;
      raise = missing == 1 << k;
    }
  }
  if (bit < 0) return -1;
  int found = -1;
  for (std::size_t i = 0; i < doubtful.size(); ++i) {
    const DoubtfulBit& d = doubtful[i];
    if (d.bit != bit || d.margin >= kRepairMargin) continue;
    // The flip must move the sum the way it misses.
    const bool isSet = (content[i] >> bit & 1) != 0;
    if (isSet == raise) continue;
    if (found >= 0) return -1;  // two places fit: neither is known
    found = static_cast<int>(i);
  }
  if (found >= 0) content[found] ^= 1 << bit;
  return found;
}

// Bits read by their time cells, for the restoring front end. Under hiss a crossing may be added
// (a short spurious pair), moved, or lost (three halves merged); pairing half-waves blindly would
// then shift every period after it. Here every bit is a cell of fixed length that starts at a
// crossing of the same direction: each cell is judged by how the signs of the half-waves inside
// it follow the 0 bit's pattern (high half, low half) or the 1 bit's (twice as fast), and its end
// is moved to the crossing found near where it is due, or kept where due when none is near. A
// damaged crossing then costs at most the bit it is in.
class CellReader {
 public:
  // choose: the first byte's start bit is looked for around the stream's place (else it is
  // there).
  CellReader(const ConversionContext& ctx, double halfMean, bool choose = true)
      : choose_(choose),
        ctx_(ctx),
        in_(*ctx.input),
        timed_(legacyHasTimeline()),
        nominal_(4 * halfMean),
        cell_(nominal_) {}

  FramedByte readByte() {
    if (in_.tell() != resume_) anchor();
    halves_.clear();
    gapAt_ = -1;
    // The half-waves from the one the byte starts in; the byte's start is time 0.
    next_ = in_.tell();
    nextStart_ = -into_;
    int value = 0;
    double start = 0;
    StatusCode status = status::kContinue;
    bool lastStopLost = false;
    int weakestBit = -1;
    double weakestMargin = 2;
    for (int bit = 0; bit < kByteBits; ++bit) {
      const double due = start + cell_;
      if (!cover(due + std::max(zeroLag_, 0.0))) {
        // A gap or the end: the last stop bit says nothing more about the byte.
        if (bit == kByteBits - 1) return finish(value, status::kEndOfInput, true, -1);
        return finish(0, status::kEndOfInput, false, -1);
      }
      // A cycle of the weak high tone lost in hiss leaves a 1 bit with one crossing a quarter
      // cell from an end: both patterns then fit it equally, and a 0 bit's strong middle
      // crossing is seldom moved that far. The start and stop bits are known: only a clear
      // judgement against them is a framing error.
      const double judged = judge(start, due);
      const bool stop = bit >= kByteBits - 2;
      const double lean = bit == 0 ? -kFrameLean : stop ? kFrameLean : kOneBitLean;
      const int v = bitOf(judged, lean);
      if (bit >= 1 && bit <= 8 && std::fabs(judged + lean) < weakestMargin) {
        weakestMargin = std::fabs(judged + lean);
        weakestBit = bit - 1;
      }
      if (bit == 0 && v != 0 && status == status::kContinue) status = status::kBadStartBit;
      if (bit >= 1 && bit <= 8) value = value >> 1 | v << 7;
      if (bit == kByteBits - 2 && v != 1 && status == status::kContinue)
        status = status::kBadStopBit;
      if (bit == kByteBits - 1 && v != 1 && status == status::kContinue) {
        status = status::kBadLastStopBit;
        lastStopLost = true;
      }
      start = track(start, due, v);
    }
    FramedByte b =
        finish(status == status::kBadStartBit || status == status::kBadStopBit ? 0 : value, status,
               lastStopLost, start);
    b.weakestBit = weakestBit;
    b.weakestMargin = weakestMargin;
    return b;
  }

 private:
  struct Half {
    std::int64_t offset;
    double start;
    int length;
  };

  // The first byte, or one after the stream was moved (past a dropout): the cell starts with
  // the half-wave at the current place, whose direction every cell start then keeps.
  void anchor() {
    into_ = 0;
    if (parity_ < 0 && choose_)
      chooseStart();
    else if (parity_ < 0)
      parity_ = static_cast<int>(in_.tell() & 1);
    else if ((in_.tell() & 1) != parity_)
      in_.get();
  }

  // The leader search ends at the first long half-wave, but hiss may have moved the start bit's
  // middle crossing or added one before it. Of the crossings around, the start bit begins at the
  // one whose cell is most clearly a 0 and the cell before it most clearly a 1 (the leader's
  // last); the place found first on a tie. The cell before tells the start bit from the half
  // cell between it and a 0 bit after it, which reads as a 0 too.
  void chooseStart() {
    const std::int64_t found = in_.tell();
    std::int64_t best = found;
    double bestScore = 4;
    for (const std::int64_t at : {found, found - 1, found + 1, found - 2}) {
      if (at < 0) continue;
      // The half-waves from a cell's length before the candidate on, when there are no gaps.
      double before = 0;
      std::int64_t first = at;
      while (first > 0 && before < cell_) {
        in_.seek(first - 1);
        const int v = in_.get();
        if (v <= 0) break;
        before += v;
        --first;
      }
      halves_.clear();
      gapAt_ = -1;
      next_ = first;
      nextStart_ = -before;
      parity_ = static_cast<int>(at & 1);
      if (!cover(cell_)) continue;
      double score = judge(0, cell_);
      if (before >= cell_) score -= judge(-cell_, 0);
      if (score < bestScore) {
        best = at;
        bestScore = score;
      }
    }
    in_.seek(best);
    parity_ = static_cast<int>(best & 1);
  }

  // Reads half-waves until they reach past `until`; false at a gap or the end first.
  bool cover(double until) {
    while (nextStart_ < until) {
      if (gapAt_ >= 0) return false;
      in_.seek(next_);
      const int v = in_.get();
      if (v < 0 || (v == 0 && !passZeros())) {
        gapAt_ = next_;
        return false;
      }
      if (v == 0) continue;
      halves_.push_back({next_, nextStart_, v});
      ++next_;
      nextStart_ += v;
    }
    return true;
  }

  // At a run of 0 bytes at next_: the restoring front end pads a half-wave that follows one of
  // the same sign (a crossing lost in hiss) with a 0 that takes no time, and its squelch may
  // drop a moment of signal. A run shorter than a bit is passed over as time of no sign (false
  // for a longer one: a gap); without a timeline every 0 is a gap.
  bool passZeros() {
    if (!timed_) return false;
    std::int64_t end = next_ + 1;
    int c;
    while ((c = in_.get()) == 0) ++end;
    if (c < 0) return false;
    const double lasted = samplesBetween(ctx_, next_, end);
    if (!(lasted >= 0) || lasted > nominal_) return false;
    next_ = end;
    nextStart_ += lasted;
    return true;
  }

  // How much better the half-waves over [from, to) follow the 1 bit's sign pattern than the 0
  // bit's: from -1 (a clean 0) to 1 (a clean 1).
  double judge(double from, double to) const {
    const double c = to - from;
    const double q = c / 4;
    // The sign patterns as the places where they turn: 0 bit (+ -), 1 bit (+ - + -), with the
    // crossings that come late or early on this recording moved as learnt.
    const std::array<double, 1> zero{2 * q + zeroMidLag_};
    const std::array<double, 3> one{q + oneOddLag_, 2 * q, 3 * q + oneOddLag_};
    const double from0 = from + zeroLag_;
    const double until = std::max(to, from0 + c);
    double c0 = 0, c1 = 0;
    for (std::size_t i = firstEndingAfter(std::min(from, from0)); i < halves_.size(); ++i) {
      const Half& h = halves_[i];
      if (h.start >= until) break;
      const double sign = (h.offset & 1) == parity_ ? 1 : -1;
      const double end = h.start + h.length;
      c1 += sign * patternOver(one, std::max(h.start, from) - from, std::min(end, to) - from);
      c0 += sign *
            patternOver(zero, std::max(h.start, from0) - from0, std::min(end, from0 + c) - from0);
    }
    return (c1 - c0) / c;
  }

  // The first half-wave read that ends after t (they are in time order).
  std::size_t firstEndingAfter(double t) const {
    return static_cast<std::size_t>(
        std::partition_point(halves_.begin(), halves_.end(),
                             [t](const Half& h) { return h.start + h.length <= t; }) -
        halves_.begin());
  }

  // The integral over [a, b) of a sign pattern that starts at +1 and turns at each of `turns`.
  template <std::size_t N>
  static double patternOver(const std::array<double, N>& turns, double a, double b) {
    double sum = 0;
    double sign = 1;
    double at = a;
    for (double t : turns) {
      if (t > at) {
        const double until = std::min(t, b);
        if (until > at) sum += sign * (until - at);
        at = std::max(at, until);
      }
      sign = -sign;
    }
    if (b > at) sum += sign * (b - at);
    return sum;
  }

  // A cell's bit from its judgement: a 1 unless the 0 bit's pattern fits better by lean.
  static int bitOf(double judged, double lean) { return judged > -lean ? 1 : 0; }

  // The start of the next cell. Every crossing of the cell just read, and the one that starts
  // the next, is due at a known place once the bit is known (a quarter cell apart for a 1, half
  // a cell for a 0); their mean lateness moves the next cell by kCellPhaseGain and the cell
  // length by kCellGain. A crossing lost or added by hiss then moves the cells a little, never
  // by a whole half-wave.
  double track(double from, double due, int bit) {
    const double c = due - from;
    const double reach = kCellSnapShare * c;
    cover(due + reach);
    const double step = bit ? c / 4 : c / 2;
    const double lag = bit ? 0 : zeroLag_;
    double late = 0;
    int found = 0;
    double oddLate = 0;
    int odd = 0;
    for (std::size_t i = firstEndingAfter(from + lag + step - reach); i < halves_.size(); ++i) {
      const Half& h = halves_[i];
      const double u = h.start - from - lag;
      if (u > c + reach) break;
      if (u < step - reach) continue;
      // Crossings into the cell's first sign come at even steps, into the other at odd ones
      // (those as late as learnt): a crossing belongs to the nearest step of its direction.
      const bool intoFirst = (h.offset & 1) == parity_;
      const int k = intoFirst ? 2 * static_cast<int>(std::floor(u / (2 * step) + 0.5))
                              : 2 * static_cast<int>(std::floor((u - step) / (2 * step) + 0.5)) + 1;
      if (k < 1) continue;
      const double oddLag = k % 2 == 0 ? 0 : bit ? oneOddLag_ : zeroMidLag_;
      const double e = u - k * step - oddLag;
      if (std::fabs(e) > reach) continue;
      if (k % 2 != 0) {
        oddLate += e;
        ++odd;
        continue;
      }
      late += e;
      ++found;
    }
    // The crossings into the second sign (the trigger's two levels, a DC shift) learn their own
    // lateness; those into the first keep the cells in place.
    double& oddLag = bit ? oneOddLag_ : zeroMidLag_;
    if (odd > 0) oddLag = std::clamp(oddLag + kZeroLagGain * oddLate / odd, -reach, reach);
    if (found == 0) return due;
    late /= found;
    // The low tone's lateness is learnt from its own crossings, against cells that the high
    // tone's keep in place.
    if (!bit) zeroLag_ = std::clamp(zeroLag_ + kZeroLagGain * late, -reach, reach);
    const double drift = nominal_ * kCellDriftPercent / 100;
    cell_ = std::clamp(cell_ + kCellGain * late, nominal_ - drift, nominal_ + drift);
    return due + kCellPhaseGain * late;
  }

  // Leaves the stream at the half-wave the next byte starts in (at the gap when one came).
  FramedByte finish(int value, StatusCode status, bool lastStopLost, double next) {
    resume_ = -1;
    if (next < 0 || halves_.empty() ||
        (gapAt_ >= 0 && halves_.back().start + halves_.back().length <= next)) {
      in_.seek(gapAt_ >= 0 ? gapAt_ : next_);
      return {value, status, lastStopLost};
    }
    // The last half-wave that starts by then (the first one when none does).
    const auto after = std::partition_point(
        halves_.begin(), halves_.end(), [next](const Half& h) { return h.start <= next + 1e-9; });
    const Half* at = after == halves_.begin() ? &halves_.front() : &*(after - 1);
    resume_ = at->offset;
    into_ = next - at->start;
    in_.seek(resume_);
    return {value, status, lastStopLost};
  }

  bool choose_;
  const ConversionContext& ctx_;
  ByteStream& in_;
  bool timed_;  // the front end's timeline tells how long a run of 0 bytes lasted
  double nominal_;
  double cell_;
  int parity_ = -1;
  std::int64_t resume_ = -1;
  double into_ = 0;
  double zeroLag_ = 0;     // how much later than the cells' grid the low tone's crossings come
  double zeroMidLag_ = 0;  // and the middle crossing of a 0 bit later than that
  double oneOddLag_ = 0;   // the crossings into the second sign in a 1 bit
  std::vector<Half> halves_;
  std::int64_t next_ = 0;
  double nextStart_ = 0;
  std::int64_t gapAt_ = -1;
};

// Whether a type byte (of a header or a data block), framed as it should be, is read by bit
// cells from the start bit at this place of the stream. The stream is left there.
bool typeByteAt(ConversionContext& ctx, std::int64_t at, double halfMean) {
  ByteStream& in = *ctx.input;
  if (at < 0 || !in.seek(at)) return false;
  CellReader probe(ctx, halfMean, false);
  const FramedByte b = probe.readByte();
  in.seek(at);
  return b.status == status::kContinue && (b.value == kHeaderType || b.value == kDataType);
}

// The leader search; halfMean gets the mean half-wave of the leader found, and framed tells
// whether its end was found by reading the type byte after it (the stream is then at its start
// bit, which needs no more looking for).
int findLeader(ConversionContext& ctx, double& halfMean, bool& framed) {
  framed = false;
  ByteStream& in = *ctx.input;
  // The restoring front end's crossings wander by a sample or more under hiss, a lot on
  // half-waves of a few samples; a crossing moved one way lengthens one half and shortens the
  // next by as much, and a cycle lost in the hiss merges three halves into one. There a half
  // out of the window is judged with the half after it: the leader ends only at a start bit, a
  // long half (shorter than a lost cycle's) making with the next one a period as long as the bit
  // reader's long one; any other stray half is passed over, unless several come in a row. The
  // classic front end's streams are read as they always were.
  const bool pairJitter = ctx.options.restore;
  int strays = 0;
  // Under hiss the leader's halves of a few samples come a sample or two either side of their
  // mean, the first one too: a window of one sample around it would restart the search at
  // every other half.
  const LeaderSearch fresh{.tolerancePercent = pairJitter ? kRestoredLeaderTolerancePercent
                                                          : kLeaderTolerancePercent};
  LeaderSearch search = fresh;
  for (;;) {
    const std::int64_t before = in.tell();
    const int v = readPeriod(ctx, kHalfPeriods);
    if (v < 0) return status::kEndOfInput;
    // A gap (silence between blocks, or before the first one) starts the search afresh.
    if (v == 0) {
      search = fresh;
      strays = 0;
      continue;
    }
    const bool outside = v < search.lo || v > search.hi;
    if (pairJitter && outside && search.count >= kLeastStrayLeader && v <= kLongestLeaderHalf) {
      const int next = nextHalf(in);
      // Leader half-waves measured to a fraction of a sample: at 22050 Hz they alternate 2 and 3.
      const double half = static_cast<double>(search.sum) / static_cast<double>(search.count);
      if (search.count >= kLeastLeader && v > search.hi && v < kLostCycleHalves * half &&
          v + next >= 2 * half * kThresholdPercentOfMean / 100) {
        const std::int64_t start = startBitOffset(in, before, search);
        in.seek(start);
        ctx.periodThreshold = search.mean * kThresholdPercentOfMean / 100;
        halfMean = half;
        return v;
      }
      // A long half that is no clear start bit: hiss may have moved the start bit's middle
      // crossing (at a few samples a half-wave its halves come as 3 and 7) or added one before
      // it. The start bit is where a type byte reads from one of the crossings around.
      if (search.count >= kLeastLeader && v > search.hi) {
        for (const std::int64_t at : {before - 1, before, before - 2, before + 1}) {
          if (!typeByteAt(ctx, at, half)) continue;
          ctx.periodThreshold = search.mean * kThresholdPercentOfMean / 100;
          halfMean = half;
          framed = true;
          return v;
        }
        in.seek(before + 1);
      }
      // Strays are few in a leader: many (a leader found in the junk before a tone starts,
      // whose real half-waves then pass for strays) start the search afresh.
      if (++strays <= kMostStrayHalves && ++search.strays * kStrayShare <= search.count) continue;
      search = fresh;
      strays = 0;
      continue;
    }
    if (!outside) strays = 0;
    if (v < search.lo) {
      search = fresh;
      continue;
    }
    if (v > search.hi) {
      if (v > kLongestLeaderHalf || search.count < kLeastLeader) {
        search = fresh;
        continue;
      }
      const std::int64_t start = startBitOffset(in, before, search);
      in.seek(start);
      ctx.periodThreshold = search.mean * kThresholdPercentOfMean / 100;
      halfMean = static_cast<double>(search.sum) / static_cast<double>(search.count);
      return v;
    }
    search.accept(v);
  }
}

}  // namespace

int findVg5000Leader(ConversionContext& ctx) {
  double halfMean = 0;
  bool framed = false;
  return findLeader(ctx, halfMean, framed);
}

int readVg5000Byte(ConversionContext& ctx) {
  FramedByte b = readFramedByte(ctx);
  return b.status == status::kContinue ? b.value : b.status;
}

StatusCode readVg5000Block(ConversionContext& ctx, Vg5000Reading& reading, int expectedType,
                           LegacyDecodeReport* report) {
  reading.leaderFound = false;
  double halfMean = 0;
  bool framed = false;
  if (findLeader(ctx, halfMean, framed) < 0) return status::kEndOfInput;
  reading.leaderFound = true;
  ByteStream& in = *ctx.input;
  // The restoring front end's streams are read by bit cells; the classic one's in whole periods,
  // as they always were.
  std::optional<CellReader> cells;
  if (ctx.options.restore) cells.emplace(ctx, halfMean, !framed);
  FramedByte lastCells{0, status::kContinue, false};
  auto readByte = [&]() {
    if (!cells) return readVg5000Byte(ctx);
    lastCells = cells->readByte();
    return lastCells.status == status::kContinue ? lastCells.value : lastCells.status;
  };
  auto readLastByte = [&]() {
    if (!cells) return readLastByteOfBlock(ctx);
    FramedByte b = cells->readByte();
    return b.status == status::kContinue || b.onlyLastStopLost ? b.value : b.status;
  };
  const std::int64_t blockStart = in.tell();
  // With salvage a byte read in error is kept as 0x00 and the block goes on; the first error
  // is where the damage is.
  const bool salvage = ctx.options.salvage;
  std::int64_t damageAt = -1;
  // The period that failed is the last one read.
  auto noteDamage = [&](std::int64_t at) {
    if (damageAt < 0) damageAt = std::max(at, in.tell() - 2);
  };
  auto place = [&]() {
    return report ? placeAt(ctx, damageAt >= 0 ? damageAt : blockStart) : std::string();
  };

  int typeBytesRead = 0;
  for (int i = 0; i < kTypeBytes; ++i) {
    const std::int64_t at = in.tell();
    int b = readByte();
    if (salvage) {
      // A clean first type byte of the other block type: that block is read instead.
      if (i == 0 && (b == kHeaderType || b == kDataType)) expectedType = b;
      if (b == expectedType)
        ++typeBytesRead;
      else
        noteDamage(at);
      continue;
    }
    if (b < 0) {
      if (report) report->block(ctx, blockStart, expectedType, 0, true, damageAt);
      return b;
    }
    if (b != expectedType) {
      if (report) report->block(ctx, blockStart, expectedType, 0, true, damageAt);
      logFormat(ctx, "Bloc %02x", expectedType);
      return i == 0 ? status::kUnexpectedBlockType : status::kBadBlockHeader;
    }
  }

  // Salvage keeps a block only when most of its type bytes read right: a leader followed by
  // anything else is no block.
  if (salvage && typeBytesRead * 2 < kTypeBytes) {
    logFormat(ctx, "Bloc %02x%s", expectedType, place().c_str());
    ++ctx.errorCount;
    return status::kContinue;
  }

  // How long a byte lasts, from the type bytes (from the leader's threshold when they were
  // damaged): salvage passes over dropouts by it.
  double byteSamples = damageAt < 0 ? samplesBetween(ctx, blockStart, in.tell()) / kTypeBytes
                                    : ctx.periodThreshold * kByteHalvesPerThreshold;

  auto& content = ctx.blockBuffer;
  ByteStream& out = *ctx.output;

  if (expectedType == kHeaderType) {
    for (int i = 0; i < kHeaderContent; ++i) {
      const std::int64_t at = in.tell();
      int b = i == kHeaderContent - 1 ? readLastByte() : readByte();
      if (b < 0 && !salvage) {
        if (report) report->block(ctx, blockStart, expectedType, kHeaderContent, true, damageAt);
        return b;
      }
      if (b < 0) {
        noteDamage(at);
        content[static_cast<std::size_t>(i)] = 0;
        if (b == status::kEndOfInput && salvage) {
          int slots = passOverDropout(ctx, at, byteSamples);
          for (int k = 1; k < slots && i + 1 < kHeaderContent; ++k)
            content[static_cast<std::size_t>(++i)] = 0;
        }
        continue;
      }
      content[static_cast<std::size_t>(i)] = b;
    }
    reading.dataLength = content[kLengthOffset] | content[kLengthOffset + 1] << 8;
    reading.checksum = content[kChecksumOffset] | content[kChecksumOffset + 1] << 8;
    std::string name;
    for (int i = kNameOffset; i < kNameOffset + kNameLength && content[i] != 0; ++i)
      name += static_cast<char>(content[static_cast<std::size_t>(i)]);
    const bool damaged = damageAt >= 0;
    if (report) report->block(ctx, blockStart, expectedType, kHeaderContent, damaged, damageAt);
    logFormat(ctx, "Bloc d3 : type=\"%c\", nom=\"%s\"%s%s", content[kFileTypeOffset], name.c_str(),
              damaged ? " - ERREUR!" : "", damaged ? place().c_str() : "");
    if (damaged) ++ctx.errorCount;
    writeRepeated(out, kHeaderType, kTypeBytes);
    for (int i = 0; i < kHeaderContent; ++i) out.put(content[static_cast<std::size_t>(i)]);
    return status::kContinue;
  }

  // Data block. Its length is at most 65535, so the data bytes fit the 65536 cells of
  // blockBuffer; the type bytes and the trailing zeros are known and not stored.
  const int length = reading.dataLength;
  int sum = 0;
  bool lostByte = false;
  // Read by bit cells: each byte's least certain bit, for a repair by the checksum.
  std::vector<DoubtfulBit> doubtful;
  if (cells) doubtful.resize(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    const std::int64_t at = in.tell();
    int b = readByte();
    if (cells)
      doubtful[static_cast<std::size_t>(i)] = {lastCells.weakestBit, lastCells.weakestMargin, at};
    if (b < 0) {
      noteDamage(at);
      lostByte = true;
      // A byte read in error is summed with its code, which shows in the checksum line;
      // salvage keeps it as 0x00.
      if (salvage) {
        if (b == status::kEndOfInput) {
          int slots = passOverDropout(ctx, at, byteSamples);
          for (int k = 1; k < slots && i + 1 < length; ++k)
            content[static_cast<std::size_t>(++i)] = 0;
        }
        b = 0;
      }
    }
    sum += b;
    content[static_cast<std::size_t>(i)] = b < 0 ? 0 : b;
  }
  sum &= 0xFFFF;
  if (cells && !lostByte && sum != reading.checksum) {
    const int repaired = repairOneBit(content.data(), doubtful, sum, reading.checksum);
    if (repaired >= 0) {
      logFormat(ctx, "Bit douteux corrig\xE9 par la somme de contr\xF4le : octet %04x du bloc d6%s",
                repaired, placeAt(ctx, doubtful[static_cast<std::size_t>(repaired)].at).c_str());
      sum = reading.checksum;
    }
  }
  ctx.messageText =
      formatText("Bloc d6 : long=%04x, checksum=%04x, sum=%04x - ", length, reading.checksum, sum);
  // A block missing a byte is never written, even if the codes happen to match the checksum:
  // it would shift every block after it in the image.
  const bool good = sum == reading.checksum && !lostByte;
  if (!good) {
    if (report) report->block(ctx, blockStart, expectedType, length, true, damageAt);
    ctx.messageText += "ERREUR!" + place();
    logLine(ctx, ctx.messageText);
    if (!salvage) return 1;
    ++ctx.errorCount;
  }
  for (int i = 0; i < kTrailerBytes; ++i) {
    // The last zero is written even when it lost its last stop period, so that the image keeps
    // its ten zeros.
    int b = i == kTrailerBytes - 1 ? readLastByte() : readByte();
    if (salvage) continue;
    if (b < 0) {
      if (report) report->block(ctx, blockStart, expectedType, length, true, damageAt);
      return b;
    }
    if (b != kTrailerByte) {
      if (report) report->block(ctx, blockStart, expectedType, length, true, damageAt);
      return status::kBadBlockTrailer;
    }
  }
  if (good) {
    if (report) report->block(ctx, blockStart, expectedType, length, false);
    ctx.messageText += "OK";
    logLine(ctx, ctx.messageText);
  }
  writeRepeated(out, kDataType, kTypeBytes);
  for (int i = 0; i < length; ++i) out.put(content[static_cast<std::size_t>(i)]);
  writeRepeated(out, kTrailerByte, kTrailerBytes);
  return status::kContinue;
}

namespace {

StatusCode decodeVg5000Blocks(ConversionContext& ctx, LegacyDecodeReport& report) {
  Vg5000Reading reading;
  StatusCode r;
  int expected = kHeaderType;
  for (;;) {
    r = readVg5000Block(ctx, reading, expected, &report);
    if (r != status::kContinue) break;
    expected = report.lastType == kHeaderType ? kDataType : kHeaderType;
  }
  ByteStream& in = *ctx.input;
  if (r == status::kEndOfInput && !reading.leaderFound && expected == kDataType) {
    // The header announced a data block that never came.
    logCut(ctx, in.tell(), true);
  } else if ((r == status::kEndOfInput && reading.leaderFound) ||
             (r != status::kEndOfInput && in.tell() >= in.size())) {
    // Silence or the end of the recording inside a block.
    logCut(ctx, in.tell(), false);
    r = status::kEndOfInput;
  }
  if (r == status::kEndOfInput && ctx.output->tell() == 0) return status::kNoValidBlock;
  return r;
}

}  // namespace

StatusCode vg5000WavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette VG5000 : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  // The histogram shows full periods.
  return runDecoder(ctx, kFullPeriods, signal::SignalBand{kLowestToneHz, kHighestToneHz},
                    decodeVg5000Blocks);
}

}  // namespace ferrotape
