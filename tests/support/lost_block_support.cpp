/*
 * Overwrites or truncates a WAV image in place, then checks the places a decoding logged. Offsets
 * index the whole byte vector, header included, so sample n lies at kWavHeadBytes + n. The log
 * readers turn minutes and seconds into plain seconds, which expectOneLostBlockTold compares with
 * one window, for the detailed lines and the summary alike.
 */
#include "support/lost_block_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

namespace ferrotape::test {

namespace {

void put32(Bytes& wav, std::size_t at, std::size_t value) {
  for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<std::uint8_t>(value >> (8 * i) & 0xFF);
}

}  // namespace

void flatten(Bytes& wav, std::size_t from, std::size_t to) {
  // Both ends are clamped to the size, so a range past the end stops there; 128 is the zero level
  // of unsigned 8-bit samples.
  std::fill(wav.begin() + static_cast<std::ptrdiff_t>(std::min(from, wav.size())),
            wav.begin() + static_cast<std::ptrdiff_t>(std::min(to, wav.size())), 128);
}

void noise(Bytes& wav, std::size_t from, std::size_t to, unsigned seed) {
  std::mt19937 random(seed);
  for (std::size_t i = from; i < to && i < wav.size(); ++i)
    wav[i] = static_cast<std::uint8_t>(random() & 0xFF);
}

void cutAt(Bytes& wav, std::size_t at) {
  wav.resize(at);
  // The RIFF size leaves out its own first 8 bytes, the data size the whole header: at = 1044
  // stores 1036 and 1000. `at` must be at least 44, or the subtraction wraps.
  put32(wav, 4, at - 8);
  put32(wav, 40, at - kWavHeadBytes);
}

std::vector<double> placesOf(const std::string& log, const std::string& prefix) {
  std::vector<double> places;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // The length test also keeps the size() - 12 below from wrapping.
    if (line.rfind(prefix, 0) != 0 || line.size() < 12) continue;
    const std::string place = line.substr(line.size() - 9);  // mm:ss.mmm
    if (line.compare(line.size() - 12, 3, " a ") != 0) continue;
    const int minutes = std::stoi(place.substr(0, 2));
    const double seconds = std::stod(place.substr(3));
    places.push_back(minutes * 60 + seconds);
  }
  return places;
}

std::vector<double> summaryPlaces(const std::string& log) {
  std::vector<double> places;
  const std::size_t at = log.rfind("R\xE9sum\xE9 :");
  if (at == std::string::npos) return places;
  // On a last line without a newline, the huge count makes substr run to the end.
  const std::string line = log.substr(at, log.find('\n', at) - at);
  for (std::size_t i = line.find(" a "); i != std::string::npos; i = line.find(" a ", i + 1)) {
    int minutes = 0;
    double seconds = 0;
    // Both numbers must parse, so an " a " in ordinary words adds no place.
    if (std::sscanf(line.c_str() + i, " a %d:%lf", &minutes, &seconds) == 2)
      places.push_back(minutes * 60 + seconds);
  }
  return places;
}

bool anyWithin(const std::vector<double>& places, double from, double to) {
  return std::any_of(places.begin(), places.end(), [&](double s) { return s >= from && s <= to; });
}

void expectOneLostBlockTold(const std::string& log, int errors, const std::string& line,
                            double from, double to, const std::string& what) {
  EXPECT_TRUE(anyWithin(placesOf(log, line), from, to)) << what;
  // Told once: one block lost, one damaged.
  const std::vector<double> damaged = summaryPlaces(log);
  EXPECT_EQ(damaged.size(), 1u) << what;
  EXPECT_TRUE(anyWithin(damaged, from, to)) << what;
  EXPECT_GT(errors, 0) << what;
  EXPECT_NE(log.find("Conversion terminee avec des erreurs"), std::string::npos) << what;
}

}  // namespace ferrotape::test
