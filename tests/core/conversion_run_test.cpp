#include "core/conversion_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app/conversions.h"
#include "core/status_table.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::cp1252;
using Lines = std::vector<std::string>;

const std::string kAbandoned = "Conversion abandonnee pour cause d'erreur.";

struct RunTest : ::testing::Test {
  RunTest() { ctx.host = &host; }
  test::RecordingHost host;
  ConversionContext ctx;
  test::TempDir dir;
};

// The entry a test runs through the real conversion run; plain functions cannot capture, so
// the test's wishes travel in a static.
struct FakeEntry {
  static inline std::function<StatusCode(ConversionContext&)> body;
  static StatusCode call(ConversionContext& ctx) { return body(ctx); }
};

TEST_F(RunTest, UnboundSelectionsLogOnlyTheHint) {
  for (int selection : {0, 712, 708, 717, 724, 725, -1}) {
    host.lines.clear();
    EXPECT_FALSE(runConversion(ctx, selection, dir.file("x.k7"), false, false).has_value());
    EXPECT_EQ(host.lines, (Lines{"", "Selectionnez un type de conversion"})) << selection;
  }
  EXPECT_TRUE(host.questions.empty());
}

TEST_F(RunTest, EmptyPathReportsTheNameError) {
  auto result = runConversion(ctx, 706, "", false, false);
  EXPECT_EQ(result, status::kEmptyInputName);
  EXPECT_EQ(host.lines, (Lines{"", "Debut de conversion cassette Alice : k7 ---> wav", "",
                               "Erreur dans le nom du fichier en entree", kAbandoned}));
}

TEST_F(RunTest, InputThatCannotBeReadIsAnOpeningError) {
  for (const std::string& path : {dir.file("missing.k7"), dir.path()}) {
    host.lines.clear();
    EXPECT_EQ(runConversion(ctx, 706, path, false, false), status::kInputOpenFailed) << path;
    EXPECT_EQ(host.lines.at(3), "Erreur d'ouverture du fichier en entree");
    EXPECT_FALSE(test::fileExists(deriveOutputPath(path, ".wav")));
  }
}

TEST(DeriveOutputPath, CutsTheExtensionOfTheFileNameOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"tape.k7", "tape.wav"},
      {"/data/a.b/tape", "/data/a.b/tape.wav"},
      {"/home/u/.tape", "/home/u/.tape.wav"},
      {"/d/tape.k7.bak", "/d/tape.k7.wav"},
      {"/work/tape", "/work/tape.wav"},
      {".k7", ".k7.wav"},
      {"./x", "./x.wav"},
      {"a.", "a.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(deriveOutputPath(c.in, ".wav"), c.out) << c.in;
}

TEST_F(RunTest, OpenConversionFilesResults) {
  test::writeFile(dir.file("in.k7"), test::hex("00"));
  ctx.sourceDirectory = dir.path();

  ctx.inputPath = "";
  EXPECT_EQ(openConversionFiles(ctx, 2), status::kEmptyInputName);
  ctx.inputPath = dir.file("in.k7");
  for (int kind : {0, kLastConversionKind + 1, -1})
    EXPECT_EQ(openConversionFiles(ctx, kind), status::kBadExtensionKind);
  EXPECT_FALSE(ctx.input);

  // An output name taken by a directory cannot be created; the input stays open for clean-up.
  ASSERT_EQ(::mkdir(dir.file("in.txt").c_str(), 0700), 0);
  EXPECT_EQ(openConversionFiles(ctx, ConversionKind::K7ToText), status::kOutputOpenFailed);
  EXPECT_TRUE(isOpen(ctx.input));
  EXPECT_FALSE(ctx.output);

  EXPECT_EQ(openConversionFiles(ctx, ConversionKind::MapToBmp), status::kContinue);
  EXPECT_TRUE(isOpen(ctx.input));
  EXPECT_TRUE(isOpen(ctx.output));
  EXPECT_EQ(ctx.outputPath, dir.file("in.bmp"));
  EXPECT_EQ(host.lines.back(), cp1252(u8"Nom du fichier à convertir : in"));
  EXPECT_TRUE(test::fileExists(dir.file("in.bmp")));
}

TEST_F(RunTest, FileNameLineShowsThePathInsideTheSourceDirectoryElseTheBaseName) {
  test::writeFile(dir.file("tape.k7"), test::hex(""));
  struct Case {
    std::string sourceDirectory;
    std::string shown;
  } cases[] = {
      {dir.path(), "tape"},
      {dir.path() + "/", "tape"},
      {"/elsewhere", "tape"},
      {"", "tape"},
      {dir.path() + "/tape.k7/longer/than/the/path", "tape"},
  };
  for (const auto& c : cases) {
    ctx.sourceDirectory = c.sourceDirectory;
    ctx.inputPath = dir.file("tape.k7");
    host.defaultReply = true;
    ASSERT_EQ(openConversionFiles(ctx, ConversionKind::K7ToWav), status::kContinue);
    EXPECT_EQ(host.lines.back(), cp1252(u8"Nom du fichier à convertir : ") + c.shown)
        << c.sourceDirectory;
  }
  // A sub-directory of the source directory stays in the name.
  ::mkdir(dir.file("sub").c_str(), 0700);
  test::writeFile(dir.file("sub/t.k7"), test::hex(""));
  ctx.sourceDirectory = dir.path();
  ctx.inputPath = dir.file("sub/t.k7");
  ASSERT_EQ(openConversionFiles(ctx, ConversionKind::K7ToWav), status::kContinue);
  EXPECT_EQ(host.lines.back(), cp1252(u8"Nom du fichier à convertir : sub/t"));
}

