#include "app/cli/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/auto_machine.h"
#include "app/cli/batch.h"
#include "app/cli/info_command.h"
#include "app/cli/sound_verbs.h"
#include "app/conversions.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "core/stop.h"
#include "core/text_encoding.h"
#include "core/version.h"

namespace ferrotape::cli {

namespace {

constexpr int kExitClean = 0;
constexpr int kExitWithErrors = 1;
constexpr int kExitAbandoned = 2;
constexpr int kExitUsage = 64;
constexpr int kExitInterrupted = 130;

// -n answers No only to "overwrite?": decodings still start.
enum class Answer { Ask, Yes, NoClobber };

// Also seen between two files, when no run is there to notice the stop flag.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) {
  interrupted.store(true, std::memory_order_relaxed);
  requestStop();
}

}  // namespace

void installStopHandlers(void (*onSignal)(int)) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
  // A closed standard output (| head) must not kill a conversion half-way.
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// While conversions run at once, each keeps its standard error lines here until its turn.
thread_local std::string* stderrCapture = nullptr;

// "ferrotape: FILE: message" on standard error; message is UTF-8 already.
void reportToStderr(const std::string& file, std::string_view message) {
  std::string line = std::string(kProgramName) + ": " + file + ": " + std::string(message) + "\n";
  if (stderrCapture != nullptr) {
    *stderrCapture += line;
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Log lines go to standard output as UTF-8; questions are asked on the terminal, or answered by
// the options, or, without a terminal, answered so that nothing is overwritten silently.
class TerminalHost : public ConversionHost {
 public:
  // log is standard output, or standard error when the output itself goes to standard output.
  TerminalHost(Answer answer, bool quiet, std::FILE* log)
      : answer_(answer), quiet_(quiet), log_(log) {}

  void appendLogLine(std::string_view text) override {
    if (quiet_ || stdoutClosed_) return;
    std::string line = logTextToUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), log_);
    // A reader that went away (| head) ends the log, not the conversion.
    if (std::fflush(log_) != 0 || std::ferror(log_)) stdoutClosed_ = true;
  }

  bool askYesNo(int question, std::string_view text) override {
    if (answer_ == Answer::Yes) return true;
    // Without a terminal (or with -n) no file is overwritten: the run keeps it before asking.
    if (answer_ == Answer::NoClobber || !::isatty(STDIN_FILENO)) return question == 2;
    if (!stdoutClosed_) std::fflush(log_);
    for (;;) {
      std::fprintf(stderr, "%s [o/n] ", logTextToUtf8(text).c_str());
      std::fflush(stderr);
      std::string reply;
      if (!std::getline(std::cin, reply)) {
        std::fputc('\n', stderr);
        return false;
      }
      auto first = reply.find_first_not_of(" \t");
      char c = first == std::string::npos ? '\0' : reply[first];
      if (c == 'o' || c == 'O' || c == 'y' || c == 'Y') return true;
      if (c == 'n' || c == 'N') return false;
    }
  }

 private:
  Answer answer_;
  bool quiet_;
  std::FILE* log_;
  bool stdoutClosed_ = false;
};

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: ferrotape [options] CONVERSION FILE...\n"
      "       ferrotape record [--device DEV] [--seconds S] [--rate R] [--until-silence S]\n"
      "                        [--decode CONVERSION] [-y] [-q] OUT.wav\n"
      "       ferrotape devices\n"
      "Converts cassette recordings (.wav), tape images (.k7), listings (.txt) and pictures "
      "(.map)\n"
      "of the Alice and MC-10, Thomson MO5/MO6 and TO7/TO8, VG5000 and Hector. Each FILE is\n"
      "converted in turn; the result is written beside it, with the same name and the\n"
      "extension of its new form.\n"
      "An output is written whole or not at all: a failed, refused or interrupted conversion\n"
      "leaves an existing file as it was.\n"
      "\n"
      "CONVERSION is a name or a number from the list (ferrotape --list), or one of:\n"
      "  decode  a recording, decoded by the one machine whose decoder reads it\n"
      "  play    an image, played by the machine it is an image of\n"
      "  info    what each FILE holds (machine, files, blocks, damage), writing nothing;\n"
      "          exit 0 all read whole, 1 one damaged, 2 one unreadable\n"
      "\n"
      "Options:\n"
      "  -p, --invert-phase  invert the phase of the recording (\"Inverser la phase\")\n"
      "  -f, --filter        filter the input recording (\"Filtrer le fichier .wav en entr\xC3\xA9"
      "e\")\n"
      "  -r, --restore       decode through the restoring front end (worn recordings)\n"
      "      --no-retry      no second decoding with the restoring front end after a failure\n"
      "  -s, --salvage       go on past damaged blocks\n"
      "  -e, --emulator      decoders write the emulators' tape image (raw .k7, .c10)\n"
      "      --channel X     channel of the recording: left, right, mix, auto, a number, or all\n"
      "                      (every channel a take of the tape: implies --takes)\n"
      "      --takes         the files given are takes of one tape, merged into one image\n"
      "      --name NAME     tape name of the images made (default: from the file name)\n"
      "      --load ADDR     load address of machine code (decimal or 0x hexadecimal)\n"
      "      --exec ADDR     start address of machine code (default: the load address)\n"
      "  -o, --output PATH   write the output to PATH; with several files, PATH is a folder;\n"
      "                      PATH/ makes the folder; - writes to standard output (log to\n"
      "                      standard error)\n"
      "  -n, --no-clobber    never overwrite an existing output (also --no)\n"
      "  -y, --yes           answer Yes to every question (overwrites existing outputs)\n"
      "  -q, --quiet         print no log, only errors and warnings\n"
      "      --device DEV    playbacks: play to the sound device DEV (a number or a name,\n"
      "                      ferrotape devices lists them) instead of writing a file\n"
      "      --level DB      with --device: the recording's peak at DB dBFS (0 or below)\n"
      "      --lead-in S     playbacks: S seconds of silence before the first block\n"
      "      --json          info: one JSON object a line (JSON Lines)\n"
      "  -l, --list          list the conversions\n"
      "      --list-inputs   list each conversion's number, name and input extensions\n"
      "  -j, --jobs N        convert N files at once (needs -y, -n or no terminal; each\n"
      "                      file's log is printed whole, in the order of the files)\n"
      "      --report FILE   write one JSON line per file to FILE (input, conversion,\n"
      "                      status, blocks good and damaged, output, seconds)\n"
      "  -h, --help          show this help\n"
      "      --version       show the version\n"
      "\n"
      "Without -y or -n, questions are asked on the terminal; when standard input is not a\n"
      "terminal, an existing output is kept and decoding starts without asking.\n"
      "Errors and warnings also go to standard error as \"ferrotape: FILE: message\".\n"
      "\n"
      "Options a conversion does not take are refused. With several files a last line sums\n"
      "up the conversions (not with -q).\n"
      "\n"
      "Exit status: 0 every conversion ended without error, or its existing output was kept\n"
      "(-n, or no terminal to ask); 1 one ended with errors; 2 one failed (an error, a No\n"
      "answer); 64 the command line was wrong (also an option the conversion does not take);\n"
      "130 a signal (Ctrl-C) interrupted the conversions.\n"
      "\n"
      "Examples:\n"
      "  ferrotape alice-k7-to-wav tape.k7        play an Alice tape image as tape.wav\n"
      "  ferrotape -f alice-wav-to-k7 tape.wav    decode a recording, filtering it first\n"
      "  ferrotape -p mo5-wav-to-k7 side-a.wav    decode an MO5 recording of inverted phase\n"
      "  ferrotape -o out.wav 706 tape.k7         write the recording as out.wav\n"
      "  ferrotape -n -o wav/ 716 *.k7            play MO5 images into wav/, keeping old ones\n"
      "  ferrotape -q -y mo5-map-to-bmp a.map     picture a.map -> a.bmp, no log\n",
      out);
}

