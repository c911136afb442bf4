// Log texts are Windows-1252; front ends show them as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ferrotape {

// Windows-1252 to UTF-8, with the histogram's filled cell (0x7F) drawn as U+2588. Paths typed
// on this system are UTF-8 already: a well-formed UTF-8 sequence is passed through as it is.
std::string logTextToUtf8(std::string_view text);

// UTF-8 to Windows-1252, for texts written in source files as UTF-8; characters that the
// character set lacks become '?'.
std::string utf8ToCp1252(std::string_view text);

}  // namespace ferrotape
