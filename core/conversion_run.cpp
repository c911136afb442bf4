#include "core/conversion_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "core/log.h"
#include "core/status_table.h"
#include "core/stop.h"

namespace ferrotape {

struct RunOutputs {
  struct Pending {
    std::string destination;
    std::string temporary;
    StreamHandle stream;
    bool main = false;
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

// The output is written beside its destination, under a hidden name no other run can take, so
// a rename installs it whole and nothing of it is seen before.
StreamHandle createTemporaryFor(const std::string& destination, std::string* temporary) {
  auto slash = destination.rfind('/');
  std::string folder =
      slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  static std::mt19937_64 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        folder + "." + name +
        formatText(".%06llx.part", static_cast<unsigned long long>(random() & 0xFFFFFF));
    auto s = std::make_shared<ByteStream>(ByteStream::createNew(candidate));
    if (s->isOpen()) {
      *temporary = candidate;
      // A replaced file keeps its permissions, as when it was written over.
      struct stat st {};
      if (::stat(destination.c_str(), &st) == 0) ::chmod(candidate.c_str(), st.st_mode & 07777);
      return s;
    }
    if (errno != EEXIST) break;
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

namespace {

// Asks about an existing destination, then creates its temporary file and registers it with
// the run.
StatusCode prepareOutput(ConversionContext& ctx, std::string destination, StreamHandle& stream,
                         bool main) {
  stream.reset();
  auto probe = std::make_shared<ByteStream>(ByteStream::openRead(destination));
  if (probe->isOpen()) {
    if (ctx.options.noClobber) return status::kOutputKept;
    stream = probe;
    std::string saved = std::move(ctx.outputPath);
    ctx.outputPath = destination;  // the question names the file it is about
    StatusCode answer = confirmContinue(ctx, 1);
    ctx.outputPath = std::move(saved);
    probe->close();
    stream.reset();
    if (answer != status::kContinue) return answer;
    // Overwriting the file being read would destroy the input before it is converted.
    if (sameFile(ctx.inputPath, destination)) {
      logLine(ctx, "Le fichier en sortie est le fichier en entree");
      return status::kOutputOpenFailed;
    }
  } else if (isDirectory(destination)) {
    return status::kOutputOpenFailed;
  }
  std::string temporary;
  StreamHandle out = createTemporaryFor(destination, &temporary);
  if (!out) return status::kOutputOpenFailed;
  runOutputs(ctx).files.push_back({destination, temporary, out, main});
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
  if (!in->isOpen()) return status::kInputOpenFailed;
  ctx.input = in;

  std::string stem = deriveOutputPath(ctx.inputPath, "");
  logFormat(ctx, "Nom du fichier \xE0 convertir : %s", displayedName(ctx, stem).c_str());
  const char* extension = extensionOf(static_cast<ConversionKind>(kind));
  const std::string& chosen = ctx.options.outputPath;
  if (chosen.empty())
    ctx.outputPath = stem + extension;
  else if (isDirectory(chosen))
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
  if (const char* message = status::statusMessage(code)) logLine(ctx, message);
  logLine(ctx, "Conversion abandonnee pour cause d'erreur.");
  if (isOpen(ctx.scratch))
    logFormat(ctx, "Position dans le fichier des p\xE9riodes : 0x%llx",
              static_cast<unsigned long long>(ctx.scratch->tell()));
}

StatusCode createScratchFile(ConversionContext& ctx, const char* name, StreamHandle& stream) {
  stream.reset();
  if (ctx.scratchDirectory.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrotape.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return status::kScratchDirectoryFailed;
    ctx.scratchDirectory = buffer.data();
  }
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

StatusCode settleOutputs(ConversionContext& ctx, StatusCode result, bool* keptPartial) {
  *keptPartial = false;
  if (!ctx.runOutputs) return stopRequested() ? status::kInterrupted : result;
  RunOutputs& run = *ctx.runOutputs;
  bool writeFailed = false;
  for (const StreamHandle& s : run.scratch) writeFailed = writeFailed || s->failed();
  std::int64_t mainSize = 0;
  for (auto& file : run.files) {
    if (file.main) mainSize = file.stream->size();
    file.stream->close();
    writeFailed = writeFailed || file.stream->failed();
  }
  if (stopRequested())
    result = status::kInterrupted;
  else if (writeFailed)
    result = status::kWriteFailed;

  bool install = result == status::kEndOfInput;
  // Reading a tape (a recording, or a BASICODE image into its listing) that stops at a damaged
  // block keeps what it read before: a worn tape's good blocks are never lost.
  bool decoding =
      ctx.bytesPerSample > 0 || run.mainKind == static_cast<int>(ConversionKind::K7ToText);
  if (!install && decoding && result != status::kUserAbort && result != status::kInterrupted &&
      result != status::kWriteFailed && result != status::kOutputKept && mainSize > 0 &&
      !run.mainDropped) {
    install = true;
    // A listing read from a BASICODE image always kept its text: only decodings say so.
    *keptPartial = ctx.bytesPerSample > 0;
  }
  for (auto& file : run.files) {
    bool wanted = install && !(file.main && run.mainDropped);
    if (wanted && ::rename(file.temporary.c_str(), file.destination.c_str()) == 0) continue;
    if (wanted) {
      result = status::kWriteFailed;
      install = false;
      *keptPartial = false;
    }
    ::unlink(file.temporary.c_str());
  }
  run.files.clear();
  return result;
}

}  // namespace ferrotape
