#include "alice/alice_image.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape::alice {

namespace {

// Payload, checksum: false when the stream ends first.
bool readBody(ByteStream& in, ImageBlock& block) {
  int sum = block.type + block.length;
  for (int i = 0; i < block.length; ++i) {
    int b = in.get();
    if (b < 0) return false;
    block.payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
    sum += b;
  }
  block.sum = sum & 0xFF;
  block.checksum = in.get();
  return block.checksum >= 0;
}

// Reads the record head 16 bytes before the block's 0x55 (syncPosition is the position of the
// 0x3C), when there is one.
void readRecordHead(ByteStream& in, std::int64_t syncPosition, ImageBlock& block) {
  std::int64_t resume = in.tell();
  in.seek(syncPosition > kRecordHeadSize ? syncPosition - kRecordHeadSize - 1 : syncPosition);
  bool tagged = true;
  for (char c : kRecordTag) tagged = tagged && in.get() == static_cast<unsigned char>(c);
  if (tagged) {
    getLe32(in);  // reserved
    block.headSeen = true;
    block.headSilence = getLe32(in);
    block.headSyncBytes = getLe32(in);
  }
  in.seek(resume);
}

bool containsRecordTag(ByteStream& in) {
  int matched = 0;
  for (int c = in.get(); c >= 0; c = in.get()) {
    if (c == static_cast<unsigned char>(kRecordTag[matched])) {
      if (++matched == static_cast<int>(sizeof kRecordTag)) return true;
    } else {
      matched = c == static_cast<unsigned char>(kRecordTag[0]) ? 1 : 0;
    }
  }
  return false;
}

}  // namespace

ImageReader::ImageReader(ByteStream& in) : in_(in) {
  std::int64_t start = in_.tell();
  recordHeads_ = containsRecordTag(in_);
  in_.seek(start);
}

int ImageReader::readFramed(ImageBlock& block, int expectedType) {
  std::int64_t syncPosition = in_.tell() - 1;
  block.type = in_.get();
  if (block.type < 0) return status::kTruncatedInput;
  if (block.type != kEndBlock && block.type != expectedType) return status::kUnexpectedBlockType;
  block.length = in_.get();
  if (block.length < 0) return status::kTruncatedInput;
  if (!readBody(in_, block)) return status::kTruncatedInput;
  if (recordHeads_) readRecordHead(in_, syncPosition, block);
  return block.type;
}

bool ImageReader::readBare(ImageBlock& block, int expectedType) {
  std::int64_t after = in_.tell();
  block.type = in_.get();
  bool fits = block.type == expectedType || (block.type == kEndBlock && expectedType == kDataBlock);
  if (fits) {
    block.length = in_.get();
    fits = block.length >= 0 && readBody(in_, block) && block.checksum == block.sum;
  }
  if (!fits) in_.seek(after);
  return fits;
}

int ImageReader::next(ImageBlock& block, int expectedType) {
  block = ImageBlock{};
  std::int64_t run = 0;  // bytes 0x55 right before the current one
  bool runAfterBlock = afterBlock_;
  for (;;) {
    int c = in_.get();
    if (c < 0) return status::kEndOfInput;
    if (c == kSyncByte && run > 0) {
      // The block's own opening 0x55, and the previous block's closing one, are no leader.
      block.leaderBytes = std::max<std::int64_t>(run - 1 - (runAfterBlock ? 1 : 0), 0);
      afterBlock_ = true;
      return readFramed(block, expectedType);
    }
    if (c == kSyncByte && !recordHeads_ && readBare(block, expectedType)) {
      afterBlock_ = true;
      return block.type;
    }
    if (c == kBlockStart) {
      ++run;
    } else {
      run = 0;
      runAfterBlock = false;
    }
  }
}

BlockTiming blockTiming(const ImageBlock& block, int previousType) {
  BlockTiming t;
  if (previousType == kNameBlock || block.type == kNameBlock) {
    t.silenceSamples = previousType == kNameBlock ? kSilenceAfterName : kSilenceBeforeFile;
    t.syncBytes = kLeaderBytes;
  } else {
    t.silenceSamples = kShortestSilence;
    t.syncBytes = 0;
  }
  if (block.headSeen) {
    t.silenceSamples =
        block.headSilence <= 255 ? kShortestSilence : std::min(block.headSilence, kLongestSilence);
    t.syncBytes = std::min(block.headSyncBytes, kMostLeaderBytes);
  } else if (block.leaderBytes > 0) {
    // A real machine needs its full leader to lock before a name block: a shorter one in the
    // file (a stray byte before it, a cut capture) is played at the machine's own length.
    const std::int64_t least = block.type == kNameBlock ? kLeaderBytes : 0;
    t.syncBytes = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max(block.leaderBytes, least), kMostLeaderBytes));
  }
  return t;
}

StatusCode convertImage(ConversionContext& ctx,
                        void (*writeBlock)(ByteStream& out, const ImageBlock&,
                                           const BlockTiming&)) {
  ImageReader reader(*ctx.input);
  ImageBlock block;
  int expected = kNameBlock;
  int previous = -1;
  StatusCode r;
  for (;;) {
    r = reader.next(block, expected);
    if (r < 0) break;
    if (r == kEndBlock && expected == kNameBlock) {
      r = status::kUnexpectedBlockType;
      break;
    }
    const BlockTiming timing = blockTiming(block, previous);
    previous = block.type;
    if (block.type == kNameBlock) {
      logLine(ctx, "");
      std::string name;
      for (int i = 0; i < std::min(block.length, 8) && block.payload[i] != 0; ++i)
        name += static_cast<char>(block.payload[i]);
      logFormat(ctx, "Fichier : %s", name.c_str());
    }
    logFormat(ctx,
              "Bloc %02X : long=%02x checksum lue=%02x calcul\xE9"
              "e=%02x",
              block.type, block.length, block.checksum, block.sum);
    if (block.checksum != block.sum) {
      r = status::kChecksumMismatch;
      break;
    }
    writeBlock(*ctx.output, block, timing);
    expected = block.type == kEndBlock ? kNameBlock : kDataBlock;
  }
  if (r == status::kEndOfInput && previous < 0) r = status::kNoValidImageBlock;
  return r;
}

std::array<std::uint8_t, kRecordHeadSize> recordHead(std::int32_t silenceSamples,
                                                     std::int32_t syncBytes) {
  std::array<std::uint8_t, kRecordHeadSize> head{};
  std::copy(std::begin(kRecordTag), std::end(kRecordTag), head.begin());
  // The reserved word stays 0; the two numbers are little-endian.
  for (int i = 0; i < 4; ++i) {
    head[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(silenceSamples) >> (8 * i));
    head[12 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(syncBytes) >> (8 * i));
  }
  return head;
}

void writeRecord(ByteStream& out, const ImageBlock& block, const BlockTiming& timing) {
  const auto head = recordHead(timing.silenceSamples, timing.syncBytes);
  out.write(head.data(), head.size());
  writeStreamBlock(out, block, 0);
}

}  // namespace ferrotape::alice