void printList() {
  std::printf("%-4s  %-8s  %-10s  %s\n", "num", "group", "label",
              "name (the Alice's conversions also serve the MC-10)");
  for (const ConversionInfo& row : conversionTable()) {
    std::string label = logTextToUtf8(row.label);
    // Pad by characters, not bytes: labels hold accented letters.
    std::size_t width = 0;
    for (char c : label) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    label.append(width < 10 ? 10 - width : 0, ' ');
    std::printf("%-4d  %-8s  %s  %s\n", row.selection, row.group, label.c_str(),
                row.entry ? row.name : "(not available)");
  }
}

// For the shell completions: "num name ext..." per bound conversion.
void printInputs() {
  for (const ConversionInfo& row : conversionTable())
    if (row.entry)
      std::printf("%d %s %.*s\n", row.selection, row.name,
                  static_cast<int>(inputExtensions(row).size()), inputExtensions(row).data());
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "ferrotape: %s (ferrotape --help shows the usage)\n", message.c_str());
  return kExitUsage;
}

bool parseSelection(const std::string& text, int* selection) {
  if (text.empty() || text.size() > 4) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (findConversion(value) == nullptr) return false;
  *selection = value;
  return true;
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A number in decimal or, with 0x, hexadecimal; false when the text is not one or is too large.
bool parseNumber(const std::string& text, std::int64_t* value) {
  if (text.empty()) return false;
  int base = 10;
  std::size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  std::int64_t v = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    int digit = -1;
    char c = text[i];
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) return false;
    v = v * base + digit;
    if (v > 0xFFFFFFFFLL) return false;
  }
  *value = v;
  return true;
}

