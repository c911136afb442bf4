// VG5000 cassettes: tape images played back as recordings, and recordings decoded into tape
// images.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/image_sink.h"
#include "signal/byte_result.h"
#include "signal/decode_driver.h"
#include "signal/decode_report.h"
#include "signal/period_stream.h"

namespace ferrotape {

// Tape image to recording (selection 701): -1 when the image was played to its end, or the
// first error (-10, -11, -12, or one of openConversionFiles).
StatusCode vg5000K7ToWav(ConversionContext& ctx);
// Tape image to .bin files of its files' bytes (selection 734).
StatusCode vg5000K7ToBin(ConversionContext& ctx);

// State of one playback: the data length announced by the header block played last.
struct Vg5000Playback {
  int dataLength = 0;
};
// Reads and checks one block of the image of the expected type (0xD3 or 0xD6), then plays it:
// 0 when played, -1 at the end of the image (the block is then not played), -10, -11 or -12.
StatusCode writeVg5000Block(ConversionContext& ctx, Vg5000Playback& playback, int expectedType);
// Appends the 220 samples of one byte.
void writeVg5000Byte(ConversionContext& ctx, int value);
// Appends the 20 samples of one bit (0 or 1).
void writeVg5000Bit(ConversionContext& ctx, int bit);

// The BASIC programs of a tape image as listings (selection 731): -1, or -86 when it holds
// none.
StatusCode vg5000K7ToText(ConversionContext& ctx);

// Recording to tape image (selection 700).
StatusCode vg5000WavToK7(ConversionContext& ctx);
// That decoder as the decode driver runs it.
Decoder vg5000Decoder();

// What a header block carries to the data block after it.
struct Vg5000Reading {
  int dataLength = 0;
  int checksum = 0;
  bool headerDamaged = false;  // the length and checksum above may be wrong
  bool leaderFound = false;    // the last block read got past its leader
  std::int64_t lastEnd = 0;    // where the reading stood after the last block written
  // A leader long enough that no block followed (salvage found too few of its type bytes). It
  // may be a leader broken by noise, which the next one resumes, or a block lost: where it
  // began (-1 when none waits), where the reading after it stopped, its mean half-wave.
  std::int64_t lostAt = -1;
  std::int64_t lostEnd = 0;
  double lostHalf = 0;
};

// How the reading of one block ended.
enum class Vg5000BlockEnd {
  Written,      // the block is in the image
  NotABlock,    // with salvage: a leader followed by too few of its type bytes; nothing written
  BadChecksum,  // without salvage: a data block's sum missed its checksum; nothing written
  Stopped,      // the reading stopped at `status`
};
struct Vg5000BlockRead {
  Vg5000BlockEnd end = Vg5000BlockEnd::Written;
  StatusCode status = 0;  // when Stopped: -1 at the end of the stream or at a gap inside the
                          // block, -10, -11, -12, or -20 to -23
  bool operator==(const Vg5000BlockRead&) const = default;
};

// Reads one block of the expected type (0xD3 or 0xD6) from the period stream and appends it to
// the image; the report gets the block, the log its line. With report.salvage every block found
// is written (bytes read in error as 0x00), damaged ones counted as errors, and a clean first
// type byte of the other type reads that block instead. The restoring front end's streams
// (in.restored()) are read by bit cells. A long leader with no block after it is told
// unreadable once the next leader shows it was not broken by noise, or at the end.
Vg5000BlockRead readVg5000Block(PeriodStream& in, ImageSink& image, DecodeReport& report,
                                Vg5000Reading& reading, int expectedType);
// Headers and data blocks in turn, to the end of the stream or the first block that stops the
// reading; a recording cut inside a block, or before the data block a header announced, is
// noted in the report. -1 at the end (a cut too), status::kStoppedAtBadChecksum, or the status of
// the block that stopped the reading.
StatusCode decodeVg5000Blocks(PeriodStream& in, ImageSink& image, DecodeReport& report);
// Reads one byte in whole periods, a period long from twice `threshold`: the byte, or -1 at a
// gap, or -20 to -23.
ByteResult readVg5000Byte(PeriodStream& in, int threshold);

}  // namespace ferrotape
