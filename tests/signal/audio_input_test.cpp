/*
 * Exercises the reading of recordings, from RIFF bytes assembled in memory to samples at 32-bit
 * scale. The helpers nest: samples and fmt feed chunk, chunk feeds riff, and the result is opened
 * through a memory stream. The tests then check the scale of each sample width, the frames skipped
 * at the start, and which channel is chosen. Bad files go further up, through the front end and
 * one complete conversion, where the status and the logged reason are compared.
 */
#include "signal/audio_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/conversions.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using signal::AudioReader;
using test::Bytes;
using test::hex;

// Little hand-made RIFF files: the layouts recorders and editors write.
void putLe(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A chunk with its pad byte when its size is odd; size overrides the size field.
Bytes chunk(const std::string& id, const Bytes& payload, std::int64_t size = -1) {
  Bytes out = text(id);
  // The size field counts the payload alone, without the 8-byte chunk head or the pad byte added
  // below, as RIFF defines it.
  putLe(out, size < 0 ? payload.size() : static_cast<std::uint64_t>(size), 4);
  out = out + payload;
  if (payload.size() % 2) out.push_back(0);
  return out;
}

Bytes riff(const std::vector<Bytes>& chunks) {
  Bytes body = text("WAVE");
  for (const Bytes& c : chunks) body = body + c;
  Bytes out = text("RIFF");
  // The RIFF size covers the word WAVE and all the chunks, but not the 8 bytes of this head.
  putLe(out, body.size(), 4);
  return out + body;
}

enum class Encoding { Pcm8, Pcm16, Pcm24, Float32 };

int bitsOf(Encoding e) {
  switch (e) {
    case Encoding::Pcm8:
      return 8;
    case Encoding::Pcm16:
      return 16;
    case Encoding::Pcm24:
      return 24;
    default:
      return 32;
  }
}

// fmt payload; size 16, 18 (cbSize 0) or 40 (WAVE_FORMAT_EXTENSIBLE).
Bytes fmt(Encoding e, int channels, int rate, int size = 16) {
  const int bits = bitsOf(e);
  // The extensible layout has its own tag, 0xFFFE, and names the real encoding in the sub-format
  // written last: 3 for float, 1 for integer. The shorter layouts put that 3 or 1 here.
  const int tag = size == 40 ? 0xFFFE : e == Encoding::Float32 ? 3 : 1;
  Bytes p;
  putLe(p, static_cast<std::uint64_t>(tag), 2);
  putLe(p, static_cast<std::uint64_t>(channels), 2);
  putLe(p, static_cast<std::uint64_t>(rate), 4);
  putLe(p, static_cast<std::uint64_t>(rate * channels * bits / 8), 4);
  putLe(p, static_cast<std::uint64_t>(channels * bits / 8), 2);
  putLe(p, static_cast<std::uint64_t>(bits), 2);
  // The extension is 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for the
  // sub-format. The 18-byte layout announces an empty one.
  if (size >= 18) putLe(p, size == 40 ? 22 : 0, 2);
  if (size == 40) {
    putLe(p, static_cast<std::uint64_t>(bits), 2);
    putLe(p, (1u << channels) - 1, 4);
    p = p + Bytes{e == Encoding::Float32 ? std::uint8_t{3} : std::uint8_t{1},
                  0,
                  0,
                  0,
                  0,
                  0,
                  0x10,
                  0,
                  0x80,
                  0,
                  0,
                  0xAA,
                  0,
                  0x38,
                  0x9B,
                  0x71};
  }
  return chunk("fmt ", p);
}

// Interleaved sample data: frames[f][c] given as 16-bit values, widened or narrowed exactly.
Bytes samples(const std::vector<std::vector<int>>& frames, Encoding e) {
  Bytes out;
  for (const auto& frame : frames)
    for (int s : frame) {
      switch (e) {
        case Encoding::Pcm8:
          // 8-bit WAV samples are unsigned around 128: -0x8000 becomes 0, 0 becomes 128 and 0x7F00
          // becomes 255. The low byte of s is dropped, so only multiples of 256 survive exactly.
          out.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
          break;
        case Encoding::Pcm16:
          putLe(out, static_cast<std::uint16_t>(s), 2);
          break;
        case Encoding::Pcm24:
          putLe(out, static_cast<std::uint32_t>(s * 256), 3);
          break;
        case Encoding::Float32: {
          // Dividing by a power of two is exact in a float, so -0x8000 becomes exactly -1.0. The
          // bits are then copied into an integer so that putLe can write them in file order on any
          // machine.
          float f = static_cast<float>(s) / 32768.0f;
          std::uint32_t u;
          std::memcpy(&u, &f, 4);
          putLe(out, u, 4);
          break;
        }
      }
    }
  return out;
}

StreamHandle memoryStream(const Bytes& bytes) {
  return std::make_shared<ByteStream>(ByteStream::memory(bytes));
}

std::vector<std::int32_t> readAll(AudioReader& reader) {
  std::vector<std::int32_t> all;
  std::int32_t buffer[7];  // small, so that reads cross the reader's blocks
  // A read may return fewer samples than asked for; only 0 ends the loop.
  for (std::size_t n; (n = reader.read(buffer, 7)) > 0;) all.insert(all.end(), buffer, buffer + n);
  return all;
}

// Every sample reads at full 32-bit scale, whatever its width; 8/16-bit PCM WAVs skip the
// frames of their first four data bytes, other formats skip nothing.
TEST(AudioReader, ReadsEveryWidthAtFullScale) {
  // The four silent frames are there to be skipped: four data bytes are four frames at 8 bits but
  // two at 16. The values after them are multiples of 256, so all four encodings hold them
  // exactly.
  const std::vector<std::vector<int>> frames = {{0},      {0},       {0},      {0},
                                                {0x4000}, {-0x8000}, {0x7F00}, {-256}};
  struct Case {
    Encoding encoding;
    std::vector<std::int32_t> expected;
    int bitsPerSample;
    std::int64_t skipped;
  };
  const Case cases[] = {
      {Encoding::Pcm8, {0x40000000, INT32_MIN, 0x7F000000, -0x1000000}, 8, 4},
      {Encoding::Pcm16, {0, 0, 0x40000000, INT32_MIN, 0x7F000000, -0x1000000}, 16, 2},
      {Encoding::Pcm24, {0, 0, 0, 0, 0x40000000, INT32_MIN, 0x7F000000, -0x1000000}, 24, 0},
      {Encoding::Float32, {0, 0, 0, 0, 0x40000000, INT32_MIN, 0x7F000000, -0x1000000}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bitsOf(c.encoding));
    Bytes file = riff({fmt(c.encoding, 1, 44100), chunk("data", samples(frames, c.encoding))});
    AudioReader reader;
    std::string reason;
    ASSERT_EQ(AudioReader::open(memoryStream(file), {}, reader, &reason), status::kContinue)
        << reason;
    EXPECT_EQ(reader.info().bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(reader.info().frames, 8);
    EXPECT_EQ(reader.info().plainPcmWav, c.skipped > 0);
    EXPECT_EQ(reader.position(), c.skipped);
    // The move happens after the skip and before the first read, so the new reader must take over
    // both the position and the stream.
    AudioReader moved = std::move(reader);
    EXPECT_EQ(readAll(moved), c.expected);
    // The position counts frames from the start of the data, skipped ones included, so it ends at
    // 8 even when only 4 were read.
    EXPECT_EQ(moved.position(), 8);
  }
}

TEST(AudioReader, FloatBeyondFullScaleIsClipped) {
  // Full scale is 2 to the power 31: 0.25 becomes 0x20000000, while 1.5 and -3.0 must stop at the
  // limits instead of wrapping round to the other sign.
  Bytes data;
  for (float f : {1.5f, -3.0f, 0.25f}) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    putLe(data, u, 4);
  }
  AudioReader reader;
  ASSERT_EQ(
      AudioReader::open(memoryStream(riff({fmt(Encoding::Float32, 1, 8000), chunk("data", data)})),
                        {}, reader, nullptr),
      status::kContinue);
  EXPECT_EQ(readAll(reader), (std::vector<std::int32_t>{INT32_MAX, INT32_MIN, 0x20000000}));
}

// A three-channel 24-bit recording (nothing skipped) whose channels carry square waves of
// the given amplitudes (16-bit units) around an offset, for the channel choice.
Bytes threeChannels(int a, int b, int c, int frameCount = 4000) {
  std::vector<std::vector<int>> frames;
  for (int f = 0; f < frameCount; ++f) {
    // The wave changes sign every 10 frames and starts negative, so the first sample of a channel
    // with amplitude a is (500 - a) at 16 bits, times 65536 once read. The expected values below
    // rest on this.
    int sign = (f / 10) % 2 ? 1 : -1;
    frames.push_back({500 + sign * a, 500 + sign * b, 500 + sign * c});
  }
  return riff(
      {fmt(Encoding::Pcm24, 3, 44100, 40), chunk("data", samples(frames, Encoding::Pcm24))});
}

struct ChannelCase {
  const char* name;
  ChannelChoice choice;
  int number;
  Bytes file;
  int channel;         // expected, -1 for the mix
  std::int32_t first;  // the first sample read
};

class ChannelChoiceTest : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelChoiceTest, PicksTheChannel) {
  const ChannelCase& c = GetParam();
  ConversionOptions options;
  options.channel = c.choice;
  options.channelNumber = c.number;
  AudioReader reader;
  std::string reason;
  ASSERT_EQ(AudioReader::open(memoryStream(c.file), options, reader, &reason), status::kContinue)
      << reason;
  EXPECT_EQ(reader.channel(), c.channel);
  std::int32_t first = 0;
  ASSERT_EQ(reader.read(&first, 1), 1u);
  EXPECT_EQ(first, c.first) << "read from the start after the analysis";
}

