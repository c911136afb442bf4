// The conversion run and the helpers every conversion shares: the log, the Yes/No question,
// opening the input and output files, the closing report and the run's scratch files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"

namespace ferrotape {

using ConversionEntry = StatusCode (*)(ConversionContext&);

// Measures kept in the context's 32-bit fields are computed wider; a hostile recording must not
// make them wrap.
inline std::int32_t saturate32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Appends one line (Windows-1252) to the log through the host.
void logLine(ConversionContext& ctx, std::string_view text);
// Formats a line printf-style into ctx.messageText and logs it. Lines are never cut.
void logFormat(ConversionContext& ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Formats printf-style into a string, whatever its length.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs the current position of input when a recording has been read (bytesPerSample > 0).
void logOffset(ConversionContext& ctx);

// Question 1: overwrite, 2: start of a decoding, other: the bare question.
// 0 for Yes, -2 for No.
StatusCode confirmContinue(ConversionContext& ctx, int question);

// Derives outputPath, opens input and creates output. 0, -2, -3, -4, -5 or -6.
StatusCode openConversionFiles(ConversionContext& ctx, ConversionKind kind);
StatusCode openConversionFiles(ConversionContext& ctx, int kind);

// The output path for an input path: the input less its extension (looked for in the file
// name only, never at its first character), plus the extension.
std::string deriveOutputPath(std::string_view inputPath, std::string_view extension);

// Closes the output and deletes its file: a conversion that fails leaves no half-made file.
void discardOutput(ConversionContext& ctx);

// Writes the closing lines of a conversion.
void reportStatus(ConversionContext& ctx, StatusCode code);

// Creates (empty, read and write) one of the run's scratch files, by its name, in the run's
// private directory, which is made on first use. 0, or -8 / -9 when it cannot be made.
StatusCode createScratchFile(ConversionContext& ctx, const char* name, StreamHandle& stream);
// Full path of a scratch file of the current run (empty when no directory was made yet).
std::string scratchFilePath(const ConversionContext& ctx, const char* name);

// Closes every stream still open (a stream held twice once) and marks the four fields closed.
void closeConversionStreams(ConversionContext& ctx);
// Deletes the scratch files and the run's private directory.
void removeScratchFiles(ConversionContext& ctx);

// One run with the entry already looked up: logs the empty line, stores the path and the
// options, calls the entry (nullptr: "Selectionnez un type de conversion"), reports, cleans up.
// Returns the entry's status, or nothing when no conversion was bound.
std::optional<StatusCode> runConversionEntry(ConversionContext& ctx, ConversionEntry entry,
                                             std::string_view path,
                                             const ConversionOptions& options);
std::optional<StatusCode> runConversionEntry(ConversionContext& ctx, ConversionEntry entry,
                                             std::string_view path, bool invertPhase,
                                             bool filterWav);

}  // namespace ferrotape
