// A BASICODE program read through its damage, for merging takes of one tape: every byte stays
// at its place on the tape, so that the copies of several takes can be voted byte by byte.
#pragma once

#include <cstdint>
#include <vector>

#include "signal/period_stream.h"

namespace ferrotape::basicode {

struct SalvagedProgram {
  // From the start byte to the check byte as read; a byte lost in the damage is 0x00.
  std::vector<std::uint8_t> bytes;
  std::vector<float> weights;  // per byte: 1 read whole, 0 lost
  int lost = 0;                // bytes lost
};

// Reads the program whose start byte's start bit begins with the half-wave at stream offset
// `first`, `quarter` the leader's mean half-wave (a quarter of a bit) in stream units. Past a
// byte that fails, the reading goes on where the framing (a 0 start bit, 8 bits, two 1 stop
// bits) is found again, at a whole number of bytes from the last byte read (every bit lasts
// 1/1200 s whatever its value); it ends at the trailer, or where the framing is not found
// again. The stream's position is left where it was.
SalvagedProgram salvageProgram(PeriodStream& periods, std::int64_t first, double quarter);

}  // namespace ferrotape::basicode
