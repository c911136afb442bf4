/*
 * Checks the text chart that showPeriodHistogram logs for a stream of period bytes, fed in
 * directly with no recording behind it. A table of cases drives chartRows, which runs the chart
 * and cuts its eleven rows out of the log; filledRows and filledColumns then turn those rows into
 * numbers to compare with each case. Two further tests read the log lines by index, for the exact
 * text around the chart and for a stream long enough to need several reads.
 */
#include "signal/period_histogram.h"

#include <gtest/gtest.h>

#include "core/status_table.h"
#include "signal/front_end.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::hex;

// 127 fits a signed char, so comparing it with a row's characters works whether char is signed or
// not.
constexpr char kFilled = 127;

Bytes repeat(int value, int count) {
  return Bytes(static_cast<std::size_t>(count), static_cast<std::uint8_t>(value));
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The chart's eleven rows, from the top (r = 10) down.
std::vector<std::string> chartRows(const Bytes& periods, int mode) {
  // The log holds 14 lines: the title at 0, the rows at 1 to 11, the axis at 12 and the hint at
  // 13.
  test::FrontEndContext run;
  run.setInput(periods);
  EXPECT_EQ(showPeriodHistogram(run.ctx, *run.ctx.input, static_cast<PeriodMode>(mode)),
            status::kContinue);
  EXPECT_EQ(run.ctx.input->tell(), static_cast<std::int64_t>(periods.size()));
  EXPECT_EQ(run.host.lines.size(), 14u);
  // EXPECT_EQ does not stop the function, so this return keeps the slice below from running past a
  // shorter log; the caller's size check then fails.
  if (run.host.lines.size() != 14u) return {};
  return {run.host.lines.begin() + 1, run.host.lines.begin() + 12};
}

// Rows where column holds the filled mark, as r values (10 is the top row).
std::vector<int> filledRows(const std::vector<std::string>& rows, int column) {
  // Rows are visited from the top, so the r values come out in descending order, the order
  // rowsFrom builds.
  std::vector<int> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() == 81 && rows[i][static_cast<std::size_t>(column)] == kFilled)
      out.push_back(10 - static_cast<int>(i));
  return out;
}

// Columns (1 to 80) filled in any row.
std::vector<int> filledColumns(const std::vector<std::string>& rows) {
  std::vector<int> out;
  for (int c = 0; c <= 80; ++c)
    if (!filledRows(rows, c).empty()) out.push_back(c);
  return out;
}

struct ChartCase {
  const char* name;
  Bytes periods;
  // Mode 1 counts single bytes, mode 2 the sums of successive pairs.
  int mode;
  // column -> rows (r values) where it is filled; every other cell is a dot
  std::vector<std::pair<int, std::vector<int>>> filled;
};

class PeriodHistogram : public testing::TestWithParam<ChartCase> {};

TEST_P(PeriodHistogram, FillsTheCellsAboveEachRowsShare) {
  const ChartCase& c = GetParam();
  auto rows = chartRows(c.periods, c.mode);
  ASSERT_EQ(rows.size(), 11u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 81u);
    EXPECT_EQ(row[0], '.');
    for (char ch : row) EXPECT_TRUE(ch == '.' || ch == kFilled);
  }
  // A cell is filled when its count exceeds r tenths of the largest count; at r = 10 no count can
  // exceed the largest.
  EXPECT_EQ(rows[0], std::string(81, '.')) << "the top row is never filled";
  std::vector<int> columns;
  // Cases list their columns in ascending order, since filledColumns scans from left to right and
  // the two lists are compared whole.
  for (const auto& [column, expectedRows] : c.filled) {
    columns.push_back(column);
    EXPECT_EQ(filledRows(rows, column), expectedRows) << "column " << column;
  }
  EXPECT_EQ(filledColumns(rows), columns);
}

std::vector<int> rowsFrom(int top) {
  std::vector<int> out;
  for (int r = top; r >= 0; --r) out.push_back(r);
  return out;
}

