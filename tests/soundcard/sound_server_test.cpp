// Recording and playing through a real sound server: a PulseAudio daemon of the test's own
// (a null sink and the native protocol only), reached through ALSA's pulse plugin as the
// default device. An image played to the sink and recorded from its monitor must decode as the
// file playback of the same image does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "signal/audio_input.h"
#include "support/alice_support.h"
#include "support/mo5_support.h"
#include "support/test_support.h"
#include "support/to7_support.h"
#include "support/vg5000_support.h"

namespace ferrotape::test {
namespace {

// The daemon, its private runtime folder and home, started and stopped by the tests.
class SoundServer {
 public:
  SoundServer() {
    root_ = std::make_unique<TempDir>();
    const std::string run = root_->file("run"), home = root_->file("home");
    ::mkdir(run.c_str(), 0700);
    ::mkdir(home.c_str(), 0700);
    ::mkdir((home + "/.config").c_str(), 0700);
    ::mkdir((home + "/.config/pulse").c_str(), 0700);
    // Only these two modules: nothing reaches a real card or another server.
    writeFile(root_->file("test.pa"),
              std::string_view("load-module module-native-protocol-unix\n"
                               "load-module module-null-sink sink_name=tape rate=44100 channels=1\n"
                               "set-default-sink tape\n"
                               "set-default-source tape.monitor\n"));
    // A client never starts a daemon of its own (with the user's default.pa).
    writeFile(home + "/.config/pulse/client.conf", std::string_view("autospawn = no\n"));
    // ALSA's default device is the server, through the pulse plugin.
    writeFile(home + "/.asoundrc",
              std::string_view("pcm.!default { type pulse }\nctl.!default { type pulse }\n"));
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (home + "/.config/pulse/client.conf").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
  }
  ~SoundServer() { stop(); }

  // As root too: a private HOME and XDG_RUNTIME_DIR are all the daemon needs outside --system.
  bool start() {
    stop();
    std::string command = "pulseaudio -n -F " + root_->file("test.pa") +
                          " --daemonize=no --exit-idle-time=-1 --use-pid-file=no"
                          " --disable-shm=no --log-target=file:" +
                          root_->file("pulse.log") + " </dev/null >/dev/null 2>&1 & echo $!";
    std::string out;
    if (runCommand(command, &out) != 0) return false;
    pid_ = std::atoi(out.c_str());
    for (int i = 0; i < 100; ++i) {
      if (runCommand("pactl info >/dev/null 2>&1") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    for (int i = 0; i < 50 && ::kill(pid_, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_ = -1;
  }
  int pid() const { return pid_; }

 private:
  std::unique_ptr<TempDir> root_;
  int pid_ = -1;
};

SoundServer* server = nullptr;

class SoundServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new SoundServer;  // NOLINT: lives for the suite, deleted below
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!haveProgram("pulseaudio") || !haveProgram("pactl"))
      GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh)";
    ASSERT_TRUE(server->start()) << "the test's PulseAudio daemon did not start";
  }
  TempDir dir;
};

std::string ft() { return ferrotapeBinary(); }

// `ferrotape record ... OUT` started as our own child, its signals at their defaults (a shell's
// background job would ignore SIGINT), its standard error in errPath.
int startRecording(const std::string& out, const std::string& errPath) {
  std::fflush(nullptr);
  const int pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen(errPath.c_str(), "w", stderr);
    const std::string bin = ferrotapeBinary();
    ::execl(bin.c_str(), bin.c_str(), "record", "-y", "-q", out.c_str(), nullptr);
    ::_exit(127);
  }
  return pid;
}

// Its exit status, or -1 when it had not ended in time (it is then killed).
int exitOf(int pid, int tenthsOfSeconds) {
  int status = 0;
  for (int i = 0; i < tenthsOfSeconds; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Waits until the recording in progress holds that many seconds (the sound system takes a
// moment to start).
bool recordedAtLeast(const std::string& part, double seconds) {
  for (int i = 0; i < 200; ++i) {
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0 && st.st_size > 44 + 2 * 44100 * seconds) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A line without its places in the recording: " a 01:02.345" and " a 5.23 s".
std::string withoutPlaces(std::string line) {
  for (std::size_t at = 0; (at = line.find(" a ", at)) != std::string::npos;) {
    std::size_t end = at + 3;
    while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) ||
                                 line[end] == ':' || line[end] == '.'))
      ++end;
    if (end == at + 3) {
      ++at;
      continue;
    }
    if (line.compare(end, 2, " s") == 0) end += 2;
    line.erase(at, end - at);
  }
  return line;
}

// The lines of a decoding's log that tell a block, their places taken out.
std::vector<std::string> blockLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Bloc", 0) == 0 || line.rfind("Programme", 0) == 0 ||
        line.rfind("R\xC3\xA9sum\xC3\xA9", 0) == 0)
      lines.push_back(withoutPlaces(line));
  return lines;
}

