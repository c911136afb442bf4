// Alice bits judged by their cells, beside the reading of whole periods: under hiss a crossing
// added or lost pairs the half-waves wrongly from there on, and every period after it is read
// out of step. Here a bit is the cell that starts at a crossing into the first sign; it is
// judged by how the signs over the cell follow a period of either tone, and the next cell starts
// at the crossing found near where it is due (where due when none is near). A damaged crossing
// then costs at most the bit it is in, and each bit keeps how clearly it was judged.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "signal/period_stream.h"
#include "signal/soft_bits.h"

namespace ferrotape::alice {

// A block read again by its cells after its reading in whole periods failed.
struct CellBlock {
  int type = 0;
  int length = 0;
  std::vector<std::uint8_t> payload;
  int checksum = 0;
  int sum = 0;
  // The payload byte whose doubtful bit the checksum repaired (length: the checksum byte
  // itself), -1 when none was, and where in the stream that byte starts.
  int repairedByte = -1;
  std::int64_t repairedAt = -1;
  std::int64_t end = 0;   // the offset where the block's cells end
  signal::SoftBits bits;  // type, length, payload and checksum, as read

  // The block's cells are in step to its end: its type is one the machine writes and the
  // closing 0x55 follows the checksum. Cells have no length of their own to refuse a bit by, so
  // a block read out of step would otherwise meet its 8-bit sum once in 256.
  bool inStep = false;

  bool good() const { return inStep && checksum == sum; }
};

// The margins a repair by the checksum asks of the bits (a clean cell judges 1 or more): the
// doubtful bit under the first, every other at the second or above.
constexpr signal::RepairRule kRepairRule{0.25f, 0.5f};

// Reads a block by its cells from `start` (the first half-wave after the sync byte) with the
// tape's short/long threshold: nothing when the stream ends or holds a gap first. The block is
// returned whether its checksum is met or not; a block in step that misses it by one bit alone
// in doubt comes back repaired. The stream is left anywhere: the caller places it.
// `afterData`: the block follows a data block, so that it can only be a data or an end block;
// a type byte hiss hit in a doubtful bit or two is read as the one of them it stands nearest.
std::optional<CellBlock> readAliceBlockByCells(PeriodStream& periods, std::int64_t start,
                                               int threshold, bool afterData = false);

// Whether the block's sum could be met as well with some of its doubtful bits (under `doubt`)
// read the other way: an 8-bit sum is blind to errors that cancel, so a block read by cells
// stands on its sum only when no such set of flips meets it too.
bool sumHidesDoubt(const CellBlock& block, float doubt);

// Where a sync byte hiss hit begins, found by its cells: the first 0x3C read by cells within a
// few bytes of the leader's end, after bits that go on as the leader does, with all its bits
// clearly judged, and starting before `before` (where the search in whole periods found one).
// Its offset and that of the block after it; nothing when none does. The stream is left where
// it was.
struct CellSync {
  std::int64_t sync;
  std::int64_t data;
};
std::optional<CellSync> findAliceSyncByCells(PeriodStream& periods, std::int64_t leaderEnd,
                                             std::int64_t before, int threshold);

// A block due at a known place, found by its cells: the blocks of a file follow each other with
// only a short silence and the block's own 0x55 between them, which under hiss is too thin a
// leader to find. Every start within `reach` units of the stream from `from` on (a gap counted
// as a threshold; either sign, a gap may turn the halves over) is tried for a sync byte read by
// cells, and is taken only when a block of one of the types the machine writes follows it in
// step and meets its checksum (repaired or not) while no set of its doubtful bits (under
// kRepairRule.weak), read the other way, would meet it too: that block vouches for the sync
// byte, whose bits hiss may leave weak. The sync byte's offset and the block; nothing when no start
// gives one. The stream is left where it was.
struct CellFound {
  std::int64_t sync;
  CellBlock block;
};
std::optional<CellFound> findAliceBlockByCells(PeriodStream& periods, std::int64_t from,
                                               std::int64_t reach, int threshold);

}  // namespace ferrotape::alice
