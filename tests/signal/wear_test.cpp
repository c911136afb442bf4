// Worn recordings of every machine decode whole through the restoring front end: each machine's
// own playback of a small image, made worse in the test, gives the blocks of the clean decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "app/conversions.h"
#include "core/status_table.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

Bytes aliceImage() {
  Bytes out;
  auto record = [&out](int type, const Bytes& payload, std::uint32_t silence,
                       std::uint32_t leader) {
    Bytes head = {'A', 'L', 'K', '7', 0, 0, 0, 0};
    for (std::uint32_t v : {silence, leader})
      for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    out.insert(out.end(), head.begin(), head.end());
    int sum = type + static_cast<int>(payload.size());
    for (auto b : payload) sum += b;
    Bytes block = {0x55, 0x3C, static_cast<std::uint8_t>(type),
                   static_cast<std::uint8_t>(payload.size())};
    block.insert(block.end(), payload.begin(), payload.end());
    block.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    block.push_back(0x55);
    out.insert(out.end(), block.begin(), block.end());
  };
  Bytes name = {'W', 'O', 'R', 'N', ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0};
  Bytes data;
  for (int i = 0; i < 64; ++i) data.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  record(0x00, name, 44100, 128);
  record(0x01, data, 16000, 128);
  record(0xFF, {}, 16000, 128);
  return out;
}

Bytes mo5Image() {
  Bytes out;
  auto block = [&out](int type, const Bytes& payload) {
    out.insert(out.end(), 16, 0x01);
    int sum = 0;
    for (auto b : payload) sum += b;
    out.insert(out.end(), {0x3C, 0x5A, static_cast<std::uint8_t>(type),
                           static_cast<std::uint8_t>(payload.size() + 2)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(static_cast<std::uint8_t>(-sum & 0xFF));
  };
  block(0x00, {'W', 'O', 'R', 'N', ' ', ' ', ' ', ' ', 'B', 'I', 'N', 2, 0, 0});
  Bytes data;
  for (int i = 0; i < 64; ++i) data.push_back(static_cast<std::uint8_t>(i * 53 + 7));
  block(0x01, data);
  block(0xFF, {});
  return out;
}

Bytes vg5000Image() {
  Bytes data;
  for (int i = 0; i < 64; ++i) data.push_back(static_cast<std::uint8_t>(i * 29 + 3));
  int sum = 0;
  for (auto b : data) sum += b;
  Bytes out(10, 0xD3);
  out.insert(out.end(), {'M', 'W', 'O', 'R', 'N', 0, 0, 0});
  out.insert(out.end(), 10, 0);
  out.insert(out.end(),
             {static_cast<std::uint8_t>(data.size()), 0, static_cast<std::uint8_t>(sum & 0xFF),
              static_cast<std::uint8_t>(sum >> 8)});
  out.insert(out.end(), 10, 0xD6);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), 10, 0);
  return out;
}

Bytes hectorImage() {
  Bytes out;
  for (int b = 0; b < 2; ++b) {
    out.push_back(64);
    for (int i = 0; i < 64; ++i) out.push_back(static_cast<std::uint8_t>(i * 71 + b));
  }
  return out;
}

struct Machine {
  const char* name;
  int play;
  int decode;
  Bytes (*image)();
};

void PrintTo(const Machine& m, std::ostream* os) { *os << m.name; }

struct Condition {
  const char* name;
  double snrDb = 999;  // white noise over the whole band
  double humDb = 999;  // 50 Hz, relative to the tape signal's RMS
  double gainDb = -6;  // peak level
  double speed = 1.0;  // playback speed
  int rate = 44100;    // 22050: every two samples averaged into one, as a plain resampler does
  double acHz = 0;     // a deck's AC coupling: first-order high-pass
  int dips = 0;        // dropouts: 10 to 25 dB for 5 to 100 ms, ramps of 0.2 to 2 ms, at random
  double agcDb = 0;    // a deck's AGC pumping: the gain swings this much at 0.1 to 0.9 Hz
};

