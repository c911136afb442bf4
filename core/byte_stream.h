// Buffered byte stream over a file or a memory block.
//
// The conversions read and write one byte at a time with explicit seeks, so every access goes
// through an in-process buffer: a byte costs no system call. A stream is move-only and closes
// itself when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ferrotape {

class ByteStream;

// What lengthens a growing stream when a read reaches its end: bytes still being made (a
// recording in progress). grow() appends to the stream (ByteStream::append) and returns false
// once no more will come; it may wait for them.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  virtual bool grow(ByteStream& stream) = 0;
};

class ByteStream {
 public:
  ByteStream() = default;
  ~ByteStream();
  ByteStream(ByteStream&& other) noexcept;
  ByteStream& operator=(ByteStream&& other) noexcept;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Opens an existing regular file for reading ("rb"). Not open on failure (missing file,
  // directory, no permission); errno then tells why (EISDIR, EINVAL for another kind).
  static ByteStream openRead(const std::string& path);
  // Creates or empties a file for reading and writing ("wb+"). Not open on failure.
  static ByteStream create(const std::string& path);
  // Creates a new file for reading and writing; fails (not open) when the name is taken, so
  // two runs never share a temporary file.
  static ByteStream createNew(const std::string& path);
  // A stream over bytes held in memory, readable and writable; used by tests and tools.
  static ByteStream memory(std::vector<std::uint8_t> bytes = {});
  // A memory stream that asks `source` for more whenever a read (or size()) reaches its end,
  // so that a reader takes it as a whole stream; the source must outlive the stream.
  static ByteStream growing(StreamSource& source);
  // Adds bytes at the end of a memory stream; the position stays where it was.
  void append(const std::uint8_t* data, std::size_t count);

  bool isOpen() const { return open_; }
  // Why the open of a stream that is not open failed (an errno value), 0 when it did not fail.
  int openError() const { return openError_; }
  // True once a read, write, flush, sync or close of this stream failed (full disk, quota, I/O
  // error); it stays true after close, so the run can tell a damaged file from a good one.
  bool failed() const { return failed_; }

  // Next byte (0 to 255), or -1 at the end of the stream.
  int get() {
    if (pos_ < len_) return buf_[pos_++];
    return slowGet();
  }
  // Writes the low 8 bits of value at the current position.
  void put(int value) {
    if (writable_ && (pos_ < len_ || (pos_ == len_ && pos_ < buf_.size() && loaded_))) {
      buf_[pos_++] = static_cast<std::uint8_t>(value);
      if (pos_ > len_) len_ = pos_;
      dirty_ = true;
      return;
    }
    slowPut(value);
  }
  // Writes count copies of value (silences, square-wave halves).
  void fill(int value, std::size_t count);
  void write(const std::uint8_t* data, std::size_t count);
  // Reads up to count bytes; returns how many were read.
  std::size_t read(std::uint8_t* data, std::size_t count);

  // Absolute position; false for a negative position or a closed stream.
  bool seek(std::int64_t position);
  bool seekEnd();
  // Cuts the stream to size bytes (a recording made shorter in place); the position moves
  // to the new end when it was past it. False on a closed stream or a failed cut.
  bool truncate(std::int64_t size);
  std::int64_t tell() const { return static_cast<std::int64_t>(base_ + pos_); }
  std::int64_t size();

  // Flushes and forces the file's bytes to the disk; false (and failed()) when that failed.
  bool sync();
  // Flushes and releases the file. Returns true when this call closed it, false when it was
  // already closed, so a stream held in two places is closed exactly once.
  bool close();

  // Contents of a memory stream (empty for file streams).
  const std::vector<std::uint8_t>& memoryBytes();

 private:
  // Takes a descriptor just opened (or -1): open when it is a regular file, else closed.
  static ByteStream adopt(int fd, bool writable);
  int slowGet();
  // A growing stream made longer than position, as far as its source can; false when it ended
  // first.
  bool grownPast(std::size_t position);
  void slowPut(int value);
  void flush();
  void load();
  void moveWindow(std::uint64_t position);

  static constexpr std::size_t kWindow = 1 << 16;

  int fd_ = -1;
  bool open_ = false;
  bool inMemory_ = false;
  bool writable_ = false;
  bool loaded_ = false;  // window holds the file's bytes from base_
  bool dirty_ = false;
  bool failed_ = false;
  int openError_ = 0;
  std::uint64_t base_ = 0;  // file offset of buf_[0]
  std::size_t pos_ = 0;     // current position within the window
  std::size_t len_ = 0;     // valid bytes in the window
  std::vector<std::uint8_t> buf_;
  StreamSource* source_ = nullptr;  // a growing stream's, until it has no more
};

// Little-endian 32-bit numbers, as the tape images and the WAV header store them.
void putLe32(ByteStream& out, std::uint32_t value);
// Missing bytes at the end of the stream read as 0xFF; *complete tells whether all four were
// there.
std::int32_t getLe32(ByteStream& in, bool* complete = nullptr);

}  // namespace ferrotape
