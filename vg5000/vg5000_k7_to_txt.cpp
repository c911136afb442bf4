// The BASIC programs of a VG5000 tape image as listings, as the machine's LIST shows them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/basic_program.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/image_kind.h"
#include "vg5000/vg5000.h"
#include "vg5000/vg5000_k7.h"

namespace ferrotape {

namespace {

using namespace vg5000;

// The keywords, token 0x80 + i, as the keyword table of the VG5000 ROM at $209E holds them
// (each keyword's first letter has bit 7 set; the list ends with $80); Triceraprog's
// vg5000_tools (k7_to_bas.py) lists the same.
constexpr std::array<std::string_view, 96> kKeywords = {
    "END",    "FOR",    "NEXT",  "DATA",    "INPUT", "DIM",    "READ",    "LET",     // 80
    "GOTO",   "RUN",    "IF",    "RESTORE", "GOSUB", "RETURN", "REM",     "STOP",    // 88
    "ON",     "LPRINT", "DEF",   "POKE",    "PRINT", "CONT",   "LIST",    "LLIST",   // 90
    "CLEAR",  "RENUM",  "AUTO",  "LOAD",    "SAVE",  "CLOAD",  "CSAVE",   "CALL",    // 98
    "INIT",   "SOUND",  "PLAY",  "TX",      "GR",    "SCREEN", "DISPLAY", "STORE",   // A0
    "SCROLL", "PAGE",   "DELIM", "SETE",    "ET",    "EG",     "CURSOR",  "DISK",    // A8
    "MODEM",  "NEW",    "TAB(",  "TO",      "FN",    "SPC(",   "THEN",    "NOT",     // B0
    "STEP",   "+",      "-",     "*",       "/",     "^",      "AND",     "OR",      // B8
    ">",      "=",      "<",     "SGN",     "INT",   "ABS",    "USR",     "FRE",     // C0
    "LPOS",   "POS",    "SQR",   "RND",     "LOG",   "EXP",    "COS",     "SIN",     // C8
    "TAN",    "ATN",    "PEEK",  "LEN",     "STR$",  "VAL",    "ASC",     "STICKX",  // D0
    "STICKY", "ACTION", "KEY",   "LPEN",    "CHR$",  "LEFT$",  "RIGHT$",  "MID$",    // D8
};
constexpr int kFirstToken = 0x80;
// After GOTO, GOSUB, RESTORE and THEN the tokenizer stores a line number as this byte and the
// number (low byte first).
constexpr int kLineNumberMark = 0x0E;
// The letters the character generator draws from 0x11, as one published table of the VG5000's
// characters gives them (not seen yet in a real program's listing).
constexpr std::array<char32_t, 13> kAccented = {0xEE, 0xE9, 0xF9, 0xEF, 0xE7, 0xFB, 0xE0,
                                                0xE2, 0xE8, 0xF4, 0xEA, 0xA3, 0xBD};
constexpr int kFirstAccented = 0x11;
// Header content after the name: version, autorun line, protection flag, checksum position,
// then the start address where the program sits in memory.
constexpr int kProtectionOffset = 13;
constexpr int kStartOffset = 16;
constexpr int kBasicType = ' ';
constexpr int kMachineCodeType = 'M';
constexpr int kScreenType = 'S';

struct TapeFile {
  std::string name;
  int fileType = 0;
  bool protectedFlag = false;
  std::uint32_t start = 0;
  std::vector<std::uint8_t> bytes;
};

std::size_t lineEnd(std::span<const std::uint8_t> rest) {
  bool quoted = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const int c = rest[i];
    if (c == 0) return i;
    if (c == '"') quoted = !quoted;
    // The number's own bytes may be zero.
    if (!quoted && c == kLineNumberMark) i += 2;
  }
  return rest.size();
}

int listLine(std::span<const std::uint8_t> content, std::string& out, int& firstUnknown) {
  int unknown = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const int c = content[i];
    if (c >= kFirstAccented && c < kFirstAccented + static_cast<int>(kAccented.size())) {
      basic::appendUtf8(out, kAccented[static_cast<std::size_t>(c - kFirstAccented)]);
    } else if (quoted || c < kFirstToken) {
      if (c == '"') quoted = !quoted;
      if (!quoted && c == kLineNumberMark && i + 2 < content.size()) {
        out += std::to_string(content[i + 1] | content[i + 2] << 8);
        i += 2;
      } else {
        out += static_cast<char>(c);
      }
    } else if (static_cast<std::size_t>(c - kFirstToken) < kKeywords.size()) {
      out += kKeywords[static_cast<std::size_t>(c - kFirstToken)];
    } else {
      if (unknown++ == 0) firstUnknown = c;
      out += static_cast<char>(c);
    }
  }
  return unknown;
}

std::string listProgram(ConversionContext& ctx, const TapeFile& file) {
  const basic::ProgramLines program =
      basic::walkProgram(file.bytes, basic::ByteOrder::LittleEndian, lineEnd, false, file.start);
  logFormat(ctx, "%zu lignes", program.lines.size());
  std::string text;
  basic::listProgramLines(ctx, program, listLine, text);
  return text;
}

bool readExpected(ByteStream& in, int value, int count, bool& cut) {
  for (int i = 0; i < count; ++i) {
    const int c = in.get();
    if (c < 0) cut = true;
    if (c != value) return false;
  }
  return true;
}

