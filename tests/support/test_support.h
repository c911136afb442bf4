// What the tests share: a host that records the log and answers questions, temporary
// directories, and small file helpers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace ferrotape::test {

using Bytes = std::vector<std::uint8_t>;

// Records every log line (Windows-1252, as the core wrote it) and every question asked;
// answers from a queue of replies, then with the default.
class RecordingHost : public ConversionHost {
 public:
  void appendLogLine(std::string_view text) override { lines.emplace_back(text); }
  bool askYesNo(int question, std::string_view text) override {
    questions.push_back(question);
    questionTexts.emplace_back(text);
    if (!replies.empty()) {
      bool r = replies.front();
      replies.pop_front();
      return r;
    }
    return defaultReply;
  }
  // The log from line `from` on, joined with '\n'.
  std::string joined(std::size_t from = 0) const;

  std::vector<std::string> lines;
  std::vector<int> questions;
  std::vector<std::string> questionTexts;
  std::deque<bool> replies;
  bool defaultReply = true;
};

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
void writeFile(const std::string& path, std::string_view text);
bool fileExists(const std::string& path);
// "55 3C 00" style fixtures.
Bytes hex(std::string_view text);
// UTF-8 source text to the log's Windows-1252.
std::string cp1252(std::string_view utf8);
std::string cp1252(std::u8string_view utf8);

// Little-endian reads at a byte offset.
std::uint32_t le32(const Bytes& b, std::size_t offset);
std::uint16_t le16(const Bytes& b, std::size_t offset);

// Runs length encoding of a sample sequence: {value, count} pairs, for expectations on
// square waves.
std::vector<std::pair<int, std::size_t>> runs(const Bytes& samples, std::size_t from = 0,
                                              std::size_t to = SIZE_MAX);

// Runs a shell command; returns its exit status and its standard output.
int runCommand(const std::string& command, std::string* output = nullptr);
// Path of the built command-line tool.
std::string ferrotapeBinary();
// True when an outside program is on PATH.
bool haveProgram(const std::string& name);

// A full disk: runs `body` in a child process whose files may not grow past `limitBytes` and
// whose scratch folders go under `tmpdir`. True when the child ran and `body` returned true.
bool passesOnAFullDisk(const std::string& tmpdir, long limitBytes,
                       const std::function<bool()>& body);

}  // namespace ferrotape::test
