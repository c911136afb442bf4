#include "mo5/mo5_takes.h"

#include <algorithm>

#include "mo5/mo5_k7.h"

namespace ferrotape::mo5 {

namespace {

// From the sync pair to the end: past the MOK7 head and the leader bytes.
signal::BlockBody body(std::span<const std::uint8_t> segment) {
  std::size_t p = 0;
  if (segment.size() >= kRecordHeadSize &&
      std::equal(std::begin(kRecordTag), std::end(kRecordTag), segment.begin(),
                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    p = kRecordHeadSize;
  while (p < segment.size() && segment[p] == kLeaderByte) ++p;
  return {p, segment.size() - std::min(p, segment.size())};
}

// Sync pair, type, length L, (L - 2) modulo 256 payload bytes and a checksum that makes the
// payload's sum 0 modulo 256.
bool meetsChecksum(std::span<const std::uint8_t> b, std::span<const std::uint8_t>) {
  if (b.size() < 5 || b[0] != kSyncFirst || b[1] != kSyncSecond) return false;
  const std::size_t count = static_cast<std::size_t>((b[3] - kLengthOverhead) & 0xFF);
  if (b.size() != 4 + count + 1) return false;
  int sum = 0;
  for (std::size_t i = 4; i < b.size(); ++i) sum += b[i];
  return (sum & 0xFF) == 0;
}

}  // namespace

const signal::BlockFormat& takeFormat() {
  // The MO5 sends each byte's most significant bit first.
  static const signal::BlockFormat format{
      .body = body, .meetsChecksum = meetsChecksum, .mostSignificantFirst = true};
  return format;
}

}  // namespace ferrotape::mo5
