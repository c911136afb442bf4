// The four recording decoders as a whole: other sample rates, damaged blocks with and without
// salvage, the places of the damage, cut recordings, recordings without blocks, and the
// second decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/conversions.h"
#include "core/status_table.h"
#include "signal/decode_driver.h"
#include "support/mo5_support.h"
#include "support/sox_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::TempDir;

Bytes join(std::vector<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes counting(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + seed * 11 + 1);
  return b;
}

// --- Images of each machine, and their blocks ------------------------------------------------

Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes aliceRecord(int type, const Bytes& payload) {
  int sum = type + static_cast<int>(payload.size());
  for (auto p : payload) sum += p;
  return join(
      {{'A', 'L', 'K', '7', 0, 0, 0, 0},
       le32(4410),
       le32(64),
       {0x55, 0x3C, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(payload.size())},
       payload,
       {static_cast<std::uint8_t>(sum & 0xFF), 0x55}});
}

// The tape blocks of an ALK7 image (from 55 3C to the closing 55); the heads' timing differs.
std::vector<Bytes> aliceBlocks(const Bytes& image) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  while (at + 16 + 6 <= image.size()) {
    std::size_t len = image[at + 16 + 3];
    std::size_t size = 4 + len + 2;
    if (at + 16 + size > image.size()) break;
    out.emplace_back(image.begin() + static_cast<long>(at + 16),
                     image.begin() + static_cast<long>(at + 16 + size));
    at += 16 + size;
  }
  return out;
}

Bytes vgHeader(const std::string& name, const Bytes& data) {
  Bytes h(10, 0xD3);
  Bytes content(22, 0);
  content[0] = 'B';
  for (std::size_t i = 0; i < name.size() && i < 7; ++i) content[1 + i] = name[i];
  int sum = 0;
  for (auto d : data) sum += d;
  content[18] = static_cast<std::uint8_t>(data.size());
  content[19] = static_cast<std::uint8_t>(data.size() >> 8);
  content[20] = static_cast<std::uint8_t>(sum);
  content[21] = static_cast<std::uint8_t>(sum >> 8);
  return join({h, content});
}

Bytes vgData(const Bytes& data) { return join({Bytes(10, 0xD6), data, Bytes(10, 0)}); }

std::vector<Bytes> vgBlocks(const Bytes& image) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  std::size_t dataLength = 0;
  while (at < image.size()) {
    std::size_t size = image[at] == 0xD3 ? 32 : 20 + dataLength;
    if (image[at] == 0xD3 && at + 32 <= image.size())
      dataLength = image[at + 28] | image[at + 29] << 8;
    size = std::min(size, image.size() - at);
    out.emplace_back(image.begin() + static_cast<long>(at),
                     image.begin() + static_cast<long>(at + size));
    at += size;
  }
  return out;
}

Bytes hectorBlock(const Bytes& data) {
  return join({{static_cast<std::uint8_t>(data.size())}, data});
}

std::vector<Bytes> hectorBlocks(const Bytes& image) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  while (at < image.size()) {
    std::size_t size =
        std::min<std::size_t>(1 + (image[at] == 0 ? 256 : image[at]), image.size() - at);
    out.emplace_back(image.begin() + static_cast<long>(at),
                     image.begin() + static_cast<long>(at + size));
    at += size;
  }
  return out;
}

struct Machine {
  const char* name;
  int play;    // selection of the playback
  int decode;  // selection of the decoder
  Bytes image;
  std::vector<Bytes> (*blocks)(const Bytes&);
};

// Our images are raw; the decoder writes MOK7 records.
std::vector<Bytes> mo5Blocks(const Bytes& image) {
  bool mok7 = image.size() >= 4 && image[0] == 'M' && image[1] == 'O' && image[2] == 'K';
  return mok7 ? test::mok7Blocks(image) : test::rawBlocks(image);
}