// Auto prefers the last channel unless another is clearly stronger. 9480 against 3000 is a ratio
// of 3.16, about 10 dB, and the last one stays; 15000 against 3000 is 5, about 14 dB, and the
// strongest wins. The mix of 300, 600 and 1200 has a mean amplitude of 700, so it starts at 500 -
// 700 = -200.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelChoiceTest,
    testing::Values(
        ChannelCase{"AutoKeepsTheLastOfEqualChannels", ChannelChoice::Auto, 0,
                    threeChannels(3000, 3000, 3000), 2, (500 - 3000) * 65536},
        ChannelCase{"AutoKeepsTheLastWhenOnly10dBWeaker", ChannelChoice::Auto, 0,
                    threeChannels(1000, 9480, 3000), 2, (500 - 3000) * 65536},
        ChannelCase{"AutoTakesTheStrongestWhenTheLastIs14dBWeaker", ChannelChoice::Auto, 0,
                    threeChannels(1000, 15000, 3000), 1, (500 - 15000) * 65536},
        ChannelCase{"AutoIgnoresTheOffsetOfADeadChannel", ChannelChoice::Auto, 0,
                    threeChannels(4000, 0, 0), 0, (500 - 4000) * 65536},
        ChannelCase{"Left", ChannelChoice::Left, 0, threeChannels(1, 2, 3), 0, (500 - 1) * 65536},
        ChannelCase{"Right", ChannelChoice::Right, 0, threeChannels(1, 2, 3), 1, (500 - 2) * 65536},
        ChannelCase{"NumberCountsFromOne", ChannelChoice::Number, 3, threeChannels(1, 2, 3), 2,
                    (500 - 3) * 65536},
        ChannelCase{"MixIsTheMean", ChannelChoice::Mix, 0, threeChannels(300, 600, 1200), -1,
                    (500 - 700) * 65536}),
    [](const testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

// A tape that starts after a long silence, on the left, with steady noise on the right: the
// noise is louder at the start, the tape far louder once it comes.
TEST(AudioReader, AutoFindsATapeThatStartsLateBesideANoisyChannel) {
  std::vector<std::vector<int>> frames;
  std::uint32_t noise = 1;
  // The file lasts 14 seconds and the tape occupies the last two, as a square wave of amplitude
  // 20000 against noise of at most 200. A choice made from the opening seconds alone would find
  // the left channel silent and take the noise.
  for (int f = 0; f < 44100 * 14; ++f) {
    noise = noise * 1103515245u + 12345u;
    int tape = f < 44100 * 12 ? 0 : ((f / 15) % 2 ? 20000 : -20000);
    frames.push_back({tape, static_cast<int>((noise >> 16) % 401) - 200});
  }
  AudioReader reader;
  ASSERT_EQ(AudioReader::open(memoryStream(riff({fmt(Encoding::Pcm16, 2, 44100),
                                                 chunk("data", samples(frames, Encoding::Pcm16))})),
                              {}, reader, nullptr),
            status::kContinue);
  EXPECT_EQ(reader.channel(), 0);
}

// Bad input: each gives its status and a reason naming the cause; nothing is read.
struct BadInput {
  const char* name;
  Bytes file;
  ConversionOptions options;
  StatusCode status;
  std::string reason;  // the reason, up to libsndfile's own words
};

ConversionOptions channelNumber(int n) {
  ConversionOptions o;
  o.channel = ChannelChoice::Number;
  o.channelNumber = n;
  return o;
}

const std::string kUnreadable = "Fichier illisible comme enregistrement : ";
// Built from kUnreadable, which must stay defined above it, since globals of one file are
// initialised in order. The text stops where the library's own message begins, so the cases do not
// depend on its wording.
const std::string kUnknown = kUnreadable + "format inconnu ou en-t\xEAte incomplet (libsndfile : ";

// The tape has 400 / 4 = 100 stereo frames, so it fails only when channel 3 is asked for. Cutting
// it at 30 bytes ends it inside its 44-byte header. The picture is a bare 54-byte head.
std::vector<BadInput> badInputs() {
  Bytes tape = test::wavBytes(44100, 2, 16, Bytes(400, 0x10));
  Bytes bmp = text("BM") + Bytes(52, 0);
  bmp[10] = 54;
  return {
      {"EmptyFile", {}, {}, status::kBadWavStructure, kUnreadable + "fichier vide"},
      {"TruncatedHeader",
       Bytes(tape.begin(), tape.begin() + 30),
       {},
       status::kBadWavStructure,
       kUnknown},
      {"NoDataChunk",
       riff({fmt(Encoding::Pcm16, 1, 44100)}),
       {},
       status::kBadWavStructure,
       kUnknown},
      {"ZeroFrames",
       riff({fmt(Encoding::Pcm16, 1, 44100), chunk("data", {})}),
       {},
       status::kBadWavStructure,
       kUnreadable + "aucun \xE9"
                     "chantillon"},
      {"TextFile",
       text("10 PRINT \"HELLO\"\r\n20 GOTO 10\r\n"),
       {},
       status::kBadWavStructure,
       kUnknown},
      {"Picture", bmp, {}, status::kBadWavStructure, kUnknown},
      {"ChannelBeyondTheLast", tape, channelNumber(3), status::kNoSuchChannel,
       "La voie 3 n'existe pas : le fichier a 2 voies"},
  };
}

class BadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, EndsWithItsStatusAndReason) {
  const BadInput& c = GetParam();
  test::FrontEndContext run;
  run.setInput(c.file);
  run.ctx.options = c.options;
  EXPECT_EQ(run.prepare(PeriodMode::FullPeriods), c.status);
  ASSERT_EQ(run.host.lines.size(), 1u) << run.host.joined();
  EXPECT_EQ(run.host.lines[0].substr(0, c.reason.size()), c.reason);
  // The prefix ends with an open bracket and a colon, so the line must be longer than it by more
  // than two characters to prove that the library's explanation was added.
  if (c.reason == kUnknown) {
    EXPECT_GT(run.host.lines[0].size(), c.reason.size() + 2);
  }
  EXPECT_TRUE(run.host.questions.empty());
  // The refusal must come before the front end writes its reduced file, or a rejected input would
  // leave one behind.
  EXPECT_FALSE(run.scratchExists(signal::kReducedFile));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, testing::ValuesIn(badInputs()),
                         [](const testing::TestParamInfo<BadInput>& info) {
                           return info.param.name;
                         });

// The whole run: the status's message closes the log, never the phase and filter advice.
TEST(BadInputRun, TextFileEndsWithTheWavStructureMessageAndNoAdvice) {
  test::TempDir dir;
  test::writeFile(dir.file("notes.wav"), std::string_view("10 PRINT \"HELLO\"\n"));
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  EXPECT_EQ(runConversion(ctx, 705, dir.file("notes.wav"), ConversionOptions{}),
            status::kBadWavStructure);
  std::string log = host.joined();
  // Unlike the table above, this pins the library's sentence as well, and with it the order of the
  // log: the reason, a blank line, then the message that belongs to the status. Different wording
  // from libsndfile would fail here.
  EXPECT_NE(log.find(kUnknown + "Format not recognised.)\n\nErreur de structure du fichier .wav"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("phase"), std::string::npos) << log;
  EXPECT_EQ(log.find("sans erreur"), std::string::npos) << log;
}

}  // namespace
}  // namespace ferrotape