bool parseChannel(const std::string& text, ConversionOptions* options) {
  if (text == "auto")
    options->channel = ChannelChoice::Auto;
  else if (text == "left")
    options->channel = ChannelChoice::Left;
  else if (text == "right")
    options->channel = ChannelChoice::Right;
  else if (text == "mix")
    options->channel = ChannelChoice::Mix;
  else if (text == "all")
    options->channel = ChannelChoice::All;
  else {
    std::int64_t n = 0;
    if (!parseNumber(text, &n) || n < 1 || n > 1024) return false;
    options->channel = ChannelChoice::Number;
    options->channelNumber = static_cast<int>(n);
  }
  return true;
}

// The stderr lines a script reads: which file failed and why, and what to try next.
// The hint after a failed decoding names only the options the run did not use. Unless
// --no-retry, a failed decoding was already read a second time through the restoring front
// end, so -r would only repeat it.
std::string failureHint(const ConversionOptions& used) {
  std::vector<const char*> untried;
  if (!used.invertPhase) untried.push_back("-p (invert the phase)");
  if (!used.filterWav) untried.push_back("-f (filter it)");
  if (!used.restore && !used.retry) untried.push_back("-r (restoring front end)");
  std::string hint = "the recording did not decode";
  for (std::size_t i = 0; i < untried.size(); ++i)
    hint += std::string(i == 0 ? "; try " : i + 1 == untried.size() ? " or " : ", ") + untried[i];
  return hint;
}

