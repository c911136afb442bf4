// The decoding front end: a recording reduced to 8-bit mono samples, optionally filtered, cut
// into half-wave lengths (the period stream), balanced, shown as a histogram, then confirmed.
#pragma once

#include <cstdint>

#include "core/context.h"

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

// WAV input: the places of the header that are read, and where the samples start.
constexpr std::int64_t kShortestWav = 50;
constexpr std::int64_t kWaveTagOffset = 8;
constexpr std::int64_t kSampleRateOffset = 24;
constexpr std::int64_t kBlockAlignOffset = 32;
constexpr std::int64_t kBitsPerSampleOffset = 34;
constexpr std::int64_t kSampleDataOffset = 48;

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

// Runs the whole front end on ctx.input (a .wav file). mode 1: the histogram counts
// half-periods, 2: full periods. 0 when ctx.input is the period stream positioned at its start
// and the user agreed; -7 not a WAV file; -2 the user declined; -8/-9 scratch files.
// With ctx.options.restore the restoring front end replaces the reduction, filter and crossing
// stages: it reads the recording at ctx.inputPath itself, and decides the polarity itself unless
// the phase is inverted by the user. Callable again in the same conversion (a second chance):
// the scratch streams are made anew; askToStart false skips the question.
StatusCode prepareSignal(ConversionContext& ctx, int mode);
StatusCode prepareSignal(ConversionContext& ctx, int mode, bool askToStart);

// Seconds from the start of the recording to the start of the half-wave at this offset of the
// current period stream (ctx.input after prepareSignal); 0 before any front end ran.
double periodStreamSeconds(const ConversionContext& ctx, std::int64_t periodOffset);

// mode 1: the next byte of the period stream, or -1 at its end.
// mode 2: the sum of the next two bytes, 0 when either is 0, -1 when the stream ends first
// (a lone last byte is consumed).
// Inline: decoders call it once or twice per bit.
inline int readPeriod(ConversionContext& ctx, int mode) {
  if (!ctx.input) return -1;
  ByteStream& in = *ctx.input;
  int first = in.get();
  if (first < 0 || mode != 2) return first;
  int second = in.get();
  if (second < 0) return -1;
  return (first == 0 || second == 0) ? 0 : first + second;
}

namespace signal {
class AudioReader;
}

// Opens ctx.input as a recording through the audio reader and logs its format lines, then
// modeLine when given, then the analysis line; sets sampleRate and bytesPerSample. 0, or -7 /
// -65 with the reason logged.
StatusCode openRecording(ConversionContext& ctx, signal::AudioReader& reader, const char* modeLine);
// Tells the host how much of the recording the reader has consumed.
void reportReadProgress(ConversionContext& ctx, const signal::AudioReader& reader);

// The classic front end's first stages in one pass over the recording: reduction, the input
// filter when ctx.filterWav is set, and the half-wave extraction, with no scratch file between
// them; the period stream is the one the three stages below make one after the other. 0, or
// -7 / -65 (the reason logged) or -8/-9 when the period file cannot be made.
StatusCode extractHalfPeriodsFromRecording(ConversionContext& ctx);

// The same stages one at a time, each through a scratch file. Each returns 0, or -8/-9 when its
// scratch file cannot be made (reduceWavInput also -7).
StatusCode reduceWavInput(ConversionContext& ctx);
StatusCode filterInput(ConversionContext& ctx);
StatusCode extractHalfPeriods(ConversionContext& ctx);
// mode 2 inverts the phase, 0 does not. Leaves "Dissymétrie=<value>" in ctx.messageText.
StatusCode correctAsymmetry(ConversionContext& ctx, int mode);
StatusCode showPeriodHistogram(ConversionContext& ctx, int mode);

// The asymmetry of a period stream: (mean positive − mean negative + 1) / 2, truncated toward
// zero; 0 when either side has no nonzero half-wave. Reads from the stream's start to its end.
int measureAsymmetry(ByteStream& periods);
// The same from the sums and counts of the lengths at even [0] and odd [1] offsets.
int asymmetryOf(const std::int64_t sums[2], const std::int64_t counts[2]);

}  // namespace ferrotape
