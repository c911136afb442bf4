/*
 * Gives the tests their basic tools: temporary folders, file and byte helpers, run-length
 * encoding, and child processes. File helpers do not report errors, so a test notices a failed
 * read or write through the contents it then compares. The byte readers throw when they go past
 * the end. Outside programs go through runCommand, which haveProgram also uses, while
 * passesOnAFullDisk forks so that its limits stay out of the test process.
 */
#include "support/test_support.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/text_encoding.h"

namespace ferrotape::test {

// Separators go between lines only, and a `from` past the last line gives an empty string.
std::string RecordingHost::joined(std::size_t from) const {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrotape-test.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form reports failures without throwing filesystem errors, which must not leave
  // a destructor.
  std::filesystem::remove_all(path_, ignored);
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, just like an empty one.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool fileExists(const std::string& path) {
  struct stat st {};
  // True for a directory as well, since only the success of stat counts.
  return ::stat(path.c_str(), &st) == 0;
}

Bytes hex(std::string_view text) {
  Bytes out;
  int nibbles = 0;
  int value = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    // Other characters are skipped even inside a pair, and a last lone digit is dropped. A 0x
    // prefix would add its 0 as a digit: "0x3C" gives 03.
    if (d < 0) continue;
    value = value * 16 + d;
    if (++nibbles == 2) {
      out.push_back(static_cast<std::uint8_t>(value));
      nibbles = value = 0;
    }
  }
  return out;
}

std::string cp1252(std::string_view utf8) { return utf8ToCp1252(utf8); }
std::string cp1252(std::u8string_view utf8) {
  return utf8ToCp1252(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

std::uint32_t le32(const Bytes& b, std::size_t offset) {
  // Each byte is widened before the shift, so a high top byte cannot reach a sign bit. The bytes
  // 10 27 00 00 give 10000.
  return static_cast<std::uint32_t>(b.at(offset)) |
         static_cast<std::uint32_t>(b.at(offset + 1)) << 8 |
         static_cast<std::uint32_t>(b.at(offset + 2)) << 16 |
         static_cast<std::uint32_t>(b.at(offset + 3)) << 24;
}

std::uint16_t le16(const Bytes& b, std::size_t offset) {
  return static_cast<std::uint16_t>(b.at(offset) | b.at(offset + 1) << 8);
}

std::vector<std::pair<int, std::size_t>> runs(const Bytes& samples, std::size_t from,
                                              std::size_t to) {
  std::vector<std::pair<int, std::size_t>> out;
  to = std::min(to, samples.size());
  for (std::size_t i = from; i < to; ++i) {
    // Samples 5, 5, 128 give {5, 2} and {128, 1}.
    if (!out.empty() && out.back().first == samples[i])
      ++out.back().second;
    else
      out.emplace_back(samples[i], 1);
  }
  return out;
}

int runCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  std::size_t n;
  // The pipe is drained even when the caller wants no output, so a talkative command cannot block
  // on a full pipe.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    if (output) output->append(buffer, n);
  int status = ::pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, as does a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ferrotapeBinary() {
  const char* bin = std::getenv("FERROTAPE_BIN");
  return bin && *bin ? bin : std::string(FERROTAPE_BINARY_DIR) + "/ferrotape";
}

bool haveProgram(const std::string& name) {
  return runCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

bool passesOnAFullDisk(const std::string& tmpdir, long limitBytes,
                       const std::function<bool()>& body) {
  // Text still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  // TMPDIR and the size limit change in the child alone. It leaves by _exit, which skips the exit
  // handlers inherited from the parent.
  if (child == 0) {
    // Writes past the limit fail with EFBIG instead of killing the child.
    ::signal(SIGXFSZ, SIG_IGN);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    const struct rlimit limit { static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes) };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(body() ? 0 : 1);
  }
  int wstatus = 0;
  if (::waitpid(child, &wstatus, 0) != child) return false;
  // A child that crashed counts as a failure, not only one whose body returned false.
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

}  // namespace ferrotape::test