// The machine's playback made worse: the 8-bit recording to 16-bit samples, played at another
// speed (linear interpolation), AC-coupled, maybe halved in rate, scaled, with hum and white
// noise added.
Bytes worn(const Bytes& wav, const Condition& c, unsigned seed) {
  std::vector<double> x;
  for (std::size_t i = 44; i < wav.size(); ++i) x.push_back((wav[i] - 128) / 128.0);
  std::vector<double> y;
  for (double t = 0; t + 1 < static_cast<double>(x.size()); t += c.speed) {
    auto i = static_cast<std::size_t>(t);
    double f = t - static_cast<double>(i);
    y.push_back(x[i] * (1 - f) + x[i + 1] * f);
  }
  if (c.acHz > 0) test::acCouple(y, c.acHz, 44100);
  if (c.rate == 22050) {
    for (std::size_t i = 0; 2 * i + 1 < y.size(); ++i) y[i] = (y[2 * i] + y[2 * i + 1]) / 2;
    y.resize(y.size() / 2);
  }
  double peak = 0, sum = 0;
  std::size_t n = 0;
  for (double v : y) {
    peak = std::max(peak, std::fabs(v));
    if (std::fabs(v) > 0.05) {
      sum += v * v;
      ++n;
    }
  }
  const double gain = std::pow(10.0, c.gainDb / 20) / (peak > 0 ? peak : 1);
  const double rms = n ? std::sqrt(sum / static_cast<double>(n)) * gain : 0;
  std::mt19937 rng(seed);
  // The level's wear, drawn from its ranges: dropouts inside the tape signal, AGC over it all.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> level(y.size(), 1.0);
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < y.size(); ++i)
    if (std::fabs(y[i]) > 0.05) active.push_back(i);
  for (int d = 0; d < c.dips && !active.empty(); ++d) {
    const double depth = std::pow(10.0, -(10 + 15 * unit(rng)) / 20);
    const auto length = static_cast<std::size_t>((0.005 + 0.095 * unit(rng)) * c.rate);
    const auto ramp = static_cast<std::size_t>((0.0002 + 0.0018 * unit(rng)) * c.rate);
    const std::size_t at =
        active[std::min(active.size() - 1, static_cast<std::size_t>(unit(rng) * active.size()))];
    for (std::size_t i = 0; i < length && at + i < level.size(); ++i) {
      const double edge = static_cast<double>(std::min(i, length - 1 - i));
      level[at + i] =
          std::min(level[at + i], edge < static_cast<double>(ramp)
                                      ? 1 + (depth - 1) * edge / static_cast<double>(ramp)
                                      : depth);
    }
  }
  if (c.agcDb > 0) {
    const double hz = 0.1 + 0.8 * unit(rng), phase = 2 * std::numbers::pi * unit(rng);
    for (std::size_t i = 0; i < level.size(); ++i)
      level[i] *=
          std::pow(10.0, c.agcDb / 20 *
                             std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / c.rate +
                                      phase)) /
          std::pow(10.0, c.agcDb / 20);
  }
  std::normal_distribution<double> noise(0.0, rms / std::pow(10.0, c.snrDb / 20));
  Bytes data;
  for (std::size_t i = 0; i < y.size(); ++i) {
    double v = y[i] * gain * level[i];
    if (c.snrDb < 100) v += noise(rng);
    if (c.humDb < 100)
      v += rms * std::pow(10.0, c.humDb / 20) * std::numbers::sqrt2 *
           std::sin(2 * std::numbers::pi * 50 * static_cast<double>(i) / c.rate);
    auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    data.push_back(static_cast<std::uint8_t>(s & 0xFF));
    data.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return test::wavBytes(c.rate, 1, 16, data);
}

// The lines naming blocks and their checksums: what a whole decode must reproduce.
std::vector<std::string> blockLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind("Bloc", 0) == 0 || l.rfind("Fichier", 0) == 0) {
      // The measured bit rate at the end of a name line moves with the speed.
      out.push_back(l.substr(0, l.find(" - D\xE9")));
    }
  return out;
}

// A conversion ends well with 0 or at the end of its input (-1).
bool succeeded(std::optional<StatusCode> s) { return s && (*s == 0 || *s == -1); }

struct Decoded {
  StatusCode status = 0;
  std::vector<std::string> blocks;
  Bytes image;
};

Decoded decodeWith(const Machine& m, const std::string& wavPath, const ConversionOptions& options,
                   std::vector<std::string>* log = nullptr) {
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  Decoded d;
  const std::string image = wavPath.substr(0, wavPath.size() - 4) + ".k7";
  std::remove(image.c_str());
  d.status = runConversion(ctx, m.decode, wavPath, options).value_or(-999);
  d.blocks = blockLines(host.lines);
  d.image = test::readFile(image);
  if (log) *log = host.lines;
  return d;
}

Decoded decode(const Machine& m, const std::string& wavPath, bool restore) {
  ConversionOptions options;
  options.restore = restore;
  return decodeWith(m, wavPath, options);
}