const std::vector<Machine>& machines() {
  static const std::vector<Machine> all = {
      {"Alice", 706, 705,
       join({aliceRecord(0x00, {'W', 'O', 'R', 'N', 0, 0, 0, 0, 0x01, 0x00}),
             aliceRecord(0x01, counting(40, 1)), aliceRecord(0x01, counting(40, 2)),
             aliceRecord(0xFF, {})}),
       aliceBlocks},
      {"MO5", 716, 715,
       test::mo5RawImage({test::mo5NameBlock("WORN", "BAS"), test::mo5Block(0x01, counting(40, 1)),
                          test::mo5Block(0x01, counting(40, 2)), test::mo5Block(0xFF, {})}),
       mo5Blocks},
      {"VG5000", 701, 700,
       join({vgHeader("ONE", counting(40, 1)), vgData(counting(40, 1)),
             vgHeader("TWO", counting(40, 2)), vgData(counting(40, 2))}),
       vgBlocks},
      {"Hector", 711, 710,
       join({hectorBlock(counting(40, 1)), hectorBlock(counting(40, 2)),
             hectorBlock(counting(40, 3))}),
       hectorBlocks},
  };
  return all;
}

// --- Running conversions ------------------------------------------------------------------

class BlockHost : public test::RecordingHost {
 public:
  void blockDecoded(const DecodedBlock& b) override { blocks.push_back(b); }
  std::vector<DecodedBlock> blocks;
};

struct DecodeRun {
  StatusCode status = 0;
  std::vector<std::string> lines;
  std::vector<DecodedBlock> blocks;
  Bytes output;
  std::string log() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

DecodeRun convert(int selection, const std::string& input, const std::string& output,
                  const ConversionOptions& options = {}) {
  BlockHost host;
  ConversionContext ctx;
  ctx.host = &host;
  DecodeRun r;
  r.status = runConversion(ctx, selection, input, options).value_or(0);
  r.lines = host.lines;
  r.blocks = host.blocks;
  if (test::fileExists(output)) r.output = test::readFile(output);
  std::remove(output.c_str());
  return r;
}

// Our own recording of a machine's image (44100 Hz, 8-bit mono).
Bytes play(const Machine& m, const TempDir& dir) {
  test::writeFile(dir.file("tape.k7"), m.image);
  DecodeRun r = convert(m.play, dir.file("tape.k7"), dir.file("tape.wav"));
  EXPECT_EQ(r.status, status::kEndOfInput) << m.name;
  return r.output;
}

DecodeRun decodeWav(const Machine& m, const TempDir& dir, const Bytes& wav,
                    const ConversionOptions& options = {}) {
  test::writeFile(dir.file("rec.wav"), wav);
  return convert(m.decode, dir.file("rec.wav"), dir.file("rec.k7"), options);
}

// How many of the image's blocks come back byte for byte, in order.
std::size_t blocksKept(const Machine& m, const Bytes& decoded) {
  std::vector<Bytes> want = m.blocks(m.image);
  std::vector<Bytes> got = m.blocks(decoded);
  std::size_t kept = 0;
  std::size_t from = 0;
  for (const auto& w : want)
    for (std::size_t i = from; i < got.size(); ++i)
      if (got[i] == w) {
        ++kept;
        from = i + 1;
        break;
      }
  return kept;
}

// --- Clean recordings at other rates ----------------------------------------------------------

enum class FrontEnd { kClassic, kRestoring };

ConversionOptions frontEndOptions(FrontEnd f) {
  ConversionOptions o;
  // The classic front end alone: a second decoding would hide its failure.
  o.retry = false;
  o.restore = f == FrontEnd::kRestoring;
  return o;
}

// Rewrites the rate in a WAV header (the fmt chunk right after RIFF/WAVE): the same samples
// played slower or faster.
void relabelRate(Bytes& wav, std::uint32_t rate, std::uint32_t bytesPerFrame) {
  Bytes r = le32(rate), b = le32(rate * bytesPerFrame);
  std::copy(r.begin(), r.end(), wav.begin() + 24);
  std::copy(b.begin(), b.end(), wav.begin() + 28);
}

struct RateCase {
  int machine;
  int rate;
  FrontEnd frontEnd;
  // VG5000 only: our playback slowed to the machine's own 1200 baud (tones of 1200 and
  // 2400 Hz instead of 2205 and 4410 Hz).
  bool machineSpeed = false;
};

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << machines()[static_cast<std::size_t>(c.machine)].name
      << (c.machineSpeed ? " at 1200 baud" : "") << " at " << c.rate
      << (c.frontEnd == FrontEnd::kRestoring ? " Hz, restoring" : " Hz, classic");
}