TEST_F(RunTest, OverwriteQuestionAnsweredNoLeavesTheFileUnchanged) {
  test::writeFile(dir.file("t.k7"), test::hex("55 3C FF 00 FF 55"));
  const Bytes existing = test::hex("DE AD BE EF");
  test::writeFile(dir.file("t.wav"), existing);
  ctx.sourceDirectory = dir.path();
  host.defaultReply = false;

  auto result = runConversion(ctx, 706, dir.file("t.k7"), false, false);
  EXPECT_EQ(result, status::kUserAbort);
  EXPECT_EQ(test::readFile(dir.file("t.wav")), existing);
  ASSERT_EQ(host.questions, std::vector<int>{1});
  EXPECT_EQ(host.questionTexts[0],
            dir.file("t.wav") + cp1252(u8"\nexiste déjà, et sera écrasé. Voulez-vous continuer ?"));
  EXPECT_EQ(host.lines, (Lines{"", "Debut de conversion cassette Alice : k7 ---> wav",
                               cp1252(u8"Nom du fichier à convertir : t"), "",
                               "Conversion abandonnee par l'utilisateur"}));
}

TEST_F(RunTest, OverwriteQuestionAnsweredYesReplacesTheFile) {
  test::writeFile(dir.file("t.k7"), test::hex(""));
  test::writeFile(dir.file("t.wav"), test::hex("DE AD BE EF"));
  host.defaultReply = true;
  EXPECT_EQ(runConversion(ctx, 706, dir.file("t.k7"), false, false), status::kEndOfInput);
  EXPECT_EQ(test::readFile(dir.file("t.wav")).size(), 44u + 88200u);
  EXPECT_EQ(host.lines.back(), "Conversion terminee sans erreur");
}

TEST_F(RunTest, NeverOverwritesTheInputItself) {
  // Playing "t.wav" as a tape image would write "t.wav": the input must survive.
  const Bytes original = test::hex("55 3C FF 00 FF 55");
  test::writeFile(dir.file("t.wav"), original);
  host.defaultReply = true;
  EXPECT_EQ(runConversion(ctx, 706, dir.file("t.wav"), false, false), status::kOutputOpenFailed);
  EXPECT_EQ(test::readFile(dir.file("t.wav")), original);
  EXPECT_EQ(host.lines.at(host.lines.size() - 2), "Erreur d'ouverture du fichier en sortie");
}

TEST_F(RunTest, StatusesWithoutAMessageAreReportedAsErrors) {
  for (StatusCode code : {0, 1, 255, -100, -15}) {
    host.lines.clear();
    reportStatus(ctx, code);
    EXPECT_EQ(host.lines, (Lines{"", kAbandoned})) << code;
  }
}

TEST_F(RunTest, EveryTableCodeLogsItsMessageThenTheAbandonLine) {
  for (auto* m = status::messagesBegin(); m != status::messagesEnd(); ++m) {
    host.lines.clear();
    reportStatus(ctx, m->code);
    EXPECT_EQ(host.lines, (Lines{"", m->text, kAbandoned})) << m->code;
  }
  EXPECT_STREQ(status::statusMessage(-55), cp1252(u8"Erreur : fin de fichier prématurée").c_str());
  EXPECT_STREQ(status::statusMessage(-51), cp1252(u8"Erreur de création du bitmap").c_str());
  EXPECT_EQ(status::statusMessage(-1), nullptr);
  EXPECT_EQ(status::statusMessage(-2), nullptr);
}

TEST_F(RunTest, EndOfInputSaysWhetherErrorsWereCountedInThisRunOnly) {
  test::writeFile(dir.file("in"), test::hex("00"));
  FakeEntry::body = [](ConversionContext& c) {
    ++c.errorCount;
    return status::kEndOfInput;
  };
  runConversionEntry(ctx, FakeEntry::call, dir.file("in"), false, false);
  EXPECT_EQ(host.lines.back(), "Conversion terminee avec des erreurs");
  FakeEntry::body = [](ConversionContext&) { return status::kEndOfInput; };
  runConversionEntry(ctx, FakeEntry::call, dir.file("in"), false, false);
  EXPECT_EQ(host.lines.back(), "Conversion terminee sans erreur");
}

