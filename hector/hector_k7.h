// The Hector tape image and the timing of Hector tapes.
//
// Image: blocks in tape order, each a length byte L and L data bytes (256 when L is 0); no
// header, checksum or timing. Tape: one full square cycle per bit, two equal halves, least
// significant bit first, no framing; synchro cycles before each block.
#pragma once

namespace ferrotape::hector {

// A length byte of 0 stands for this many data bytes.
constexpr int kLongestBlock = 256;
constexpr int kBitsPerByte = 8;

// Playback levels and half-cycle lengths, in samples at 44100 per second, as the machine
// writes them (about 0.61 ms, 1.13 ms and 1.75 ms per cycle).
constexpr int kHighLevel = 250;
constexpr int kLowLevel = 6;
constexpr int kHalfCycleZero = 13;
constexpr int kHalfCycleOne = 25;
constexpr int kHalfCycleSync = 38;

// Synchro cycles: before the first block, before each later block, and before a block that
// follows, one or two blocks later, a block whose last data byte is kSlowBlockMarker: the
// loader acts on such a block and needs time before the next length byte.
constexpr int kLeaderSyncCycles = 768;
constexpr int kBlockSyncCycles = 4;
constexpr int kSlowBlockSyncCycles = 150;
constexpr int kSlowBlockMarker = 0xFE;

// After the last block: one 0 cycle and one 1 cycle, so that every recording holds both bit
// lengths for the decoder's analysis even when the data has only one of them (the first also
// ends the last data half-wave, which a decoder only measures once the next one starts); then
// synchro cycles, on which a decoder drops those two bits as an unfinished byte; then a short
// silence.
constexpr int kTrailerSyncCycles = 4;
constexpr int kTrailingSilence = 4410;

// Decoding: the analysis counts half-period lengths (one bin per byte value) and looks for
// three peaks more than kPeakNeighbourhood apart; the two shortest must be more than
// kLeastPeakSpread apart.
constexpr int kLengthBins = 256;
constexpr int kPeakNeighbourhood = 2;
constexpr int kLeastPeakSpread = 9;
// The rate those lengths are given at; other rates scale them.
constexpr int kReferenceRate = 44100;
// Fewer half-waves than this before a silence are a click, not the start of the signal.
constexpr int kShortestSignal = 64;
// Half-periods a take's analysis counts at least: the leader's synchro cycles (1536) and some
// bits.
constexpr int kLeastAnalysed = 4096;
// A take's analysis counts no half-period shorter than this share of the highest tone's.
constexpr double kShortestToneShare = 0.5;
// Bits before a block's synchro cycles, beyond what the block before left unread, that are a
// block of their own (a length byte and a data byte).
constexpr int kLostBlockBits = 2 * kBitsPerByte;
// A run of synchro cycles that frames a take's blocks: periods from 3.3T to 4.8T (in tenths of
// T), a cycle being 4T and a 1 bit 2.6T, with room for a deck's speed and for rounding at low
// rates.
constexpr int kRunCycleLeast = 33;
constexpr int kRunCycleMost = 48;
// A bit is doubtful when its period lies within threshold / kDoubtfulPeriodShare of the 0/1
// boundary (2T; the nominal periods lie about 0.63 T from it), or when one of its halves is
// shorter than T by more than T / kHalfShare and the other longer by as much (a 0's half lasts
// about 0.68 T, a 1's 1.32 T; the margin keeps a sample's rounding at low rates and a deck's
// coupling, which moves the crossings next to a change of tone, from passing for a click).
constexpr int kDoubtfulPeriodShare = 20;
constexpr int kHalfShare = 5;
// The tones: synchro cycles of 38 samples a half at 44100 Hz (580 Hz), 0 bits of 13 (1700 Hz).
constexpr double kLowestToneHz = 580;
constexpr double kHighestToneHz = 1700;

}  // namespace ferrotape::hector
