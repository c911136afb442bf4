// The period stream's timeline: where each offset of the stream lies in the recording.
#include "signal/period_timeline.h"

#include <algorithm>
#include <memory>

namespace ferrotape::signal {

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

}  // namespace ferrotape::signal
