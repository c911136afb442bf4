/*
 * Runs one conversion on a file written to a temporary directory and gathers its results in an
 * Outcome, which outlives the local host and context.
 */
#include "support/conversion_support.h"

#include <algorithm>

namespace ferrotape::test {

Outcome convert(ConversionEntry entry, const Bytes& input, const char* inputName,
                const char* outputName, const ConversionOptions& options) {
  TempDir dir;
  writeFile(dir.file(inputName), input);
  BlockHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.sourceDirectory = dir.path();
  Outcome out;
  out.status = runConversionEntry(ctx, entry, dir.file(inputName), options);
  // Recorded separately because a missing output and an empty one both give empty bytes.
  out.outputExists = fileExists(dir.file(outputName));
  out.output = readFile(dir.file(outputName));
  out.log = host.lines;
  out.blocks = host.blocks;
  out.errorCount = ctx.errorCount;
  return out;
}

bool logHas(const Outcome& o, std::string_view line) {
  // Only a whole log line matches, not a part of one.
  return std::find(o.log.begin(), o.log.end(), line) != o.log.end();
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace ferrotape::test
