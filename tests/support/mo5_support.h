// Fixtures for the MO5 tests: tape blocks, raw and MOK7 images, the bytes a recording plays,
// and half-period streams built by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ferrotape::test {

// 3C 5A type L payload checksum. length -1: payload size + 2; checksum -1: the right one.
Bytes mo5Block(int type, const Bytes& payload, int length = -1, int checksum = -1);
// A file-name block: name (8) and extension (3), file type, two mode bytes.
Bytes mo5NameBlock(const std::string& name, const std::string& extension);

// The emulators' raw image: each block after `leader` bytes 0x01.
Bytes mo5RawImage(const std::vector<Bytes>& blocks, int leader = 16);
// One MOK7 record.
Bytes mok7Record(std::int32_t highRate, std::int32_t silence, std::int32_t syncBytes,
                 const Bytes& block);

struct Mok7Record {
  std::int32_t highRate = 0;
  std::int32_t silence = 0;
  std::int32_t syncBytes = 0;
  Bytes block;  // from 3C 5A to the checksum
};
// Parses a whole MOK7 image; `ok` is false when it is not made only of well-formed records.
std::vector<Mok7Record> parseMok7(const Bytes& image, bool* ok);
// The blocks of a MOK7 image, or of a raw image (found by leader and sync pair).
std::vector<Bytes> mok7Blocks(const Bytes& image);
std::vector<Bytes> rawBlocks(const Bytes& image);

// What a playback sends: for each stretch of signal between silences, the bytes its runs
// spell (a 0 bit one run of `zero` samples, a 1 bit two runs of `oneFirst` and `oneSecond`).
// Bits that do not fill a last byte are dropped. Empty result with *ok false on a run that
// fits no bit.
std::vector<Bytes> playedBytes(const Bytes& samples, bool* ok, int zero = 37, int oneFirst = 18,
                               int oneSecond = 19);

// Half-period stream of bytes sent most significant bit first.
Bytes mo5Periods(const Bytes& bytes, int zero = 37, int oneFirst = 18, int oneSecond = 19);
Bytes repeatByte(std::uint8_t value, std::size_t count);
Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace ferrotape::test
