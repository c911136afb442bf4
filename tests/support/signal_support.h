// Helpers for tests of the decoding front end and of the decoders built on it.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "signal/front_end.h"
#include "signal/period_stream.h"
#include "support/test_support.h"

namespace ferrotape::test {

// A canonical 44-byte PCM WAV header followed by data. The front end reads samples from offset
// 48, so the first 4 bytes of data are header to it.
Bytes wavBytes(int sampleRate, int channels, int bitsPerSample, const Bytes& data);
// An 8-bit mono recording at sampleRate whose samples, as the front end reads them, are exactly
// `samples` (4 filler bytes go before them).
Bytes wavOf8BitSamples(const Bytes& samples, int sampleRate = 44100);

// The whole content of a stream, read from its start; leaves it positioned at its end.
Bytes streamBytes(ByteStream& stream);

// A deck's AC coupling: a first-order high-pass at hz, bilinear
// (y[n] = a (y[n-1] + x[n] - x[n-1])), applied in place.
void acCouple(std::vector<double>& x, double hz, double sampleRate);

// A context with a recording host whose scratch files and streams are cleaned up at the end of
// the test, as the conversion run does.
struct FrontEndContext {
  FrontEndContext();
  ~FrontEndContext();
  FrontEndContext(const FrontEndContext&) = delete;
  FrontEndContext& operator=(const FrontEndContext&) = delete;

  // Sets input to a memory stream holding bytes.
  void setInput(const Bytes& bytes);
  // Content of a scratch file of this run, or an empty vector when it does not exist.
  Bytes scratchFile(const char* name) const;
  bool scratchExists(const char* name) const;

  // Runs the front end on the input into `periods`, as a decoding does.
  StatusCode prepare(PeriodMode chart, bool askToStart = true,
                     signal::SignalBand band = signal::kDefaultSignalBand);

  RecordingHost host;
  ConversionContext ctx;
  // What the front end made: the stream a decoder reads.
  PeriodStream periods;
  // The stream while the front end's stages, run one by one, make it.
  signal::PeriodRun stages;
};

}  // namespace ferrotape::test
