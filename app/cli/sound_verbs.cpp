#include "app/cli/sound_verbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/auto_machine.h"
#include "app/cli/command_line.h"
#include "app/conversions.h"
#include "app/live_preview.h"
#include "audio/recorder.h"
#include "audio/sound_card.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "core/stop.h"
#include "core/text_encoding.h"

namespace ferrotape::cli {

namespace {

constexpr int kExitClean = 0;
constexpr int kExitWithErrors = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;

std::atomic<bool> recordStop{false};

extern "C" void onRecordStop(int) {
  recordStop.store(true, std::memory_order_relaxed);
  requestStop();
}

int usage(const std::string& message) {
  audio::toStderr("ferrotape: " + message + " (ferrotape --help shows the usage)\n");
  return kExitUsage;
}

void fail(const std::string& file, const std::string& message) {
  audio::toStderr("ferrotape: " + file + ": " + message + "\n");
}

std::string messageOf(StatusCode code) {
  const char* text = status::statusMessage(code);
  return text ? logTextToUtf8(text) : "Conversion abandonnee pour cause d'erreur.";
}

bool parseSeconds(const std::string& text, double* value, double lowest = 0) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v) || v < lowest || v > 1e6)
    return false;
  *value = v;
  return true;
}

// Log lines on standard output (UTF-8), as the conversions' own.
class LineHost : public ConversionHost {
 public:
  LineHost(bool quiet, bool overwrite) : quiet_(quiet), overwrite_(overwrite) {}
  void appendLogLine(std::string_view text) override {
    if (quiet_) return;
    std::string line = logTextToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  bool askYesNo(int question, std::string_view) override { return question == 2 || overwrite_; }

 private:
  bool quiet_;
  bool overwrite_;
};

std::string clock(double seconds) {
  auto ms = static_cast<long long>(std::llround(seconds * 1000));
  return formatText("%02lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

double dbfs(double level) { return level > 0 ? 20 * std::log10(level) : -120; }

// The meter on a terminal: a bar, the levels, clipping; one line drawn over itself.
class RecordScreen : public audio::RecordListener {
 public:
  RecordScreen(bool quiet, LivePreview* preview)
      : quiet_(quiet), terminal_(audio::stderrIsTerminal()), preview_(preview) {}

  void samples(std::span<const std::int16_t> block, std::int64_t) override { last_ = block; }

  void meter(const audio::MeterReading& m) override {
    if (preview_) preview_->feed(last_, m.signal);
    clippedLately_ = m.clipped ? 20 : std::max(0, clippedLately_ - 1);
    if (!terminal_ || quiet_) return;
    const double db = std::max(-60.0, dbfs(m.rms));
    const int filled = static_cast<int>(std::lround((db + 60) / 60 * 30));
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(30 - filled), '.');
    audio::toStderr(
        formatText("\r[%s] %6.1f dBFS  cr\xC3\xAAte %6.1f dBFS  %s  %s  ", bar.c_str(), db,
                   std::max(-99.0, dbfs(m.peak)), clock(m.seconds).c_str(),
                   clippedLately_ > 0 ? "SATUR\xC3\x89" : (m.signal ? "signal" : "      ")));
    drawn_ = true;
  }

  bool wantsStop() override { return recordStop.load(std::memory_order_relaxed); }

  // Before a log line: the meter's line is cleared.
  void clearLine() {
    if (drawn_) audio::toStderr("\r\033[K");
    drawn_ = false;
  }

 private:
  bool quiet_;
  bool terminal_;
  LivePreview* preview_;
  std::span<const std::int16_t> last_;
  int clippedLately_ = 0;
  bool drawn_ = false;
};

std::string groupOf(const ConversionInfo& row) {
  std::string g = row.group;
  // "MO5-MO6" and "TO7-TO8" are heard as the first machine of their group.
  if (auto dash = g.find('-'); dash != std::string::npos) g = g.substr(0, dash);
  return g;
}

}  // namespace

int runDevices(int argc, char** argv) {
  if (argc > 2) return usage(std::string("devices takes no argument: ") + argv[2]);
  std::vector<audio::DeviceInfo> list;
  StatusCode s = 0;
  {
    audio::Session session;
    s = session.status();
    list = session.devices();
  }
  if (s != 0) {
    fail("devices", messageOf(s));
    return kExitFailed;
  }
  if (list.empty()) {
    fail("devices", messageOf(status::kNoSoundDevice));
    return kExitFailed;
  }
  std::printf("%-4s  %-7s  %-7s  %-9s  %-6s  %s\n", "num", "entree", "sortie", "frequence", "api",
              "nom");
  for (const auto& d : list) {
    std::string marks;
    if (d.defaultInput) marks += " (entree par defaut)";
    if (d.defaultOutput) marks += " (sortie par defaut)";
    std::printf("%-4d  %-7d  %-7d  %-9.0f  %-6s  %s%s\n", d.index, d.inputChannels,
                d.outputChannels, d.defaultRate, d.hostApi.c_str(), d.name.c_str(), marks.c_str());
  }
  return kExitClean;
}

int runRecord(int argc, char** argv) {
  audio::RecordSettings settings;
  std::string device;
  const ConversionInfo* decode = nullptr;
  bool yes = false, quiet = false;
  std::vector<std::string> operands;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    auto eq = arg.find('=');
    std::string name = arg.rfind("--", 0) == 0 && eq != std::string::npos ? arg.substr(0, eq) : arg;
    auto needValue = [&]() -> bool {
      if (name != arg) {
        value = arg.substr(eq + 1);
        return true;
      }
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (name == "--device" || name == "--seconds" || name == "--rate" ||
        name == "--until-silence" || name == "--decode") {
      if (!needValue()) return usage("option " + name + " needs a value");
      if (name == "--device") {
        device = value;
      } else if (name == "--seconds") {
        if (!parseSeconds(value, &settings.seconds) || settings.seconds <= 0)
          return usage("bad duration '" + value + "' for --seconds");
      } else if (name == "--until-silence") {
        if (!parseSeconds(value, &settings.untilSilence) || settings.untilSilence <= 0)
          return usage("bad duration '" + value + "' for --until-silence");
      } else if (name == "--rate") {
        double rate = 0;
        if (!parseSeconds(value, &rate) || rate < 8000 || rate > 192000 || rate != std::floor(rate))
          return usage("bad rate '" + value + "' for --rate (8000 to 192000)");
        settings.rate = static_cast<int>(rate);
      } else {
        decode = findConversionByName(value);
        if (decode == nullptr && !value.empty() && value.size() <= 4 &&
            value.find_first_not_of("0123456789") == std::string::npos)
          decode = findConversion(std::atoi(value.c_str()));
        if (decode == nullptr || decode->entry == nullptr ||
            decode->kind != ConversionKind::WavToK7)
          return usage("--decode takes a decoding of recordings (wav-to-k7): " + value);
      }
    } else if (name != arg) {
      return usage("option " + name + " takes no value");
    } else if (arg == "-y" || arg == "--yes") {
      yes = true;
    } else if (arg == "-q" || arg == "--quiet") {
      quiet = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) operands.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option " + arg + " for record");
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 1) return usage("record writes one recording: record [options] OUT.wav");
  const std::string out = operands[0];
  const std::string part = out + ".part";
  struct stat st {};
  if (::lstat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fail(out, "not a regular file; the recording is not written over it");
    return kExitFailed;
  }
  if (::stat(out.c_str(), &st) == 0 && !yes) {
    fail(out, "exists; -y records over it");
    return kExitFailed;
  }
  if (::lstat(part.c_str(), &st) == 0 && !yes) {
    fail(part, "a recording a killed run left; keep it elsewhere, or -y records over it");
    return kExitFailed;
  }

  installStopHandlers(onRecordStop);
  clearStop();
  recordStop.store(false);
  LineHost host(quiet, yes);
  audio::RecordResult result;
  StatusCode outcome = 0;
  std::unique_ptr<LivePreview> preview;
  int blocksSeen = 0;
  {
    audio::Session session;
    if (session.status() != 0) {
      fail(out, messageOf(session.status()));
      return kExitFailed;
    }
    if (StatusCode s = session.find(device, true, &settings.device); s != 0) {
      fail(out, messageOf(s) + (device.empty() ? "" : ": " + device));
      return kExitFailed;
    }
    std::string deviceName;
    for (const auto& d : session.devices())
      if (d.index == settings.device) deviceName = d.name;
    audio::WavStream wav;
    if (!wav.open(part, settings.rate)) {
      fail(part, "cannot be written (" + systemReason(errno) + ")");
      return kExitFailed;
    }
    RecordScreen* screenPtr = nullptr;
    // Without a decoding chosen, the tones heard are told by the machine each stretch is found
    // to be of.
    const ConversionInfo* previewRow = decode ? decode : findMachineVerb("decode");
    if (!decode) registerMachineCandidates();
    if (previewRow)
      preview = std::make_unique<LivePreview>(
          *previewRow, settings.rate, ConversionOptions{},
          [&host, &screenPtr, &blocksSeen, decode](const PreviewBlock& b, int inFile) {
            if (screenPtr) screenPtr->clearLine();
            ++blocksSeen;
            const std::string machine = decode ? groupOf(*decode) : b.machine;
            host.appendLogLine(formatText("amorce %s ... %d bloc%s : type %d, %d octets a %s%s",
                                          machine.c_str(), inFile, inFile > 1 ? "s" : "", b.type,
                                          b.length, clock(b.seconds).c_str(),
                                          b.damaged ? " ERREUR" : ""));
          });
    RecordScreen screen(quiet, preview.get());
    screenPtr = &screen;
    host.appendLogLine(
        formatText("Enregistrement depuis le p\xE9riph\xE9rique audio %d : %s, %d Hz",
                   settings.device, deviceName.c_str(), settings.rate));
    outcome = audio::record(settings, wav, screen, &result);
    screen.clearLine();
    // The last blocks are told while the meter's line can still be cleared for them.
    if (preview) preview->finish();
    screenPtr = nullptr;
    if (!wav.close() && outcome == 0) outcome = status::kWriteFailed;
  }
  host.appendLogLine(
      formatText("Enregistrement : %s, %lld \xE9"
                 "chantillons, %lld d\xE9"
                 "bordements, %lld \xE9"
                 "chantillons perdus",
                 clock(static_cast<double>(result.frames) / settings.rate).c_str(),
                 static_cast<long long>(result.frames), static_cast<long long>(result.overflows),
                 static_cast<long long>(result.droppedFrames)));
  if (result.frames == 0) {
    ::unlink(part.c_str());
    fail(out, (outcome != 0 ? messageOf(outcome) : std::string("nothing was recorded")));
    return kExitFailed;
  }
  if (::rename(part.c_str(), out.c_str()) != 0) {
    fail(out, "the recording stays in " + part + " (" + systemReason(errno) + ")");
    return kExitFailed;
  }
  int code = kExitClean;
  if (outcome != 0) {
    fail(out, messageOf(outcome) + "; what was recorded until then is kept");
    code = kExitFailed;
  }
  if (decode) {
    // The saved recording decoded as any file: the image is that decoding's.
    preview.reset();
    ConversionContext ctx;
    ctx.host = &host;
    ctx.sourceDirectory = out.find('/') == std::string::npos ? "" : out.substr(0, out.rfind('/'));
    ConversionOptions options;
    options.noClobber = !yes;
    std::optional<StatusCode> r = runConversion(ctx, decode->selection, out, options);
    int decoded = kExitFailed;
    if (r && *r == status::kEndOfInput) decoded = ctx.errorCount ? kExitWithErrors : kExitClean;
    if (r && *r == status::kOutputKept) {
      decoded = kExitClean;
      fail(out, messageOf(*r) + ": " + ctx.outputPath);
    } else if (r && *r != status::kEndOfInput) {
      fail(out, messageOf(*r));
    } else if (r && ctx.errorCount) {
      fail(out, "Conversion terminee avec des erreurs");
    }
    code = std::max(code, decoded);
  }
  return code;
}

bool isSoundOption(const std::string& name) {
  return name == "--device" || name == "--level" || name == "--lead-in";
}

std::string takeSoundOption(const std::string& name, const std::string& value,
                            SoundChoices* choices, ConversionOptions* options) {
  if (name == "--device") {
    if (!choices->output) choices->output = DeviceOutput{};
    choices->output->device = value;
  } else if (name == "--level") {
    double db = 0;
    if (!parseSeconds(value, &db, -120) || db > 0)
      return "bad level '" + value + "' for --level (dBFS, 0 or below)";
    choices->levelDb = db;
  } else if (name == "--lead-in") {
    double s = 0;
    if (!parseSeconds(value, &s) || s > 3600)
      return "bad duration '" + value + "' for --lead-in (seconds, 0 to 3600)";
    options->leadInSeconds = s;
  }
  return {};
}

std::string checkSoundChoices(SoundChoices* choices, const ConversionOptions& options) {
  if (choices->levelDb && !choices->output) return "--level goes with --device";
  if (choices->output && !options.outputPath.empty())
    return "--device plays to a sound device; -o writes a file: one or the other";
  if (choices->output) choices->output->levelDb = choices->levelDb;
  return {};
}

void showPlayProgress(double played, double total) {
  if (!audio::stderrIsTerminal()) return;
  // The line ends once, when the recording has been played out; a new playback starts anew.
  static bool ended = false;
  static double last = 0;
  if (played < last) ended = false;
  last = played;
  if (ended) return;
  ended = played >= total;
  audio::toStderr(formatText("\rLecture %s / %s %s", clock(played).c_str(), clock(total).c_str(),
                             ended ? "\n" : ""));
}

}  // namespace ferrotape::cli
