/*
 * Turns a text file into numbered program lines, one at a time. startListing refuses binary input
 * and places the stream past a byte-order mark; readListingLine then fills a ListingLine, which
 * the blank test and numberListingLine examine without touching the stream. A rejected line is
 * logged and counted in ctx.errorCount, and reading can go on after it. One ListingLine has to
 * serve for the whole file, because its fileLine is the running line counter.
 */
#include "core/listing.h"

#include <array>

#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape {

namespace {

using namespace listing;

constexpr std::array<int, 3> kByteOrderMark = {0xEF, 0xBB, 0xBF};

// Control characters no one types into a program line. A tab is kept: editors put them in
// listings, and it has always been stored as written.
bool isControl(int c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Bytes that plain text (ASCII, Latin-1, UTF-8) does not hold, line ends and page breaks aside.
bool isBinary(int c) {
  // Form feed and vertical tab do not count against the file here, yet isControl still rejects the
  // line that holds one.
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7F;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

StatusCode startListing(ConversionContext& ctx) {
  ByteStream& in = *ctx.input;
  std::array<std::uint8_t, kSniffBytes> head{};
  in.seek(0);
  std::size_t n = in.read(head.data(), head.size());
  std::size_t binary = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (isBinary(head[i])) ++binary;
  // Both limits must be passed: in 1024 bytes, 64 binary ones are accepted (64 * 16 is not above
  // 1024) and 65 refused; in 100 bytes, 7 are still under the floor.
  if (binary >= kLeastBinaryBytes && binary * kBinaryShareDivisor > n) return status::kNotAListing;
  bool mark = n >= kByteOrderMark.size();
  for (std::size_t i = 0; mark && i < kByteOrderMark.size(); ++i)
    mark = head[i] == kByteOrderMark[i];
  in.seek(mark ? static_cast<std::int64_t>(kByteOrderMark.size()) : 0);
  return status::kContinue;
}

bool readListingLine(ByteStream& in, ListingLine& line, std::size_t longest) {
  line.text.clear();
  line.ended = false;
  line.cut = false;
  line.firstControl = -1;
  line.offset = in.tell();
  int c = in.get();
  if (c < 0) return false;
  // Counted only once a byte was read, so a final line end adds no empty line after it.
  ++line.fileLine;
  for (; c >= 0; c = in.get()) {
    if (c == '\n') {
      line.ended = true;
      break;
    }
    if (c == '\r') {
      line.ended = true;
      // CR LF is one line end.
      int next = in.get();
      // After a lone CR this byte belongs to the next line, so it is given back.
      if (next >= 0 && next != '\n') in.seek(in.tell() - 1);
      break;
    }
    // Tested before the length, so a control character beyond the cut still gets the line refused.
    if (line.firstControl < 0 && isControl(c)) line.firstControl = c;
    if (line.text.size() < longest)
      line.text.push_back(static_cast<char>(c));
    else
      line.cut = true;
  }
  return true;
}

bool isBlankListingLine(const ListingLine& line) {
  // The dropped tail may hold text.
  if (line.cut) return false;
  for (char c : line.text)
    if (!isBlank(c)) return false;
  return true;
}

std::optional<NumberedLine> numberListingLine(ConversionContext& ctx, const ListingLine& line) {
  const long long place = static_cast<long long>(line.fileLine);
  if (line.firstControl >= 0) {
    logFormat(ctx, "Ligne %lld du fichier ignoree : caractere de controle 0x%02x", place,
              line.firstControl);
    ++ctx.errorCount;
    return std::nullopt;
  }
  const std::string& t = line.text;
  std::size_t p = 0;
  while (p < t.size() && isBlank(t[p])) ++p;
  if (p == t.size() || t[p] < '0' || t[p] > '9') {
    logFormat(ctx, "Ligne %lld du fichier ignoree : pas de numero de ligne", place);
    ++ctx.errorCount;
    return std::nullopt;
  }
  // Accumulation stops at the first value above the limit, so it peaks at 639999 and cannot wrap:
  // 640001 freezes at 64000 and is refused, while p still passes the remaining digits.
  std::uint32_t number = 0;
  for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p)
    if (number <= kHighestLineNumber) number = number * 10 + static_cast<std::uint32_t>(t[p] - '0');
  if (number > kHighestLineNumber) {
    logFormat(ctx, "Ligne %lld du fichier ignoree : numero de ligne au-dela de %u", place,
              kHighestLineNumber);
    ++ctx.errorCount;
    return std::nullopt;
  }
  return NumberedLine{number, p};
}

void logLinePlace(ConversionContext& ctx, const ListingLine& line, std::uint32_t number,
                  std::uint32_t storedBefore, bool replaces) {
  const long long place = static_cast<long long>(line.fileLine);
  if (replaces)
    logFormat(ctx, "Ligne %u donnee de nouveau (ligne %lld du fichier) : la derniere est gardee",
              number, place);
  else
    logFormat(ctx, "Ligne %u hors d'ordre (ligne %lld du fichier) : rangee avant la ligne %u",
              number, place, storedBefore);
}

}  // namespace ferrotape
