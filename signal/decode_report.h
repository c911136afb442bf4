// What a decoder tells of its pass: the log, each block found (good or damaged, and where), the
// errors counted, and a cut of the recording, which the decode driver reports.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/image_sink.h"
#include "core/log.h"
#include "signal/period_stream.h"
#include "signal/soft_bits.h"

namespace ferrotape {

class DecodeReport {
 public:
  DecodeReport(Log log, bool salvage) : log(log), salvage(salvage) {}

  // Notes a block that starts at `offset` of the stream and counts it; a damaged one is listed
  // at damageOffset (its start when negative).
  void block(PeriodStream& periods, std::int64_t offset, int type, int length, bool damaged,
             std::int64_t damageOffset = -1);
  // A block the decoder saw begin (a leader long enough, a sync, a header, a length byte) and
  // could not read: logged "Bloc illisible" with its place, counted among the damaged blocks and
  // as an error, so that no block vanishes from a run that ends well.
  void unreadable(PeriodStream& periods, std::int64_t offset);
  // A block read whole (its checksum right) that the machine never writes so (a type it does
  // not know, a data block with no name or header block before it): counted damaged, logged
  // "Bloc invraisemblable (why)" with its place, and an error. It stays in the image.
  void implausible(PeriodStream& periods, std::int64_t offset, int type, int length,
                   const char* why);
  // The recording ends inside a block (or, announced, before a block a header announced): the
  // driver logs it once the decoder returns, and counts it as an error.
  void cut(std::int64_t offset, bool announced) {
    cutAt = offset;
    cutAnnounced = announced;
  }
  // The line logged next is the next block's own: for a decoder that logs a block's line
  // before it tells the block. Otherwise a block's line is the first one logged after it.
  void lineOfNextBlock() {
    if (linesTold) nextBlockLine_ = *linesTold;
  }
  // One error the log told of (a damaged block, a bad checksum...): the run ends "avec des
  // erreurs".
  void error() { ++errors; }

  const Log log;
  // Go on past damaged blocks and keep them.
  const bool salvage;

  int good = 0;
  int damaged = 0;
  int errors = 0;
  std::vector<double> damagedSeconds;
  int lastType = -1;  // the type of the block read last, -1 before the first
  // Every block, told to the host once the run has chosen which decoding it keeps.
  std::vector<DecodedBlock> blocks;
  // The lines told to the host in the run, when the driver counts them; then each block's
  // line is noted in blockLines (counted from the decoding's first line, one per block).
  const std::int64_t* linesTold = nullptr;
  std::vector<std::int64_t> blockLines;
  std::int64_t cutAt = -1;
  bool cutAnnounced = false;
  // The image being written, when the run wants each block's place in it: blockImageAt then
  // holds the image's size when each block was told (every decoder tells a block, then writes
  // it, so a block's bytes run from its entry to the next one's).
  const ImageSink* image = nullptr;
  std::vector<std::int64_t> blockImageAt;
  // Takes are being merged (the run wants the blocks' places): a decoder may then keep a damaged
  // block's bytes in step with the tape and weigh them, for the vote among the takes.
  bool mergesTakes() const { return image != nullptr; }
  // Per block told (empty where the decoder weighed none): the weight of each byte written for
  // it, 0 for a byte that was lost and stands in as 0x00.
  std::vector<std::vector<float>> blockWeights;
  void weighLastBlock(std::vector<float> weights) {
    if (blocks.empty()) return;
    blockWeights.resize(blocks.size());
    blockWeights.back() = std::move(weights);
  }
  // The bits of each block's body as the decoder judged them, kept beside blockImageAt (a merge
  // of takes weighs them): empty where the decoder kept none.
  bool keepsBits() const { return image != nullptr; }
  void bitsOfLastBlock(signal::SoftBits bits) {
    if (image && !blockBits.empty()) blockBits.back() = std::move(bits);
  }
  std::vector<signal::SoftBits> blockBits;
  // Told of each block as the decoder tells it, when set: a decoding that must show its blocks
  // while it runs (the live preview of a recording).
  ConversionHost* blockListener = nullptr;

 private:
  std::int64_t nextBlockLine_ = -1;
};

}  // namespace ferrotape
