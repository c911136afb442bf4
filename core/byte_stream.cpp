/*
 * Keeps one 64 KiB window of a file, or the whole of a memory stream, in buf_ and moves bytes
 * between it and the descriptor. The inline get() and put() work inside the window; slowGet() and
 * slowPut() take over at its edges, where they load, move or grow it. pread and pwrite are given
 * base_ as their offset, so the descriptor's own position plays no part. Changed bytes reach the
 * file through flush(), which must run while base_ still tells where they belong. I/O failures are
 * only noted in failed_, for the owner to ask about later.
 */
#include "core/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/stop.h"

namespace ferrotape {

namespace {

bool isRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ByteStream::~ByteStream() { close(); }

ByteStream::ByteStream(ByteStream&& other) noexcept { *this = std::move(other); }

// Whatever this stream held is flushed and closed first. The other is left closed with pos_ and
// len_ at 0, so its inline get() falls through to slowGet(), which answers -1.
ByteStream& ByteStream::operator=(ByteStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    open_ = std::exchange(other.open_, false);
    inMemory_ = other.inMemory_;
    writable_ = other.writable_;
    loaded_ = other.loaded_;
    dirty_ = std::exchange(other.dirty_, false);
    failed_ = std::exchange(other.failed_, false);
    openError_ = std::exchange(other.openError_, 0);
    base_ = other.base_;
    pos_ = std::exchange(other.pos_, 0);
    len_ = std::exchange(other.len_, 0);
    buf_ = std::move(other.buf_);
    source_ = std::exchange(other.source_, nullptr);
  }
  return *this;
}

ByteStream ByteStream::adopt(int fd, bool writable) {
  ByteStream s;
  if (fd < 0) {
    // errno still belongs to the open() made in the caller's argument; no system call may come
    // before this.
    s.openError_ = errno;
    return s;
  }
  if (!isRegularFile(fd)) {
    struct stat st {};
    s.openError_ = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return s;
  }
  s.fd_ = fd;
  s.open_ = true;
  s.writable_ = writable;
  // The window has its full size from the start: put() compares pos_ with buf_.size() to find its
  // edge.
  s.buf_.resize(kWindow);
  return s;
}

ByteStream ByteStream::openRead(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are accepted anyway.
  return adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), false);
}

ByteStream ByteStream::create(const std::string& path) {
  return adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), true);
}

ByteStream ByteStream::createNew(const std::string& path) {
  // O_EXCL: a new file is always a regular one.
  return adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666), true);
}

ByteStream ByteStream::memory(std::vector<std::uint8_t> bytes) {
  ByteStream s;
  s.open_ = true;
  s.inMemory_ = true;
  s.writable_ = true;
  // Counts as loaded so that put() can take its short path.
  s.loaded_ = true;
  s.len_ = bytes.size();
  s.buf_ = std::move(bytes);
  return s;
}

ByteStream ByteStream::growing(StreamSource& source) {
  ByteStream s = memory();
  s.source_ = &source;
  return s;
}

void ByteStream::append(const std::uint8_t* data, std::size_t count) {
  if (!open_ || !inMemory_ || count == 0) return;
  // buf_.size() is the room, len_ the bytes in use. With 4096 of room, 4000 used and 200 to add,
  // 4200 are needed and the room doubles to 8192, so many small appends cost few copies.
  if (buf_.size() < len_ + count) buf_.resize(std::max(len_ + count, buf_.size() * 2));
  std::memcpy(buf_.data() + len_, data, count);
  len_ += count;
}

// One grow() may bring too little, so it is asked again until a byte exists at position itself.
// Bytes added by the call that returns false still count, as len_ is compared once more at the
// end.
bool ByteStream::grownPast(std::size_t position) {
  while (source_ && len_ <= position)
    if (!source_->grow(*this)) source_ = nullptr;
  return len_ > position;
}

