// The front end's driver: every stage in order, the asymmetry line, the chart and the question.
#include "signal/front_end.h"

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "core/stop.h"
#include "signal/period_timeline.h"
#include "signal/restoring_front_end.h"

namespace ferrotape {

StatusCode prepareSignal(ConversionContext& ctx, int mode) {
  return prepareSignal(ctx, mode, true);
}

StatusCode prepareSignal(ConversionContext& ctx, int mode, bool askToStart) {
  // A second run in one conversion starts from fresh scratch streams.
  for (StreamHandle* s : {&ctx.scratch, &ctx.averageScratch})
    if (*s && *s != ctx.input) (*s)->close();
  ctx.scratch.reset();
  ctx.averageScratch.reset();
  signal::frontEndState(ctx).asymmetryKnown = false;

  // A stop makes every read of a stage end early; the next stage would work on a cut stream.
  auto stopped = [](StatusCode r) { return r == status::kContinue && stopRequested(); };
  StatusCode r;
  bool invert = ctx.invertPhase;
  if (ctx.options.restore) {
    bool detected = false;
    r = restoreHalfPeriods(ctx, &detected);
    if (stopped(r)) return status::kInterrupted;
    if (r != status::kContinue) return r;
    if (!ctx.invertPhase) invert = detected;
  } else {
    r = extractHalfPeriodsFromRecording(ctx);
    if (stopped(r)) return status::kInterrupted;
    if (r != status::kContinue) return r;
  }
  r = correctAsymmetry(ctx, invert ? 2 : 0);
  if (stopped(r)) return status::kInterrupted;
  if (r != status::kContinue) return r;
  if (invert) ctx.messageText += " - Inversion de phase";
  if (invert && !ctx.invertPhase)
    ctx.messageText +=
        " d\xE9tect\xE9"
        "e";
  if (ctx.filterWav && !ctx.options.restore) ctx.messageText += " - Filtre appliqu\xE9";
  logLine(ctx, ctx.messageText);
  showPeriodHistogram(ctx, mode);
  ctx.input->seek(0);
  if (!askToStart) return status::kContinue;
  return confirmContinue(ctx, 2);
}

}  // namespace ferrotape
