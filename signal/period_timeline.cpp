// The front end's own state: the decoder's band and the period stream's timeline.
#include "signal/period_timeline.h"

#include <algorithm>
#include <memory>

#include "core/context.h"
#include "signal/front_end.h"

namespace ferrotape {

namespace signal {

void PeriodTimeline::reset(double sampleRate, std::int64_t firstFrame) {
  rate_ = sampleRate;
  firstFrame_ = firstFrame;
  offsets_.clear();
  samples_.clear();
  nextDue_ = std::numeric_limits<std::int64_t>::min();
  skipped = 0;
  shift = 0;
}

bool PeriodTimeline::checkpoint(std::int64_t offset, std::int64_t& at, std::int64_t& sample) const {
  auto it = std::upper_bound(offsets_.begin(), offsets_.end(), offset);
  if (it == offsets_.begin()) return false;
  auto i = static_cast<std::size_t>(it - offsets_.begin() - 1);
  at = offsets_[i];
  sample = samples_[i];
  return true;
}

FrontEndState& frontEndState(ConversionContext& ctx) {
  if (!ctx.frontEnd) ctx.frontEnd = std::make_shared<FrontEndState>();
  return *ctx.frontEnd;
}

}  // namespace signal

void setSignalBand(ConversionContext& ctx, signal::SignalBand band) {
  signal::FrontEndState& state = signal::frontEndState(ctx);
  // A band that makes no sense keeps the default rather than building unstable filters.
  if (!(band.lowHz > 0) || !(band.highHz > band.lowHz)) return;
  state.band = band;
  state.hasBand = true;
}

signal::SignalBand signalBand(const ConversionContext& ctx) {
  if (ctx.frontEnd && ctx.frontEnd->hasBand) return ctx.frontEnd->band;
  return signal::kDefaultSignalBand;
}

double periodStreamSeconds(const ConversionContext& ctx, std::int64_t periodOffset) {
  if (!ctx.frontEnd || !ctx.frontEnd->timelineReady || periodOffset < 0) return 0.0;
  const signal::PeriodTimeline& t = ctx.frontEnd->timeline;
  if (!(t.sampleRate() > 0)) return 0.0;
  const std::int64_t raw = periodOffset + t.skipped;
  std::int64_t at = 0;
  std::int64_t sample = 0;
  if (!t.checkpoint(raw, at, sample)) return static_cast<double>(t.firstFrame()) / t.sampleRate();
  // From the checkpoint on, the decoder's own stream gives the lengths; its position is put
  // back so that the decoder does not notice.
  if (isOpen(ctx.input) && raw > at) {
    ByteStream& in = *ctx.input;
    const std::int64_t saved = in.tell();
    if (in.seek(at - t.skipped)) {
      for (std::int64_t o = at; o < raw; ++o) {
        int b = in.get();
        if (b < 0) break;
        if (b == 0) {
          sample += signal::kMarkerSamples;  // a pad would be 0: off by at most one marker
          continue;
        }
        sample += b + ((o & 1) ? -t.shift : t.shift);
      }
    }
    in.seek(saved);
  }
  return static_cast<double>(sample + t.firstFrame()) / t.sampleRate();
}

}  // namespace ferrotape
