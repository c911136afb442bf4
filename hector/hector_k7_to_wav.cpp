// Playback of a Hector tape image as a recording.
#include <array>
#include <cstdint>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "hector/hector.h"
#include "hector/hector_k7.h"
#include "signal/image_kind.h"
#include "signal/wav_writer.h"

namespace ferrotape {

namespace {

using namespace hector;

// Each sync cycle is one full wave of kHalfCycleSync per half, so a count of 0 writes nothing.
void writeSyncCycles(ByteStream& wav, int count) {
  for (int i = 0; i < count; ++i) writeHectorCycle(wav, kHalfCycleSync);
}

}  // namespace

// One cycle is halfLength bytes high, then as many low, so it fills twice halfLength bytes and
// ends low, ready for the next one to rise.
void writeHectorCycle(ByteStream& wav, int halfLength) {
  auto n = static_cast<std::size_t>(halfLength);
  wav.fill(kHighLevel, n);
  wav.fill(kLowLevel, n);
}

// Least significant bit first, the order in which readHectorByte shifts bits back in: 0x05 goes
// out as one, zero, one, then five zeros.
void writeHectorByte(ByteStream& wav, int value) {
  for (int i = 0; i < kBitsPerByte; ++i)
    writeHectorCycle(wav, ((value >> i) & 1) != 0 ? kHalfCycleOne : kHalfCycleZero);
}

StatusCode writeHectorBlock(ConversionContext& ctx, HectorPlayback& playback) {
  ByteStream& in = *ctx.input;
  int length = in.get();
  if (length < 0) return status::kEndOfInput;
  // A length byte of 0 stands for the longest block, so count is at least 1 and data[count - 1]
  // below exists.
  int count = length == 0 ? kLongestBlock : length;
  // The whole block is read before any of it is played: a cut block leaves nothing behind.
  std::array<std::uint8_t, kLongestBlock> data;
  if (in.read(data.data(), static_cast<std::size_t>(count)) != static_cast<std::size_t>(count))
    return status::kTruncatedInput;

  // The first block gets the leader. After that, lastByte and lastByteBefore hold the final bytes
  // of the previous two blocks, so a block ending in kSlowBlockMarker sets the sync count of the
  // next two blocks.
  int cycles = kBlockSyncCycles;
  if (playback.blocksPlayed == 0)
    cycles = kLeaderSyncCycles;
  else if (playback.lastByte == kSlowBlockMarker || playback.lastByteBefore == kSlowBlockMarker)
    cycles = kSlowBlockSyncCycles;
  ByteStream& wav = *ctx.output;
  writeSyncCycles(wav, cycles);
  // The length goes out as stored, 0 included, since the decoder expands 0 in the same way.
  writeHectorByte(wav, length);
  for (int i = 0; i < count; ++i) writeHectorByte(wav, data[static_cast<std::size_t>(i)]);

  ++playback.blocksPlayed;
  playback.lastByteBefore = playback.lastByte;
  playback.lastByte = data[static_cast<std::size_t>(count - 1)];
  logFormat(ctx, "Bloc : long=%03i  OK", count);
  return status::kContinue;
}

void writeHectorTrailer(ByteStream& wav) {
  writeHectorCycle(wav, kHalfCycleZero);
  writeHectorCycle(wav, kHalfCycleOne);
  writeSyncCycles(wav, kTrailerSyncCycles);
}

StatusCode hectorK7ToWav(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Hector : k7 ---> wav");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToWav);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {});
  if (r != status::kContinue) return r;
  writeWavHeader(ctx);
  HectorPlayback playback;
  std::int64_t lastEnd = 0;
  do {
    r = writeHectorBlock(ctx, playback);
    if (r == status::kContinue) {
      // Taken only after a whole block, so a later cut is reported from where the last good block
      // ended.
      lastEnd = ctx.input->tell();
      r = checkWavPlayback(ctx);
    }
  } while (r == status::kContinue);
  // A cut last block costs only itself: the whole blocks before it are played.
  if (r == status::kTruncatedInput && playback.blocksPlayed > 0) {
    noteImageCut(ctx, playback.blocksPlayed, lastEnd);
    // From here a cut image counts as a normal end, which gives it the trailer too.
    r = status::kEndOfInput;
  }
  // Not one whole block: the image holds nothing of a Hector tape.
  if ((r == status::kEndOfInput || r == status::kTruncatedInput) && playback.blocksPlayed == 0)
    return status::kNoValidImageBlock;
  // A stop for any other status, such as one from checkWavPlayback, gets no trailer, but finishWav
  // still runs with that status.
  if (r == status::kEndOfInput) writeHectorTrailer(*ctx.output);
  return finishWav(ctx, kTrailingSilence, r);
}

}  // namespace ferrotape