// The machine's image played by us into dir/tape.wav (kept clean as dir/clean.wav) and decoded
// with the classic front end: the blocks every worn copy must give back.
void playAndDecodeClean(const Machine& m, const test::TempDir& dir, Decoded& reference) {
  test::writeFile(dir.file("tape.k7"), m.image());
  {
    test::RecordingHost host;
    ConversionContext ctx;
    ctx.host = &host;
    ASSERT_TRUE(succeeded(runConversion(ctx, m.play, dir.file("tape.k7"), ConversionOptions{})));
  }
  test::writeFile(dir.file("clean.wav"), test::readFile(dir.file("tape.wav")));
  reference = decode(m, dir.file("clean.wav"), false);
  ASSERT_TRUE(succeeded(reference.status));
  ASSERT_GE(reference.blocks.size(), 2u);
}

class WornRecording : public testing::TestWithParam<std::tuple<Machine, Condition>> {};

TEST_P(WornRecording, DecodesWholeWithTheRestoringFrontEnd) {
  const auto& [m, c] = GetParam();
  test::TempDir dir;
  Decoded reference;
  ASSERT_NO_FATAL_FAILURE(playAndDecodeClean(m, dir, reference));
  const Bytes clean = test::readFile(dir.file("clean.wav"));

  for (unsigned seed : {1u, 2u}) {
    test::writeFile(dir.file("worn.wav"), worn(clean, c, seed));
    const Decoded got = decode(m, dir.file("worn.wav"), true);
    EXPECT_TRUE(succeeded(got.status)) << "seed " << seed << " status " << got.status;
    EXPECT_EQ(got.blocks, reference.blocks) << "seed " << seed;
    // Images without timing records must be the same bytes.
    if (m.decode == 700 || m.decode == 710) {
      EXPECT_EQ(got.image, reference.image);
    }
  }
}

const Machine kMachines[] = {{"Alice", 706, 705, aliceImage},
                             {"Mo5", 716, 715, mo5Image},
                             {"Vg5000", 701, 700, vg5000Image},
                             {"Hector", 711, 710, hectorImage}};

