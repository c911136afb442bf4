// A byte a decoder read, or why it read none: a byte and a status never share one int.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/status_table.h"

namespace ferrotape {

struct ByteResult {
  StatusCode status = status::kContinue;  // kContinue: `value` holds the byte
  std::uint8_t value = 0;

  static ByteResult of(int byte) { return {status::kContinue, static_cast<std::uint8_t>(byte)}; }
  static ByteResult failed(StatusCode why) { return {why, 0}; }
  bool ok() const { return status == status::kContinue; }
};

}  // namespace ferrotape