// Every line a run left on standard error is the tool's own.
void expectOnlyOwnLines(const std::string& err) {
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    EXPECT_EQ(line.rfind("ferrotape: ", 0), 0u) << "a library's line on stderr: " << line;
}

struct Tape {
  const char* name;
  const char* play;
  const char* decode;
  Bytes image;
  const char* extension;
  std::string listing = {};  // when given, the image is made from it (BASICODE)
};

Bytes hectorImage(std::mt19937& rnd, std::initializer_list<int> sizes) {
  Bytes image;
  for (int size : sizes) {
    image.push_back(static_cast<std::uint8_t>(size & 0xFF));
    Bytes b = randomBytes(rnd, static_cast<std::size_t>(size == 0 ? 256 : size));
    image.insert(image.end(), b.begin(), b.end());
  }
  return image;
}

// Two short tapes per machine, their bytes drawn at random.
std::vector<Tape> tapes(std::mt19937& rnd) {
  std::vector<Tape> t;
  for (int k = 0; k < 2; ++k) {
    const std::size_t n = 40 + rnd() % 200;
    t.push_back({"alice", "alice-k7-to-wav", "alice-wav-to-k7",
                 aliceRecord(0, aliceName("TAPE") + Bytes{2, 0, 0, 0x40, 0, 0x40}, 0, 0) +
                     aliceRecord(1, randomBytes(rnd, n), 0, 0) + aliceRecord(0xFF, {}, 0, 0),
                 ".k7"});
    t.push_back({"mo5", "mo5-k7-to-wav", "mo5-wav-to-k7",
                 mo5RawImage({mo5NameBlock("TAPE", "BIN"), mo5Block(1, randomBytes(rnd, 254), 0),
                              mo5Block(1, randomBytes(rnd, n)), mo5Block(0xFF, {})}),
                 ".k7"});
    t.push_back({"to7", "to7-k7-to-wav", "to7-wav-to-k7",
                 to7Image({to7NameBlock("TAPE", "BIN"), to7Block(1, randomBytes(rnd, 200)),
                           to7Block(1, randomBytes(rnd, n)), to7Block(0xFF, {})}),
                 ".k7"});
    t.push_back({"vg5000", "vg5000-k7-to-wav", "vg5000-wav-to-k7",
                 vg5000File("TAPE", randomBytes(rnd, 100 + n)), ".k7"});
    t.push_back({"hector", "hector-k7-to-wav", "hector-wav-to-k7",
                 hectorImage(rnd, {0, static_cast<int>(n % 256)}), ".k7"});
    t.push_back({"basicode",
                 "vg5000-bcode-to-wav",
                 "vg5000-wav-to-bcode",
                 {},
                 ".k7",
                 "10 PRINT \"" + std::to_string(rnd()) + "\"\n20 GOTO " +
                     std::to_string(10 + k * 10) + "\n"});
  }
  return t;
}

