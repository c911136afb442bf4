#include "thomson/thomson_basic.h"

#include <array>
#include <string_view>

#include "core/basic_program.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "thomson/thomson_basic_tokens.h"

namespace ferrotape::thomson {

namespace {

struct Tables {
  const std::array<std::string_view, 128>* statements;
  const std::array<std::string_view, 128>* functions;
  const char* name;
};

constexpr Tables kMoTables{&kMoStatements, &kMoFunctions, "BASIC 1.0 MO"};
constexpr Tables kToTables{&kToStatements, &kToFunctions, "BASIC 1.0 TO"};
constexpr Tables k128Tables{&k128Statements, &k128Functions, "BASIC 128/512"};

// The scrambling of protected saves: two keys of 11 and 13 bytes run backwards over the bytes,
// as MAME's imgtool Thomson module (src/tools/imgtool/modules/thomson.cpp, thom_decrypt)
// documents it.
constexpr std::array<std::uint8_t, 11> kKey11 = {0x80, 0x19, 0x56, 0xAA, 0x80, 0x76,
                                                 0x22, 0xF1, 0x82, 0x38, 0xAA};
constexpr std::array<std::uint8_t, 13> kKey13 = {0x86, 0x1E, 0xD7, 0xBA, 0x87, 0x99, 0x26,
                                                 0x64, 0x87, 0x23, 0x34, 0x58, 0x86};

// The accents that follow the accent prefix (the letters' diacritics of the videotex G2 set
// the Thomson screen draws), as Unicode combining marks.
char32_t combiningAccent(int code) {
  switch (code) {
    case 0x41:
      return 0x0300;  // grave
    case 0x42:
      return 0x0301;  // acute
    case 0x43:
      return 0x0302;  // circumflex
    case 0x48:
      return 0x0308;  // diaeresis
    case 0x4B:
      return 0x0327;  // cedilla
    default:
      return 0;
  }
}

// The precomposed letter of a letter and a combining accent, or 0 when Unicode has none in
// Latin-1 (the letters French writes).
char32_t precomposed(int letter, char32_t accent) {
  static constexpr std::string_view kLetters = "AEIOUCaeiouc";
  // Latin-1 code points by accent (grave, acute, circumflex, diaeresis, cedilla) and letter.
  static constexpr char32_t kTable[5][12] = {
      {0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0, 0xE0, 0xE8, 0xEC, 0xF2, 0xF9, 0},
      {0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0, 0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0},
      {0xC2, 0xCA, 0xCE, 0xD4, 0xDB, 0, 0xE2, 0xEA, 0xEE, 0xF4, 0xFB, 0},
      {0xC4, 0xCB, 0xCF, 0xD6, 0xDC, 0, 0xE4, 0xEB, 0xEF, 0xF6, 0xFC, 0},
      {0, 0, 0, 0, 0, 0xC7, 0, 0, 0, 0, 0, 0xE7},
  };
  const auto at = kLetters.find(static_cast<char>(letter));
  if (at == std::string_view::npos) return 0;
  int row = accent == 0x0300   ? 0
            : accent == 0x0301 ? 1
            : accent == 0x0302 ? 2
            : accent == 0x0308 ? 3
                               : 4;
  return kTable[row][at];
}

// Appends the listing text of one line's tokens; returns how many bytes had no keyword.
int listLine(std::span<const std::uint8_t> content, const Tables& tables, std::string& out,
             int& firstUnknown) {
  int unknown = 0;
  auto noKeyword = [&](int byte) {
    if (unknown++ == 0) firstUnknown = byte;
    out += static_cast<char>(byte);
  };
  bool quoted = false;
  const std::size_t n = content.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int c = content[i];
    if (c == kAccentPrefix && i + 2 < n && combiningAccent(content[i + 1]) != 0) {
      const char32_t accent = combiningAccent(content[i + 1]);
      const int letter = content[i + 2];
      const char32_t whole = precomposed(letter, accent);
      if (whole != 0) {
        basic::appendUtf8(out, whole);
      } else {
        out += static_cast<char>(letter);
        basic::appendUtf8(out, accent);
      }
      i += 2;
      continue;
    }
    if (quoted || c < 0x80) {
      if (c == '"') quoted = !quoted;
      // The colon the tokenizer put before ELSE and ' is not listed.
      if (!quoted && c == ':' && i + 1 < n &&
          (content[i + 1] == kElseToken || content[i + 1] == kApostropheToken))
        continue;
      out += static_cast<char>(c);
      continue;
    }
    if (c == kFunctionPrefix) {
      const int f = i + 1 < n ? content[i + 1] : -1;
      const std::string_view function =
          f >= 0x80 ? (*tables.functions)[static_cast<std::size_t>(f - 0x80)] : "";
      if (!function.empty()) {
        out += function;
      } else {
        // The prefix and its byte stay together, as they came.
        noKeyword(c);
        if (f >= 0) out += static_cast<char>(f);
      }
      if (f >= 0) ++i;
      continue;
    }
    const std::string_view keyword = (*tables.statements)[static_cast<std::size_t>(c - 0x80)];
    if (keyword.empty())
      noKeyword(c);
    else
      out += keyword;
  }
  return unknown;
}

std::size_t zeroAt(std::span<const std::uint8_t> rest) {
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (rest[i] == 0) return i;
  return rest.size();
}

const char* describe(const TapeFile& f) {
  switch (f.fileType) {
    case kBasicFile:
      return f.mode == kTextMode ? "programme BASIC sauvegard\xE9 en texte" : "programme BASIC";
    case kDataFile:
      return "fichier de donn\xE9"
             "es";
    case kBinaryFile:
      return "code machine";
    default:
      return nullptr;
  }
}

}  // namespace

