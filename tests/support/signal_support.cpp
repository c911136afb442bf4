/*
 * Makes WAV recordings in memory, runs the decoding front end on them and gives access to what it
 * leaves behind. A test passes the bytes to setInput, then calls prepare, which fills periods.
 * Scratch files have to be read while the FrontEndContext lives, because its destructor removes
 * them.
 */
#include "support/signal_support.h"

#include <cmath>
#include <memory>
#include <numbers>

#include "core/conversion_run.h"

namespace ferrotape::test {

namespace {

void putLe(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

void acCouple(std::vector<double>& x, double hz, double sampleRate) {
  const double k = std::tan(std::numbers::pi * hz / sampleRate);
  // At 0 Hz k is 0 and a is 1, and the signal comes out unchanged. A larger a makes a constant
  // level fade more slowly.
  const double a = (1 - k) / (1 + k);
  double previousIn = 0, previousOut = 0;
  for (double& v : x) {
    const double out = a * (previousOut + v - previousIn);
    // The input is saved before v is overwritten, as the next step needs the unfiltered value.
    previousIn = v;
    v = previousOut = out;
  }
}

Bytes wavBytes(int sampleRate, int channels, int bitsPerSample, const Bytes& data) {
  auto frame = static_cast<std::uint32_t>(channels * bitsPerSample / 8);
  Bytes out = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own first 8 bytes: 100 data bytes give 136.
  putLe(out, static_cast<std::uint32_t>(36 + data.size()), 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  putLe(out, 16, 4);
  putLe(out, 1, 2);
  putLe(out, static_cast<std::uint32_t>(channels), 2);
  putLe(out, static_cast<std::uint32_t>(sampleRate), 4);
  // Bytes per second: 44100 Hz in 16-bit stereo has 4-byte frames and gives 176400.
  putLe(out, static_cast<std::uint32_t>(sampleRate) * frame, 4);
  putLe(out, frame, 2);
  putLe(out, static_cast<std::uint32_t>(bitsPerSample), 2);
  for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  putLe(out, static_cast<std::uint32_t>(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes wavOf8BitSamples(const Bytes& samples, int sampleRate) {
  // The filler is 128, the zero level of unsigned 8-bit samples.
  Bytes data(4, 128);
  data.insert(data.end(), samples.begin(), samples.end());
  return wavBytes(sampleRate, 1, 8, data);
}

Bytes streamBytes(ByteStream& stream) {
  Bytes out;
  stream.seek(0);
  for (int c = stream.get(); c >= 0; c = stream.get()) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// ctx points at this object's own host, so a copied context would still refer to the first one's
// host.
FrontEndContext::FrontEndContext() { ctx.host = &host; }

FrontEndContext::~FrontEndContext() {
  closeConversionStreams(ctx);
  removeScratchFiles(ctx);
}

void FrontEndContext::setInput(const Bytes& bytes) {
  ctx.input = std::make_shared<ByteStream>(ByteStream::memory(bytes));
}

Bytes FrontEndContext::scratchFile(const char* name) const {
  // An empty path, like a missing file, ends as an empty result.
  std::string path = scratchFilePath(ctx, name);
  return path.empty() ? Bytes{} : readFile(path);
}

StatusCode FrontEndContext::prepare(PeriodMode chart, bool askToStart, signal::SignalBand band) {
  return prepareSignal(ctx, FrontEndRequest{chart, band, askToStart}, periods);
}

bool FrontEndContext::scratchExists(const char* name) const {
  std::string path = scratchFilePath(ctx, name);
  return !path.empty() && fileExists(path);
}

}  // namespace ferrotape::test
