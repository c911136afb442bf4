/*
 * Builds Hector tape blocks, runs a conversion on real files with a recording host, and measures
 * the WAV that comes out. An image is written to disk as a .k7 file, converted, and comes back as
 * a HectorRun. wavSamples turns its output bytes into signed samples, and halfWaves turns those
 * into run lengths that a test can compare.
 */
#include "support/hector_support.h"

#include <cstring>

#include "core/conversion_run.h"
#include "hector/hector.h"

namespace ferrotape::hectortest {

using test::Bytes;
using test::TempDir;

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes blockOf(int length, int fill, int last) {
  // One byte more than the data, for the length byte: length 5 gives 6 bytes, length 0 gives 257.
  Bytes b(static_cast<std::size_t>(length == 0 ? 257 : length + 1),
          static_cast<std::uint8_t>(fill));
  b[0] = static_cast<std::uint8_t>(length);
  if (last >= 0) b.back() = static_cast<std::uint8_t>(last);
  return b;
}

HectorRun runHectorConversion(ConversionEntry entry, const std::string& input,
                              const std::string& output, bool invertPhase) {
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  HectorRun result;
  // A run that yields no status is reported as 1.
  result.status = runConversionEntry(ctx, entry, input, invertPhase, false).value_or(1);
  if (test::fileExists(output)) result.output = test::readFile(output);
  result.log = host.lines;
  return result;
}

HectorRun playHectorImage(const TempDir& dir, const Bytes& image, const std::string& name) {
  test::writeFile(dir.file(name + ".k7"), image);
  return runHectorConversion(hectorK7ToWav, dir.file(name + ".k7"), dir.file(name + ".wav"), false);
}

std::vector<int> wavSamples(const Bytes& wav) {
  std::vector<int> samples;
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
      std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
    return samples;
  int bits = 0;
  int channels = 0;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    std::size_t size = test::le32(wav, at + 4);
    std::size_t body = at + 8;
    if (std::memcmp(wav.data() + at, "fmt ", 4) == 0 && body + 16 <= wav.size()) {
      channels = test::le16(wav, body + 2);
      bits = test::le16(wav, body + 14);
    } else if (std::memcmp(wav.data() + at, "data", 4) == 0 && channels > 0 &&
               (bits == 8 || bits == 16)) {
      std::size_t frame = static_cast<std::size_t>(channels * bits / 8);
      // Clipped to the file, so a recording cut short still gives its whole frames.
      std::size_t end = std::min(wav.size(), body + size);
      for (std::size_t i = body; i + frame <= end; i += frame)
        samples.push_back(bits == 8 ? wav[i] - 128 : static_cast<std::int16_t>(test::le16(wav, i)));
      return samples;
    }
    // RIFF chunks are padded to an even size: a 5-byte body moves on by 8 + 5 + 1.
    at = body + size + (size & 1);
  }
  return samples;
}

std::vector<int> halfWaves(const std::vector<int>& samples) {
  std::vector<int> lengths;
  bool high = false;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    bool h = samples[i] > 0;
    // The first sample opens a run whatever its level; 3, 5, 0, -2, 4 gives 2, 2, 1.
    if (i == 0 || h != high) {
      lengths.push_back(0);
      high = h;
    }
    ++lengths.back();
  }
  return lengths;
}

}  // namespace ferrotape::hectortest
