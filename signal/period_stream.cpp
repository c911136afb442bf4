#include "signal/period_stream.h"

#include <cmath>

#include "core/conversion_run.h"
#include "signal/front_end.h"

namespace ferrotape {

std::string placeText(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  auto ms = static_cast<long long>(std::llround(seconds * 1000));
  return formatText(" a %02lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

PeriodStream PeriodStream::fromLengths(std::vector<std::uint8_t> lengths, std::int32_t rate,
                                       bool restored) {
  return PeriodStream(std::make_shared<ByteStream>(ByteStream::memory(std::move(lengths))), nullptr,
                      rate, restored);
}

double PeriodStream::seconds(std::int64_t offset) {
  if (!timeline_ || offset < 0) return 0.0;
  const signal::PeriodTimeline& t = *timeline_;
  if (!(t.sampleRate() > 0)) return 0.0;
  const std::int64_t raw = offset + t.skipped;
  std::int64_t at = 0;
  std::int64_t sample = 0;
  if (!t.checkpoint(raw, at, sample)) return static_cast<double>(t.firstFrame()) / t.sampleRate();
  // From the checkpoint on, the stream's own lengths add up; its position is put back so that
  // the decoder does not notice.
  if (isOpen() && raw > at) {
    ByteStream& in = *bytes_;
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

std::string PeriodStream::place(std::int64_t offset) { return placeText(seconds(offset)); }

}  // namespace ferrotape
