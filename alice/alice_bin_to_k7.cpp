// A machine-code file (.bin) to an Alice tape image of one file: a name block with the load and
// execution addresses, data blocks of the bytes, an end block.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "alice/alice.h"
#include "alice/alice_image.h"
#include "alice/alice_k7.h"
#include "alice/alice_tape_name.h"
#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape {

namespace {

using namespace alice;

// Addresses run from 0 to 0xFFFF, so a file loaded at 0 can hold at most this many bytes.
constexpr std::int64_t kMemorySize = 65536;

// Builds a block whose stored and computed checksums agree. The length must be 0 to 255, the size
// of the payload array, and bytes may be null only with length 0. The sum covers type and length
// too: a data block holding 80 90 gives 1 + 2 + 0x80 + 0x90 = 0x113, stored as 0x13.
ImageBlock makeBlock(int type, const std::uint8_t* bytes, int length) {
  ImageBlock b;
  b.type = type;
  b.length = length;
  int sum = type + length;
  for (int i = 0; i < length; ++i) {
    b.payload[static_cast<std::size_t>(i)] = bytes[i];
    sum += bytes[i];
  }
  b.sum = b.checksum = sum & 0xFF;
  return b;
}

StatusCode checkAddress(std::int64_t address, StatusCode error) {
  return address >= 0 && address < kMemorySize ? status::kContinue : error;
}

}  // namespace

StatusCode aliceBinToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : bin ---> k7");
  const std::int64_t load = ctx.options.loadAddress;
  // A negative execution address counts as not given and becomes the load address, so once the
  // load address has passed, the check of exec can only refuse a value above 0xFFFF.
  const std::int64_t exec = ctx.options.execAddress < 0 ? load : ctx.options.execAddress;
  // Machine code has no address of its own to fall back on: a guessed one would crash the
  // machine at EXEC.
  if (load < 0) return status::kMissingLoadAddress;
  StatusCode r = checkAddress(load, status::kLoadAddressOutOfRange);
  if (r == status::kContinue) r = checkAddress(exec, status::kExecAddressOutOfRange);
  if (r != status::kContinue) return r;
  // A trial run whose result is dropped: a bad name is refused before the files are opened. An
  // empty name passes here, because the later call also gets the output path.
  std::uint8_t probe[kTapeNameLength];
  if (!fillTapeName(ctx.options.tapeName, "", probe) && !ctx.options.tapeName.empty())
    return status::kBadTapeName;

  r = openConversionFiles(ctx, ConversionKind::BinToK7);
  if (r != status::kContinue) return r;

  // One byte more than memory holds: a read that fills the buffer proves the file too large
  // without reading the rest of it.
  std::vector<std::uint8_t> code(static_cast<std::size_t>(kMemorySize) + 1);
  code.resize(ctx.input->read(code.data(), code.size()));
  if (code.empty()) return status::kEmptyBinary;
  if (static_cast<std::int64_t>(code.size()) > kMemorySize) return status::kBinaryTooLarge;
  // The sum is the address just past the last byte: 256 bytes at 0xFF00 give 65536 and pass, 257
  // are refused.
  if (load + static_cast<std::int64_t>(code.size()) > kMemorySize) {
    logFormat(ctx, "Chargement 0x%04X + %zu octets", static_cast<unsigned>(load), code.size());
    return status::kBinaryOverflowsMemory;
  }

  std::uint8_t name[kNamePayload];
  fillTapeName(ctx.options.tapeName, ctx.outputPath, name);
  name[kFileTypeOffset] = kMachineCodeFile;
  name[kFileTypeOffset + 1] = 0;  // binary, not ASCII
  name[kFileTypeOffset + 2] = 0;  // no gaps between data blocks
  // High byte first: 0x3346 is stored as 33 46.
  name[kExecAddressOffset] = static_cast<std::uint8_t>(exec >> 8);
  name[kExecAddressOffset + 1] = static_cast<std::uint8_t>(exec & 0xFF);
  name[kLoadAddressOffset] = static_cast<std::uint8_t>(load >> 8);
  name[kLoadAddressOffset + 1] = static_cast<std::uint8_t>(load & 0xFF);

  logLine(ctx, "");
  logFormat(ctx,
            "Fichier : %.8s - code machine : chargement 0x%04X, ex\xE9"
            "cution 0x%04X, %zu octets",
            reinterpret_cast<const char*>(name), static_cast<unsigned>(load),
            static_cast<unsigned>(exec), code.size());
  ByteStream& out = *ctx.output;
  writeRecord(out, makeBlock(kNameBlock, name, kNamePayload), {kSilenceBeforeFile, kLeaderBytes});
  BlockTiming timing{kSilenceAfterName, kLeaderBytes};
  // 600 bytes make blocks of 255, 255 and 90. Only the first carries the long silence and the
  // leader that follow a name block. As the code is not empty, the end block gets the short timing
  // too.
  for (std::size_t at = 0; at < code.size(); at += kLongestPayload) {
    int length = static_cast<int>(std::min<std::size_t>(kLongestPayload, code.size() - at));
    writeRecord(out, makeBlock(kDataBlock, code.data() + at, length), timing);
    timing = {kShortestSilence, 0};
  }
  writeRecord(out, makeBlock(kEndBlock, nullptr, 0), timing);
  return status::kEndOfInput;
}

}  // namespace ferrotape
