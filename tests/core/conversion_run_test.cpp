#include "core/conversion_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/conversions.h"
#include "core/status_table.h"
#include "core/stop.h"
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
  for (int selection : {0, 712, 724, 799, -1}) {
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
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {{dir.file("missing.k7"), "No such file or directory"},
               {dir.path(), "Is a directory"}};
  for (const auto& [path, reason] : cases) {
    host.lines.clear();
    EXPECT_EQ(runConversion(ctx, 706, path, false, false), status::kInputOpenFailed) << path;
    EXPECT_EQ(host.lines.at(3), std::string("Erreur d'ouverture du fichier en entree : ") + reason);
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

  // An output name taken by a directory is refused; the input stays open for clean-up.
  ASSERT_EQ(::mkdir(dir.file("in.txt").c_str(), 0700), 0);
  EXPECT_EQ(openConversionFiles(ctx, ConversionKind::K7ToText), status::kOutputKindRefused);
  EXPECT_TRUE(isOpen(ctx.input));
  EXPECT_FALSE(ctx.output);

  EXPECT_EQ(openConversionFiles(ctx, ConversionKind::MapToBmp), status::kContinue);
  EXPECT_TRUE(isOpen(ctx.input));
  EXPECT_TRUE(isOpen(ctx.output));
  EXPECT_EQ(ctx.outputPath, dir.file("in.bmp"));
  EXPECT_EQ(host.lines.back(), cp1252(u8"Nom du fichier à convertir : in"));
  // The output is written to a temporary file beside it, installed only by the run's end.
  EXPECT_FALSE(test::fileExists(dir.file("in.bmp")));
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
  test::writeFile(dir.file("t.k7"),
                  test::hex("55 3C 00 0F 41 20 20 20 20 20 20 20 00 00 00 00 00 00 00 30 55"));
  test::writeFile(dir.file("t.wav"), test::hex("DE AD BE EF"));
  ASSERT_EQ(::chmod(dir.file("t.wav").c_str(), 0640), 0);
  host.defaultReply = true;
  EXPECT_EQ(runConversion(ctx, 706, dir.file("t.k7"), false, false), status::kEndOfInput);
  EXPECT_GT(test::readFile(dir.file("t.wav")).size(), 44u + 88200u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("t.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions stay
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
    // A kept output and an interruption are no fault of the input: no abandon line.
    if (m->code == status::kOutputKept || m->code == status::kInterrupted)
      EXPECT_EQ(host.lines, (Lines{"", m->text})) << m->code;
    else if (m->code == status::kScratchWriteFailed)  // names the folder that is full
      EXPECT_EQ(host.lines,
                (Lines{"", m->text + std::string(" : ") + temporaryFolder(), kAbandoned}));
    else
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

// The names in a folder, hidden ones included (temporary outputs are hidden).
std::vector<std::string> folderNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const Bytes kAliceImage =
    test::hex("55 3C 00 0F 41 20 20 20 20 20 20 20 00 00 00 00 00 00 00 30 55 55 3C FF 00 FF 55");

// Every bound conversion, given an input it refuses: no output appears, an old one is left
// exactly as it was, and no temporary file stays behind; refusing to overwrite and -n keep it
// too.
TEST_F(RunTest, FailureRefusalAndNoClobberLeaveTheOutputAsItWas) {
  const Bytes old = test::hex("0B 0A 0D");
  int bound = 0;
  for (const ConversionInfo& row : conversionTable()) {
    if (row.entry == nullptr) continue;
    ++bound;
    SCOPED_TRACE(row.name);
    test::TempDir d;
    // A broken .map, no wav, no BASICODE, no listing line, no block of any machine, an empty
    // machine-code file (given the load address it needs).
    std::string in = d.file("in.dat");
    test::writeFile(in, row.selection == 718   ? test::hex("01 02")
                        : row.selection == 709 ? Bytes{}
                                               : test::hex("00"));
    ConversionOptions base;
    if (row.selection == 709) base.loadAddress = 0x4000;
    ConversionContext c;
    c.host = &host;
    host.defaultReply = true;
    std::optional<StatusCode> r = runConversion(c, row.selection, in, base);
    ASSERT_TRUE(r.has_value());
    std::string out = c.outputPath;
    ASSERT_FALSE(out.empty());
    EXPECT_NE(*r, status::kEndOfInput);
    EXPECT_EQ(folderNames(d.path()), std::vector<std::string>{"in.dat"});

    // The same with an old output in the way: a failure, a No, and -n leave it alone.
    test::writeFile(out, old);
    runConversion(c, row.selection, in, base);
    EXPECT_EQ(test::readFile(out), old);
    host.defaultReply = false;
    EXPECT_EQ(runConversion(c, row.selection, in, base), status::kUserAbort);
    EXPECT_EQ(test::readFile(out), old);
    host.defaultReply = true;
    std::size_t asked = host.questions.size();
    ConversionOptions keep = base;
    keep.noClobber = true;
    EXPECT_EQ(runConversion(c, row.selection, in, keep), status::kOutputKept);
    EXPECT_EQ(host.questions.size(), asked);  // -n does not ask
    EXPECT_EQ(host.lines.back(), "Le fichier en sortie existe deja : conserve");
    EXPECT_EQ(test::readFile(out), old);
    EXPECT_EQ(folderNames(d.path()).size(), 2u);
  }
  EXPECT_GE(bound, 12);
}

TEST_F(RunTest, SuccessfulRunReplacesTheOutputWholeAndOutputPathChoosesWhere) {
  test::writeFile(dir.file("t.k7"), kAliceImage);
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0700), 0);
  host.defaultReply = true;
  struct Case {
    std::string option, written;
  } cases[] = {
      {"", dir.file("t.wav")},
      {dir.file("other.wav"), dir.file("other.wav")},
      {dir.file("out"), dir.file("out/t.wav")},
      {dir.file("out/"), dir.file("out/t.wav")},
  };
  Bytes first;
  for (const auto& c : cases) {
    test::writeFile(c.written, test::hex("01"));
    ConversionOptions options;
    options.outputPath = c.option;
    EXPECT_EQ(runConversion(ctx, 706, dir.file("t.k7"), options), status::kEndOfInput);
    EXPECT_EQ(ctx.outputPath, c.written);
    Bytes wav = test::readFile(c.written);
    EXPECT_GT(wav.size(), 88244u) << c.option;
    if (first.empty()) first = wav;
    EXPECT_EQ(wav, first) << c.option;
  }
  EXPECT_EQ(folderNames(dir.path()),
            (std::vector<std::string>{"other.wav", "out", "t.k7", "t.wav"}));
  EXPECT_EQ(folderNames(dir.file("out")), std::vector<std::string>{"t.wav"});
}

TEST_F(RunTest, DecodingThatFailsAfterItsFirstBlockKeepsWhatItWrote) {
  test::writeFile(dir.file("in.wav"), test::hex("00"));
  struct Case {
    const char* name;
    bool readRecording;
    std::size_t written;
    StatusCode status;
    bool installed;
  } cases[] = {
      {"decoding, blocks before the error", true, 30, status::kBitTooLong, true},
      {"decoding, nothing before the error", true, 0, status::kBitTooLong, false},
      {"decoding stopped by the user", true, 30, status::kUserAbort, false},
      {"playback", false, 30, status::kTruncatedInput, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(dir.file("in.k7").c_str());
    host.lines.clear();
    FakeEntry::body = [&c](ConversionContext& x) {
      StatusCode r = openConversionFiles(x, ConversionKind::WavToK7);
      if (r != status::kContinue) return r;
      if (c.readRecording) x.bytesPerSample = 1;
      x.output->fill(0x55, c.written);
      return c.status;
    };
    EXPECT_EQ(runConversionEntry(ctx, FakeEntry::call, dir.file("in.wav"), ConversionOptions{}),
              c.status);
    EXPECT_EQ(test::fileExists(dir.file("in.k7")), c.installed);
    if (c.installed) {
      EXPECT_EQ(test::readFile(dir.file("in.k7")), Bytes(c.written, 0x55));
      EXPECT_EQ(host.lines.back(),
                cp1252(u8"Les blocs lus avant l'erreur sont conservés dans le fichier en sortie"));
    }
    EXPECT_EQ(folderNames(dir.path()).size(), c.installed ? 2u : 1u);
  }
}

TEST_F(RunTest, ExtraOutputsAreInstalledOrDiscardedWithTheMainOne) {
  test::writeFile(dir.file("tape.k7"), test::hex("00"));
  struct Case {
    const char* name;
    StatusCode end;
    bool dropMain;
    std::vector<std::string> files;
  } cases[] = {
      {"clean end, main dropped",
       status::kEndOfInput,
       true,
       {"tape-1.bin", "tape-2.bin", "tape.k7"}},
      {"clean end, main kept",
       status::kEndOfInput,
       false,
       {"tape-1.bin", "tape-2.bin", "tape.bin", "tape.k7"}},
      {"error", status::kTruncatedInput, true, {"tape.k7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"tape.bin", "tape-1.bin", "tape-2.bin"}) ::unlink(dir.file(f).c_str());
    FakeEntry::body = [&](ConversionContext& x) {
      StatusCode r = openConversionFiles(x, ConversionKind::K7ToBin);
      if (r != status::kContinue) return r;
      if (c.dropMain) dropMainOutput(x);
      for (int n = 1; n <= 2; ++n) {
        StreamHandle s;
        r = openExtraOutput(x, dir.file("tape-" + std::to_string(n) + ".bin"), s);
        if (r != status::kContinue) return r;
        s->put(n);
      }
      return c.end;
    };
    runConversionEntry(ctx, FakeEntry::call, dir.file("tape.k7"), ConversionOptions{});
    EXPECT_EQ(folderNames(dir.path()), c.files);
    if (c.end == status::kEndOfInput) {
      EXPECT_EQ(test::readFile(dir.file("tape-2.bin")), Bytes{2});
    }
  }
  // An extra output that exists asks first; -n keeps it and ends the run with nothing new.
  FakeEntry::body = [&](ConversionContext& x) {
    StatusCode r = openConversionFiles(x, ConversionKind::K7ToBin);
    if (r != status::kContinue) return r;
    dropMainOutput(x);
    for (int n = 1; n <= 2; ++n) {
      StreamHandle s;
      r = openExtraOutput(x, dir.file("tape-" + std::to_string(n) + ".bin"), s);
      if (r != status::kContinue) return r;
      s->put(n);
    }
    return status::kEndOfInput;
  };
  test::writeFile(dir.file("tape-2.bin"), test::hex("EE"));
  ::unlink(dir.file("tape-1.bin").c_str());
  ConversionOptions keep;
  keep.noClobber = true;
  EXPECT_EQ(runConversionEntry(ctx, FakeEntry::call, dir.file("tape.k7"), keep),
            status::kOutputKept);
  EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"tape-2.bin", "tape.k7"}));
  host.replies = {true};
  host.questionTexts.clear();
  EXPECT_EQ(runConversionEntry(ctx, FakeEntry::call, dir.file("tape.k7"), ConversionOptions{}),
            status::kEndOfInput);
  ASSERT_EQ(host.questionTexts.size(), 1u);
  EXPECT_EQ(host.questionTexts[0].rfind(dir.file("tape-2.bin"), 0), 0u);
  EXPECT_EQ(test::readFile(dir.file("tape-2.bin")), Bytes{2});
}

TEST_F(RunTest, StopFlagEndsTheRunWithoutOutputOrScratchAndIsClearedByTheNext) {
  test::writeFile(dir.file("t.k7"), kAliceImage);
  test::writeFile(dir.file("t.wav"), test::hex("01 02"));
  std::string scratch;
  FakeEntry::body = [&](ConversionContext& x) {
    StatusCode r = openConversionFiles(x, ConversionKind::K7ToWav);
    if (r != status::kContinue) return r;
    StreamHandle s;
    EXPECT_EQ(createScratchFile(x, "ferrotape.raw1", s), status::kContinue);
    scratch = x.scratchDirectory;
    x.output->fill(1, 200000);
    requestStop();
    // Reading past the buffered window sees the stop as an early end.
    s->fill(0, 200000);
    s->seek(0);
    std::size_t got = 0;
    while (s->get() >= 0) ++got;
    EXPECT_LT(got, 200000u);
    return status::kEndOfInput;
  };
  host.defaultReply = true;
  EXPECT_EQ(runConversionEntry(ctx, FakeEntry::call, dir.file("t.k7"), ConversionOptions{}),
            status::kInterrupted);
  EXPECT_EQ(host.lines.back(), "Conversion interrompue");
  EXPECT_EQ(test::readFile(dir.file("t.wav")), test::hex("01 02"));
  EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"t.k7", "t.wav"}));
  EXPECT_FALSE(test::fileExists(scratch));
  // The flag is the run's: the next run starts afresh.
  EXPECT_EQ(runConversion(ctx, 706, dir.file("t.k7"), ConversionOptions{}), status::kEndOfInput);
  EXPECT_GT(test::readFile(dir.file("t.wav")).size(), 88244u);
}

