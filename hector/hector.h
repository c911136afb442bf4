// Hector cassettes: decoding recordings into tape images, and playing tape images back.
#pragma once

#include <cstdint>

#include "core/byte_stream.h"
#include "core/context.h"
#include "signal/byte_result.h"
#include "signal/decode_driver.h"

namespace ferrotape {

class DecodeReport;
class ImageSink;
class Log;
class PeriodStream;

// Recording to tape image (selection 710).
StatusCode hectorWavToK7(ConversionContext& ctx);
// That decoder as the decode driver runs it.
Decoder hectorDecoder();
// The loop the decode driver runs: the analysis, then every block up to the end or a gap. -1,
// or -99 when the analysis finds no two bit lengths; a cut is noted in the report.
StatusCode decodeHectorBlocks(PeriodStream& periods, ImageSink& image, DecodeReport& report);
// The same loop for one take of several, its blocks framed by their synchro cycles.
StatusCode decodeHectorTake(PeriodStream& periods, ImageSink& image, DecodeReport& report);

// What the analysis of one recording measures.
struct HectorTiming {
  // Offset of the period stream where the signal's full periods begin.
  std::int64_t signalStart = 0;
  // Half-period length between a 0 and a 1: a bit is a full period of 1 to 3 of them.
  int threshold = 0;
};

// Offset of the period stream where the signal's full periods begin: past the leading 0 bytes
// (silence, padding) and the lead-in length, rounded up to an even offset so that each pair
// read is a positive half-wave and the negative one after it. The end of the stream when it
// holds no signal.
std::int64_t findHectorSignalStart(PeriodStream& periods);
// Sets timing.threshold from the three most frequent half-period lengths between
// timing.signalStart and the first gap (in a restored stream, the first break longer than a
// dropout lasts). 0, or -99 when the two shortest peaks are 9 or less
// apart (the threshold is then left as it was). When those peaks are not where the lengths of
// a 0, a 1 and a synchro cycle are found together in their proportions (a long tape's few
// synchro half-waves under smeared bit lengths), those lengths give the peaks and threshold.
// pastEarlyGaps: a stretch that a gap ends before kLeastAnalysed half-periods goes on past it
// (a take's dropout in the leader).
StatusCode findHectorThreshold(PeriodStream& periods, const Log& log, HectorTiming& timing,
                               bool pastEarlyGaps = false);

// How reading a block ended.
enum class HectorBlockRead {
  Read,     // the block is in the image (damaged or not)
  NoBlock,  // the stream ended, or reached a gap, before a length byte
  Cut,      // the stream ended inside the block: what was read is in the image
};
// Copies the next block to the image. Bit errors are skipped (a block with some is damaged).
// With report.salvage a block cut by a gap is written whole, the rest as 0x00, and counts as
// read. The report gets every block, and the damaged ones their place.
// Framed by the synchro cycles (a take of several): a block ends where the next block's cycles
// begin (short, damaged), and bits between a block and those cycles beyond what it left unread
// are told as a block not read ("Bloc illisible"); gaps end nothing.
struct HectorFraming {
  int bitsLeft = 0;  // bits of the block before that its cut left unread
  // Where a block begun by a doubtful length byte and cut at once was taken for hiss, -1.
  std::int64_t droppedAt = -1;
};
HectorBlockRead readHectorBlock(PeriodStream& periods, int threshold, ImageSink& image,
                                DecodeReport& report, HectorFraming* framing = nullptr);
// Eight full periods, least significant bit first: the byte, or why none was read: the end of
// the stream or a gap (-1), a period too short (-24), one too long (-25). The offset of the
// first doubtful bit's period goes to doubtAt when given and still -1.
ByteResult readHectorByte(PeriodStream& periods, int threshold, std::int64_t* doubtAt = nullptr);

// Tape image to recording (selection 711).
StatusCode hectorK7ToWav(ConversionContext& ctx);
// Tape image to the .bin file of its blocks' bytes (selection 735).
StatusCode hectorK7ToBin(ConversionContext& ctx);

// State of one playback: blocks played so far and the last data byte of the two blocks played
// last (-1 when there is none).
struct HectorPlayback {
  int blocksPlayed = 0;
  int lastByte = -1;
  int lastByteBefore = -1;
};
// Plays the next block of the image with its synchro cycles. 0, -1 when no block is left, -31
// when the image ends inside the block (nothing of it is played).
StatusCode writeHectorBlock(ConversionContext& ctx, HectorPlayback& playback);
// The closing cycles after the last block.
void writeHectorTrailer(ByteStream& wav);
void writeHectorByte(ByteStream& wav, int value);
// One square cycle: halfLength samples high, then as many low.
void writeHectorCycle(ByteStream& wav, int halfLength);

}  // namespace ferrotape
