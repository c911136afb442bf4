// The 8-byte tape name of an image made from a file: what a machine's CLOAD "NAME" compares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrotape::alice {

constexpr int kTapeNameLength = 8;

// Fills name[0..7]: the given name (--name) as typed, blank-padded; without one, the output
// file's own name, extension included, upper-cased (a-z only) and blank-padded. False when the
// given name is empty, longer than 8 or holds other than printable ASCII: cutting it would
// write a name CLOAD never finds.
inline bool fillTapeName(std::string_view given, std::string_view outputPath, std::uint8_t* name) {
  if (!given.empty()) {
    if (given.size() > static_cast<std::size_t>(kTapeNameLength)) return false;
    for (char c : given)
      if (c < 0x20 || c > 0x7E) return false;
  }
  std::string_view source = given;
  if (given.empty()) {
    auto slash = outputPath.rfind('/');
    source = slash == std::string_view::npos ? outputPath : outputPath.substr(slash + 1);
  }
  for (int i = 0; i < kTapeNameLength; ++i) {
    auto at = static_cast<std::size_t>(i);
    int c = at < source.size() ? static_cast<unsigned char>(source[at]) : ' ';
    if (given.empty() && c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    name[i] = static_cast<std::uint8_t>(c);
  }
  return true;
}

}  // namespace ferrotape::alice
