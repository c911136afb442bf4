// Fuzz target: one conversion, chosen at build time, run on whatever bytes the fuzzer makes,
// written as the input file. Every reader of outside bytes (.wav, each .k7, .txt, .map) has
// its own target; a crash, a sanitizer report, a hang or runaway output is a bug.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/conversions.h"

#ifndef FUZZ_SELECTION
#error "FUZZ_SELECTION names the conversion under test"
#endif

namespace {

class QuietHost : public ferrotape::ConversionHost {
 public:
  void appendLogLine(std::string_view) override {}
  bool askYesNo(int, std::string_view) override { return true; }
};

std::string workDirectory() {
  static std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrotape-fuzz.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) std::abort();
    return std::string(buffer.data());
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = workDirectory() + "/input.dat";
  {
    ferrotape::ByteStream s = ferrotape::ByteStream::create(input);
    s.write(data, size);
  }
  QuietHost host;
  ferrotape::ConversionContext ctx;
  ctx.host = &host;
  ctx.sourceDirectory = workDirectory();
  // Both options on odd sizes, so the filter, the phase inversion and the emulators' images
  // are fuzzed too; a load address that follows the size reaches the end of the memory.
  ferrotape::ConversionOptions options;
  options.invertPhase = options.filterWav = options.emulatorImage = (size & 1) != 0;
  // Every other pair of sizes goes through the restoring front end from the start.
  options.restore = (size & 2) != 0;
  // And every other four as a merge of takes (of the one input), whose salvage keeps damaged
  // blocks in step.
  options.mergeTakes = (size & 4) != 0;
  options.loadAddress = static_cast<std::int64_t>((size * 97) & 0xFFFF);
  ferrotape::runConversion(ctx, FUZZ_SELECTION, input, options);
  return 0;
}
