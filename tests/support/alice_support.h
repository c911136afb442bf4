// Fixtures for the Alice tests: tape blocks, ALK7 records and the records read back from an
// image.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace ferrotape::test {

Bytes operator+(Bytes a, const Bytes& b);

// Four bytes, least significant first.
Bytes le32Bytes(std::uint32_t value);
// 55 3C type length payload checksum 55; checksumError is added to the right checksum.
Bytes aliceBlock(int type, const Bytes& payload, int checksumError = 0);
// The 16-byte head of an ALK7 record: tag, reserved word, silence, leader bytes.
Bytes aliceRecordHead(std::uint32_t silence, std::uint32_t sync);
// One ALK7 record: head, then the block.
Bytes aliceRecord(int type, const Bytes& payload, std::int32_t silence, std::int32_t sync);
// A name block's 15 bytes: the name blank-padded to 8, then zeros.
Bytes aliceName(std::string_view name);

struct AliceRecord {
  std::int32_t silence = -1;  // -1 in a stream: no head
  std::int32_t sync = -1;
  Bytes framed;  // 55 3C ... 55
  bool operator==(const AliceRecord&) const = default;
};
// The records of an ALK7 image, each checked for its tag; the image must be records alone.
std::vector<AliceRecord> aliceRecords(const Bytes& image);
// The blocks of records without their heads.
std::vector<Bytes> framedOnly(const std::vector<AliceRecord>& records);

}  // namespace ferrotape::test
