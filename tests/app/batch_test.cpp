// Several files at once (-j), the JSON report (--report) and the README's GNU parallel run,
// through the command-line tool as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/mo5_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

Bytes mo5Image(std::mt19937& random, int dataBlocks) {
  std::vector<Bytes> blocks{test::mo5NameBlock("PROG", "BAS")};
  for (int b = 0; b < dataBlocks; ++b) {
    Bytes payload(1 + random() % 254);
    for (auto& v : payload) v = static_cast<std::uint8_t>(random());
    blocks.push_back(test::mo5Block(0x01, payload));
  }
  blocks.push_back(test::mo5Block(0xFF, {}));
  return test::mo5RawImage(blocks);
}

std::string sh(const std::string& path) { return "'" + path + "'"; }

struct Batch : ::testing::Test {
  // Runs the tool in `folder` with standard input from /dev/null; stdout and stderr apart.
  int run(const std::string& folder, const std::string& args, std::string* out, std::string* err) {
    const std::string errFile = dir.file("stderr.txt");
    int code = test::runCommand("cd " + sh(folder) + " && " + test::ferrotapeBinary() + " " + args +
                                    " </dev/null 2>" + sh(errFile),
                                out);
    if (err) {
      Bytes e = test::readFile(errFile);
      err->assign(e.begin(), e.end());
    }
    return code;
  }
  // The report checked by Python's json module: one line per input, "input status good damaged
  // output" with the output's existence; or the reason it is not a report.
  std::string checkedReport(const std::string& folder, const std::string& report) {
    const std::string script = dir.file("check.py");
    test::writeFile(
        script,
        std::string_view("import json, os, sys\n"
                         "os.chdir(sys.argv[1])\n"
                         "keys = {'input', 'conversion', 'status', 'message', 'blocks_good',\n"
                         "        'blocks_damaged', 'output', 'outputs', 'seconds'}\n"
                         "for line in open(sys.argv[2], encoding='utf-8'):\n"
                         "    r = json.loads(line)\n"
                         "    assert set(r) == keys, r\n"
                         "    assert isinstance(r['status'], int) and r['message'], r\n"
                         "    assert r['seconds'] >= 0, r\n"
                         "    assert (r['output'] is None) == (r['outputs'] == []), r\n"
                         "    assert all(os.path.isfile(o) for o in r['outputs']), r\n"
                         "    print(r['input'], r['conversion'], r['status'], r['blocks_good'],\n"
                         "          r['blocks_damaged'], r['output'])\n"));
    std::string out;
    if (test::runCommand("python3 " + sh(script) + " " + sh(folder) + " " + sh(report) + " 2>&1",
                         &out) != 0)
      return "not a report: " + out;
    return out;
  }
  test::TempDir dir;
};

// Decodings of recordings of every length, a cut one, a missing file and one that is no
// recording: -j 4 prints the same logs in the same order, writes the same images, exits the
// same way and reports the same as one at a time.
TEST_F(Batch, SeveralAtOnceGiveWhatOneAtATimeGives) {
  std::mt19937 random(42);
  const std::string one = dir.file("one"), four = dir.file("four");
  std::filesystem::create_directory(one);
  std::vector<std::string> inputs;
  std::vector<int> blocks;
  // Long recordings first, so that later ones finish first when run at once.
  for (int n : {40, 2, 25, 1, 9, 3, 14, 0}) {
    const std::string name = "rec" + std::to_string(inputs.size());
    test::writeFile(one + "/" + name + ".k7", mo5Image(random, n));
    std::string out;
    ASSERT_EQ(run(one, "-q mo5-k7-to-wav " + name + ".k7", &out, nullptr), 0);
    std::filesystem::remove(one + "/" + name + ".k7");
    inputs.push_back(name + ".wav");
    blocks.push_back(n + 2);
  }
  // A recording cut inside a block ends with errors; the others fail.
  Bytes cut = test::readFile(one + "/rec0.wav");
  cut.resize(cut.size() / 2);
  test::writeFile(one + "/cut.wav", cut);
  test::writeFile(one + "/junk.wav", std::string_view("not a recording"));
  inputs.insert(inputs.begin() + 3, {"cut.wav", "missing.wav", "junk.wav"});
  std::filesystem::copy(one, four, std::filesystem::copy_options::recursive);

  std::string files;
  for (const auto& f : inputs) files += " " + f;
  std::string out1, err1, out4, err4;
  const int code1 = run(one, "-y -j 1 --report r.jsonl mo5-wav-to-k7" + files, &out1, &err1);
  const int code4 = run(four, "-y -j 4 --report r.jsonl mo5-wav-to-k7" + files, &out4, &err4);
  EXPECT_EQ(code1, 2);
  EXPECT_EQ(code4, code1);
  EXPECT_EQ(out4, out1);
  EXPECT_EQ(err4, err1);
  EXPECT_NE(out1.find("Bilan : 8 convertis, 1 avec des erreurs, 2 en \xC3\xA9"
                      "chec"),
            std::string::npos)
      << out1.substr(out1.size() - 300);
  for (const auto& f : inputs) {
    const std::string k7 = f.substr(0, f.size() - 4) + ".k7";
    EXPECT_EQ(test::fileExists(one + "/" + k7), test::fileExists(four + "/" + k7)) << k7;
    if (test::fileExists(one + "/" + k7)) {
      EXPECT_EQ(test::readFile(one + "/" + k7), test::readFile(four + "/" + k7)) << k7;
    }
  }

  const std::string report = checkedReport(four, four + "/r.jsonl");
  EXPECT_EQ(checkedReport(one, one + "/r.jsonl"), report);
  std::istringstream lines(report);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), inputs.size()) << report;
  for (std::size_t i = 0, rec = 0; i < inputs.size(); ++i) {
    std::string want;
    if (inputs[i] == "missing.wav")
      want = "missing.wav mo5-wav-to-k7 -5 None None None";
    else if (inputs[i] == "junk.wav")
      want = "junk.wav mo5-wav-to-k7 -7 None None None";
    else if (inputs[i] != "cut.wav")
      want = inputs[i] + " mo5-wav-to-k7 -1 " + std::to_string(blocks[rec++]) + " 0 " +
             inputs[i].substr(0, inputs[i].size() - 4) + ".k7";
    if (!want.empty()) {
      EXPECT_EQ(got[i], want);
    }
  }
  // The cut recording keeps the blocks before the cut and says it lost one.
  EXPECT_EQ(got[3].rfind("cut.wav mo5-wav-to-k7 ", 0), 0u) << got[3];
  EXPECT_EQ(got[3].find(" None None"), std::string::npos) << got[3];
}

