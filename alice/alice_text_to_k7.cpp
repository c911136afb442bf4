// An Alice BASIC listing turned into a tape image of the tokenised program, as the machine's
// own save would put it on tape: a name block, one data block per line, the end of the program
// and an end block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alice/alice.h"
#include "alice/alice_basic.h"
#include "alice/alice_k7.h"
#include "core/conversion_run.h"
#include "core/listing.h"
#include "core/status_table.h"

namespace ferrotape {

namespace {

using namespace alice;

// One program line kept for the image: its tokens, and its text for the log.
struct StoredLine {
  std::vector<std::uint8_t> tokens;
  std::string text;
};

// What one listing conversion carries from line to line.
struct ListingState {
  AliceTextBlock block;
  std::vector<std::uint8_t> tokens;
  ListingLine line;
  // The program as the machine's editor holds it while the lines are typed: by number, the
  // last line of a number in place of the earlier ones.
  std::map<std::uint32_t, StoredLine> program;
  // Bytes the program takes in memory, its closing zero link included.
  std::uint32_t programBytes = kEndOfProgramLength;
  // Address of the next line in the machine's memory; each link points at the line after it.
  std::uint32_t lineAddress = kProgramStart;
  std::uint32_t programLength = 0;
  // The name record is written before the program's length is known and patched at the end.
  std::int64_t nameRecordPosition = -1;
  AliceTextBlock nameBlock;
  std::array<std::uint8_t, kNameLength> name{};
  // The silence and leader the next record's head asks for.
  BlockTiming timing{kSilenceBeforeFile, kLeaderBytes};
};

int checksumOf(const AliceTextBlock& block) {
  unsigned sum = 0;
  for (int i = 0; i < block.count; ++i) sum += block.bytes[static_cast<std::size_t>(i)];
  return static_cast<int>(sum & 0xFF);
}

// The 8 name bytes: the output file's own name, extension included, upper-cased (a-z only)
// and padded with blanks.
void fillNameBytes(std::string_view file, std::uint8_t* name) {
  for (int i = 0; i < kNameLength; ++i) {
    int c =
        static_cast<std::size_t>(i) < file.size() ? static_cast<unsigned char>(file[i]) : kBlank;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    name[i] = static_cast<std::uint8_t>(c);
  }
}

// A name given by the user is what CLOAD "NAME" will be typed with, so it must be storable as
// typed: at most 8 printable ASCII characters, and no quote, which would end the name there.
bool isStorableTapeName(std::string_view name) {
  if (name.size() > static_cast<std::size_t>(kNameLength)) return false;
  for (char ch : name) {
    int c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || c == kQuote) return false;
  }
  return true;
}

void chooseName(const ConversionContext& ctx, ListingState& state) {
  if (!ctx.options.tapeName.empty()) {
    fillNameBytes(ctx.options.tapeName, state.name.data());
    return;
  }
  std::string_view path = ctx.outputPath;
  auto slash = path.rfind('/');
  fillNameBytes(slash == std::string_view::npos ? path : path.substr(slash + 1), state.name.data());
}

void writeNameBlock(ConversionContext& ctx, ListingState& state) {
  AliceTextBlock& b = state.nameBlock;
  b.bytes.fill(0);
  b.bytes[0] = kNameBlock;
  b.bytes[1] = kNamePayloadLength;
  std::copy(state.name.begin(), state.name.end(), b.bytes.begin() + 2);
  b.count = kNamePayloadLength + 2;
  state.nameRecordPosition = ctx.output->tell();
  state.timing = {kSilenceBeforeFile, kLeaderBytes};
  writeAliceRecord(*ctx.output, b, state.timing);
  state.timing.silenceSamples = kSilenceAfterName;
}

// Puts the program's length into the name record already written, and mends its checksum.
void patchProgramLength(ConversionContext& ctx, ListingState& state) {
  AliceTextBlock& b = state.nameBlock;
  std::size_t at = 2 + kProgramLengthOffset;
  b.bytes[at] = static_cast<std::uint8_t>((state.programLength >> 8) & 0xFF);
  b.bytes[at + 1] = static_cast<std::uint8_t>(state.programLength & 0xFF);
  ByteStream& out = *ctx.output;
  // Payload bytes 13 and 14 are the last two of the name payload; the checksum follows them.
  out.seek(state.nameRecordPosition + kRecordHeadSize + 2 + static_cast<std::int64_t>(at));
  out.put(b.bytes[at]);
  out.put(b.bytes[at + 1]);
  out.put(checksumOf(b));
  out.seekEnd();
}

// Reads one line of the listing into the program: status::kContinue, or kProgramTooLong when
// the program no longer fits the machine's 16-bit addresses.
StatusCode takeLine(ConversionContext& ctx, ListingState& state) {
  const ListingLine& line = state.line;
  // Blank lines are passed over, as the machine's editor does.
  if (isBlankListingLine(line)) return status::kContinue;
  std::optional<NumberedLine> numbered = numberListingLine(ctx, line);
  if (!numbered) return status::kContinue;
  std::size_t start = numbered->textStart;
  // Only the blank that separates the number from the statement is dropped: 10PRINT keeps
  // its P.
  if (start < line.text.size() && line.text[start] == kBlank) ++start;
  std::size_t n = tokenizeAliceLine(std::string_view(line.text).substr(start), state.tokens);
  if (line.cut || n > static_cast<std::size_t>(kMaxLineText)) {
    logFormat(ctx, "Ligne %u trop longue (plus de %d octets une fois codee) : non convertie",
              numbered->number, kMaxLineText);
    ++ctx.errorCount;
    return status::kContinue;
  }

  const std::uint32_t number = numbered->number;
  auto same = state.program.find(number);
  if (same != state.program.end()) {
    logLinePlace(ctx, line, number, number, true);
    state.programBytes -= static_cast<std::uint32_t>(same->second.tokens.size() + kLineOverhead);
  } else if (!state.program.empty() && number < state.program.rbegin()->first) {
    logLinePlace(ctx, line, number, state.program.upper_bound(number)->first, false);
  }
  state.programBytes += static_cast<std::uint32_t>(n + kLineOverhead);
  // Every link is a 16-bit address: the program, its closing zero link included, must end
  // within them.
  if (kProgramStart + state.programBytes > kAddressSpace) return status::kProgramTooLong;
  StoredLine& stored = state.program[number];
  stored.tokens = state.tokens;
  stored.text = line.text;
  return status::kContinue;
}

void writeLine(ConversionContext& ctx, ListingState& state, std::uint32_t number,
               const StoredLine& line) {
  const std::size_t n = line.tokens.size();
  const int payload = static_cast<int>(n) + kLineOverhead;
  const std::uint32_t link = state.lineAddress + static_cast<std::uint32_t>(payload);
  AliceTextBlock& b = state.block;
  b.bytes[0] = kDataBlock;
  b.bytes[1] = static_cast<std::uint8_t>(payload);
  b.bytes[2] = static_cast<std::uint8_t>((link >> 8) & 0xFF);
  b.bytes[3] = static_cast<std::uint8_t>(link & 0xFF);
  b.bytes[4] = static_cast<std::uint8_t>(number >> 8);
  b.bytes[5] = static_cast<std::uint8_t>(number & 0xFF);
  for (std::size_t i = 0; i < n; ++i) b.bytes[6 + i] = line.tokens[i];
  b.bytes[6 + n] = 0;
  b.count = payload + 2;
  writeAliceRecord(*ctx.output, b, state.timing);
  logLine(ctx, line.text);

  state.timing = {kShortestSilence, 0};
  state.lineAddress = link;
  state.programLength += static_cast<std::uint32_t>(payload);
}

void writeClosingBlocks(ConversionContext& ctx, ListingState& state) {
  AliceTextBlock& b = state.block;
  b.bytes[0] = kDataBlock;
  b.bytes[1] = kEndOfProgramLength;
  b.bytes[2] = 0;
  b.bytes[3] = 0;
  b.count = kEndOfProgramLength + 2;
  writeAliceRecord(*ctx.output, b, state.timing);
  state.programLength += kEndOfProgramLength;

  b.bytes[0] = kEndBlock;
  b.bytes[1] = 0;
  b.count = 2;
  writeAliceRecord(*ctx.output, b, state.timing);
  patchProgramLength(ctx, state);
}

}  // namespace

