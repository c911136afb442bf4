// Reading the blocks of an MO5 tape image (MOK7 records or the emulators' raw .k7), and writing
// them back in either form.
#pragma once

#include <array>
#include <cstdint>

#include "core/byte_stream.h"
#include "core/context.h"
#include "mo5/mo5_k7.h"

namespace ferrotape::mo5 {

// One block of an image with what stood in front of it.
struct ImageBlock {
  bool headSeen = false;         // a MOK7 record head came before the leader
  std::int32_t headSilence = 0;  // its silence, as stored
  std::int64_t leaderBytes = 0;  // bytes 0x01 right before the sync pair
  int type = 0;
  int length = 0;  // the length byte as stored
  int count = 0;   // payload bytes: (length - 2) modulo 256
  // One more cell than the longest payload, for the terminating zero of the name text.
  std::array<std::uint8_t, kLongestPayload + 1> payload{};
  bool payloadWhole = false;  // the payload was read to its end
  int checksum = 0;
  int total = 0;  // payload + checksum modulo 256: 0 for a good block
};

// Reads up to and through the next block: 0, -1 when no further sync pair is left, -31 when the
// image ends inside a block.
StatusCode readImageBlock(ByteStream& in, ImageBlock& block);
// Logs a block as playback and the image conversions show it: the name line, then the block line.
void logImageBlock(ConversionContext& ctx, const ImageBlock& block);

// Silence before a block that came without a record head, after the block played before it
// (-1: none).
std::int32_t defaultSilence(int previousType, int type);

// The leader, sync pair, type, length, payload and checksum of the block, as the raw image and
// the tail of a MOK7 record store them.
void writeRawBlock(ByteStream& out, const ImageBlock& block, std::int64_t leaderBytes);
// Converts every block of the input image into output, each written by writeBlock with the type
// of the block before it (-1 for the first). Logs each block as playback does; a bad checksum
// is counted in errorCount and the block kept. -1 at the end, -31 for an image that ends inside
// a block, -62 for one without any block.
StatusCode convertImage(ConversionContext& ctx,
                        void (*writeBlock)(ByteStream& out, const ImageBlock&, int previousType));

// The MOK7 record head.
void writeRecordHead(ByteStream& out, int highRate, std::int32_t silence, std::int32_t syncBytes);

}  // namespace ferrotape::mo5
