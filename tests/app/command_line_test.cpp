// The command-line tool, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

// Two blocks, each with lead 55 3C, type, length, data and checksum, the last being the low byte
// of the sum from the type on. First: 00 + 0F + 41 + seven times 20 = 130 hex, so 30, over 15 data
// bytes (an eight-byte name, "A" padded with blanks, then seven zeros). End block: FF + 00 = FF.
// Changing a byte means recomputing its checksum.
const Bytes kImage = test::hex(
    "55 3C 00 0F 41 20 20 20 20 20 20 20 00 00 00 00 00 00 00 30 55"
    "55 3C FF 00 FF 55");

// GoogleTest builds a new fixture object for each TEST_F, so files made through dir in one test
// are not shared with another.
struct CommandLineTest : ::testing::Test {
  // Runs the tool with standard input from /dev/null (not a terminal); stdout only.
  int run(const std::string& args, std::string* out = nullptr, bool captureStderr = false) {
    // The arguments are pasted in unquoted and split by the shell, which lets one string carry
    // several options and files. A path holding blanks or shell characters would therefore not
    // arrive whole.
    std::string cmd = test::ferrotapeBinary() + " " + args + " </dev/null";
    cmd += captureStderr ? " 2>&1" : " 2>/dev/null";
    return test::runCommand(cmd, out);
  }
  test::TempDir dir;
};

TEST_F(CommandLineTest, UsageErrorsExitWith64AndOneLineOnStandardError) {
  // In turn: no argument, unknown long and short options, an unknown name, a conversion without a
  // file, and two numbers that are refused as well. The file f is not created by the test; 64
  // rather than 2 shows that the command line is judged first.
  for (const char* args : {"", "--bogus", "-x alice-k7-to-wav f", "no-such-conversion f",
                           "alice-k7-to-wav", "699 f", "799 f"}) {
    std::string out;
    EXPECT_EQ(run(args, &out, true), 64) << args;
    // Exactly one newline: a usage text printed after the message would fail here.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << args << ": " << out;
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(out.rfind("ferrotape: ", 0), 0u) << out;
  }
}

TEST_F(CommandLineTest, HelpVersionAndListExitZero) {
  std::string out;
  EXPECT_EQ(run("--help", &out), 0);
  EXPECT_NE(out.find("Usage: ferrotape [options] CONVERSION FILE..."), std::string::npos);
  out.clear();
  EXPECT_EQ(run("-h", &out), 0);
  EXPECT_NE(out.find("--invert-phase"), std::string::npos);
  out.clear();
  EXPECT_EQ(run("--version", &out), 0);
  EXPECT_EQ(out.rfind("ferrotape ", 0), 0u);
  out.clear();
  EXPECT_EQ(run("--list", &out), 0);
  EXPECT_NE(out.find("706   Alice     k7>wav      alice-k7-to-wav"), std::string::npos) << out;
  // A reserved conversion is still listed, but marked as not available; asking for it is a usage
  // error. The escapes C3 A9 are the two UTF-8 bytes of an accented e.
  EXPECT_NE(out.find("712   Hector    r\xC3\xA9serv\xC3\xA9     (not available)"),
            std::string::npos)
      << out;
}

TEST_F(CommandLineTest, PlaysAnImageAndShowsTheLogAsUtf8) {
  test::writeFile(dir.file("t.k7"), kImage);
  std::string out;
  EXPECT_EQ(run("alice-k7-to-wav " + dir.file("t.k7"), &out), 0);
  // The whole log is compared, so any change of wording, spacing or line order shows up here. The
  // literal is cut after \xA9 because a hex escape takes in every hex digit that follows: with the
  // "e" of "e=30" joined on, it would be read as \xA9e, which does not fit in a char.
  EXPECT_EQ(out,
            "\nDebut de conversion cassette Alice : k7 ---> wav\n"
            "Nom du fichier \xC3\xA0 convertir : t\n"
            "\nFichier : A       \n"
            "Bloc 00 : long=0f checksum lue=30 calcul\xC3\xA9"
            "e=30\n"
            "Bloc FF : long=00 checksum lue=ff calcul\xC3\xA9"
            "e=ff\n"
            "\nConversion terminee sans erreur\n");
  EXPECT_GT(test::readFile(dir.file("t.wav")).size(), 88244u);
}

