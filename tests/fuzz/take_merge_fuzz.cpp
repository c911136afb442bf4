// The merge of takes over blocks cut from any bytes: takes, blocks, their states and places
// drawn from the input (bits and margins included), merged with every machine's block format.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "alice/alice_takes.h"
#include "hector/hector_takes.h"
#include "mo5/mo5_takes.h"
#include "signal/take_merge.h"
#include "to7/to7_takes.h"
#include "vg5000/vg5000_takes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ferrotape;
  std::size_t at = 0;
  auto next = [&]() -> int { return at < size ? data[at++] : -1; };
  std::vector<signal::Take> takes;
  const int count = next() & 3;
  for (int t = 0; t <= count; ++t) {
    signal::Take take;
    take.clean = (next() & 1) != 0;
    take.readToEnd = (next() & 1) != 0;
    const int blocks = next() & 15;
    double seconds = 0;
    for (int b = 0; b < blocks && at < size; ++b) {
      signal::TakeBlock block;
      const int flags = next();
      block.damaged = (flags & 1) != 0;
      seconds += (flags >> 1) * 0.05;
      block.seconds = seconds;
      const int length = next();
      for (int i = 0; i < length && at < size; ++i) block.segment.push_back(data[at++]);
      if (flags & 0x80) block.byteWeights.assign(block.segment.size() / 2, 0.5f);
      // Bits of any count (a decoder's may not match the body), values and margins drawn,
      // a margin out of range among them.
      if (flags & 0x40) {
        const int bits = next();
        for (int i = 0; i < 8 * bits && at < size; ++i) {
          const int v = data[at++];
          const float margin = v == 0xFF ? -1.0f : v == 0xFE ? 1e30f : (v & 0x3F) / 16.0f;
          block.bits.push_back({(v & 0x40) != 0, margin});
        }
      }
      take.blocks.push_back(std::move(block));
    }
    takes.push_back(std::move(take));
  }
  for (const signal::BlockFormat* format :
       {&alice::takeFormat(), &mo5::takeFormat(), &to7::takeFormat(), &vg5000::takeFormat(),
        &vg5000::basicodeTakeFormat(), &hector::takeFormat()})
    (void)signal::mergeTakes(takes, *format);
  return 0;
}