TEST_F(RunTest, FailureAfterTheFrontEndGivesThePeriodPositionAndCleansUp) {
  test::writeFile(dir.file("in"), test::hex("00"));
  std::string scratchDir;
  StreamHandle shared;
  FakeEntry::body = [&](ConversionContext& c) {
    for (const char* name : {"ferrotape.raw1", "ferrotape.raw2", "ferrotape.average",
                             "ferrotape.period1", "ferrotape.period2"}) {
      StreamHandle s;
      EXPECT_EQ(createScratchFile(c, name, s), status::kContinue);
      s->fill(1, 10);
      s->close();
    }
    EXPECT_EQ(createScratchFile(c, "ferrotape.period1", c.scratch), status::kContinue);
    c.scratch->fill(0, 0x1F);
    c.input = c.scratch;  // one stream, two fields
    shared = c.scratch;
    scratchDir = c.scratchDirectory;
    return status::kNoValidBlock;
  };
  runConversionEntry(ctx, FakeEntry::call, dir.file("in"), false, false);
  EXPECT_EQ(host.lines, (Lines{"", "", "Erreur aucun bloc valide dans le fichier wav", kAbandoned,
                               cp1252(u8"Position dans le fichier des périodes : 0x1f")}));
  EXPECT_FALSE(scratchDir.empty());
  EXPECT_FALSE(test::fileExists(scratchDir));
  EXPECT_FALSE(ctx.input || ctx.output || ctx.scratch || ctx.averageScratch);
  EXPECT_FALSE(shared->isOpen());
  EXPECT_FALSE(shared->close());  // already closed, exactly once
  EXPECT_TRUE(ctx.scratchDirectory.empty());
}

TEST_F(RunTest, ScratchFilesLiveInAPrivateDirectoryPerRun) {
  // A user's file with a scratch name in the current directory is never touched.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  test::writeFile("ferrotape.raw1", test::hex("01 02"));
  test::writeFile(dir.file("in"), test::hex("00"));

  ConversionContext other;
  StreamHandle a, b;
  ASSERT_EQ(createScratchFile(ctx, "ferrotape.raw1", a), status::kContinue);
  ASSERT_EQ(createScratchFile(other, "ferrotape.raw1", b), status::kContinue);
  EXPECT_NE(ctx.scratchDirectory, other.scratchDirectory);
  EXPECT_NE(ctx.scratchDirectory, dir.path());
  closeConversionStreams(other);
  b.reset();
  removeScratchFiles(other);

  FakeEntry::body = [](ConversionContext&) { return status::kEndOfInput; };
  runConversionEntry(ctx, FakeEntry::call, dir.file("in"), false, false);
  EXPECT_EQ(test::readFile(dir.file("ferrotape.raw1")), test::hex("01 02"));
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(RunTest, ScratchDirectoryThatCannotBeMadeEndsTheRun) {
  test::writeFile(dir.file("in"), test::hex("00"));
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.file("no/such/place").c_str(), 1);
  FakeEntry::body = [](ConversionContext& c) {
    StreamHandle s;
    return createScratchFile(c, "ferrotape.raw1", s);
  };
  runConversionEntry(ctx, FakeEntry::call, dir.file("in"), false, false);
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(host.lines, (Lines{"", "", "Erreur de creation du repertoire temporaire", kAbandoned}));
}

TEST_F(RunTest, LongLinesAreNeverCut) {
  std::string deep = dir.path();
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(50, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  test::writeFile(deep + "/tape.k7", test::hex(""));
  test::writeFile(deep + "/tape.wav", test::hex(""));
  host.defaultReply = false;
  runConversion(ctx, 706, deep + "/tape.k7", false, false);
  EXPECT_EQ(host.lines.at(2), cp1252(u8"Nom du fichier à convertir : tape"));
  ASSERT_EQ(host.questionTexts.size(), 1u);
  EXPECT_EQ(host.questionTexts[0].substr(0, deep.size() + 9), deep + "/tape.wav");
  EXPECT_GT(host.questionTexts[0].size(), 300u);
}

TEST_F(RunTest, LogOffsetOnlyAfterARecordingWasRead) {
  ctx.input = std::make_shared<ByteStream>(ByteStream::memory(Bytes(0x12345, 0)));
  ctx.input->seek(0x2a);
  ctx.bytesPerSample = 0;
  logOffset(ctx);
  EXPECT_TRUE(host.lines.empty());
  ctx.bytesPerSample = 2;
  logOffset(ctx);
  ctx.input->seek(0x12345);
  logOffset(ctx);
  EXPECT_EQ(host.lines, (Lines{"                Offset=002a", "                Offset=12345"}));
}

TEST_F(RunTest, BareQuestionAndStartQuestionTexts) {
  host.replies = {true, false};
  EXPECT_EQ(confirmContinue(ctx, 2), status::kContinue);
  EXPECT_EQ(confirmContinue(ctx, 7), status::kUserAbort);
  EXPECT_EQ(host.questionTexts, (Lines{"La conversion va commencer. Voulez-vous continuer ?",
                                       "Voulez-vous continuer ?"}));
}

}  // namespace
}  // namespace ferrotape
