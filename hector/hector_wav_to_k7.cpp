// Decoding of a Hector recording into a tape image.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "core/conversion_run.h"
#include "core/image_sink.h"
#include "core/log.h"
#include "core/status_table.h"
#include "hector/hector.h"
#include "hector/hector_k7.h"
#include "hector/hector_takes.h"
#include "signal/byte_result.h"
#include "signal/decode_driver.h"
#include "signal/decode_report.h"
#include "signal/front_end.h"
#include "signal/period_stream.h"
#include "signal/signal_band.h"

namespace ferrotape {

namespace {

using namespace hector;

using LengthCounts = std::array<std::int64_t, kLengthBins>;

bool nearPeak(int length, int peak, int near) { return std::abs(length - peak) <= near; }

// The first length with the highest count, among lengths far enough from the given peaks (-1
// for none). 0 when no such length was seen.
int highestPeak(const LengthCounts& counts, int apartFrom1, int apartFrom2, int near) {
  int peak = 0;
  std::int64_t best = 0;
  for (int length = 0; length < kLengthBins; ++length) {
    if (apartFrom1 >= 0 && nearPeak(length, apartFrom1, near)) continue;
    if (apartFrom2 >= 0 && nearPeak(length, apartFrom2, near)) continue;
    if (counts[static_cast<std::size_t>(length)] > best) {
      best = counts[static_cast<std::size_t>(length)];
      peak = length;
    }
  }
  return peak;
}

// The mean length of the half-waves within near of a peak.
double peakCentre(const LengthCounts& counts, int peak, int near) {
  std::int64_t n = 0;
  std::int64_t sum = 0;
  for (int length = std::max(peak - near, 1); length <= std::min(peak + near, kLengthBins - 1);
       ++length) {
    n += counts[static_cast<std::size_t>(length)];
    sum += counts[static_cast<std::size_t>(length)] * length;
  }
  return n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : peak;
}

// The three lengths of the tape found together: a 0's half-wave, a 1's about 1.9 times as
// long and a synchro cycle's about 2.9 times. On a long tape the synchro half-waves are a few
// per cent of all, and wow and hiss smear each bit length over several bins (split in two by a
// coupling's sag): the highest bins can then be two of one bit's, or a 1 and hiss. Matching the
// format's proportions over the whole histogram finds the lengths whatever their heights.
struct FormatPeaks {
  bool found = false;
  int zero = 0, one = 0, sync = 0;                        // the highest bin near each length
  double zeroCentre = 0, oneCentre = 0, syncCentre = 0;   // the mean lengths in the windows
  std::pair<int, int> zeroBins{}, oneBins{}, syncBins{};  // those windows and the synchro's
};

// Each length is looked for within this share of itself: wide enough for a deck's wow, a
// sample's rounding and the halves a coupling makes unequal, and as wide as leaves a gap
// between the 1's window and the synchro's (1.92 x 1.18 < 2.92 x 0.82).
constexpr double kFormatWindowShare = 0.18;
// The highest peaks' threshold is kept while its boundaries lie at least this share of the
// way from either length they part.
constexpr double kKeptBoundaryMargin = 0.1;
// A 0 is looked for down to this share of its length (a tape played a third fast), never down
// among the sample or two a half-wave of hiss lasts.
constexpr double kShortestZeroShare = 0.75;

class LengthWindows {
 public:
  explicit LengthWindows(const LengthCounts& counts) {
    for (int i = 0; i < kLengthBins; ++i)
      prefix_[static_cast<std::size_t>(i) + 1] =
          prefix_[static_cast<std::size_t>(i)] + counts[static_cast<std::size_t>(i)];
  }
  // The bins of the window around length c.
  static std::pair<int, int> bins(double c) {
    const double r = std::max(1.0, c * kFormatWindowShare);
    return {std::max(1, static_cast<int>(c - r + 0.5)),
            std::min(kLengthBins - 1, static_cast<int>(c + r + 0.5))};
  }
  std::int64_t count(int from, int to) const {
    if (to < from) return 0;
    return prefix_[static_cast<std::size_t>(to) + 1] - prefix_[static_cast<std::size_t>(from)];
  }
  std::int64_t around(double c) const {
    const auto [from, to] = bins(c);
    return count(from, to);
  }

