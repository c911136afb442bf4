// The restoring front end's stage: the recording read at full resolution, block by block, into
// the same period stream as the classic stage writes.
#include "signal/restoring_front_end.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/audio_input.h"
#include "signal/envelope_meter.h"
#include "signal/front_end.h"
#include "signal/period_timeline.h"
#include "signal/period_writer.h"

namespace ferrotape {

namespace {

constexpr std::size_t kBlockFrames = 8192;
constexpr float kFullScale = 1.0f / 2147483648.0f;
// The pairing that pairs fewer unlike halves wins only by this margin, and on enough pairs:
// a stream that says nothing either way keeps its polarity.
constexpr std::int64_t kLeastMismatches = 16;
// The stream counts half-waves in whole units: at low rates a unit of one sample rounds away
// what the crossings' fractional times tell (at 22050 Hz a 1-bit half-wave that lost a cycle
// and a 0-bit one after a 1 both come out as 3 and 7). There the stream counts in fractions of
// a sample, so that decoders read it as a recording at about this rate.
constexpr double kStreamRate = 44100.0;

// How many stream units a sample of the recording makes.
int streamScale(int sampleRate) {
  if (sampleRate <= 0 || sampleRate >= kStreamRate * 0.75) return 1;
  return static_cast<int>(kStreamRate / sampleRate + 0.5);
}

}  // namespace

StatusCode restoreHalfPeriods(ConversionContext& ctx, bool* inverted) {
  if (inverted) *inverted = false;
  signal::AudioReader reader;
  StatusCode r = openRecording(
      ctx, reader, "Mode de lecture : restauration du signal (filtre de bande, seuil adaptatif)");
  if (r != status::kContinue) return r;
  const signal::AudioFormatInfo& info = reader.info();

  r = createScratchFile(ctx, signal::kPeriodFile, ctx.scratch);
  if (r != status::kContinue) return r;

  const int scale = streamScale(info.sampleRate);
  signal::FrontEndState& state = signal::frontEndState(ctx);
  state.timeline.reset(static_cast<double>(info.sampleRate) * scale, reader.position() * scale);
  state.timelineReady = true;
  signal::PeriodWriter writer(*ctx.scratch, &state.timeline);
  signal::HalfWaveFinder finder(info.sampleRate, signalBand(ctx));
  signal::EnvelopeMeter envelope(info.sampleRate, reader.position());
  const bool metered = signal::envelopeWanted(ctx.host);

  std::vector<std::int32_t> raw(kBlockFrames);
  std::vector<float> samples(kBlockFrames);
  std::vector<signal::Crossing> crossings;
  crossings.reserve(kBlockFrames);
  std::int64_t last = 0;  // the previous crossing, rounded to a whole sample
  auto write = [&writer, &last, scale](const std::vector<signal::Crossing>& found) {
    for (const signal::Crossing& c : found) {
      auto at = static_cast<std::int64_t>(c.time * scale + 0.5);
      if (at <= last) at = last + 1;  // rounding never folds two crossings into one
      writer.halfWave(at - last, c.rising, last);
      last = at;
    }
  };
  for (;;) {
    std::size_t got = reader.read(raw.data(), raw.size());
    if (got == 0) break;
    if (metered) envelope.push(raw.data(), got);
    for (std::size_t i = 0; i < got; ++i) samples[i] = static_cast<float>(raw[i]) * kFullScale;
    crossings.clear();
    finder.push(samples.data(), got, crossings);
    write(crossings);
    if (ctx.host && info.frames > 0)
      ctx.host->progress(
          std::min(1.0, static_cast<double>(reader.position()) / static_cast<double>(info.frames)));
    if (got < raw.size()) break;
  }
  crossings.clear();
  finder.finish(crossings);
  write(crossings);
  if (metered) envelope.send(ctx.host);
  reader = signal::AudioReader();  // libsndfile lets go of the stream before it closes
  ctx.input->close();
  // The decoders read the stream's rate.
  ctx.sampleRate = saturate32(static_cast<std::int64_t>(ctx.sampleRate) * scale);

  // Full periods are two equal halves: when the other pairing matches them clearly better,
  // the recording's polarity is the other one.
  const std::int64_t asIs = writer.mismatched[0];
  const std::int64_t other = writer.mismatched[1];
  if (inverted && asIs >= kLeastMismatches && other * 3 < asIs * 2) *inverted = true;
  return status::kContinue;
}

}  // namespace ferrotape
