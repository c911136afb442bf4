// The front end's driver: every stage in order, the asymmetry line, the chart and the question.
#include "signal/front_end.h"

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "core/stop.h"
#include "signal/classic/classic_front_end.h"
#include "signal/period_balance.h"
#include "signal/period_histogram.h"
#include "signal/restoring/restoring_front_end.h"

namespace ferrotape {

StatusCode prepareSignal(ConversionContext& ctx, const FrontEndRequest& request,
                         PeriodStream& periods) {
  periods = PeriodStream();
  // A second run in one conversion starts from fresh scratch streams.
  for (StreamHandle* s : {&ctx.scratch, &ctx.averageScratch})
    if (*s) (*s)->close();
  ctx.scratch.reset();
  ctx.averageScratch.reset();
  // A band that makes no sense keeps the default rather than building unstable filters.
  const signal::SignalBand band = request.band.lowHz > 0 && request.band.highHz > request.band.lowHz
                                      ? request.band
                                      : signal::kDefaultSignalBand;

  // A stop makes every read of a stage end early; the next stage would work on a cut stream.
  auto stopped = [](StatusCode r) { return r == status::kContinue && stopRequested(); };
  signal::PeriodRun run;
  StatusCode r;
  bool invert = ctx.invertPhase;
  if (ctx.options.restore) {
    bool detected = false;
    r = restoreHalfPeriods(ctx, band, run, &detected);
    if (stopped(r)) return status::kInterrupted;
    if (r != status::kContinue) return r;
    if (!ctx.invertPhase) invert = detected;
  } else {
    r = extractHalfPeriodsFromRecording(ctx, run);
    if (stopped(r)) return status::kInterrupted;
    if (r != status::kContinue) return r;
  }
  r = correctAsymmetry(ctx, run, invert);
  if (stopped(r)) return status::kInterrupted;
  if (r != status::kContinue) return r;
  // The stream must be whole before anything reads it: a short one would pass for tape damage.
  if (scratchWriteFailed(ctx)) return status::kScratchWriteFailed;
  std::string line = formatText(
      "Dissym\xE9"
      "trie=%i",
      run.asymmetry);
  if (invert) line += " - Inversion de phase";
  if (invert && !ctx.invertPhase)
    line +=
        " d\xE9tect\xE9"
        "e";
  if (ctx.filterWav && !ctx.options.restore) line += " - Filtre appliqu\xE9";
  logLine(ctx, line);
  showPeriodHistogram(ctx, *run.periods, request.chart);
  // Going back to the start writes the stream's last bytes out.
  run.periods->seek(0);
  if (scratchWriteFailed(ctx)) return status::kScratchWriteFailed;
  periods = PeriodStream(run.periods, run.timeline, ctx.sampleRate, ctx.options.restore);
  if (!request.askToStart) return status::kContinue;
  return confirmContinue(ctx, 2);
}

}  // namespace ferrotape
