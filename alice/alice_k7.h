// The ALK7 record: a 16-byte head (tag, reserved word, silence, leader length) before the
// bytes of one tape block.
#pragma once

#include <cstdint>

namespace ferrotape::alice {

constexpr char kRecordTag[4] = {'A', 'L', 'K', '7'};
constexpr int kRecordHeadSize = 16;
constexpr int kBlockStart = 0x55;
constexpr int kSyncByte = 0x3C;
constexpr int kNameBlock = 0x00;
constexpr int kDataBlock = 0x01;
constexpr int kEndBlock = 0xFF;

// The file-name block's payload: name (8, blank-padded), file type, ASCII flag, gap flag,
// execution address and load address (big-endian; a BASIC file has its length as the last).
constexpr int kNamePayload = 15;
constexpr int kFileTypeOffset = 8;
constexpr int kExecAddressOffset = 11;
constexpr int kLoadAddressOffset = 13;
constexpr int kBasicFile = 0x00;
constexpr int kDataFile = 0x01;
constexpr int kMachineCodeFile = 0x02;

// Playback timing, in samples at 44100 per second.
constexpr int kHighLevel = 250;
constexpr int kLowLevel = 6;
constexpr int kHalfPeriodOne = 10;
constexpr int kHalfPeriodZero = 20;
constexpr int kTrailingSilence = 88200;
// A head's silence of this many samples or fewer is played as the minimum.
constexpr int kShortestSilence = 128;
// Default timing of blocks that come without a record head.
constexpr int kSilenceBeforeFile = 882000;
constexpr int kSilenceAfterName = 16000;
constexpr int kLeaderBytes = 128;
// A damaged head could ask for hours of silence or leader; no real tape holds more than this.
constexpr std::int32_t kLongestSilence = 44100 * 600;
constexpr std::int32_t kMostLeaderBytes = 32768;

// Decoding: the short/long threshold starts at the sample rate divided by this (30 samples per
// period at 44100 Hz), so recordings below this rate cannot be decoded.
constexpr int kThresholdRateDivisor = 1470;
// Leader pairs (a long then a short period) that must follow each other before a leader counts.
constexpr int kLeaderPairsToFind = 3;
// A leader is told from noise and from a block's bytes by this many alternating bits in a row
// (the three pairs the search asks for).
constexpr int kLeaderRunBits = 2 * kLeaderPairsToFind;
// After its sync byte every block holds a type, a length and a checksum: a stretch of at least
// these four bytes that is no leader, between a leader and the next, is a block that was there.
constexpr int kShortestBlockBits = 4 * 8;
// The end block, from its own 0x55 to its closing one (55 3C FF 00 FF 55): what follows the last
// data block of a file.
constexpr int kEndBlockBits = 6 * 8;
// How far past a data block's end its next block's sync byte is looked for by cells, in
// thresholds (a 0x55 byte lasts about eight): the closing 0x55, the short silence the machine
// leaves, the next block's own 0x55, with room for a silence of a few bytes more.
constexpr int kDueReachThresholds = 6 * 8;
// Samples counted into the silence for a period that holds a gap marker.
constexpr int kGapPeriodSamples = 512;
// The rate of the silences stored in record heads.
constexpr int kImageSampleRate = 44100;
constexpr int kLongestPayload = 255;
// The tones: a 0 bit is one period of about 1100 Hz, a 1 bit one of about 2200 Hz.
constexpr double kLowestToneHz = 1100;
constexpr double kHighestToneHz = 2200;

}  // namespace ferrotape::alice
