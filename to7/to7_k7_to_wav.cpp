// Playback of a TO7/TO8 tape image (the emulators' .k7 byte stream) as a recording.
#include <array>
#include <cstdint>
#include <string>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/image_kind.h"
#include "signal/wav_writer.h"
#include "to7/to7.h"

namespace ferrotape {

namespace {

using namespace to7;

static_assert(kWavOutputRate == kSamplesPerBit * kBitsPerSecond, "playback rate");

using BitShape = std::array<std::uint8_t, kSamplesPerBit>;

// One bit of a tone: each sample takes the level of the half-wave in which it starts, the
// edges placed from exact time (3.5 samples per 6300 Hz half-wave, 4.9 per 4500 Hz one), so
// that each bit averages its tone's exact frequency. Both tones fill a bit with whole
// periods, so every bit starts high and the phase runs on unbroken from bit to bit.
constexpr BitShape bitShape(int halfWaves) {
  BitShape shape{};
  for (int k = 0; k < kSamplesPerBit; ++k)
    shape[k] = static_cast<std::uint8_t>((k * halfWaves / kSamplesPerBit) % 2 == 0 ? kHighLevel
                                                                                   : kLowLevel);
  return shape;
}
constexpr BitShape kZeroShape = bitShape(kZeroHalfWaves);
constexpr BitShape kOneShape = bitShape(kOneHalfWaves);

class Player {
 public:
  explicit Player(ByteStream& out) : out_(out) {}

  void byte(int value) {
    std::array<std::uint8_t, kBitsPerByte * kSamplesPerBit> samples;
    auto put = [&](int index, const BitShape& shape) {
      std::copy(shape.begin(), shape.end(), samples.begin() + index * kSamplesPerBit);
    };
    put(0, kZeroShape);
    for (int i = 0; i < kDataBits; ++i) put(1 + i, ((value >> i) & 1) ? kOneShape : kZeroShape);
    put(kBitsPerByte - 2, kOneShape);
    put(kBitsPerByte - 1, kOneShape);
    out_.write(samples.data(), samples.size());
  }
  void bytes(int value, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) byte(value);
  }
  void idle(int bits) {
    for (int i = 0; i < bits; ++i) out_.write(kOneShape.data(), kOneShape.size());
  }

 private:
  ByteStream& out_;
};

bool isNameOrEnd(int type) { return type == kNameBlock || type == kEndBlock; }
bool isBlockType(int type) { return type == kNameBlock || type == kDataBlock || type == kEndBlock; }

struct ImageBlock {
  int type = 0;
  int length = 0;
  int checksum = 0;
  std::array<std::uint8_t, kLongestPayload> payload{};
};

// Reads type, length, payload and checksum after a sync pair; false when the image ends first.
bool readBlock(ByteStream& in, ImageBlock& block) {
  block.type = in.get();
  block.length = in.get();
  if (block.type < 0 || block.length < 0) return false;
  for (int i = 0; i < block.length; ++i) {
    int b = in.get();
    if (b < 0) return false;
    block.payload[i] = static_cast<std::uint8_t>(b);
  }
  block.checksum = in.get();
  return block.checksum >= 0;
}

void logBlock(ConversionContext& ctx, const ImageBlock& block) {
  if (block.type == kNameBlock) {
    logLine(ctx, "");
    std::string name;
    for (int i = 0; i < kNameColumns + kExtensionColumns && i < block.length; ++i) {
      if (i == kNameColumns) name += '.';
      std::uint8_t c = block.payload[i];
      name += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    }
    // The payload is shown as data, never used as a format.
    logLine(ctx, "Fichier : " + name);
  }
  const int computed = blockChecksum(block.type, block.length, block.payload.data(), block.length);
  const bool good = computed == block.checksum;
  logFormat(ctx,
            "Bloc %02X : long=%02x checksum lue=%02x calcul\xE9"
            "e=%02x%s",
            block.type, block.length, block.checksum, computed, good ? "" : " - ERREUR!");
  if (!good) ++ctx.errorCount;
}

// Plays the whole image. Bytes are played as the image has them, fillers and stray bytes
// alike; a block is a sync pair followed by a type the loader knows.
StatusCode playImage(ConversionContext& ctx) {
  ByteStream& in = *ctx.input;
  Player player(*ctx.output);
  std::int64_t fillers = 0;  // fillers read and not yet played: they go after a motor gap
  int blocks = 0;
  std::int64_t lastEnd = 0;
  for (;;) {
    int c = in.get();
    if (c < 0) break;
    if (c == kFillerByte) {
      ++fillers;
      continue;
    }
    if (c == kSyncFirst) {
      const std::int64_t mark = in.tell();
      const int second = in.get();
      const int type = second == kSyncSecond ? in.get() : -1;
      const bool cut = second == kSyncSecond && type < 0;
      if (isBlockType(type) || cut) {
        in.seek(mark + 1);
        ImageBlock block;
        if (cut || !readBlock(in, block)) {
          // A cut last block costs only itself: the whole blocks before it are played.
          if (blocks == 0) return status::kTruncatedInput;
          noteImageCut(ctx, blocks, lastEnd);
          return status::kEndOfInput;
        }
        logBlock(ctx, block);
        if (isNameOrEnd(block.type)) player.idle(kMotorGapBits);
        player.bytes(kFillerByte, fillers < kFewestFillers ? kFewestFillers : fillers);
        fillers = 0;
        player.byte(kSyncFirst);
        player.byte(kSyncSecond);
        player.byte(block.type);
        player.byte(block.length);
        for (int i = 0; i < block.length; ++i) player.byte(block.payload[i]);
        player.byte(block.checksum);
        if (isNameOrEnd(block.type)) player.idle(kMotorGapBits);
        ++blocks;
        lastEnd = in.tell();
        continue;
      }
      in.seek(mark);
    }
    player.bytes(kFillerByte, fillers);
    fillers = 0;
    player.byte(c);
  }
  player.bytes(kFillerByte, fillers);
  return blocks == 0 ? status::kNoValidImageBlock : status::kEndOfInput;
}

}  // namespace

StatusCode to7K7ToWav(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette TO7 : k7 ---> wav");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToWav);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::To7});
  if (r != status::kContinue) return r;
  writeWavHeader(ctx);
  r = playImage(ctx);
  // After an error the recording stops where it is, sizes left as the header has them.
  // A recording past what a WAV header counts is refused rather than given wrapped sizes.
  if (r == status::kEndOfInput) return finishWav(ctx, 0, r);
  return r;
}

}  // namespace ferrotape