class AtRate : public testing::TestWithParam<RateCase> {};

TEST_P(AtRate, CleanRecordingDecodesWhole) {
  ASSERT_TRUE(test::haveProgram("sox")) << "sox is missing";
  const RateCase& c = GetParam();
  const Machine& m = machines()[static_cast<std::size_t>(c.machine)];
  TempDir dir;
  Bytes own = play(m, dir);
  // 10 samples a bit period at 44100 Hz are 1200 baud at 24000 Hz.
  if (c.machineSpeed) relabelRate(own, 24000, 1);
  test::writeFile(dir.file("own.wav"), own);
  ASSERT_EQ(test::runCommand("sox " + dir.file("own.wav") + " -b 16 -r " + std::to_string(c.rate) +
                             " " + dir.file("rec.wav") + " 2>&1"),
            0);
  DecodeRun r =
      convert(m.decode, dir.file("rec.wav"), dir.file("rec.k7"), frontEndOptions(c.frontEnd));
  EXPECT_EQ(r.status, status::kEndOfInput) << r.log();
  EXPECT_EQ(r.lines.back(), "Conversion terminee sans erreur") << r.log();
  if (m.decode == 705 || m.decode == 715)
    EXPECT_EQ(m.blocks(r.output), m.blocks(m.image));
  else
    EXPECT_EQ(r.output, m.image);
}

