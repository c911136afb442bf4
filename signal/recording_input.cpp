// A recording opened for a front end: its format told in the log, its reading's progress.
#include "signal/recording_input.h"

#include <algorithm>
#include <cstdint>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/audio_input.h"

namespace ferrotape {

StatusCode openRecording(ConversionContext& ctx, signal::AudioReader& reader,
                         const char* modeLine) {
  // Cleared before anything can fail, so an early return leaves zeros here and not the figures of
  // an earlier recording.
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
  // A negative channel means a mix of them all. Otherwise the index counts from 0 and the last
  // channel goes unmentioned: mono logs nothing, while channel 0 of 2 logs "1 sur 2". The literals
  // are split because a hex escape would swallow the following "e" as another digit.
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
  // Without a frame count there is no share to tell, and the division would be by zero; a position
  // beyond the count is reported as 1.0.
  if (ctx.host && frames > 0)
    ctx.host->progress(
        std::min(1.0, static_cast<double>(reader.position()) / static_cast<double>(frames)));
}

}  // namespace ferrotape
