#include "core/conversion_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "core/log.h"
#include "core/status_table.h"
#include "core/stop.h"

namespace ferrotape {

// How a finished output reaches its destination.
enum class OutputWay {
  Rename,          // a regular file or a new name: the temporary beside it is renamed over it
  Copy,            // a FIFO or a character device: the finished bytes are written into it
  StandardOutput,  // -o -: the finished bytes are written to standard output
};

struct RunOutputs {
  struct Pending {
    std::string destination;
    std::string temporary;
    StreamHandle stream;
    bool main = false;
    OutputWay way = OutputWay::Rename;
  };
  std::vector<Pending> files;
  bool mainDropped = false;
  int mainKind = 0;  // the ConversionKind of the main output
  // Every scratch stream of the run, kept to see whether one of its writes failed.
  std::vector<StreamHandle> scratch;
};

namespace {

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small)
    return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const char* extensionOf(ConversionKind kind) {
  switch (kind) {
    case ConversionKind::WavToK7:
      return ".k7";
    case ConversionKind::K7ToWav:
      return ".wav";
    case ConversionKind::TextToK7:
      return ".k7";
    case ConversionKind::K7ToText:
      return ".txt";
    case ConversionKind::MapToBmp:
      return ".bmp";
    case ConversionKind::K7ToRawK7:
      return "-raw.k7";
    case ConversionKind::RawK7ToK7:
      return "-mok7.k7";
    case ConversionKind::K7ToC10:
      return ".c10";
    case ConversionKind::C10ToK7:
      return ".k7";
    case ConversionKind::K7ToBin:
      return ".bin";
    case ConversionKind::BinToK7:
      return ".k7";
  }
  return nullptr;
}

std::string_view baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name shown in the log: the path less the source directory and its separator when the
// path lies in it, else the file's own name; in both cases without its extension.
std::string displayedName(const ConversionContext& ctx, std::string_view stem) {
  std::string prefix = ctx.sourceDirectory;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (!ctx.sourceDirectory.empty() && stem.size() > prefix.size() &&
      stem.substr(0, prefix.size()) == prefix)
    return std::string(stem.substr(prefix.size()));
  return std::string(baseName(stem));
}

RunOutputs& runOutputs(ConversionContext& ctx) {
  if (!ctx.runOutputs) ctx.runOutputs = std::make_shared<RunOutputs>();
  return *ctx.runOutputs;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Temporary names: ".NAME.ft<pid>-<6 hex>.part" beside the destination. The pid lets a later
// run tell a temporary whose process is gone (killed) from one still being written.
constexpr std::size_t kNameMax = NAME_MAX;
constexpr std::size_t kLongestDecoration = 1 + 3 + 10 + 1 + 6 + 5;  // "." ".ft" pid "-" hex ".part"

std::uint32_t nameHash(std::string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

// The NAME part of a destination's temporary: the name itself, or, when the decoration would
// take the whole past NAME_MAX, its start and a hash of the whole.
std::string temporaryStem(const std::string& name) {
  if (1 + name.size() + kLongestDecoration <= kNameMax) return name;
  const std::size_t keep = kNameMax - 1 - kLongestDecoration - 9;
  return name.substr(0, keep) + formatText("~%08x", nameHash(name));
}

bool processGone(long pid) {
  return pid > 0 && pid <= INT_MAX && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// "<digits><end>" at the start of text: the number, or -1.
long leadingPid(std::string_view text, char end, std::size_t* used) {
  std::size_t n = 0;
  long pid = 0;
  while (n < text.size() && n < 10 && text[n] >= '0' && text[n] <= '9')
    pid = pid * 10 + (text[n++] - '0');
  if (n == 0 || n >= text.size() || text[n] != end) return -1;
  *used = n + 1;
  return pid;
}

// True when name (an entry of a folder) is one of our temporaries and its process is gone.
bool isStaleTemporary(std::string_view name) {
  if (name.size() < 2 + kLongestDecoration - 10 || name[0] != '.') return false;
  constexpr std::string_view kEnd = ".part";
  if (name.substr(name.size() - kEnd.size()) != kEnd) return false;
  std::string_view rest = name.substr(0, name.size() - kEnd.size());
  // rest: ".NAME.ft<pid>-<6 hex>"
  if (rest.size() < 8) return false;
  std::string_view hex = rest.substr(rest.size() - 6);
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  rest = rest.substr(0, rest.size() - 6);
  auto ft = rest.rfind(".ft");
  if (ft == std::string_view::npos || ft < 2) return false;
  std::size_t used = 0;
  long pid = leadingPid(rest.substr(ft + 3), '-', &used);
  return pid > 0 && ft + 3 + used == rest.size() && processGone(pid);
}

// Removes, once per folder and process, the temporaries killed runs left in folder.
void removeStaleTemporaries(const std::string& folder) {
  static std::mutex lock;
  static std::set<std::string> done;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!done.insert(folder).second) return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                          ::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!isStaleTemporary(entry->d_name)) continue;
    std::string path = folder + entry->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

// The output is written beside its destination, under a hidden name no other run can take, so
// a rename installs it whole and nothing of it is seen before. *reason gets errno on failure.
StreamHandle createTemporaryFor(const std::string& destination, std::string* temporary,
                                int* reason) {
  auto slash = destination.rfind('/');
  std::string folder =
      slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  removeStaleTemporaries(folder);
  const std::string stem = temporaryStem(name);
  // One generator per thread: conversions of several inputs may run at once.
  thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  *reason = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + "." + stem +
                            formatText(".ft%ld-%06llx.part", static_cast<long>(::getpid()),
                                       static_cast<unsigned long long>(random() & 0xFFFFFF));
    auto s = std::make_shared<ByteStream>(ByteStream::createNew(candidate));
    if (s->isOpen()) {
      *temporary = candidate;
      return s;
    }
    *reason = s->openError();
    if (*reason != EEXIST) break;
  }
  return nullptr;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return out;
}

void logLine(ConversionContext& ctx, std::string_view text) {
  if (ctx.host) ctx.host->appendLogLine(text);
}

void logFormat(ConversionContext& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  logLine(ctx, text);
}

void Log::format(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  line(text);
}

void logOffset(ConversionContext& ctx) {
  if (ctx.bytesPerSample > 0 && ctx.input)
    logFormat(ctx, "                Offset=%04llx",
              static_cast<unsigned long long>(ctx.input->tell()));
}

StatusCode confirmContinue(ConversionContext& ctx, int question) {
  std::string text;
  if (question == 1)
    text = ctx.outputPath +
           "\nexiste d\xE9j\xE0, et sera \xE9"
           "cras\xE9. ";
  else if (question == 2)
    text = "La conversion va commencer. ";
  text += "Voulez-vous continuer ?";
  bool yes = ctx.host ? ctx.host->askYesNo(question, text) : false;
  return yes ? status::kContinue : status::kUserAbort;
}

std::string deriveOutputPath(std::string_view inputPath, std::string_view extension) {
  std::string out(inputPath);
  auto slash = out.rfind('/');
  std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  auto dot = out.rfind('.');
  // A dot at the first character of the name starts a hidden file's name, not an extension.
  if (dot != std::string::npos && dot > nameStart) out.resize(dot);
  out += extension;
  return out;
}

std::string systemReason(int error) {
  // The C locale's words: the log is Windows-1252 and must not depend on the user's locale.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c ? ::strerror_l(error, c) : formatText("errno %d", error);
}

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

namespace {

constexpr std::string_view kScratchPrefix = "ferrotape-";

// Removes, once per process, the scratch folders ("ferrotape-<pid>.XXXXXX") of our user's runs
// that were killed.
void removeStaleScratchFolders(const std::string& parent) {
  static std::once_flag once;
  std::call_once(once, [&parent] {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parent.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name.substr(0, kScratchPrefix.size()) != kScratchPrefix) continue;
      std::size_t used = 0;
      long pid = leadingPid(name.substr(kScratchPrefix.size()), '.', &used);
      if (pid <= 0 || name.size() != kScratchPrefix.size() + used + 6) continue;
      bool letters = true;
      for (char c : name.substr(kScratchPrefix.size() + used))
        letters =
            letters && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
      if (!letters) continue;
      std::string path = parent + "/" + std::string(name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        continue;
      if (!processGone(pid)) continue;
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  });
}

// Makes the run's private folder under the temporary folder on first use.
StatusCode ensureScratchDirectory(ConversionContext& ctx) {
  if (!ctx.scratchDirectory.empty()) return status::kContinue;
  const std::string parent = temporaryFolder();
  removeStaleScratchFolders(parent);
  std::string pattern =
      parent + "/" + std::string(kScratchPrefix) + std::to_string(::getpid()) + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return status::kScratchDirectoryFailed;
  ctx.scratchDirectory = buffer.data();
  return status::kContinue;
}

// Follows the symbolic links of path (a dangling one too: its target is the name to make).
// False, with errno, for a loop or an unreadable link.
bool resolveLinks(std::string path, std::string* resolved) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *resolved = path;
      return true;
    }
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (n < 0) return false;
    std::string next(target.data(), static_cast<std::size_t>(n));
    if (next.empty() || next[0] != '/') {
      auto slash = path.rfind('/');
      if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    }
    path = std::move(next);
  }
  errno = ELOOP;
  return false;
}

