// Where each byte of the period stream comes from in the recording, and the stream while a front
// end makes it.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/context.h"

namespace ferrotape::signal {

// A sparse index from period-stream offsets to sample positions. A checkpoint is kept at the
// first length after every run of 0 bytes (markers lose the remainder of a long half-wave, and
// pads take no time) and at least every kTimelineStride bytes; in between, the lengths add up.
class PeriodTimeline {
 public:
  static constexpr std::int64_t kStride = 1024;

  void reset(double sampleRate, std::int64_t firstFrame);
  // The stream's next byte is the half-wave starting at this sample (of the samples the front
  // end saw; firstFrame is added on lookup). Call before writing each nonzero length.
  // Inline: called for every half-wave, it mostly has nothing to do.
  void length(std::int64_t offset, std::int64_t startSample, bool afterZero) {
    if (!afterZero && offset < nextDue_) return;
    offsets_.push_back(offset);
    samples_.push_back(startSample);
    nextDue_ = offset + kStride;
  }

  // The checkpoint at or before offset; false when there is none.
  bool checkpoint(std::int64_t offset, std::int64_t& at, std::int64_t& sample) const;
  double sampleRate() const { return rate_; }
  std::int64_t firstFrame() const { return firstFrame_; }
  std::size_t checkpointCount() const { return offsets_.size(); }

  // Set by the asymmetry stage: the stream the decoder reads drops `skipped` raw bytes and
  // moves positive (even raw offset) lengths by -shift and negative ones by +shift.
  std::int64_t skipped = 0;
  int shift = 0;

 private:
  double rate_ = 0;
  std::int64_t firstFrame_ = 0;
  std::vector<std::int64_t> offsets_;
  std::vector<std::int64_t> samples_;
  // The offset from which a checkpoint is due again (the last one's plus kStride).
  std::int64_t nextDue_ = std::numeric_limits<std::int64_t>::min();
};

// The period stream while a front end makes it: the stream, its timeline, and the asymmetry
// when the writer measured it on the way (so that balancing need not read the stream again).
struct PeriodRun {
  StreamHandle periods;
  std::shared_ptr<PeriodTimeline> timeline = std::make_shared<PeriodTimeline>();
  bool asymmetryKnown = false;
  int asymmetry = 0;
};

}  // namespace ferrotape::signal