// In PairWithAMarkerCountsItsOtherHalf the sums are 10, 10 and 30, so the largest count is 2.
// Column 30, with a count of 1, passes r = 4 (0.8) but not r = 5 (1.0).
INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodHistogram,
    testing::Values(
        ChartCase{"SingleHalfPeriodFillsTenRows", hex("28"), 1, {{40, rowsFrom(9)}}},
        // M = 30: column 20 exceeds 27..0, column 10 (15) exceeds 12, 9, 6, 3, 0 only.
        ChartCase{"RowsAreShareOfTheLargestCount",
                  repeat(20, 30) + repeat(10, 15),
                  1,
                  {{10, rowsFrom(4)}, {20, rowsFrom(9)}}},
        ChartCase{
            "MarkersAreNeitherDrawnNorScaled", repeat(0, 100) + hex("05"), 1, {{5, rowsFrom(9)}}},
        ChartCase{"FullPeriodOf300GoesToTheHiddenBin", hex("C8 64"), 2, {}},
        ChartCase{"LoneLastByteIsIgnored", hex("0C 0B 05"), 2, {{23, rowsFrom(9)}}},
        // A 0 in a pair is just a length here, unlike PeriodStream::read.
        ChartCase{"PairWithAMarkerCountsItsOtherHalf",
                  hex("0A 00 0A 00 0F 0F"),
                  2,
                  {{10, rowsFrom(9)}, {30, rowsFrom(4)}}},
        // Bins above 80 set the scale without being drawn: 1 of 5 fills rows 1 and 0 only.
        ChartCase{"LongPeriodsSetTheScaleUnseen", repeat(90, 5) + hex("0A"), 1, {{10, {1, 0}}}},
        ChartCase{"HalfPeriodOf80IsTheLastColumn", hex("50 51"), 1, {{80, rowsFrom(9)}}},
        ChartCase{"OtherModesCountNothing", hex("0A 0A 0A 0A"), 3, {}},
        ChartCase{"EmptyStreamIsAllDots", {}, 2, {}}),
    [](const testing::TestParamInfo<ChartCase>& info) { return info.param.name; });

TEST(PeriodHistogramText, TitleAxisAndHintAreExact) {
  test::FrontEndContext run;
  run.setInput(hex("0A 14"));
  showPeriodHistogram(run.ctx, *run.ctx.input, PeriodMode::FullPeriods);
  ASSERT_EQ(run.host.lines.size(), 14u);
  EXPECT_EQ(run.host.lines[0], test::cp1252("Histogramme des périodes des signaux"));
  // Eight groups of ten characters and a last bar make 81, so the bars stand under columns 0, 10,
  // up to 80 and the degree signs under the fives.
  std::string axis =
      "|    \xB0    |    \xB0    |    \xB0    |    \xB0    |    \xB0    |    \xB0    "
      "|    \xB0    |    \xB0    |";
  EXPECT_EQ(run.host.lines[12], axis);
  EXPECT_EQ(run.host.lines[13],
            test::cp1252("Si nécessaire, recommencez en modifiant les cases d'inversion de "
                         "phase et de filtre."));
  // 10 + 20 makes one period of 30, seen here in the bottom row.
  EXPECT_EQ(run.host.lines[11][30], kFilled);
}

TEST(PeriodHistogramText, LongStreamIsCountedAcrossReads) {
  // Several read chunks; the pairs keep their alignment throughout.
  Bytes periods = repeat(10, 70001) + hex("05");  // 35000 pairs of 20, then (10, 5)
  test::FrontEndContext run;
  run.setInput(periods);
  showPeriodHistogram(run.ctx, *run.ctx.input, PeriodMode::FullPeriods);
  ASSERT_EQ(run.host.lines.size(), 14u);
  EXPECT_EQ(run.host.lines[2][20], kFilled);
  EXPECT_EQ(run.host.lines[11][15], kFilled);
  EXPECT_EQ(run.host.lines[10][15], '.');
}

}  // namespace
}  // namespace ferrotape
