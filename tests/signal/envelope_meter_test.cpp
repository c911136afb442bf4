// The envelope meter: peaks at the right levels and times whatever the chunking, bounded memory
// on a long recording, and the envelope a real decoding sends to the host from either front end.
#include "signal/envelope_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "app/conversions.h"
#include "core/status_table.h"
#include "support/mo5_support.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using signal::EnvelopeMeter;
using test::Bytes;

constexpr int kRate = 44100;

// A tone of 40 samples a period, whose peaks fall on samples: `seconds` at `level` of full
// scale, then as long at `level2`.
std::vector<float> twoLevels(double seconds, double level, double level2) {
  auto n = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> s(2 * n);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>((i < n ? level : level2) *
                              std::sin(2 * std::numbers::pi * static_cast<double>(i) / 40));
  return s;
}

// The same as 32-bit samples, as the audio reader gives them.
std::vector<std::int32_t> as32Bit(const std::vector<float>& s) {
  std::vector<std::int32_t> b(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    b[i] = static_cast<std::int32_t>(std::lround(2147483648.0 * s[i]));
  return b;
}

// The same as 8-bit samples around 128.
Bytes as8Bit(const std::vector<float>& s) {
  Bytes b(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    b[i] = static_cast<std::uint8_t>(std::lround(128 + 127 * s[i]));
  return b;
}

struct Chunking {
  const char* name;
  bool eightBit;
  std::size_t chunk;
};

class LoudThenQuiet : public testing::TestWithParam<Chunking> {};

// Loud for a second, quiet for a second, the first sample at frame 22050: every point wholly in
// a stretch has that stretch's level, the points before the start are silent, and the points
// cover the recording to its end.
TEST_P(LoudThenQuiet, PeaksAtTheirLevelsAndTimes) {
  const Chunking& c = GetParam();
  const std::int64_t first = kRate / 2;
  std::vector<float> tone = twoLevels(1.0, 0.8, 0.1);
  Bytes bytes = as8Bit(tone);
  std::vector<std::int32_t> wide = as32Bit(tone);
  EnvelopeMeter meter(kRate, first);
  for (std::size_t at = 0; at < tone.size(); at += c.chunk) {
    std::size_t n = std::min(c.chunk, tone.size() - at);
    if (c.eightBit)
      meter.push(bytes.data() + at, n);
    else
      meter.push(wide.data() + at, n);
  }
  std::vector<float> peaks = meter.peaks();
  const double step = meter.secondsPerPoint();
  ASSERT_GT(step, 0);
  ASSERT_LE(peaks.size(), EnvelopeMeter::kMostPoints);
  // The points cover the recording, the last one perhaps partly.
  const double end = 0.5 + 2.0;
  EXPECT_GE(static_cast<double>(peaks.size()) * step, end - 1e-9);
  EXPECT_LT(static_cast<double>(peaks.size() - 1) * step, end);
  // Levels are measured to within a step of 1/128 (8-bit) or 1/32768.
  const double tolerance = c.eightBit ? 1.5 / 128 : 1.5 / 32768;
  int loud = 0;
  int quiet = 0;
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    double from = static_cast<double>(k) * step;
    double to = from + step;
    SCOPED_TRACE(testing::Message() << c.name << " point " << k << " at " << from << " s");
    if (to <= 0.5) {
      EXPECT_EQ(peaks[k], 0.0f);
    } else if (from >= 0.5 && to <= 1.5) {
      EXPECT_NEAR(peaks[k], 0.8 * (c.eightBit ? 127.0 / 128 : 1.0), tolerance);
      ++loud;
    } else if (from >= 1.5 && to <= end) {
      EXPECT_NEAR(peaks[k], 0.1 * (c.eightBit ? 127.0 / 128 : 1.0), tolerance);
      ++quiet;
    }
  }
  EXPECT_GT(loud, 100);
  EXPECT_GT(quiet, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, LoudThenQuiet,
    testing::Values(Chunking{"32-bit whole", false, 1u << 30}, Chunking{"32-bit 1000", false, 1000},
                    Chunking{"32-bit 7", false, 7}, Chunking{"8-bit whole", true, 1u << 30},
                    Chunking{"8-bit 65536", true, 65536}, Chunking{"8-bit 333", true, 333}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// An hour of recording keeps at most the bound of points, at least half of them used, and one
// loud sample among hiss still stands out at its time.
TEST(EnvelopeMeterTest, LongRecordingStaysBounded) {
  const int rate = 8000;
  const double seconds = 3600.0;
  const auto total = static_cast<std::int64_t>(seconds * rate);
  const std::int64_t click = static_cast<std::int64_t>(1234.5 * rate);
  EnvelopeMeter meter(rate, 0);
  Bytes chunk(1 << 16);
  for (std::int64_t at = 0; at < total; at += static_cast<std::int64_t>(chunk.size())) {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(total - at, chunk.size()));
    for (std::size_t i = 0; i < n; ++i) chunk[i] = (at + i) % 2 ? 126 : 130;
    if (click >= at && click < at + static_cast<std::int64_t>(n))
      chunk[static_cast<std::size_t>(click - at)] = 0;
    meter.push(chunk.data(), n);
  }
  std::vector<float> peaks = meter.peaks();
  ASSERT_LE(peaks.size(), EnvelopeMeter::kMostPoints);
  EXPECT_GE(peaks.size(), EnvelopeMeter::kMostPoints / 2);
  const double step = meter.secondsPerPoint();
  EXPECT_GE(static_cast<double>(peaks.size()) * step, seconds - 1e-6);
  EXPECT_LT(static_cast<double>(peaks.size() - 1) * step, seconds);
  auto at = static_cast<std::size_t>(1234.5 / step);
  for (std::size_t k = 0; k < peaks.size(); ++k)
    ASSERT_FLOAT_EQ(peaks[k], k == at ? 1.0f : 2.0f / 128) << "point " << k;
}

// Nothing is sent without a sample rate; the extremes of each sample form are full scale.
TEST(EnvelopeMeterTest, OddInput) {
  class Host : public test::RecordingHost {
   public:
    void signalEnvelope(double, std::span<const float>) override { ++sent; }
    int sent = 0;
  } host;
  EnvelopeMeter none(0, 0);
  const std::int32_t loud[] = {1 << 30, INT32_MIN, -(1 << 29), INT32_MAX};
  none.push(loud, 4);
  none.send(&host);
  EXPECT_EQ(host.sent, 0);
  for (std::size_t n : {std::size_t{2}, std::size_t{3}}) {
    EnvelopeMeter lowest(kRate, 0);
    lowest.push(loud, n);
    EXPECT_EQ(lowest.peaks(), std::vector<float>{1.0f});
  }
  EnvelopeMeter highest(kRate, 0);
  highest.push(loud + 3, 1);
  EXPECT_NEAR(highest.peaks().at(0), 1.0f, 1.0 / 32768);
  const std::uint8_t bytes[] = {128, 0, 255};
  EnvelopeMeter eight(kRate, 0);
  eight.push(bytes, 1);
  EXPECT_EQ(eight.peaks(), std::vector<float>{0.0f});
  eight.push(bytes + 1, 2);
  EXPECT_EQ(eight.peaks(), std::vector<float>{1.0f});
  EnvelopeMeter meter(kRate, 0);
  meter.push(loud, 4);
  EXPECT_EQ(meter.peaks(), std::vector<float>{1.0f});
  meter.send(&host);
  meter.send(nullptr);
  EXPECT_EQ(host.sent, 1);
}

// --- The envelope of a real decoding ---------------------------------------------------------

class EnvelopeHost : public test::RecordingHost {
 public:
  void blockDecoded(const DecodedBlock& b) override { blocks.push_back(b); }
  void signalEnvelope(double secondsPerPoint, std::span<const float> p) override {
    step = secondsPerPoint;
    peaks.assign(p.begin(), p.end());
    ++sent;
  }
  bool wantsSignalEnvelope() const override { return wanted; }
  bool wanted = true;
  std::vector<DecodedBlock> blocks;
  std::vector<float> peaks;
  double step = 0;
  int sent = 0;
};

// An MO5 save played by us, then the same again at a quarter of its level: the decoding sends
// one envelope whose points follow the recording's own peaks, at the times of the blocks.
TEST(EnvelopeOfDecoding, BothFrontEndsSendTheRecordingsEnvelope) {
  test::TempDir dir;
  Bytes payload(200);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13);
  test::writeFile(dir.file("tape.k7"),
                  test::mo5RawImage({test::mo5NameBlock("ENV", "BAS"),
                                     test::mo5Block(0x01, payload), test::mo5Block(0xFF, {})}));
  {
    ConversionContext ctx;
    test::RecordingHost host;
    ctx.host = &host;
    ASSERT_EQ(runConversion(ctx, 716, dir.file("tape.k7"), {}).value_or(0), status::kEndOfInput);
  }
  Bytes played = test::readFile(dir.file("tape.wav"));
  ASSERT_GT(played.size(), 44u);
  Bytes data(played.begin() + 44, played.end());
  const std::size_t half = data.size();
  int loudPeak = 0;
  for (std::size_t i = 0; i < half; ++i) {
    int quiet = 128 + (data[i] - 128) / 4;
    loudPeak = std::max(loudPeak, std::abs(data[i] - 128));
    data.push_back(static_cast<std::uint8_t>(quiet));
  }
  ASSERT_GT(loudPeak, 40);
  test::writeFile(dir.file("rec.wav"), test::wavBytes(kRate, 1, 8, data));
  const double seconds = static_cast<double>(data.size()) / kRate;

  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restoring front end" : "classic front end");
    EnvelopeHost host;
    ConversionContext ctx;
    ctx.host = &host;
    ConversionOptions options;
    options.restore = restore;
    ASSERT_EQ(runConversion(ctx, 715, dir.file("rec.wav"), options).value_or(0),
              status::kEndOfInput)
        << host.joined();
    EXPECT_EQ(host.sent, 1);
    ASSERT_GT(host.step, 0);
    ASSERT_LE(host.peaks.size(), EnvelopeMeter::kMostPoints);
    EXPECT_NEAR(static_cast<double>(host.peaks.size()) * host.step, seconds, host.step);
    // The recording's own peaks, stretch by stretch; the first 4 bytes of data are not read.
    for (std::size_t k = 0; k < host.peaks.size(); ++k) {
      auto from =
          static_cast<std::size_t>(std::llround(static_cast<double>(k) * host.step * kRate));
      std::size_t to =
          std::min(data.size(), from + static_cast<std::size_t>(std::llround(host.step * kRate)));
      int peak = 0;
      for (std::size_t i = std::max<std::size_t>(from, 4); i < to; ++i)
        peak = std::max(peak, std::abs(data[i] - 128));
      ASSERT_NEAR(host.peaks[k], peak / 128.0, 1e-6) << "point " << k;
    }
    // Both halves' blocks were found, each where the signal is.
    ASSERT_EQ(host.blocks.size(), 6u);
    for (const DecodedBlock& b : host.blocks) {
      auto k = static_cast<std::size_t>(b.seconds / host.step);
      ASSERT_LT(k, host.peaks.size());
      float expected = (b.seconds < seconds / 2 ? loudPeak : loudPeak / 4) / 128.0f;
      EXPECT_NEAR(host.peaks[k], expected, 1.5 / 128) << "block at " << b.seconds << " s";
    }
    // A host that draws no envelope is sent none, and its decoding is the same.
    EnvelopeHost plain;
    plain.wanted = false;
    ConversionContext again;
    again.host = &plain;
    ASSERT_EQ(runConversion(again, 715, dir.file("rec.wav"), options).value_or(0),
              status::kEndOfInput);
    EXPECT_EQ(plain.sent, 0);
    EXPECT_EQ(plain.lines, host.lines);
    EXPECT_EQ(plain.blocks.size(), host.blocks.size());
  }
}

}  // namespace
}  // namespace ferrotape
