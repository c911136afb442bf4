// Writes half-waves into the period stream: lengths 1..255, positive half-waves at even
// offsets and negative ones at odd offsets (a 0 pads a half-wave onto its place), one 0 marker
// per 256 samples of a longer half-wave. Both front ends write through it, and it keeps the
// stream's timeline.
#pragma once

#include <array>
#include <cstdint>

#include "core/byte_stream.h"
#include "signal/front_end.h"
#include "signal/period_timeline.h"

namespace ferrotape::signal {

class PeriodWriter {
 public:
  PeriodWriter(ByteStream& out, PeriodTimeline* timeline) : out_(out), timeline_(timeline) {}
  // The bytes still held go to the stream.
  ~PeriodWriter() { flush(); }
  PeriodWriter(const PeriodWriter&) = delete;
  PeriodWriter& operator=(const PeriodWriter&) = delete;

  // A half-wave of `length` samples that started at sample `start`; `negative` when the signal
  // was below the line during it.
  void halfWave(std::int64_t length, bool negative, std::int64_t start) {
    if (length >= kMarkerSamples) {
      std::int64_t markers = length / kMarkerSamples;
      flush();
      out_.fill(0, static_cast<std::size_t>(markers));
      written_ += markers;
      afterZero_ = true;
      previous_ = 0;
      return;
    }
    // Half-waves come by the million: they gather here and go to the stream in blocks.
    if (held_ + 2 > buffer_.size()) flush();
    if ((written_ % 2 == 0) == negative) {
      buffer_[held_++] = 0;
      ++written_;
      afterZero_ = true;
      previous_ = 0;
    }
    if (timeline_) timeline_->length(written_, start, afterZero_);
    afterZero_ = false;
    buffer_[held_++] = static_cast<std::uint8_t>(length);
    lengthSums[written_ & 1] += length;
    ++lengthCounts[written_ & 1];
    ++written_;
    countPair(length, negative);
  }

  std::int64_t written() const { return written_; }

  // Sends the bytes held to the stream; before the stream is read.
  void flush() {
    if (held_ == 0) return;
    out_.write(buffer_.data(), held_);
    held_ = 0;
  }

  // Pairs of neighbouring halves of clearly different lengths, counted for each way of pairing
  // the stream into full periods: [0] positive half first, [1] negative half first. A bit is a
  // full period of two equal halves, so the right pairing has few.
  std::int64_t mismatched[2] = {0, 0};
  // The lengths written (markers and pads left out) at even [0] and odd [1] offsets, and how
  // many: what the asymmetry is measured from.
  std::int64_t lengthSums[2] = {0, 0};
  std::int64_t lengthCounts[2] = {0, 0};

 private:
  void countPair(std::int64_t length, bool negative) {
    if (previous_ > 0) {
      std::int64_t lo = previous_ < length ? previous_ : length;
      std::int64_t hi = previous_ < length ? length : previous_;
      // The current half closes a pair that started with the previous one, whose sign is the
      // other: a negative one now means the pair started positive.
      // Counted without a branch: which way it goes is the signal's to decide.
      mismatched[negative ? 0 : 1] += hi * 5 > lo * 7 ? 1 : 0;
    }
    previous_ = length;
  }

  ByteStream& out_;
  PeriodTimeline* timeline_;
  std::int64_t written_ = 0;
  bool afterZero_ = true;
  std::int64_t previous_ = 0;
  std::array<std::uint8_t, 4096> buffer_;
  std::size_t held_ = 0;
};

}  // namespace ferrotape::signal
