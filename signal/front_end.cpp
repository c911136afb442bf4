// The front end's driver: every stage in order, the asymmetry line, the chart and the question.
#include "signal/front_end.h"

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "core/stop.h"

namespace ferrotape {

StatusCode prepareSignal(ConversionContext& ctx, int mode) {
  // A stop makes every read of a stage end early; the next stage would work on a cut stream.
  auto stopped = [](StatusCode r) { return r == status::kContinue && stopRequested(); };
  StatusCode r = reduceWavInput(ctx);
  if (stopped(r)) return status::kInterrupted;
  if (r != status::kContinue) return r;
  if (ctx.filterWav) {
    r = filterInput(ctx);
    if (stopped(r)) return status::kInterrupted;
    if (r != status::kContinue) return r;
  } else {
    ctx.input = ctx.scratch;
  }
  r = extractHalfPeriods(ctx);
  if (stopped(r)) return status::kInterrupted;
  if (r != status::kContinue) return r;
  r = correctAsymmetry(ctx, ctx.invertPhase ? 2 : 0);
  if (stopped(r)) return status::kInterrupted;
  if (r != status::kContinue) return r;
  if (ctx.invertPhase) ctx.messageText += " - Inversion de phase";
  if (ctx.filterWav) ctx.messageText += " - Filtre appliqu\xE9";
  logLine(ctx, ctx.messageText);
  showPeriodHistogram(ctx, mode);
  ctx.input->seek(0);
  return confirmContinue(ctx, 2);
}

}  // namespace ferrotape
