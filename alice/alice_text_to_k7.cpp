// An Alice BASIC listing turned into a tape image of the tokenised program, as the machine's
// own save would put it on tape: a name block, one data block per line, the end of the program
// and an end block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "alice/alice.h"
#include "alice/alice_basic.h"
#include "alice/alice_k7.h"
#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape {

namespace {

using namespace alice;

// What one listing conversion carries from line to line.
struct ListingState {
  AliceTextBlock block;
  std::vector<std::uint8_t> tokens;
  std::string line;
  bool lineTooLong = false;
  // Address of the next line in the machine's memory; each link points at the line after it.
  std::uint32_t lineAddress = kProgramStart;
  std::uint32_t programLength = 0;
  int storedLines = 0;
  // The name record is written before the program's length is known and patched at the end.
  std::int64_t nameRecordPosition = -1;
  AliceTextBlock nameBlock;
};

int checksumOf(const AliceTextBlock& block) {
  unsigned sum = 0;
  for (int i = 0; i < block.count; ++i) sum += block.bytes[static_cast<std::size_t>(i)];
  return static_cast<int>(sum & 0xFF);
}

// Reads one line of the listing into state.line. A line ends at LF or CR (so LF, CR LF and
// lone CR files all split alike; the empty line between CR and LF is skipped by the caller). A
// NUL ends the line's text: what follows it up to the line end is dropped. False at the end of
// the input when nothing was left to read.
bool readTextLine(ByteStream& in, ListingState& state) {
  state.line.clear();
  state.lineTooLong = false;
  bool textEnded = false;
  int c = in.get();
  if (c < 0) return false;
  for (; c >= 0 && c != '\n' && c != '\r'; c = in.get()) {
    if (c == 0) textEnded = true;
    if (textEnded) continue;
    if (state.line.size() < kLongestTextLine)
      state.line.push_back(static_cast<char>(c));
    else
      state.lineTooLong = true;
  }
  return true;
}

// The 8 name bytes: the output file's own name, extension included, upper-cased (a-z only)
// and padded with blanks.
void fillNameBytes(const std::string& outputPath, std::uint8_t* name) {
  std::string_view path = outputPath;
  auto slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (int i = 0; i < kNameLength; ++i) {
    int c =
        static_cast<std::size_t>(i) < file.size() ? static_cast<unsigned char>(file[i]) : kBlank;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    name[i] = static_cast<std::uint8_t>(c);
  }
}

void writeNameBlock(ConversionContext& ctx, ListingState& state) {
  AliceTextBlock& b = state.nameBlock;
  b.bytes.fill(0);
  b.bytes[0] = kNameBlock;
  b.bytes[1] = kNamePayloadLength;
  fillNameBytes(ctx.outputPath, &b.bytes[2]);
  b.count = kNamePayloadLength + 2;
  state.nameRecordPosition = ctx.output->tell();
  ctx.silenceSamples = kSilenceBeforeFile;
  ctx.syncBytes = kLeaderBytes;
  writeAliceRecord(ctx, b);
  ctx.silenceSamples = kSilenceAfterName;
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

void convertLine(ConversionContext& ctx, ListingState& state) {
  const char* text = state.line.c_str();
  char* numberEnd = nullptr;
  long number = std::strtol(text, &numberEnd, 10);
  std::size_t start = static_cast<std::size_t>(numberEnd - text);
  // Only the blank that separates the number from the statement is dropped: 10PRINT keeps
  // its P.
  if (start < state.line.size() && state.line[start] == kBlank) ++start;
  std::size_t n = tokenizeAliceLine(std::string_view(state.line).substr(start), state.tokens);

  if (state.lineTooLong || n > static_cast<std::size_t>(kMaxLineText)) {
    logFormat(ctx, "Ligne %ld trop longue (plus de %d octets une fois codee) : non convertie",
              number, kMaxLineText);
    ++ctx.errorCount;
    return;
  }
  if (state.storedLines == 0) writeNameBlock(ctx, state);

  const int payload = static_cast<int>(n) + kLineOverhead;
  const std::uint32_t link = state.lineAddress + static_cast<std::uint32_t>(payload);
  const auto lineNumber = static_cast<std::uint32_t>(static_cast<unsigned long>(number) & 0xFFFF);
  AliceTextBlock& b = state.block;
  b.bytes[0] = kDataBlock;
  b.bytes[1] = static_cast<std::uint8_t>(payload);
  b.bytes[2] = static_cast<std::uint8_t>((link >> 8) & 0xFF);
  b.bytes[3] = static_cast<std::uint8_t>(link & 0xFF);
  b.bytes[4] = static_cast<std::uint8_t>(lineNumber >> 8);
  b.bytes[5] = static_cast<std::uint8_t>(lineNumber & 0xFF);
  for (std::size_t i = 0; i < n; ++i) b.bytes[6 + i] = state.tokens[i];
  b.bytes[6 + n] = 0;
  b.count = payload + 2;
  writeAliceRecord(ctx, b);
  logLine(ctx, state.line);

  ctx.silenceSamples = kShortestSilence;
  ctx.syncBytes = 0;
  state.lineAddress = link;
  state.programLength += static_cast<std::uint32_t>(payload);
  ++state.storedLines;
}

void writeClosingBlocks(ConversionContext& ctx, ListingState& state) {
  AliceTextBlock& b = state.block;
  b.bytes[0] = kDataBlock;
  b.bytes[1] = kEndOfProgramLength;
  b.bytes[2] = 0;
  b.bytes[3] = 0;
  b.count = kEndOfProgramLength + 2;
  writeAliceRecord(ctx, b);
  state.programLength += kEndOfProgramLength;

  b.bytes[0] = kEndBlock;
  b.bytes[1] = 0;
  b.count = 2;
  writeAliceRecord(ctx, b);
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

void writeAliceRecord(ConversionContext& ctx, const AliceTextBlock& block) {
  ByteStream& out = *ctx.output;
  writeAliceRecordHead(ctx);
  out.put(kBlockStart);
  out.put(kSyncByte);
  out.write(block.bytes.data(), static_cast<std::size_t>(block.count));
  out.put(checksumOf(block));
  out.put(kBlockStart);
}

StatusCode aliceTextToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : txt ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::TextToK7);
  if (r != status::kContinue) return r;

  ListingState state;
  while (readTextLine(*ctx.input, state)) {
    if (state.line.empty()) continue;
    convertLine(ctx, state);
  }
  if (state.storedLines > 0) writeClosingBlocks(ctx, state);
  if (ctx.output->tell() == 0) return status::kNoValidLine;
  return status::kEndOfInput;
}

}  // namespace ferrotape
