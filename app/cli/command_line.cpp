#include "app/cli/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversions.h"
#include "app/status_table.h"
#include "app/text_encoding.h"

#ifndef FERROTAPE_VERSION
#define FERROTAPE_VERSION "dev"
#endif

namespace ferrotape::cli {

namespace {

constexpr int kExitClean = 0;
constexpr int kExitWithErrors = 1;
constexpr int kExitAbandoned = 2;
constexpr int kExitUsage = 64;

enum class Answer { Ask, Yes, No };

// Log lines go to standard output as UTF-8; questions are asked on the terminal, or answered by
// the options, or, without a terminal, answered so that nothing is overwritten silently.
class TerminalHost : public ConversionHost {
 public:
  explicit TerminalHost(Answer answer) : answer_(answer) {}

  void appendLogLine(std::string_view text) override {
    std::string line = logTextToUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  bool askYesNo(int question, std::string_view text) override {
    if (answer_ == Answer::Yes) return true;
    if (answer_ == Answer::No) return false;
    if (!::isatty(STDIN_FILENO)) {
      if (question == 1) {
        std::fprintf(
            stderr, "ferrotape: the output file exists and was left as it is (-y overwrites it)\n");
        return false;
      }
      return question == 2;
    }
    std::fflush(stdout);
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
};

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: ferrotape [options] CONVERSION FILE...\n"
      "Converts cassette recordings (.wav), tape images (.k7), listings (.txt) and pictures "
      "(.map)\n"
      "of the Alice, Thomson MO5/MO6, VG5000 and Hector. Each FILE is converted in turn; the\n"
      "result is written beside it, with the same name and the extension of its new form.\n"
      "\n"
      "CONVERSION is a name or a number from the list below (ferrotape --list).\n"
      "\n"
      "Options:\n"
      "  -p, --invert-phase  invert the phase of the recording (\"Inverser la phase\")\n"
      "  -f, --filter        filter the input recording (\"Filtrer le fichier .wav en entr\xC3\xA9"
      "e\")\n"
      "  -y, --yes           answer Yes to every question (overwrites existing files)\n"
      "  -n, --no            answer No to every question\n"
      "  -l, --list          list the conversions\n"
      "  -h, --help          show this help\n"
      "      --version       show the version\n"
      "\n"
      "Without -y or -n, questions are asked on the terminal; when standard input is not a\n"
      "terminal, an existing file is never overwritten and decoding starts without asking.\n"
      "\n"
      "Exit status: 0 every conversion ended without error, 1 one ended with errors,\n"
      "2 one was abandoned, 64 the command line was wrong.\n"
      "\n"
      "Examples:\n"
      "  ferrotape alice-k7-to-wav tape.k7        play an Alice tape image as tape.wav\n"
      "  ferrotape -f alice-wav-to-k7 tape.wav    decode a recording, filtering it first\n"
      "  ferrotape 716 *.k7                       play MO5 tape images\n",
      out);
}

void printList() {
  std::printf("%-4s  %-8s  %-10s  %s\n", "num", "group", "label", "name");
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
  if (value < 700 || value > 724) return false;
  *selection = value;
  return true;
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

int run(int argc, char** argv) {
  bool invertPhase = false;
  bool filterWav = false;
  Answer answer = Answer::Ask;
  std::vector<std::string> operands;
  bool optionsEnded = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--invert-phase") {
      invertPhase = true;
    } else if (arg == "--filter") {
      filterWav = true;
    } else if (arg == "--yes") {
      answer = Answer::Yes;
    } else if (arg == "--no") {
      answer = Answer::No;
    } else if (arg == "--list") {
      printList();
      return kExitClean;
    } else if (arg == "--help") {
      printUsage(stdout);
      return kExitClean;
    } else if (arg == "--version") {
      std::printf("ferrotape %s\n", FERROTAPE_VERSION);
      return kExitClean;
    } else if (arg[1] == '-') {
      return usageError("unknown option " + arg);
    } else {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        switch (arg[k]) {
          case 'p':
            invertPhase = true;
            break;
          case 'f':
            filterWav = true;
            break;
          case 'y':
            answer = Answer::Yes;
            break;
          case 'n':
            answer = Answer::No;
            break;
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

  if (operands.empty()) return usageError("no conversion given");
  int selection = 0;
  if (!parseSelection(operands[0], &selection)) {
    const ConversionInfo* row = findConversionByName(operands[0]);
    if (row == nullptr) return usageError("unknown conversion " + operands[0]);
    selection = row->selection;
  }
  if (operands.size() < 2) return usageError("no file given");

  TerminalHost host(answer);
  ConversionContext ctx;
  ctx.host = &host;
  int exitCode = kExitClean;
  for (std::size_t i = 1; i < operands.size(); ++i) {
    ctx.sourceDirectory = directoryOf(operands[i]);
    std::optional<StatusCode> result =
        runConversion(ctx, selection, operands[i], invertPhase, filterWav);
    int code = kExitAbandoned;
    if (result && *result == status::kEndOfInput)
      code = ctx.errorCount != 0 ? kExitWithErrors : kExitClean;
    exitCode = std::max(exitCode, code);
  }
  return exitCode;
}

}  // namespace ferrotape::cli
