// The bits a decoder keeps for a merge of takes: one per bit of each block's body, in the
// order of the body's bytes (least significant first), agreeing with the image, each with how
// clearly it was judged. Period streams built here (Alice, MO5, TO7), one bit read close to the
// threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "alice/alice.h"
#include "alice/alice_takes.h"
#include "mo5/mo5.h"
#include "mo5/mo5_takes.h"
#include "signal/decode_driver.h"
#include "support/alice_support.h"
#include "support/mo5_support.h"
#include "support/test_support.h"
#include "support/to7_support.h"
#include "to7/to7.h"
#include "to7/to7_takes.h"

namespace ferrotape::test {
namespace {

// Where a bit of the tape lies: body byte and bit number within it.
struct BitAt {
  std::size_t byte;
  int bit;
};

// Runs a decoder over `lengths` as a merge does (the image's places and the bits kept) and
// checks every block's bits against the body its image holds; returns the bits of block
// `block` for the caller's own checks.
signal::SoftBits decodedBits(const Decoder& decoder, const Bytes& lengths, std::size_t block,
                             std::size_t blocks, int sampleRate = 44100) {
  RecordingHost host;
  DecodeReport report(Log(&host), false);
  PeriodStream periods = PeriodStream::fromLengths(lengths, sampleRate);
  ByteStream out = ByteStream::memory();
  ImageSink image{out};
  report.image = &image;
  decoder.decode(periods, image, report);
  const Bytes written = out.memoryBytes();
  EXPECT_EQ(report.errors, 0);
  EXPECT_EQ(report.blockBits.size(), blocks);
  if (report.blockBits.size() != blocks || report.blockImageAt.size() != blocks) return {};
  for (std::size_t i = 0; i < blocks; ++i) {
    SCOPED_TRACE(i);
    const auto from = static_cast<std::size_t>(report.blockImageAt[i]);
    const auto to =
        i + 1 < blocks ? static_cast<std::size_t>(report.blockImageAt[i + 1]) : written.size();
    const Bytes segment(written.begin() + static_cast<std::ptrdiff_t>(from),
                        written.begin() + static_cast<std::ptrdiff_t>(to));
    const signal::BlockBody where = decoder.takes->body(segment);
    const signal::SoftBits& bits = report.blockBits[i];
    EXPECT_EQ(bits.size(), 8 * where.size);
    for (std::size_t p = 0; p < where.size && 8 * p + 8 <= bits.size(); ++p)
      EXPECT_EQ(signal::softByte(bits, p), segment[where.offset + p]) << "byte " << p;
  }
  return report.blockBits[block];
}

// The one bit under a clean bit's margin is the one read near the threshold.
void expectWeakOnlyAt(const signal::SoftBits& bits, BitAt weak) {
  ASSERT_FALSE(bits.empty());
  const std::size_t at = 8 * weak.byte + static_cast<std::size_t>(weak.bit);
  ASSERT_LT(at, bits.size());
  EXPECT_LT(bits[at].margin, 0.5f);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (i != at) {
      EXPECT_GE(bits[i].margin, 0.5f) << "bit " << i;
    }
  }
}

// Alice: full periods, bit 0 first, 20 samples a 1 and 40 a 0 (threshold 30).
struct AlicePeriods {
  Bytes lengths;
  void period(int full) {
    lengths.push_back(static_cast<std::uint8_t>(full / 2));
    lengths.push_back(static_cast<std::uint8_t>(full - full / 2));
  }
  void byte(int value, int weakBit = -1) {
    for (int i = 0; i < 8; ++i) period(i == weakBit ? 33 : (value >> i) & 1 ? 20 : 40);
  }
  void block(int type, const Bytes& payload, int weakByte = -1, int weakBit = -1) {
    for (int i = 0; i < 4 * 128; ++i) {
      period(40);
      period(20);
    }
    int sum = type + static_cast<int>(payload.size());
    for (auto v : payload) sum += v;
    byte(0x3C);
    byte(type);
    byte(static_cast<int>(payload.size()));
    for (std::size_t i = 0; i < payload.size(); ++i)
      byte(payload[i], static_cast<int>(i) == weakByte ? weakBit : -1);
    byte(sum & 0xFF);
    byte(0x55);
  }
};

TEST(TakeBits, AliceBlocksKeepTheirBits) {
  Bytes payload;
  for (int i = 0; i < 40; ++i) payload.push_back(static_cast<std::uint8_t>(i * 29 + 3));
  // Payload byte 9's bit 2 must be a 0 for a long period read near the threshold to stay one.
  payload[9] &= static_cast<std::uint8_t>(~0x04);
  AlicePeriods p;
  p.block(0x00, aliceName("BITS"));
  p.block(0x01, payload, 9, 2);
  p.block(0xFF, {});
  for (int i = 0; i < 64; ++i) p.period(40);
  const signal::SoftBits bits = decodedBits(aliceDecoder(false), p.lengths, 1, 3);
  // Sync, type, length, then the payload.
  expectWeakOnlyAt(bits, {3 + 9, 2});
}

// MO5: half-periods, the most significant bit first, a 0 one long half (37), a 1 two short
// ones; one long half read near the threshold.
TEST(TakeBits, Mo5BlocksKeepTheirBits) {
  Bytes payload;
  for (int i = 0; i < 40; ++i) payload.push_back(static_cast<std::uint8_t>(i * 29 + 3));
  payload[9] &= static_cast<std::uint8_t>(~0x04);
  const Bytes name = mo5NameBlock("BITS", "BIN");
  const Bytes data = mo5Block(1, payload);
  Bytes dataHalves = mo5Periods(Bytes(data.begin(), data.begin() + 4 + 9));
  Bytes weakByte = mo5Periods(Bytes{data[4 + 9]});
  // Bit 2 is the sixth sent; the halves before it: two for each 1 among bits 7..3.
  std::size_t half = 0;
  for (int i = 7; i > 2; --i) half += (data[4 + 9] >> i) & 1 ? 2 : 1;
  weakByte[half] = 31;
  const Bytes lengths =
      concat({mo5Periods(repeatByte(1, 16)), mo5Periods(name), mo5Periods(repeatByte(1, 16)),
              dataHalves, weakByte, mo5Periods(Bytes(data.begin() + 4 + 10, data.end())),
              mo5Periods(repeatByte(1, 16)), mo5Periods(mo5Block(0xFF, {})), hex("25 25")});
  const signal::SoftBits bits = decodedBits(mo5Decoder(false), lengths, 1, 3);
  // Sync pair, type, length, then the payload.
  expectWeakOnlyAt(bits, {4 + 9, 2});
}

// TO7: half-waves of two tones at 96000 Hz, 14 a bit for a 1 and 10 for a 0; bytes of a start
// bit, eight data bits (least significant first) and two stop bits. One data bit has 12
// half-waves, a tone between the two nearer the 1's.
struct To7HalfWaves {
  Bytes lengths;
  double time = 0;
  std::int64_t emitted = 0;
  static constexpr double kBit = 96000.0 / 900;
  void bit(int halves) {
    for (int i = 0; i < halves; ++i) {
      time += kBit / halves;
      const auto at = static_cast<std::int64_t>(time + 0.5);
      lengths.push_back(static_cast<std::uint8_t>(at - emitted));
      emitted = at;
    }
  }
  void byte(int value, int weakBit = -1) {
    bit(10);
    for (int k = 0; k < 8; ++k) bit(k == weakBit ? 12 : (value >> k) & 1 ? 14 : 10);
    bit(14);
    bit(14);
  }
  void idle(int bits) {
    for (int i = 0; i < bits; ++i) bit(14);
  }
};

TEST(TakeBits, To7BlocksKeepTheirBits) {
  Bytes payload;
  for (int i = 0; i < 40; ++i) payload.push_back(static_cast<std::uint8_t>(i * 29 + 3));
  // The weak bit is read as a 1: the tape's bit is one.
  payload[9] |= 0x04;
  const std::vector<Bytes> blocks = {to7NameBlock("BITS", "BIN"), to7Block(1, payload),
                                     to7Block(0xFF, {})};
  To7HalfWaves h;
  h.idle(200);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (int f = 0; f < 16; ++f) h.byte(0xFF);
    for (std::size_t i = 0; i < blocks[b].size(); ++i)
      h.byte(blocks[b][i], b == 1 && i == 4 + 9 ? 2 : -1);
    h.idle(100);
  }
  const signal::SoftBits bits = decodedBits(to7Decoder(), h.lengths, 1, 3, 96000);
  // Sync pair, type, length, then the payload.
  expectWeakOnlyAt(bits, {4 + 9, 2});
}

}  // namespace
}  // namespace ferrotape::test