// Asks about an existing destination, then creates its temporary file and registers it with
// the run.
StatusCode prepareOutput(ConversionContext& ctx, std::string destination, StreamHandle& stream,
                         bool main) {
  stream.reset();
  OutputWay way = OutputWay::Rename;
  std::string target = destination;
  if (main && destination == "-") {
    way = OutputWay::StandardOutput;
  } else {
    // A link stays; the file it names is the one replaced.
    if (!resolveLinks(destination, &target)) {
      ctx.openErrno = errno;
      return status::kOutputOpenFailed;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        way = OutputWay::Copy;  // nothing to overwrite: no question, -n does not keep it
      } else if (!S_ISREG(st.st_mode)) {
        return status::kOutputKindRefused;
      } else {
        if (ctx.options.noClobber) return status::kOutputKept;
        std::string saved = std::move(ctx.outputPath);
        ctx.outputPath = destination;  // the question names the file it is about
        StatusCode answer = confirmContinue(ctx, 1);
        ctx.outputPath = std::move(saved);
        if (answer != status::kContinue) return answer;
        // Overwriting the file being read would destroy the input before it is converted.
        if (sameFile(ctx.inputPath, target)) {
          logLine(ctx, "Le fichier en sortie est le fichier en entree");
          return status::kOutputOpenFailed;
        }
      }
    } else if (errno != ENOENT) {
      ctx.openErrno = errno;
      return status::kOutputOpenFailed;
    }
  }

  std::string temporary;
  StreamHandle out;
  if (way == OutputWay::Rename) {
    int reason = 0;
    out = createTemporaryFor(target, &temporary, &reason);
    if (!out) {
      ctx.openErrno = reason;
      return status::kOutputOpenFailed;
    }
    // A replaced file keeps its permissions, as when it was written over.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && ::chmod(temporary.c_str(), st.st_mode & 07777) != 0)
      logFormat(ctx, "Attention : les droits du fichier en sortie ne sont pas conserves : %s",
                systemReason(errno).c_str());
  } else {
    // The output is finished (a WAV's sizes patched) in a file of the run's own folder, then
    // written into the device, the FIFO or standard output whole.
    StatusCode made = ensureScratchDirectory(ctx);
    if (made != status::kContinue) return made;
    temporary =
        scratchFilePath(ctx, "") + formatText("output-%zu", runOutputs(ctx).files.size() + 1);
    out = std::make_shared<ByteStream>(ByteStream::createNew(temporary));
    if (!out->isOpen()) return status::kScratchFileFailed;
  }
  runOutputs(ctx).files.push_back({target, temporary, out, main, way});
  stream = out;
  return status::kContinue;
}

}  // namespace

