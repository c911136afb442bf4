#include "vg5000/basicode_salvage.h"

#include <algorithm>
#include <cmath>

#include "core/stop.h"
#include "vg5000/basicode.h"

namespace ferrotape::basicode {

namespace {

constexpr int kHalvesPerBit = 4;  // a 1 bit: four quarters; a 0 bit: two halves of two
constexpr int kBitsPerByte = 1 + 8 + kStopBits;
// More idle 1 bits than this after a byte is the trailer (writers idle a few bits at most, the
// trailer lasts seconds).
constexpr int kLongestIdleBits = 1200;
// A byte must start within this share of a byte of a whole number of bytes from the last one
// read: a bit is 1/11 of a byte, and wow may move the grid over a dropout.
constexpr double kFramingSlack = 0.3;
// Bytes read whole in a row that show the framing found again: noise seldom frames three.
constexpr int kFramingBytes = 3;
// How far past a failed byte the framing is looked for: longer than any dropout that leaves
// a program worth voting.
constexpr double kLongestDamageSeconds = 2.0;
// The weight of the byte read last before a failure: damage is seen a little after it begins.
constexpr float kBeforeDamageWeight = 0.5f;

class Salvage {
 public:
  Salvage(PeriodStream& periods, double quarter) : periods_(periods), quarter_(quarter) {}

  // One byte from offset `at`, its start bit's first half-wave: its value (-1 on a framing
  // error), and the offset of the next byte's start bit past the stop bits and any idle bits
  // (-1 when a gap or the end came first: gapAt() is then its offset). `idle` tells how many 1
  // bits followed the stop bits.
  int byteAt(std::int64_t at, std::int64_t& next, int& idle) {
    next = -1;
    if (!periods_.seek(at)) return -1;
    if (!isLong(half()) || !isLong(half())) return -1;
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const int v = half();
      if (v <= 0) return -1;
      if (isLong(v)) {
        if (!isLong(half())) return -1;
        continue;
      }
      for (int i = 0; i < kHalvesPerBit - 1; ++i)
        if (!isShort(half())) return -1;
      value |= 1 << bit;
    }
    int shorts = 0;
    for (;;) {
      const std::int64_t here = periods_.tell();
      const int v = half();
      if (v <= 0) {
        // A gap or the end after the stop bits: the byte stands.
        gapAt_ = here;
        idle = shorts / kHalvesPerBit - kStopBits;
        return shorts >= kStopBits * kHalvesPerBit ? value : -1;
      }
      if (isLong(v)) {
        if (shorts < kStopBits * kHalvesPerBit) return -1;
        next = here;
        idle = shorts / kHalvesPerBit - kStopBits;
        return value;
      }
      if (++shorts > (kStopBits + kLongestIdleBits) * kHalvesPerBit) {
        idle = kLongestIdleBits + 1;
        return value;
      }
    }
  }

  std::int64_t gapAt() const { return gapAt_; }

  // The offset where a trailer (kLeastLeader half-waves of 2400 Hz in a row) begins, from offset
  // `from` on while the units from `origin` stay within `latest`; -1 when none.
  std::int64_t trailerAfter(std::int64_t from, std::int64_t origin, double latest) {
    double sum = units(origin, from);
    periods_.seek(from);
    std::int64_t runFrom = from;
    int run = 0;
    for (std::int64_t o = from; sum <= latest; ++o) {
      const int v = periods_.get();
      if (v < 0) return -1;
      sum += v == 0 ? signal::kMarkerSamples : v;
      const bool quarter = v > 0 && 100.0 * std::abs(v - quarter_) <=
                                        kLeaderTolerancePercent * quarter_ + 100.0 * kLeaderJitter;
      if (!quarter) {
        run = 0;
        continue;
      }
      if (run++ == 0) runFrom = o;
      if (run >= kLeastLeader) return runFrom;
    }
    return -1;
  }

  double units(std::int64_t from, std::int64_t to) {
    if (periods_.hasTimeline())
      return (periods_.seconds(to) - periods_.seconds(from)) * periods_.sampleRate();
    double sum = 0;
    periods_.seek(from);
    for (std::int64_t o = from; o < to; ++o) {
      const int v = periods_.get();
      if (v < 0) break;
      sum += v == 0 ? signal::kMarkerSamples : v;
    }
    return sum;
  }

