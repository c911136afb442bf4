// The BASIC programs of an Alice tape image as listings: each line as the machine's LIST shows
// it, so that the listing conversion turns the text back into the same image.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "alice/alice.h"
#include "alice/alice_basic.h"
#include "alice/alice_image.h"
#include "alice/alice_k7.h"
#include "core/basic_program.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/image_kind.h"

namespace ferrotape {

namespace {

using namespace alice;

// The name block's flag of a program saved as text.
constexpr int kAsciiFlagOffset = 9;
constexpr int kAsciiFlag = 0xFF;

struct TapeFile {
  std::string name;
  int fileType = -1;
  bool ascii = false;
  std::vector<std::uint8_t> bytes;
};

StatusCode readFiles(ConversionContext& ctx, std::vector<TapeFile>& files) {
  ImageReader reader(*ctx.input, &ctx);
  ImageBlock block;
  int expected = kNameBlock;
  int blocks = 0;
  for (;;) {
    const int r = reader.next(block, expected);
    if (r == status::kEndOfInput) return blocks > 0 ? r : status::kNoValidImageBlock;
    if (r == status::kTruncatedInput && !files.empty()) {
      logLine(ctx,
              "Image coup\xE9"
              "e dans son dernier bloc : ce bloc est perdu");
      ++ctx.errorCount;
      return status::kEndOfInput;
    }
    if (r < 0) return r;
    ++blocks;
    if (block.checksum != block.sum) {
      // Kept: the rest of the program can still be read, and the run says it is not whole.
      logFormat(ctx,
                "Bloc %02X : long=%02x checksum lue=%02x calcul\xE9"
                "e=%02x - ERREUR!",
                block.type, block.length, block.checksum, block.sum);
      ++ctx.errorCount;
    }
    if (block.type == kNameBlock) {
      TapeFile file;
      for (int i = 0; i < std::min(block.length, kNameLength) && block.payload[i] != 0; ++i) {
        const int c = block.payload[static_cast<std::size_t>(i)];
        file.name += c < 0x20 || c >= 0x7F ? ' ' : static_cast<char>(c);
      }
      file.name.erase(file.name.find_last_not_of(' ') + 1);
      if (block.length > kFileTypeOffset) file.fileType = block.payload[kFileTypeOffset];
      if (block.length > kAsciiFlagOffset)
        file.ascii = block.payload[kAsciiFlagOffset] == kAsciiFlag;
      logLine(ctx, "");
      logFormat(ctx, "Fichier : %s", file.name.c_str());
      files.push_back(std::move(file));
    } else if (block.type == kDataBlock && !files.empty()) {
      files.back().bytes.insert(files.back().bytes.end(), block.payload.begin(),
                                block.payload.begin() + block.length);
    }
    expected = block.type == kEndBlock ? kNameBlock : kDataBlock;
  }
}

std::size_t zeroAt(std::span<const std::uint8_t> rest) {
  return static_cast<std::size_t>(std::find(rest.begin(), rest.end(), 0) - rest.begin());
}

// The tokenizer's states in reverse: after REM and DATA, and between quotes, bytes are as
// typed; elsewhere a byte from 0x80 is a keyword.
int listLine(std::span<const std::uint8_t> content, std::string& out, int& firstUnknown) {
  int unknown = 0;
  bool literal = false;
  bool quoted = false;
  for (const std::uint8_t byte : content) {
    const int c = byte;
    const auto index = static_cast<std::size_t>(c - kFirstToken);
    if (!literal && !quoted && c >= kFirstToken && index < kKeywords.size()) {
      out += kKeywords[index];
      literal = c == kRemToken || c == kDataToken;
      continue;
    }
    if (!literal && !quoted && c >= kFirstToken && unknown++ == 0) firstUnknown = c;
    if (c == kQuote) quoted = !quoted;
    out += static_cast<char>(c);
  }
  return unknown;
}

std::string listProgram(ConversionContext& ctx, const TapeFile& file) {
  const basic::ProgramLines program =
      basic::walkProgram(file.bytes, basic::ByteOrder::BigEndian, zeroAt, false, -1);
  logFormat(ctx, "%zu lignes", program.lines.size());
  std::string text;
  basic::listProgramLines(ctx, program, listLine, text);
  return text;
}

}  // namespace

StatusCode aliceK7ToText(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : k7 ---> txt");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToText);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::AliceRecords, ImageKind::AliceStream});
  if (r != status::kContinue) return r;
  std::vector<TapeFile> files;
  r = readFiles(ctx, files);
  if (r != status::kEndOfInput) return r;

  std::vector<basic::ProgramListing> listings;
  logLine(ctx, "");
  for (const TapeFile& f : files) {
    if (f.fileType == kBasicFile) {
      logFormat(ctx, "%s : programme BASIC%s, %zu octets", f.name.c_str(),
                f.ascii ? " sauvegard\xE9 en texte" : "", f.bytes.size());
      listings.push_back(
          {f.name, f.ascii ? std::string(f.bytes.begin(), f.bytes.end()) : listProgram(ctx, f)});
    } else if (f.fileType == kMachineCodeFile) {
      logFormat(ctx, "%s : code machine, %zu octets", f.name.c_str(), f.bytes.size());
    } else {
      logFormat(ctx,
                "%s : fichier de type %02X (donn\xE9"
                "es), %zu octets",
                f.name.c_str(), f.fileType, f.bytes.size());
    }
  }
  if (listings.empty()) return status::kNoBasicProgram;
  return basic::writeListings(ctx, listings);
}

}  // namespace ferrotape
