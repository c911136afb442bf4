// The recording's envelope for pictures of a decoding: the peak level of each stretch of time,
// kept during the front end's one pass over the samples, in bounded memory for any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/context.h"

namespace ferrotape::signal {

// Whether the front ends should measure the envelope for this host.
inline bool envelopeWanted(const ConversionHost* host) {
  return host != nullptr && host->wantsSignalEnvelope();
}

class EnvelopeMeter {
 public:
  // Never more points than this: when full, neighbours are merged and the stretch doubles.
  static constexpr std::size_t kMostPoints = 2048;

  // firstFrame: the recording's frame of the first sample pushed, so that times count from the
  // recording's start as the block times do.
  EnvelopeMeter(double sampleRate, std::int64_t firstFrame);

  // 8-bit samples around the zero line (128 is silence).
  void push(const std::uint8_t* samples, std::size_t count);
  // 32-bit samples (full scale 2^31), as the audio reader gives them; measured to 1/32768.
  void push(const std::int32_t* samples, std::size_t count);

  double secondsPerPoint() const;
  std::int64_t framesPerPoint() const { return framesPerPoint_; }
  // The peaks so far, 0 to 1 of full scale; the last one may cover a shorter stretch.
  std::vector<float> peaks() const;
  // Gives the peaks to the host; nothing without a host or a sample rate.
  void send(ConversionHost* host) const;

 private:
  // count frames whose highest level is peak.
  void add(std::int64_t count, float peak);
  void closePoint();

  double rate_;
  std::int64_t framesPerPoint_;
  std::vector<float> points_;
  float current_ = 0;        // peak of the point being filled
  std::int64_t filled_ = 0;  // frames in it so far
};

}  // namespace ferrotape::signal
