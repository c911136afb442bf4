// Fixtures for the TO7/TO8 tests: blocks and images of the emulators' .k7 byte stream, the bit
// stream a machine would hear in a recording, and the one castool's rules give for an image.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace ferrotape::test {

// 01 3C type length payload checksum; checksum -1: type + length + payload modulo 256.
Bytes to7Block(int type, const Bytes& payload, int checksum = -1);
// A file-name block: name (8), extension (3), file type, mode, FF and six 00.
Bytes to7NameBlock(const std::string& name, const std::string& extension);
// Each block after `fillers` bytes 0xFF.
Bytes to7Image(const std::vector<Bytes>& blocks, int fillers = 16);
// The blocks of an image, from each 01 3C to its checksum (bytes in between are passed over).
std::vector<Bytes> to7Blocks(const Bytes& image);

// The bits of a PCM WAV recording (8 or 16 bit, the first channel), one per 1/900 s slot from
// its first sample: '1' where the slot holds 12 or more zero crossings (the 6300 Hz tone gives
// 14, the 4500 Hz one 10). Empty when the file is not such a WAV.
std::string recordedBits(const Bytes& wav);
// The bits that play an image by the reference emulator's rules: 1000 bits of 1 before the
// fillers of every file-name and end block and after the block, every byte as a 0 start bit,
// 8 bits least significant first and two 1 stop bits. Blocks with fewer than minFillers
// fillers get fillers added up to it.
std::string imageBits(const std::vector<Bytes>& blocks, int fillers, int minFillers = 0);
// Bits with their trailing 1s (the idle line) removed.
std::string withoutTrailingIdle(std::string bits);

}  // namespace ferrotape::test
