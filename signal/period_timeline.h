// Where each byte of the period stream lies in the recording. The stream alone cannot tell it
// (a 0 byte is either a gap marker of 256 samples or the padding of a half-wave onto its
// offset), so the front end notes, while it writes the stream, the sample position of every
// 256th byte and which 0 bytes are markers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

namespace ferrotape {

class PeriodTimeline {
 public:
  static constexpr std::int64_t kStride = 256;

  // Called by the writer of the stream, for each byte in order: sampleStart is the sample
  // where the half-wave of that byte starts.
  // A marker stands for 256 samples; the last of a run also for `extra`, the rest of the
  // silence, which the stream drops.
  void noteByte(std::int64_t offset, std::int64_t sampleStart, bool marker,
                std::int64_t extra = 0) {
    if (extra > 0) extras_.push_back({offset, extra});
    if (offset % kStride == 0) checkpoints_.push_back(sampleStart);
    if (offset == 1) secondStart_ = sampleStart;
    const auto word = static_cast<std::size_t>(offset / 64);
    if (word >= markers_.size()) markers_.resize(word + 1, 0);
    if (marker) markers_[word] |= std::uint64_t{1} << (offset % 64);
  }
  // The balancing pass drops `dropped` leading bytes and moves nonzero lengths by -shift at
  // even and +shift at odd offsets of the written stream.
  void setBalance(int dropped, int shift) {
    dropped_ = dropped;
    shift_ = shift;
  }
  void setSampleRate(std::int32_t rate) { sampleRate_ = rate; }

  // The sample where the half-wave at offset of the current (balanced) stream starts; reads
  // the stream, whose position it keeps.
  std::int64_t samplePosition(ByteStream& stream, std::int64_t offset) const;
  double seconds(ByteStream& stream, std::int64_t offset) const;

 private:
  bool isMarker(std::int64_t offset) const {
    const auto word = static_cast<std::size_t>(offset / 64);
    return word < markers_.size() && (markers_[word] >> (offset % 64) & 1) != 0;
  }

  std::int64_t extraAt(std::int64_t offset) const;

  struct Extra {
    std::int64_t offset;
    std::int64_t samples;
  };
  std::vector<Extra> extras_;  // in offset order
  std::vector<std::int64_t> checkpoints_;
  std::vector<std::uint64_t> markers_;
  std::int64_t secondStart_ = 0;
  int dropped_ = 0;
  int shift_ = 0;
  std::int32_t sampleRate_ = 0;
};

}  // namespace ferrotape