 private:
  int half() { return periods_.read(PeriodMode::HalfWaves); }
  // Long from 3/2 of the leader's mean half, as the half-wave reading judges.
  bool isLong(int v) const { return v > 0 && 100.0 * v >= kThresholdPercentOfMean * quarter_; }
  bool isShort(int v) const { return v > 0 && !isLong(v); }

  PeriodStream& periods_;
  const double quarter_;
  std::int64_t gapAt_ = -1;
};

}  // namespace

SalvagedProgram salvageProgram(PeriodStream& periods, std::int64_t first, double quarter) {
  SalvagedProgram out;
  if (!periods.isOpen() || first < 0 || !(quarter > 0)) return out;
  const std::int64_t saved = periods.tell();
  Salvage s(periods, quarter);
  const double nominal = kBitsPerByte * kHalvesPerBit * quarter;
  const std::int64_t size = periods.size();
  std::int64_t at = first;
  // The last byte read whole: its offset and index, which the bytes after a failure count from.
  std::int64_t goodAt = first;
  std::size_t goodIndex = 0;
  while (static_cast<std::int64_t>(out.bytes.size()) <= kLongestText + 2 && !stopRequested()) {
    std::int64_t next = -1;
    int idle = 0;
    const int value = s.byteAt(at, next, idle);
    if (value >= 0) {
      goodAt = at;
      goodIndex = out.bytes.size();
      out.bytes.push_back(static_cast<std::uint8_t>(value));
      out.weights.push_back(1.0f);
      if (idle > kLongestIdleBits) break;  // the trailer
      // The check byte after the end byte, then 1 bits where a byte would start: the trailer,
      // which a click may break later on.
      const std::size_t n = out.bytes.size();
      if (idle >= kBitsPerByte && n >= 3 && out.bytes[n - 2] == kEndByte) break;
      if (next >= 0) {
        at = next;
        continue;
      }
      // A gap: the bytes after it, if any, are found as after a byte that failed.
      at = s.gapAt();
    }
    // The byte length the bytes read measure, from far enough apart.
    const double due =
        goodIndex >= 10 ? s.units(first, goodAt) / static_cast<double>(goodIndex) : nominal;
    if (!(due > 0)) break;
    const std::size_t failed = out.bytes.size();
    const double latest = s.units(goodAt, at) + kLongestDamageSeconds * periods.sampleRate();
    double units = s.units(goodAt, at);
    std::int64_t found = -1;
    std::size_t index = 0;
    for (std::int64_t o = at; o + 1 < size && found < 0; ++o) {
      periods.seek(o);
      const int h = periods.get();
      if (h < 0) break;
      units = h == 0 ? s.units(goodAt, o + 1) : units + h;
      if (units > latest) break;
      if (h == 0) continue;
      const double steps = units / due;
      const double whole = std::round(steps);
      if (std::fabs(steps - whole) > kFramingSlack || whole < 1) continue;
      index = goodIndex + static_cast<std::size_t>(whole);
      if (index <= failed) continue;
      // Framed bytes in a row from there, each followed at once by the next one, or by the
      // trailer.
      std::int64_t probe = o + 1;
      bool framed = true;
      for (int k = 0; k < kFramingBytes && framed; ++k) {
        std::int64_t after = -1;
        int idleBits = 0;
        framed = s.byteAt(probe, after, idleBits) >= 0;
        if (framed && idleBits > kLongestIdleBits) break;
        framed = framed && after >= 0 && idleBits == 0;
        probe = after;
      }
      if (framed) found = o + 1;
    }
    // The byte read last before the damage was read as it began: it may be spoiled already.
    if (goodIndex + 1 == failed)
      out.weights[goodIndex] = std::min(out.weights[goodIndex], kBeforeDamageWeight);
    if (found < 0) {
      // No byte framed again: when the trailer comes within reach, the bytes up to it were lost.
      const std::int64_t trailer = s.trailerAfter(at, goodAt, latest);
      if (trailer >= 0) {
        const double whole = std::round(s.units(goodAt, trailer) / due);
        const auto end = goodIndex + static_cast<std::size_t>(std::max(0.0, whole));
        if (end > failed) {
          out.lost += static_cast<int>(end - failed);
          out.bytes.resize(end, 0);
          out.weights.resize(end, 0.0f);
        }
      }
      break;
    }
    out.lost += static_cast<int>(index - failed);
    out.bytes.resize(index, 0);
    out.weights.resize(index, 0.0f);
    at = found;
  }
  periods.seek(saved);
  return out;
}

}  // namespace ferrotape::basicode
