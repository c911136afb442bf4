// What the Hector tests share: running the two conversions on files, and reading recordings
// as half-wave lengths whatever their sample format.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/conversion_run.h"
#include "support/test_support.h"

namespace ferrotape::hectortest {

using test::Bytes;
using test::TempDir;

struct HectorRun {
  StatusCode status = 0;
  Bytes output;                  // the converted file, empty when none was written
  std::vector<std::string> log;  // every log line of the run
};

// The parts one after the other.
Bytes concat(const std::vector<Bytes>& parts);
// A block of the image: the length byte, then its data bytes (256 for length 0), all `fill`
// but the last, `last` (fill when negative).
Bytes blockOf(int length, int fill, int last = -1);

// Runs one conversion on a file through the whole conversion run; output is the path the
// conversion is expected to write.
HectorRun runHectorConversion(ConversionEntry entry, const std::string& input,
                              const std::string& output, bool invertPhase = false);
// Plays a Hector tape image (written to dir as name.k7) through the whole conversion run.
HectorRun playHectorImage(const TempDir& dir, const Bytes& image, const std::string& name = "tape");

// The samples of a PCM WAV file (8-bit unsigned or 16-bit signed, first channel), as signed
// values around 0. Empty when the file is not such a WAV file.
std::vector<int> wavSamples(const Bytes& wav);
// Lengths of the runs of samples above 0 and at or below 0, in order, from the first sample.
std::vector<int> halfWaves(const std::vector<int>& samples);

}  // namespace ferrotape::hectortest
