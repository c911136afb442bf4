// VG5000 tape images built in tests, and random contents for them.
#pragma once

#include <cstddef>
#include <random>
#include <string>

#include "support/test_support.h"

namespace ferrotape::test {

Bytes randomBytes(std::mt19937& rnd, std::size_t n);

// A machine-code file as the image holds it: header block (name, length, sum), data block, and
// the closing zeros.
Bytes vg5000File(const std::string& name, const Bytes& data);

}  // namespace ferrotape::test
