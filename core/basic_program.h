// Tokenised BASIC programs as they sit in a tape file: numbered lines, each with a link to the
// next, ending with a zero link; and the listings made of them, one text file per program.
// What is common to every machine lives here; each machine's tokens, character set and line
// ends are its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/context.h"

namespace ferrotape {

namespace basic {

// The listing's line end: CR LF, as the machines' own text saves and printers end lines.
constexpr const char* kLineEnd = "\r\n";
// How many bad links one program tells one by one before it only counts them.
constexpr int kMostToldLinks = 10;

enum class ByteOrder { BigEndian, LittleEndian };
// What a line's link holds: the address of the next line, or the line's own length.
enum class LinkKind { NextAddress, OwnLength };

// Where the line starting at rest[0] (just after its number) ends: the index of its closing
// zero, or rest.size() when none comes before the end.
using LineEndFinder = std::size_t (*)(std::span<const std::uint8_t> rest);

struct TokenisedLine {
  std::uint32_t link = 0;
  std::uint32_t number = 0;
  std::span<const std::uint8_t> content;  // between the number and the closing zero
  bool ended = true;                      // its closing zero was there
  bool linkAgrees = true;                 // its link fits its length (and the line before)
};

// How the walk through a program stopped.
enum class ProgramEnd {
  EndMarker,  // a zero link
  Cut,        // the bytes ended inside a link or a line number, or after a line with no end
};

struct ProgramLines {
  std::vector<TokenisedLine> lines;
  ProgramEnd end = ProgramEnd::EndMarker;
  std::size_t endOffset = 0;  // just past the zero link, or the size of the bytes
  LinkKind links = LinkKind::NextAddress;
};

// Walks the lines of a tokenised program. With `links` NextAddress, a first link equal to the
// first line's own length is taken for OwnLength when `ownLengthAllowed` (the machine has a
// BASIC that stores them so). Every link is checked against the line lengths; the first line
// of NextAddress links against `firstAddress` when it is known (not -1).
ProgramLines walkProgram(std::span<const std::uint8_t> bytes, ByteOrder order,
                         LineEndFinder findEnd, bool ownLengthAllowed, std::int64_t firstAddress);

// Logs the walk's faults, each counted in ctx.errorCount: links that disagree (the first few
// one by one), a line with no end, a program cut before its end marker.
void logProgramFaults(ConversionContext& ctx, const ProgramLines& program);

// Lists a program's lines into `text`: each line's number, a blank, what `listLine` makes of its
// content and the line end. `listLine` returns how many bytes it found in no table and sets the
// first of them; each such line is logged and counted in ctx.errorCount. The walk's faults are
// logged last.
using LineLister =
    std::function<int(std::span<const std::uint8_t> content, std::string& out, int& firstUnknown)>;
void listProgramLines(ConversionContext& ctx, const ProgramLines& program,
                      const LineLister& listLine, std::string& text);

// A listing ready to be written, and the tape file it came from.
struct ProgramListing {
  std::string tapeName;  // as the log shows it
  std::string text;
};

// Writes the listings: one to the run's main output; several to NAME-1.txt, NAME-2.txt... in
// tape order beside where NAME.txt would have gone, each logged. -1, or an open error.
StatusCode writeListings(ConversionContext& ctx, const std::vector<ProgramListing>& listings);

// Appends the UTF-8 form of a Unicode code point.
void appendUtf8(std::string& out, char32_t c);

}  // namespace basic

}  // namespace ferrotape
