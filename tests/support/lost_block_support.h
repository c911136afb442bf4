// Damage done to our own recordings (8-bit WAV files of 44100 Hz) to lose one block, and what
// the tests read back from a decoding's log: the places of the lines that tell of lost blocks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ferrotape::test {

constexpr std::size_t kWavHeadBytes = 44;
constexpr double kRecordRate = 44100;

// Samples [from, to) of the recording made flat (a dropout).
void flatten(Bytes& wav, std::size_t from, std::size_t to);
// Samples [from, to) replaced by loud noise (seeded).
void noise(Bytes& wav, std::size_t from, std::size_t to, unsigned seed);
// The recording ends at sample offset `at` (header sizes made to match).
void cutAt(Bytes& wav, std::size_t at);

// The seconds of every log line that starts with `prefix` and ends with " a mm:ss.mmm".
std::vector<double> placesOf(const std::string& log, const std::string& prefix);
// The places the last "Résumé" line of the log lists for its damaged blocks.
std::vector<double> summaryPlaces(const std::string& log);
// Whether one of the places lies within [from, to] seconds.
bool anyWithin(const std::vector<double>& places, double from, double to);

// One lost block told as a decoding must: a line starting with `line` within [from, to]
// seconds, the one damaged block of the summary there, errors counted and the run ending with
// errors. `what` names the case in the failure messages.
void expectOneLostBlockTold(const std::string& log, int errors, const std::string& line,
                            double from, double to, const std::string& what);

}  // namespace ferrotape::test