// A full disk, made with a file-size limit in a child process: the write error is the run's
// status, the old output stays, nothing else is left.
TEST_F(RunTest, WriteFailuresEndTheRunAndLeaveTheOldOutput) {
  // Its name block plays 20 s of silence: far more than the 64 KiB the child may write.
  test::writeFile(dir.file("t.k7"), kAliceImage);
  const Bytes old = test::hex("01 02 03");
  struct Case {
    const char* name;
    bool scratch;  // the write fails in a scratch file instead of the output
  } cases[] = {{"output", false}, {"scratch file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir.file("t.wav"), old);
    EXPECT_TRUE(test::passesOnAFullDisk(dir.path(), 64 * 1024, [&] {
      test::RecordingHost quiet;
      quiet.defaultReply = true;
      ConversionContext x;
      x.host = &quiet;
      std::optional<StatusCode> r;
      if (c.scratch) {
        FakeEntry::body = [](ConversionContext& y) {
          StatusCode s = openConversionFiles(y, ConversionKind::K7ToWav);
          if (s != status::kContinue) return s;
          StreamHandle scratch;
          s = createScratchFile(y, "ferrotape.raw1", scratch);
          if (s != status::kContinue) return s;
          scratch->fill(1, 1 << 20);
          // A stage sees the failure at once, before anything reads the file back.
          if (!scratchWriteFailed(y)) return status::kNoValidBlock;
          scratch->close();
          y.output->fill(1, 100);
          return status::kEndOfInput;
        };
        r = runConversionEntry(x, FakeEntry::call, dir.file("t.k7"), ConversionOptions{});
      } else {
        r = runConversion(x, 706, dir.file("t.k7"), ConversionOptions{});
      }
      // A scratch file's failure has its own message, naming the temporary folder.
      const std::string line =
          c.scratch ? "Erreur d'ecriture dans le repertoire temporaire : " + dir.path()
                    : "Erreur d'ecriture du fichier en sortie";
      bool logged = quiet.lines.size() >= 2 && quiet.lines.end()[-2] == line;
      StatusCode expected = c.scratch ? status::kScratchWriteFailed : status::kWriteFailed;
      return r == expected && logged;
    }));
    EXPECT_EQ(test::readFile(dir.file("t.wav")), old);
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"t.k7", "t.wav"}));
  }
}