StatusCode openConversionFiles(ConversionContext& ctx, ConversionKind kind) {
  return openConversionFiles(ctx, static_cast<int>(kind));
}

StatusCode openConversionFiles(ConversionContext& ctx, int kind) {
  ctx.input.reset();
  ctx.output.reset();
  ctx.scratch.reset();
  ctx.averageScratch.reset();
  if (ctx.inputPath.empty()) return status::kEmptyInputName;
  if (kind < 1 || kind > kLastConversionKind) return status::kBadExtensionKind;
  auto in = std::make_shared<ByteStream>(ByteStream::openRead(ctx.inputPath));
  if (!in->isOpen()) {
    ctx.openErrno = in->openError();
    return status::kInputOpenFailed;
  }
  ctx.input = in;

  std::string stem = deriveOutputPath(ctx.inputPath, "");
  logFormat(ctx, "Nom du fichier \xE0 convertir : %s", displayedName(ctx, stem).c_str());
  const char* extension = extensionOf(static_cast<ConversionKind>(kind));
  const std::string& chosen = ctx.options.outputPath;
  if (chosen.empty())
    ctx.outputPath = stem + extension;
  else if (chosen != "-" && isDirectory(chosen))
    ctx.outputPath =
        chosen + (chosen.back() == '/' ? "" : "/") + std::string(baseName(stem)) + extension;
  else
    ctx.outputPath = chosen;
  runOutputs(ctx).mainKind = kind;
  return prepareOutput(ctx, ctx.outputPath, ctx.output, true);
}

