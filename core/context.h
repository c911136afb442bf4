// The state of one conversion, shared by every stage of it, and the host interface through
// which the conversion core reaches the user.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_stream.h"

namespace ferrotape {

// Result of a conversion and of most of its steps: 0 go on, -1 finished at the end of the
// input, other negative values are errors (see status_table.h); any other value ending a
// conversion is reported as an error without a message of its own.
using StatusCode = std::int32_t;

enum class ConversionKind : int {
  WavToK7 = 1,
  K7ToWav = 2,
  TextToK7 = 3,
  K7ToText = 4,
  MapToBmp = 5,
  // Later kinds; each names the extension of its output (see openConversionFiles).
  K7ToRawK7 = 6,  // NAME-raw.k7
  RawK7ToK7 = 7,  // NAME-mok7.k7
  K7ToC10 = 8,    // NAME.c10 (also a decoder writing the emulators' Alice image)
  C10ToK7 = 9,    // NAME.k7
  K7ToBin = 10,   // NAME.bin
  BinToK7 = 11,   // NAME.k7
};
constexpr int kLastConversionKind = 11;

// One tape block found by a decoder, as told to the host (a picture of the recording).
struct DecodedBlock {
  double seconds = 0;    // where the block starts in the recording
  int type = 0;          // the machine's block type (or -1 when the format has none)
  int length = 0;        // bytes announced or read
  bool damaged = false;  // checksum or bit error
  // Lines the host was told after the block's own line, by the time it is told of the block
  // (a decoding tells its blocks once it has chosen which reading it keeps); -1: no line.
  int linesSince = 0;
};

// What a front end supplies: a place for log lines and an answer to a Yes/No question.
// Texts are Windows-1252; the host converts them for display. The other calls feed pictures
// and progress; a host that shows none of them keeps the empty defaults.
class ConversionHost {
 public:
  virtual ~ConversionHost() = default;
  virtual void appendLogLine(std::string_view text) = 0;
  // True for Yes. question is 1 (overwrite), 2 (start of a decoding) or another value (bare),
  // text the full question as composed by the core.
  virtual bool askYesNo(int question, std::string_view text) = 0;
  // A decoder read a block (good or damaged).
  virtual void blockDecoded(const DecodedBlock&) {}
  // The counts behind the period histogram: counts[n] half-waves (or periods) of n samples.
  virtual void periodHistogram(std::span<const std::uint32_t> /*counts*/) {}
  // The recording's envelope, once per pass of the front end over it (a second pass sends a
  // new one): peaks[k] is the highest level, 0 to 1 of full scale, from k * secondsPerPoint to
  // (k + 1) * secondsPerPoint seconds of the recording.
  virtual void signalEnvelope(double /*secondsPerPoint*/, std::span<const float> /*peaks*/) {}
  // Whether the host draws the envelope: the front ends measure it only then, so that a host
  // without pictures pays nothing for it.
  virtual bool wantsSignalEnvelope() const { return false; }
  // Part done of the current conversion, 0 to 1.
  virtual void progress(double /*fraction*/) {}
};

// Which channel of a multi-channel recording carries the tape.
// All: every channel is a take of the tape (a decoder merges them).
enum class ChannelChoice : int { Auto = 0, Left = 1, Right = 2, Mix = 3, Number = 4, All = 5 };

// The user's choices for one run, as the command line and the dialog offer them.
class BatchOutputs;  // core/conversion_run.h

struct ConversionOptions {
  bool invertPhase = false;    // -p
  bool filterWav = false;      // -f
  bool restore = false;        // -r: the restoring front end
  bool retry = true;           // second chance with the restoring front end (--no-retry clears it)
  bool salvage = false;        // -s: go on past damaged blocks
  bool emulatorImage = false;  // -e: decoders write the emulators' image (raw .k7, .c10)
  ChannelChoice channel = ChannelChoice::Auto;
  int channelNumber = 0;          // with ChannelChoice::Number, counted from 1
  std::string tapeName;           // --name: the tape name of made images (empty: from the file)
  std::int64_t loadAddress = -1;  // --load for bin->k7 (-1: not given)
  std::int64_t execAddress = -1;  // --exec for bin->k7 (-1: the load address)
  std::string outputPath;         // -o: the output file, or a folder (empty: beside the input)
  bool noClobber = false;         // -n: an existing output is kept, never overwritten
  // --takes: the input and these further recordings are takes of one tape, merged into one image.
  bool mergeTakes = false;
  std::vector<std::string> moreTakes;
  double leadInSeconds = -1;  // --lead-in: silence before a playback's first block (-1: the
                              // player's own)
  // A batch's: the folders of installed outputs are synced once each when the batch ends
  // instead of after each rename, and the files they replace freed on its thread (nullptr:
  // after each rename, and freed by it).
  BatchOutputs* batchOutputs = nullptr;
};

// The count a merge of takes ends with, for a report or a tape's description to show.
struct TakesSummary {
  int takes = 0;
  int takesLeftOut = 0;
  int blocks = 0;
  int goodEverywhere = 0;
  int rescued = 0;  // good in some takes only, taken from one of them
  int voted = 0;
  int damaged = 0;
};

// A stream field; two fields may hold the same stream, which is then closed once.
using StreamHandle = std::shared_ptr<ByteStream>;

// The run's outputs waiting in their temporary files, and its scratch streams (defined by the
// run, core/conversion_run.cpp).
struct RunOutputs;

struct ConversionContext {
  ConversionHost* host = nullptr;

  std::string inputPath;
  std::string outputPath;
  std::string sourceDirectory;
  // Private directory of this run's scratch files; made on first use, removed by the run.
  std::string scratchDirectory;
  // Made by the run; installed or discarded together when it ends.
  std::shared_ptr<RunOutputs> runOutputs;

  StreamHandle input;
  StreamHandle output;
  StreamHandle scratch;
  StreamHandle averageScratch;

  // Why the input or the output could not be opened (an errno value), 0 when it could.
  int openErrno = 0;
  // The paths the last run installed (or wrote into a FIFO, a device or standard output), in
  // the order they were made: what a report of the run names.
  std::vector<std::string> installedOutputs;

  // The run's options; invertPhase and filterWav are copied out of them for the decoders.
  ConversionOptions options;
  bool invertPhase = false;
  bool filterWav = false;

  std::int32_t errorCount = 0;
  // Set by a decoding that merged takes.
  std::shared_ptr<const TakesSummary> takesSummary;
  std::int32_t sampleRate = 0;
  std::int32_t bytesPerSample = 0;
};

// True when the field holds a stream that is still open.
inline bool isOpen(const StreamHandle& s) { return s && s->isOpen(); }

}  // namespace ferrotape
