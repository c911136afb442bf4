#include "vg5000/vg5000_leader.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/status_table.h"
#include "signal/leader_search.h"
#include "vg5000/vg5000_bytes.h"
#include "vg5000/vg5000_k7.h"

namespace ferrotape::vg5000 {

namespace {

// The leader's full periods, then the start bit: one long period. A crossing that the front end
// placed a little off at that change (a filter's delay differs between the two tones) can make
// the start bit's first half look like the leader's and its second half the first long one; at
// a few samples per half-wave that half moves the pairing of every period after it. Of the two
// pairings around the first long half (from it, or from the half before it), the one whose
// last leader period and start bit are nearer one and two leader periods is taken; the first
// one on a tie.
std::int64_t startBitOffset(PeriodStream& in, std::int64_t longHalf,
                            const signal::LeaderWindow& leader) {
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

// The half-wave after the current one, left unread; 0 at a gap or the end.
int nextHalf(PeriodStream& in) {
  const std::int64_t at = in.tell();
  const int v = in.get();
  in.seek(at);
  return std::max(v, 0);
}

// Whether a type byte (of a header or a data block), framed as it should be, is read by bit
// cells from the start bit at this place of the stream. The stream is left there.
bool typeByteAt(PeriodStream& in, std::int64_t at, double halfMean) {
  if (at < 0 || !in.seek(at)) return false;
  CellReader probe(in, halfMean, false);
  const FramedByte b = probe.readByte();
  in.seek(at);
  return b.ok() && (b.value == kHeaderType || b.value == kDataType);
}

// What the VG5000 adds to the leader search. A leader ends at a long half no longer than a
// leader's can be. The restoring front end's crossings wander by a sample or more under hiss,
// a lot on half-waves of a few samples; a crossing moved one way lengthens one half and shortens
// the next by as much, and a cycle lost in the hiss merges three halves into one. There a half
// out of the window is judged with the half after it: the leader ends only at a start bit, a
// long half (shorter than a lost cycle's) making with the next one a period as long as the bit
// reader's long one; any other stray half is passed over, unless several come in a row. The
// classic front end's streams are read with the plain rules.
class Judge : public signal::PlainLeaderJudge {
 public:
  Judge(PeriodStream& in, bool restored) : in_(in), restored_(restored) {}

  bool ends(int v, const signal::LeaderWindow&) const { return v <= kLongestLeaderHalf; }

  signal::StrayHalf outside(int v, std::int64_t before, signal::LeaderWindow& search) {
    if (!restored_ || search.count < kLeastStrayLeader || v > kLongestLeaderHalf)
      return signal::StrayHalf::Unjudged;
    const int next = nextHalf(in_);
    // Leader half-waves measured to a fraction of a sample: at 22050 Hz they alternate 2 and 3.
    const double half = search.meanHalf();
    if (search.count >= kLeastLeader && v > search.hi && v < kLostCycleHalves * half &&
        v + next >= 2 * half * kThresholdPercentOfMean / 100)
      return signal::StrayHalf::Ends;
    // A long half that is no clear start bit: hiss may have moved the start bit's middle
    // crossing (at a few samples a half-wave its halves come as 3 and 7) or added one before
    // it. The start bit is where a type byte reads from one of the crossings around.
    if (search.count >= kLeastLeader && v > search.hi) {
      for (const std::int64_t at : {before - 1, before, before - 2, before + 1}) {
        if (!typeByteAt(in_, at, half)) continue;
        framed = true;
        return signal::StrayHalf::Ends;
      }
      in_.seek(before + 1);
    }
    // Strays are few in a leader: many (a leader found in the junk before a tone starts,
    // whose real half-waves then pass for strays) start the search afresh.
    if (++strays_ <= kMostStrayHalves && ++search.strays * kStrayShare <= search.count)
      return signal::StrayHalf::Passed;
    strays_ = 0;
    return signal::StrayHalf::Restart;
  }
  void inside() { strays_ = 0; }
  void gap() { strays_ = 0; }

  bool framed = false;

 private:
  PeriodStream& in_;
  bool restored_;
  int strays_ = 0;  // passed over in a row
};

}  // namespace

Leader findLeader(PeriodStream& in, bool restored) {
  // Under hiss the leader's halves of a few samples come a sample or two either side of their
  // mean, the first one too: a window of one sample around it would restart the search at
  // every other half.
  const signal::LeaderRules rules{
      .tolerancePercent = restored ? kRestoredLeaderTolerancePercent : kLeaderTolerancePercent,
      .jitter = kLeaderJitter,
      .longestHalf = kLongestLeaderHalf,
      .leastHalves = kLeastLeader};
  Judge judge(in, restored);
  signal::HalfWaves halves{in};
  const signal::LeaderFound found = signal::findLeader(halves, rules, judge);
  Leader leader;
  if (found.status != status::kContinue) {
    leader.status = found.status;
    return leader;
  }
  if (!judge.framed) in.seek(startBitOffset(in, found.at, found.window));
  leader.longHalf = found.longHalf;
  leader.threshold = found.window.mean * kThresholdPercentOfMean / 100;
  leader.halfMean = found.window.meanHalf();
  leader.framed = judge.framed;
  leader.halves = found.window.count;
  leader.start = std::max<std::int64_t>(found.at - found.window.count - found.window.strays, 0);
  return leader;
}

}  // namespace ferrotape::vg5000
