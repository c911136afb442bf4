#include "signal/period_timeline.h"

#include <algorithm>

#include "signal/front_end.h"

namespace ferrotape {

std::int64_t PeriodTimeline::samplePosition(ByteStream& stream, std::int64_t offset) const {
  if (checkpoints_.empty() || offset < 0) return 0;
  // Offsets of the stream as it was written, before balancing.
  const std::int64_t written = offset + dropped_;
  const auto index =
      std::min<std::int64_t>(written / kStride, static_cast<std::int64_t>(checkpoints_.size()) - 1);
  std::int64_t position = checkpoints_[static_cast<std::size_t>(index)];
  const std::int64_t saved = stream.tell();
  std::int64_t from = index * kStride;
  stream.seek(std::max<std::int64_t>(from - dropped_, 0));
  // The first byte was dropped by the balancing: its length is not in the stream any more.
  if (from < dropped_) {
    from = dropped_;
    position = secondStart_;
  }
  for (std::int64_t o = from; o < written; ++o) {
    int v = stream.get();
    if (v < 0) break;
    if (v == 0) {
      if (isMarker(o)) position += signal::kMarkerSamples + extraAt(o);
      continue;
    }
    position += v + ((o & 1) ? -shift_ : shift_);
  }
  stream.seek(saved);
  return position;
}

std::int64_t PeriodTimeline::extraAt(std::int64_t offset) const {
  auto it = std::lower_bound(extras_.begin(), extras_.end(), offset,
                             [](const Extra& e, std::int64_t o) { return e.offset < o; });
  return it != extras_.end() && it->offset == offset ? it->samples : 0;
}

double PeriodTimeline::seconds(ByteStream& stream, std::int64_t offset) const {
  if (sampleRate_ <= 0) return 0;
  return static_cast<double>(samplePosition(stream, offset)) / sampleRate_;
}

double periodStreamSeconds(const ConversionContext& ctx, std::int64_t periodOffset) {
  if (!ctx.timeline || !isOpen(ctx.input)) return 0;
  return ctx.timeline->seconds(*ctx.input, periodOffset);
}

}  // namespace ferrotape
