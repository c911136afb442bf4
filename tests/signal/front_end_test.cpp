/*
 * Runs recordings with known half-wave lengths through the front end and checks the period stream,
 * the log lines and the status that come out. The first suite reads a hand-made stream directly,
 * and the middle ones call the front end through a test context whose host records lines and
 * questions. The last two go through a whole conversion run, because the scratch directory and its
 * clean-up are only visible there. A zero byte in a period stream is a marker, not a length, and
 * -1 from a read means that the end was reached.
 */
#include "signal/front_end.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::hex;

// A byte stream and what successive reads of it must give in one reading mode.
struct PeriodReadCase {
  const char* name;
  Bytes stream;
  // Cast to PeriodMode at each read: 1 returns single bytes, 2 returns the sum of two bytes.
  int mode;
  std::vector<int> values;  // successive results
  // Offset after all the reads, including those that returned -1, so it shows whether a leftover
  // byte was consumed.
  std::int64_t endPosition;
};

class PeriodReading : public testing::TestWithParam<PeriodReadCase> {};

TEST_P(PeriodReading, GivesLengthsMarkersAndTheEnd) {
  const PeriodReadCase& c = GetParam();
  PeriodStream periods = PeriodStream::fromLengths(c.stream, 44100);
  std::vector<int> got;
  // One read is made for each expected value, so a case ending in two -1 also checks that the end
  // is reported again on a further read.
  for (std::size_t i = 0; i < c.values.size(); ++i)
    got.push_back(periods.read(static_cast<PeriodMode>(c.mode)));
  EXPECT_EQ(got, c.values);
  EXPECT_EQ(periods.tell(), c.endPosition);
}

// In mode 2, 0C 00 gives 0 because one half is a marker, then 07 09 gives 7 + 9 = 16. With 05 06
// 07 the first read gives 11, and the second finds only 07, returns -1 and still leaves the
// position at 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodReading,
    testing::Values(
        PeriodReadCase{"FullPeriodWithAMarkerIsZero", hex("0C 00 07 09"), 2, {0, 16, -1}, 4},
        PeriodReadCase{"LoneLastByteIsConsumed", hex("05 06 07"), 2, {11, -1, -1}, 3},
        PeriodReadCase{"LongestFullPeriodIs510", hex("FF FF"), 2, {510, -1}, 2},
        PeriodReadCase{
            "HalfPeriodsAreBytesMarkersIncluded", hex("0C 00 FF"), 1, {12, 0, 255, -1, -1}, 3},
        PeriodReadCase{"EmptyStreamEndsAtOnce", {}, 2, {-1, -1}, 0}),
    [](const testing::TestParamInfo<PeriodReadCase>& info) { return info.param.name; });

// Square waves in 8-bit samples: `count` periods of `high` samples at 200 then `low` at 60.
Bytes square(int high, int low, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    out.insert(out.end(), static_cast<std::size_t>(high), 200);
    out.insert(out.end(), static_cast<std::size_t>(low), 60);
  }
  return out;
}

