// The command line run in a test's folder, with what it logged and the image it wrote.
#pragma once

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace ferrotape::test {

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct CliRun {
  int rc = -1;
  std::string log;
  Bytes image;
};

// `output` is removed first, so that an image left by an earlier run is never taken for this one's.
inline CliRun ferrotape(const TempDir& dir, const std::string& arguments,
                        const std::string& output) {
  CliRun r;
  std::remove(dir.file(output).c_str());
  r.rc = runCommand("cd " + quoted(dir.path()) + " && " + quoted(ferrotapeBinary()) + " -y " +
                        arguments + " </dev/null 2>&1",
                    &r.log);
  if (fileExists(dir.file(output))) r.image = readFile(dir.file(output));
  return r;
}

}  // namespace ferrotape::test