StatusCode openExtraOutput(ConversionContext& ctx, const std::string& path, StreamHandle& stream) {
  stream.reset();
  if (path.empty()) return status::kOutputOpenFailed;
  return prepareOutput(ctx, path, stream, false);
}

void dropMainOutput(ConversionContext& ctx) { runOutputs(ctx).mainDropped = true; }

void reportStatus(ConversionContext& ctx, StatusCode code) {
  logLine(ctx, "");
  if (code == status::kEndOfInput) {
    logLine(ctx, ctx.errorCount != 0 ? "Conversion terminee avec des erreurs"
                                     : "Conversion terminee sans erreur");
    return;
  }
  if (code == status::kUserAbort) {
    logLine(ctx, "Conversion abandonnee par l'utilisateur");
    return;
  }
  // Neither is a fault of the input: the file was kept on purpose, or the user stopped the run.
  if (code == status::kOutputKept || code == status::kInterrupted) {
    logLine(ctx, status::statusMessage(code));
    return;
  }
  if (const char* message = status::statusMessage(code)) {
    if ((code == status::kInputOpenFailed || code == status::kOutputOpenFailed) &&
        ctx.openErrno != 0)
      logFormat(ctx, "%s : %s", message, systemReason(ctx.openErrno).c_str());
    else if (code == status::kScratchWriteFailed)
      logFormat(ctx, "%s : %s", message, temporaryFolder().c_str());
    else
      logLine(ctx, message);
  }
  logLine(ctx, "Conversion abandonnee pour cause d'erreur.");
  if (isOpen(ctx.scratch))
    logFormat(ctx, "Position dans le fichier des p\xE9riodes : 0x%llx",
              static_cast<unsigned long long>(ctx.scratch->tell()));
}

StatusCode createScratchFile(ConversionContext& ctx, const char* name, StreamHandle& stream) {
  stream.reset();
  StatusCode made = ensureScratchDirectory(ctx);
  if (made != status::kContinue) return made;
  auto s = std::make_shared<ByteStream>(ByteStream::create(scratchFilePath(ctx, name)));
  if (!s->isOpen()) return status::kScratchFileFailed;
  runOutputs(ctx).scratch.push_back(s);
  stream = s;
  return status::kContinue;
}

std::string scratchFilePath(const ConversionContext& ctx, const char* name) {
  if (ctx.scratchDirectory.empty()) return {};
  return ctx.scratchDirectory + "/" + name;
}

bool scratchWriteFailed(const ConversionContext& ctx) {
  if (!ctx.runOutputs) return false;
  for (const StreamHandle& s : ctx.runOutputs->scratch)
    if (s->failed()) return true;
  for (const auto& file : ctx.runOutputs->files)
    if (file.way != OutputWay::Rename && file.stream->failed()) return true;
  return false;
}

void closeConversionStreams(ConversionContext& ctx) {
  for (StreamHandle* field : {&ctx.input, &ctx.output, &ctx.scratch, &ctx.averageScratch}) {
    if (*field) (*field)->close();  // a stream already closed through another field stays so
    field->reset();
  }
}

void removeScratchFiles(ConversionContext& ctx) {
  if (ctx.scratchDirectory.empty()) return;
  // The directory is the run's own: whatever a stage made in it goes with it.
  std::error_code ignored;
  std::filesystem::remove_all(ctx.scratchDirectory, ignored);
  ctx.scratchDirectory.clear();
}

std::optional<StatusCode> runConversionEntry(ConversionContext& ctx, ConversionEntry entry,
                                             std::string_view path, bool invertPhase,
                                             bool filterWav) {
  ConversionOptions options;
  options.invertPhase = invertPhase;
  options.filterWav = filterWav;
  return runConversionEntry(ctx, entry, path, options);
}

