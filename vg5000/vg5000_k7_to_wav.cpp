// Playback of a VG5000 tape image as a recording.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/image_kind.h"
#include "signal/wav_writer.h"
#include "vg5000/vg5000.h"
#include "vg5000/vg5000_k7.h"

namespace ferrotape {

namespace {

using namespace vg5000;

using BitSamples = std::array<std::uint8_t, kBitSamples>;

// One bit as samples: periods of P samples, P/2 high then the rest low.
constexpr BitSamples makeBit(int bit) {
  BitSamples s{};
  int period = bit != 0 ? kPeriodUnit : 2 * kPeriodUnit;
  for (int i = 0; i < kBitSamples; ++i) {
    int phase = i % period;
    s[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(phase < period / 2 ? kHighLevel : kLowLevel);
  }
  return s;
}

constexpr BitSamples kOneBit = makeBit(1);
constexpr BitSamples kZeroBit = makeBit(0);

const BitSamples& bitSamples(int bit) { return bit != 0 ? kOneBit : kZeroBit; }

}  // namespace

void writeVg5000Bit(ConversionContext& ctx, int bit) {
  ctx.output->write(bitSamples(bit).data(), kBitSamples);
}

void writeVg5000Byte(ConversionContext& ctx, int value) {
  // Composed whole, then written at once: playback speed is bound by this loop.
  std::array<std::uint8_t, kByteSamples> samples;
  auto* at = samples.data();
  auto put = [&at](int bit) {
    std::memcpy(at, bitSamples(bit).data(), kBitSamples);
    at += kBitSamples;
  };
  put(0);
  for (int i = 0; i < 8; ++i) put((value >> i) & 1);
  put(1);
  put(1);
  ctx.output->write(samples.data(), samples.size());
}

StatusCode writeVg5000Block(ConversionContext& ctx, Vg5000Playback& playback, int expectedType) {
  ByteStream& in = *ctx.input;
  const bool header = expectedType == kHeaderType;

  // The whole block is read and checked before any of its samples is written.
  for (int i = 0; i < kTypeBytes; ++i) {
    int c = in.get();
    // The image may end between two blocks, never inside one.
    if (c < 0) return i == 0 ? status::kEndOfInput : status::kTruncatedInput;
    if (c != expectedType) return i == 0 ? status::kUnexpectedBlockType : status::kBadBlockHeader;
  }
  const int length = header ? kHeaderContent : playback.dataLength;
  // A data block holds at most 65535 bytes.
  std::vector<std::uint8_t> content(static_cast<std::size_t>(length));
  for (std::uint8_t& byte : content) {
    int c = in.get();
    if (c < 0) return status::kTruncatedInput;
    byte = static_cast<std::uint8_t>(c);
  }
  if (!header) {
    for (int i = 0; i < kTrailerBytes; ++i) {
      int c = in.get();
      if (c < 0) return status::kTruncatedInput;
      if (c != kTrailerByte) return status::kBadBlockTrailer;
    }
  } else {
    playback.dataLength = content[kLengthOffset] | content[kLengthOffset + 1] << 8;
  }

  ByteStream& out = *ctx.output;
  out.fill(kSilenceLevel, header ? kHeaderSilence : kDataSilence);
  const int leaderBits = header ? kHeaderLeaderBits : kDataLeaderBits;
  for (int i = 0; i < leaderBits; ++i) writeVg5000Bit(ctx, 1);
  for (int i = 0; i < kTypeBytes; ++i) writeVg5000Byte(ctx, expectedType);
  for (std::uint8_t byte : content) writeVg5000Byte(ctx, byte);
  if (!header)
    for (int i = 0; i < kTrailerBytes; ++i) writeVg5000Byte(ctx, kTrailerByte);

  std::string name;
  if (header) {
    name = "nom=";
    for (int i = kNameOffset; i < kNameOffset + kNameLength && content[i] != 0; ++i)
      name += static_cast<char>(content[static_cast<std::size_t>(i)]);
  }
  logFormat(ctx, "bloc=%02x lng=%02x %s", expectedType, length, name.c_str());
  return status::kContinue;
}

StatusCode vg5000K7ToWav(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette VG5000 : k7 ---> wav");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToWav);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::Vg5000});
  if (r != status::kContinue) return r;
  // An image that does not open with a run of type bytes (another machine's, or one too short
  // to start a block) holds no VG5000 block.
  const int first = ctx.input->get();
  int run = first == kHeaderType || first == kDataType ? 1 : 0;
  while (run > 0 && run < kTypeBytes && ctx.input->get() >= 0) ++run;
  ctx.input->seek(0);
  if (run < kTypeBytes) return status::kNoValidImageBlock;
  writeWavHeader(ctx);
  Vg5000Playback playback;
  int wholeBlocks = 0;
  std::int64_t lastEnd = 0;
  for (int type = kHeaderType;; type = type == kHeaderType ? kDataType : kHeaderType) {
    r = writeVg5000Block(ctx, playback, type);
    if (r != status::kContinue) break;
    ++wholeBlocks;
    lastEnd = ctx.input->tell();
    if (type == kDataType) r = checkWavPlayback(ctx);
    if (r != status::kContinue) break;
  }
  // A cut last block costs only itself: the whole blocks before it are played.
  if (r == status::kTruncatedInput && wholeBlocks > 0) {
    noteImageCut(ctx, wholeBlocks, lastEnd);
    r = status::kEndOfInput;
  }
  return finishWav(ctx, kTrailingSilence, r);
}

}  // namespace ferrotape