Bytes silence(int count) { return Bytes(static_cast<std::size_t>(count), 128); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One combination of the two options, with the fourth log line and the lengths that it must
// produce.
struct OptionCase {
  const char* name;
  bool invert;
  bool filter;
  const char* line;    // UTF-8
  Bytes periodsFrom2;  // the stream the decoder gets, from offset 2
};

class FrontEndOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(FrontEndOptions, LogEighteenLinesAndHandTheStreamOver) {
  const OptionCase& c = GetParam();
  test::FrontEndContext run;
  run.ctx.invertPhase = c.invert;
  run.ctx.filterWav = c.filter;
  // 300 silent samples, then 12 + 8 periods, then silence again.
  run.setInput(test::wavOf8BitSamples(silence(300) + square(12, 8, 4) + silence(300), 44100));
  ASSERT_EQ(run.prepare(PeriodMode::FullPeriods), status::kContinue);

  ASSERT_EQ(run.host.lines.size(), 18u);
  EXPECT_EQ(run.host.lines[0], "Nombre d'octets par echantillon : 1");
  EXPECT_EQ(run.host.lines[1], "Nombre d'echantillons par seconde : 44100");
  EXPECT_EQ(run.host.lines[2], "Analyse du fichier .wav, patientez...");
  EXPECT_EQ(run.host.lines[3], test::cp1252(c.line));
  EXPECT_EQ(run.host.lines[4], test::cp1252("Histogramme des périodes des signaux"));
  EXPECT_EQ(run.host.lines[17], test::cp1252("Si nécessaire, recommencez en modifiant les cases "
                                             "d'inversion de phase et de filtre."));
  EXPECT_EQ(run.host.questions, std::vector<int>{2});
  EXPECT_EQ(run.host.questionTexts.at(0), "La conversion va commencer. Voulez-vous continuer ?");

  ASSERT_TRUE(run.periods.isOpen());
  // The stream must be handed over at its start, ready for the decoder's first read.
  EXPECT_EQ(run.periods.tell(), 0);
  Bytes stream = test::streamBytes(*run.periods.bytes());
  ASSERT_GE(stream.size(), 2u);
  // The first two bytes come from the silent lead-in and are left out. Four periods give only
  // seven lengths, as the silence after the last low half never crosses the line and so never ends
  // it. Inverting drops one byte from the front, which leaves six from offset 2.
  EXPECT_EQ(Bytes(stream.begin() + 2, stream.end()), c.periodsFrom2);
  EXPECT_FALSE(isOpen(run.ctx.averageScratch));
  // Reduction, filter and half-waves are one pass: no sample goes through a scratch file.
  EXPECT_FALSE(run.scratchExists(signal::kReducedFile));
  EXPECT_FALSE(run.scratchExists(signal::kFilteredFile));
  EXPECT_FALSE(run.scratchExists(signal::kAverageFile));
}

// Positive halves of 12 and negative ones of 8: asymmetry (12 - 8 + 1) / 2 = 2, so both become
// 10. The lead-in of 301 samples is one marker and a pad, which stay markers.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontEndOptions,
    testing::Values(
        OptionCase{"NoOption", false, false, "Dissymétrie=2", hex("0A 0A 0A 0A 0A 0A 0A")},
        OptionCase{"PhaseInverted", true, false, "Dissymétrie=2 - Inversion de phase",
                   hex("0A 0A 0A 0A 0A 0A")},
        OptionCase{"Filtered", false, true, "Dissymétrie=2 - Filtre appliqué",
                   hex("0A 0A 0A 0A 0A 0A 0A")},
        OptionCase{"Both", true, true, "Dissymétrie=2 - Inversion de phase - Filtre appliqué",
                   hex("0A 0A 0A 0A 0A 0A")}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

TEST(FrontEnd, SilentRecordingHasNoAsymmetryAndAnEmptyChart) {
  test::FrontEndContext run;
  run.setInput(test::wavOf8BitSamples(silence(5000)));
  ASSERT_EQ(run.prepare(PeriodMode::HalfWaves), status::kContinue);
  ASSERT_EQ(run.host.lines.size(), 18u);
  EXPECT_EQ(run.host.lines[3],
            "Dissym\xE9"
            "trie=0");
  for (int i = 5; i < 16; ++i)
    EXPECT_EQ(run.host.lines[static_cast<std::size_t>(i)], std::string(81, '.'));
  // Silence never leaves the middle level, so there is no crossing and the very first read is at
  // the end.
  EXPECT_EQ(run.periods.read(PeriodMode::HalfWaves), -1);
}

TEST(FrontEnd, AnswerNoGivesUserAbort) {
  test::FrontEndContext run;
  run.host.defaultReply = false;
  run.setInput(test::wavOf8BitSamples(square(10, 10, 20)));
  EXPECT_EQ(run.prepare(PeriodMode::FullPeriods), status::kUserAbort);
  // The question comes after the whole report, so a refusal does not shorten the log.
  EXPECT_EQ(run.host.lines.size(), 18u);
}

TEST(FrontEnd, NotAWavFileStopsAfterItsReasonAlone) {
  test::FrontEndContext run;
  run.setInput(Bytes(100, 'x'));
  EXPECT_EQ(run.prepare(PeriodMode::FullPeriods), status::kBadWavStructure);
  ASSERT_EQ(run.host.lines.size(), 1u);
  // Only the start of the line is compared: rfind from position 0 returns 0 exactly when the text
  // begins with this prefix.
  EXPECT_EQ(run.host.lines[0].rfind("Fichier illisible comme enregistrement : ", 0), 0u);
  EXPECT_TRUE(run.host.questions.empty());
}

// A conversion that runs only the front end, so that the whole run (report and clean-up) shows.
StatusCode frontEndOnly(ConversionContext& ctx) {
  // Any failure to open the files is returned unchanged, before the front end is started.
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  PeriodStream periods;
  return prepareSignal(ctx, FrontEndRequest{}, periods);
}

TEST(FrontEndRun, ScratchDirectoryThatCannotBeMadeEndsTheRunWithItsMessage) {
  test::TempDir dir;
  test::writeFile(dir.file("tape.wav"), test::wavOf8BitSamples(square(10, 10, 20)));
  test::writeFile(dir.file("not-a-directory"), std::string_view("x"));
  const char* old = std::getenv("TMPDIR");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.file("not-a-directory").c_str(), 1);
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  auto result = runConversionEntry(ctx, frontEndOnly, dir.file("tape.wav"), false, true);
  // Restored before the first assertion that can leave the test, otherwise a failure would pass
  // the unusable directory on to the tests that follow in this process.
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, status::kScratchDirectoryFailed);
  EXPECT_NE(host.joined().find("Erreur de creation du repertoire temporaire\n"
                               "Conversion abandonnee pour cause d'erreur."),
            std::string::npos)
      << host.joined();
}