// Reads every header and data block pair: -1 at the end, or the image's first fault before
// any file.
StatusCode readFiles(ConversionContext& ctx, std::vector<TapeFile>& files) {
  ByteStream& in = *ctx.input;
  for (;;) {
    const std::int64_t at = in.tell();
    if (in.get() < 0) return files.empty() ? status::kNoValidImageBlock : status::kEndOfInput;
    in.seek(at);
    bool cut = false;
    if (!readExpected(in, kHeaderType, kTypeBytes, cut) && !cut) {
      if (files.empty()) return status::kUnexpectedBlockType;
      logLine(ctx, "Octets sans en-t\xEAte apr\xE8s le dernier fichier : laiss\xE9s de c\xF4t\xE9");
      ++ctx.errorCount;
      return status::kEndOfInput;
    }
    std::array<std::uint8_t, kHeaderContent> header{};
    for (auto& b : header) {
      const int c = cut ? -1 : in.get();
      if (c < 0) cut = true;
      b = static_cast<std::uint8_t>(c < 0 ? 0 : c);
    }
    if (cut) {
      if (files.empty()) return status::kTruncatedInput;
      logLine(ctx,
              "Image coup\xE9"
              "e dans un en-t\xEAte : ce fichier est perdu");
      ++ctx.errorCount;
      return status::kEndOfInput;
    }
    TapeFile file;
    file.fileType = header[kFileTypeOffset];
    for (int i = 0; i < kNameLength - 1 && header[kNameOffset + i] != 0; ++i) {
      const int c = header[static_cast<std::size_t>(kNameOffset + i)];
      file.name += c < 0x20 || c >= 0x7F ? ' ' : static_cast<char>(c);
    }
    file.name.erase(file.name.find_last_not_of(' ') + 1);
    file.protectedFlag = header[kProtectionOffset] != 0;
    file.start = header[kStartOffset] | header[kStartOffset + 1] << 8;
    const int length = header[kLengthOffset] | header[kLengthOffset + 1] << 8;
    const int sum = header[kChecksumOffset] | header[kChecksumOffset + 1] << 8;
    logLine(ctx, "");
    logFormat(ctx, "Fichier : %s", file.name.c_str());
    if (!readExpected(in, kDataType, kTypeBytes, cut)) {
      logLine(ctx, cut ? "Image coup\xE9"
                         "e apr\xE8s un en-t\xEAte : ce fichier est perdu"
                       : "En-t\xEAte sans bloc de donn\xE9"
                         "es apr\xE8s lui : ce fichier est perdu");
      ++ctx.errorCount;
      return files.empty() ? status::kBadBlockHeader : status::kEndOfInput;
    }
    file.bytes.reserve(static_cast<std::size_t>(length));
    unsigned total = 0;
    for (int i = 0; i < length; ++i) {
      const int c = in.get();
      if (c < 0) {
        cut = true;
        break;
      }
      file.bytes.push_back(static_cast<std::uint8_t>(c));
      total += static_cast<unsigned>(c);
    }
    if (cut) {
      logFormat(ctx,
                "Image coup\xE9"
                "e dans le bloc de donn\xE9"
                "es : %zu octets sur %d",
                file.bytes.size(), length);
      ++ctx.errorCount;
    } else if ((total & 0xFFFF) != static_cast<unsigned>(sum)) {
      logFormat(ctx,
                "Somme des donn\xE9"
                "es lue=%04x calcul\xE9"
                "e=%04x - ERREUR!",
                sum, total & 0xFFFF);
      ++ctx.errorCount;
    }
    files.push_back(std::move(file));
    if (cut) return status::kEndOfInput;
    // The zeros closing a data block are the loader's business: however many the image has,
    // they cost no data.
    for (;;) {
      const std::int64_t here = in.tell();
      const int c = in.get();
      if (c == kTrailerByte) continue;
      if (c >= 0) in.seek(here);
      break;
    }
  }
}

}  // namespace

StatusCode vg5000K7ToText(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette VG5000 : k7 ---> txt");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToText);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::Vg5000});
  if (r != status::kContinue) return r;
  std::vector<TapeFile> files;
  r = readFiles(ctx, files);
  if (r != status::kEndOfInput) return r;

  std::vector<basic::ProgramListing> listings;
  logLine(ctx, "");
  for (const TapeFile& f : files) {
    if (f.fileType == kBasicType) {
      logFormat(ctx, "%s : programme BASIC, %zu octets", f.name.c_str(), f.bytes.size());
      // The flag keeps the machine from listing it; the bytes are not scrambled.
      if (f.protectedFlag) logLine(ctx, "Programme prot\xE9g\xE9 : list\xE9 quand m\xEAme");
      listings.push_back({f.name, listProgram(ctx, f)});
    } else if (f.fileType == kMachineCodeType) {
      logFormat(ctx, "%s : code machine, chargement 0x%04X, %zu octets", f.name.c_str(), f.start,
                f.bytes.size());
    } else if (f.fileType == kScreenType) {
      logFormat(ctx,
                "%s : image d'\xE9"
                "cran, %zu octets",
                f.name.c_str(), f.bytes.size());
    } else {
      logFormat(ctx, "%s : fichier de type %02X, %zu octets", f.name.c_str(), f.fileType,
                f.bytes.size());
    }
  }
  if (listings.empty()) return status::kNoBasicProgram;
  return basic::writeListings(ctx, listings);
}

}  // namespace ferrotape
