// The state of one conversion, shared by every stage of it, and the host interface through
// which the conversion core reaches the user.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/byte_stream.h"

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
  MapToBmp = 5
};

// What a front end supplies: a place for log lines and an answer to a Yes/No question.
// Texts are Windows-1252; the host converts them for display.
class ConversionHost {
 public:
  virtual ~ConversionHost() = default;
  virtual void appendLogLine(std::string_view text) = 0;
  // True for Yes. question is 1 (overwrite), 2 (start of a decoding) or another value (bare),
  // text the full question as composed by the core.
  virtual bool askYesNo(int question, std::string_view text) = 0;
};

// A stream field; two fields may hold the same stream, which is then closed once.
using StreamHandle = std::shared_ptr<ByteStream>;

struct ConversionContext {
  ConversionHost* host = nullptr;

  std::string inputPath;
  std::string outputPath;
  std::string sourceDirectory;
  // Private directory of this run's scratch files; made on first use, removed by the run.
  std::string scratchDirectory;

  StreamHandle input;
  StreamHandle output;
  StreamHandle scratch;
  StreamHandle averageScratch;

  std::string messageText;  // where log lines and questions are composed

  bool invertPhase = false;
  bool filterWav = false;

  std::int32_t errorCount = 0;
  std::int32_t sampleRate = 0;
  std::int32_t bytesPerSample = 0;
  std::int32_t periodThreshold = 0;
  std::int32_t silenceSamples = 0;
  std::int32_t syncBytes = 0;
  std::int32_t bitRate = 0;
  std::int32_t blockLength = 0;
  std::int32_t markPosition = 0;

  // A tape block being assembled: one byte value per cell, or bytes packed by a text
  // conversion. 65536 cells.
  std::vector<std::int32_t> blockBuffer = std::vector<std::int32_t>(65536, 0);
};

// True when the field holds a stream that is still open.
inline bool isOpen(const StreamHandle& s) { return s && s->isOpen(); }

}  // namespace ferrotape
