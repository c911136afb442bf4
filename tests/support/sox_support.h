// Recordings made over by sox (other rates, formats, effects), for the decoders' tests, and
// the check that an outside program the tests need is there.
#pragma once

#include <string>

namespace ferrotape::test {

// Runs `sox FROM FORMAT OUT EFFECTS` (FORMAT the output's options, e.g. "-r 22050"; EFFECTS
// e.g. "vol -1"); fails the test when sox does not succeed. Returns out.
std::string soxCopy(const std::string& from, const std::string& out, const std::string& format,
                    const std::string& effects = "");
// Fails the test, with how to install it, when the program is not on PATH.
void requireProgram(const std::string& name);

}  // namespace ferrotape::test