Condition condition(const char* name, double snr, double hum, double gain, double speed,
                    int rate = 44100, double acHz = 0) {
  Condition c;
  c.name = name;
  c.snrDb = snr;
  c.humDb = hum;
  c.gainDb = gain;
  c.speed = speed;
  c.rate = rate;
  c.acHz = acHz;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WornRecording,
    testing::Combine(testing::ValuesIn(kMachines),
                     testing::Values(condition("Noise20dB", 20, 999, -6, 1.0),
                                     condition("HumMinus3dB", 999, -3, -6, 1.0),
                                     condition("Minus40dBFS", 999, 999, -40, 1.0),
                                     condition("Fast6Percent", 999, 999, -6, 1.06),
                                     condition("Slow6Percent", 999, 999, -6, 0.94),
                                     condition("At22050Hz", 999, 999, -6, 1.0, 22050),
                                     condition("AcCoupling400Hz", 999, 999, -6, 1.0, 44100, 400))),
    [](const testing::TestParamInfo<std::tuple<Machine, Condition>>& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// Strong hiss: the squelch stays open through a tone a few dB above it, and the filters and
// the decoders carry the tones through.
INSTANTIATE_TEST_SUITE_P(Hiss, WornRecording,
                         testing::Combine(testing::ValuesIn(kMachines),
                                          testing::Values(condition("Noise8dB", 8, 999, -6, 1.0))),
                         [](const testing::TestParamInfo<std::tuple<Machine, Condition>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });
INSTANTIATE_TEST_SUITE_P(HissAt6dB, WornRecording,
                         testing::Combine(testing::Values(kMachines[0], kMachines[1], kMachines[3]),
                                          testing::Values(condition("Noise6dB", 6, 999, -6, 1.0))),
                         [](const testing::TestParamInfo<std::tuple<Machine, Condition>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// The VG5000 at 6 dB: a data block of many bytes holds several doubtful bits, and a checksum
// repair is taken only where one bit alone is in doubt. A reading is then whole, or ends with
// errors naming the damaged block: never a wrong image that ends well.
TEST(WornVg5000, At6dBIsWholeOrReportsItsDamage) {
  const Machine m{"Vg5000", 701, 700, vg5000Image};
  test::TempDir dir;
  Decoded reference;
  ASSERT_NO_FATAL_FAILURE(playAndDecodeClean(m, dir, reference));
  const Bytes clean = test::readFile(dir.file("clean.wav"));
  int whole = 0;
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    test::writeFile(dir.file("worn.wav"),
                    worn(clean, condition("Noise6dB", 6, 999, -6, 1.0), seed));
    const Decoded got = decode(m, dir.file("worn.wav"), true);
    if (succeeded(got.status)) {
      EXPECT_EQ(got.blocks, reference.blocks) << "seed " << seed;
      EXPECT_EQ(got.image, reference.image) << "seed " << seed;
      ++whole;
    } else {
      EXPECT_EQ(got.status, 1) << "seed " << seed;
      EXPECT_TRUE(
          std::any_of(got.blocks.begin(), got.blocks.end(),
                      [](const std::string& l) { return l.find("ERREUR!") != std::string::npos; }))
          << "seed " << seed;
    }
  }
  // The rule refuses doubtful repairs, not every reading: most of these still read whole.
  EXPECT_GE(whole, 2);
}

// The VG5000's half-waves are a few samples long: under hiss its leader must hold through
// crossings that wander by more than a sample.
INSTANTIATE_TEST_SUITE_P(
    HissOnShortHalves, WornRecording,
    testing::Combine(testing::Values(Machine{"Vg5000", 701, 700, vg5000Image}),
                     testing::Values(condition("Noise10dB", 10, 999, -6, 1.0))),
    [](const testing::TestParamInfo<std::tuple<Machine, Condition>>& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// The level's wear: four dropouts, or AGC pumping of +-6 dB (drawn for each seed).
Condition levelWear(const char* name, int dips, double agcDb) {
  Condition c = condition(name, 999, 999, -6, 1.0);
  c.dips = dips;
  c.agcDb = agcDb;
  return c;
}

INSTANTIATE_TEST_SUITE_P(LevelPumping, WornRecording,
                         testing::Combine(testing::ValuesIn(kMachines),
                                          testing::Values(levelWear("Agc6dB", 0, 6))),
                         [](const testing::TestParamInfo<std::tuple<Machine, Condition>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Dropouts, WornRecording,
                         testing::Combine(testing::ValuesIn(kMachines),
                                          testing::Values(levelWear("FourDropouts", 4, 0))),
                         [](const testing::TestParamInfo<std::tuple<Machine, Condition>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// --- Wear by the bench's generator ---------------------------------------------------------

// The tone a machine's own playback writes highest (VG5000: 2205 baud, 4410 Hz).
double highestTone(const Machine& m) {
  switch (m.decode) {
    case 705:
      return 2200;
    case 715:
      return 1200;
    case 700:
      return 4410;
    default:
      return 1700;
  }
}

// A condition as options of bench/wear.py; {band} stands for a multiple of the highest tone.
struct GeneratorCondition {
  const char* name;
  const char* options;
  double bandTimes = 0;  // --band at this multiple of the machine's highest tone
};

void PrintTo(const GeneratorCondition& c, std::ostream* os) { *os << c.name; }

// The bench's wear generator (Python, numpy and scipy): speed, wow and flutter, band limit, AC
// coupling, hum, level and output rate as a deck and tape make them.
bool wearWithGenerator(const std::string& in, const std::string& out, const GeneratorCondition& c,
                       const Machine& m, unsigned seed) {
  std::string command = "/usr/bin/python3 " + std::string(FERROTAPE_SOURCE_DIR) +
                        "/bench/wear.py " + in + " " + out + " " + c.options + " --seed " +
                        std::to_string(seed);
  if (c.bandTimes > 0)
    command += " --band " + std::to_string(static_cast<int>(highestTone(m) * c.bandTimes));
  std::string output;
  const bool ok = test::runCommand(command + " 2>&1", &output) == 0;
  if (!ok) ADD_FAILURE() << command << "\n" << output;
  return ok;
}

class WornByGenerator : public testing::TestWithParam<std::tuple<Machine, GeneratorCondition>> {};

// With -r the decode is whole; and the default run (classic, then a second decoding when that
// left damage) never does worse than the classic front end alone: where that decodes whole, the
// default run gives the same log and image.
TEST_P(WornByGenerator, DecodesWholeWithTheRestoringFrontEndAndLosesNothingByDefault) {
  const auto& [m, c] = GetParam();
  ASSERT_TRUE(test::haveProgram("/usr/bin/python3")) << "install python3 (scripts/setup.sh)";
  test::TempDir dir;
  Decoded reference;
  ASSERT_NO_FATAL_FAILURE(playAndDecodeClean(m, dir, reference));

  for (unsigned seed : {1u, 2u}) {
    ASSERT_TRUE(wearWithGenerator(dir.file("tape.wav"), dir.file("worn.wav"), c, m, seed));
    ConversionOptions restoring;
    restoring.restore = true;
    const Decoded got = decodeWith(m, dir.file("worn.wav"), restoring);
    EXPECT_TRUE(succeeded(got.status)) << "seed " << seed << " status " << got.status;
    EXPECT_EQ(got.blocks, reference.blocks) << "seed " << seed;
    if (m.decode == 700 || m.decode == 710) {
      EXPECT_EQ(got.image, reference.image) << "seed " << seed;
    }

    ConversionOptions classicOnly;
    classicOnly.retry = false;
    std::vector<std::string> classicLog, defaultLog;
    const Decoded classic = decodeWith(m, dir.file("worn.wav"), classicOnly, &classicLog);
    const Decoded byDefault = decodeWith(m, dir.file("worn.wav"), ConversionOptions{}, &defaultLog);
    if (succeeded(classic.status) && classic.blocks == reference.blocks) {
      EXPECT_EQ(defaultLog, classicLog) << "seed " << seed;
      EXPECT_EQ(byDefault.image, classic.image) << "seed " << seed;
    }
    const auto good = [](const std::vector<std::string>& blocks) {
      return std::count_if(blocks.begin(), blocks.end(), [](const std::string& l) {
        return l.find("ERREUR") == std::string::npos && l.rfind("Bloc", 0) == 0;
      });
    };
    EXPECT_GE(good(byDefault.blocks), good(classic.blocks)) << "seed " << seed;
  }
}

// A little inside the goals: hum at 0 dB, speed +-8 %, 1.5 % wow with 0.5 % flutter, AC coupling
// at 400 Hz, a band limit at 1.3 times the highest tone, and a recording at 22050 Hz.
INSTANTIATE_TEST_SUITE_P(
    Cases, WornByGenerator,
    testing::Combine(testing::ValuesIn(kMachines),
                     testing::Values(GeneratorCondition{"HumMinus1dB", "--hum -1"},
                                     GeneratorCondition{"Fast7Percent", "--speed 7"},
                                     GeneratorCondition{"Slow7Percent", "--speed -7"},
                                     GeneratorCondition{"Wow1Flutter04", "--wow 1.3 --flutter 0.4"},
                                     GeneratorCondition{"AcCoupling350Hz", "--ac 350"},
                                     GeneratorCondition{"BandHighestTone14", "", 1.4},
                                     GeneratorCondition{"At22050Hz", "--rate 22050"})),
    [](const testing::TestParamInfo<std::tuple<Machine, GeneratorCondition>>& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// The worn-cassette mix a little inside the goal (head band 3.7 kHz, AC coupling 280 Hz, 3.5 %
// fast, 0.9 % wow, 0.25 % flutter, 13 dB of hiss, hum at -21 dB), at both rates: a highest tone
// weakened by the head, long halves sagging toward the line, short gaps between blocks.
INSTANTIATE_TEST_SUITE_P(
    WornMix, WornByGenerator,
    testing::Combine(
        testing::ValuesIn(kMachines),
        testing::Values(
            GeneratorCondition{"At44100Hz",
                               "--band 3700 --ac 280 --speed 3.5 --wow 0.9 --flutter 0.25 "
                               "--snr 13 --hum -21"},
            GeneratorCondition{"At22050Hz",
                               "--band 3700 --ac 280 --speed 3.5 --wow 0.9 --flutter 0.25 "
                               "--snr 13 --hum -21 --rate 22050"})),
    [](const testing::TestParamInfo<std::tuple<Machine, GeneratorCondition>>& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// The VG5000's bits under hiss that adds, moves and loses crossings of its few-sample
// half-waves, and under a worn cassette's mix (its head's band limit leaves the high tone well
// below the low one, so the trigger loses some of its cycles): a little inside what decodes.
INSTANTIATE_TEST_SUITE_P(
    BitsUnderHiss, WornByGenerator,
    testing::Combine(testing::Values(Machine{"Vg5000", 701, 700, vg5000Image}),
                     testing::Values(GeneratorCondition{"Noise7dB", "--snr 7"},
                                     GeneratorCondition{"WornMix",
                                                        "--band 3600 --ac 280 --speed 4 --wow 0.9 "
                                                        "--flutter 0.3 --snr 13 --hum -22"})),
    [](const testing::TestParamInfo<std::tuple<Machine, GeneratorCondition>>& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace ferrotape
