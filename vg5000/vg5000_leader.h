// The VG5000 leader: found by the shared leader search, with what the VG5000 adds to it (strays
// in the restoring front end's streams, and where the start bit begins).
#pragma once

#include <cstdint>

#include "core/context.h"
#include "signal/period_stream.h"

namespace ferrotape::vg5000 {

struct Leader {
  StatusCode status = 0;  // 0 when found, -1 at the end of the stream
  int longHalf = 0;       // the long half-wave that ended it
  int threshold = 0;      // the short/long threshold of a half-wave, from the leader's mean
  double halfMean = 0;    // the leader's mean half-wave, to a fraction of a sample
  // Its end was found by reading the type byte after it: the stream is at that byte's start
  // bit, which needs no more looking for.
  bool framed = false;
  std::int64_t start = 0;   // the stream's offset where it begins
  std::int64_t halves = 0;  // the half-waves it was found with
};

// Finds the next leader in the period stream (gaps restart the search). The stream is left at
// the start bit: just before the long half-wave, or before the one ahead of it when that pairs
// the periods around it better. restored: the stream comes from the restoring front end, whose
// crossings hiss moves.
Leader findLeader(PeriodStream& in, bool restored);

}  // namespace ferrotape::vg5000