std::optional<StatusCode> runConversionEntry(ConversionContext& ctx, ConversionEntry entry,
                                             std::string_view path,
                                             const ConversionOptions& options) {
  clearStop();
  ctx.runOutputs.reset();
  ctx.bytesPerSample = 0;  // set again when this run reads a recording
  ctx.openErrno = 0;
  ctx.installedOutputs.clear();
  logLine(ctx, "");
  ctx.inputPath = std::string(path);
  ctx.options = options;
  ctx.invertPhase = options.invertPhase;
  ctx.filterWav = options.filterWav;
  ctx.errorCount = 0;
  if (entry == nullptr) {
    logLine(ctx, "Selectionnez un type de conversion");
    return std::nullopt;
  }
  StatusCode result = entry(ctx);
  bool keptPartial = false;
  result = settleOutputs(ctx, result, &keptPartial);
  reportStatus(ctx, result);
  if (keptPartial)
    logLine(ctx, "Les blocs lus avant l'erreur sont conserv\xE9s dans le fichier en sortie");
  closeConversionStreams(ctx);
  removeScratchFiles(ctx);
  ctx.runOutputs.reset();
  return result;
}

namespace {

bool writeAll(int fd, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR && !stopRequested()) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Forces fd's bytes to the disk; a pipe, a terminal or a device that cannot is no failure.
bool syncDescriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL || errno == EROFS || errno == ENOTSUP;
  }
  return true;
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool done = syncDescriptor(fd);
  const int reason = errno;
  ::close(fd);
  errno = reason;
  return done;
}

// The new name's entry reaches the disk with its folder.
bool syncFolderOf(const std::string& path) { return syncFolder(folderOf(path)); }

// Writes the finished temporary into a FIFO, a character device or standard output.
bool copyInto(const RunOutputs::Pending& file) {
  int out = STDOUT_FILENO;
  if (file.way == OutputWay::Copy) {
    do out = ::open(file.destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    while (out < 0 && errno == EINTR && !stopRequested());
    if (out < 0) return false;
  }
  ByteStream in = ByteStream::openRead(file.temporary);
  bool done = in.isOpen();
  std::vector<std::uint8_t> buffer(1 << 16);
  while (done) {
    std::size_t n = in.read(buffer.data(), buffer.size());
    if (n == 0) break;
    done = writeAll(out, buffer.data(), n);
  }
  done = done && !in.failed() && !stopRequested() && syncDescriptor(out);
  if (file.way == OutputWay::Copy && ::close(out) != 0 && errno != EINTR) done = false;
  return done;
}

enum class Installed { Done, Kept, Failed };

// The regular file at path, opened so that it outlives losing its name; -1 when there is none.
int openReplaced(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Renames temporary over destination; with no-clobber only when destination is still free,
// so of two runs making one new file exactly one wins.
Installed renameInto(const std::string& temporary, const std::string& destination, bool noClobber) {
  if (!noClobber)
    return ::rename(temporary.c_str(), destination.c_str()) == 0 ? Installed::Done
                                                                 : Installed::Failed;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) ==
      0)
    return Installed::Done;
  if (errno == EEXIST) return Installed::Kept;
  // File systems without it: a hard link is made only on a free name.
  if (::link(temporary.c_str(), destination.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return Installed::Done;
  }
  if (errno == EEXIST) return Installed::Kept;
  // Nor links: the name is taken first with O_EXCL, then the output renamed over our own file.
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? Installed::Kept : Installed::Failed;
  ::close(fd);
  if (::rename(temporary.c_str(), destination.c_str()) == 0) return Installed::Done;
  ::unlink(destination.c_str());
  return Installed::Failed;
}

}  // namespace

BatchOutputs::BatchOutputs(std::function<bool(const std::string&)> syncFolder)
    : syncFolder_(syncFolder ? std::move(syncFolder) : ferrotape::syncFolder) {}

BatchOutputs::~BatchOutputs() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  released_.notify_all();
  if (closer_.joinable()) closer_.join();
  for (int fd : toClose_) ::close(fd);
}

void BatchOutputs::release(int fd) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    toClose_.push_back(fd);
    // Started with the first file to free: most batches replace nothing.
    if (!closer_.joinable()) closer_ = std::thread([this] { freeReleased(); });
  }
  released_.notify_one();
}

void BatchOutputs::freeReleased() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    released_.wait(guard, [this] { return ending_ || !toClose_.empty(); });
    if (toClose_.empty()) return;
    std::vector<int> batch;
    batch.swap(toClose_);
    guard.unlock();
    for (int fd : batch) ::close(fd);
    guard.lock();
  }
}

void BatchOutputs::add(const std::string& installedPath) {
  std::lock_guard<std::mutex> guard(lock_);
  folders_.insert(folderOf(installedPath));
}

