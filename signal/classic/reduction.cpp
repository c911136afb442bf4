// The classic front end's first stage run on its own: a recording reduced to one unsigned byte
// per sample frame, in a scratch file.
#include <cstdint>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/audio_input.h"
#include "signal/classic/classic_front_end.h"
#include "signal/front_end.h"
#include "signal/recording_input.h"

namespace ferrotape {

namespace {

constexpr std::size_t kChunk = 1 << 16;

}  // namespace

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
    if (scratchWriteFailed(ctx)) return status::kScratchWriteFailed;
    if (got < bytes.size()) break;
  }
  reader = signal::AudioReader();  // libsndfile lets go of the stream before it closes
  ctx.input->close();
  return status::kContinue;
}

}  // namespace ferrotape
