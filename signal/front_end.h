// The front end's driver: a recording made into the period stream by the classic stages
// (reduction, input filter, crossings) or by the restoring front end, balanced, shown as a
// histogram, then confirmed. Each front end lives in its own folder (classic/, restoring/).
#pragma once

#include <cstdint>

#include "core/context.h"
#include "signal/period_stream.h"
#include "signal/period_timeline.h"
#include "signal/signal_band.h"

namespace ferrotape {

namespace signal {

// Scratch files of the front end, in the order they are made.
constexpr const char* kReducedFile = "ferrotape.raw1";
constexpr const char* kAverageFile = "ferrotape.average";
constexpr const char* kFilteredFile = "ferrotape.raw2";
constexpr const char* kPeriodFile = "ferrotape.period1";
constexpr const char* kBalancedPeriodFile = "ferrotape.period2";

// The zero line of the reduced 8-bit samples.
constexpr int kZeroLine = 128;

// Input filter: a moving average over this many samples, and the dead band around the zero line.
constexpr int kFilterWindow = 256;
constexpr int kDeadBandLow = kZeroLine - 7;
constexpr int kDeadBandHigh = kZeroLine + 7;

// Period stream: the longest length one byte holds; longer half-waves become one 0 marker per
// this many samples.
constexpr int kLongestHalfPeriod = 255;
constexpr int kMarkerSamples = 256;

// Histogram: columns drawn (bins 1 to 80), rows above the axis.
constexpr int kChartColumns = 80;
constexpr int kChartRows = 10;
constexpr char kChartFilled = 127;
constexpr char kChartEmpty = '.';
constexpr char kAxisMark = '|';
constexpr char kAxisMidMark = static_cast<char>(176);

}  // namespace signal

// What a decoding asks of the front end.
struct FrontEndRequest {
  PeriodMode chart = PeriodMode::FullPeriods;  // what the histogram counts
  signal::SignalBand band = signal::kDefaultSignalBand;
  bool askToStart = true;  // the "start decoding?" question after the chart
};

// Runs the front end on ctx.input (the recording) into `periods`, at its start. With
// ctx.options.restore the restoring front end replaces the reduction, filter and crossing
// stages: it reads the recording at ctx.inputPath itself, and decides the polarity itself
// unless the phase is inverted by the user. 0 when the user agreed; -7 not a recording; -2 the
// user declined; -8/-9 scratch files. Callable again in the same conversion (a second reading).
StatusCode prepareSignal(ConversionContext& ctx, const FrontEndRequest& request,
                         PeriodStream& periods);

// Opens ctx.input as a recording through the audio reader and logs its format lines, then
// modeLine when given, then the analysis line; sets sampleRate and bytesPerSample. 0, or -7 /
// -65 with the reason logged.
namespace signal {
class AudioReader;
}
StatusCode openRecording(ConversionContext& ctx, signal::AudioReader& reader, const char* modeLine);
// Tells the host how much of the recording the reader has consumed.
void reportReadProgress(ConversionContext& ctx, const signal::AudioReader& reader);

// Balances the period stream: with `invert` the first byte is dropped (negative half-waves
// first); each half-wave is moved toward the other side's mean by the asymmetry, which is left
// in run.asymmetry. run.periods becomes the balanced stream. 0, or -8/-9.
StatusCode correctAsymmetry(ConversionContext& ctx, signal::PeriodRun& run, bool invert);
// The chart of the stream's lengths in the log, and its counts to the host.
StatusCode showPeriodHistogram(ConversionContext& ctx, ByteStream& periods, PeriodMode mode);

// The asymmetry of a period stream: (mean positive − mean negative + 1) / 2, truncated toward
// zero; 0 when either side has no nonzero half-wave. Reads from the stream's start to its end.
int measureAsymmetry(ByteStream& periods);
// The same from the sums and counts of the lengths at even [0] and odd [1] offsets.
int asymmetryOf(const std::int64_t sums[2], const std::int64_t counts[2]);

}  // namespace ferrotape
