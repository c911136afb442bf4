/*
 * Builds TO7 blocks and images, and reduces both a recording and an image to strings of '0' and
 * '1' that can be compared. to7Image and to7Blocks go from blocks to a byte stream and back.
 * recordedBits measures a WAV slot by slot, while imageBits writes out the bits expected for the
 * same blocks. Idle line reads as 1s, so withoutTrailingIdle should be applied to both strings
 * before comparing them.
 */
#include "support/to7_support.h"

#include <algorithm>
#include <cstdint>

namespace ferrotape::test {

Bytes to7Block(int type, const Bytes& payload, int checksum) {
  // Type 1 with payload 10 F5 sums to 1 + 2 + 0x10 + 0xF5 = 0x108, so the checksum is 08. The
  // length is stored in one byte, which limits a well-formed payload to 255 bytes.
  int sum = type + static_cast<int>(payload.size());
  for (auto b : payload) sum += b;
  if (checksum < 0) checksum = sum & 0xFF;
  Bytes out = {0x01, 0x3C, static_cast<std::uint8_t>(type),
               static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(static_cast<std::uint8_t>(checksum));
  return out;
}

Bytes to7NameBlock(const std::string& name, const std::string& extension) {
  Bytes payload;
  for (std::size_t i = 0; i < 8; ++i)
    payload.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ');
  for (std::size_t i = 0; i < 3; ++i)
    payload.push_back(i < extension.size() ? static_cast<std::uint8_t>(extension[i]) : ' ');
  payload.insert(payload.end(), {0x02, 0x00, 0xFF, 0, 0, 0, 0, 0, 0});
  return to7Block(0x00, payload);
}

Bytes to7Image(const std::vector<Bytes>& blocks, int fillers) {
  Bytes out;
  for (const auto& b : blocks) {
    out.insert(out.end(), static_cast<std::size_t>(fillers), 0xFF);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::vector<Bytes> to7Blocks(const Bytes& image) {
  std::vector<Bytes> blocks;
  std::size_t pos = 0;
  while (pos + 4 <= image.size()) {
    if (image[pos] != 0x01 || image[pos + 1] != 0x3C) {
      ++pos;
      continue;
    }
    // Four header bytes, the payload and the checksum: a length of 20 gives 25 bytes.
    std::size_t end = pos + 4 + image[pos + 3] + 1;
    if (end > image.size()) break;
    blocks.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(pos),
                        image.begin() + static_cast<std::ptrdiff_t>(end));
    // Jumping past the block keeps a 01 3C inside its payload from being taken for a new one.
    pos = end;
  }
  return blocks;
}

std::string recordedBits(const Bytes& wav) {
  // The 44-byte minimum covers the fixed offsets read below, which expect the fmt chunk to come
  // first.
  if (wav.size() < 44 || std::string(wav.begin() + 8, wav.begin() + 12) != "WAVE") return {};
  const std::uint32_t rate = le32(wav, 24);
  const int channels = le16(wav, 22);
  const int bits = le16(wav, 34);
  if (rate == 0 || channels == 0 || (bits != 8 && bits != 16)) return {};
  // The data chunk, wherever it is.
  std::size_t pos = 12;
  std::size_t dataStart = 0;
  std::size_t dataSize = 0;
  while (pos + 8 <= wav.size()) {
    std::uint32_t size = le32(wav, pos + 4);
    if (std::string(wav.begin() + static_cast<std::ptrdiff_t>(pos),
                    wav.begin() + static_cast<std::ptrdiff_t>(pos + 4)) == "data") {
      dataStart = pos + 8;
      dataSize = std::min<std::size_t>(size, wav.size() - dataStart);
      break;
    }
    pos += 8 + size + (size & 1);
  }
  // Chunks start at offset 12, so 0 can only mean that no data chunk was found.
  if (dataStart == 0) return {};
  const std::size_t frame = static_cast<std::size_t>(channels * bits / 8);
  std::vector<bool> positive;
  for (std::size_t p = dataStart; p + frame <= dataStart + dataSize; p += frame) {
    int v = bits == 8 ? wav[p] - 128 : static_cast<std::int16_t>(le16(wav, p));
    // A sample at exactly 0 keeps the sign before it, so a wave that touches 0 on its way across
    // counts one crossing. Zeros at the very start count as not positive.
    positive.push_back(v > 0 || (v == 0 && !positive.empty() && positive.back()));
  }
  std::string out;
  // 44100 Hz gives 49 samples a slot, 48000 Hz gives 53.33. Bounds are computed from k each time,
  // so fractions do not add up to a drift: the first slots end at 53, 106 and 160.
  const double slot = static_cast<double>(rate) / 900;
  for (std::size_t k = 0;; ++k) {
    auto from = static_cast<std::size_t>(k * slot);
    auto to = static_cast<std::size_t>((k + 1) * slot);
    // A last slot that the recording does not fill gives no bit.
    if (to > positive.size()) break;
    int crossings = 0;
    // A crossing belongs to the slot of the sample after it.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
      crossings += positive[i] != positive[i - 1];
    out += crossings >= 12 ? '1' : '0';
  }
  return out;
}

std::string imageBits(const std::vector<Bytes>& blocks, int fillers, int minFillers) {
  std::string out;
  // Eleven bits a byte: 0x01 becomes 0 10000000 11.
  auto byte = [&](int v) {
    out += '0';
    for (int i = 0; i < 8; ++i) out += ((v >> i) & 1) ? '1' : '0';
    out += "11";
  };
  for (const auto& b : blocks) {
    // The third byte is the block type, so each block must hold at least 3 bytes.
    const bool motor = b[2] == 0x00 || b[2] == 0xFF;
    if (motor) out.append(1000, '1');
    for (int i = 0; i < std::max(fillers, minFillers); ++i) byte(0xFF);
    for (auto v : b) byte(v);
    if (motor) out.append(1000, '1');
  }
  return out;
}

// This also takes the last byte's stop bits and any 1s in its top data bits: a final 0xFF is cut
// back to its start bit.
std::string withoutTrailingIdle(std::string bits) {
  while (!bits.empty() && bits.back() == '1') bits.pop_back();
  return bits;
}

}  // namespace ferrotape::test