TEST_F(CommandLineTest, ExistingOutputIsKeptWithoutATerminalAndReplacedWithYes) {
  test::writeFile(dir.file("t.k7"), kImage);
  // Three bytes that no playback would write, so an untouched file can be told from a rewritten
  // one.
  test::writeFile(dir.file("t.wav"), test::hex("01 02 03"));
  std::string out;
  // A kept output is no failure: exit 0.
  EXPECT_EQ(run("706 " + dir.file("t.k7"), &out), 0);
  // Kept by the tool itself, nobody having been asked: never "par l'utilisateur".
  EXPECT_NE(out.find("\nLe fichier en sortie existe deja : conserve\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("par l'utilisateur"), std::string::npos) << out;
  EXPECT_EQ(test::readFile(dir.file("t.wav")), test::hex("01 02 03"));

  EXPECT_EQ(run("-n 706 " + dir.file("t.k7")), 0);
  EXPECT_EQ(test::readFile(dir.file("t.wav")), test::hex("01 02 03"));

  // The size goes from 3 bytes to more than 88244, which shows that the old file was really
  // replaced.
  EXPECT_EQ(run("--yes 706 " + dir.file("t.k7")), 0);
  EXPECT_GT(test::readFile(dir.file("t.wav")).size(), 88244u);
}

TEST_F(CommandLineTest, EachFileInTurnAndTheWorstOutcomeDecidesTheExitStatus) {
  test::writeFile(dir.file("good.k7"), kImage);
  // Type 01, length 00, checksum 01: the sum is right, so the block is refused for its place in
  // the file and not for damage.
  test::writeFile(dir.file("bad.k7"), test::hex("55 3C 01 00 01 55"));  // data block first
  std::string out;
  // A success, a bad image and a missing file, in that order. The message about opening the input,
  // checked below, proves that the failure of the second file did not stop the third, and the
  // status 2 that the early success did not hide the failures.
  EXPECT_EQ(run("706 " + dir.file("good.k7") + " " + dir.file("bad.k7") + " " + dir.file("none.k7"),
                &out),
            2);
  EXPECT_TRUE(test::fileExists(dir.file("good.wav")));
  EXPECT_FALSE(test::fileExists(dir.file("bad.wav")));  // a failed playback leaves no file
  EXPECT_NE(out.find("Erreur dans l'entete de bloc : type inattendu"), std::string::npos);
  EXPECT_NE(out.find("Erreur d'ouverture du fichier en entree"), std::string::npos);
}

TEST_F(CommandLineTest, RunEndingWithCountedErrorsExitsWithOne) {
  // A listing line too long for the machine is left out and counted.
  test::writeFile(dir.file("prog.txt"), "10 PRINT \"" + std::string(300, 'A') + "\"\n20 END\n");
  std::string out;
  // Status 1 lies between success and failure: errors were counted, yet the output is written and
  // kept, unlike the failed playback that exits with 2.
  EXPECT_EQ(run("alice-txt-to-k7 " + dir.file("prog.txt"), &out), 1);
  EXPECT_NE(out.find("Conversion terminee avec des erreurs"), std::string::npos) << out;
  EXPECT_TRUE(test::fileExists(dir.file("prog.k7")));
}

// Runs the tool through a shell; out receives stdout, err stderr.
int runSplit(const std::string& args, std::string* out, std::string* err, const std::string& dir) {
  // The error stream goes to a file of its own because runCommand hands back only one stream. The
  // folder must exist beforehand, or the shell cannot open the file and the tool is not run; err
  // must not be null.
  std::string errFile = dir + "/stderr.txt";
  int code = test::runCommand(
      test::ferrotapeBinary() + " " + args + " </dev/null 2>'" + errFile + "'", out);
  *err = std::string(reinterpret_cast<const char*>(test::readFile(errFile).data()),
                     test::readFile(errFile).size());
  // Removed so that the test's folder holds only what the test and the tool made.
  std::remove(errFile.c_str());
  return code;
}

TEST_F(CommandLineTest, ReservedAndUnknownConversionsAreUsageErrorsListingTheNames) {
  // Reserved numbers and unknown names are treated alike. The input x is not created, so 64 rather
  // than 2 shows that the conversion is looked up before a file is opened.
  for (const char* conversion : {"713", "712", "724", "no-such-conversion", "bogus"}) {
    std::string out, err;
    EXPECT_EQ(runSplit(std::string(conversion) + " " + dir.file("x"), &out, &err, dir.path()), 64)
        << conversion;
    EXPECT_TRUE(out.empty()) << conversion;
    EXPECT_EQ(err.rfind("ferrotape: ", 0), 0u) << err;
    EXPECT_NE(err.find(conversion), std::string::npos) << err;
    // Three names stand as a sample of the list that the message must carry.
    for (const char* name : {"alice-k7-to-wav", "mo5-map-to-bmp", "vg5000-txt-to-bcode"})
      EXPECT_NE(err.find(name), std::string::npos) << err;
  }
}

TEST_F(CommandLineTest, OptionTable) {
  test::writeFile(dir.file("a.k7"), kImage);
  test::writeFile(dir.file("b.k7"), kImage);
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  // One command line and what it must leave: the exit status, the files made, whether the log's
  // opening line reached standard output, and a text that standard error must contain.
  struct Case {
    std::string args;
    int exit;
    std::vector<std::string> made;  // files that must exist afterwards
    bool logShown;
    std::string inStderr;
  } cases[] = {
      {"-o " + dir.file("x.wav") + " 706 " + dir.file("a.k7"), 0, {dir.file("x.wav")}, true, ""},
      {"--output=" + dir.file("out") + " 706 " + dir.file("a.k7") + " " + dir.file("b.k7"),
       0,
       {dir.file("out/a.wav"), dir.file("out/b.wav")},
       true,
       ""},
      {"-o " + dir.file("x.wav") + " 706 " + dir.file("a.k7") + " " + dir.file("b.k7"),
       64,
       {},
       false,
       "folder"},
      {"-q 706 " + dir.file("a.k7"), 0, {dir.file("a.wav")}, false, ""},
      {"-y -n 706 " + dir.file("a.k7"), 64, {}, false, "-y"},
      {"--yes --no-clobber 706 " + dir.file("a.k7"), 64, {}, false, "-y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The cases share one folder. An output left by an earlier case would be kept instead of
    // replaced, as there is no terminal to ask on, or could pass for the work of this one: the
    // a.wav made by the -q case would break the two -y with -n cases after it.
    for (const char* f : {"x.wav", "a.wav", "b.wav", "out/a.wav", "out/b.wav"})
      std::remove(dir.file(f).c_str());
    std::string out, err;
    EXPECT_EQ(runSplit(c.args, &out, &err, dir.path()), c.exit);
    for (const auto& f : c.made) EXPECT_GT(test::readFile(f).size(), 88244u) << f;
    // The cases that list no file are the usage errors, and a refused command line must not have
    // converted even its first input.
    if (c.made.empty()) {
      for (const char* f : {"x.wav", "a.wav", "b.wav"}) EXPECT_FALSE(test::fileExists(dir.file(f)));
    }
    // Compared with the flag both ways, so -q must really silence the log and an ordinary run must
    // really show it.
    EXPECT_EQ(out.find("Debut de conversion") != std::string::npos, c.logShown) << out;
    EXPECT_NE(err.find(c.inStderr), std::string::npos) << err;
  }
}

TEST_F(CommandLineTest, NoClobberKeepsTheOutputNamesItAndStillDecodes) {
  test::writeFile(dir.file("t.k7"), kImage);
  test::writeFile(dir.file("t.wav"), test::hex("01 02 03"));
  std::string out, err;
  EXPECT_EQ(runSplit("-n 706 " + dir.file("t.k7"), &out, &err, dir.path()), 0);
  EXPECT_EQ(test::readFile(dir.file("t.wav")), test::hex("01 02 03"));
  EXPECT_NE(out.find("Le fichier en sortie existe deja : conserve"), std::string::npos) << out;
  // Full equality: the notice is the only line, and it names the input first, then the output that
  // was kept.
  EXPECT_EQ(err, "ferrotape: " + dir.file("t.k7") +
                     ": Le fichier en sortie existe deja : conserve: " + dir.file("t.wav") + "\n");
  // A decoding under -n starts without asking: the recording is played then decoded.
  std::remove(dir.file("t.k7").c_str());
  // t.k7 has just been removed, so the output name is free and -n has nothing to keep. The status
  // 2 comes from t.wav, whose three bytes are no recording.
  EXPECT_EQ(runSplit("--no-clobber alice-wav-to-k7 " + dir.file("t.wav"), &out, &err, dir.path()),
            2);
  test::writeFile(dir.file("p.k7"), kImage);
  // Makes p.wav, a true recording, for the two decodings that follow: one with p.k7 in place, one
  // with the name free.
  ASSERT_EQ(run("706 " + dir.file("p.k7")), 0);
  EXPECT_EQ(runSplit("-n alice-wav-to-k7 " + dir.file("p.wav"), &out, &err, dir.path()), 0);
  EXPECT_EQ(test::readFile(dir.file("p.k7")), kImage);  // kept, not decoded over
  std::remove(dir.file("p.k7").c_str());
  EXPECT_EQ(runSplit("-n alice-wav-to-k7 " + dir.file("p.wav"), &out, &err, dir.path()), 0);
  // Only a non-empty result is asked for here, not the same bytes as the image.
  EXPECT_EQ(test::readFile(dir.file("p.k7")).size() > 0, true);
}

TEST_F(CommandLineTest, AMissingInputAmongThreeIsNamedOnStderrAndTheOthersConvert) {
  test::writeFile(dir.file("a.txt"), "10 CLS\n");
  test::writeFile(dir.file("c.txt"), "20 END\n");
  std::string out, err;
  // The missing file stands in the middle, so c.k7 can exist only if the run went on after the
  // error.
  EXPECT_EQ(runSplit("alice-txt-to-k7 " + dir.file("a.txt") + " " + dir.file("nothere.txt") + " " +
                         dir.file("c.txt"),
                     &out, &err, dir.path()),
            2);
  EXPECT_TRUE(test::fileExists(dir.file("a.k7")));
  EXPECT_TRUE(test::fileExists(dir.file("c.k7")));
  EXPECT_FALSE(test::fileExists(dir.file("nothere.k7")));
  // Equality also rules out any line about the two good files, and it pins the system's reason in
  // brackets after the tool's own message.
  EXPECT_EQ(err, "ferrotape: " + dir.file("nothere.txt") +
                     ": Erreur d'ouverture du fichier en entree (No such file or directory)\n");
}

// A failed decoding adds one line naming the options the run did not use: -r only when no
// reading went through the restoring front end (with --no-retry and without -r).
TEST_F(CommandLineTest, FailedDecodingAddsTheHintNamingTheOptionsNotUsed) {
  // A recording of silence: no block to find.
  Bytes wav = test::hex(
      "52 49 46 46 00 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00"
      "44 AC 00 00 44 AC 00 00 01 00 08 00 64 61 74 61 10 27 00 00");
  // The header announces 16-bit 2710 hex = 10000 data bytes, mono, 8 bits at 44100 Hz, so 10000
  // samples are added. In 8-bit WAV the samples are unsigned and 128 is the middle, hence silence.
  // Change the count here and the data size in the header together.
  wav.resize(wav.size() + 10000, 128);
  test::writeFile(dir.file("s.wav"), wav);
  struct Row {
    const char* conversion;
    const char* options;
    const char* hint;
  };
  // The hint drops what was already used and joins the rest: one item alone, two with "or", three
  // with a comma and "or". With "--no-retry -p", -f and -r remain. Without --no-retry, -r is not
  // offered, since the plain run has already been through that front end.
  const Row rows[] = {
      {"alice-wav-to-k7", "", "; try -p (invert the phase) or -f (filter it)"},
      {"alice-wav-to-k7", "-p", "; try -f (filter it)"},
      {"alice-wav-to-k7", "-f", "; try -p (invert the phase)"},
      {"alice-wav-to-k7", "-p -f", ""},
      {"alice-wav-to-k7", "-r", "; try -p (invert the phase) or -f (filter it)"},
      {"alice-wav-to-k7", "-r -p -f", ""},
      {"alice-wav-to-k7", "--no-retry",
       "; try -p (invert the phase), -f (filter it) or -r (restoring front end)"},
      {"alice-wav-to-k7", "--no-retry -p", "; try -f (filter it) or -r (restoring front end)"},
      {"alice-wav-to-k7", "--no-retry -f",
       "; try -p (invert the phase) or -r (restoring front end)"},
      {"alice-wav-to-k7", "--no-retry -p -f", "; try -r (restoring front end)"},
      {"alice-wav-to-k7", "--no-retry -r", "; try -p (invert the phase) or -f (filter it)"},
      {"alice-wav-to-k7", "--no-retry -r -p -f", ""},
      {"vg5000-wav-to-bcode", "", "; try -p (invert the phase) or -f (filter it)"},
      {"hector-wav-to-k7", "--no-retry -p", "; try -f (filter it) or -r (restoring front end)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.conversion) + " " + row.options);
    std::string out, err;
    EXPECT_EQ(runSplit(std::string(row.options) + " " + row.conversion + " " + dir.file("s.wav"),
                       &out, &err, dir.path()),
              2);
    EXPECT_FALSE(test::fileExists(dir.file("s.k7")));
    // The first newline parts the error itself from the hint; each half is then compared in full,
    // so a third line would fail the test.
    std::size_t first = err.find('\n');
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.substr(0, first),
              "ferrotape: " + dir.file("s.wav") + ": Erreur aucun bloc valide dans le fichier wav");
    EXPECT_EQ(err.substr(first + 1), "ferrotape: " + dir.file("s.wav") +
                                         ": the recording did not decode" + row.hint + "\n");
  }
}

TEST_F(CommandLineTest, PictureWithAShortPlaneEndsWithErrors) {
  // 8x8 pixels, a form plane of one byte where eight are expected, an empty colour plane.
  test::writeFile(dir.file("p.map"), test::hex("00 00 10 00 00 00 00 00  01 FF 00 00  00 00"));
  std::string out, err;
  // The short plane is an anomaly and not a failure: status 1, the picture is still written, and
  // the closing message appears on both streams.
  EXPECT_EQ(runSplit("mo5-map-to-bmp " + dir.file("p.map"), &out, &err, dir.path()), 1);
  EXPECT_NE(out.find("(ANOMALIE !)"), std::string::npos) << out;
  EXPECT_NE(out.find("Conversion terminee avec des erreurs"), std::string::npos) << out;
  EXPECT_TRUE(test::fileExists(dir.file("p.bmp")));
  EXPECT_NE(err.find("Conversion terminee avec des erreurs"), std::string::npos) << err;
}

TEST_F(CommandLineTest, OutputPipedIntoHeadStillConvertsAndLeavesNothingBehind) {
  test::writeFile(dir.file("t.k7"), kImage);
  ASSERT_EQ(::mkdir(dir.file("tmp").c_str(), 0700), 0);
  // The reader is gone before the first log line: every write to stdout fails.
  std::string py =
      "import os, subprocess, sys\n"
      "r, w = os.pipe(); os.close(r)\n"
      "p = subprocess.Popen([sys.argv[1], '-y', '706', sys.argv[2], sys.argv[2]], stdout=w,\n"
      "                     stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,\n"
      "                     env=dict(os.environ, TMPDIR=sys.argv[3]))\n"
      "os.close(w)\n"
      "print(p.wait())\n";
  // The script closes the pipe's reading end before it starts the tool. Popen gives the child the
  // default SIGPIPE action back, which would kill it at its first write, so the tool has to deal
  // with that signal itself. The same input is given twice, so the second playback also runs with
  // a dead stdout and replaces the first under -y.
  test::writeFile(dir.file("pipe.py"), py);
  std::string out;
  ASSERT_EQ(test::runCommand("python3 '" + dir.file("pipe.py") + "' '" + test::ferrotapeBinary() +
                                 "' '" + dir.file("t.k7") + "' '" + dir.file("tmp") + "'",
                             &out),
            0);
  // This is the tool's own status as printed by the script; a death by signal would show as a
  // negative number.
  EXPECT_EQ(out, "0\n");
  EXPECT_GT(test::readFile(dir.file("t.wav")).size(), 88244u);
  // The folder was passed as TMPDIR, so anything the run forgot to clean up would be found here.
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
  // And through head, as a user pipes it.
  std::remove(dir.file("t.wav").c_str());
  // The log begins with an empty line, so head leaves after that line while the tool still has
  // text to write. The shell reports the status of head, the last command; that the tool finished
  // is shown by the size of t.wav below.
  EXPECT_EQ(test::runCommand(test::ferrotapeBinary() + " 706 " + dir.file("t.k7") +
                             " </dev/null 2>/dev/null | head -n 1 >/dev/null"),
            0);
  EXPECT_GT(test::readFile(dir.file("t.wav")).size(), 88244u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  // directory_iterator gives entries in no fixed order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"pipe.py", "t.k7", "t.wav", "tmp"}));
}

// Ctrl-C in the middle of a long decoding: exit 130, no output, no scratch file.
TEST_F(CommandLineTest, InterruptedDecodingLeavesNoFileBehind) {
  ASSERT_EQ(::mkdir(dir.file("tmp").c_str(), 0700), 0);
  // 5 minutes of a square wave, 16-bit stereo: enough work to be stopped half-way even on a
  // loaded machine. The signal goes once the run's scratch files exist.
  std::string py =
      "import os, signal, subprocess, sys, time, wave\n"
      "binary, wav, tmp = sys.argv[1:4]\n"
      "w = wave.open(wav, 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)\n"
      "w.writeframes((b'\\x00\\x40\\x00\\x40' * 10 + b'\\x00\\xc0\\x00\\xc0' * 10) * (44100 * "
      "15))\n"
      "w.close()\n"
      "p = subprocess.Popen([binary, 'alice-wav-to-k7', wav], stdin=subprocess.DEVNULL,\n"
      "                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,\n"
      "                     env=dict(os.environ, TMPDIR=tmp))\n"
      "for _ in range(3000):\n"
      "    if any(os.listdir(os.path.join(tmp, d)) for d in os.listdir(tmp)) or p.poll() is not "
      "None:\n"
      "        break\n"
      "    time.sleep(0.01)\n"
      "p.send_signal(signal.SIGINT)\n"
      "print(p.wait())\n";
  // The wave is 10 frames high and 10 low, repeated 44100 * 15 times: 13,230,000 frames, or 300
  // seconds at 44100 Hz. The script looks inside the folders under TMPDIR every 0.01 s, for some
  // 30 s at most, and sends SIGINT once one holds a file. It also stops waiting if the tool ends
  // by itself.
  test::writeFile(dir.file("run.py"), py);
  std::string out;
  ASSERT_EQ(test::runCommand("python3 '" + dir.file("run.py") + "' '" + test::ferrotapeBinary() +
                                 "' '" + dir.file("long.wav") + "' '" + dir.file("tmp") + "'",
                             &out),
            0);
  // 130 is a status the tool returns by itself after catching the signal; had SIGINT simply killed
  // it, the script would print -2.
  EXPECT_EQ(out, "130\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // No long.k7 and no half-written file under another name: only what the test itself put there.
  EXPECT_EQ(names, (std::vector<std::string>{"long.wav", "run.py", "tmp"}));
}

TEST_F(CommandLineTest, HelpNamesEveryOptionOnItsOwnLine) {
  std::string out;
  ASSERT_EQ(run("--help", &out), 0);
  // Each text is searched with a newline in front, so the option must open its line with this very
  // indent; a mention inside a sentence does not count. Options with no short form are set in to
  // line up with the others.
  for (const char* line :
       {"  -p, --invert-phase", "  -f, --filter", "  -r, --restore", "      --no-retry",
        "  -s, --salvage", "  -e, --emulator", "      --channel", "      --name", "      --load",
        "      --exec", "  -o, --output", "  -q, --quiet", "  -n, --no-clobber", "  -y, --yes",
        "  -l, --list", "  -h, --help", "      --version"})
    EXPECT_NE(out.find(std::string("\n") + line), std::string::npos) << line;
  EXPECT_NE(out.find("Examples:"), std::string::npos);
  EXPECT_NE(out.find("130"), std::string::npos);
}

// Options only some conversions take are refused elsewhere, naming option and conversion.
TEST_F(CommandLineTest, OptionsAConversionDoesNotTakeAreUsageErrors) {
  test::writeFile(dir.file("a.k7"), kImage);
  // The third field differs from what was typed where the message must be precise: "-qf" is split
  // and only -f is blamed, since -q suits every conversion, and "--channel left" is named without
  // its value.
  struct Case {
    std::string options;
    std::string conversion;
    std::string option;  // as named in the message
  } refused[] = {
      {"-p", "alice-k7-to-wav", "-p"},
      {"-qf", "706", "-f"},
      {"--restore", "mo5-map-to-bmp", "--restore"},
      {"--no-retry", "alice-k7-to-c10", "--no-retry"},
      {"--channel left", "mo5-k7-to-wav", "--channel"},
      {"-e", "to7-wav-to-k7", "-e"},
      {"--name X", "alice-k7-to-wav", "--name"},
      {"--load 0x4000", "alice-txt-to-k7", "--load"},
      {"-s", "vg5000-txt-to-bcode", "-s"},
  };
  for (const auto& c : refused) {
    std::string out, err;
    EXPECT_EQ(
        runSplit(c.options + " " + c.conversion + " " + dir.file("a.k7"), &out, &err, dir.path()),
        64)
        << c.options;
    // A conversion given by number is reported by its name, so 706 must come back as
    // alice-k7-to-wav.
    const std::string name = c.conversion == "706" ? "alice-k7-to-wav" : c.conversion;
    EXPECT_NE(err.find("option " + c.option + " does not apply to " + name), std::string::npos)
        << err;
    EXPECT_TRUE(out.empty());
  }
  // Several rows ask for a playback of a.k7, whose default output is a.wav; its absence shows that
  // the refusal came before any conversion.
  EXPECT_FALSE(test::fileExists(dir.file("a.wav")));
  // Taken: -s by playback, the general options by all.
  EXPECT_EQ(run("-s -q -y -o " + dir.file("s.wav") + " 706 " + dir.file("a.k7")), 0);
  EXPECT_TRUE(test::fileExists(dir.file("s.wav")));
}

// -n installs only on a free name: of two runs racing to make one new output, exactly one
// wins and the other keeps it; both exit 0 and no temporary is left.
TEST_F(CommandLineTest, TwoNoClobberRunsOnOneNewOutputExactlyOneWins) {
  test::writeFile(dir.file("a.k7"), kImage);
  // A run with no rival gives the bytes that the winner of each race must match.
  ASSERT_EQ(run("-o " + dir.file("ref.wav") + " 706 " + dir.file("a.k7")), 0);
  const Bytes expected = test::readFile(dir.file("ref.wav"));
  const std::string cmd = test::ferrotapeBinary() + " -n -o " + dir.file("race.wav") + " 706 " +
                          dir.file("a.k7") + " </dev/null 2>/dev/null";
  // How the two runs interleave differs from one time to the next, so the race is repeated, each
  // time with the output name free again.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::remove(dir.file("race.wav").c_str());
    std::string outs[2];
    int codes[2] = {-1, -1};
    // Each thread writes only to its own slot of codes and outs, so no lock is needed; the join
    // must stay ahead of the first reading of slot 1.
    std::thread other([&] { codes[1] = test::runCommand(cmd, &outs[1]); });
    codes[0] = test::runCommand(cmd, &outs[0]);
    other.join();
    int won = 0, kept = 0;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(codes[k], 0) << outs[k];
      // The two messages exclude each other: the run that loses reports the file as kept and must
      // not also claim a conversion without error. Two winners would mean that one had overwritten
      // the other.
      won += outs[k].find("Conversion terminee sans erreur") != std::string::npos;
      kept += outs[k].find("Le fichier en sortie existe deja : conserve") != std::string::npos;
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(kept, 1);
    // The full content is compared, so a mixture of both runs or a cut-off file fails too.
    EXPECT_EQ(test::readFile(dir.file("race.wav")), expected);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// -o - writes the one output to standard output and the log to standard error.
TEST_F(CommandLineTest, DashWritesTheOutputToStandardOutputAndTheLogToStandardError) {
  test::writeFile(dir.file("a.k7"), kImage);
  ASSERT_EQ(run("-o " + dir.file("ref.wav") + " 706 " + dir.file("a.k7")), 0);
  const Bytes expected = test::readFile(dir.file("ref.wav"));
  std::string out, err;
  EXPECT_EQ(runSplit("-o - 706 " + dir.file("a.k7"), &out, &err, dir.path()), 0);
  // Equality with the file made by an ordinary run proves that no log text slipped into the data.
  EXPECT_EQ(Bytes(out.begin(), out.end()), expected);
  EXPECT_NE(err.find("Conversion terminee sans erreur"), std::string::npos) << err;
  EXPECT_FALSE(test::fileExists(dir.file("a.wav")));
  // One output only.
  out.clear();
  // Two outputs on one stream could not be told apart, so this is refused as a usage error, before
  // a byte reaches standard output.
  EXPECT_EQ(
      runSplit("-o - 706 " + dir.file("a.k7") + " " + dir.file("a.k7"), &out, &err, dir.path()),
      64);
  EXPECT_NE(err.find("-o -"), std::string::npos) << err;
  EXPECT_TRUE(out.empty());
}

// A batch: -o DIR/ makes the folder, outputs kept by -n are no failure, and a last line sums
// up on the log's stream (left out with -q and for one file).
TEST_F(CommandLineTest, BatchMakesTheFolderCountsKeptOutputsAsSuccessAndSumsUp) {
  test::writeFile(dir.file("a.k7"), kImage);
  test::writeFile(dir.file("b.k7"), kImage);
  test::writeFile(dir.file("bad.k7"), test::hex("55 3C 01 00 01 55"));
  // Begins with a blank and holds the conversion as well, so it can follow an option directly;
  // further inputs can be added after it.
  const std::string both = " 706 " + dir.file("a.k7") + " " + dir.file("b.k7");
  std::string out, err;
  out.clear();
  // The folder does not exist yet. The slash after its name is what marks it as a folder to make.
  EXPECT_EQ(runSplit("-o " + dir.file("new") + "/" + both, &out, &err, dir.path()), 0);
  EXPECT_TRUE(test::fileExists(dir.file("new/a.wav")));
  EXPECT_TRUE(test::fileExists(dir.file("new/b.wav")));
  EXPECT_NE(out.find("\nBilan : 2 convertis, 0 avec des erreurs, 0 en \xC3\xA9"
                     "chec, 0 conserv\xC3\xA9\n"),
            std::string::npos)
      << out;
  out.clear();
  // The folder now holds a.wav and b.wav from the run above, so both are kept and only bad.k7
  // counts as failed. The wording follows the numbers: "0 converti" and "2 conservés" here, "2
  // convertis" and "0 conservé" before.
  EXPECT_EQ(runSplit("-n -o " + dir.file("new") + "/" + both + " " + dir.file("bad.k7"), &out, &err,
                     dir.path()),
            2);  // the bad image fails
  EXPECT_NE(out.find("Bilan : 0 converti, 0 avec des erreurs, 1 en \xC3\xA9"
                     "chec, 2 conserv\xC3\xA9s\n"),
            std::string::npos)
      << out;
  out.clear();
  // The same run without the bad image exits with 0, so the 2 above came from that image and not
  // from the kept outputs.
  EXPECT_EQ(runSplit("-n -o " + dir.file("new") + "/" + both, &out, &err, dir.path()), 0);
  out.clear();
  EXPECT_EQ(runSplit("-q -n -o " + dir.file("new") + "/" + both, &out, &err, dir.path()), 0);
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_EQ(
      runSplit("-n -o " + dir.file("new") + "/ 706 " + dir.file("a.k7"), &out, &err, dir.path()),
      0);
  EXPECT_EQ(out.find("Bilan"), std::string::npos) << out;
  // One level only, like mkdir.
  out.clear();
  // x is missing, so x/y cannot be made. The run fails with 2, a file error and not a usage error,
  // and must not create x on the way.
  EXPECT_EQ(runSplit("-o " + dir.file("x/y") + "/" + both, &out, &err, dir.path()), 2);
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
  EXPECT_FALSE(test::fileExists(dir.file("x")));
}

// Scratch folders of killed runs are removed by the next decoding; a live run's stays.
TEST_F(CommandLineTest, ScratchFoldersOfKilledRunsAreRemoved) {
  test::writeFile(dir.file("a.k7"), kImage);
  ASSERT_EQ(run("-o " + dir.file("a.wav") + " 706 " + dir.file("a.k7")), 0);
  // Gives the number of a process that is certain to have ended. waitpid is needed as well: until
  // it is collected, an ended child still holds its number and could be taken for a live process.
  pid_t child = ::fork();
  // _exit leaves at once, without running the exit handlers or flushing the buffers copied from
  // the test program.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string tmp = dir.file("tmp");
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  const std::string dead = tmp + "/ferrotape-" + std::to_string(child) + ".Ab12Cd";
  // Carries the number of the test program itself, which is running throughout.
  const std::string alive = tmp + "/ferrotape-" + std::to_string(::getpid()) + ".Ab12Cd";
  // A dot in place of the dash: the number is that of the dead child, but the name does not have
  // the form of a scratch folder, so it must be left alone.
  const std::string other = tmp + "/ferrotape." + std::to_string(child);
  for (const auto& d : {dead, alive, other}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    // With a file inside, a plain rmdir would fail; the contents have to be removed first.
    test::writeFile(d + "/ferrotape.raw1", "x");
  }
  // TMPDIR is set for this one command only. A decoding is run because that is what uses scratch
  // folders and clears the old ones.
  EXPECT_EQ(
      test::runCommand("TMPDIR=" + tmp + " " + test::ferrotapeBinary() + " -q -y -o " +
                       dir.file("a2.k7") + " alice-wav-to-k7 " + dir.file("a.wav") + " </dev/null"),
      0);
  EXPECT_FALSE(test::fileExists(dead));
  EXPECT_TRUE(test::fileExists(alive));
  EXPECT_TRUE(test::fileExists(other));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp))
    left.push_back(entry.path().string());
  // The two are alive and other.
  EXPECT_EQ(left.size(), 2u);  // the run's own folder is gone too
}

}  // namespace
}  // namespace ferrotape
