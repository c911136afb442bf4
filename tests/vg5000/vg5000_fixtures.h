// Small VG5000 tape images built in the tests, and a run of one conversion on a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "support/test_support.h"

namespace ferrotape::test::vg5000 {

// A header block: 10 × 0xD3, file type, name (padded with 0x00 to 7), ten further bytes
// 0x01 to 0x0A, the data length and the checksum.
inline Bytes headerBlock(char fileType, const std::string& name, int length, int checksum) {
  Bytes b(10, 0xD3);
  b.push_back(static_cast<std::uint8_t>(fileType));
  for (std::size_t i = 0; i < 7; ++i)
    b.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  for (int i = 1; i <= 10; ++i) b.push_back(static_cast<std::uint8_t>(i));
  b.push_back(static_cast<std::uint8_t>(length & 0xFF));
  b.push_back(static_cast<std::uint8_t>(length >> 8 & 0xFF));
  b.push_back(static_cast<std::uint8_t>(checksum & 0xFF));
  b.push_back(static_cast<std::uint8_t>(checksum >> 8 & 0xFF));
  return b;
}

inline int checksumOf(const Bytes& data) {
  int sum = 0;
  for (auto v : data) sum += v;
  return sum & 0xFFFF;
}

inline Bytes dataBlock(const Bytes& data) {
  Bytes b(10, 0xD6);
  b.insert(b.end(), data.begin(), data.end());
  b.insert(b.end(), 10, 0x00);
  return b;
}

// A header block and its data block, with the right length and checksum.
inline Bytes file(char fileType, const std::string& name, const Bytes& data) {
  Bytes b = headerBlock(fileType, name, static_cast<int>(data.size()), checksumOf(data));
  Bytes d = dataBlock(data);
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

inline Bytes concat(std::vector<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Data bytes that vary enough to show a wrong bit anywhere: every value, then a pattern.
inline Bytes sampleData(std::size_t n) {
  Bytes d(n);
  for (std::size_t i = 0; i < n; ++i)
    d[i] = static_cast<std::uint8_t>(i < 256 ? i : (i * 37 + i / 7) & 0xFF);
  return d;
}

struct RunResult {
  StatusCode status = 0;
  std::vector<std::string> lines;  // the whole log of the run
  Bytes output;                    // the file written, empty when none
};

// Runs one conversion entry on a file holding `input`, named `name` in a fresh directory.
inline RunResult runOn(ConversionEntry entry, const Bytes& input, const std::string& name,
                       const std::string& outputName, bool invertPhase = false,
                       bool filterWav = false, bool retry = true) {
  TempDir dir;
  writeFile(dir.file(name), input);
  RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.sourceDirectory = dir.path();
  RunResult r;
  ConversionOptions options;
  options.invertPhase = invertPhase;
  options.filterWav = filterWav;
  options.retry = retry;  // false: the classic front end alone, without the second decoding
  r.status = runConversionEntry(ctx, entry, dir.file(name), options).value_or(0);
  r.lines = host.lines;
  if (fileExists(dir.file(outputName))) r.output = readFile(dir.file(outputName));
  return r;
}

// The log lines that start with prefix.
inline std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                                  const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

}  // namespace ferrotape::test::vg5000