TEST(FrontEndRun, LeavesNoScratchFileBehind) {
  test::TempDir dir;
  // Halves of 14 and 6 are out of balance, so the balanced period file has to be written as well
  // as the first one.
  test::writeFile(dir.file("tape.wav"), test::wavOf8BitSamples(square(14, 6, 50)));
  ConversionContext ctx;
  // Answering the question is the last step of the front end: look at the files then.
  struct Watcher : test::RecordingHost {
    // Must be set before the run, since askYesNo uses it to find the scratch files.
    ConversionContext* ctx = nullptr;
    std::vector<std::string> seen;
    bool askYesNo(int q, std::string_view text) override {
      for (const char* name : {signal::kReducedFile, signal::kAverageFile, signal::kFilteredFile,
                               signal::kPeriodFile, signal::kBalancedPeriodFile})
        if (test::fileExists(scratchFilePath(*ctx, name))) seen.push_back(name);
      // Noted while the run is still going, so that the test can look for the directory after the
      // clean-up.
      directory = ctx->scratchDirectory;
      return RecordingHost::askYesNo(q, text);
    }
    std::string directory;
  } watcher;
  watcher.ctx = &ctx;
  ctx.host = &watcher;
  runConversionEntry(ctx, frontEndOnly, dir.file("tape.wav"), true, true);
  // The samples go straight from the recording into the period stream.
  std::vector<std::string> made = {signal::kPeriodFile, signal::kBalancedPeriodFile};
  // Names are collected in the order of the loop in askYesNo, so the expected list has to keep
  // that order too.
  EXPECT_EQ(watcher.seen, made);
  // Shows that the question was really asked; without it the next check would prove nothing about
  // the clean-up.
  ASSERT_FALSE(watcher.directory.empty());
  EXPECT_FALSE(test::fileExists(watcher.directory));
}

}  // namespace
}  // namespace ferrotape
