#include "signal/wav_writer.h"

#include <cstdint>

#include "core/status_table.h"
#include "core/stop.h"

namespace ferrotape {

namespace {

constexpr std::uint8_t kHeader[kWavHeaderSize] = {
    'R',  'I',  'F', 'F', 0,    0,    0,   0,                 // RIFF size, set by finishWav
    'W',  'A',  'V', 'E', 'f',  'm',  't', ' ', 16, 0, 0, 0,  // format chunk size
    1,    0,    1,   0,                                       // PCM, mono
    0x44, 0xAC, 0,   0,   0x44, 0xAC, 0,   0,                 // 44100 samples and bytes per second
    1,    0,    8,   0,                                       // block align 1, 8 bits
    'd',  'a',  't', 'a', 0,    0,    0,   0,                 // data size, set by finishWav
};

}  // namespace

void writeWavHeader(ConversionContext& ctx) { ctx.output->write(kHeader, sizeof kHeader); }

StatusCode checkWavPlayback(ConversionContext& ctx) {
  if (stopRequested()) return status::kInterrupted;
  if (ctx.output && ctx.output->tell() > kLargestWavFile) return status::kWavTooLarge;
  return status::kContinue;
}

StatusCode finishWav(ConversionContext& ctx, int trailingSamples, StatusCode status) {
  ByteStream& out = *ctx.output;
  if (status == status::kWavTooLarge || status == status::kInterrupted) return status;
  if (trailingSamples > 0) out.fill(kSilenceLevel, static_cast<std::size_t>(trailingSamples));
  if (status != status::kEndOfInput) return status;
  // The sizes would wrap: the recording is refused rather than written with a false header.
  if (out.tell() > kLargestWavFile) return status::kWavTooLarge;
  auto length = static_cast<std::uint64_t>(out.tell());
  out.seek(4);
  putLe32(out, static_cast<std::uint32_t>(length - 8));
  out.seek(40);
  putLe32(out, static_cast<std::uint32_t>(length - kWavHeaderSize));
  return status;
}

}  // namespace ferrotape