std::size_t tokenizeAliceLine(std::string_view text, std::vector<std::uint8_t>& tokens) {
  tokens.clear();
  bool literal = false;
  bool quoted = false;
  std::size_t p = 0;
  while (p < text.size()) {
    int candidate = static_cast<unsigned char>(text[p]);
    std::size_t step = 1;
    bool isToken = false;
    if (!literal && !quoted) {
      std::string_view rest = text.substr(p);
      for (std::size_t i = 0; i < kKeywords.size(); ++i) {
        if (rest.starts_with(kKeywords[i])) {
          candidate = kFirstToken + static_cast<int>(i);
          step = kKeywords[i].size();
          isToken = true;
          break;
        }
      }
    }
    if (isToken && (candidate == kRemToken || candidate == kDataToken))
      literal = true;
    else if (!isToken && candidate == kQuote)
      quoted = !quoted;
    tokens.push_back(static_cast<std::uint8_t>(candidate));
    p += step;
  }
  return tokens.size();
}

void writeAliceRecord(ByteStream& out, const AliceTextBlock& block,
                      const alice::BlockTiming& timing) {
  const auto head = alice::recordHead(timing.silenceSamples, timing.syncBytes);
  out.write(head.data(), head.size());
  out.put(kBlockStart);
  out.put(kSyncByte);
  out.write(block.bytes.data(), static_cast<std::size_t>(block.count));
  out.put(checksumOf(block));
  out.put(kBlockStart);
}

StatusCode aliceTextToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : txt ---> k7");
  if (!isStorableTapeName(ctx.options.tapeName)) {
    logFormat(ctx,
              "Nom de cassette \"%s\" refuse : 8 caracteres ASCII imprimables au plus, sans \"",
              ctx.options.tapeName.c_str());
    return status::kBadTapeName;
  }
  StatusCode r = openConversionFiles(ctx, ConversionKind::TextToK7);
  if (r != status::kContinue) return r;
  r = startListing(ctx);
  // The whole program is read first: the lines are stored in the order of their numbers.
  auto state = std::make_unique<ListingState>();
  while (r == status::kContinue && readListingLine(*ctx.input, state->line, kLongestTextLine))
    r = takeLine(ctx, *state);
  if (r != status::kContinue) return r;
  if (state->program.empty()) return status::kNoValidLine;
  chooseName(ctx, *state);
  writeNameBlock(ctx, *state);
  for (const auto& [number, line] : state->program) writeLine(ctx, *state, number, line);
  writeClosingBlocks(ctx, *state);
  return status::kEndOfInput;
}

}  // namespace ferrotape