void reportOutcome(const ConversionContext& ctx, const std::string& file, StatusCode result) {
  if (result == status::kEndOfInput) {
    if (ctx.errorCount != 0) reportToStderr(file, "Conversion terminee avec des erreurs");
    return;
  }
  std::string message;
  if (result == status::kUserAbort)
    message = "Conversion abandonnee par l'utilisateur";
  else if (const char* text = status::statusMessage(result))
    message = logTextToUtf8(text);
  else
    message = "Conversion abandonnee pour cause d'erreur.";
  if (result == status::kInputOpenFailed) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
      message += std::string(" (") + std::strerror(errno) + ")";
    else if (S_ISDIR(st.st_mode))
      message += " (is a folder)";
    else if (ctx.openErrno != 0)
      message += " (" + systemReason(ctx.openErrno) + ")";
  }
  if (result == status::kOutputKept || result == status::kOutputOpenFailed ||
      result == status::kWriteFailed || result == status::kOutputKindRefused)
    message += ": " + ctx.outputPath;
  if (result == status::kOutputOpenFailed && ctx.openErrno != 0)
    message += " (" + systemReason(ctx.openErrno) + ")";
  if (result == status::kScratchWriteFailed) message += ": " + temporaryFolder();
  reportToStderr(file, message);
  // A decoding that read a recording and found it wrong may read with other settings.
  bool decodingFailed = ctx.bytesPerSample > 0 && result != status::kUserAbort &&
                        result != status::kInterrupted && result != status::kWriteFailed &&
                        result != status::kScratchWriteFailed && result != status::kReadFailed &&
                        result != status::kOutputKept &&
                        result != status::kSeveralMachinesFit;  // read, by too many machines
  if (decodingFailed) reportToStderr(file, failureHint(ctx.options));
}

}  // namespace