TEST(ByteStreamFailure, IsRecordedAndOutlivesClose) {
  test::TempDir d;
  auto s = ByteStream::create(d.file("f"));
  s.fill(1, 100);
  EXPECT_TRUE(s.close());
  EXPECT_FALSE(s.failed());
  auto n = ByteStream::createNew(d.file("f"));
  EXPECT_FALSE(n.isOpen());  // the name is taken
}

// A pid that no process has: a child's, once it is reaped.
pid_t deadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Outputs that are not regular files: the finished bytes go into a FIFO or a character
// device, a link is kept and its target replaced, a folder is refused; no temporary is left.
TEST_F(RunTest, OutputsThatAreNotRegularFilesGetTheFinishedBytesOrARefusal) {
  test::writeFile(dir.file("t.k7"), kAliceImage);
  ConversionOptions plain;
  plain.outputPath = dir.file("plain.wav");
  ASSERT_EQ(runConversion(ctx, 706, dir.file("t.k7"), plain), status::kEndOfInput);
  const Bytes expected = test::readFile(dir.file("plain.wav"));
  ASSERT_GT(expected.size(), 88244u);

  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  Bytes fromFifo;
  std::thread reader([&] { fromFifo = test::readFile(dir.file("fifo")); });
  ConversionOptions toFifo;
  toFifo.outputPath = dir.file("fifo");
  EXPECT_EQ(runConversion(ctx, 706, dir.file("t.k7"), toFifo), status::kEndOfInput);
  reader.join();
  EXPECT_EQ(fromFifo, expected);

  // A failed run writes nothing into the FIFO (it is never opened: no reader is needed).
  test::writeFile(dir.file("bad.k7"), test::hex("55 3C 01 00 01 55"));
  EXPECT_EQ(runConversion(ctx, 706, dir.file("bad.k7"), toFifo), status::kUnexpectedBlockType);

  // The system's null device, made in the test's own folder.
  if (::mknod(dir.file("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    ConversionOptions toDevice;
    toDevice.outputPath = dir.file("null");
    toDevice.noClobber = true;  // a device holds nothing to keep
    EXPECT_EQ(runConversion(ctx, 706, dir.file("t.k7"), toDevice), status::kEndOfInput);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  } else {
    ::testing::Test::RecordProperty("skipped", "mknod not permitted");
  }

  // Links: kept, the file they name replaced (or made, for a dangling one). A read-only target
  // is replaced like any other and keeps its mode.
  test::writeFile(dir.file("target.wav"), test::hex("01"));
  ASSERT_EQ(::chmod(dir.file("target.wav").c_str(), 0444), 0);
  ASSERT_EQ(::symlink("target.wav", dir.file("link.wav").c_str()), 0);
  ASSERT_EQ(::symlink("made.wav", dir.file("dangling.wav").c_str()), 0);
  for (const char* link : {"link.wav", "dangling.wav"}) {
    SCOPED_TRACE(link);
    ConversionOptions viaLink;
    viaLink.outputPath = dir.file(link);
    EXPECT_EQ(runConversion(ctx, 706, dir.file("t.k7"), viaLink), status::kEndOfInput);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(test::readFile(dir.file(link)), expected);
  }
  struct stat target {};
  ASSERT_EQ(::stat(dir.file("target.wav").c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0444u);

  // A folder where the output's name is derived, and a socket, are refused.
  ASSERT_EQ(::mkdir(dir.file("folder.wav").c_str(), 0700), 0);
  test::writeFile(dir.file("folder.k7"), kAliceImage);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.file("sock.wav");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  ConversionOptions toSocket;
  toSocket.outputPath = socketPath;
  for (const ConversionOptions& options : {ConversionOptions{}, toSocket}) {
    host.lines.clear();
    EXPECT_EQ(runConversion(ctx, 706, dir.file("folder.k7"), options), status::kOutputKindRefused);
    EXPECT_NE(host.joined().find("Erreur le fichier en sortie n'est ni un fichier ni un "
                                 "peripherique"),
              std::string::npos);
  }
  for (const std::string& name : folderNames(dir.path()))
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// The hidden temporary carries the pid and fits NAME_MAX even for the longest legal name.
TEST_F(RunTest, TemporaryNamesCarryThePidAndFitTheLongestName) {
  test::writeFile(dir.file("t.k7"), kAliceImage);
  static std::vector<std::string> seen;
  static std::string folder;
  folder = dir.path();
  FakeEntry::body = [](ConversionContext& y) {
    StatusCode s = openConversionFiles(y, ConversionKind::K7ToWav);
    if (s != status::kContinue) return s;
    seen = folderNames(folder);
    y.output->fill(1, 10);
    return status::kEndOfInput;
  };
  const std::string pid = ".ft" + std::to_string(::getpid()) + "-";
  for (std::size_t length : {5, 200, 231, 232, NAME_MAX}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".wav";
    ConversionOptions options;
    options.outputPath = dir.file(name);
    EXPECT_EQ(runConversionEntry(ctx, FakeEntry::call, dir.file("t.k7"), options),
              status::kEndOfInput);
    EXPECT_EQ(test::readFile(dir.file(name)), Bytes(10, 1));
    std::vector<std::string> temporaries;
    for (const auto& n : seen)
      if (n.find(pid) != std::string::npos) temporaries.push_back(n);
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_LE(temporaries[0].size(), std::size_t{NAME_MAX});
    EXPECT_EQ(temporaries[0][0], '.');
    std::remove(dir.file(name).c_str());
  }
}

// Temporaries of our pattern whose process is gone are removed beside the output; anything
// else (a live process's, another pattern) stays.
TEST_F(RunTest, TemporariesOfKilledRunsAreRemovedOthersKept) {
  test::writeFile(dir.file("t.k7"), kAliceImage);
  const std::string dead = std::to_string(deadPid());
  const std::string alive = std::to_string(::getpid());
  const std::vector<std::string> stale = {".t.wav.ft" + dead + "-0a1b2c.part",
                                          ".other.k7.ft" + dead + "-ffffff.part"};
  const std::vector<std::string> kept = {
      ".t.wav.ft" + alive + "-0a1b2c.part",  // a run still going
      "t.wav.ft" + dead + "-0a1b2c.part",    // not hidden
      ".t.wav." + dead + ".0a1b2c.part",     // not our pattern
      ".t.wav.ft" + dead + "-0a1b2g.part",   // not hexadecimal
      ".t.wav.ft" + dead + "x-0a1b2c.part",  // not a pid
  };
  for (const auto& n : stale) test::writeFile(dir.file(n), "x");
  for (const auto& n : kept) test::writeFile(dir.file(n), "x");
  EXPECT_EQ(runConversion(ctx, 706, dir.file("t.k7"), ConversionOptions{}), status::kEndOfInput);
  for (const auto& n : stale) EXPECT_FALSE(test::fileExists(dir.file(n))) << n;
  for (const auto& n : kept) EXPECT_TRUE(test::fileExists(dir.file(n))) << n;
}

// A read error is an error of the run, never a short file (the kernel's own file of a
// process's memory cannot be read at offset 0).
TEST_F(RunTest, ReadErrorEndsTheRunAsOne) {
  ByteStream probe = ByteStream::openRead("/proc/self/mem");
  if (!probe.isOpen()) GTEST_SKIP() << "no /proc/self/mem";
  EXPECT_EQ(probe.get(), -1);
  EXPECT_TRUE(probe.failed());
  ConversionOptions options;
  options.outputPath = dir.file("mem.wav");
  EXPECT_EQ(runConversion(ctx, 706, "/proc/self/mem", options), status::kReadFailed);
  EXPECT_NE(host.joined().find("Erreur de lecture du fichier en entree"), std::string::npos);
  EXPECT_FALSE(test::fileExists(dir.file("mem.wav")));
}

}  // namespace
}  // namespace ferrotape
