// Several recordings (takes) of one tape merged into one image: the blocks of the takes lined
// up by place and content, a good copy of each block kept, a byte vote where none is good. The
// stage knows no machine: each machine's folder tells where a block's own bytes lie among the
// image bytes written for it, and whether a voted block meets its checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/context.h"
#include "signal/soft_bits.h"

namespace ferrotape::signal {

using ferrotape::TakesSummary;

// Where a block's bytes as on tape lie within its segment (the image bytes written for it,
// timing records first): the part compared, voted and checked.
struct BlockBody {
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct BlockFormat {
  BlockBody (*body)(std::span<const std::uint8_t> segment);
  // Whether a block's body meets the machine's checksum; `previous` is the body of the block
  // before it in the merged tape (empty at the start), for a format whose checksum lives in
  // another block. A format with no checksum says false: a vote is then never trusted.
  bool (*meetsChecksum)(std::span<const std::uint8_t> body, std::span<const std::uint8_t> previous);
  // False where blocks carry no checksum: copies read good that differ are then a block in
  // doubt, whatever most of them say (only a take read clean throughout settles it).
  bool checksummed = true;
  // The order of a byte's bits on tape: a copy that slipped out of step is lined up by its bits
  // as the tape holds them.
  bool mostSignificantFirst = false;
};

// One block of one take, as its decoding wrote and judged it.
struct TakeBlock {
  std::vector<std::uint8_t> segment;  // empty for a block seen to begin and not read
  double seconds = 0;                 // where it starts in the take
  bool damaged = false;
  // Weight of each body byte in a vote (how clearly its bits were judged); empty: 1 each.
  std::vector<float> byteWeights;
  // The body's bits as judged, 8 per body byte, least significant first, each with its
  // margin; empty where the decoder keeps none. Lets a vote weigh takes bit by bit.
  SoftBits bits;
  // The same block as the take's other reading (a second decoding of the same recording) read
  // it good, where this copy is damaged: a further copy of the same take, never a vote of its
  // own. At most one.
  std::vector<TakeBlock> otherReading;
};

struct Take {
  std::string name;                  // as logged ("b.wav", "b.wav voie 2")
  std::vector<std::uint8_t> prefix;  // image bytes before the first block
  std::vector<TakeBlock> blocks;
  bool clean = false;  // read with no damage and no error at all
  // Read to the end of the recording, not cut inside or before a block: nothing of the tape
  // came after its last block.
  bool readToEnd = false;
};

enum class MergedFrom { GoodEverywhere, OneTake, Voted, Damaged };

struct MergedBlock {
  MergedFrom from = MergedFrom::Damaged;
  int take = -1;                // the take whose copy (or layout, for a vote) was written
  std::vector<double> seconds;  // per take, -1 where the take has no copy
  std::vector<bool> goodIn;     // per take
  bool disagreed = false;       // good copies with other bytes, none outnumbering the rest
};

using MergeSummary = TakesSummary;

struct MergeResult {
  std::vector<std::uint8_t> image;
  std::vector<MergedBlock> blocks;
  std::vector<bool> leftOut;  // per take: its blocks did not line up with the others'
  int droppedNoise = 0;       // damaged blocks only noisy takes had, that a clean take has not
  int piecesJoined = 0;       // damaged copies out of step lined up with the block read good beside
  MergeSummary summary;
};

// The other reading of one take's recording (a second decoding of the same samples) offered to
// the take: a block the take's reading left damaged and the other read good at the same place
// keeps the other's copy beside its own (TakeBlock::otherReading), which the merge takes where
// no take's own reading read the block good. Only where blocks carry a checksum, which vouches
// for the other reading's copies. Returns how many copies the other reading gave.
int addOtherReading(Take& take, const std::vector<TakeBlock>& other, const BlockFormat& format);

// Lines the takes up and writes the merged image. Takes with no block take no part.
MergeResult mergeTakes(const std::vector<Take>& takes, const BlockFormat& format);

}  // namespace ferrotape::signal