void ByteStream::load() {
  if (loaded_ || inMemory_) return;
  std::size_t n = 0;
  while (n < kWindow) {
    ssize_t got = ::pread(fd_, buf_.data() + n, kWindow - n, static_cast<off_t>(base_ + n));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // An unreadable file must end the run as a read error, not as a short file.
      failed_ = true;
      break;
    }
    // A short read is not the end of the file; only a read of 0 bytes is.
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  len_ = n;
  loaded_ = true;
}

void ByteStream::flush() {
  if (!dirty_ || inMemory_ || fd_ < 0) return;
  std::size_t n = 0;
  while (n < len_) {
    ssize_t put = ::pwrite(fd_, buf_.data() + n, len_ - n, static_cast<off_t>(base_ + n));
    if (put < 0 && errno == EINTR) continue;
    // 0 bytes written counts as a failure too, or the loop would never end.
    if (put <= 0) {
      // The conversion goes on; the run sees the failure and discards the file.
      failed_ = true;
      break;
    }
    n += static_cast<std::size_t>(put);
  }
  // Cleared after a failure as well: the same bytes are not tried again.
  dirty_ = false;
}

void ByteStream::moveWindow(std::uint64_t position) {
  flush();
  base_ = position;
  pos_ = 0;
  len_ = 0;
  loaded_ = false;
}

int ByteStream::slowGet() {
  if (!open_) return -1;
  if (inMemory_) return grownPast(pos_) ? buf_[pos_++] : -1;
  // Every 64 KiB of a file: a stopped run reads an early end, so its loops finish at once.
  if (stopRequested()) return -1;
  if (!loaded_) {
    load();
    if (pos_ < len_) return buf_[pos_++];
  }
  // With base_ 0 and pos_ 65536 the next window starts at 65536. A window that ended short of
  // kWindow is the file's last, and falls through to -1.
  if (pos_ >= kWindow) {
    moveWindow(base_ + pos_);
    load();
    if (pos_ < len_) return buf_[pos_++];
  }
  return -1;
}

void ByteStream::slowPut(int value) {
  if (!open_ || !writable_) return;
  if (!inMemory_ && stopRequested()) return;  // the run discards this file anyway
  if (inMemory_) {
    if (pos_ >= buf_.size()) buf_.resize(std::max({pos_ + 1, buf_.size() * 2, std::size_t{4096}}));
  } else {
    // load() overwrites buf_ and len_, so it must come before the byte is stored.
    if (!loaded_) load();
    if (pos_ >= kWindow) {
      moveWindow(base_ + pos_);
      load();
    }
  }
  // A write past the end leaves zeros in the gap, as a file system does.
  if (pos_ > len_)
    std::fill(buf_.begin() + static_cast<std::ptrdiff_t>(len_),
              buf_.begin() + static_cast<std::ptrdiff_t>(pos_), 0);
  buf_[pos_++] = static_cast<std::uint8_t>(value);
  if (pos_ > len_) len_ = pos_;
  dirty_ = true;
}

// Copies in bulk inside the window and lets slowPut() cross each edge with one byte. On a new
// file, 100000 bytes go as 1 (loads), 65535, 1 (moves the window) and 34463.
void ByteStream::fill(int value, std::size_t count) {
  while (count > 0) {
    if (pos_ <= len_ && pos_ < buf_.size() && loaded_ && writable_) {
      std::size_t n = std::min(count, buf_.size() - pos_);
      std::memset(buf_.data() + pos_, value & 0xFF, n);
      pos_ += n;
      if (pos_ > len_) len_ = pos_;
      dirty_ = true;
      count -= n;
    } else {
      // slowPut() would drop the byte without a word here, so the remaining rounds are spared.
      if (!open_ || !writable_ || (!inMemory_ && stopRequested())) return;
      slowPut(value);
      --count;
    }
  }
}

void ByteStream::write(const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    if (pos_ <= len_ && pos_ < buf_.size() && loaded_ && writable_) {
      std::size_t n = std::min(count, buf_.size() - pos_);
      std::memcpy(buf_.data() + pos_, data, n);
      pos_ += n;
      if (pos_ > len_) len_ = pos_;
      dirty_ = true;
      data += n;
      count -= n;
    } else {
      if (!open_ || !writable_ || (!inMemory_ && stopRequested())) return;
      slowPut(*data++);
      --count;
    }
  }
}

