// The tone band a decoder expects, declared before the front end runs so that a front end
// that filters can keep to it.
#pragma once

#include "core/context.h"

namespace ferrotape {

struct SignalBand {
  double lowHz = 0;
  double highHz = 0;
};

// The classic front end does not filter by band; the restoring one reads it.
inline void setSignalBand(ConversionContext&, SignalBand) {}

}  // namespace ferrotape
