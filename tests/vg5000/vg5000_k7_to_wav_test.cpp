/*
 * Checks the playback direction, from a k7 image to an 8-bit WAV recording, in steps from single
 * bits up to whole files. Bits and bytes are written straight to a memory stream, while whole
 * images go through a full conversion run whose status, log and output are compared with a table
 * of cases. The sample counts defined first give the expected lengths throughout. The last two
 * tests walk through one recording's layout and have Python's wave module read its header.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "core/status_table.h"
#include "vg5000/vg5000.h"
#include "vg5000/vg5000_fixtures.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::hex;
using namespace test::vg5000;
using Runs = std::vector<std::pair<int, std::size_t>>;

// Silence, a leader of 7200 one bits at 20 samples each, then the header's 32 bytes (10 type
// bytes, file type, 7 for the name, 10 further bytes, length, checksum) at 11 bits or 220 samples
// each: 249824 in all.
constexpr std::size_t kHeaderSamples = 98784 + 144000 + 32 * 220;
// The 20 added to n are the ten type bytes before the data and the ten zeros after it; 36000 is a
// leader of 1800 one bits. For n = 3: 10584 + 36000 + 23 * 220 = 51644.
constexpr std::size_t dataSamples(std::size_t n) { return 10584 + 36000 + (n + 20) * 220; }
constexpr std::size_t kTrailing = 8820;

// Calls the writer on a bare memory stream, so the result holds samples only, with no WAV header
// to skip.
Bytes writtenBy(void (*write)(ConversionContext&, int), std::initializer_list<int> values) {
  ConversionContext ctx;
  ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
  for (int v : values) write(ctx, v);
  return ctx.output->memoryBytes();
}

TEST(Vg5000Bit, OneIsTwoPeriodsOfTenSamplesAndZeroOnePeriodOfTwenty) {
  // Both bit values last 20 samples, so a byte's length does not depend on its value.
  EXPECT_EQ(test::runs(writtenBy(writeVg5000Bit, {1})), (Runs{{250, 5}, {5, 5}, {250, 5}, {5, 5}}));
  EXPECT_EQ(test::runs(writtenBy(writeVg5000Bit, {0})), (Runs{{250, 10}, {5, 10}}));
}

TEST(Vg5000Byte, IsAZeroStartBitEightBitsLeastSignificantFirstAndTwoOneStopBits) {
  // 0x06 differs from its own mirror image, so sending the most significant bit first would fail
  // here.
  Bytes samples = writtenBy(writeVg5000Byte, {0x06});
  ASSERT_EQ(samples.size(), 220u);
  // Bits in time order: start 0, then 0 1 1 0 0 0 0 0, then stops 1 1.
  Bytes expected;
  for (int bit : {0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1}) {
    Bytes b = writtenBy(writeVg5000Bit, {bit});
    expected.insert(expected.end(), b.begin(), b.end());
  }
  EXPECT_EQ(samples, expected);
}

struct PlaybackCase {
  const char* name;
  Bytes image;
  StatusCode status;
  std::size_t samples;  // samples after the WAV header, trailing silence included
  std::vector<std::string> blockLines;
};

// Failing rows are shown by their name.
void PrintTo(const PlaybackCase& c, std::ostream* os) { *os << c.name; }

class Vg5000Playback : public testing::TestWithParam<PlaybackCase> {};

TEST_P(Vg5000Playback, WritesTheBlocksItCouldCheckAndLogsThem) {
  const PlaybackCase& c = GetParam();
  auto r = runOn(vg5000K7ToWav, c.image, "tape.k7", "tape.wav");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(linesStartingWith(r.lines, "bloc="), c.blockLines);
  if (c.status != status::kEndOfInput) {
    // A failed playback leaves no recording.
    EXPECT_TRUE(r.output.empty());
    return;
  }
  // One byte per sample after the 44-byte header. A wrong size ends the test here, before the
  // reads below use offsets that depend on it.
  ASSERT_EQ(r.output.size(), 44 + c.samples);
  // The sizes of the WAV header are filled in only after a clean end.
  std::uint32_t expectedData = c.status == status::kEndOfInput ? c.samples : 0;
  EXPECT_EQ(test::le32(r.output, 40), expectedData);
  // The RIFF size leaves out the first 8 bytes of the file, hence 44 - 8 = 36 on top of the data.
  EXPECT_EQ(test::le32(r.output, 4), expectedData == 0 ? 0 : expectedData + 36);
  EXPECT_EQ(linesStartingWith(r.lines, "bloc="), c.blockLines);
  EXPECT_EQ(r.lines.at(1), "Debut de conversion cassette VG5000 : k7 ---> wav");
  // The trailing silence ends every recording.
  auto tail = test::runs(r.output, r.output.size() - kTrailing);
  EXPECT_EQ(tail, (Runs{{128, kTrailing}}));
}

Bytes bytesOf(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// Changes its own copy, so kHeader and kData stay intact for the other rows.
Bytes withByte(Bytes b, std::size_t at, std::uint8_t v) {
  b.at(at) = v;
  return b;
}

// Length 3 and checksum 6 (1 + 2 + 3) match the data block below.
const Bytes kHeader = headerBlock('B', "HELLO", 3, 6);
const Bytes kData = dataBlock(hex("01 02 03"));

// A block is logged and played only once it has been checked whole, so a cut data block still
// leaves its header in the recording, while a header cut at 31 bytes gives -31 and no block line.
// In the log, lng is hex: 16 is 22, the header's bytes after its type bytes. Offset 14 in the name
// case is 10 type bytes, the file type and three letters, which leaves "ABC".
INSTANTIATE_TEST_SUITE_P(
    Images, Vg5000Playback,
    testing::Values(
        PlaybackCase{"EmptyImage", {}, -62, 0, {}}, PlaybackCase{"OneByte", hex("D3"), -62, 0, {}},
        PlaybackCase{"AnotherMachinesImage", hex("55 3C 00 0F 41 20 20"), -62, 0, {}},
        PlaybackCase{
            "HeaderOnly", kHeader, -1, kHeaderSamples + kTrailing, {"bloc=d3 lng=16 nom=HELLO"}},
        PlaybackCase{"HeaderAndData",
                     concat({kHeader, kData}),
                     -1,
                     kHeaderSamples + dataSamples(3) + kTrailing,
                     {"bloc=d3 lng=16 nom=HELLO", "bloc=d6 lng=03 "}},
        PlaybackCase{"TwoFiles",
                     concat({kHeader, kData, file('M', "SECOND", hex("FF"))}),
                     -1,
                     2 * kHeaderSamples + dataSamples(3) + dataSamples(1) + kTrailing,
                     {"bloc=d3 lng=16 nom=HELLO", "bloc=d6 lng=03 ", "bloc=d3 lng=16 nom=SECOND",
                      "bloc=d6 lng=01 "}},
        // The data block lacks its last zero: the image ends inside a block, after the whole
        // header, which is played.
        PlaybackCase{"DataShorterThanAnnounced",
                     concat({kHeader, Bytes(kData.begin(), kData.end() - 1)}),
                     -1,
                     kHeaderSamples + kTrailing,
                     {"bloc=d3 lng=16 nom=HELLO"}},
        PlaybackCase{"DataCutAfterItsTypeBytes",
                     concat({kHeader, Bytes(kData.begin(), kData.begin() + 10)}),
                     -1,
                     kHeaderSamples + kTrailing,
                     {"bloc=d3 lng=16 nom=HELLO"}},
        PlaybackCase{"HeaderCutShort", Bytes(kHeader.begin(), kHeader.end() - 1), -31, 0, {}},
        PlaybackCase{"HeaderCutInItsTypeBytes", bytesOf(9, 0xD3), -62, 0, {}},
        PlaybackCase{"EmptyDataBlock",
                     concat({headerBlock('B', "E", 0, 0), dataBlock({})}),
                     -1,
                     kHeaderSamples + dataSamples(0) + kTrailing,
                     {"bloc=d3 lng=16 nom=E", "bloc=d6 lng=00 "}},
        PlaybackCase{"FirstByteNotAHeader", concat({kData, kHeader}), -10, kTrailing, {}},
        PlaybackCase{
            "FifthTypeByteOfHeaderDiffers", withByte(kHeader, 4, 0xD6), -11, kTrailing, {}},
        PlaybackCase{"HeaderWhereDataIsExpected",
                     concat({kHeader, kHeader}),
                     -10,
                     kHeaderSamples + kTrailing,
                     {"bloc=d3 lng=16 nom=HELLO"}},
        PlaybackCase{"TenthTrailingByteNotZero",
                     concat({kHeader, withByte(kData, kData.size() - 1, 0x01)}),
                     -12,
                     kHeaderSamples + kTrailing,
                     {"bloc=d3 lng=16 nom=HELLO"}},
        // 0x0120 announces 288 bytes, and the length is logged in hex without being cut.
        PlaybackCase{"LengthAboveOneByte",
                     concat({headerBlock('B', "BIG", 0x120, 0), dataBlock(bytesOf(0x120, 0))}),
                     -1,
                     kHeaderSamples + dataSamples(0x120) + kTrailing,
                     {"bloc=d3 lng=16 nom=BIG", "bloc=d6 lng=120 "}},
        // The name stops at its first 0x00; the full seven characters are shown when it has none.
        PlaybackCase{"NameEndsAtItsFirstZero",
                     withByte(headerBlock('B', "ABCDEFG", 0, 0), 14, 0),
                     -1,
                     kHeaderSamples + kTrailing,
                     {"bloc=d3 lng=16 nom=ABC"}},
        PlaybackCase{"NameOfSevenCharacters",
                     headerBlock('B', "ABCDEFG", 0, 0),
                     -1,
                     kHeaderSamples + kTrailing,
                     {"bloc=d3 lng=16 nom=ABCDEFG"}}),
    [](const testing::TestParamInfo<PlaybackCase>& info) { return info.param.name; });

// The recording's layout, sample by sample: silence, leader of 1 bits, type bytes, content.
TEST(Vg5000Playback, PlaysSilenceThenLeaderThenTheBlockBytes) {
  Bytes image = concat({kHeader, kData});
  auto r = runOn(vg5000K7ToWav, image, "tape.k7", "tape.wav");
  ASSERT_EQ(r.status, -1);
  const Bytes& s = r.output;

  auto expectBlock = [&](std::size_t at, std::size_t silence, std::size_t leaderBits,
                         const Bytes& bytes) {
    // The silence forms one run and each leader bit four runs of 5 samples, so the header's 7200
    // bits give 28801 runs. Run 0 is the silence, which puts the high halves at odd indexes. A
    // failed ASSERT leaves only this lambda, and the next block is still checked.
    Runs head = test::runs(s, at, at + silence + leaderBits * 20);
    ASSERT_EQ(head.size(), 1 + 4 * leaderBits);
    EXPECT_EQ(head[0], (std::pair<int, std::size_t>{128, silence}));
    for (std::size_t i = 1; i < head.size(); ++i)
      ASSERT_EQ(head[i], (std::pair<int, std::size_t>{i % 2 ? 250 : 5, 5})) << "run " << i;
    std::size_t from = at + silence + leaderBits * 20;
    // The expected samples come from writeVg5000Byte itself, so this checks the place and order of
    // the bytes; their waveform is covered by the bit and byte tests above.
    EXPECT_EQ(Bytes(s.begin() + static_cast<std::ptrdiff_t>(from),
                    s.begin() + static_cast<std::ptrdiff_t>(from + bytes.size() * 220)),
              [&] {
                ConversionContext ctx;
                ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
                for (auto v : bytes) writeVg5000Byte(ctx, v);
                return ctx.output->memoryBytes();
              }());
  };
  // The first block starts right after the 44-byte WAV header, and the second follows it directly,
  // bringing its own shorter silence and leader.
  expectBlock(44, 98784, 7200, kHeader);
  expectBlock(44 + kHeaderSamples, 10584, 1800, kData);
}

// An outside reader sees a valid 8-bit mono recording of the expected length.
TEST(Vg5000Playback, RecordingIsAValidWavForPythonsWaveModule) {
  if (!test::fileExists("/usr/bin/python3")) FAIL() << "/usr/bin/python3 is missing";
  test::TempDir dir;
  test::writeFile(dir.file("t.k7"), concat({kHeader, kData}));
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  // Run here and not through runOn, which returns only the bytes: Python needs the recording as a
  // file, written as t.wav beside the input.
  ASSERT_EQ(runConversionEntry(ctx, vg5000K7ToWav, dir.file("t.k7"), false, false), -1);
  std::string out;
  ASSERT_EQ(
      test::runCommand("/usr/bin/python3 -c \"import wave; w = wave.open('" + dir.file("t.wav") +
                           "'); print(w.getnchannels(), w.getsampwidth(), "
                           "w.getframerate(), w.getnframes())\"",
                       &out),
      0);
  // One channel, one byte per sample, 44100 Hz, then the frame count: 249824 + 51644 + 8820 =
  // 310288. The wave module derives that count from the header's data size, so an unfilled header
  // would show up here.
  char expected[64];
  std::snprintf(expected, sizeof expected, "1 1 44100 %zu\n",
                kHeaderSamples + dataSamples(3) + kTrailing);
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace ferrotape
