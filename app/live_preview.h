// The blocks of a recording in progress, as the decoding it will get finds them. One decoding
// runs on a thread of its own for the whole recording: the classic front end cuts each new
// piece of the recording into half-waves, and the machine's decoder reads them from a stream
// that waits for more at its end, so that each block is told once its last byte is read and no
// sample is decoded twice.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/conversions.h"

namespace ferrotape {

struct PreviewBlock {
  double seconds = 0;  // where it starts in the whole recording
  int type = 0;
  int length = 0;
  bool damaged = false;
  // The machine found by the automatic decoding (the preview's row is `decode`), else empty.
  std::string machine;
};

class LivePreview {
 public:
  // Told of each block once, in the order the decoding tells them, from the preview's thread;
  // blocksInStretch counts the blocks since the last silence of 2 s (1 for the first).
  using BlockSeen = std::function<void(const PreviewBlock&, int blocksInStretch)>;

  // row: a decoding (wav to image), or `decode`, which first finds the machine by the opening
  // of the recording as `decode` does. rate: the recording's.
  LivePreview(const ConversionInfo& row, int rate, const ConversionOptions& options,
              BlockSeen seen);
  ~LivePreview();
  LivePreview(const LivePreview&) = delete;
  LivePreview& operator=(const LivePreview&) = delete;

  // The recording's next samples (16-bit mono, as the recording file stores them), and whether
  // the meter heard a signal in them. Never waits for the decoding.
  void feed(std::span<const std::int16_t> samples, bool signal);
  // Waits until the decoding has read every sample fed so far and waits for more (tests and
  // benches, to know what was told by then).
  void settle();
  // The recording has ended: the decoding reads what is left and tells its last blocks; the
  // thread has ended when it returns.
  void finish();

  // Seconds of recording cut into half-waves by the preview, and the processor time its thread
  // used (its speed).
  double decodedSeconds() const;
  double busySeconds() const;

 private:
  friend class LiveReading;
  void work();
  // Waits for samples fed and not yet taken; false once the recording ended and all were taken.
  bool take(std::vector<std::int16_t>& samples);
  // How many blocks, this one included, since the last 2 s silence before `seconds`.
  int countInStretch(double seconds);

  const ConversionInfo& row_;
  const int rate_;
  ConversionOptions options_;
  BlockSeen seen_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::int16_t> pending_;  // fed, not yet taken by the preview's thread
  bool ended_ = false;
  bool waiting_ = false;  // the preview's thread waits for samples, having read all before
  bool stopped_ = false;  // the preview's thread has ended
  std::condition_variable settled_;
  std::int64_t fed_ = 0;
  std::int64_t silentFrames_ = 0;
  std::int64_t firstHeard_ = -1;             // the frame of the first signal heard
  std::vector<std::int64_t> stretchStarts_;  // frames where a signal came after 2 s of silence
  double decodedSeconds_ = 0;
  double busySeconds_ = 0;

  // The preview's thread alone.
  double lastToldSeconds_ = -1;
  int inStretch_ = 0;

  std::thread thread_;
};

}  // namespace ferrotape