// Inputs whose outputs go to one name: the last one given is installed under -y and the first
// kept under -n, as one at a time, however long each takes.
TEST_F(Batch, InputsSharingAnOutputNameKeepTheirOrder) {
  std::mt19937 random(5);
  std::filesystem::create_directory(dir.file("x"));
  std::filesystem::create_directory(dir.file("y"));
  test::writeFile(dir.file("x/a.k7"), mo5Image(random, 60));
  test::writeFile(dir.file("y/a.k7"), mo5Image(random, 1));
  std::string out, err;
  for (const char* folder : {"x", "y"}) {
    ASSERT_EQ(run(dir.file(folder), "-q mo5-k7-to-wav a.k7", &out, &err), 0) << err;
  }
  const Bytes first = test::readFile(dir.file("x/a.wav")),
              last = test::readFile(dir.file("y/a.wav"));
  ASSERT_NE(first, last);
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove_all(dir.file("out"));
    EXPECT_EQ(run(dir.path(), "-q -y -j 4 -o out/ 716 x/a.k7 y/a.k7 x/../y/a.k7", &out, &err), 0)
        << err;
    EXPECT_EQ(test::readFile(dir.file("out/a.wav")), last) << round;
    std::filesystem::remove_all(dir.file("out"));
    EXPECT_EQ(run(dir.path(), "-q -n -j 4 -o out/ 716 x/a.k7 y/a.k7", &out, &err), 0) << err;
    EXPECT_EQ(test::readFile(dir.file("out/a.wav")), first) << round;
    // Beside their inputs they do not meet, and run at once.
    EXPECT_EQ(run(dir.path(), "-q -y -j 4 716 x/a.k7 y/a.k7", &out, &err), 0) << err;
    EXPECT_EQ(test::readFile(dir.file("y/a.wav")), last);
  }
}

TEST_F(Batch, JobsNeedAnswersAndCannotShareStandardOutput) {
  std::mt19937 random(1);
  test::writeFile(dir.file("a.k7"), mo5Image(random, 1));
  std::string out, err;
  for (const char* args :
       {"-y -j 2 -o - 716 a.k7", "-j 0 716 a.k7", "-j x 716 a.k7", "-j", "--jobs=-1 716 a.k7"}) {
    EXPECT_EQ(run(dir.path(), args, &out, &err), 64) << args;
    EXPECT_EQ(err.rfind("ferrotape: ", 0), 0u) << args << ": " << err;
  }
  EXPECT_FALSE(test::fileExists(dir.file("a.wav")));
  ASSERT_TRUE(test::haveProgram("script")) << "util-linux's script gives the run a terminal";
  // On a terminal -j needs -y or -n; with -n the run goes on.
  auto onTerminal = [&](const std::string& args) {
    return test::runCommand("cd " + sh(dir.path()) + " && script -qec \"" +
                            test::ferrotapeBinary() + " " + args + "\" /dev/null >/dev/null 2>&1");
  };
  EXPECT_EQ(onTerminal("-j 2 716 a.k7"), 64);
  EXPECT_FALSE(test::fileExists(dir.file("a.wav")));
  EXPECT_EQ(onTerminal("-n -j 2 716 a.k7"), 0);
  EXPECT_TRUE(test::fileExists(dir.file("a.wav")));
}

