// First stage of the front end: a WAV recording reduced to one unsigned byte per sample frame.
#include <array>
#include <cstdint>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"

namespace ferrotape {

namespace {

constexpr std::size_t kChunk = 1 << 16;

}  // namespace

StatusCode reduceWavInput(ConversionContext& ctx) {
  ctx.bytesPerSample = 0;
  ctx.sampleRate = 0;
  if (!isOpen(ctx.input)) return status::kBadWavStructure;
  ByteStream& in = *ctx.input;

  // Only three fixed places of the header are read; nothing else of it is trusted or needed.
  if (in.size() < signal::kShortestWav) return status::kBadWavStructure;
  in.seek(signal::kWaveTagOffset);
  for (char c : {'W', 'A', 'V', 'E'})
    if (in.get() != static_cast<unsigned char>(c)) return status::kBadWavStructure;
  in.seek(signal::kSampleRateOffset);
  std::int32_t rate = 0;
  for (int i = 0; i < 3; ++i) rate |= (in.get() & 0xFF) << (8 * i);
  ctx.sampleRate = rate;
  in.seek(signal::kBlockAlignOffset);
  ctx.bytesPerSample = in.get() & 0xFF;
  // 8-bit samples are unsigned whatever the number of channels; only wider ones are signed.
  in.seek(signal::kBitsPerSampleOffset);
  const bool eightBitSamples = in.get() == 8 && in.get() == 0;

  logFormat(ctx, "Nombre d'octets par echantillon : %i", ctx.bytesPerSample);
  logFormat(ctx, "Nombre d'echantillons par seconde : %i", ctx.sampleRate);
  logLine(ctx, "Analyse du fichier .wav, patientez...");

  StatusCode r = createScratchFile(ctx, signal::kReducedFile, ctx.scratch);
  if (r != status::kContinue) return r;
  ByteStream& out = *ctx.scratch;

  const auto frame = static_cast<std::size_t>(ctx.bytesPerSample);
  if (frame > 0) {
    in.seek(signal::kSampleDataOffset);
    // Whole frames per chunk, so that a frame never straddles two reads.
    const std::size_t framesPerChunk = kChunk / frame;
    std::array<std::uint8_t, kChunk> buffer;
    std::array<std::uint8_t, kChunk> reduced;
    // A frame's last byte is the most significant byte of its last channel; above one byte
    // per frame it is signed and becomes offset binary, unless the samples are 8-bit ones
    // (an 8-bit stereo recording).
    const std::uint8_t offset = frame > 1 && !eightBitSamples ? 0x80 : 0x00;
    for (;;) {
      std::size_t got = in.read(buffer.data(), framesPerChunk * frame);
      std::size_t frames = got / frame;
      const std::uint8_t* last = buffer.data() + frame - 1;
      for (std::size_t i = 0; i < frames; ++i, last += frame)
        reduced[i] = static_cast<std::uint8_t>(*last + offset);
      out.write(reduced.data(), frames);
      if (got < framesPerChunk * frame) break;  // end of file; a partial frame is dropped
    }
  }
  in.close();
  return status::kContinue;
}

}  // namespace ferrotape
