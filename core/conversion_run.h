// The conversion run and the helpers every conversion shares: the log, the Yes/No question,
// opening the input and output files, the closing report and the run's scratch files.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
// Formats a line printf-style and logs it. Lines are never cut.
void logFormat(ConversionContext& ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Formats printf-style into a string, whatever its length.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs the current position of input when a recording has been read (bytesPerSample > 0).
void logOffset(ConversionContext& ctx);

// Question 1: overwrite, 2: start of a decoding, other: the bare question.
// 0 for Yes, -2 for No.
StatusCode confirmContinue(ConversionContext& ctx, int question);

// Derives outputPath (beside the input, or from options.outputPath: a file, a folder that
// exists, or "-" for standard output), opens input and creates output. 0, -2, -3, -4, -5, -6,
// -58 (a folder or a special file), -64 (kept by -n); openErrno tells why an open failed.
// A regular file or a new name is written to a hidden temporary file beside it, which the run
// renames over it when it ends -1 and removes otherwise; a symbolic link is kept and the file
// it names replaced. A FIFO, a character device or standard output gets the finished output
// written into it from a temporary file of the run's own folder.
StatusCode openConversionFiles(ConversionContext& ctx, ConversionKind kind);
StatusCode openConversionFiles(ConversionContext& ctx, int kind);

// A further output of a conversion with several (NAME-1.bin, NAME-2.bin...): asks the overwrite
// question (or keeps the file under -n: -64) and creates its temporary file, installed or
// discarded together with the main output. 0, -2, -6 or -64.
StatusCode openExtraOutput(ConversionContext& ctx, const std::string& path, StreamHandle& stream);
// The main output (ctx.output, outputPath) is discarded at the end of the run, never installed;
// the extra outputs still are.
void dropMainOutput(ConversionContext& ctx);

// The output path for an input path: the input less its extension (looked for in the file
// name only, never at its first character), plus the extension.
std::string deriveOutputPath(std::string_view inputPath, std::string_view extension);

// Writes the closing lines of a conversion.
void reportStatus(ConversionContext& ctx, StatusCode code);

// Creates (empty, read and write) one of the run's scratch files, by its name, in the run's
// private directory, which is made on first use. 0, or -8 / -9 when it cannot be made.
StatusCode createScratchFile(ConversionContext& ctx, const char* name, StreamHandle& stream);
// Full path of a scratch file of the current run (empty when no directory was made yet).
std::string scratchFilePath(const ConversionContext& ctx, const char* name);

// True once a write to one of the run's scratch files (or an output finished under the
// temporary folder) failed: a stage checks it to stop at once rather than read back damage.
bool scratchWriteFailed(const ConversionContext& ctx);
// The folder of scratch files: $TMPDIR, or /tmp.
std::string temporaryFolder();
// The system's reason for an errno value, in the C locale's words.
std::string systemReason(int error);

// Closes every stream still open (a stream held twice once) and marks the four fields closed.
void closeConversionStreams(ConversionContext& ctx);
// Deletes the scratch files and the run's private directory.
void removeScratchFiles(ConversionContext& ctx);

// Ends the run's outputs for a conversion that returned result: closes them, checks that every
// write (outputs and scratch files) succeeded, installs them when the run ends -1 (or, for a
// decoding that ends in an error after writing a block, the blocks before it: *keptPartial),
// removes their temporary files otherwise. Returns the run's status (-61 when stopped, -56 when
// the input could not be read, -57 when a scratch write failed, -60 when an output's write
// failed, -64 when -n kept a file another run made meanwhile).
StatusCode settleOutputs(ConversionContext& ctx, StatusCode result, bool* keptPartial);

// What a batch defers of putting its outputs in place. The folders it renamed outputs into are
// each synced once at its end, so that many outputs of one folder cost one sync of it; the
// batch is a success only when every sync is. A file an output replaced is freed on a thread
// of its own: freeing a large file's blocks (discarded on some disks) would hold up the rename,
// and the folder, for as long. Safe to share between the threads of a batch.
class BatchOutputs {
 public:
  // syncFolder(folder) makes the folder's entries durable, true when it did; the default opens
  // the folder and fsyncs it.
  explicit BatchOutputs(std::function<bool(const std::string& folder)> syncFolder = {});
  ~BatchOutputs();  // frees what is left to free
  BatchOutputs(const BatchOutputs&) = delete;
  BatchOutputs& operator=(const BatchOutputs&) = delete;
  // The folder of a path just renamed into place.
  void add(const std::string& installedPath);
  // Syncs every folder added since the last call; the folders that failed, in name order, each
  // with the system's reason.
  std::vector<std::pair<std::string, std::string>> syncAll();
  // Takes a descriptor of a file no name leads to any more, closed (so freed) soon after.
  void release(int fd);

 private:
  void freeReleased();
  std::function<bool(const std::string&)> syncFolder_;
  std::mutex lock_;
  std::set<std::string> folders_;
  std::condition_variable released_;
  std::vector<int> toClose_;
  bool ending_ = false;
  std::thread closer_;
};

// One run with the entry already looked up: clears the stop flag, logs the empty line, stores
// the path and the options, calls the entry (nullptr: "Selectionnez un type de conversion"),
// installs or discards the outputs, reports, cleans up. Returns the run's status: the entry's,
// or -61 when the stop flag was raised, -60 when a write failed; nothing when no conversion was
// bound.
std::optional<StatusCode> runConversionEntry(ConversionContext& ctx, ConversionEntry entry,
                                             std::string_view path,
                                             const ConversionOptions& options);
std::optional<StatusCode> runConversionEntry(ConversionContext& ctx, ConversionEntry entry,
                                             std::string_view path, bool invertPhase,
                                             bool filterWav);

}  // namespace ferrotape
