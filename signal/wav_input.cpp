// First stage of the front end: a recording reduced to one unsigned byte per sample frame.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/audio_input.h"
#include "signal/classic/classic_front_end.h"
#include "signal/front_end.h"

namespace ferrotape {

namespace {

// Frames asked for in one read, 65536. A read that brings fewer is taken as the end of the
// recording.
constexpr std::size_t kChunk = 1 << 16;

}  // namespace

// Leaves `reader` open on the recording for the caller to read from and fills in the context's
// rate and frame size. A status other than kContinue means that the reader must not be used.
StatusCode openRecording(ConversionContext& ctx, signal::AudioReader& reader,
                         const char* modeLine) {
  // Cleared before the first return, so a failed open never leaves an earlier recording's figures
  // behind.
  ctx.bytesPerSample = 0;
  ctx.sampleRate = 0;
  if (!isOpen(ctx.input)) return status::kBadWavStructure;

  std::string reason;
  StatusCode r = signal::AudioReader::open(ctx.input, ctx.options, reader, &reason);
  if (r != status::kContinue) {
    logLine(ctx, reason);
    return r;
  }
  const signal::AudioFormatInfo& info = reader.info();
  ctx.sampleRate = info.sampleRate;
  ctx.bytesPerSample = info.bytesPerFrame;

  logFormat(ctx, "Nombre d'octets par echantillon : %i", ctx.bytesPerSample);
  logFormat(ctx, "Nombre d'echantillons par seconde : %i", ctx.sampleRate);
  if (!info.plainPcmWav) logLine(ctx, info.description);
  // A negative channel means that all are mixed. The last channel gets no line, so a mono file
  // (channel 0 of 1) logs nothing here. The literal is split because the e after \xE9 would be
  // read as one more hex digit.
  if (reader.channel() < 0)
    logFormat(ctx,
              "Voies m\xE9lang\xE9"
              "es : %i",
              info.channels);
  else if (reader.channel() != info.channels - 1)
    logFormat(ctx,
              "Voie utilis\xE9"
              "e : %i sur %i",
              reader.channel() + 1, info.channels);
  if (modeLine != nullptr) logLine(ctx, modeLine);
  logLine(ctx, "Analyse du fichier .wav, patientez...");
  return status::kContinue;
}

void reportReadProgress(ConversionContext& ctx, const signal::AudioReader& reader) {
  const std::int64_t frames = reader.info().frames;
  if (ctx.host && frames > 0)
    ctx.host->progress(
        std::min(1.0, static_cast<double>(reader.position()) / static_cast<double>(frames)));
}

StatusCode reduceWavInput(ConversionContext& ctx) {
  signal::AudioReader reader;
  StatusCode r = openRecording(ctx, reader, nullptr);
  if (r != status::kContinue) return r;

  r = createScratchFile(ctx, signal::kReducedFile, ctx.scratch);
  if (r != status::kContinue) return r;
  ByteStream& out = *ctx.scratch;

  std::vector<std::uint8_t> bytes(kChunk);
  for (;;) {
    std::size_t got = reader.readReduced(bytes.data(), bytes.size());
    out.write(bytes.data(), got);
    reportReadProgress(ctx, reader);
    // Tested after the write, so the short last block is kept: 70000 frames come as 65536, then
    // 4464. An exact multiple of 65536 takes one more read, of 0 bytes.
    if (got < bytes.size()) break;
  }
  reader = signal::AudioReader();  // libsndfile lets go of the stream before it closes
  ctx.input->close();
  return status::kContinue;
}

}  // namespace ferrotape