// Records from the default device in the background while the tape plays to it; the
// recording ends by itself after the tape's last sound.
TEST_F(SoundServerTest, EveryMachinesTapePlayedToTheSinkDecodesFromItsMonitorAsFromTheFile) {
  const unsigned seed = std::random_device{}();
  std::mt19937 rnd(seed);
  std::uniform_real_distribution<double> level(-20.0, -1.0);
  const int rates[] = {44100, 48000, 32000};
  int i = 0;
  std::map<std::string, int> played;  // the tapes of each machine so far
  for (const Tape& tape : tapes(rnd)) {
    const std::string base = dir.file(std::string(tape.name) + std::to_string(i++));
    const double db = level(rnd);
    const int rate = rates[rnd() % 3];
    SCOPED_TRACE(std::string(tape.name) + " seed " + std::to_string(seed) + " level " +
                 std::to_string(db) + " dBFS, recorded at " + std::to_string(rate) + " Hz");
    if (tape.listing.empty()) {
      writeFile(base + tape.extension, tape.image);
    } else {
      writeFile(base + ".txt", std::string_view(tape.listing));
      ASSERT_EQ(runCommand(ft() + " -q -y vg5000-txt-to-bcode " + base + ".txt"), 0);
    }
    // The reference: the same image played to a file and decoded.
    ASSERT_EQ(runCommand(ft() + " -q -y " + tape.play + " " + base + tape.extension), 0);
    std::string direct;
    runCommand(ft() + " -y -o " + base + "-direct.k7 " + tape.decode + " " + base + ".wav",
               &direct);

    const std::string rec = base + "-rec.wav";
    // Every other tape goes through play, which finds the machine itself (a Hector image has
    // no mark to find it by, a BASICODE one is played by its own conversion).
    const std::string name = tape.name;
    const std::string player =
        ++played[name] == 2 && name != "hector" && name != "basicode" ? "play" : tape.play;
    std::string command =
        "(" + ft() + " record -y --rate " + std::to_string(rate) +
        " --until-silence 3 --seconds 120 --decode " + tape.decode + " " + rec + " >" + base +
        ".log 2>" + base + ".err; echo $? >" + base + ".rc) & sleep 0.7; " + ft() +
        " -q --device default --lead-in 0.3 --level " + std::to_string(db) + " " + player + " " +
        base + tape.extension + " 2>" + base + ".play.err; echo $? >" + base + ".play.rc; wait";
    runCommand(command);
    EXPECT_EQ(readText(base + ".play.rc"), "0\n") << readText(base + ".play.err");
    EXPECT_EQ(readText(base + ".rc"), "0\n") << readText(base + ".err");
    expectOnlyOwnLines(readText(base + ".err") + readText(base + ".play.err"));
    const std::string log = readText(base + ".log");
    EXPECT_NE(log.find("Conversion terminee sans erreur"), std::string::npos) << log;
    // The decoding after the recording, and the file's own: the same blocks.
    auto recorded = blockLines(log);
    auto expected = blockLines(direct);
    ASSERT_FALSE(expected.empty()) << direct;
    EXPECT_EQ(recorded, expected) << log;
    // The preview told as many blocks as the decoding read.
    std::size_t told = 0;
    for (std::size_t at = 0; (at = log.find("amorce ", at)) != std::string::npos; ++at) ++told;
    std::size_t read = 0;
    for (const auto& line : expected) read += line.find("OK") != std::string::npos;
    EXPECT_GE(told, read) << log;
    EXPECT_FALSE(fileExists(rec + ".part"));
  }
}

// Without --decode, the tones heard are told by the machine they are found to be of, and no
// image is written.
TEST_F(SoundServerTest, WithoutADecodingTheMachineHeardIsTold) {
  std::mt19937 rnd(11);
  std::map<std::string, int> heardTapes;
  for (const Tape& tape : tapes(rnd)) {
    const std::string name = tape.name;
    // The first tape of two machines of different tones is enough.
    if ((name != "mo5" && name != "alice") || heardTapes[name]++ > 0) continue;
    SCOPED_TRACE(name);
    const std::string base = dir.file("heard-" + name);
    writeFile(base + tape.extension, tape.image);
    const std::string rec = base + "-rec.wav";
    runCommand("(" + ft() + " record -y --until-silence 3 --seconds 120 " + rec + " >" + base +
               ".log 2>" + base + ".err; echo $? >" + base + ".rc) & sleep 0.7; " + ft() +
               " -q --device default --lead-in 0.3 " + tape.play + " " + base + tape.extension +
               " 2>" + base + ".play.err; wait");
    EXPECT_EQ(readText(base + ".rc"), "0\n") << readText(base + ".err");
    const std::string log = readText(base + ".log");
    const std::string heard = std::string("amorce ") + (name == "mo5" ? "MO5" : "Alice") + " ... ";
    EXPECT_NE(log.find(heard), std::string::npos) << log;
    EXPECT_EQ(log.find("Conversion terminee"), std::string::npos) << log;
    EXPECT_FALSE(fileExists(base + "-rec.k7"));
  }
}