// The report is all or nothing: one that cannot be made stops the run before any conversion,
// an old one is replaced whole, and no temporary is left beside it.
TEST_F(Batch, ReportIsWrittenSafely) {
  std::mt19937 random(2);
  test::writeFile(dir.file("a.k7"), mo5Image(random, 2));
  std::string out, err;
  EXPECT_EQ(run(dir.path(), "-y --report nowhere/r.jsonl 716 a.k7", &out, &err), 2);
  EXPECT_NE(err.find("cannot write the report"), std::string::npos) << err;
  EXPECT_FALSE(test::fileExists(dir.file("a.wav")));
  std::filesystem::create_directory(dir.file("folder"));
  EXPECT_EQ(run(dir.path(), "-y --report folder 716 a.k7", &out, &err), 2);
  EXPECT_FALSE(test::fileExists(dir.file("a.wav")));

  test::writeFile(dir.file("r.jsonl"), std::string(100000, 'x'));
  EXPECT_EQ(run(dir.path(), "-y -j 2 --report r.jsonl 716 a.k7 a.k7", &out, &err), 0) << err;
  EXPECT_EQ(checkedReport(dir.path(), dir.file("r.jsonl")),
            "a.k7 mo5-k7-to-wav -1 None None a.wav\na.k7 mo5-k7-to-wav -1 None None a.wav\n");
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".part") << "temporary left: " << e.path();
}

// Outputs made at once are synced before they are renamed into place, and their folder is
// synced once at the batch's end; a sync that fails fails the batch. The faults are made by
// strace, which fails the chosen fsync calls (-P: only those of the folder itself).
TEST_F(Batch, OutputsAtOnceReachTheDiskWholeAndTheirFolderOnce) {
  ASSERT_TRUE(test::haveProgram("strace")) << "strace makes the disk's faults (Debian strace)";
  std::mt19937 random(11);
  std::filesystem::create_directory(dir.file("in"));
  std::string inputs;
  for (const char* name : {"a", "b", "c", "d"}) {
    test::writeFile(dir.file(std::string("in/") + name + ".k7"), mo5Image(random, 3));
    inputs += std::string(" in/") + name + ".k7";
  }
  std::string out, err;
  ASSERT_EQ(run(dir.path(), "-q -y -o one/ 716" + inputs, &out, &err), 0) << err;
  const std::string folder = std::filesystem::absolute(dir.file("out")).string();
  auto batch = [&](const std::string& strace) {
    const std::string errFile = dir.file("stderr.txt");
    // LeakSanitizer cannot run under a tracer.
    const int code =
        test::runCommand("cd " + sh(dir.path()) +
                         " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
                         " strace -f -qq -o trace.txt " +
                         strace + " " + test::ferrotapeBinary() + " -q -y -j 2 -o out/ 716" +
                         inputs + " </dev/null 2>" + sh(errFile));
    Bytes e = test::readFile(errFile);
    err.assign(e.begin(), e.end());
    return code;
  };
  auto leftovers = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("out")))
      n += e.path().extension() == ".part";
    return n;
  };
  std::filesystem::create_directory(dir.file("out"));
  const std::string old(5000, 'x');
  test::writeFile(dir.file("out/a.wav"), old);

  // Every fsync fails: no data reached the disk, so nothing is renamed over the old file.
  EXPECT_EQ(batch("-e trace=fsync -e inject=fsync:error=EIO"), 2);
  EXPECT_EQ(test::readFile(dir.file("out/a.wav")), Bytes(old.begin(), old.end()));
  EXPECT_FALSE(test::fileExists(dir.file("out/b.wav")));
  EXPECT_EQ(leftovers(), 0);

  // A sound disk: four outputs, each whole, and one sync of their folder.
  EXPECT_EQ(batch("-P " + sh(folder) + " -e trace=fsync"), 0) << err;
  for (const char* name : {"a", "b", "c", "d"})
    EXPECT_EQ(test::readFile(dir.file(std::string("out/") + name + ".wav")),
              test::readFile(dir.file(std::string("one/") + name + ".wav")))
        << name;
  Bytes trace = test::readFile(dir.file("trace.txt"));
  const std::string calls(trace.begin(), trace.end());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
  EXPECT_NE(calls.find("fsync("), std::string::npos) << calls;

  // The folder's sync fails: the names may not survive a crash, and the batch says so.
  EXPECT_EQ(batch("-P " + sh(folder) + " -e trace=fsync -e inject=fsync:error=EIO"), 2);
  EXPECT_NE(err.find("ferrotape: out: cannot sync the folder of the outputs (Input/output error)"),
            std::string::npos)
      << err;
  EXPECT_EQ(leftovers(), 0);
}

