// One Alice recording in every layout a recorder, an editor or an archive gives it: each decodes
// to the very image of the plain 16-bit file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/conversions.h"
#include "core/status_table.h"
#include "support/signal_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

void putLe(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes chunk(const std::string& id, const Bytes& payload, std::int64_t size = -1) {
  Bytes out = text(id);
  putLe(out, size < 0 ? payload.size() : static_cast<std::uint64_t>(size), 4);
  out = out + payload;
  if (payload.size() % 2) out.push_back(0);
  return out;
}

Bytes riff(const std::vector<Bytes>& chunks, const char* form = "RIFF") {
  Bytes body = text("WAVE");
  for (const Bytes& c : chunks) body = body + c;
  Bytes out = text(form);
  // RF64 is for files whose sizes may not fit in 32 bits: this field is then filled with ones and
  // the real size stands in the ds64 chunk.
  putLe(out, std::string(form) == "RF64" ? 0xFFFFFFFFu : body.size(), 4);
  return out + body;
}

// fmt chunk of integer PCM (tag 1, or 3 for float) in 16, 18 or 40 (extensible) bytes.
Bytes fmt(int channels, int bits, bool isFloat = false, int size = 16, int rate = 44100) {
  Bytes p;
  putLe(p, size == 40 ? 0xFFFE : isFloat ? 3 : 1, 2);
  putLe(p, static_cast<std::uint64_t>(channels), 2);
  putLe(p, static_cast<std::uint64_t>(rate), 4);
  putLe(p, static_cast<std::uint64_t>(rate * channels * bits / 8), 4);
  putLe(p, static_cast<std::uint64_t>(channels * bits / 8), 2);
  putLe(p, static_cast<std::uint64_t>(bits), 2);
  if (size >= 18) putLe(p, size == 40 ? 22 : 0, 2);
  if (size == 40) {
    putLe(p, static_cast<std::uint64_t>(bits), 2);
    // One bit per speaker. A mono file is marked front centre (4), and six channels give 0x3F, the
    // six lowest bits.
    putLe(p, channels == 1 ? 4 : (1u << channels) - 1, 4);
    p = p + Bytes{isFloat ? std::uint8_t{3} : std::uint8_t{1},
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

// Shared fixture of the suites below. gtest calls SetUpTestSuite once per suite, before its first
// test: it plays the bundled tape with conversion 706, rewrites the samples as plain.wav and
// decodes that with 705 into reference. The order matters, as each step reads the file the one
// before it wrote.
class AudioLayouts : public testing::Test {
 public:
  static void SetUpTestSuite() {
    dir = new test::TempDir;
    // The bundled tape, with a short first silence so that the recordings stay small.
    Bytes image = test::readFile(std::string(FERROTAPE_SOURCE_DIR) + "/samples/alice/hello.k7");
    ASSERT_GE(image.size(), 16u);
    // Bytes 8 to 11 hold the silence of the first record, low byte first, so 30 75 00 00 sets it
    // to 0x7530 = 30000. The size check above keeps these writes inside the image.
    image[8] = 0x30;
    image[9] = 0x75;
    image[10] = image[11] = 0;
    test::writeFile(dir->file("tape.k7"), image);
    ConversionContext ctx;
    test::RecordingHost host;
    ctx.host = &host;
    ASSERT_EQ(runConversion(ctx, 706, dir->file("tape.k7"), ConversionOptions{}),
              status::kEndOfInput)
        << host.joined();
    Bytes played = test::readFile(dir->file("tape.wav"));
    ASSERT_GT(played.size(), 44u);
    // The samples start after the 44-byte header and are unsigned 8-bit values, recentred and
    // widened here: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
    for (std::size_t i = 44; i < played.size(); ++i) tape.push_back((played[i] - 128) * 256);
    test::writeFile(dir->file("plain.wav"), test::wavBytes(44100, 1, 16, data(16, 1, 0)));
    reference = decode("plain.wav");
    // decode returns an empty image on failure, so an empty reference would compare equal to every
    // failed decoding.
    ASSERT_FALSE(reference.empty());
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // The tape as interleaved samples of the given width on channel `on` of `channels`; the
  // other channels silent, or carrying low noise.
  static Bytes data(int bits, int channels, int on, bool isFloat = false, bool noise = false) {
    Bytes out;
    std::uint32_t seed = 7;
    for (int s : tape)
      for (int c = 0; c < channels; ++c) {
        // The generator advances for each sample of each channel, noise wanted or not. With the
        // fixed seed a layout gets the same bytes at every run.
        seed = seed * 1103515245u + 12345u;
        int v = c == on ? s : noise ? static_cast<int>((seed >> 16) % 801) - 400 : 0;
        if (isFloat) {
          float f = static_cast<float>(v) / 32768.0f;
          std::uint32_t u;
          std::memcpy(&u, &f, 4);
          putLe(out, u, 4);
        } else if (bits == 16) {
          putLe(out, static_cast<std::uint16_t>(v), 2);
        } else {
          // The shift puts the 16 bits at the top of the wider sample: at 24 bits a value is
          // multiplied by 256 and its three low bytes are written. Integer widths must be 16 or
          // more, or the shift would be negative.
          putLe(out, static_cast<std::uint32_t>(v) << (bits - 16), bits / 8);
        }
      }
    return out;
  }
  static Bytes plainData() { return data(16, 1, 0); }

  // The image decoded from a recording of the test directory, or empty when it fails.
  static Bytes decode(const std::string& name, ConversionOptions options = {}) {
    ConversionContext ctx;
    test::RecordingHost host;
    ctx.host = &host;
    auto r = runConversion(ctx, 705, dir->file(name), options);
    EXPECT_EQ(r, status::kEndOfInput) << name << "\n" << host.joined();
    // The image is looked for beside the recording, under the same name with the last extension
    // replaced by .k7.
    std::string k7 = dir->file(name.substr(0, name.rfind('.')) + ".k7");
    return test::fileExists(k7) ? test::readFile(k7) : Bytes{};
  }

  // A failed ASSERT leaves only this function, so the calling test goes on and its decoding is
  // reported as well. The error stream is joined to the output so that the failure shows what sox
  // said.
  static void sox(const std::string& arguments) {
    ASSERT_TRUE(test::haveProgram("sox")) << "sox is not installed (Debian package sox)";
    std::string output;
    ASSERT_EQ(test::runCommand("sox " + arguments + " 2>&1", &output), 0) << output;
  }

  static inline test::TempDir* dir = nullptr;
  static inline std::vector<int> tape;  // 16-bit samples
  static inline Bytes reference;
};

struct Layout {
  const char* name;
  // A function and not the bytes themselves: the parameters are built when the tests are
  // registered, before SetUpTestSuite has filled tape. It is called inside the test body.
  std::function<Bytes()> make;
  ConversionOptions options;
};

ConversionOptions channel(int n) {
  ConversionOptions o;
  o.channel = ChannelChoice::Number;
  o.channelNumber = n;
  return o;
}

// WithParamInterface adds only the parameter, because AudioLayouts already brings testing::Test;
// TestWithParam would bring it in a second time.
class HandMadeLayouts : public AudioLayouts, public testing::WithParamInterface<Layout> {};

TEST_P(HandMadeLayouts, DecodeToThePlainFilesImage) {
  const Layout& l = GetParam();
  const std::string name = std::string(l.name) + ".wav";
  test::writeFile(dir->file(name), l.make());
  EXPECT_TRUE(decode(name, l.options) == reference) << l.name;
}

Bytes pcm16() { return AudioLayouts::data(16, 1, 0); }

INSTANTIATE_TEST_SUITE_P(
    Files, HandMadeLayouts,
    testing::Values(
        Layout{"ListBextJunkFactBeforeData",
               [] {
                 // The samples come last, behind chunks of several sizes and even one before fmt,
                 // so the reader has to walk from chunk to chunk by the size fields and cannot
                 // count on fixed offsets.
                 return riff({chunk("JUNK", Bytes(28, 0)), fmt(1, 16),
                              chunk("bext", Bytes(602, 0x20)),
                              chunk("LIST", text("INFOISFT") + Bytes{4, 0, 0, 0, 's', 'o', 'x', 0}),
                              chunk("fact", Bytes{1, 2, 3, 4}), chunk("data", pcm16())});
               },
               {}},
        Layout{"OddChunkWithItsPadByte",
               [] {
                 // The payload is 3 bytes and a pad byte follows that the size does not count. A
                 // reader that moved on by 3 would look for the data chunk one byte too early.
                 return riff({fmt(1, 16), chunk("note", text("odd")), chunk("data", pcm16())});
               },
               {}},
        Layout{"DataBeforeATrailingChunk",
               [] {
                 return riff(
                     {fmt(1, 16), chunk("data", pcm16()), chunk("LIST", text("INFOICMTabcd"))});
               },
               {}},
        Layout{"Fmt18",
               [] {
                 return riff({fmt(1, 16, false, 18), chunk("data", pcm16())});
               },
               {}},
        Layout{"Fmt40Extensible16",
               [] {
                 // The samples are those of the plain file; only the tag differs, and the encoding
                 // has to be taken from the sub-format.
                 return riff({fmt(1, 16, false, 40), chunk("data", pcm16())});
               },
               {}},
        Layout{"Extensible24",
               [] {
                 return riff({fmt(1, 24, false, 40), chunk("data", AudioLayouts::data(24, 1, 0))});
               },
               {}},
        Layout{"Float32",
               [] {
                 return riff({fmt(1, 32, true), chunk("fact", Bytes(4, 0)),
                              chunk("data", AudioLayouts::data(32, 1, 0, true))});
               },
               {}},
        Layout{"SixChannelsTapeOnThird",
               [] {
                 // Index 2 here is channel 3 in the options, which count from one. The other five
                 // channels carry noise of up to 400, so reading a wrong one would not give the
                 // image.
                 return riff({fmt(6, 16, false, 40),
                              chunk("data", AudioLayouts::data(16, 6, 2, false, true))});
               },
               channel(3)},
        Layout{"LeftOnlyStereo",
               [] {
                 // The last channel is silent here, so the default choice has to leave it for the
                 // first one. The next layout is the mirror case, where the last one is right.
                 return riff({fmt(2, 16), chunk("data", AudioLayouts::data(16, 2, 0))});
               },
               {}},
        Layout{"RightOnlyStereo",
               [] {
                 return riff({fmt(2, 16), chunk("data", AudioLayouts::data(16, 2, 1))});
               },
               {}},
        Layout{
            "LeftTapeRightNoise",
            [] {
              return riff({fmt(2, 16), chunk("data", AudioLayouts::data(16, 2, 0, false, true))});
            },
            {}},
        Layout{"Rf64",
               [] {
                 Bytes samples = pcm16();
                 Bytes ds64;
                 // The RIFF size is added up by hand: 4 for WAVE, 36 for the ds64 chunk (8 + 28),
                 // 24 for fmt (8 + 16), 8 for the data head, then the samples. Adding a chunk to
                 // this layout means changing the sum.
                 putLe(ds64, 4 + 36 + 24 + 8 + samples.size(), 8);
                 putLe(ds64, samples.size(), 8);
                 putLe(ds64, samples.size() / 2, 8);
                 putLe(ds64, 0, 4);
                 return riff({chunk("ds64", ds64), fmt(1, 16), chunk("data", samples, 0xFFFFFFFF)},
                             "RF64");
               },
               {}},
        Layout{"StreamedSizeZero",
               [] {
                 // A program that writes to a pipe cannot go back to fill in the size. The field
                 // says 0 although samples follow, and they must be read all the same.
                 return riff({fmt(1, 16), chunk("data", pcm16(), 0)});
               },
               {}},
        Layout{"StreamedSizeAllOnes",
               [] {
                 // The same situation with the field set to its largest value, far beyond the end
                 // of the file: reading has to stop where the bytes do.
                 return riff({fmt(1, 16), chunk("data", pcm16(), 0xFFFFFFFF)});
               },
               {}}),
    [](const testing::TestParamInfo<Layout>& info) { return info.param.name; });

// Layouts made by sox, the reference tool, from the plain file.
struct SoxLayout {
  const char* name;
  const char* output;
  const char* arguments;  // between the input and the output
};

class SoxLayouts : public AudioLayouts, public testing::WithParamInterface<SoxLayout> {};

TEST_P(SoxLayouts, DecodeToThePlainFilesImage) {
  const SoxLayout& l = GetParam();
  // sox applies the options placed before a file name to that file, so these describe the output;
  // its extension selects the format.
  sox(dir->file("plain.wav") + " " + l.arguments + " " + dir->file(l.output));
  EXPECT_TRUE(decode(l.output) == reference) << l.name;
}

// 24-bit and floating-point samples hold the 16-bit ones exactly, so the images must match to the
// byte, silences included.
INSTANTIATE_TEST_SUITE_P(
    Files, SoxLayouts,
    testing::Values(SoxLayout{"Flac24", "flac24.flac", "-b 24"}, SoxLayout{"Aiff", "tape.aiff", ""},
                    SoxLayout{"W64", "tape.w64", ""},
                    SoxLayout{"Stereo24Extensible", "stereo24.wav", "-b 24 -c 2"},
                    SoxLayout{"DoubleFloat", "double.wav", "-e floating-point -b 64"}),
    [](const testing::TestParamInfo<SoxLayout>& info) { return info.param.name; });

// A resampled recording is not the same samples: the silences the image keeps move a little,
// the blocks stay.
TEST_F(AudioLayouts, At96kHzDecodesToTheSameBlocks) {
  sox(dir->file("plain.wav") + " -b 16 " + dir->file("high.wav") + " rate 96000");
  Bytes image = decode("high.wav");
  // Records: "ALK7", reserved, silence, leader, then the block; compare all but the silence.
  auto blocks = [](const Bytes& k7) {
    Bytes out;
    for (std::size_t i = 0; i < k7.size();) {
      // A record head is 16 bytes. The first 12, silence included, are dropped and the 4 of the
      // leader are kept. The size test keeps the comparison and the copy inside the image;
      // anything that is not a head is copied byte by byte.
      if (i + 16 <= k7.size() && std::memcmp(&k7[i], "ALK7", 4) == 0) {
        out.insert(out.end(), k7.begin() + i + 12, k7.begin() + i + 16);
        i += 16;
      } else {
        out.push_back(k7[i++]);
      }
    }
    return out;
  };
  EXPECT_TRUE(blocks(image) == blocks(reference));
}

}  // namespace
}  // namespace ferrotape