// Every machine at the common rates with either front end; at 11025 Hz only where the shortest
// half-wave still has about 2 samples: Alice's 2200 Hz tone 2.5, the MO5's 1200 Hz 4.6, the
// Hector's 1700 Hz 3.3, the VG5000 at the machine's 1200 baud (2400 Hz) 2.3. Our own VG5000
// playback at 2205 baud has 1.25 for its 4410 Hz tone: in whole samples its bits cannot be told
// apart, so only the restoring front end, whose stream keeps fractions of a sample, reads it.
std::vector<RateCase> rateCases() {
  std::vector<RateCase> cases;
  for (FrontEnd f : {FrontEnd::kClassic, FrontEnd::kRestoring}) {
    for (int m = 0; m < 4; ++m)
      for (int rate : {11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000})
        if (!(rate == 11025 && m == 2 && f == FrontEnd::kClassic)) cases.push_back({m, rate, f});
    for (int rate : {11025, 22050, 44100}) cases.push_back({2, rate, f, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(MachinesAndRates, AtRate, testing::ValuesIn(rateCases()),
                         [](const testing::TestParamInfo<RateCase>& info) {
                           const RateCase& c = info.param;
                           return std::string(
                                      machines()[static_cast<std::size_t>(c.machine)].name) +
                                  (c.machineSpeed ? "1200Baud" : "") + "_" +
                                  std::to_string(c.rate) +
                                  (c.frontEnd == FrontEnd::kRestoring ? "_Restoring" : "_Classic");
                         });

// --- Lossy copies --------------------------------------------------------------------------

struct LossyCase {
  int machine;
  const char* codec;    // the file's extension: sox picks the encoder by it
  const char* quality;  // sox's -C: kbit/s for MP3, the quality for Ogg Vorbis
};

void PrintTo(const LossyCase& c, std::ostream* os) {
  *os << machines()[static_cast<std::size_t>(c.machine)].name << " " << c.codec << " " << c.quality;
}

class LossyCopy : public testing::TestWithParam<LossyCase> {};

// What is shared online: a copy through a lossy codec, its delay, its band limit and its
// quantisation noise, decoded by the default run as the original is.
TEST_P(LossyCopy, DecodesLikeTheOriginal) {
  const LossyCase& c = GetParam();
  if (!test::haveProgram("sox")) GTEST_SKIP() << "sox is missing";
  const Machine& m = machines()[static_cast<std::size_t>(c.machine)];
  TempDir dir;
  test::writeFile(dir.file("own.wav"), play(m, dir));
  const std::string copy = dir.file(std::string("copy.") + c.codec);
  if (test::runCommand("sox -R -V1 " + dir.file("own.wav") + " -C " + c.quality + " " + copy +
                       " 2>&1") != 0)
    GTEST_SKIP() << "sox cannot write " << c.codec << " here";
  DecodeRun r = convert(m.decode, copy, dir.file("copy.k7"));
  EXPECT_EQ(r.status, status::kEndOfInput) << r.log();
  EXPECT_EQ(r.lines.back(), "Conversion terminee sans erreur") << r.log();
  EXPECT_EQ(blocksKept(m, r.output), m.blocks(m.image).size()) << r.log();
}

std::vector<LossyCase> lossyCases() {
  std::vector<LossyCase> cases;
  for (int m = 0; m < 4; ++m)
    for (LossyCase c : {LossyCase{m, "mp3", "64"}, LossyCase{m, "mp3", "128"},
                        LossyCase{m, "ogg", "2"}, LossyCase{m, "ogg", "5"}})
      cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(MachinesAndCodecs, LossyCopy, testing::ValuesIn(lossyCases()),
                         [](const testing::TestParamInfo<LossyCase>& info) {
                           const LossyCase& c = info.param;
                           return std::string(
                                      machines()[static_cast<std::size_t>(c.machine)].name) +
                                  "_" + c.codec + "_" + c.quality;
                         });

// --- Damaged recordings -------------------------------------------------------------------

constexpr std::size_t kWavHeader = 44;

// A dropout: the recording falls flat (the 8-bit zero line) for ms milliseconds from `at`.
void dropOut(Bytes& wav, double atSeconds, double ms) {
  auto from = kWavHeader + static_cast<std::size_t>(atSeconds * 44100);
  auto to = std::min(wav.size(), from + static_cast<std::size_t>(ms * 44.1));
  std::fill(wav.begin() + static_cast<long>(from), wav.begin() + static_cast<long>(to), 128);
}

// The times of the closing summary line, in seconds.
std::vector<double> summaryTimes(const std::vector<std::string>& lines) {
  std::vector<double> out;
  for (const auto& l : lines) {
    if (l.rfind(test::cp1252(u8"Résumé : "), 0) != 0) continue;
    static const std::regex place(R"(a (\d\d):(\d\d)\.(\d\d\d))");
    for (auto it = std::sregex_iterator(l.begin(), l.end(), place); it != std::sregex_iterator();
         ++it)
      out.push_back(std::stoi((*it)[1]) * 60 + std::stoi((*it)[2]) + std::stoi((*it)[3]) / 1000.0);
  }
  return out;
}

struct DropoutCase {
  int machine;
  int block;        // which block of the image (by the order of the clean decode)
  double offsetMs;  // from the block's reported start to the dropout, inside the block
};

void PrintTo(const DropoutCase& c, std::ostream* os) {
  *os << machines()[static_cast<std::size_t>(c.machine)].name << " block " << c.block;
}

class Dropout : public testing::TestWithParam<DropoutCase> {};

TEST_P(Dropout, SalvageKeepsEveryOtherBlockAndTellsWhereTheDamageIs) {
  const DropoutCase& c = GetParam();
  const Machine& m = machines()[static_cast<std::size_t>(c.machine)];
  TempDir dir;
  Bytes wav = play(m, dir);
  DecodeRun clean = decodeWav(m, dir, wav);
  ASSERT_EQ(clean.status, status::kEndOfInput) << clean.log();
  const std::size_t total = m.blocks(m.image).size();
  ASSERT_EQ(clean.blocks.size(), total);
  // Block starts are told in the recording's time, in order.
  for (std::size_t i = 1; i < clean.blocks.size(); ++i)
    EXPECT_GT(clean.blocks[i].seconds, clean.blocks[i - 1].seconds);

  const double at = clean.blocks[static_cast<std::size_t>(c.block)].seconds + c.offsetMs / 1000;
  dropOut(wav, at, 10);
  ConversionOptions salvage;
  salvage.salvage = true;
  salvage.retry = false;
  DecodeRun r = decodeWav(m, dir, wav, salvage);
  EXPECT_EQ(r.status, status::kEndOfInput) << r.log();
  EXPECT_EQ(r.lines.back(), "Conversion terminee avec des erreurs") << r.log();
  EXPECT_GE(blocksKept(m, r.output), total - 1) << r.log();
  EXPECT_EQ(std::count_if(r.blocks.begin(), r.blocks.end(),
                          [](const DecodedBlock& b) { return b.damaged; }),
            1)
      << r.log();
  std::vector<double> times = summaryTimes(r.lines);
  ASSERT_EQ(times.size(), 1u) << r.log();
  EXPECT_NEAR(times[0], at, 0.010) << r.log();

  // Without salvage the decoders keep their own stopping rules, but never end without error.
  ConversionOptions plain;
  plain.retry = false;
  DecodeRun stopped = decodeWav(m, dir, wav, plain);
  EXPECT_NE(stopped.lines.back(), "Conversion terminee sans erreur") << stopped.log();
}

INSTANTIATE_TEST_SUITE_P(EveryBlockKind, Dropout,
                         testing::Values(DropoutCase{0, 0, 22}, DropoutCase{0, 1, 40},
                                         DropoutCase{0, 3, 8}, DropoutCase{1, 0, 40},
                                         DropoutCase{1, 1, 60}, DropoutCase{1, 3, 20},
                                         DropoutCase{2, 0, 80}, DropoutCase{2, 1, 100},
                                         DropoutCase{3, 0, 60}, DropoutCase{3, 1, 60},
                                         DropoutCase{3, 2, 60}));

// Every block damaged: without salvage nothing is installed and the run does not end without
// error; with salvage the damaged blocks are written as ever.
TEST(AllDamaged, InstallsNothingWithoutSalvageAndTheDamagedBlocksWithIt) {
  // Where a dropout damages each block, from its reported start (as the Dropout cases place them).
  const std::vector<std::vector<double>> offsetsMs = {
      {22, 40, 40, 8}, {40, 60, 60, 20}, {80, 100, 80, 100}, {60, 60, 60}};
  for (std::size_t i = 0; i < machines().size(); ++i) {
    const Machine& m = machines()[i];
    TempDir dir;
    Bytes wav = play(m, dir);
    DecodeRun clean = decodeWav(m, dir, wav);
    ASSERT_EQ(clean.blocks.size(), offsetsMs[i].size()) << m.name << clean.log();
    for (std::size_t k = 0; k < clean.blocks.size(); ++k)
      dropOut(wav, clean.blocks[k].seconds + offsetsMs[i][k] / 1000, 10);

    TempDir plainDir;
    ConversionOptions plain;
    plain.retry = false;
    DecodeRun r = decodeWav(m, plainDir, wav, plain);
    ASSERT_FALSE(r.blocks.empty()) << m.name << r.log();
    EXPECT_TRUE(std::all_of(r.blocks.begin(), r.blocks.end(),
                            [](const DecodedBlock& b) { return b.damaged; }))
        << m.name << r.log();
    EXPECT_TRUE(r.output.empty()) << m.name << r.log();
    EXPECT_NE(r.lines.back(), "Conversion terminee sans erreur") << m.name << r.log();
    // The MO5 and Hector decoders write a damaged block without salvage: the line tells it was
    // dropped. The Alice and VG5000 ones stop before writing it: there was nothing to drop.
    const bool wroteDamaged =
        std::string_view(m.name) == "MO5" || std::string_view(m.name) == "Hector";
    EXPECT_EQ(std::find(r.lines.begin(), r.lines.end(),
                        "Aucun bloc bon : pas d'image \xE9"
                        "crite (-s garde les blocs endommag\xE9s)") != r.lines.end(),
              wroteDamaged)
        << m.name << r.log();

    TempDir salvageDir;
    ConversionOptions salvage;
    salvage.salvage = true;
    salvage.retry = false;
    DecodeRun s = decodeWav(m, salvageDir, wav, salvage);
    EXPECT_EQ(s.status, status::kEndOfInput) << m.name << s.log();
    EXPECT_FALSE(s.output.empty()) << m.name << s.log();
    EXPECT_EQ(s.lines.back(), "Conversion terminee avec des erreurs") << m.name << s.log();
  }
}

// A salvaged Alice image, damaged block and all, plays with -s and reads back the same.
TEST(SalvagedImage, PlaysWithSalvageAndDecodesBackToTheSameBlocks) {
  const Machine& m = machines()[0];
  TempDir dir;
  Bytes wav = play(m, dir);
  DecodeRun clean = decodeWav(m, dir, wav);
  dropOut(wav, clean.blocks[1].seconds + 0.040, 10);
  ConversionOptions salvage;
  salvage.salvage = true;
  salvage.retry = false;
  Bytes damaged = decodeWav(m, dir, wav, salvage).output;
  ASSERT_EQ(m.blocks(damaged).size(), 4u);

  test::writeFile(dir.file("damaged.k7"), damaged);
  DecodeRun refused = convert(m.play, dir.file("damaged.k7"), dir.file("damaged.wav"));
  EXPECT_EQ(refused.status, status::kChecksumMismatch);
  DecodeRun played = convert(m.play, dir.file("damaged.k7"), dir.file("damaged.wav"), salvage);
  EXPECT_EQ(played.status, status::kEndOfInput) << played.log();
  EXPECT_EQ(played.lines.back(), "Conversion terminee avec des erreurs");
  EXPECT_NE(played.log().find(" - ERREUR!"), std::string::npos) << played.log();
  DecodeRun back = decodeWav(m, dir, played.output, salvage);
  EXPECT_EQ(m.blocks(back.output), m.blocks(damaged)) << back.log();
}

// The default run decodes again when damage stopped the first decoding, and keeps the better.
TEST(SecondDecoding, KeepsTheResultWithMoreGoodBlocksAndSaysSo) {
  const Machine& m = machines()[0];
  TempDir dir;
  Bytes wav = play(m, dir);
  DecodeRun clean = decodeWav(m, dir, wav);
  ASSERT_EQ(clean.status, status::kEndOfInput);
  for (const auto& l : clean.lines) {
    EXPECT_EQ(l.find("Seconde lecture"), std::string::npos) << l;
    EXPECT_EQ(l.rfind(test::cp1252(u8"Résumé"), 0), std::string::npos) << l;
  }
  dropOut(wav, clean.blocks[1].seconds + 0.040, 10);

  ConversionOptions once;
  once.retry = false;
  DecodeRun first = decodeWav(m, dir, wav, once);
  EXPECT_NE(first.status, status::kEndOfInput);
  EXPECT_EQ(blocksKept(m, first.output), 1u);

  DecodeRun r = decodeWav(m, dir, wav);
  EXPECT_EQ(r.status, status::kEndOfInput) << r.log();
  EXPECT_EQ(r.lines.back(), "Conversion terminee avec des erreurs");
  EXPECT_EQ(blocksKept(m, r.output), 3u) << r.log();
  EXPECT_EQ(m.blocks(r.output).size(), 4u);
  std::string log = r.log();
  EXPECT_NE(log.find("Seconde lecture"), std::string::npos) << log;
  EXPECT_NE(
      log.find(test::cp1252(u8"Résultat gardé : seconde lecture (3 blocs bons, 1 à la première)")),
      std::string::npos)
      << log;
  // The front end's lines come twice: once per decoding.
  EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                          [](const std::string& l) { return l.rfind("Dissym", 0) == 0; }),
            2);
}

TEST(SecondDecoding, KeepsTheFirstOnATie) {
  // The MO5 decoder goes on past a bad checksum by itself: both decodings read as many blocks.
  const Machine& m = machines()[1];
  TempDir dir;
  Bytes wav = play(m, dir);
  DecodeRun clean = decodeWav(m, dir, wav);
  dropOut(wav, clean.blocks[1].seconds + 0.060, 10);
  DecodeRun r = decodeWav(m, dir, wav);
  EXPECT_NE(r.log().find(test::cp1252(u8"Résultat gardé : première lecture")), std::string::npos)
      << r.log();
  EXPECT_EQ(blocksKept(m, r.output), 3u);
}

// --- Cut recordings and recordings without blocks ------------------------------------------

struct CutCase {
  int machine;
  int block;        // the recording stops this far into this block...
  double offsetMs;  // ...or, negative, this long before the block starts
};

class Cut : public testing::TestWithParam<CutCase> {};

TEST_P(Cut, EndsWithErrorsNamingTheCut) {
  const CutCase& c = GetParam();
  const Machine& m = machines()[static_cast<std::size_t>(c.machine)];
  TempDir dir;
  Bytes wav = play(m, dir);
  DecodeRun clean = decodeWav(m, dir, wav);
  const double at = clean.blocks[static_cast<std::size_t>(c.block)].seconds + c.offsetMs / 1000;
  wav.resize(kWavHeader + static_cast<std::size_t>(at * 44100));
  wav.insert(wav.end(), 4410, 128);
  DecodeRun r = decodeWav(m, dir, wav);
  EXPECT_EQ(r.status, status::kEndOfInput) << r.log();
  EXPECT_EQ(r.lines.back(), "Conversion terminee avec des erreurs") << r.log();
  EXPECT_NE(r.log().find(test::cp1252(u8"Enregistrement coupé")), std::string::npos) << r.log();
  EXPECT_GE(blocksKept(m, r.output), static_cast<std::size_t>(c.block)) << r.log();
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Cut,
    testing::Values(CutCase{0, 1, 60},     // Alice, inside a data block
                    CutCase{1, 1, 100},    // MO5, inside the data block after the name
                    CutCase{1, 1, -30},    // MO5, in the leader announced by the name block
                    CutCase{2, 1, 100},    // VG5000, inside the data block
                    CutCase{2, 1, -100},   // VG5000, in the data leader after the header
                    CutCase{3, 1, 100}));  // Hector, inside a block

TEST(NoBlock, EveryDecoderReportsAnErrorForARecordingWithoutBlocks) {
  // Silence, a lone tone, and a click then half a second of digital silence.
  Bytes silence(22050, 128);
  Bytes tone;
  for (int i = 0; i < 22050; ++i)
    tone.push_back(static_cast<std::uint8_t>(128 + 100 * std::sin(i * 2 * M_PI * 1000 / 44100)));
  Bytes click = {250, 250, 6, 6};
  click.insert(click.end(), 22050, 128);
  for (const Machine& m : machines()) {
    for (const Bytes* samples : {&silence, &tone, &click}) {
      TempDir dir;
      Bytes wav = join({{'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                         'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   1,   0},
                        le32(44100),
                        le32(44100),
                        {1, 0, 8, 0, 'd', 'a', 't', 'a'},
                        le32(static_cast<std::uint32_t>(samples->size())),
                        *samples});
      DecodeRun r = decodeWav(m, dir, wav);
      EXPECT_EQ(r.status, status::kNoValidBlock) << m.name << "\n" << r.log();
      EXPECT_TRUE(r.output.empty()) << m.name;
    }
  }
}

// An Alice recording read by the Hector decoder: the two machines' bit tones are close, and a
// filtered or sped-up copy once gave a "block" of the Alice leader's bytes, installed as an
// image. Whatever the copy, the Hector decoder finds no block: Alice tapes have no synchro.
TEST(OtherMachine, AnAliceRecordingGivesTheHectorDecoderNoImage) {
  test::requireProgram("sox");
  const Machine& alice = machines()[0];
  const Machine& hector = machines()[3];
  ASSERT_STREQ(hector.name, "Hector");
  // As the machine saves: a bare block stream, each block behind 128 leader bytes.
  auto saved = [](int type, const Bytes& payload) {
    int sum = type + static_cast<int>(payload.size());
    for (auto p : payload) sum += p;
    return join({Bytes(129, 0x55),
                 {0x3C, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(payload.size())},
                 payload,
                 {static_cast<std::uint8_t>(sum & 0xFF), 0x55}});
  };
  Bytes longer = saved(0x00, {'L', 'O', 'N', 'G', ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0});
  for (int b = 0; b < 3; ++b) longer = join({longer, saved(0x01, counting(b == 1 ? 77 : 255, b))});
  longer = join({longer, saved(0xFF, {})});
  ConversionOptions noRetry;
  noRetry.retry = false;
  ConversionOptions restore;
  restore.restore = true;
  for (const Bytes& image : {alice.image, longer}) {
    TempDir dir;
    Machine tape = alice;
    tape.image = image;
    test::writeFile(dir.file("alice.wav"), play(tape, dir));
    for (const char* effect :
         {"", "highpass 300", "lowpass 3000", "speed 1.04", "speed 0.96", "vol -1"}) {
      const Bytes copy = test::readFile(
          test::soxCopy(dir.file("alice.wav"), dir.file("copy.wav"), "-b 16", effect));
      for (const ConversionOptions& options : {ConversionOptions{}, noRetry, restore}) {
        DecodeRun r = decodeWav(hector, dir, copy, options);
        EXPECT_EQ(r.status, status::kNoValidBlock) << effect << "\n" << r.log();
        EXPECT_TRUE(r.output.empty()) << effect << ": " << r.output.size() << " bytes";
        EXPECT_TRUE(r.blocks.empty()) << effect;
      }
    }
  }
}

// A full temporary folder, made with a file-size limit in a child process: the period stream
// cannot be written whole. The run stops in the front end with the message naming the folder,
// and nothing of the tape (no block, no damage, no second reading) is told.
TEST(ScratchFull, StopsTheDecodingBeforeAnyBlockIsTold) {
  // Far more half-waves than the limit and the stream's 64 KiB window together.
  std::vector<Bytes> records = {aliceRecord(0x00, {'F', 'U', 'L', 'L', 0, 0, 0, 0, 0x01, 0x00})};
  for (int b = 0; b < 60; ++b) records.push_back(aliceRecord(0x01, counting(255, b)));
  records.push_back(aliceRecord(0xFF, {}));
  const Machine alice{"Alice", 706, 705, join(records), aliceBlocks};
  TempDir dir;
  const Bytes wav = play(alice, dir);
  ASSERT_GT(wav.size(), 1000000u);
  test::writeFile(dir.file("rec.wav"), wav);
  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restoring" : "classic");
    EXPECT_TRUE(test::passesOnAFullDisk(dir.path(), 64 * 1024, [&] {
      ConversionOptions options;
      options.restore = restore;
      DecodeRun r = convert(705, dir.file("rec.wav"), dir.file("rec.k7"), options);
      const std::string told = r.log();
      const bool named = told.find("Erreur d'ecriture dans le repertoire temporaire : " +
                                   dir.path()) != std::string::npos;
      bool tapeTold = !r.blocks.empty();
      for (const char* word : {"ERREUR", "Bloc", "Erreur de lecture", "Seconde lecture",
                               "R\xE9sum\xE9", "Conversion terminee"})
        tapeTold = tapeTold || told.find(word) != std::string::npos;
      const bool ok = r.status == status::kScratchWriteFailed && named && !tapeTold;
      if (!ok) std::fprintf(stderr, "status %d\n%s", r.status, told.c_str());
      return ok;
    }));
    EXPECT_FALSE(test::fileExists(dir.file("rec.k7")));
  }
}

// A click, then half a second of digital silence, then the recording: the click is no signal.
TEST(HectorSignal, AClickBeforeTheRecordingIsPassedOver) {
  const Machine& m = machines()[3];
  TempDir dir;
  Bytes wav = play(m, dir);
  Bytes lead = {250, 250, 250, 6, 6, 6};
  lead.insert(lead.end(), 22050, 128);
  wav.insert(wav.begin() + kWavHeader, lead.begin(), lead.end());
  // The header counts the samples added, or the reader would stop short of the recording's end.
  auto patch = [&wav](std::size_t at, std::size_t value) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  patch(4, wav.size() - 8);
  patch(kWavHeader - 4, wav.size() - kWavHeader);
  DecodeRun r = decodeWav(m, dir, wav);
  EXPECT_EQ(r.status, status::kEndOfInput) << r.log();
  EXPECT_EQ(r.output, m.image);
}

TEST(Place, IsMinutesSecondsAndMilliseconds) {
  EXPECT_EQ(placeText(0), " a 00:00.000");
  EXPECT_EQ(placeText(133.4824), " a 02:13.482");
  EXPECT_EQ(placeText(59.9996), " a 01:00.000");
}

}  // namespace
}  // namespace ferrotape
