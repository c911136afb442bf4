/*
 * Turns the bytes of a tape image into ImageBlock values and writes such blocks back.
 * readImageBlock scans for the next sync pair, noting any record head and leader on the way, then
 * reads the block behind it. convertImage repeats this to the end of the image, logging each block
 * and handing it to the caller's writer with the type of the block before. The writers can build
 * on writeRecordHead, writeRawBlock and defaultSilence.
 */
#include "mo5/mo5_image.h"

#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape::mo5 {

namespace {

bool isNameOrEnd(int type) { return type == kNameBlock || type == kEndBlock; }

// Reads up to the next sync pair. A record head is passed over whole, so that its numbers
// (a silence of 23100 is stored 3C 5A 00 00) are never taken for a pair. False at the end.
bool scanToSyncPair(ByteStream& in, ImageBlock& block) {
  int previous = 0;
  std::int64_t ones = 0;  // bytes 0x01 in a row that end just before previous
  int tagMatched = 0;
  for (;;) {
    int c = in.get();
    if (c < 0) return false;
    if (previous == kSyncFirst && c == kSyncSecond) {
      block.leaderBytes = ones;
      return true;
    }
    // Runs one byte behind c, so the 3C of the pair does not clear the count: for 01 01 3C 5A,
    // ones is 2 when 5A arrives.
    ones = previous == kLeaderByte ? ones + 1 : 0;
    previous = c;
    if (c == static_cast<unsigned char>(kRecordTag[tagMatched])) {
      if (++tagMatched < static_cast<int>(sizeof kRecordTag)) continue;
      bool complete[3];
      getLe32(in, &complete[0]);  // highRate: playback has one speed
      std::int32_t silence = getLe32(in, &complete[1]);
      getLe32(in, &complete[2]);  // syncBytes: the leader bytes that follow are counted instead
      // A head cut short counts as the end of the image, not as a cut block.
      if (!complete[0] || !complete[1] || !complete[2]) return false;
      block.headSeen = true;
      block.headSilence = silence;
      // Starts afresh behind the head, so its last byte can neither begin a pair nor count as
      // leader. tagMatched must return to 0, or the next lookup would run past kRecordTag.
      previous = 0;
      ones = 0;
      tagMatched = 0;
    } else {
      // The byte that breaks a match may itself start the tag: in "MMOK7" the second M keeps the
      // match at 1.
      tagMatched = c == static_cast<unsigned char>(kRecordTag[0]) ? 1 : 0;
    }
  }
}

}  // namespace

StatusCode readImageBlock(ByteStream& in, ImageBlock& block) {
  block = ImageBlock{};
  if (!scanToSyncPair(in, block)) return status::kEndOfInput;
  block.type = in.get();
  if (block.type < 0) return status::kTruncatedInput;
  block.length = in.get();
  if (block.length < 0) return status::kTruncatedInput;
  // The mask wraps short lengths: 2 gives no payload, 1 gives 255 bytes and 0 gives 254, all
  // within the payload array.
  block.count = (block.length - kLengthOverhead) & 0xFF;
  int sum = 0;
  for (int i = 0; i < block.count; ++i) {
    int b = in.get();
    if (b < 0) return status::kTruncatedInput;
    block.payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
    sum += b;
  }
  block.payload[static_cast<std::size_t>(block.count)] = 0;
  // Set before the checksum is read, so writeMo5Block can still log a block that lacks only its
  // checksum.
  block.payloadWhole = true;
  block.checksum = in.get();
  if (block.checksum < 0) return status::kTruncatedInput;
  // Payload 01 02 with checksum FD adds up to 0x100, so total is 0.
  block.total = (sum + block.checksum) & 0xFF;
  return status::kContinue;
}

// In samples: a first name block gets 1200 * 37 = 44400, data after data 300 * 37 = 11100, and
// data after a name block (300 + 1800) * 37 = 77700.
std::int32_t defaultSilence(int previousType, int type) {
  int bits = isNameOrEnd(type) ? kGapBeforeNameOrEndBits : kGapBeforeDataBits;
  if (previousType >= 0 && isNameOrEnd(previousType)) bits += kGapAfterNameOrEndBits;
  return bits * kZeroRunSamples;
}

// The leader length comes from the argument, not from block.leaderBytes, so callers can lengthen
// it; a negative one writes none.
void writeRawBlock(ByteStream& out, const ImageBlock& block, std::int64_t leaderBytes) {
  out.fill(kLeaderByte, static_cast<std::size_t>(leaderBytes > 0 ? leaderBytes : 0));
  out.put(kSyncFirst);
  out.put(kSyncSecond);
  out.put(block.type);
  out.put(block.length);
  out.write(block.payload.data(), static_cast<std::size_t>(block.count));
  out.put(block.checksum);
}

void logImageBlock(ConversionContext& ctx, const ImageBlock& block) {
  if (block.type == kNameBlock) {
    logLine(ctx, "");
    std::string name;
    for (int i = 0; i < kNameColumns && block.payload[i] != 0; ++i)
      name += static_cast<char>(block.payload[i]);
    logFormat(ctx, "Fichier : %s", name.c_str());
  }
  // The text is split after \xE9 because the following e is a hex digit and would be taken into
  // the escape.
  logFormat(ctx,
            "Bloc %02X : long=%02x checksum lue=%02x calcul\xE9"
            "e=%02x",
            block.type, block.length, block.checksum, block.total);
}

StatusCode convertImage(ConversionContext& ctx,
                        void (*writeBlock)(ByteStream& out, const ImageBlock&, int previousType)) {
  ImageBlock block;
  int previousType = -1;
  StatusCode r;
  while ((r = readImageBlock(*ctx.input, block)) == status::kContinue) {
    logImageBlock(ctx, block);
    // A damaged block is kept as it is: the image is converted, not mended.
    if (block.total != 0) ++ctx.errorCount;
    writeBlock(*ctx.output, block, previousType);
    previousType = block.type;
  }
  // Block types read are 0 to 255, so a previousType still at -1 means no block was converted. An
  // image cut inside its first block keeps kTruncatedInput.
  if (r == status::kEndOfInput && previousType < 0) r = status::kNoValidImageBlock;
  return r;
}

// Writes 16 bytes, the tag and three fields, in the order scanToSyncPair reads them back.
void writeRecordHead(ByteStream& out, int highRate, std::int32_t silence, std::int32_t syncBytes) {
  for (char c : kRecordTag) out.put(static_cast<unsigned char>(c));
  putLe32(out, static_cast<std::uint32_t>(highRate));
  putLe32(out, static_cast<std::uint32_t>(silence));
  putLe32(out, static_cast<std::uint32_t>(syncBytes));
}

}  // namespace ferrotape::mo5
