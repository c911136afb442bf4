// Where a decoder writes the tape image: bytes appended in order, and how many so far.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_stream.h"

namespace ferrotape {

class ImageSink {
 public:
  explicit ImageSink(ByteStream& out) : out_(out) {}

  void put(int value) { out_.put(value); }
  void write(const std::uint8_t* data, std::size_t count) { out_.write(data, count); }
  void fill(int value, std::size_t count) { out_.fill(value, count); }
  // Bytes written so far: 0 means the decoding found nothing to keep.
  std::int64_t size() const { return out_.tell(); }

 private:
  ByteStream& out_;
};

}  // namespace ferrotape