// slowGet() brings the next window along with its one byte, and the following round copies the
// rest in bulk. A short count can mean the end, a stop or a read error; failed() tells the last
// apart.
std::size_t ByteStream::read(std::uint8_t* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (pos_ < len_) {
      std::size_t n = std::min(count - done, len_ - pos_);
      std::memcpy(data + done, buf_.data() + pos_, n);
      pos_ += n;
      done += n;
    } else {
      int c = slowGet();
      if (c < 0) break;
      data[done++] = static_cast<std::uint8_t>(c);
    }
  }
  return done;
}

bool ByteStream::seek(std::int64_t position) {
  if (!open_ || position < 0) return false;
  auto p = static_cast<std::uint64_t>(position);
  if (inMemory_) {
    pos_ = static_cast<std::size_t>(p);
    return true;
  }
  // A position exactly kWindow past base_ stays in this window; the next get() or put() moves it.
  // Positions past the end are accepted.
  if (loaded_ && p >= base_ && p - base_ <= kWindow) {
    pos_ = static_cast<std::size_t>(p - base_);
  } else {
    moveWindow(p);
  }
  return true;
}

std::int64_t ByteStream::size() {
  if (!open_) return 0;
  if (inMemory_) {
    // No length exceeds SIZE_MAX, so this drains a growing stream's source completely.
    grownPast(SIZE_MAX);
    return static_cast<std::int64_t>(len_);
  }
  struct stat st {};
  std::int64_t onDisk = fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  // Bytes still in the window may reach past what the disk holds.
  return std::max(onDisk, static_cast<std::int64_t>(base_ + len_));
}

bool ByteStream::seekEnd() { return seek(size()); }

bool ByteStream::truncate(std::int64_t size) {
  if (!open_ || size < 0) return false;
  auto n = static_cast<std::uint64_t>(size);
  if (inMemory_) {
    len_ = std::min<std::size_t>(len_, static_cast<std::size_t>(n));
    pos_ = std::min(pos_, len_);
    return true;
  }
  // Taken before moveWindow() resets pos_.
  const std::uint64_t at = std::min<std::uint64_t>(base_ + pos_, n);
  // Changed bytes below the cut must be written before the window is dropped.
  flush();
  if (::ftruncate(fd_, static_cast<off_t>(n)) != 0) {
    failed_ = true;
    return false;
  }
  // The window may hold bytes past the cut.
  dirty_ = false;
  moveWindow(at);
  return true;
}

bool ByteStream::sync() {
  if (!open_ || inMemory_) return !failed_;
  flush();
  while (::fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    failed_ = true;
    break;
  }
  // An earlier read or write failure makes this false too.
  return !failed_;
}

bool ByteStream::close() {
  if (!open_) return false;
  flush();
  if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) failed_ = true;
  fd_ = -1;
  open_ = false;
  // A memory stream keeps its bytes, so memoryBytes() still works after the close.
  if (!inMemory_) {
    buf_.clear();
    buf_.shrink_to_fit();
    pos_ = len_ = 0;
  }
  return true;
}

const std::vector<std::uint8_t>& ByteStream::memoryBytes() {
  // Trims the spare room that growth left behind the last valid byte.
  if (inMemory_) buf_.resize(len_);
  return buf_;
}

void putLe32(ByteStream& out, std::uint32_t value) {
  // 0x12345678 goes out as 78 56 34 12.
  for (int i = 0; i < 4; ++i) out.put(static_cast<int>((value >> (8 * i)) & 0xFF));
}

std::int32_t getLe32(ByteStream& in, bool* complete) {
  std::uint32_t v = 0;
  bool all = true;
  for (int i = 0; i < 4; ++i) {
    int c = in.get();
    all = all && c >= 0;
    // The -1 of a missing byte masks to 0xFF: 10 00 and then the end give 0xFFFF0010.
    v |= static_cast<std::uint32_t>(c & 0xFF) << (8 * i);
  }
  if (complete) *complete = all;
  return static_cast<std::int32_t>(v);
}

}  // namespace ferrotape