// A run killed with SIGKILL leaves its .part, a WAV that sox and the tool read to its end;
// Ctrl-C is the normal end of a recording.
TEST_F(SoundServerTest, AKilledRecordingLeavesAReadablePartAndCtrlCInstallsTheRecording) {
  for (int sig : {SIGKILL, SIGINT}) {
    const std::string rec = dir.file("tape" + std::to_string(sig) + ".wav");
    const int pid = startRecording(rec, rec + ".err");
    ASSERT_TRUE(recordedAtLeast(rec + ".part", 1.0)) << readText(rec + ".err");
    ::kill(pid, sig);
    const int code = exitOf(pid, 100);
    EXPECT_EQ(code, sig == SIGKILL ? 128 + SIGKILL : 0) << readText(rec + ".err");
    const std::string wav = sig == SIGKILL ? rec + ".part" : rec;
    ASSERT_TRUE(fileExists(wav)) << readText(rec + ".err");
    EXPECT_EQ(sig == SIGKILL, !fileExists(rec));
    EXPECT_EQ(sig == SIGKILL, fileExists(rec + ".part"));
    struct stat st {};
    ASSERT_EQ(::stat(wav.c_str(), &st), 0);
    const long long frames = (st.st_size - 44) / 2;
    EXPECT_GT(frames, 44100);
    if (haveProgram("soxi")) {
      std::string out;
      ASSERT_EQ(runCommand("soxi -s " + wav + " 2>&1", &out), 0) << out;
      EXPECT_EQ(std::atoll(out.c_str()), frames) << "sox reads the file to its end";
    }
    // The tool's reader takes it to its end too.
    signal::AudioReader reader;
    std::string reason;
    ASSERT_EQ(signal::AudioReader::open(wav, ConversionOptions{}, reader, &reason), 0) << reason;
    EXPECT_EQ(reader.info().sampleRate, 44100);
    std::vector<std::int32_t> samples(65536);
    while (reader.read(samples.data(), samples.size()) > 0) {
    }
    EXPECT_EQ(reader.position(), frames);
    EXPECT_EQ(readText(rec + ".err"), "");
  }
}

TEST_F(SoundServerTest, NoServerAndAServerThatGoesAwayAreToldAndKeepTheRecording) {
  // The daemon killed a second into the recording.
  const std::string rec = dir.file("lost.wav");
  const int pid = startRecording(rec, rec + ".err");
  ASSERT_TRUE(recordedAtLeast(rec + ".part", 1.0)) << readText(rec + ".err");
  server->stop();
  EXPECT_EQ(exitOf(pid, 150), 2) << "the recording did not end when its server went away";
  const std::string err = readText(rec + ".err");
  EXPECT_NE(err.find("ferrotape: " + rec + ": Erreur p\xC3\xA9riph\xC3\xA9rique audio perdu"),
            std::string::npos)
      << err;
  expectOnlyOwnLines(err);
  struct stat st {};
  ASSERT_EQ(::stat(rec.c_str(), &st), 0) << "what was recorded is kept";
  EXPECT_GT(st.st_size, 44 + 2 * 44100);
  EXPECT_FALSE(fileExists(rec + ".part"));

  // No server at all: record and play say so, write nothing, exit 2.
  writeFile(dir.file("t.k7"), mo5RawImage({mo5NameBlock("T", "BIN"), mo5Block(0xFF, {})}));
  struct Case {
    std::string command;
    const char* file;
  };
  for (const Case& c :
       {Case{ft() + " record -y --seconds 1 " + dir.file("none.wav"), "none.wav"},
        Case{ft() + " --device default mo5-k7-to-wav " + dir.file("t.k7"), "t.k7"}}) {
    std::string out;
    EXPECT_EQ(runCommand(c.command + " 2>&1 >/dev/null", &out), 2) << out;
    EXPECT_NE(out.find("ferrotape: " + dir.file(c.file) + ": Erreur"), std::string::npos) << out;
    expectOnlyOwnLines(out);
  }
  EXPECT_FALSE(fileExists(dir.file("none.wav")));
  EXPECT_FALSE(fileExists(dir.file("none.wav.part")));
  EXPECT_FALSE(fileExists(dir.file("t.wav")));
}

TEST_F(SoundServerTest, DevicesAreListedAndAnUnknownOneIsNamed) {
  std::string out;
  ASSERT_EQ(runCommand(ft() + " devices 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("default"), std::string::npos) << out;
  EXPECT_NE(out.find("44100"), std::string::npos) << out;
  writeFile(dir.file("t.k7"), mo5RawImage({mo5NameBlock("T", "BIN"), mo5Block(0xFF, {})}));
  for (const std::string& command :
       {ft() + " record -y --seconds 1 --device no-such-card " + dir.file("x.wav"),
        ft() + " --device 999 mo5-k7-to-wav " + dir.file("t.k7"),
        // Too long for an int: no device, not a wrapped-around number.
        ft() + " --device 99999999999999999999 mo5-k7-to-wav " + dir.file("t.k7")}) {
    std::string err;
    EXPECT_EQ(runCommand(command + " 2>&1 >/dev/null", &err), 2);
    EXPECT_NE(err.find("inconnu"), std::string::npos) << err;
    expectOnlyOwnLines(err);
  }
  EXPECT_FALSE(fileExists(dir.file("x.wav")));
}

}  // namespace
}  // namespace ferrotape::test