void unprotectProgram(std::span<std::uint8_t> lines) {
  std::size_t i11 = kKey11.size();
  std::size_t i13 = kKey13.size();
  for (std::uint8_t& b : lines) {
    const auto shifted = static_cast<std::uint8_t>(b - i13);
    b = static_cast<std::uint8_t>((shifted ^ kKey13[i13 - 1] ^ kKey11[i11 - 1]) + i11);
    if (--i11 == 0) i11 = kKey11.size();
    if (--i13 == 0) i13 = kKey13.size();
  }
}

std::string listProgram(ConversionContext& ctx, std::span<const std::uint8_t> body, Family family) {
  std::string text;
  if (body.size() < kProgramHead || (body[0] != kPlainProgram && body[0] != kProtectedProgram)) {
    logFormat(ctx, "Programme sans en-t\xEAte FF ou FE (%zu octets) : rien \xE0 lister",
              body.size());
    ++ctx.errorCount;
    return text;
  }
  std::vector<std::uint8_t> lines(body.begin() + kProgramHead, body.end());
  if (body[0] == kProtectedProgram) {
    // The machine refuses to LIST it; the listing is what its owner saved.
    logLine(ctx,
            "Programme prot\xE9g\xE9 (sauvegard\xE9 avec ,P) : liste d\xE9"
            "chiffr\xE9"
            "e");
    unprotectProgram(lines);
  }
  const basic::ProgramLines program =
      basic::walkProgram(lines, basic::ByteOrder::BigEndian, zeroAt, true, -1);
  const Tables& tables = program.links == basic::LinkKind::OwnLength ? k128Tables
                         : family == Family::Mo                      ? kMoTables
                                                                     : kToTables;
  logFormat(ctx, "%s, %zu lignes", tables.name, program.lines.size());
  basic::listProgramLines(
      ctx, program,
      [&tables](std::span<const std::uint8_t> content, std::string& out, int& firstUnknown) {
        return listLine(content, tables, out, firstUnknown);
      },
      text);
  return text;
}

void TapeFileCollector::add(ConversionContext& ctx, int type, std::span<const std::uint8_t> payload,
                            bool good) {
  ++blocks;
  if (!good) {
    // The listing is still made, so that the rest of the program can be read; the run says
    // it is not whole.
    logFormat(ctx, "Bloc %02X de %zu octets : checksum fausse, bloc gard\xE9 tel quel", type,
              payload.size());
    ++ctx.errorCount;
  }
  if (type == 0x00) {
    TapeFile file;
    file.fileType = -1;  // none until the name block is long enough to hold one
    for (std::size_t i = 0; i < payload.size() && i < 11; ++i) {
      if (i == 8) file.name += '.';
      const int c = payload[i];
      file.name += c < 0x20 || c >= 0x7F ? ' ' : static_cast<char>(c);
    }
    // The blanks that pad the name and the extension on tape are no part of them.
    const auto dot = file.name.find('.');
    if (dot != std::string::npos) {
      std::string stem = file.name.substr(0, dot);
      std::string ext = file.name.substr(dot + 1);
      stem.erase(stem.find_last_not_of(' ') + 1);
      ext.erase(ext.find_last_not_of(' ') + 1);
      file.name = ext.empty() ? stem : stem + "." + ext;
    }
    if (payload.size() > static_cast<std::size_t>(kFileTypeOffset))
      file.fileType = payload[kFileTypeOffset];
    if (payload.size() > static_cast<std::size_t>(kModeOffset)) file.mode = payload[kModeOffset];
    logFormat(ctx, "Fichier : %s", file.name.c_str());
    files.push_back(std::move(file));
    open = true;
  } else if (type == 0x01 && open) {
    files.back().bytes.insert(files.back().bytes.end(), payload.begin(), payload.end());
  } else if (type == 0x01) {
    logLine(ctx,
            "Bloc de donn\xE9"
            "es sans bloc de nom avant lui : laiss\xE9 de c\xF4t\xE9");
    ++ctx.errorCount;
  } else if (type == 0xFF) {
    open = false;
  } else {
    logFormat(ctx, "Bloc de type inconnu %02X : laiss\xE9 de c\xF4t\xE9", type);
    ++ctx.errorCount;
  }
}

StatusCode TapeFileCollector::finish(ConversionContext& ctx, StatusCode readEnd) {
  if (readEnd == status::kTruncatedInput) {
    if (blocks == 0) return readEnd;
    logLine(ctx,
            "Image coup\xE9"
            "e dans son dernier bloc : ce bloc est perdu");
    ++ctx.errorCount;
  } else if (readEnd != status::kEndOfInput) {
    return readEnd;
  }
  if (blocks == 0) return status::kNoValidImageBlock;
  if (files.empty()) return status::kNoBasicProgram;
  return status::kContinue;
}

StatusCode listTapeFiles(ConversionContext& ctx, const std::vector<TapeFile>& files,
                         Family family) {
  std::vector<basic::ProgramListing> listings;
  logLine(ctx, "");
  for (const TapeFile& f : files) {
    const char* what = describe(f);
    if (what != nullptr)
      logFormat(ctx, "%s : %s, %zu octets", f.name.c_str(), what, f.bytes.size());
    else
      logFormat(ctx, "%s : fichier de type %02X, %zu octets", f.name.c_str(), f.fileType,
                f.bytes.size());
    if (f.fileType != kBasicFile) continue;
    basic::ProgramListing listing{f.name, {}};
    if (f.mode == kTextMode)
      listing.text.assign(f.bytes.begin(), f.bytes.end());
    else
      listing.text = listProgram(ctx, f.bytes, family);
    listings.push_back(std::move(listing));
  }
  if (listings.empty()) return status::kNoBasicProgram;
  return basic::writeListings(ctx, listings);
}

}  // namespace ferrotape::thomson
