// One conversion entry run on a file made in the test, as the front ends run it: what it
// returned, wrote, logged and told of its blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/conversion_run.h"
#include "support/test_support.h"

namespace ferrotape::test {

// Records the blocks a decoding tells of, as well as the log.
class BlockHost : public RecordingHost {
 public:
  void blockDecoded(const DecodedBlock& b) override { blocks.push_back(b); }
  std::vector<DecodedBlock> blocks;
};

struct Outcome {
  std::optional<StatusCode> status;
  Bytes output;
  bool outputExists = false;
  std::vector<std::string> log;
  std::vector<DecodedBlock> blocks;
  int errorCount = 0;
};

// Runs `entry` on a file named inputName holding input, in a fresh directory; the output is
// read from outputName there (empty when none was written).
Outcome convert(ConversionEntry entry, const Bytes& input, const char* inputName,
                const char* outputName, const ConversionOptions& options = {});

bool logHas(const Outcome& o, std::string_view line);

// The characters of a text as bytes.
Bytes bytesOf(std::string_view s);

}  // namespace ferrotape::test
