#include "core/basic_program.h"

#include <algorithm>

#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape::basic {

namespace {

// Link and line number.
constexpr std::size_t kLineHead = 4;

std::uint32_t read16(std::span<const std::uint8_t> bytes, std::size_t at, ByteOrder order) {
  const std::uint32_t a = bytes[at];
  const std::uint32_t b = bytes[at + 1];
  return order == ByteOrder::BigEndian ? (a << 8) | b : (b << 8) | a;
}

std::string fileNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProgramLines walkProgram(std::span<const std::uint8_t> bytes, ByteOrder order,
                         LineEndFinder findEnd, bool ownLengthAllowed, std::int64_t firstAddress) {
  ProgramLines program;
  std::size_t pos = 0;
  // Where the current line sits in the machine's memory, when known: a link that disagrees
  // is not trusted for the lines after it, the lengths are.
  std::int64_t address = firstAddress;
  for (;;) {
    if (bytes.size() - pos < 2) {
      program.end = ProgramEnd::Cut;
      program.endOffset = bytes.size();
      return program;
    }
    TokenisedLine line;
    line.link = read16(bytes, pos, order);
    if (line.link == 0) {
      program.endOffset = pos + 2;
      return program;
    }
    if (bytes.size() - pos < kLineHead) {
      program.end = ProgramEnd::Cut;
      program.endOffset = bytes.size();
      return program;
    }
    line.number = read16(bytes, pos + 2, order);
    const auto rest = bytes.subspan(pos + kLineHead);
    const std::size_t end = std::min(findEnd(rest), rest.size());
    line.content = rest.first(end);
    line.ended = end < rest.size();
    const std::int64_t length = static_cast<std::int64_t>(kLineHead + end + 1);
    if (program.lines.empty() && ownLengthAllowed && line.link == length)
      program.links = LinkKind::OwnLength;
    if (!line.ended) {
      // Its length is not known: its link cannot be judged.
    } else if (program.links == LinkKind::OwnLength) {
      line.linkAgrees = line.link == length;
    } else if (address >= 0) {
      line.linkAgrees = line.link == ((address + length) & 0xFFFF);
      address = (address + length) & 0xFFFF;
    } else {
      address = line.link;
    }
    program.lines.push_back(line);
    if (!line.ended) {
      program.end = ProgramEnd::Cut;
      program.endOffset = bytes.size();
      return program;
    }
    pos += static_cast<std::size_t>(length);
  }
}

void listProgramLines(ConversionContext& ctx, const ProgramLines& program,
                      const LineLister& listLine, std::string& text) {
  for (const TokenisedLine& line : program.lines) {
    text += std::to_string(line.number);
    text += ' ';
    int first = 0;
    if (int unknown = listLine(line.content, text, first); unknown > 0) {
      logFormat(
          ctx, "Ligne %u : %d octet(s) sans mot-cl\xE9 dans la table (%02X), laiss\xE9s tels quels",
          line.number, unknown, first);
      ++ctx.errorCount;
    }
    text += kLineEnd;
  }
  logProgramFaults(ctx, program);
}

void logProgramFaults(ConversionContext& ctx, const ProgramLines& program) {
  int badLinks = 0;
  for (const TokenisedLine& line : program.lines) {
    if (line.linkAgrees) continue;
    ++ctx.errorCount;
    if (++badLinks <= kMostToldLinks)
      logFormat(ctx, "Ligne %u : lien %04X qui ne suit pas la longueur des lignes", line.number,
                line.link);
  }
  if (badLinks > kMostToldLinks)
    logFormat(ctx, "%d autres liens incoh\xE9rents", badLinks - kMostToldLinks);
  if (program.end != ProgramEnd::Cut) return;
  ++ctx.errorCount;
  if (program.lines.empty()) {
    logLine(ctx, "Programme coup\xE9 avant sa premi\xE8re ligne");
  } else if (!program.lines.back().ended) {
    logFormat(ctx,
              "Ligne %u sans fin : coup\xE9"
              "e \xE0 la fin du fichier",
              program.lines.back().number);
  } else {
    logFormat(ctx, "Programme coup\xE9 apr\xE8s la ligne %u (pas de lien nul de fin)",
              program.lines.back().number);
  }
}

StatusCode writeListings(ConversionContext& ctx, const std::vector<ProgramListing>& listings) {
  // Standard output takes one stream: the programs follow each other in tape order there.
  if (listings.size() == 1 || ctx.options.outputPath == "-") {
    for (const ProgramListing& l : listings)
      ctx.output->write(reinterpret_cast<const std::uint8_t*>(l.text.data()), l.text.size());
    return status::kEndOfInput;
  }
  const std::string stem = deriveOutputPath(ctx.outputPath, "");
  dropMainOutput(ctx);
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const std::string path = stem + "-" + std::to_string(i + 1) + ".txt";
    StreamHandle out;
    StatusCode r = openExtraOutput(ctx, path, out);
    if (r != status::kContinue) return r;
    out->write(reinterpret_cast<const std::uint8_t*>(listings[i].text.data()),
               listings[i].text.size());
    // Released at once, as an image of many programs must not hold a descriptor for each.
    out->sync();
    out->close();
    logFormat(ctx, "Fichier en sortie : %s (%s)", fileNameOf(path).c_str(),
              listings[i].tapeName.c_str());
  }
  return status::kEndOfInput;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace ferrotape::basic
