// The period stream: what a front end makes of a recording and a decoder reads. Half-wave
// lengths, positive half-waves at even offsets and negative ones at odd offsets, 0 for a pad
// or for each 256 units of a longer half-wave, with the timeline that places each offset in the
// recording.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_stream.h"
#include "core/context.h"
#include "signal/period_timeline.h"

namespace ferrotape {

namespace signal {

// The longest length one byte holds; longer half-waves become one 0 marker per this many units.
constexpr int kLongestHalfPeriod = 255;
constexpr int kMarkerSamples = 256;

}  // namespace signal

// " a 02:13.482": a place in the recording as it is appended to log lines.
std::string placeText(double seconds);

// How a decoder takes the stream: one half-wave at a time, or full periods (two halves summed).
enum class PeriodMode { HalfWaves = 1, FullPeriods = 2 };

class PeriodStream {
 public:
  PeriodStream() = default;
  // rate: units of the lengths per second (the recording's rate, or a multiple of it when the
  // front end counts in fractions of a sample). A null timeline places every offset at 0 s.
  // restored: made by the restoring front end, whose crossings hiss moves, so that a decoder
  // may read it its own way.
  PeriodStream(StreamHandle bytes, std::shared_ptr<const signal::PeriodTimeline> timeline,
               std::int32_t rate, bool restored = false)
      : bytes_(std::move(bytes)),
        timeline_(std::move(timeline)),
        rate_(rate),
        restored_(restored) {}
  // A stream of the given lengths, with no timeline (tests, and decoders fed by hand).
  static PeriodStream fromLengths(std::vector<std::uint8_t> lengths, std::int32_t rate,
                                  bool restored = false);

  bool isOpen() const { return bytes_ && bytes_->isOpen(); }
  // Units per second of the lengths: what a decoder measures its thresholds against.
  std::int32_t sampleRate() const { return rate_; }
  bool hasTimeline() const { return timeline_ != nullptr; }
  const std::shared_ptr<const signal::PeriodTimeline>& timeline() const { return timeline_; }
  bool restored() const { return restored_; }
  // Read while the recording is still coming in (a live preview): a read at the end waits for
  // more, so a decoder that measures a whole stretch of signal before its first block measures
  // its opening instead.
  bool live() const { return live_; }
  void setLive(bool live) { live_ = live; }

  // HalfWaves: the next byte, or -1 at the end. FullPeriods: the sum of the next two bytes, 0
  // when either is 0, -1 when the stream ends first (a lone last byte is consumed).
  // Inline: decoders call it once or twice per bit.
  int read(PeriodMode mode) {
    if (!bytes_) return -1;
    ByteStream& in = *bytes_;
    int first = in.get();
    if (first < 0 || mode != PeriodMode::FullPeriods) return first;
    int second = in.get();
    if (second < 0) return -1;
    return (first == 0 || second == 0) ? 0 : first + second;
  }
  int get() { return bytes_ ? bytes_->get() : -1; }
  std::int64_t tell() const { return bytes_ ? bytes_->tell() : 0; }
  bool seek(std::int64_t offset) { return bytes_ && bytes_->seek(offset); }
  std::int64_t size() { return bytes_ ? bytes_->size() : 0; }
  bool atEnd() { return tell() >= size(); }

  // Seconds from the start of the recording to the half-wave at this offset (0 without a
  // timeline). The read position is left where it was.
  double seconds(std::int64_t offset);
  // " a 02:13.482": that place as log lines append it.
  std::string place(std::int64_t offset);

  // The bytes themselves, for the stages that read them in bulk (histogram, asymmetry).
  const StreamHandle& bytes() const { return bytes_; }

 private:
  StreamHandle bytes_;
  std::shared_ptr<const signal::PeriodTimeline> timeline_;
  std::int32_t rate_ = 0;
  bool restored_ = false;
  bool live_ = false;
};

}  // namespace ferrotape
