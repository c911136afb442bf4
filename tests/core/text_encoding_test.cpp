/*
 * Checks log text conversion from Windows-1252 to UTF-8 and back, byte for byte.
 */
#include "core/text_encoding.h"

#include <gtest/gtest.h>

namespace ferrotape {
namespace {

TEST(LogTextToUtf8, ConvertsWindows1252AndDrawsTheHistogramCells) {
  // Input already in UTF-8 must stay as it is: C3 A9 is kept, while a lone E9 becomes C3 A9.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "Bloc 01", "Bloc 01"},
      {"accents", "Dissym\xE9trie d\xE9j\xE0", "Dissym\xC3\xA9trie d\xC3\xA9j\xC3\xA0"},
      {"filled cell", "\x7F.", "\xE2\x96\x88."},
      {"degree sign", "|\xB0|", "|\xC2\xB0|"},
      {"euro in the C1 range", "\x80", "\xE2\x82\xAC"},
      {"hole of the character set", "\x81", "\xEF\xBF\xBD"},
      {"a UTF-8 path passes through", "/home/\xC3\xA9t\xC3\xA9/a.k7",
       "/home/\xC3\xA9t\xC3\xA9/a.k7"},
  };
  for (const auto& c : cases) EXPECT_EQ(logTextToUtf8(c.in), c.out) << c.name;
}

TEST(Utf8ToCp1252, IsTheInverseForTheCharacterSet) {
  // Split literals: a hex escape takes every hex digit after it, so the c would join \xA9.
  EXPECT_EQ(utf8ToCp1252("\xC3\xA9"
                         "cras\xC3\xA9"),
            "\xE9"
            "cras\xE9");
  EXPECT_EQ(utf8ToCp1252("\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(utf8ToCp1252("\xE2\x96\x88"), "?");  // not in the character set
  std::string all;
  // Starts at 0xA0 because lower bytes include holes such as 0x81, which turns into U+FFFD and
  // loses its value.
  for (int c = 0xA0; c < 0x100; ++c) all += static_cast<char>(c);
  EXPECT_EQ(utf8ToCp1252(logTextToUtf8(all)), all);
}

}  // namespace
}  // namespace ferrotape