int run(int argc, char** argv) {
  // The sound card's verbs have options of their own.
  if (argc >= 2 && std::string_view(argv[1]) == "record") return runRecord(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "devices") return runDevices(argc, argv);
  ConversionOptions options;
  SoundChoices sound;
  bool& invertPhase = options.invertPhase;
  bool& filterWav = options.filterWav;
  bool quiet = false;
  bool json = false;  // --json: info's JSON Lines
  bool noClobber = false;
  Answer answer = Answer::Ask;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  int jobs = 0;  // 0: -j not given
  std::string reportPath;
  // The options given that only some conversions take, as typed, checked once the conversion
  // is known.
  std::vector<std::pair<ConversionOption, std::string>> given;
  auto note = [&given](ConversionOption option, const std::string& spelled) {
    given.emplace_back(option, spelled);
  };

  // Options that take a value: the value follows as the next word, after '=', or (short
  // options) glued to the letter.
  auto takeValue = [&](const std::string& name, const std::string& value) -> std::string {
    if (name == "--channel" && !parseChannel(value, &options))
      return "bad channel '" + value + "' (left, right, mix, auto or a number from 1)";
    if (name == "--channel") note(kOptionChannel, name);
    if (name == "--name") {
      options.tapeName = value;
      note(kOptionTapeName, name);
    }
    if (name == "--output" || name == "-o") {
      if (value.empty()) return "empty output path";
      options.outputPath = value;
    }
    if (name == "--jobs" || name == "-j") {
      std::int64_t n = 0;
      if (!parseNumber(value, &n) || n < 1 || n > 1024)
        return "bad number of jobs '" + value + "' (1 to 1024)";
      jobs = static_cast<int>(n);
    }
    if (name == "--report") {
      if (value.empty()) return "empty report path";
      reportPath = value;
    }
    if (name == "--load" || name == "--exec") {
      std::int64_t n = 0;
      if (!parseNumber(value, &n) || n > 0xFFFF)
        return "bad address '" + value + "' for " + name + " (0 to 0xFFFF)";
      (name == "--load" ? options.loadAddress : options.execAddress) = n;
      note(kOptionAddresses, name);
    }
    if (isSoundOption(name)) {
      if (std::string error = takeSoundOption(name, value, &sound, &options); !error.empty())
        return error;
      note(name == "--lead-in" ? kOptionLeadIn : kOptionDevice, name);
    }
    return {};
  };
  auto takesValue = [](const std::string& name) {
    return name == "--channel" || name == "--name" || name == "--output" || name == "--load" ||
           name == "--exec" || name == "--jobs" || name == "--report" || isSoundOption(name);
  };

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg.size() > 2 && arg[1] == '-') {
      std::string name = arg;
      std::string value;
      bool hasValue = false;
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasValue = true;
      }
      if (takesValue(name)) {
        if (!hasValue) {
          if (i + 1 >= argc) return usageError("option " + name + " needs a value");
          value = argv[++i];
        }
        if (std::string error = takeValue(name, value); !error.empty()) return usageError(error);
        continue;
      }
      if (hasValue) return usageError("option " + name + " takes no value");
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--invert-phase") {
      invertPhase = true;
      note(kOptionInvertPhase, arg);
    } else if (arg == "--filter") {
      filterWav = true;
      note(kOptionFilter, arg);
    } else if (arg == "--restore") {
      options.restore = true;
      note(kOptionRestore, arg);
    } else if (arg == "--no-retry") {
      options.retry = false;
      note(kOptionRetry, arg);
    } else if (arg == "--salvage") {
      options.salvage = true;
      note(kOptionSalvage, arg);
    } else if (arg == "--emulator") {
      options.emulatorImage = true;
      note(kOptionEmulatorImage, arg);
    } else if (arg == "--takes") {
      options.mergeTakes = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--yes") {
      answer = Answer::Yes;
    } else if (arg == "--no-clobber" || arg == "--no") {
      noClobber = true;
    } else if (arg == "--list") {
      printList();
      return kExitClean;
    } else if (arg == "--list-inputs") {
      printInputs();
      return kExitClean;
    } else if (arg == "--help") {
      printUsage(stdout);
      return kExitClean;
    } else if (arg == "--version") {
      std::printf("%s %s\n", kProgramName, kVersion);
      return kExitClean;
    } else if (arg[1] == '-') {
      return usageError("unknown option " + arg);
    } else {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        switch (arg[k]) {
          case 'p':
            invertPhase = true;
            note(kOptionInvertPhase, "-p");
            break;
          case 'f':
            filterWav = true;
            note(kOptionFilter, "-f");
            break;
          case 'r':
            options.restore = true;
            note(kOptionRestore, "-r");
            break;
          case 's':
            options.salvage = true;
            note(kOptionSalvage, "-s");
            break;
          case 'e':
            options.emulatorImage = true;
            note(kOptionEmulatorImage, "-e");
            break;
          case 'q':
            quiet = true;
            break;
          case 'y':
            answer = Answer::Yes;
            break;
          case 'n':
            noClobber = true;
            break;
          case 'o': {
            // -oPATH or -o PATH
            std::string value = arg.substr(k + 1);
            if (value.empty()) {
              if (i + 1 >= argc) return usageError("option -o needs a value");
              value = argv[++i];
            }
            if (std::string error = takeValue("-o", value); !error.empty())
              return usageError(error);
            k = arg.size();
            break;
          }
          case 'j': {
            // -jN or -j N
            std::string value = arg.substr(k + 1);
            if (value.empty()) {
              if (i + 1 >= argc) return usageError("option -j needs a value");
              value = argv[++i];
            }
            if (std::string error = takeValue("-j", value); !error.empty())
              return usageError(error);
            k = arg.size();
            break;
          }
          case 'l':
            printList();
            return kExitClean;
          case 'h':
            printUsage(stdout);
            return kExitClean;
          default:
            return usageError(std::string("unknown option -") + arg[k]);
        }
      }
    }
  }
  if (answer == Answer::Yes && noClobber) return usageError("-y and -n cannot go together");
  if (std::string error = checkSoundChoices(&sound, options); !error.empty())
    return usageError(error);
  if (noClobber) answer = Answer::NoClobber;
  // Without a terminal nobody can be asked: the tool keeps the file itself.
  options.noClobber = noClobber || (answer == Answer::Ask && !::isatty(STDIN_FILENO));

  if (operands.empty()) return usageError("no conversion given");
  if (operands[0] == kInfoVerb) {
    // info reads recordings as a decoding does, and writes nothing.
    for (const auto& [option, spelled] : given)
      if ((option & kFrontEndOptions) == 0)
        return usageError("option " + spelled + " does not apply to info");
    if (!options.outputPath.empty()) return usageError("info writes nothing: no -o");
    if (operands.size() < 2) return usageError("no file given");
    if (options.channel == ChannelChoice::All) options.mergeTakes = true;
    return runInfo({operands.begin() + 1, operands.end()}, options, json, quiet);
  }
  if (json) return usageError("option --json applies to info only");
  int selection = 0;
  // decode and play pick a conversion themselves; they are no names of the table.
  const ConversionInfo* row = findMachineVerb(operands[0]);
  if (row == nullptr && parseSelection(operands[0], &selection))
    row = findConversion(selection);
  else if (row == nullptr)
    row = findConversionByName(operands[0]);
  if (row == nullptr || row->entry == nullptr) {
    std::string names;
    for (const ConversionInfo& r : conversionTable())
      if (r.entry) names += std::string(names.empty() ? "" : ", ") + r.name;
    return usageError(
        (row ? "conversion " + operands[0] + " is reserved" : "unknown conversion " + operands[0]) +
        "; the conversions are " + names);
  }
  for (const auto& [option, spelled] : given)
    if (!row->takes(option))
      return usageError("option " + spelled + " does not apply to " + row->name);
  if (operands.size() < 2) return usageError("no file given");
  // Takes of one tape make one output, named after the first take (or by -o).
  if (options.channel == ChannelChoice::All) options.mergeTakes = true;
  if (options.mergeTakes && row->kind != ConversionKind::WavToK7)
    return usageError(std::string("option --takes does not apply to ") + row->name);
  if (options.mergeTakes) {
    options.moreTakes.assign(operands.begin() + 2, operands.end());
    operands.resize(2);
  }
  const bool toStandardOutput = options.outputPath == "-";
  if (toStandardOutput && operands.size() > 2)
    return usageError("-o - writes one output; several files were given");
  // Conversions at once can neither ask their questions nor share standard output.
  if (jobs > 0 && toStandardOutput) return usageError("-j cannot go with -o -");
  if (jobs > 0 && sound.output)
    return usageError("-j cannot go with --device (a device plays one recording at a time)");
  if (jobs > 0 && answer == Answer::Ask && ::isatty(STDIN_FILENO))
    return usageError("-j needs -y or -n on a terminal (questions cannot interleave)");
  if (toStandardOutput && row->kind == ConversionKind::K7ToBin)
    return usageError(std::string("-o - writes one output; ") + row->name + " may write several");
  // PATH/ names a folder: made when missing (one level, like mkdir).
  const std::string& chosen = options.outputPath;
  if (!chosen.empty() && chosen.back() == '/') {
    struct stat st {};
    if (::stat(chosen.c_str(), &st) != 0 && ::mkdir(chosen.c_str(), 0777) != 0) {
      reportToStderr(chosen, "cannot make the folder (" + systemReason(errno) + ")");
      return kExitAbandoned;
    }
  }
  if (operands.size() > 2 && !chosen.empty()) {
    struct stat st {};
    if (::stat(chosen.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return usageError("with several files, -o names an existing folder: " + chosen);
  }

  // Made before any conversion: a report that cannot be written is known at once.
  ReportFile report;
  if (!reportPath.empty()) {
    std::string reason;
    if (!report.open(reportPath, &reason)) {
      reportToStderr(reportPath, "cannot write the report (" + reason + ")");
      return kExitAbandoned;
    }
  }

  installStopHandlers(onStopSignal);
  TerminalHost host(answer, quiet, toStandardOutput ? stderr : stdout);
  registerMachineCandidates();
  // Outputs of a batch run at once share their folders' syncs, made once at its end.
  BatchOutputs batchOutputs;
  if (jobs > 1) options.batchOutputs = &batchOutputs;
  std::vector<FileRun> runs(operands.size() - 1);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].file = operands[i + 1];
  // One input's conversion, in a context of its own: several may run at once.
  auto convertOne = [&](std::size_t i, ConversionHost& sink) {
    FileRun& fileRun = runs[i];
    fileRun.started = true;
    CountingHost counting(sink, fileRun);
    ConversionContext ctx;
    ctx.host = &counting;
    ctx.sourceDirectory = directoryOf(fileRun.file);
    const auto start = std::chrono::steady_clock::now();
    fileRun.status = sound.output ? playConversionToDevice(ctx, row->entry, fileRun.file, options,
                                                           *sound.output, showPlayProgress)
                                  : runConversionEntry(ctx, row->entry, fileRun.file, options);
    fileRun.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fileRun.errorCount = ctx.errorCount;
    fileRun.outputs = ctx.installedOutputs;
    fileRun.takes = ctx.takesSummary;
    if (!fileRun.status) return;
    reportOutcome(ctx, fileRun.file, *fileRun.status);
    if (*fileRun.status == status::kInterrupted) interrupted.store(true, std::memory_order_relaxed);
  };
  if (jobs <= 1) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (interrupted.load(std::memory_order_relaxed)) break;
      convertOne(i, host);
    }
  } else {
    std::FILE* log = stdout;
    bool logClosed = false;
    // Where each input's output goes: its folder (or -o's) and its name less the extension.
    std::vector<std::string> outputKeys;
    for (const FileRun& fileRun : runs) {
      std::string folder = chosen.empty() ? directoryOf(fileRun.file) : chosen;
      std::error_code ignored;
      folder = std::filesystem::weakly_canonical(folder.empty() ? "." : folder, ignored).string();
      const auto slash = fileRun.file.rfind('/');
      outputKeys.push_back(
          folder + "/" +
          deriveOutputPath(
              slash == std::string::npos ? fileRun.file : fileRun.file.substr(slash + 1), ""));
    }
    runInParallel(
        outputKeys, jobs,
        [&](std::size_t i, ConversionHost& buffered, std::string& errors) {
          stderrCapture = &errors;
          convertOne(i, buffered);
          stderrCapture = nullptr;
        },
        [&](std::size_t, const std::string& text, const std::string& errors) {
          if (!logClosed && !text.empty()) {
            std::fwrite(text.data(), 1, text.size(), log);
            // A reader that went away (| head) ends the log, not the conversions.
            if (std::fflush(log) != 0 || std::ferror(log)) logClosed = true;
          }
          std::fwrite(errors.data(), 1, errors.size(), stderr);
          std::fflush(stderr);
        },
        answer == Answer::Yes, quiet, [] { return interrupted.load(std::memory_order_relaxed); },
        [] { requestStop(); });
  }
  int exitCode = kExitClean;
  // Until its folder is synced an installed name may not survive a crash: the batch fails.
  for (const auto& [folder, reason] : batchOutputs.syncAll()) {
    reportToStderr(folder, "cannot sync the folder of the outputs (" + reason + ")");
    exitCode = kExitAbandoned;
  }
  int converted = 0, withErrors = 0, failed = 0, kept = 0;
  for (const FileRun& fileRun : runs) {
    if (!fileRun.started) continue;
    const std::optional<StatusCode>& result = fileRun.status;
    int code = kExitAbandoned;
    if (result && *result == status::kEndOfInput)
      code = fileRun.errorCount != 0 ? kExitWithErrors : kExitClean;
    // An output kept on purpose (-n, or nobody to ask) is no failure.
    if (result && *result == status::kOutputKept) code = kExitClean;
    exitCode = std::max(exitCode, code);
    if (!result) continue;
    if (*result == status::kOutputKept)
      ++kept;
    else if (code == kExitClean)
      ++converted;
    else if (code == kExitWithErrors)
      ++withErrors;
    else
      ++failed;
  }
  if (!reportPath.empty()) {
    std::string reason;
    if (!report.commit(reportLines(runs, row->name), &reason)) {
      reportToStderr(reportPath, "cannot write the report (" + reason + ")");
      exitCode = std::max(exitCode, kExitAbandoned);
    }
  }
  if (operands.size() > 2)
    host.appendLogLine(formatText(
        "Bilan : %d converti%s, %d avec des erreurs, %d en \xE9"
        "chec, %d conserv\xE9%s",
        converted, converted > 1 ? "s" : "", withErrors, failed, kept, kept > 1 ? "s" : ""));
  if (interrupted.load(std::memory_order_relaxed)) return kExitInterrupted;
  return exitCode;
}

}  // namespace ferrotape::cli
