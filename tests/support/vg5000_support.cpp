/*
 * Builds a VG5000 image front to back in one byte vector, the length and sum being taken from the
 * data before it is appended.
 */
#include "support/vg5000_support.h"

namespace ferrotape::test {

Bytes randomBytes(std::mt19937& rnd, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rnd() & 0xFF);
  return b;
}

Bytes vg5000File(const std::string& name, const Bytes& data) {
  Bytes f(10, 0xD3);
  f.push_back('M');
  // Names are cut to 7 characters or padded with zeros.
  for (std::size_t i = 0; i < 7; ++i) f.push_back(i < name.size() ? name[i] : 0);
  f.insert(f.end(), 10, 0);
  unsigned sum = 0;
  for (auto x : data) sum += x;
  const auto n = data.size();
  // Both go low byte first, modulo 65536: 300 bytes give 2C 01.
  for (unsigned v : {unsigned(n & 0xFF), unsigned(n >> 8), sum & 0xFF, (sum >> 8) & 0xFF})
    f.push_back(static_cast<std::uint8_t>(v));
  f.insert(f.end(), 10, 0xD6);
  f.insert(f.end(), data.begin(), data.end());
  f.insert(f.end(), 10, 0);
  return f;
}

}  // namespace ferrotape::test