std::vector<std::pair<std::string, std::string>> BatchOutputs::syncAll() {
  std::set<std::string> folders;
  {
    std::lock_guard<std::mutex> guard(lock_);
    folders.swap(folders_);
  }
  std::vector<std::pair<std::string, std::string>> failed;
  for (const std::string& folder : folders) {
    errno = 0;
    if (!syncFolder_(folder)) failed.emplace_back(folder, systemReason(errno != 0 ? errno : EIO));
  }
  return failed;
}

StatusCode settleOutputs(ConversionContext& ctx, StatusCode result, bool* keptPartial) {
  *keptPartial = false;
  if (!ctx.runOutputs) return stopRequested() ? status::kInterrupted : result;
  RunOutputs& run = *ctx.runOutputs;
  bool scratchFailed = scratchWriteFailed(ctx);
  // A read error ends the run as one, never as a short file; a decoding still keeps what it
  // read before it.
  const bool readFailed = ctx.input && ctx.input->failed();
  // A reading or a decoding that stops at a damaged block keeps what it read before: a worn
  // tape's good blocks are never lost.
  const bool decoding =
      ctx.bytesPerSample > 0 || run.mainKind == static_cast<int>(ConversionKind::K7ToText);
  auto partialKept = [&](StatusCode r, std::int64_t mainSize) {
    return decoding && r != status::kEndOfInput && r != status::kUserAbort &&
           r != status::kInterrupted && r != status::kWriteFailed && r != status::kOutputKept &&
           r != status::kScratchWriteFailed && mainSize > 0 && !run.mainDropped;
  };
  std::int64_t mainSize = 0;
  for (auto& file : run.files)
    if (file.main) mainSize = file.stream->size();
  const StatusCode provisional = readFailed ? status::kReadFailed : result;
  const bool mayInstall =
      !stopRequested() && !scratchFailed &&
      (provisional == status::kEndOfInput || partialKept(provisional, mainSize));
  bool writeFailed = false;
  for (auto& file : run.files) {
    // Bytes that will be installed reach the disk before their name does.
    if (mayInstall && file.way == OutputWay::Rename) file.stream->sync();
    file.stream->close();
    if (file.way == OutputWay::Rename)
      writeFailed = writeFailed || file.stream->failed();
    else
      scratchFailed = scratchFailed || file.stream->failed();
  }
  if (stopRequested())
    result = status::kInterrupted;
  else if (readFailed)
    result = status::kReadFailed;
  else if (scratchFailed)
    result = status::kScratchWriteFailed;
  else if (writeFailed)
    result = status::kWriteFailed;

  bool install = result == status::kEndOfInput;
  if (!install && partialKept(result, mainSize)) {
    install = true;
    // A listing read from a BASICODE image always kept its text: only decodings say so.
    *keptPartial = ctx.bytesPerSample > 0;
  }
  for (auto& file : run.files) {
    bool wanted = install && !(file.main && run.mainDropped);
    if (wanted) {
      Installed done = Installed::Failed;
      if (file.way != OutputWay::Rename)
        done = copyInto(file) ? Installed::Done : Installed::Failed;
      else {
        // The file replaced stays open through the rename, to be freed by the batch later.
        int replaced = -1;
        if (ctx.options.batchOutputs != nullptr && !ctx.options.noClobber)
          replaced = openReplaced(file.destination);
        done = renameInto(file.temporary, file.destination, ctx.options.noClobber);
        if (replaced >= 0 && done == Installed::Done)
          ctx.options.batchOutputs->release(replaced);
        else if (replaced >= 0)
          ::close(replaced);
      }
      if (done == Installed::Done && file.way == OutputWay::Rename) {
        if (ctx.options.batchOutputs != nullptr)
          ctx.options.batchOutputs->add(file.destination);
        else if (!syncFolderOf(file.destination))
          done = Installed::Failed;
      }
      if (done == Installed::Done) ctx.installedOutputs.push_back(file.destination);
      if (done == Installed::Done && file.way == OutputWay::Rename) continue;
      if (done != Installed::Done) {
        // Another run made the name meanwhile (-n), or the output could not be put in place.
        result = stopRequested()           ? status::kInterrupted
                 : done == Installed::Kept ? status::kOutputKept
                                           : status::kWriteFailed;
        install = false;
        *keptPartial = false;
      }
    }
    ::unlink(file.temporary.c_str());
  }
  run.files.clear();
  return result;
}

}  // namespace ferrotape
