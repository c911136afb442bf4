#include "hector/hector_takes.h"

namespace ferrotape::hector {

namespace {

signal::BlockBody body(std::span<const std::uint8_t> segment) { return {0, segment.size()}; }

// The image keeps no checksum: a vote can never be vouched for.
bool meetsChecksum(std::span<const std::uint8_t>, std::span<const std::uint8_t>) { return false; }

}  // namespace

const signal::BlockFormat& takeFormat() {
  static const signal::BlockFormat format{
      .body = body, .meetsChecksum = meetsChecksum, .checksummed = false};
  return format;
}

}  // namespace ferrotape::hector
