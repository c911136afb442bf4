#include "signal/leader_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include "core/status_table.h"
#include "core/stop.h"
#include "signal/period_stream.h"
#include "support/test_support.h"

namespace ferrotape::signal {
namespace {

using test::Bytes;

// Runs of (length, count) half-waves.
Bytes halves(std::initializer_list<std::pair<int, int>> runs) {
  Bytes b;
  for (auto [length, count] : runs)
    b.insert(b.end(), static_cast<std::size_t>(count), static_cast<std::uint8_t>(length));
  return b;
}

constexpr LeaderRules kRules{.tolerancePercent = 10,
                             .jitter = 1,
                             .longestHalf = 50,
                             .leastHalves = 100,
                             .longHalfStartsAnew = false,
                             .honourStop = false};
constexpr LeaderRules kStartsAnew{.tolerancePercent = 10,
                                  .jitter = 1,
                                  .longestHalf = 50,
                                  .leastHalves = 100,
                                  .longHalfStartsAnew = true,
                                  .honourStop = false};

struct SearchCase {
  const char* name;
  LeaderRules rules;
  Bytes periods;
  StatusCode status;
  int longHalf;        // when found
  std::int64_t at;     // its offset
  std::int64_t count;  // halves of the leader found
  std::int64_t sum;
  int mean;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class LeaderSearchRules : public testing::TestWithParam<SearchCase> {};

TEST_P(LeaderSearchRules, FindTheLeaderTheyDescribe) {
  const SearchCase& c = GetParam();
  PeriodStream in = PeriodStream::fromLengths(c.periods, 44100);
  HalfWaves source{in};
  PlainLeaderJudge judge;
  const LeaderFound f = findLeader(source, c.rules, judge);
  EXPECT_EQ(f.status, c.status);
  if (c.status != status::kContinue) return;
  EXPECT_EQ(f.longHalf, c.longHalf);
  EXPECT_EQ(f.at, c.at);
  // The stream is left just past the long half.
  EXPECT_EQ(in.tell(), c.at + 1);
  EXPECT_EQ(f.window.count, c.count);
  EXPECT_EQ(f.window.sum, c.sum);
  EXPECT_EQ(f.window.mean, c.mean);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeaderSearchRules,
    testing::Values(
        SearchCase{"LeaderThenALongHalf", kRules, halves({{5, 100}, {10, 1}}), 0, 10, 100, 100, 500,
                   5},
        SearchCase{"JitterOfOneAroundAFewSamples", kRules,
                   halves({{2, 1}, {3, 1}, {2, 1}, {3, 1}, {2, 96}, {5, 1}}), 0, 5, 100, 100, 202,
                   2},
        SearchCase{"TooFewHalvesArePassedOver", kRules,
                   halves({{5, 99}, {10, 1}, {5, 100}, {9, 1}}), 0, 9, 200, 100, 500, 5},
        // The long half that ends too short a leader starts the next one, which the 99 after it
        // complete; passed over, it leaves them too few.
        SearchCase{"TooFewHalvesThenTheLongOneStartsAnew", kStartsAnew,
                   halves({{5, 99}, {10, 1}, {10, 99}, {20, 1}}), 0, 20, 199, 100, 1000, 10},
        SearchCase{"TooFewHalvesThenTheLongOneIsPassedOver", kRules,
                   halves({{5, 99}, {10, 1}, {10, 99}, {20, 1}}), status::kEndOfInput, 0, 0, 0, 0,
                   0},
        // Halves longer than the longest never start a leader, however many come.
        SearchCase{"LongHalfAboveTheLongestNeverStartsOne", kStartsAnew,
                   halves({{5, 50}, {60, 100}, {120, 1}}), status::kEndOfInput, 0, 0, 0, 0, 0},
        SearchCase{"GapRestarts", kRules, halves({{5, 60}, {0, 1}, {5, 100}, {10, 1}}), 0, 10, 161,
                   100, 500, 5},
        SearchCase{"BelowTheWindowRestarts", kRules,
                   halves({{10, 100}, {8, 1}, {10, 100}, {15, 1}}), 0, 15, 201, 100, 1000, 10},
        SearchCase{"EndInsideALeader", kRules, halves({{5, 300}}), status::kEndOfInput, 0, 0, 0, 0,
                   0},
        SearchCase{"EmptyStream", kRules, {}, status::kEndOfInput, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

// A judge that says one thing of the half at one offset, and nothing of the others.
struct OneVerdict : PlainLeaderJudge {
  std::int64_t at;
  StrayHalf verdict;
  bool longEnds = true;
  int gaps = 0;
  int insides = 0;

  bool ends(int, const LeaderWindow&) const { return longEnds; }
  StrayHalf outside(int, std::int64_t offset, LeaderWindow&) const {
    return offset == at ? verdict : StrayHalf::Unjudged;
  }
  void inside() { ++insides; }
  void gap() { ++gaps; }
};

TEST(LeaderSearchJudge, DecidesOfTheHalvesOutsideTheWindow) {
  // 60 halves of 5, a stray of 9 at offset 60, 40 more of 5, then the long half.
  const Bytes periods = halves({{5, 60}, {9, 1}, {5, 40}, {10, 1}});
  struct Case {
    const char* name;
    StrayHalf verdict;
    StatusCode status;
    int longHalf;
    std::int64_t at;
    std::int64_t count;
  };
  for (const Case& c :
       {Case{"PassedIsAsIfItHadNotCome", StrayHalf::Passed, 0, 10, 101, 100},
        // Without the judge the stray is a long half of too short a leader: passed over, and the
        // 40 after it are too few.
        Case{"UnjudgedFollowsTheRules", StrayHalf::Unjudged, status::kEndOfInput, 0, 0, 0},
        Case{"RestartDropsTheLeaderSoFar", StrayHalf::Restart, status::kEndOfInput, 0, 0, 0},
        Case{"EndsThere", StrayHalf::Ends, 0, 9, 60, 60}}) {
    PeriodStream in = PeriodStream::fromLengths(periods, 44100);
    HalfWaves source{in};
    OneVerdict judge;
    judge.at = 60;
    judge.verdict = c.verdict;
    const LeaderFound f = findLeader(source, kRules, judge);
    EXPECT_EQ(f.status, c.status) << c.name;
    if (f.status != status::kContinue) continue;
    EXPECT_EQ(f.longHalf, c.longHalf) << c.name;
    EXPECT_EQ(f.at, c.at) << c.name;
    EXPECT_EQ(f.window.count, c.count) << c.name;
  }
}

TEST(LeaderSearchJudge, TellsWhatEndsALeaderAndHearsOfGapsAndHalvesInside) {
  const Bytes periods = halves({{5, 10}, {0, 2}, {5, 100}, {10, 1}, {5, 100}, {11, 1}});
  PeriodStream in = PeriodStream::fromLengths(periods, 44100);
  HalfWaves source{in};
  OneVerdict judge;
  judge.at = -1;
  judge.verdict = StrayHalf::Unjudged;
  judge.longEnds = false;
  // No long half ends a leader: the search reaches the end.
  EXPECT_EQ(findLeader(source, kRules, judge).status, status::kEndOfInput);
  EXPECT_EQ(judge.gaps, 2);
  // Every half that falls inside the window, the first of a leader too; not the long ones.
  EXPECT_EQ(judge.insides, 10 + 100 + 100);
}

TEST(LeaderSearchStop, EndsTheSearchOnlyWhenTheRulesSaySo) {
  const Bytes periods = halves({{5, 100}, {10, 1}});
  LeaderRules stoppable = kRules;
  stoppable.honourStop = true;
  requestStop();
  for (const LeaderRules& rules : {kRules, stoppable}) {
    PeriodStream in = PeriodStream::fromLengths(periods, 44100);
    HalfWaves source{in};
    PlainLeaderJudge judge;
    EXPECT_EQ(findLeader(source, rules, judge).status,
              rules.honourStop ? status::kInterrupted : status::kContinue);
  }
  clearStop();
}

}  // namespace
}  // namespace ferrotape::signal