 private:
  std::array<std::int64_t, kLengthBins + 1> prefix_{};
};

FormatPeaks findFormatPeaks(const LengthCounts& counts, int shortestZero) {
  const LengthWindows w(counts);
  constexpr double oneShare = static_cast<double>(kHalfCycleOne) / kHalfCycleZero;
  constexpr double syncShare = static_cast<double>(kHalfCycleSync) / kHalfCycleZero;
  // A window denser than the stretch between it and the next: a peak, not a smear's slope.
  auto denser = [&](double c, int gapFrom, int gapTo) {
    const auto [from, to] = LengthWindows::bins(c);
    const std::int64_t gap = w.count(gapFrom, gapTo);
    return gapTo < gapFrom || w.count(from, to) * (gapTo - gapFrom + 1) > gap * (to - from + 1);
  };
  auto fits = [&](double z) {
    const auto zeroBins = LengthWindows::bins(z);
    const auto oneBins = LengthWindows::bins(z * oneShare);
    const auto syncBins = LengthWindows::bins(z * syncShare);
    if (syncBins.second >= kLengthBins - 1) return false;
    // At a few samples a half-wave the windows, a sample wide at least, may overlap: one bin
    // would count for two lengths.
    if (zeroBins.second >= oneBins.first || oneBins.second >= syncBins.first) return false;
    // A tape's every block has its synchro cycles: at least one block's worth.
    if (w.count(syncBins.first, syncBins.second) < 2 * kBlockSyncCycles) return false;
    return denser(z, zeroBins.second + 1, oneBins.first - 1) &&
           denser(z * oneShare, zeroBins.second + 1, oneBins.first - 1) &&
           denser(z * syncShare, oneBins.second + 1, syncBins.first - 1);
  };
  // The candidate whose three lengths hold the most half-waves, with both bits seen.
  double best = 0;
  std::int64_t bestScore = 0;
  for (double z = std::max(shortestZero, 2); z * syncShare < kLengthBins - 1; z += 0.25) {
    const std::int64_t zeros = w.around(z);
    const std::int64_t ones = w.around(z * oneShare);
    if (zeros == 0 || ones == 0) continue;
    const std::int64_t score = zeros + ones + w.around(z * syncShare);
    if (score > bestScore && fits(z)) {
      bestScore = score;
      best = z;
    }
  }
  FormatPeaks out;
  if (bestScore == 0) return out;
  auto centre = [&](double c) {
    const auto [from, to] = LengthWindows::bins(c);
    std::int64_t sum = 0;
    for (int i = from; i <= to; ++i) sum += counts[static_cast<std::size_t>(i)] * i;
    const std::int64_t n = w.count(from, to);
    return n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : c;
  };
  auto highest = [&](double c) {
    const auto [from, to] = LengthWindows::bins(c);
    int at = from;
    for (int i = from; i <= to; ++i)
      if (counts[static_cast<std::size_t>(i)] > counts[static_cast<std::size_t>(at)]) at = i;
    return at;
  };
  out.found = true;
  out.zeroBins = LengthWindows::bins(best);
  out.oneBins = LengthWindows::bins(best * oneShare);
  out.syncBins = LengthWindows::bins(best * syncShare);
  out.zeroCentre = centre(best);
  out.oneCentre = centre(best * oneShare);
  out.syncCentre = centre(best * syncShare);
  out.zero = highest(best);
  out.one = highest(best * oneShare);
  out.sync = highest(best * syncShare);
  return out;
}

// Nothing checks a Hector block but its bit count, so a bit read wrong with the right count
// would pass unseen. Such a bit shows in its period: one near the 0/1 boundary (hiss, hum), or
// plainly a 0's half and plainly a 1's (a click moved the crossing between them: a bit's halves
// are equal on the tape, and the bit read may be the wrong one of the two).
bool isDoubtfulBit(int high, int low, int threshold) {
  const int p = high + low;
  if (std::abs(p - 2 * threshold) * kDoubtfulPeriodShare < threshold) return true;
  const int shortest = std::min(high, low);
  const int longest = std::max(high, low);
  return shortest * kHalfShare < threshold * (kHalfShare - 1) &&
         longest * kHalfShare > threshold * (kHalfShare + 1);
}

bool isBitError(const ByteResult& b) {
  return b.status == status::kBitTooShort || b.status == status::kBitTooLong;
}

// The next byte of a block; bit errors are skipped, each one costing the period that failed.
// The first failure's offset goes to damageAt when given.
ByteResult readByteSkippingErrors(PeriodStream& periods, int threshold,
                                  std::int64_t* damageAt = nullptr,
                                  std::int64_t* doubtAt = nullptr) {
  for (;;) {
    const std::int64_t at = periods.tell();
    const ByteResult b = readHectorByte(periods, threshold, doubtAt);
    if (!isBitError(b)) return b;
    // The period that failed is the last one read.
    if (damageAt && *damageAt < 0) *damageAt = std::max(at, periods.tell() - 2);
  }
}

// Past the rest of a damaged block, up to the synchro cycles of the next one, so that its
// leftover periods are not taken for the next length byte.
void skipToSync(PeriodStream& periods, int threshold) {
  int longOnes = 0;
  while (longOnes < 2) {
    int p = periods.read(PeriodMode::FullPeriods);
    if (p < 0) return;
    longOnes = p > 3 * threshold ? longOnes + 1 : 0;
  }
}

// Past the first synchro cycles in a row (as many as a block has): a Hector tape's first block
// follows them, and another machine's recording, which has none, gives no block. False at the
// end of the stream.
bool skipToFirstSync(PeriodStream& periods, int threshold) {
  int run = 0;
  while (run < kBlockSyncCycles) {
    const int p = periods.read(PeriodMode::FullPeriods);
    if (p <= 0) return false;
    // A synchro cycle lasts 4T; a 1 bit 2.6T. Longer is no cycle of the tape.
    run = p > 3 * threshold && p <= 6 * threshold ? run + 1 : 0;
  }
  return true;
}

bool isSyncCycle(int p, int threshold) { return p > 3 * threshold && p <= 6 * threshold; }

// Two synchro cycles in a row at `at`: where a block's run of them begins. A lone long period
// inside a block is noise, and so are the long periods a dropout leaves, seldom as near a
// synchro cycle's 4T as the tape's own. The stream is left where it was.
bool syncRunAt(PeriodStream& periods, std::int64_t at, int threshold) {
  auto nearCycle = [threshold](int p) {
    return p * 10 > kRunCycleLeast * threshold && p * 10 <= kRunCycleMost * threshold;
  };
  const std::int64_t resume = periods.tell();
  periods.seek(at);
  const bool first = nearCycle(periods.read(PeriodMode::FullPeriods));
  const bool run = first && nearCycle(periods.read(PeriodMode::FullPeriods));
  periods.seek(resume);
  return run;
}

// As readByteSkippingErrors, but a run of synchro cycles ends the block: its bits were lost,
// and reading on would take the next block's length byte for data. The stream is then left at
// the run, and `synced` set.
ByteResult readFramedByte(PeriodStream& periods, int threshold, std::int64_t* damageAt,
                          std::int64_t* doubtAt, bool& synced) {
  for (;;) {
    const std::int64_t at = periods.tell();
    const ByteResult b = readHectorByte(periods, threshold, doubtAt);
    if (!isBitError(b)) return b;
    const std::int64_t failedAt = std::max(at, periods.tell() - 2);
    if (*damageAt < 0) *damageAt = failedAt;
    if (b.status == status::kBitTooLong && syncRunAt(periods, failedAt, threshold)) {
      periods.seek(failedAt);
      synced = true;
      return b;
    }
  }
}

// Up to the next run of synchro cycles, past gaps, counting the bits on the way; the stream is
// left at the run. False, with the stream where it was, when no run follows.
bool findSyncRun(PeriodStream& periods, int threshold, int& bits, std::int64_t& bitAt,
                 int bitsExpected) {
  const std::int64_t resume = periods.tell();
  bits = 0;
  bitAt = -1;
  for (;;) {
    const std::int64_t at = periods.tell();
    const int p = periods.read(PeriodMode::FullPeriods);
    if (p < 0) break;
    if (isSyncCycle(p, threshold)) {
      if (syncRunAt(periods, at, threshold)) {
        periods.seek(at);
        return true;
      }
    } else if (p >= threshold && p <= 3 * threshold) {
      if (++bits == bitsExpected + 1) bitAt = at;
    }
  }
  periods.seek(resume);
  return false;
}

// A framed block's length byte: the first byte after its synchro cycles. Noise inside the run
// of cycles (a dropout in the leader) is passed over: bits that a synchro cycle follows before
// a byte is whole, or a whole byte that one follows at once (a block holds a byte at least).
// A gap is passed over when synchro cycles follow it; bits between the two, enough for a block,
// are a block that the gap took the start of, told. Its doubtful bit, if any, goes to doubtAt.
ByteResult readFramedLength(PeriodStream& periods, int threshold, std::int64_t& doubtAt,
                            DecodeReport& report) {
  for (;;) {
    std::int64_t at;
    int p;
    do {
      at = periods.tell();
      p = periods.read(PeriodMode::FullPeriods);
    } while (isSyncCycle(p, threshold));
    periods.seek(at);
    std::int64_t doubt = -1;
    const ByteResult b = readHectorByte(periods, threshold, &doubt);
    if (b.ok()) {
      const std::int64_t after = periods.tell();
      const bool cycleNext = isSyncCycle(periods.read(PeriodMode::FullPeriods), threshold);
      periods.seek(after);
      if (cycleNext) continue;
      doubtAt = doubt;
      return b;
    }
    if (b.status == status::kEndOfInput) {
      int bits = 0;
      std::int64_t lostAt = -1;
      if (p < 0 || !findSyncRun(periods, threshold, bits, lostAt, 0)) return b;
      if (bits >= kLostBlockBits) report.unreadable(periods, lostAt);
      continue;
    }
  }
}

// Past the first synchro cycles in a row, as skipToFirstSync, but across gaps: a dropout in the
// leader does not end a take.
bool skipToFirstSyncPastGaps(PeriodStream& periods, int threshold) {
  int run = 0;
  while (run < kBlockSyncCycles) {
    const int p = periods.read(PeriodMode::FullPeriods);
    if (p < 0) return false;
    run = isSyncCycle(p, threshold) ? run + 1 : 0;
  }
  return true;
}

// Noise that adds a bit inside a block shifts every byte after it and leaves bits over before
// the next synchro cycles. Bits there are also how a tape closes (the trailer), so only a block
// after the cycles shows they were left over. The stream is left where it was.
bool bitsLeftOver(PeriodStream& periods, int threshold) {
  const std::int64_t resume = periods.tell();
  auto isBit = [&](int p) { return p >= threshold && p <= 3 * threshold; };
  int bits = 0;
  int p = periods.read(PeriodMode::FullPeriods);
  for (; isBit(p); p = periods.read(PeriodMode::FullPeriods)) ++bits;
  bool leftOver = false;
  if (bits > 0 && p > 3 * threshold) {
    std::int64_t at;
    do {
      at = periods.tell();
      p = periods.read(PeriodMode::FullPeriods);
    } while (p > 3 * threshold);
    if (isBit(p)) {
      periods.seek(at);
      // Hiss past the tape's end may read as a byte, but not as one with equal halves.
      std::int64_t doubt = -1;
      leftOver = readHectorByte(periods, threshold, &doubt).ok() && doubt < 0;
    }
  }
  periods.seek(resume);
  return leftOver;
}

// Bits between a block and synchro cycles that no readable block follows are how a tape closes:
// a 0 then a 1 as we write it, or whole bytes. A bit added or lost in the last block moves its
// end, and the closing then holds one bit more or less; with no block after it, only that shows.
// The stream is left where it was.
bool closingOffByBits(PeriodStream& periods, int threshold) {
  const std::int64_t resume = periods.tell();
  auto isBit = [&](int p) { return p >= threshold && p <= 3 * threshold; };
  int bits = 0;
  int value = 0;  // the first two bits, least significant first
  int p = periods.read(PeriodMode::FullPeriods);
  for (; isBit(p); p = periods.read(PeriodMode::FullPeriods)) {
    if (bits < 2 && p > 2 * threshold) value |= 1 << bits;
    ++bits;
  }
  int syncCycles = 0;
  for (; p > 3 * threshold && p <= 6 * threshold; p = periods.read(PeriodMode::FullPeriods))
    ++syncCycles;
  periods.seek(resume);
  // Bits not followed by synchro cycles may be anything past the tape's end.
  if (bits == 0 || syncCycles < kBlockSyncCycles / 2) return false;
  return bits % kBitsPerByte != 0 && !(bits == 2 && value == 0b10);
}

// After a silence the decoding stops. A block beyond it (synchro cycles, at least half the
// machine's shortest run of them, then a length byte and a data byte) would be lost without a
// word: the offset of its length byte, or -1 when none follows.
std::int64_t blockAfterGap(PeriodStream& periods, int threshold) {
  int syncCycles = 0;
  for (;;) {
    const std::int64_t at = periods.tell();
    const int p = periods.read(PeriodMode::FullPeriods);
    if (p < 0) return -1;
    // Longer than a 1 bit, up to the synchro cycle's length and as much again as a 1 bit.
    if (p > 3 * threshold && p <= 5 * threshold) {
      ++syncCycles;
      continue;
    }
    if (syncCycles >= kBlockSyncCycles / 2 && p >= threshold && p <= 3 * threshold) {
      periods.seek(at);
      const ByteResult length = readHectorByte(periods, threshold);
      if (length.ok() && readHectorByte(periods, threshold).ok()) return at;
      periods.seek(at);
      periods.read(PeriodMode::FullPeriods);
    }
    syncCycles = 0;
  }
}

// The longest dropout a restored stream's analysis counts across, in seconds.
constexpr double kLongestDropout = 0.1;
// A live stream's analysis stops after this much signal: its blocks are told while the tape
// plays rather than once its first stretch of signal has ended.
constexpr double kLiveAnalysisSeconds = 10.0;

// The rate of the recording, as the peaks were measured; an unknown rate is taken as the rate
// of our recordings.
std::int64_t rateOf(const PeriodStream& periods) {
  return periods.sampleRate() > 0 ? periods.sampleRate() : kReferenceRate;
}

}  // namespace

std::int64_t findHectorSignalStart(PeriodStream& periods) {
  periods.seek(0);
  for (;;) {
    int b;
    do {
      b = periods.get();
    } while (b == 0);
    if (b < 0) return periods.tell();
    // The lead-in (the first nonzero byte) has just been read.
    std::int64_t start = periods.tell();
    // A burst of a few half-waves before the next silence is a click, not the signal.
    int run = 0;
    do {
      b = periods.get();
    } while (b > 0 && ++run < kShortestSignal);
    if (b != 0) return start + (start & 1);
  }
}

StatusCode findHectorThreshold(PeriodStream& periods, const Log& log, HectorTiming& timing,
                               bool pastEarlyGaps) {
  log.line("Analyse en cours...");
  LengthCounts counts{};
  periods.seek(timing.signalStart);
  // The restoring front end writes 0s where its trigger lost the tone for a while (a dropout,
  // a click): counting stopped there could end inside the first synchro, before any bit. Its
  // stretch ends at a break longer than a dropout lasts instead.
  const std::int64_t longestBreak =
      periods.restored() ? static_cast<std::int64_t>(kLongestDropout * rateOf(periods)) : 0;
  std::int64_t broken = 0;  // units of the current run of 0s, each counted as a marker
  const std::int64_t liveLimit =
      periods.live() ? static_cast<std::int64_t>(kLiveAnalysisSeconds * rateOf(periods)) : -1;
  std::int64_t samplesSeen = 0;  // of signal analysed, for the live limit
  std::int64_t counted = 0;      // half-waves counted
  const int shortestTone = static_cast<int>(
      kShortestToneShare * static_cast<double>(rateOf(periods)) / (2 * kHighestToneHz));
  for (;;) {
    int p = periods.read(PeriodMode::HalfWaves);
    if (p < 0) break;
    if (p == 0) {
      broken += signal::kMarkerSamples;
      // A stretch cut in the leader holds the synchro cycles alone, and no bit to measure.
      if (broken > longestBreak && !(pastEarlyGaps && counted < kLeastAnalysed)) break;
      continue;
    }
    broken = 0;
    // Hiss in a dropout crosses the line every sample or two, far faster than either tone; in
    // a take's longer stretch it could outnumber the 0 bits' half-periods.
    if (pastEarlyGaps && p < shortestTone) continue;
    ++counted;
    ++counts[static_cast<std::size_t>(p)];
    samplesSeen += p;
    if (liveLimit >= 0 && samplesSeen >= liveLimit) break;
  }
  // The neighbourhood of a peak narrows with the rate, so that at low rates the peaks, a few
  // samples apart, are not taken for one.
  const int near = static_cast<int>(std::clamp<std::int64_t>(
      kPeakNeighbourhood * rateOf(periods) / kReferenceRate, 1, kPeakNeighbourhood));
  int n1 = highestPeak(counts, -1, -1, near);
  int n2 = highestPeak(counts, n1, -1, near);
  int n3 = highestPeak(counts, n1, n2, near);
  if (n1 > n2) std::swap(n1, n2);
  if (n1 > n3) std::swap(n1, n3);
  if (n2 > n3) std::swap(n2, n3);
  // The spread is measured at our recordings' rate: the peaks come closer at lower rates.
  const bool spreadFails =
      std::int64_t{n2 - n1} * kReferenceRate <= std::int64_t{kLeastPeakSpread} * rateOf(periods);
  // Between the two shortest lengths as measured, not as their most frequent whole values: at a
  // few samples a half-wave (3.25 and 6.25 at 11025 Hz) those are off by up to half a sample
  // each, and the threshold rounded down with them leaves a 1 bit no room.
  const int highestPeaksThreshold =
      static_cast<int>((peakCentre(counts, n1, near) + peakCentre(counts, n2, near)) / 2 + 0.5);
  // The highest peaks are kept while their threshold reads the format's lengths as it should
  // (a recording they read reads as before), and their verdict when, too close, they are
  // those lengths. A bit length split in two by a coupling leaves its highest bin off centre,
  // and the threshold then too near a 1 or a synchro cycle.
  const int shortestZero = static_cast<int>(static_cast<double>(kHalfCycleZero) * rateOf(periods) /
                                            kReferenceRate * kShortestZeroShare);
  const FormatPeaks format = findFormatPeaks(counts, shortestZero);
  if (format.found) {
    auto within = [](int length, std::pair<int, int> bins) {
      return length >= bins.first && length <= bins.second;
    };
    // A bit is judged on its full period: 2T parts a 0 from a 1, 3T a 1 from a synchro cycle.
    auto parts = [](double boundary, double below, double above) {
      const double margin = kKeptBoundaryMargin * (above - below);
      return boundary - below >= margin && above - boundary >= margin;
    };
    const double zero = 2 * format.zeroCentre;
    const double one = 2 * format.oneCentre;
    const double sync = 2 * format.syncCentre;
    const bool samePeaks =
        within(n1, format.zeroBins) && within(n2, format.oneBins) && within(n3, format.syncBins);
    const bool highestPeaksRead = parts(2.0 * highestPeaksThreshold, zero, one) &&
                                  parts(3.0 * highestPeaksThreshold, one, sync);
    if (spreadFails ? !samePeaks : !highestPeaksRead) {
      log.format("n1=%i n2=%i n3=%i", format.zero, format.one, format.sync);
      timing.threshold = static_cast<int>((format.zeroCentre + format.oneCentre) / 2 + 0.5);
      return status::kContinue;
    }
  }
  log.format("n1=%i n2=%i n3=%i", n1, n2, n3);
  if (spreadFails) return status::kNoValidBlock;
  timing.threshold = highestPeaksThreshold;
  return status::kContinue;
}

ByteResult readHectorByte(PeriodStream& periods, int threshold, std::int64_t* doubtAt) {
  // A bit is one full period: T is the half-period threshold, so a 0 lasts T to 2T samples and
  // a 1 more than 2T up to 3T.
  const int t = threshold;
  int value = 0;
  for (int i = 0; i < kBitsPerByte; ++i) {
    const std::int64_t at = periods.tell();
    const int high = periods.get();
    const int low = high < 0 ? -1 : periods.get();
    if (low < 0) return ByteResult::failed(status::kEndOfInput);
    if (high == 0 || low == 0) return ByteResult::failed(status::kEndOfInput);
    const int p = high + low;
    if (p < t) return ByteResult::failed(status::kBitTooShort);
    if (p > 3 * t) return ByteResult::failed(status::kBitTooLong);
    value >>= 1;
    if (p > 2 * t) value |= 0x80;
    if (doubtAt && *doubtAt < 0 && isDoubtfulBit(high, low, t)) *doubtAt = at;
  }
  return ByteResult::of(value);
}

HectorBlockRead readHectorBlock(PeriodStream& periods, int threshold, ImageSink& image,
                                DecodeReport& report, HectorFraming* framing) {
  if (framing) {
    // Bits before the next synchro cycles, past what the block before left unread, are a
    // block whose own cycles were lost: told, never skipped in silence.
    int bits = 0;
    std::int64_t lostAt = -1;
    if (findSyncRun(periods, threshold, bits, lostAt, framing->bitsLeft) &&
        bits >= framing->bitsLeft + kLostBlockBits)
      report.unreadable(periods, lostAt);
    framing->bitsLeft = 0;
  }
  std::int64_t doubtAt = -1;
  const ByteResult lengthByte = framing
                                    ? readFramedLength(periods, threshold, doubtAt, report)
                                    : readByteSkippingErrors(periods, threshold, nullptr, &doubtAt);
  if (!lengthByte.ok()) return HectorBlockRead::NoBlock;
  const bool lengthInDoubt = doubtAt >= 0;
  const int length = lengthByte.value;
  const std::int64_t blockStart = periods.tell();
  const int count = length == 0 ? kLongestBlock : length;
  // Bit errors inside the block are skipped as ever, but mark it damaged. With salvage the
  // block ends at its first gap: the rest is 0x00 and the search goes on at the next synchro.
  std::array<std::uint8_t, kLongestBlock> data{};
  std::int64_t damageAt = -1;
  bool cut = false;
  int read = 0;
  int unsure = 0;       // bytes read with a bit in doubt or past a bit error
  bool synced = false;  // the next block's synchro cycles came before the last byte
  for (int i = 0; i < count; ++i) {
    const std::int64_t at = periods.tell();
    std::int64_t byteDoubt = -1;
    const ByteResult b = framing
                             ? readFramedByte(periods, threshold, &damageAt, &byteDoubt, synced)
                             : readByteSkippingErrors(periods, threshold, &damageAt, &byteDoubt);
    if (synced) break;
    if (!b.ok()) {
      if (damageAt < 0) damageAt = std::max(at, periods.tell() - 2);
      cut = true;
      break;
    }
    ++read;
    if (byteDoubt >= 0 || periods.tell() - at > 2 * kBitsPerByte) ++unsure;
    if (doubtAt < 0) doubtAt = byteDoubt;
    data[static_cast<std::size_t>(i)] = b.value;
  }
  // The restoring front end may follow the hiss past a tape's end as if the tone had dropped
  // out. Hiss read as bytes has halves of unequal lengths nearly everywhere: a "block" begun by
  // a doubtful length byte whose bytes are mostly unsure, and that the recording then cuts, is
  // that hiss, not a block of the tape.
  // The classic front end reads that hiss too, up to the silence after it: a doubtful length
  // byte with not one byte after it before the gap or the end is no block either.
  if (cut && lengthInDoubt && (read == 0 || (periods.restored() && 2 * unsure >= read))) {
    if (framing) framing->droppedAt = blockStart;
    return HectorBlockRead::NoBlock;
  }
  if (cut && !report.salvage) {
    // What was read stays in the image, as the bytes came.
    report.block(periods, blockStart, -1, count, true, damageAt);
    image.put(length);
    image.write(data.data(), static_cast<std::size_t>(read));
    return HectorBlockRead::Cut;
  }
  if (damageAt < 0 && !synced &&
      (bitsLeftOver(periods, threshold) || closingOffByBits(periods, threshold)))
    damageAt = periods.tell();
  // A doubtful bit may be the one wrong bit of a block whose count is right: told, not trusted.
  if (damageAt < 0) damageAt = doubtAt;
  const bool damaged = damageAt >= 0;
  report.block(periods, blockStart, -1, count, damaged, damageAt);
  image.put(length);
  image.write(data.data(), static_cast<std::size_t>(count));
  if (!damaged) {
    report.log.format("Bloc : long=%03i  OK", count);
  } else {
    report.log.format("Bloc : long=%03i  ERREUR!%s", count, periods.place(damageAt).c_str());
    report.error();
  }
  if (cut && framing)
    framing->bitsLeft = (count - read) * kBitsPerByte;
  else if (cut)
    skipToSync(periods, threshold);
  return HectorBlockRead::Read;
}

namespace {

// Where the reading stopped: a block cut by the recording's end is told, and so is a block
// that begins after the gap that stopped it.
StatusCode endOfReading(PeriodStream& periods, int threshold, HectorBlockRead read,
                        DecodeReport& report) {
  if (read == HectorBlockRead::Cut) {
    report.cut(periods.tell(), false);
  } else if (!periods.atEnd()) {
    const std::int64_t beyond = blockAfterGap(periods, threshold);
    if (beyond >= 0) report.unreadable(periods, beyond);
  }
  return status::kEndOfInput;
}

}  // namespace

StatusCode decodeHectorBlocks(PeriodStream& periods, ImageSink& image, DecodeReport& report) {
  // Past a leading silence or the padding of a first sample above the zero line, so that the
  // analysis sees the signal and the decoding reads whole periods.
  HectorTiming timing;
  timing.signalStart = findHectorSignalStart(periods);
  StatusCode r = findHectorThreshold(periods, report.log, timing);
  if (r != status::kContinue) return r;
  periods.seek(timing.signalStart);
  if (!skipToFirstSync(periods, timing.threshold)) return status::kEndOfInput;
  HectorBlockRead read;
  do {
    read = readHectorBlock(periods, timing.threshold, image, report);
  } while (read == HectorBlockRead::Read);
  return endOfReading(periods, timing.threshold, read, report);
}

StatusCode decodeHectorTake(PeriodStream& periods, ImageSink& image, DecodeReport& report) {
  HectorTiming timing;
  timing.signalStart = findHectorSignalStart(periods);
  StatusCode r = findHectorThreshold(periods, report.log, timing, true);
  if (r != status::kContinue) return r;
  periods.seek(timing.signalStart);
  if (!skipToFirstSyncPastGaps(periods, timing.threshold)) return status::kEndOfInput;
  HectorFraming framing;
  HectorBlockRead read;
  for (;;) {
    const std::int64_t from = periods.tell();
    read = readHectorBlock(periods, timing.threshold, image, report, &framing);
    if (read == HectorBlockRead::Read) continue;
    // Hiss or a silence with more of the tape after it (a pause between files, a dropout
    // between blocks): the take goes on at the next synchro cycles.
    int bits = 0;
    std::int64_t unused = -1;
    if (read == HectorBlockRead::NoBlock && periods.tell() > from &&
        findSyncRun(periods, timing.threshold, bits, unused, 0)) {
      // Hiss has no synchro cycles after it: what was taken for it began a block.
      if (framing.droppedAt >= 0) report.unreadable(periods, framing.droppedAt);
      framing.droppedAt = -1;
      continue;
    }
    break;
  }
  return endOfReading(periods, timing.threshold, read, report);
}

Decoder hectorDecoder() {
  return Decoder{PeriodMode::HalfWaves,
                 // Hector blocks carry no checksum.
                 signal::SignalBand{kLowestToneHz, kHighestToneHz, false, false},
                 decodeHectorBlocks, &hector::takeFormat(), decodeHectorTake};
}

StatusCode hectorWavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Hector : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  return runDecoder(ctx, hectorDecoder());
}

}  // namespace ferrotape
