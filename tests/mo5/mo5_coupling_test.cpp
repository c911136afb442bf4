// Our playback of an MO5 file through a deck's AC coupling (one or two poles, at corners drawn
// over where decks and sound cards put them) and hiss, read back through the restoring front
// end: every block whole, none damaged. Two poles at 300 Hz tilt the long half-waves of the 0
// bits into the line, and a fixed rebuilt low end does not make up for it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "mo5/mo5.h"
#include "support/mo5_support.h"
#include "support/signal_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

Bytes payload(int n, std::mt19937& random) {
  Bytes p;
  for (int i = 0; i < n; ++i) p.push_back(static_cast<std::uint8_t>(random() & 0xFF));
  return p;
}

TEST(Mo5Coupling, ACoupledRecordingDecodesWhole) {
  std::mt19937 random(2027);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int draw = 0; draw < 4; ++draw) {
    const int poles = 2 - draw % 2;
    const double corner = 200 + 200 * unit(random);
    const double snr = 18 + 12 * unit(random);
    const std::vector<Bytes> blocks = {
        test::mo5NameBlock("COUPLED", "BIN"), test::mo5Block(1, payload(200, random)),
        test::mo5Block(1, payload(200, random)), test::mo5Block(0xFF, {})};
    test::TempDir dir;
    test::RecordingHost host;
    test::writeFile(dir.file("tape.k7"), test::mo5RawImage(blocks));
    {
      ConversionContext ctx;
      ctx.host = &host;
      ASSERT_EQ(runConversionEntry(ctx, mo5K7ToWav, dir.file("tape.k7"), false, false), -1);
    }
    // The played 8-bit samples, coupled and hissed, as a 16-bit recording.
    const Bytes played = test::readFile(dir.file("tape.wav"));
    std::vector<double> x;
    for (std::size_t i = 44; i < played.size(); ++i) x.push_back((played[i] - 128) / 128.0);
    for (int p = 0; p < poles; ++p) test::acCouple(x, corner, 44100);
    double power = 0;
    for (double v : x) power += v * v;
    std::normal_distribution<double> hiss(
        0.0, std::sqrt(power / static_cast<double>(x.size())) * std::pow(10, -snr / 20));
    Bytes pcm;
    for (double v : x) {
      const auto s =
          static_cast<std::int16_t>(std::lround(std::clamp(v + hiss(random), -1.0, 1.0) * 16000));
      pcm.push_back(static_cast<std::uint8_t>(s & 0xFF));
      pcm.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    test::writeFile(dir.file("tape.wav"), test::wavBytes(44100, 1, 16, pcm));
    std::remove(dir.file("tape.k7").c_str());

    ConversionContext ctx;
    ctx.host = &host;
    ConversionOptions options;
    options.restore = true;
    const std::size_t from = host.lines.size();
    EXPECT_EQ(runConversionEntry(ctx, mo5WavToK7, dir.file("tape.wav"), options), -1);
    const std::string what = std::to_string(poles) + " pole(s) at " +
                             std::to_string(static_cast<int>(corner)) + " Hz, hiss " +
                             std::to_string(static_cast<int>(snr)) + " dB\n" + host.joined(from);
    EXPECT_EQ(ctx.errorCount, 0) << what;
    EXPECT_EQ(test::mok7Blocks(test::readFile(dir.file("tape.k7"))), blocks) << what;
  }
}

}  // namespace
}  // namespace ferrotape
