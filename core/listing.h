// BASIC listings as people write them: a text file of numbered lines, read line by line, with
// the lines a machine's editor would refuse left out and told in the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/context.h"

namespace ferrotape {

namespace listing {

constexpr std::uint32_t kHighestLineNumber = 63999;
// How much of the file is looked at to tell text from other files, and how many of its bytes
// may be binary before the file is refused (a share, and an absolute floor so that a few stray
// bytes in a short listing only cost their lines).
constexpr std::size_t kSniffBytes = 1024;
constexpr std::size_t kLeastBinaryBytes = 8;
constexpr std::size_t kBinaryShareDivisor = 16;  // refused above 1/16 of the bytes looked at

}  // namespace listing

// One line of the file, as read.
struct ListingLine {
  std::string text;           // without its line end, cut at the reader's longest length
  std::int64_t fileLine = 0;  // counted from 1
  std::int64_t offset = 0;    // of its first byte in the file
  bool ended = false;         // a line end followed it
  bool cut = false;           // longer than the reader keeps
  int firstControl = -1;      // the first control character in it (anywhere), or -1
};

// Checks that ctx.input holds text and leaves it at the first byte of the listing (after a
// UTF-8 byte-order mark). 0, or status::kNotAListing.
StatusCode startListing(ConversionContext& ctx);

// Reads the next line into line. A line ends at LF, CR or CR LF. False when nothing is left.
bool readListingLine(ByteStream& in, ListingLine& line, std::size_t longest);

// True for a line of blanks and tabs only (or empty).
bool isBlankListingLine(const ListingLine& line);

// The number that starts a line (after leading blanks) and where the statement starts (just
// after the digits).
struct NumberedLine {
  std::uint32_t number = 0;
  std::size_t textStart = 0;
};

// The line's number; nothing, logged with its place and counted in errorCount, when the line
// has no number, a number above 63999 or a control character.
std::optional<NumberedLine> numberListingLine(ConversionContext& ctx, const ListingLine& line);

// Tells the log that a line is stored elsewhere than where it was written: before the line
// numbered storedBefore, or in place of a line of the same number.
void logLinePlace(ConversionContext& ctx, const ListingLine& line, std::uint32_t number,
                  std::uint32_t storedBefore, bool replaces);

}  // namespace ferrotape
