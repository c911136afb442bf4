// The search for a leader read half-wave by half-wave: a run of halves of one length, each
// within a window around their running mean, that a longer half (a start bit) ends. The rules
// and a decoder's own judgement of the halves that fall outside the window say what differs
// from one machine to another.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/context.h"
#include "core/status_table.h"
#include "core/stop.h"
#include "signal/period_stream.h"

namespace ferrotape::signal {

struct LeaderRules {
  // A half belongs to the leader within this share of the running mean...
  int tolerancePercent = 10;
  // ...or within this many units of it: lengths are whole samples, and at a few samples a half
  // the share alone would take none but the mean itself.
  int jitter = 1;
  // No leader starts with a longer half.
  int longestHalf = 0;
  // A leader is at least this many halves.
  std::int64_t leastHalves = 0;
  // A long half that ends no leader starts the next one (when it is no longer than
  // longestHalf); otherwise it is passed over.
  bool longHalfStartsAnew = false;
  // A stop request ends the search with kInterrupted.
  bool honourStop = false;
};

// The leader's halves so far, and the window the next one must fall in.
struct LeaderWindow {
  std::int64_t count = 0;
  std::int64_t sum = 0;
  int mean = 0;
  int lo = 0;
  int hi = 0;
  std::int64_t strays = 0;  // halves passed over inside it by the decoder's judgement

  static LeaderWindow fresh(const LeaderRules& rules) {
    LeaderWindow w;
    w.hi = rules.longestHalf;
    return w;
  }
  bool outside(int v) const { return v < lo || v > hi; }
  // The mean half, to a fraction of a unit.
  double meanHalf() const { return static_cast<double>(sum) / static_cast<double>(count); }

  void accept(int v, const LeaderRules& rules) {
    ++count;
    sum += v;
    mean = static_cast<int>((sum + count / 2) / count);
    lo = std::min(percentOf(mean, 100 - rules.tolerancePercent), mean - rules.jitter);
    hi = std::max(percentOf(mean, 100 + rules.tolerancePercent), mean + rules.jitter);
  }

 private:
  // percent % of value, rounded to the nearest, halves up.
  static constexpr int percentOf(int value, int percent) { return (value * percent + 50) / 100; }
};

// What a decoder makes of a half outside the window, before the search's own rules.
enum class StrayHalf {
  Unjudged,  // the search's rules decide
  Passed,    // a stray inside the leader: the search goes on as if it had not come
  Restart,   // the search starts afresh after it
  Ends,      // it ends the leader (the decoder has left the stream where it wants it)
};

// A decoder's judgement that adds nothing to the rules but what ends a leader: a long half
// whose window is at least leastHalves. Decoders derive from it and replace what they judge.
struct PlainLeaderJudge {
  bool ends(int, const LeaderWindow&) { return true; }
  StrayHalf outside(int, std::int64_t, LeaderWindow&) { return StrayHalf::Unjudged; }
  void inside() {}
  void gap() {}
};

struct LeaderFound {
  StatusCode status = status::kContinue;  // kEndOfInput, or kInterrupted on a stop
  int longHalf = 0;                       // the half that ended the leader
  std::int64_t at = 0;                    // its offset in the stream
  LeaderWindow window;
};

// A stream read half by half: PeriodStream, or a decoder's reader over it.
struct HalfWaves {
  PeriodStream& periods;
  int next() { return periods.read(PeriodMode::HalfWaves); }
  std::int64_t tell() const { return periods.tell(); }
};

// Reads halves from `in` (next(): a half, 0 at a gap, -1 at the end; tell(): its offset) until a
// leader ends. A gap, or a half below the window, starts the search afresh. After a leader
// ends, the stream is just past its long half unless the judge moved it.
template <class Source, class Judge>
LeaderFound findLeader(Source& in, const LeaderRules& rules, Judge& judge) {
  LeaderWindow w = LeaderWindow::fresh(rules);
  for (;;) {
    if (rules.honourStop && stopRequested()) return {status::kInterrupted, 0, 0, w};
    const std::int64_t at = in.tell();
    const int v = in.next();
    if (v < 0) return {status::kEndOfInput, 0, 0, w};
    if (v == 0) {
      w = LeaderWindow::fresh(rules);
      judge.gap();
      continue;
    }
    if (w.outside(v)) {
      const StrayHalf j = judge.outside(v, at, w);
      if (j == StrayHalf::Passed) continue;
      if (j == StrayHalf::Ends) return {status::kContinue, v, at, w};
      if (j == StrayHalf::Restart) {
        w = LeaderWindow::fresh(rules);
        continue;
      }
    } else {
      judge.inside();
    }
    if (v < w.lo) {
      w = LeaderWindow::fresh(rules);
      continue;
    }
    if (v > w.hi) {
      if (w.count >= rules.leastHalves && judge.ends(v, w)) return {status::kContinue, v, at, w};
      w = LeaderWindow::fresh(rules);
      if (!rules.longHalfStartsAnew || v > rules.longestHalf) continue;
    }
    w.accept(v, rules);
  }
}

}  // namespace ferrotape::signal