// Ctrl-C during a batch at once: the run stops (130), leaves no temporary, and its report
// names only the inputs that were started, each output it names being there.
TEST_F(Batch, InterruptedBatchStopsCleanlyAndReportsWhatWasDone) {
  std::mt19937 random(3);
  test::writeFile(dir.file("a.k7"), mo5Image(random, 30));
  std::string out, err;
  ASSERT_EQ(run(dir.path(), "-q mo5-k7-to-wav a.k7", &out, &err), 0);
  std::string files;
  for (int i = 0; i < 300; ++i) {
    std::filesystem::create_hard_link(dir.file("a.wav"),
                                      dir.file("r" + std::to_string(i) + ".wav"));
    files += " r" + std::to_string(i) + ".wav";
  }
  std::filesystem::create_directory(dir.file("tmp"));
  test::writeFile(
      dir.file("run.py"),
      "import os, signal, subprocess, sys, time\n"
      "os.chdir(sys.argv[1])\n"
      "env = dict(os.environ, TMPDIR=os.path.join(sys.argv[1], 'tmp'))\n"
      "p = subprocess.Popen(sys.argv[2].split(), stdin=subprocess.DEVNULL,\n"
      "                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)\n"
      "while not os.path.exists('r0.k7') and p.poll() is None: time.sleep(0.001)\n"
      "p.send_signal(signal.SIGINT)\n"
      "print(p.wait())\n");
  ASSERT_EQ(test::runCommand("python3 " + sh(dir.file("run.py")) + " " + sh(dir.path()) + " '" +
                                 test::ferrotapeBinary() +
                                 " -y -j 3 --report r.jsonl mo5-wav-to-k7" + files + "'",
                             &out),
            0);
  EXPECT_EQ(out, "130\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
  int outputs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().extension(), ".part") << e.path();
    outputs += e.path().extension() == ".k7" && e.path().filename() != "a.k7";
  }
  const std::string report = checkedReport(dir.path(), dir.file("r.jsonl"));
  ASSERT_EQ(report.rfind("not a report", 0), std::string::npos) << report;
  const auto lines = std::count(report.begin(), report.end(), '\n');
  EXPECT_LT(lines, 300) << "the batch ended before the signal";
  EXPECT_GE(lines, outputs);
}

// The README's GNU parallel command line, with this machine as the only host.
TEST_F(Batch, ReadmeParallelRunGathersOneReport) {
  ASSERT_TRUE(test::haveProgram("parallel")) << "install parallel (scripts/setup.sh)";
  std::ifstream readme(std::string(FERROTAPE_SOURCE_DIR) + "/README.md");
  std::string line, command;
  bool inCommand = false;
  while (std::getline(readme, line)) {
    if (line.rfind("parallel --sshlogin", 0) == 0) inCommand = true;
    if (!inCommand) continue;
    command += line + "\n";
    if (line.rfind("cat ", 0) == 0) break;
  }
  ASSERT_NE(command.find("cat *.k7.jsonl > collection.jsonl"), std::string::npos) << command;
  const std::string hosts = "--sshlogin 4/alpha,4/beta,2/:";
  const auto at = command.find(hosts);
  ASSERT_NE(at, std::string::npos) << command;
  command.replace(at, hosts.size(), "--sshlogin 2/:");

  std::mt19937 random(4);
  std::vector<Bytes> images;
  for (int i = 0; i < 5; ++i) {
    images.push_back(mo5Image(random, 1 + i));
    test::writeFile(dir.file("t" + std::to_string(i) + ".k7"), images.back());
  }
  const std::string bin = std::filesystem::path(test::ferrotapeBinary()).parent_path().string();
  test::writeFile(dir.file("run.sh"), "set -e\nexport PATH=" + sh(bin) + ":$PATH\n" + command);
  std::string out;
  ASSERT_EQ(test::runCommand("cd " + sh(dir.path()) + " && bash run.sh </dev/null 2>&1", &out), 0)
      << command << out;
  std::string want;
  for (int i = 0; i < 5; ++i) {
    const std::string t = "t" + std::to_string(i);
    want += t + ".k7 mo5-k7-to-wav -1 None None " + t + ".wav\n";
    EXPECT_TRUE(test::fileExists(dir.file(t + ".wav")));
  }
  EXPECT_EQ(checkedReport(dir.path(), dir.file("collection.jsonl")), want);
}

}  // namespace
}  // namespace ferrotape
