/*
 * Builds MO5 tape blocks and wraps them in raw or MOK7 images, and takes such images and played
 * signals apart again. Blocks from mo5Block go into mo5RawImage or mok7Record; rawBlocks and
 * mok7Blocks recover them, so a test can compare both ends of a conversion. For sound, playedBytes
 * decodes run lengths into bytes, and mo5Periods does the reverse for hand-made streams. Both
 * directions share the rule that the length byte counts the payload plus 2, modulo 256.
 */
#include "support/mo5_support.h"

namespace ferrotape::test {

Bytes mo5Block(int type, const Bytes& payload, int length, int checksum) {
  int sum = 0;
  for (auto b : payload) sum += b;
  // The cast below keeps the low byte only: 14 payload bytes give 16, and 254 give 0, which the
  // parsers read back as 254.
  if (length < 0) length = static_cast<int>(payload.size()) + 2;
  // Payload and checksum add up to 0 modulo 256: a sum of 0x120 gives 0xE0. The outer mask turns
  // 256 into 0 when the sum's low byte is 0.
  if (checksum < 0) checksum = (256 - (sum & 0xFF)) & 0xFF;
  Bytes out = {0x3C, 0x5A, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(length)};
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(static_cast<std::uint8_t>(checksum));
  return out;
}

Bytes mo5NameBlock(const std::string& name, const std::string& extension) {
  Bytes payload;
  for (std::size_t i = 0; i < 8; ++i)
    payload.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ');
  for (std::size_t i = 0; i < 3; ++i)
    payload.push_back(i < extension.size() ? static_cast<std::uint8_t>(extension[i]) : ' ');
  payload.insert(payload.end(), {0x00, 0x00, 0x00});
  return mo5Block(0x00, payload);
}

Bytes mo5RawImage(const std::vector<Bytes>& blocks, int leader) {
  Bytes out;
  for (const auto& b : blocks) {
    out.insert(out.end(), static_cast<std::size_t>(leader), 0x01);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

static void putLe32(Bytes& out, std::int32_t value) {
  // Shifting the unsigned form writes negative values in two's complement: -1 becomes four FF
  // bytes.
  auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes mok7Record(std::int32_t highRate, std::int32_t silence, std::int32_t syncBytes,
                 const Bytes& block) {
  Bytes out = {'M', 'O', 'K', '7'};
  putLe32(out, highRate);
  putLe32(out, silence);
  putLe32(out, syncBytes);
  // syncBytes must not be negative here, since the cast would turn it into a huge count.
  out.insert(out.end(), static_cast<std::size_t>(syncBytes), 0x01);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

std::vector<Mok7Record> parseMok7(const Bytes& image, bool* ok) {
  std::vector<Mok7Record> records;
  *ok = true;
  std::size_t pos = 0;
  while (pos < image.size()) {
    // The size test comes first, so the tag and the three fields after it can be read without
    // leaving the image.
    if (image.size() - pos < 16 || image[pos] != 'M' || image[pos + 1] != 'O' ||
        image[pos + 2] != 'K' || image[pos + 3] != '7') {
      *ok = false;
      return records;
    }
    Mok7Record r;
    r.highRate = static_cast<std::int32_t>(le32(image, pos + 4));
    r.silence = static_cast<std::int32_t>(le32(image, pos + 8));
    r.syncBytes = static_cast<std::int32_t>(le32(image, pos + 12));
    pos += 16;
    // The 5 is the smallest block: sync pair, type, length and checksum. The sign is tested before
    // the cast, which would make a negative count enormous.
    if (r.syncBytes < 0 || image.size() - pos < static_cast<std::size_t>(r.syncBytes) + 5) {
      *ok = false;
      return records;
    }
    // A wrong leader byte, or a wrong sync pair below, clears ok but parsing goes on, so the
    // record is still returned.
    for (int i = 0; i < r.syncBytes; ++i)
      if (image[pos++] != 0x01) *ok = false;
    std::size_t start = pos;
    if (image[pos] != 0x3C || image[pos + 1] != 0x5A) *ok = false;
    // Undoes the plus 2 of the length byte: 16 gives 14 payload bytes, 0 gives 254 and 1 gives
    // 255.
    std::size_t count = (image[pos + 3] + 256 - 2) % 256;
    std::size_t end = start + 4 + count + 1;
    if (end > image.size()) {
      *ok = false;
      return records;
    }
    r.block.assign(image.begin() + static_cast<std::ptrdiff_t>(start),
                   image.begin() + static_cast<std::ptrdiff_t>(end));
    records.push_back(r);
    pos = end;
  }
  return records;
}

std::vector<Bytes> mok7Blocks(const Bytes& image) {
  bool ok = false;
  std::vector<Bytes> out;
  for (auto& r : parseMok7(image, &ok)) out.push_back(r.block);
  if (!ok) out.push_back(Bytes{});  // makes a comparison fail visibly
  return out;
}

std::vector<Bytes> rawBlocks(const Bytes& image) {
  std::vector<Bytes> out;
  std::size_t pos = 0;
  while (pos + 1 < image.size()) {
    // The last leader byte must stand right before 3C 5A, so a sync pair without a leader is
    // passed over. The bound keeps the length byte at start + 3 readable.
    if (image[pos] == 0x01 && image[pos + 1] == 0x3C && pos + 4 < image.size() &&
        image[pos + 2] == 0x5A) {
      std::size_t start = pos + 1;
      std::size_t end = start + 4 + (image[start + 3] + 256 - 2) % 256 + 1;
      // A block cut off by the end of the image is left out without any sign to the caller.
      if (end > image.size()) break;
      out.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(start),
                       image.begin() + static_cast<std::ptrdiff_t>(end));
      pos = end;
    } else {
      ++pos;
    }
  }
  return out;
}

std::vector<Bytes> playedBytes(const Bytes& samples, bool* ok, int zero, int oneFirst,
                               int oneSecond) {
  *ok = true;
  std::vector<Bytes> out;
  auto r = runs(samples);
  std::size_t i = 0;
  while (i < r.size()) {
    while (i < r.size() && r[i].first == 128) ++i;
    if (i == r.size()) break;
    Bytes bytes;
    int value = 0;
    int bits = 0;
    // Level 128 is silence and ends the stretch. Other levels are not compared; only the run
    // lengths decide the bits.
    while (i < r.size() && r[i].first != 128) {
      int bit = 0;
      auto n = static_cast<int>(r[i].second);
      if (n == zero) {
        ++i;
      } else if (n == oneFirst && i + 1 < r.size() &&
                 static_cast<int>(r[i + 1].second) == oneSecond && r[i + 1].first != 128) {
        bit = 1;
        i += 2;
      } else {
        *ok = false;
        return {};
      }
      // The first bit played ends up highest: 0, 0, 1, 1, 1, 1, 0, 0 gives 0x3C.
      value = (value << 1) | bit;
      if (++bits == 8) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        value = bits = 0;
      }
    }
    // A stretch of fewer than 8 bits still adds an entry, an empty one.
    out.push_back(bytes);
  }
  return out;
}

Bytes mo5Periods(const Bytes& bytes, int zero, int oneFirst, int oneSecond) {
  Bytes out;
  for (auto b : bytes)
    for (int i = 7; i >= 0; --i) {
      // With the defaults, 0x80 becomes 18, 19 and then seven times 37. Each length is stored in
      // one byte, so it must not exceed 255.
      if ((b >> i) & 1) {
        out.push_back(static_cast<std::uint8_t>(oneFirst));
        out.push_back(static_cast<std::uint8_t>(oneSecond));
      } else {
        out.push_back(static_cast<std::uint8_t>(zero));
      }
    }
  return out;
}

Bytes repeatByte(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace ferrotape::test
