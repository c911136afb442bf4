// The files of an Alice tape image as .bin files of their bytes: machine code with its load and
// execution addresses told in the log, a BASIC program as its tokenised bytes. One file gives
// NAME.bin, several NAME-1.bin, NAME-2.bin, ... in tape order; all are written or none.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "alice/alice.h"
#include "alice/alice_image.h"
#include "alice/alice_k7.h"
#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape {

namespace {

using namespace alice;

struct TapeFile {
  std::string name;
  int fileType = 0;
  unsigned execAddress = 0;
  unsigned loadAddress = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads every file of the image: -1 at its end, or the first error.
StatusCode readFiles(ConversionContext& ctx, std::vector<TapeFile>& files) {
  ImageReader reader(*ctx.input);
  ImageBlock block;
  int expected = kNameBlock;
  bool anyBlock = false;
  for (;;) {
    int r = reader.next(block, expected);
    if (r == status::kEndOfInput) return anyBlock ? r : status::kNoValidImageBlock;
    if (r < 0) return r;
    if (r == kEndBlock && expected == kNameBlock) return status::kUnexpectedBlockType;
    anyBlock = true;
    if (block.type == kNameBlock) {
      logLine(ctx, "");
      TapeFile file;
      for (int i = 0; i < std::min(block.length, 8) && block.payload[i] != 0; ++i)
        file.name += static_cast<char>(block.payload[i]);
      logFormat(ctx, "Fichier : %s", file.name.c_str());
      // The blanks that pad the name on tape are no part of it.
      file.name.erase(file.name.find_last_not_of(' ') + 1);
      const auto* p = block.payload.data();
      if (block.length >= kNamePayload) {
        file.fileType = p[kFileTypeOffset];
        file.execAddress = (p[kExecAddressOffset] << 8) | p[kExecAddressOffset + 1];
        file.loadAddress = (p[kLoadAddressOffset] << 8) | p[kLoadAddressOffset + 1];
      }
      files.push_back(std::move(file));
    }
    logFormat(ctx,
              "Bloc %02X : long=%02x checksum lue=%02x calcul\xE9"
              "e=%02x",
              block.type, block.length, block.checksum, block.sum);
    // A damaged block would give a .bin that looks whole and crashes the machine.
    if (block.checksum != block.sum) return status::kChecksumMismatch;
    if (block.type == kDataBlock)
      files.back().bytes.insert(files.back().bytes.end(), block.payload.begin(),
                                block.payload.begin() + block.length);
    expected = block.type == kEndBlock ? kNameBlock : kDataBlock;
  }
}

void logFile(ConversionContext& ctx, const TapeFile& f) {
  if (f.fileType == kMachineCodeFile)
    logFormat(ctx,
              "%s : code machine, chargement 0x%04X, ex\xE9"
              "cution 0x%04X, %zu octets",
              f.name.c_str(), f.loadAddress, f.execAddress, f.bytes.size());
  else if (f.fileType == kBasicFile)
    logFormat(ctx, "%s : programme BASIC, les %zu octets du programme tokenis\xE9", f.name.c_str(),
              f.bytes.size());
  else
    logFormat(ctx, "%s : fichier de type %02X, %zu octets", f.name.c_str(), f.fileType,
              f.bytes.size());
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fileNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes each file to a temporary file beside its target, then renames them all: a failure
// leaves none of them.
StatusCode writeAll(ConversionContext& ctx, const std::vector<TapeFile>& files,
                    const std::vector<std::string>& targets) {
  std::vector<std::string> temporaries;
  auto dropTemporaries = [&temporaries] {
    for (const auto& t : temporaries) ::unlink(t.c_str());
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::access(targets[i].c_str(), F_OK) == 0) {
      ctx.outputPath = targets[i];
      StatusCode answer = confirmContinue(ctx, 1);
      if (answer != status::kContinue) {
        dropTemporaries();
        return answer;
      }
    }
    std::string pattern = targets[i] + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkstemp(buffer.data());
    if (fd < 0) {
      dropTemporaries();
      return status::kOutputOpenFailed;
    }
    ::close(fd);
    temporaries.emplace_back(buffer.data());
    ByteStream out = ByteStream::create(temporaries.back());
    if (!out.isOpen()) {
      dropTemporaries();
      return status::kOutputOpenFailed;
    }
    out.write(files[i].bytes.data(), files[i].bytes.size());
    out.close();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (std::rename(temporaries[i].c_str(), targets[i].c_str()) != 0) {
      for (std::size_t j = 0; j < i; ++j) ::unlink(targets[j].c_str());
      dropTemporaries();
      return status::kOutputOpenFailed;
    }
    logFormat(ctx,
              "Fichier \xE9"
              "crit : %s",
              fileNameOf(targets[i]).c_str());
  }
  return status::kEndOfInput;
}

}  // namespace

StatusCode aliceK7ToBin(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : k7 ---> bin");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToBin);
  if (r != status::kContinue) return r;
  std::vector<TapeFile> files;
  r = readFiles(ctx, files);
  if (r == status::kEndOfInput && files.empty()) r = status::kNoFileInImage;

  // The output opened for one file: kept only when exactly one file goes beside the input.
  const std::string mainOutput = ctx.outputPath;
  const std::string folder = ctx.options.outputPath;
  const bool intoFolder = isDirectory(folder);
  if (r != status::kEndOfInput || files.size() > 1 || intoFolder) {
    ctx.output->close();
    ::unlink(mainOutput.c_str());
  }
  if (r != status::kEndOfInput) return r;

  logLine(ctx, "");
  for (const TapeFile& f : files) logFile(ctx, f);
  if (files.size() == 1 && !intoFolder) {
    ctx.output->write(files[0].bytes.data(), files[0].bytes.size());
    return status::kEndOfInput;
  }
  std::string stem = deriveOutputPath(mainOutput, "");
  if (intoFolder) stem = folder + (folder.back() == '/' ? "" : "/") + fileNameOf(stem);
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < files.size(); ++i)
    targets.push_back(files.size() == 1 ? stem + ".bin"
                                        : stem + "-" + std::to_string(i + 1) + ".bin");
  return writeAll(ctx, files, targets);
}

}  // namespace ferrotape
