/*
 * Converts log text between Windows-1252 and UTF-8, one character at a time. Both directions share
 * the 0x80 to 0x9F table and a strict UTF-8 recogniser, whose zero result means that the byte
 * stands alone. Neither direction fails: what cannot be mapped is replaced or copied.
 */
#include "core/text_encoding.h"

#include <cstdint>

namespace ferrotape {

namespace {

// Code points of 0x80 to 0x9F in Windows-1252; 0 where the character set has a hole.
constexpr char32_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of a well-formed UTF-8 sequence of two bytes or more at text[i], else 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i, char32_t* code) {
  auto b = static_cast<std::uint8_t>(text[i]);
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they give 0; those from 0xF5 up
  // fall into the three-byte case and are reset below.
  std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
  if (b >= 0xF5) n = 0;
  if (n == 0 || i + n > text.size()) return 0;
  // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto t = static_cast<std::uint8_t>(text[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF; code is written only on success.
  if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
      (n == 4 && (c < 0x10000 || c > 0x10FFFF)))
    return 0;
  *code = c;
  return n;
}

}  // namespace

std::string logTextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<std::uint8_t>(text[i]);
    char32_t code = 0;
    if (b >= 0x80) {
      // Windows-1252 text that happens to form a valid sequence is taken as UTF-8 too: C3 A9 comes
      // out unchanged, while E9 followed by "m" is converted to C3 A9.
      if (std::size_t n = utf8SequenceLength(text, i, &code)) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    if (b == 0x7F)
      code = 0x2588;
    else if (b >= 0x80 && b < 0xA0)
      code = kHigh[b - 0x80] ? kHigh[b - 0x80] : 0xFFFD;
    else
      code = b;
    appendUtf8(out, code);
    ++i;
  }
  return out;
}

std::string utf8ToCp1252(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<std::uint8_t>(text[i]);
    char32_t code = 0;
    std::size_t n = b >= 0x80 ? utf8SequenceLength(text, i, &code) : 0;
    if (n == 0) {
      // ASCII, and bytes outside a well-formed sequence, are copied unchanged.
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    i += n;
    if (code < 0x100 && code >= 0xA0) {
      out += static_cast<char>(code);
      continue;
    }
    // Table holes are 0 and cannot match, since code is at least 0x80 here. U+20AC matches entry 0
    // and gives 0x80; U+2588 has no entry, so the filled cell does not return to 0x7F.
    char mapped = '?';
    for (int k = 0; k < 32; ++k)
      if (kHigh[k] == code) mapped = static_cast<char>(0x80 + k);
    out += mapped;
  }
  return out;
}

}  // namespace ferrotape
