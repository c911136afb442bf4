/*
 * Finds the blocks in an Alice tape image, gives each its playback timing, and hands them on in
 * tape order. The reader scans for a sync byte, then reads type, length, payload and checksum
 * through one byte getter, which can also read at a bit offset when a stream has slipped. The
 * conversion loop tells the reader which type to expect next, from the block before, and passes on
 * a block only once its checksum agrees. Many helpers move the shared stream position, so each
 * either restores it or leaves it where the next scan must begin.
 */
#include "alice/alice_image.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape::alice {

namespace {

// Reads the record head 16 bytes before the block's 0x55 (syncPosition is the position of the
// 0x3C), when there is one.
void readRecordHead(ByteStream& in, std::int64_t syncPosition, ImageBlock& block) {
  std::int64_t resume = in.tell();
  // The 0x3C at position 17 puts the head at 0. With less room before it, the seek lands on the
  // 0x3C itself, which cannot match the tag's first letter.
  in.seek(syncPosition > kRecordHeadSize ? syncPosition - kRecordHeadSize - 1 : syncPosition);
  bool tagged = true;
  for (char c : kRecordTag) tagged = tagged && in.get() == static_cast<unsigned char>(c);
  if (tagged) {
    getLe32(in);  // reserved
    block.headSeen = true;
    block.headSilence = getLe32(in);
    block.headSyncBytes = getLe32(in);
  }
  // Back to just after the checksum, where the scan for the next block goes on.
  in.seek(resume);
}

bool containsRecordTag(ByteStream& in) {
  int matched = 0;
  for (int c = in.get(); c >= 0; c = in.get()) {
    if (c == static_cast<unsigned char>(kRecordTag[matched])) {
      if (++matched == static_cast<int>(sizeof kRecordTag)) return true;
    } else {
      // Falling back to one matched letter is enough because A occurs only at the start of the
      // tag: in AALK7 the second A starts the match again.
      matched = c == static_cast<unsigned char>(kRecordTag[0]) ? 1 : 0;
    }
  }
  return false;
}

}  // namespace

// Payload, checksum: false when the stream ends first.
bool ImageReader::readBody(ImageBlock& block) {
  // Type and length are part of the sum, so both must be set before this call.
  int sum = block.type + block.length;
  for (int i = 0; i < block.length; ++i) {
    int b = get();
    if (b < 0) return false;
    block.payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
    sum += b;
  }
  block.sum = sum & 0xFF;
  block.checksum = get();
  return block.checksum >= 0;
}

// With a shift of 4, the file bytes 50 35 give 0x5 from the first and 0x50 from the second,
// together 0x55. The second byte is then stepped back over, since its upper bits begin the next
// result.
int ImageReader::get() {
  if (shift_ == 0) return in_.get();
  const int low = in_.get();
  if (low < 0) return -1;
  const int high = in_.get();
  if (high < 0) return -1;  // the last bits of the file make no whole byte
  in_.seek(in_.tell() - 1);
  return ((low >> shift_) | (high << (8 - shift_))) & 0xFF;
}

// Tries a whole name block in the given step. shift_ is put back whatever the result, but the
// stream position is not: the caller must seek.
bool ImageReader::nameBlockAt(std::int64_t position, int shift) {
  const int saved = shift_;
  shift_ = shift;
  in_.seek(position);
  ImageBlock block;
  bool found = get() == kBlockStart && get() == kSyncByte && get() == kNameBlock;
  if (found) {
    block.type = kNameBlock;
    block.length = get();
    found = block.length >= 0 && readBody(block) && block.checksum == block.sum;
  }
  shift_ = saved;
  return found;
}

bool ImageReader::findOutOfStep(std::int64_t position) {
  // Four bytes of the file hold 55 3C 00 in any step; a candidate is then read in full.
  in_.seek(position);
  // The oldest of the four bytes sits in the low 8 bits, so a right shift by step lines up the
  // bytes of that step. The pattern needs 24 bits and the shift at most 7, which fits in 32.
  std::uint32_t window = 0;
  int held = 0;
  for (std::int64_t p = position;; ++p) {
    const int c = in_.get();
    if (c < 0) return false;
    window = (window >> 8) | (static_cast<std::uint32_t>(c) << 24);
    if (++held < 4) continue;
    const std::int64_t start = p - 3;
    // In tape order: the earliest bit first.
    for (int step = 0; step < 8; ++step) {
      // next() has already scanned to the end in this step.
      if (step == shift_) continue;
      const std::uint32_t bits = window >> step;
      if ((bits & 0xFF) != kBlockStart || ((bits >> 8) & 0xFF) != kSyncByte ||
          ((bits >> 16) & 0xFF) != kNameBlock)
        continue;
      const std::int64_t resume = in_.tell();
      if (nameBlockAt(start, step)) {
        shift_ = step;
        in_.seek(start);
        if (ctx_)
          logFormat(*ctx_,
                    "Programme d\xE9"
                    "cal\xE9 de %d bit%s trouv\xE9 \xE0 l'octet %lld (0x%llx) : ses blocs sont lus",
                    step, step > 1 ? "s" : "", static_cast<long long>(start),
                    static_cast<unsigned long long>(start));
        return true;
      }
      // The trial read moved the position; the window must go on with the byte after its newest
      // one.
      in_.seek(resume);
    }
  }
}

