// The log as a value a stage receives: lines (Windows-1252) go to the host's sink. Stages that
// need nothing else of the run take this instead of the whole context.
#pragma once

#include <string_view>

#include "core/context.h"

namespace ferrotape {

class Log {
 public:
  explicit Log(ConversionHost* host = nullptr) : host_(host) {}

  void line(std::string_view text) const {
    if (host_) host_->appendLogLine(text);
  }
  // printf-style; lines are never cut.
  void format(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  ConversionHost* host() const { return host_; }

 private:
  ConversionHost* host_;
};

}  // namespace ferrotape
