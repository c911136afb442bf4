// BASICODE listings to images and back. The check byte is the exclusive-or of every byte from
// the start byte through the end byte as stored, the rule of the BASICODE standard, so every
// image written here reads back, whatever the length of its text.
#include "vg5000/basicode.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "core/listing.h"
#include "core/status_table.h"
#include "signal/image_kind.h"

namespace ferrotape {

using namespace basicode;

namespace {

// A text line as it will be stored: its bytes (before bit 7 is set) and whether a line end
// followed it in the file.
struct TextLine {
  std::string bytes;
  bool ended = false;
};

// A numbered line with the blank lines written after it, which stay with it.
struct NumberedText {
  std::vector<TextLine> lines;
};

struct BasicodeListing {
  ListingLine line;
  std::vector<TextLine> leadingBlankLines;
  std::map<std::uint32_t, NumberedText> program;
  NumberedText* last = nullptr;  // where the next blank line goes
  std::int64_t storedBytes = 0;  // bytes of the lines held, one line end each
};

TextLine storedLine(ConversionContext& ctx, const ListingLine& line) {
  TextLine t;
  t.ended = line.ended;
  t.bytes.reserve(line.text.size());
  for (std::size_t i = 0; i < line.text.size(); ++i) {
    int c = static_cast<unsigned char>(line.text[i]);
    if ((c | kHighBit) == kEndByte) {
      // Stored, it would end the program there and leave the rest unreadable.
      logFormat(ctx, "Octet 0x%02x ignore a la position %lld : il terminerait le programme", c,
                static_cast<long long>(line.offset + static_cast<std::int64_t>(i)));
      ++ctx.errorCount;
      continue;
    }
    t.bytes.push_back(static_cast<char>(c));
  }
  return t;
}

std::int64_t bytesOf(const NumberedText& n) {
  std::int64_t sum = 0;
  for (const TextLine& t : n.lines) sum += static_cast<std::int64_t>(t.bytes.size()) + 1;
  return sum;
}

// Takes one line of the file into the listing: status::kContinue, or kProgramTooLong as soon
// as what is held cannot fit, whatever comes after (the machine's editor runs out of memory
// at that line too).
StatusCode takeLine(ConversionContext& ctx, BasicodeListing& listing) {
  const ListingLine& line = listing.line;
  if (line.cut) return status::kProgramTooLong;
  if (isBlankListingLine(line)) {
    // Blank lines are kept, after the line written before them.
    TextLine t{line.text, line.ended};
    listing.storedBytes += static_cast<std::int64_t>(t.bytes.size()) + 1;
    (listing.last ? listing.last->lines : listing.leadingBlankLines).push_back(std::move(t));
  } else {
    std::optional<NumberedLine> numbered = numberListingLine(ctx, line);
    if (!numbered) return status::kContinue;
    const std::uint32_t number = numbered->number;
    auto same = listing.program.find(number);
    if (same != listing.program.end()) {
      logLinePlace(ctx, line, number, number, true);
      listing.storedBytes -= bytesOf(same->second);
    } else if (!listing.program.empty() && number < listing.program.rbegin()->first) {
      logLinePlace(ctx, line, number, listing.program.upper_bound(number)->first, false);
    }
    NumberedText& held = listing.program[number];
    held.lines.clear();
    held.lines.push_back(storedLine(ctx, line));
    listing.storedBytes += static_cast<std::int64_t>(held.lines.back().bytes.size()) + 1;
    listing.last = &held;
  }
  // The last line may go without its line end.
  return listing.storedBytes - 1 > kLongestText ? status::kProgramTooLong : status::kContinue;
}

// The lines in the order they are stored: leading blank lines, then by number.
std::vector<const TextLine*> storedOrder(const BasicodeListing& listing) {
  std::vector<const TextLine*> order;
  for (const TextLine& t : listing.leadingBlankLines) order.push_back(&t);
  for (const auto& entry : listing.program)
    for (const TextLine& t : entry.second.lines) order.push_back(&t);
  return order;
}

}  // namespace

StatusCode basicodeTextToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut conversion cassette VG5000 BASICODE : txt ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::TextToK7);
  if (r != status::kContinue) return r;
  r = startListing(ctx);
  auto listing = std::make_unique<BasicodeListing>();
  // A line longer than a whole program is cut by the reader and refused.
  const auto longest = static_cast<std::size_t>(kLongestText) + 1;
  while (r == status::kContinue && readListingLine(*ctx.input, listing->line, longest)) {
    r = takeLine(ctx, *listing);
  }
  // No numbered line, blank lines alone included: no program to save, as for the Alice.
  if (r == status::kContinue && listing->program.empty()) r = status::kNoValidLine;
  const std::vector<const TextLine*> order = storedOrder(*listing);
  // Every line but the last ends with a carriage return; the last only when it had a line end.
  std::int64_t textBytes = 0;
  for (const TextLine* t : order) textBytes += static_cast<std::int64_t>(t->bytes.size()) + 1;
  if (!order.empty() && !order.back()->ended) --textBytes;
  if (r == status::kContinue && textBytes > kLongestText) r = status::kProgramTooLong;
  if (r != status::kContinue) return r;

  ByteStream& out = *ctx.output;
  int check = kStartByte;
  out.put(kStartByte);
  auto put = [&out, &check](int c) {
    int stored = c | kHighBit;
    out.put(stored);
    check ^= stored;
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (char c : order[i]->bytes) put(static_cast<unsigned char>(c));
    if (i + 1 < order.size() || order[i]->ended) put(kCarriageReturn);
  }
  out.put(kEndByte);
  check ^= kEndByte;
  out.put(check);
  out.put(kTrailerByte);
  logFormat(ctx, "checksum=%02x", check);
  return status::kEndOfInput;
}

StatusCode basicodeK7ToText(ConversionContext& ctx) {
  logLine(ctx, "Debut conversion cassette VG5000 BASICODE : k7 ---> txt");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToText);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::Basicode});
  if (r != status::kContinue) return r;
  ByteStream& in = *ctx.input;
  ByteStream& out = *ctx.output;

  int b = in.get();
  if (b < 0) return status::kTruncatedInput;
  if (b != kStartByte) return status::kBadBasicodeId;
  int expected = kStartByte;
  for (;;) {
    b = in.get();
    if (b < 0) return status::kTruncatedInput;
    expected ^= b;
    if (b == kEndByte) break;
    int c = b & ~kHighBit;
    out.put(c);
    if (c == kCarriageReturn) out.put(kLineFeed);
  }
  int check = in.get();
  if (check < 0) return status::kTruncatedInput;
  logFormat(ctx, "checksum=%02x sum=%02x", check, expected);
  return check == expected ? status::kEndOfInput : status::kBadBasicodeChecksum;
}

}  // namespace ferrotape
