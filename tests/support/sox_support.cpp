/*
 * Runs sox through the shell and records failures as non-fatal, so the calling test continues.
 */
#include "support/sox_support.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ferrotape::test {

std::string soxCopy(const std::string& from, const std::string& out, const std::string& format,
                    const std::string& effects) {
  // Quotes keep spaces in paths; format and effects stay unquoted to split into arguments.
  EXPECT_EQ(
      runCommand("sox '" + from + "' " + format + " '" + out + "' " + effects + " 2>/dev/null"), 0)
      << format << effects;
  return out;
}

void requireProgram(const std::string& name) {
  if (!haveProgram(name)) ADD_FAILURE() << name << " is missing (scripts/setup.sh installs it)";
}

}  // namespace ferrotape::test
