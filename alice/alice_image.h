// Reading the blocks of an Alice tape image, whatever its form: ALK7 records, or the emulators'
// byte stream (.c10/.cas: a leader of 0x55, blocks framed 55 3C ... 55 or bare 3C ... blocks);
// and writing blocks in either form.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "alice/alice_k7.h"
#include "core/byte_stream.h"
#include "core/context.h"

namespace ferrotape::alice {

struct ImageBlock {
  int type = 0;
  int length = 0;
  std::array<std::uint8_t, kLongestPayload> payload{};
  int checksum = 0;
  int sum = 0;  // type + length + payload, modulo 256
  bool headSeen = false;
  std::int32_t headSilence = 0;  // as stored in the record head
  std::int32_t headSyncBytes = 0;
  // 0x55 bytes of the file's own leader before the block's opening 0x55 (its previous block's
  // closing 0x55 not counted); 0 when the stream had none.
  std::int64_t leaderBytes = 0;
};

class ImageReader {
 public:
  // Tells the form of the image by its content: ALK7 when a record tag is anywhere in it.
  // A program out of step in a stream is told to ctx's log when one is given.
  explicit ImageReader(ByteStream& in, ConversionContext* ctx = nullptr);
  bool hasRecordHeads() const { return recordHeads_; }
  // Reads the next block: its type (0, 1, 255), -1 when no block is left, -10 for a framed
  // block of another type than expectedType (or 255), -31 when the image ends inside a block.
  // A checksum that differs is for the caller to tell (block.checksum != block.sum).
  // A bare block (3C with no 55 before it) counts only when its type fits and its checksum is
  // right: elsewhere a 3C is just a byte of the stream.
  // A stream is read bit by bit as the machine's loader reads the tape: when no further block
  // starts on a byte of the file, a name block that starts between two bytes (a capture that
  // lost or gained bits) is looked for, and the stream read from there in its new step.
  int next(ImageBlock& block, int expectedType);

 private:
  int readFramed(ImageBlock& block, int expectedType);
  bool readBare(ImageBlock& block, int expectedType);
  bool readBody(ImageBlock& block);
  // The byte that starts shift_ bits into the file's byte at the current position.
  int get();
  // From position on: the first bit, in tape order, where a framed name block with a right
  // checksum starts in another step than shift_; sets shift_ and the position there.
  bool findOutOfStep(std::int64_t position);
  bool nameBlockAt(std::int64_t position, int shift);

  ByteStream& in_;
  ConversionContext* ctx_ = nullptr;
  bool recordHeads_ = false;
  bool afterBlock_ = false;  // the bytes scanned so far follow a block's checksum directly
  int shift_ = 0;            // bits the stream's bytes start after the file's, 0 to 7
};

// The silence and leader a block is played with: its head's, else the defaults of a tape
// (longer before a file and after its name block) with the file's own leader where it has one,
// never shorter than the machine's own before a name block.
struct BlockTiming {
  std::int32_t silenceSamples;
  std::int32_t syncBytes;  // leader bytes before the block's own opening 0x55
};
BlockTiming blockTiming(const ImageBlock& block, int previousType);

// The block framed 55 3C type length payload checksum 55, after syncBytes bytes 0x55 of leader:
// the .c10 form, which castool and the emulators read. Out: a ByteStream or an ImageSink.
template <class Out>
void writeStreamBlock(Out& out, const ImageBlock& block, std::int32_t syncBytes) {
  out.fill(kBlockStart, static_cast<std::size_t>(std::max(syncBytes, 0)));
  out.put(kBlockStart);
  out.put(kSyncByte);
  out.put(block.type);
  out.put(block.length);
  out.write(block.payload.data(), static_cast<std::size_t>(block.length));
  out.put(block.checksum);
  out.put(kBlockStart);
}
// The head of an ALK7 record: the tag, the reserved word, the silence and the leader's length.
std::array<std::uint8_t, kRecordHeadSize> recordHead(std::int32_t silenceSamples,
                                                     std::int32_t syncBytes);
// Converts every block of the input image into output, each written by writeBlock with its
// timing, in the order of a tape (a name block, data blocks, an end block, then the next file).
// Logs each block as playback does. -1 at the end, -10 or -42 for a block out of order or
// damaged, -31 for an image that ends inside a block, -62 for one without any block.
StatusCode convertImage(ConversionContext& ctx,
                        void (*writeBlock)(ByteStream& out, const ImageBlock&, const BlockTiming&));

// The block as one ALK7 record.
void writeRecord(ByteStream& out, const ImageBlock& block, const BlockTiming& timing);

}  // namespace ferrotape::alice
