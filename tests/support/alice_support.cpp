/*
 * Builds Alice blocks and ALK7 records byte by byte and parses such images back into records. A
 * record is a tag and little-endian fields joined by operator+, followed by a framed block; the
 * parser steps through an image by each block's length byte. Builder and parser share fixed
 * offsets, so a layout change must be made in both.
 */
#include "support/alice_support.h"

#include <gtest/gtest.h>

namespace ferrotape::test {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes le32Bytes(std::uint32_t u) {
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
          static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

Bytes aliceBlock(int type, const Bytes& payload, int checksumError) {
  Bytes b = {0x55, 0x3C, static_cast<std::uint8_t>(type),
             static_cast<std::uint8_t>(payload.size())};
  // The sum leaves out the leading 55 3C and keeps only its low byte: type 1 with payload {2, 3}
  // gives 1 + 2 + 5 = 8.
  int sum = type + static_cast<int>(payload.size());
  for (auto p : payload) sum += p;
  b.insert(b.end(), payload.begin(), payload.end());
  b.push_back(static_cast<std::uint8_t>((sum + checksumError) & 0xFF));
  b.push_back(0x55);
  return b;
}

Bytes aliceRecordHead(std::uint32_t silence, std::uint32_t sync) {
  return Bytes{'A', 'L', 'K', '7', 0, 0, 0, 0} + le32Bytes(silence) + le32Bytes(sync);
}

Bytes aliceRecord(int type, const Bytes& payload, std::int32_t silence, std::int32_t sync) {
  return aliceRecordHead(static_cast<std::uint32_t>(silence), static_cast<std::uint32_t>(sync)) +
         aliceBlock(type, payload);
}

Bytes aliceName(std::string_view name) {
  Bytes p(15, 0);
  // Longer names are cut at 8 characters; the last seven bytes stay zero.
  for (std::size_t i = 0; i < 8; ++i)
    p[i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
  return p;
}

std::vector<AliceRecord> aliceRecords(const Bytes& image) {
  std::vector<AliceRecord> out;
  std::size_t at = 0;
  // 22 is the smallest record: a 16-byte head and six framing bytes round an empty payload.
  while (at + 22 <= image.size()) {
    const Bytes tag(image.begin() + static_cast<std::ptrdiff_t>(at),
                    image.begin() + static_cast<std::ptrdiff_t>(at + 4));
    EXPECT_EQ(tag, (Bytes{'A', 'L', 'K', '7'})) << "at " << at;
    if (tag != Bytes{'A', 'L', 'K', '7'}) break;
    AliceRecord r;
    r.silence = static_cast<std::int32_t>(le32(image, at + 8));
    r.sync = static_cast<std::int32_t>(le32(image, at + 12));
    // Offset 19 is the block's length byte, so a 15-byte payload makes a 37-byte record.
    std::size_t end = at + 22 + image[at + 19];
    if (end > image.size()) break;
    r.framed.assign(image.begin() + static_cast<std::ptrdiff_t>(at + 16),
                    image.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(r);
    at = end;
  }
  // A wrong tag, a truncated record or trailing bytes leave at short of the end and fail here; an
  // empty image passes.
  EXPECT_EQ(at, image.size()) << "not a sequence of ALK7 records";
  return out;
}

std::vector<Bytes> framedOnly(const std::vector<AliceRecord>& records) {
  std::vector<Bytes> out;
  for (const auto& r : records) out.push_back(r.framed);
  return out;
}

}  // namespace ferrotape::test