// Looking for a tag reads the stream up to the tag or the end, so the position is put back for the
// first next(). The stream is held by reference and must outlive the reader.
ImageReader::ImageReader(ByteStream& in, ConversionContext* ctx) : in_(in), ctx_(ctx) {
  std::int64_t start = in_.tell();
  recordHeads_ = containsRecordTag(in_);
  in_.seek(start);
}

int ImageReader::readFramed(ImageBlock& block, int expectedType) {
  std::int64_t syncPosition = in_.tell() - 1;
  block.type = get();
  if (block.type < 0) return status::kTruncatedInput;
  // An end block passes even where a name block is expected; refusing it there is left to the
  // caller.
  if (block.type != kEndBlock && block.type != expectedType) return status::kUnexpectedBlockType;
  block.length = get();
  if (block.length < 0) return status::kTruncatedInput;
  if (!readBody(block)) return status::kTruncatedInput;
  if (recordHeads_) readRecordHead(in_, syncPosition, block);
  return block.type;
}

bool ImageReader::readBare(ImageBlock& block, int expectedType) {
  std::int64_t after = in_.tell();
  block.type = get();
  bool fits = block.type == expectedType || (block.type == kEndBlock && expectedType == kDataBlock);
  if (fits) {
    block.length = get();
    fits = block.length >= 0 && readBody(block) && block.checksum == block.sum;
  }
  // A rejected candidate may have swallowed the start of a real block, so scanning resumes right
  // after its 0x3C.
  if (!fits) in_.seek(after);
  return fits;
}

int ImageReader::next(ImageBlock& block, int expectedType) {
  block = ImageBlock{};
  std::int64_t run = 0;  // bytes 0x55 right before the current one
  bool runAfterBlock = afterBlock_;
  const std::int64_t scanStart = in_.tell();
  for (;;) {
    int c = get();
    if (c < 0) {
      // Between two files only: a block cut by a lost bit is damage, not a new step.
      if (recordHeads_ || expectedType != kNameBlock || !findOutOfStep(scanStart))
        return status::kEndOfInput;
      // The position is now on the found block's opening 0x55, so its leader is not counted and it
      // gets default timing.
      run = 0;
      runAfterBlock = false;
      continue;
    }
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
    // A stored silence of 255 or less, negative ones included, becomes 128; 256 is kept as it is.
    t.silenceSamples =
        block.headSilence <= 255 ? kShortestSilence : std::min(block.headSilence, kLongestSilence);
    t.syncBytes = std::min(block.headSyncBytes, kMostLeaderBytes);
  } else if (block.leaderBytes > 0) {
    // A real machine needs its full leader to lock before a name block: a shorter one in the
    // file (a stray byte before it, a cut capture) is played at the machine's own length.
    const std::int64_t least = block.type == kNameBlock ? kLeaderBytes : 0;
    // A leader of 5 bytes is raised to 128 before a name block but kept at 5 before a data block.
    t.syncBytes = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max(block.leaderBytes, least), kMostLeaderBytes));
  }
  return t;
}

StatusCode convertImage(ConversionContext& ctx,
                        void (*writeBlock)(ByteStream& out, const ImageBlock&,
                                           const BlockTiming&)) {
  ImageReader reader(*ctx.input, &ctx);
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
    // Timing depends on the type of the block before, so it is worked out before previous is
    // updated.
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
    // Checked before writing, so the damaged block is left out, though earlier blocks are already
    // in the output.
    if (block.checksum != block.sum) {
      r = status::kChecksumMismatch;
      break;
    }
    writeBlock(*ctx.output, block, timing);
    expected = block.type == kEndBlock ? kNameBlock : kDataBlock;
  }
  // With previous still -1 no block was accepted, and reaching the end counts as an error.
  if (r == status::kEndOfInput && previous < 0) r = status::kNoValidImageBlock;
  return r;
}

std::array<std::uint8_t, kRecordHeadSize> recordHead(std::int32_t silenceSamples,
                                                     std::int32_t syncBytes) {
  std::array<std::uint8_t, kRecordHeadSize> head{};
  std::copy(std::begin(kRecordTag), std::end(kRecordTag), head.begin());
  // The reserved word stays 0; the two numbers are little-endian.
  for (int i = 0; i < 4; ++i) {
    // 882000 samples are 0x000D7550, stored as 50 75 0D 00.
    head[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(silenceSamples) >> (8 * i));
    head[12 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(syncBytes) >> (8 * i));
  }
  return head;
}

void writeRecord(ByteStream& out, const ImageBlock& block, const BlockTiming& timing) {
  const auto head = recordHead(timing.silenceSamples, timing.syncBytes);
  out.write(head.data(), head.size());
  // The leader is only a number in the head: passing 0 writes no leader bytes, and a record takes
  // 22 bytes plus the payload.
  writeStreamBlock(out, block, 0);
}

}  // namespace ferrotape::alice
