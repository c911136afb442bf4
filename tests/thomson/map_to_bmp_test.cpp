/*
 * Builds .map pictures in memory, runs them through decodeMapFile and checks the status, the log
 * lines and the bitmap bytes that come back. mapHeader, pictureBlock and encodePlane put the input
 * together, convert hands it to the decoder with a recording host and memory streams, and pixelAt
 * reads the result by picture coordinates. Parameterised suites cover rejected files, colour
 * bytes, planes without an end pair and the placing of plane bytes. Random and cut files go
 * through expectSoundOutcome, which accepts no output or a whole bitmap. The last tests convert
 * files on disk, let Pillow read them and check the conversion table.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "app/conversions.h"
#include "core/status_table.h"
#include "support/test_support.h"
#include "thomson/thomson.h"

namespace ferrotape {
namespace {

using test::Bytes;
using Pixel = std::array<std::uint8_t, 4>;  // blue, green, red, 0 as the bitmap stores it

// Colours written out here rather than taken from the code under test.
constexpr Pixel kBlack = {0, 0, 0, 0};
constexpr Pixel kWhite = {255, 255, 255, 0};
constexpr Pixel kGrey = {191, 191, 191, 0};
constexpr Pixel kOrange = {0, 191, 255, 0};
constexpr Pixel kRed = {0, 0, 255, 0};
constexpr Pixel kLightBlue = {255, 191, 191, 0};

// The left side is taken by value, so a chain such as mapHeader() + a + b grows one buffer and
// leaves the named operands as they were.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The five header bytes of a .map file: 0, a length (high byte first), 0, 0.
Bytes mapHeader(int length = 0x1234) {
  // The casts keep the low eight bits: the default 0x1234 gives the bytes 0x12 and 0x34.
  return {0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0};
}

// A picture block: code 0, the two size bytes, then the coded planes as given.
Bytes pictureBlock(int widthByte, int heightByte, const Bytes& form, const Bytes& colour) {
  // Each size byte counts groups of 8 pixels less one: 39 and 24 stand for (39 + 1) * 8 = 320 by
  // (24 + 1) * 8 = 200. The form plane comes before the colour plane, and both must bring their
  // own end pair.
  return Bytes{0, static_cast<std::uint8_t>(widthByte), static_cast<std::uint8_t>(heightByte)} +
         form + colour;
}

// Run-length coding of a plane in the file's own terms: repeats as (count, byte) pairs,
// everything else as literal runs, closed by the end pair.
Bytes encodePlane(const Bytes& plane) {
  // A count of 0 opens a literal run (0, n, then n bytes), and 0, 0 ends the plane. The bytes 5 5
  // 5 7 become 03 05, 00 01 07, 00 00.
  Bytes out;
  std::size_t i = 0;
  Bytes literal;
  auto flushLiteral = [&] {
    // The literal count is one byte, so a longer stretch is split: 300 bytes give runs of 255 and
    // 45. An empty literal writes nothing, which matters because 0 followed by a count of 0 would
    // read as the end pair.
    for (std::size_t k = 0; k < literal.size(); k += 255) {
      std::size_t n = std::min<std::size_t>(255, literal.size() - k);
      out.push_back(0);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), literal.begin() + static_cast<long>(k),
                 literal.begin() + static_cast<long>(k + n));
    }
    literal.clear();
  };
  while (i < plane.size()) {
    std::size_t run = 1;
    while (i + run < plane.size() && run < 255 && plane[i + run] == plane[i]) ++run;
    // Runs of one or two bytes go to the literal, since a pair would take two bytes itself. Only
    // one byte moves there per turn, and the next turn measures again from the byte after it.
    if (run >= 3) {
      // Waiting literal bytes come before this run in the plane, so they must be written before
      // its pair.
      flushLiteral();
      out.push_back(static_cast<std::uint8_t>(run));
      out.push_back(plane[i]);
      i += run;
    } else {
      literal.push_back(plane[i++]);
    }
  }
  // A plane that ends in literal bytes still has them waiting here; they must go out before the
  // end pair.
  flushLiteral();
  out.push_back(0);
  out.push_back(0);
  return out;
}

// What one conversion left behind. An empty bmp means that nothing was written to the output
// stream.
struct MapResult {
  StatusCode status = 0;
  std::vector<std::string> lines;
  Bytes bmp;
};

// Converts a .map held in memory, as the conversion does after opening its files.
MapResult convert(const Bytes& file) {
  // The context holds a plain pointer to this host, so the host has to live until decodeMapFile
  // has returned. The log and the output are copied into the result before both go out of scope.
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.input = std::make_shared<ByteStream>(ByteStream::memory(file));
  ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
  MapPicture picture;
  MapResult r;
  r.status = decodeMapFile(ctx, picture);
  r.lines = host.lines;
  r.bmp = ctx.output->memoryBytes();
  return r;
}

// Pixel (x, y), y counted from the top, of a bottom-up 32-bit bitmap.
Pixel pixelAt(const Bytes& bmp, int x, int y) {
  const auto width = static_cast<int>(test::le32(bmp, 18));
  const auto height = static_cast<int>(test::le32(bmp, 22));
  // Pixel data starts at byte 54 and the bottom row comes first. For 320 x 200, pixel (0, 0) lies
  // at 54 + 199 * 320 * 4 = 254774. Rows of four-byte pixels need no padding.
  std::size_t at = 54 + (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
  // at() throws when the bitmap is too short, so a wrong size shows as a failed test instead of a
  // read past the end.
  return {bmp.at(at), bmp.at(at + 1), bmp.at(at + 2), bmp.at(at + 3)};
}

// The log line for one plane's byte count. With 8 expected and 5 found it ends in "attendus : 8 -
// trouvés : 5 (ANOMALIE !)"; equal numbers end in "(OK)". The accented text is passed through
// test::cp1252 to match the bytes of the log.
std::string countLine(const char* plane, int expected, int found) {
  return test::cp1252(
      "Nbre d'octets '" + std::string(plane) + "' attendus : " + std::to_string(expected) +
      " - trouvés : " + std::to_string(found) + (expected == found ? " (OK)" : " (ANOMALIE !)"));
}

// Compares whole lines, so a count line with another number or another ending does not match.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The full screen: diagonal stripes of 8 pixels in the form plane, colour bytes that change
// with the column of groups, so that a misplaced group shows.
struct FullScreen {
  Bytes form = Bytes(8000);
  Bytes colour = Bytes(8000);
  FullScreen() {
    for (int column = 0; column < 40; ++column)
      for (int row = 0; row < 200; ++row) {
        // The top bit is the leftmost pixel of the group. In column 0, row 0 gives 0xFF; in row 1
        // the last pixel has (7 + 1) / 8 = 1, which is odd, so the byte is 0xFE.
        std::uint8_t bits = 0;
        for (int k = 0; k < 8; ++k)
          if (((column * 8 + k + row) / 8) % 2 == 0) bits |= 0x80 >> k;
        // Plane bytes run down a column of 200 rows before the next column starts, so column 1
        // begins at index 200 and 40 columns fill the 8000 bytes.
        form[column * 200 + row] = bits;
        // Columns 0-19: foreground red (1), background white (7); columns 20-39: foreground
        // orange (15), background light blue (12).
        colour[column * 200 + row] = column < 20 ? 0xCF : 0x3C;
      }
  }
  Bytes file() const {
    return mapHeader() + pictureBlock(39, 24, encodePlane(form), encodePlane(colour));
  }
  // What pixel (x, y) must be.
  static Pixel expected(int x, int y) {
    // The stripe rule of the constructor in pixel coordinates, with x standing for column * 8 + k.
    // The colours change at x = 160, which is 20 columns of 8 pixels.
    bool foreground = ((x + y) / 8) % 2 == 0;
    if (x < 160) return foreground ? kRed : kWhite;
    return foreground ? kOrange : kLightBlue;
  }
};

TEST(MapToBmp, FullScreenPictureGivesA256054ByteBitmapWithEveryPixelInPlace) {
  FullScreen screen;
  MapResult r = convert(screen.file());
  // kEndOfInput is the status of a conversion that went through, not an error. ASSERT stops here,
  // as the checks below need a bitmap.
  ASSERT_EQ(r.status, status::kEndOfInput);
  std::vector<std::string> expectedLines = {
      "Longueur=0x1234 octets",       "Code bloc=0",
      "Largeur=320 pixels",           "Hauteur=200 pixels",
      countLine("forme", 8000, 8000), countLine("couleur", 8000, 8000)};
  EXPECT_EQ(r.lines, expectedLines);

  // 54 header bytes and 320 * 200 * 4 = 256000 bytes of pixels.
  ASSERT_EQ(r.bmp.size(), 256054u);
  Bytes head(r.bmp.begin(), r.bmp.begin() + 54);
  // Little-endian fields: 36 E8 03 00 is the file size 256054, 36 the start of the pixels at 54,
  // 28 the 40 bytes of the second header, 40 01 the width 320, C8 the height 200, then 1 plane and
  // 20 for 32 bits a pixel. The remaining fields are expected to be zero.
  EXPECT_EQ(head, test::hex("42 4D 36 E8 03 00 00 00 00 00 36 00 00 00"
                            "28 00 00 00 40 01 00 00 C8 00 00 00 01 00 20 00 00 00 00 00"
                            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  // Wrong pixels are counted and checked once, so a misplaced picture gives one failure and not up
  // to 64000.
  int wrong = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) wrong += pixelAt(r.bmp, x, y) != FullScreen::expected(x, y);
  EXPECT_EQ(wrong, 0);
}

// A file that must be refused, with the status and the end of the log it must give. With an empty
// lastLines the comparison holds for whatever was logged, so such a case checks only the status
// and the empty output.
struct RejectCase {
  const char* name;
  Bytes file;
  StatusCode status;
  std::vector<std::string> lastLines;  // the log's last lines
};

// Lets GoogleTest print the case by its name where it reports the parameter.
std::ostream& operator<<(std::ostream& os, const RejectCase& c) { return os << c.name; }

class MapRejected : public testing::TestWithParam<RejectCase> {};

TEST_P(MapRejected, EndsWithItsStatusAndWritesNothing) {
  const RejectCase& c = GetParam();
  MapResult r = convert(c.file);
  EXPECT_EQ(r.status, c.status);
  // The tail is taken by stepping back from the end of the log, which is valid only if the log has
  // at least that many lines.
  ASSERT_GE(r.lines.size(), c.lastLines.size());
  std::vector<std::string> tail(r.lines.end() - static_cast<long>(c.lastLines.size()),
                                r.lines.end());
  EXPECT_EQ(tail, c.lastLines);
  EXPECT_TRUE(r.bmp.empty());
}

// Two end pairs, one for the form plane and one for the colour plane, so both planes are present
// but hold no byte.
const Bytes kEmptyPlanes = test::hex("00 00 00 00");
// A block of spaces that starts with the tag. The tag must have eight characters and size must be
// at least 8, as eight bytes are copied whatever the arguments.
Bytes prefixOf(const char* tag, std::size_t size) {
  Bytes out(size, 0x20);
  std::copy(tag, tag + 8, out.begin());
  return out;
}

// The size cases sit one step past the screen: width byte 40 gives 41 * 8 = 328 and height byte 25
// gives 26 * 8 = 208. A size byte cut off by the end of the file is logged as 0 pixels and refused
// like a bad size. A code 1 block is its code and 20 bytes that are skipped; any code but 0 and 1,
// here 2, is bad coding. The length is logged before the two zero bytes after it are checked,
// which is why ByteAfterLengthNotZero still has a log line.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapRejected,
    testing::Values(
        RejectCase{"WidthOf328",
                   mapHeader() + pictureBlock(40, 0, kEmptyPlanes, {}),
                   status::kBadMapWidth,
                   {"Largeur=328 pixels"}},
        RejectCase{"HeightOf208",
                   mapHeader() + pictureBlock(0, 25, kEmptyPlanes, {}),
                   status::kBadMapHeight,
                   {"Largeur=8 pixels", "Hauteur=208 pixels"}},
        RejectCase{"FileEndsAfterThePictureCode",
                   mapHeader() + Bytes{0},
                   status::kBadMapWidth,
                   {"Code bloc=0", "Largeur=0 pixels"}},
        RejectCase{"FileEndsAfterTheWidth",
                   mapHeader() + Bytes{0, 3},
                   status::kBadMapHeight,
                   {"Largeur=32 pixels", "Hauteur=0 pixels"}},
        RejectCase{"OnlySkippedBlocks",
                   mapHeader() + Bytes{1} + Bytes(20, 0xAB) + Bytes{1},
                   status::kMapTruncated,
                   {"Code bloc=1", "Code bloc=1"}},
        RejectCase{
            "NoBlockAtAll", mapHeader(0x0005), status::kMapTruncated, {"Longueur=0x0005 octets"}},
        RejectCase{"BlockCode2",
                   mapHeader() + Bytes{1} + Bytes(20, 0) + Bytes{2},
                   status::kBadMapCoding,
                   {"Code bloc=1", "Code bloc=2"}},
        RejectCase{"FirstByteNotZero", Bytes{1, 0, 0, 0, 0, 0, 0, 0}, status::kBadMapStructure, {}},
        RejectCase{"ByteAfterLengthNotZero",
                   Bytes{0, 0, 8, 0, 1, 0},
                   status::kBadMapStructure,
                   {"Longueur=0x0008 octets"}},
        RejectCase{"EmptyFile", Bytes{}, status::kBadMapStructure, {}},
        // Without the exact tag the file is read from its first byte, '*' here.
        RejectCase{"PrefixTagMisspelt",
                   prefixOf("*NRUSTX*", 128) + mapHeader() + pictureBlock(0, 0, kEmptyPlanes, {}),
                   status::kBadMapStructure,
                   {}},
        RejectCase{
            "PrefixLongerThanTheFile", prefixOf("*NRUSTL*", 40), status::kBadMapStructure, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The file holds a 128-byte prefix with the right tag, the header, one skipped block and an 8 x 8
// picture. Each plane is one run of eight equal bytes, 08 FF and 08 C7. The log must name both
// block codes in file order and show no trace of the prefix.
TEST(MapToBmp, SkipsThePrefixAndBlocksOfCode1BeforeThePicture) {
  Bytes file = prefixOf("*NRUSTL*", 128) + mapHeader(0x0102) + Bytes{1} + Bytes(20, 0xEE) +
               pictureBlock(0, 0, test::hex("08 FF 00 00"), test::hex("08 C7 00 00"));
  MapResult r = convert(file);
  ASSERT_EQ(r.status, status::kEndOfInput);
  std::vector<std::string> expectedLines = {
      "Longueur=0x0102 octets",  "Code bloc=1",      "Code bloc=0",
      "Largeur=8 pixels",        "Hauteur=8 pixels", countLine("forme", 8, 8),
      countLine("couleur", 8, 8)};
  EXPECT_EQ(r.lines, expectedLines);
  ASSERT_EQ(r.bmp.size(), 54u + 8 * 8 * 4);
  EXPECT_EQ(pixelAt(r.bmp, 3, 5), kBlack);  // 0xC7: foreground black
}

TEST(MapToBmp, PlaneBytesRunDownEachColumnAndBytesOutsideThePictureAreCountedNotDrawn) {
  // 16 x 8: byte 0 top-left, byte 7 bottom-left, byte 8 top-right, byte 16 outside.
  Bytes form = test::hex("00 11  80 00 00 00 00 00 00 01  40 00 00 00 00 00 00 00  FF  00 00");
  MapResult r = convert(mapHeader() + pictureBlock(1, 0, form, test::hex("00 00")));
  ASSERT_EQ(r.status, status::kEndOfInput);
  EXPECT_TRUE(contains(r.lines, countLine("forme", 16, 17)));
  // The colour plane holds only its end pair: none of its 16 bytes is found, and the picture stays
  // black on white.
  EXPECT_TRUE(contains(r.lines, countLine("couleur", 16, 0)));
  ASSERT_EQ(r.bmp.size(), 54u + 16 * 8 * 4);
  // Collected row by row from the top, so the expected list must stand in that order: (9, 0) comes
  // before (7, 7).
  std::vector<std::pair<int, int>> black;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      Pixel p = pixelAt(r.bmp, x, y);
      if (p == kBlack)
        black.emplace_back(x, y);
      else
        EXPECT_EQ(p, kWhite) << x << "," << y;
    }
  std::vector<std::pair<int, int>> expected = {{0, 0}, {9, 0}, {7, 7}};
  EXPECT_EQ(black, expected);
}

TEST(MapToBmp, RunsLiteralsAndTheEndPairDrawWhatTheyCode) {
  // 8 x 8: three rows of 0xAA, two literal rows 0x0F and 0xF0, then the end pair; rows 5 to 7
  // are never reached and read as foreground.
  Bytes form = test::hex("03 AA  00 02 0F F0  00 00");
  MapResult r = convert(mapHeader() + pictureBlock(0, 0, form, test::hex("00 00")));
  ASSERT_EQ(r.status, status::kEndOfInput);
  // The run of 3 and the literal of 2 make the 5 bytes found; the short plane is noted in the log
  // but does not stop the conversion.
  EXPECT_TRUE(contains(r.lines, countLine("forme", 8, 5)));
  // One character a pixel, # for black foreground: 0xAA is 10101010 and so "#.#.#.#.".
  const std::array<const char*, 8> rows = {"#.#.#.#.", "#.#.#.#.", "#.#.#.#.", "....####",
                                           "####....", "########", "########", "########"};
  for (int y = 0; y < 8; ++y) {
    std::string seen;
    for (int x = 0; x < 8; ++x) seen += pixelAt(r.bmp, x, y) == kBlack ? '#' : '.';
    EXPECT_EQ(seen, rows[y]) << "row " << y;
  }
}

struct ColourCase {
  const char* name;
  int colourByte;
  Pixel foreground;  // pixels 0-3 (form 0xF0)
  Pixel background;  // pixels 4-7
  // False gives a colour plane with nothing but its end pair; colourByte is then not used.
  bool colourPlane = true;
};

std::ostream& operator<<(std::ostream& os, const ColourCase& c) { return os << c.name; }

class MapColours : public testing::TestWithParam<ColourCase> {};

TEST_P(MapColours, ColourByteGivesItsForegroundAndBackground) {
  const ColourCase& c = GetParam();
  // A run of eight colour bytes and the end pair. With form 0xF0 in every row, pixels 0 and 3 are
  // the edges of the foreground half and 4 and 7 those of the background half; rows 0 and 7 are
  // the first and last of the run.
  Bytes colour =
      c.colourPlane ? Bytes{8, static_cast<std::uint8_t>(c.colourByte), 0, 0} : Bytes{0, 0};
  MapResult r = convert(mapHeader() + pictureBlock(0, 0, test::hex("08 F0 00 00"), colour));
  ASSERT_EQ(r.status, status::kEndOfInput);
  for (int y : {0, 7}) {
    EXPECT_EQ(pixelAt(r.bmp, 0, y), c.foreground);
    EXPECT_EQ(pixelAt(r.bmp, 3, y), c.foreground);
    EXPECT_EQ(pixelAt(r.bmp, 4, y), c.background);
    EXPECT_EQ(pixelAt(r.bmp, 7, y), c.background);
  }
}

// In these cases bits 3 to 5 carry the foreground and bits 0 to 2 the background, while a clear
// bit 6 or bit 7 adds 8 to the foreground or the background. 0x47 tells the two high bits apart:
// bit 6 is set, so the foreground is 0, black; bit 7 is clear, so the background is 7 + 8 = 15,
// orange.
INSTANTIATE_TEST_SUITE_P(Cases, MapColours,
                         testing::Values(ColourCase{"C7BlackOnWhite", 0xC7, kBlack, kWhite},
                                         ColourCase{"00GreyOnGrey", 0x00, kGrey, kGrey},
                                         ColourCase{"47BlackOnOrange", 0x47, kBlack, kOrange},
                                         ColourCase{"38OrangeOnGrey", 0x38, kOrange, kGrey},
                                         ColourCase{"EmptyColourPlaneLeavesBlackOnWhite", 0, kBlack,
                                                    kWhite, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapToBmp, FullFormByteWithColour38IsAllOrange) {
  // Runs of a single byte, which encodePlane does not write. They fill only the top row, so only y
  // = 0 is checked.
  MapResult r =
      convert(mapHeader() + pictureBlock(0, 0, test::hex("01 FF 00 00"), test::hex("01 38 00 00")));
  ASSERT_EQ(r.status, status::kEndOfInput);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(pixelAt(r.bmp, x, 0), kOrange) << x;
}

struct UnendedCase {
  const char* name;
  Bytes form;  // a form plane without its end pair
  int count;
};

std::ostream& operator<<(std::ostream& os, const UnendedCase& c) { return os << c.name; }

class MapUnendedPlane : public testing::TestWithParam<UnendedCase> {};

Bytes repeated(const Bytes& unit, int times) {
  Bytes out;
  for (int k = 0; k < times; ++k) out = out + unit;
  return out;
}

// The 8 x 8 picture needs 8 bytes, but the reader keeps counting until it meets an end pair or has
// passed 8191. The colour plane must be found at the very next byte: one byte more or less taken
// for the form plane would spoil its count of 8. The EE EE after its end pair must stay without
// effect.
TEST_P(MapUnendedPlane, StopsPast8191BytesAndTheColourPlaneStartsAtTheNextByte) {
  const UnendedCase& c = GetParam();
  MapResult r = convert(mapHeader() + pictureBlock(0, 0, c.form, test::hex("08 C7 00 00  EE EE")));
  ASSERT_EQ(r.status, status::kEndOfInput);
  EXPECT_TRUE(contains(r.lines, countLine("forme", 8, c.count)));
  EXPECT_TRUE(contains(r.lines, countLine("couleur", 8, 8)));
  EXPECT_EQ(pixelAt(r.bmp, 0, 0), kWhite);  // form byte 0x00 under colour 0xC7
}

// The limit is looked at between runs, not inside one. After 32 runs the count is 8160, so the
// 33rd run is still taken whole and gives 8415.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapUnendedPlane,
    testing::Values(
        // 33 runs of 255 reach 8415 in one step past the limit.
        UnendedCase{"Runs", repeated(Bytes{255, 0}, 33), 8415},
        // 32 runs of 255 make 8160; 32 literal bytes more make 8192.
        UnendedCase{"LiteralCrossingTheLimit",
                    repeated(Bytes{255, 0}, 32) + Bytes{0, 32} + Bytes(32, 0), 8192},
        // 8191 is not past the limit: the end pair is still read.
        UnendedCase{"StopsAtTheEndPairAt8191",
                    repeated(Bytes{255, 0}, 32) + Bytes{0, 31} + Bytes(31, 0) + Bytes{0, 0}, 8191}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapToBmp, PlaneCutByTheEndOfTheFileDrawsMissingBytesAsFFAndStillWritesTheBitmap) {
  // Three background rows, then a literal run of 5 of which only the first byte is there.
  Bytes file = mapHeader() + pictureBlock(0, 0, test::hex("03 00  00 05 AA"), {});
  MapResult r = convert(file);
  ASSERT_EQ(r.status, status::kEndOfInput);
  // The cut literal run counts with its announced length, 3 + 5 = 8, although four of its bytes
  // are missing. The log therefore says OK, and only the black rows 4 to 7 show the loss.
  EXPECT_TRUE(contains(r.lines, countLine("forme", 8, 8)));
  EXPECT_TRUE(contains(r.lines, countLine("couleur", 8, 0)));
  ASSERT_EQ(r.bmp.size(), 54u + 8 * 8 * 4);
  const std::array<const char*, 8> rows = {"........", "........", "........", "#.#.#.#.",
                                           "########", "########", "########", "########"};
  for (int y = 0; y < 8; ++y) {
    std::string seen;
    for (int x = 0; x < 8; ++x) seen += pixelAt(r.bmp, x, y) == kBlack ? '#' : '.';
    EXPECT_EQ(seen, rows[y]) << "row " << y;
  }
}

TEST(MapToBmp, PairCutByTheEndOfTheFileEndsThePlaneUncounted) {
  // The pair 02 00 covers rows 0 and 1. The count 05 has no byte after it, so it adds nothing: 2
  // bytes are found, row 1 is background and row 2 keeps the foreground of an unreached row.
  MapResult r = convert(mapHeader() + pictureBlock(0, 0, test::hex("02 00  05"), {}));
  ASSERT_EQ(r.status, status::kEndOfInput);
  EXPECT_TRUE(contains(r.lines, countLine("forme", 8, 2)));
  EXPECT_EQ(pixelAt(r.bmp, 0, 1), kWhite);
  EXPECT_EQ(pixelAt(r.bmp, 0, 2), kBlack);
}

// The size of a picture, the index of a plane byte and the expected byte offset in the screen
// buffer, or -1 where the byte has no place.
struct OffsetCase {
  const char* name;
  int width, height, index, offset;
};

std::ostream& operator<<(std::ostream& os, const OffsetCase& c) { return os << c.name; }

class MapGroupOffset : public testing::TestWithParam<OffsetCase> {};

// With column = index / height and row = index % height the offset is (column + row * 40) * 32, as
// a group is 8 pixels of 4 bytes. The buffer keeps 40 groups a line even for a 16-pixel picture,
// so one row down is 1280 bytes: index 7 gives 8960 and index 8, the next column, 32. NoPictureYet
// has height 0, for which that division has no value, and expects -1.
TEST_P(MapGroupOffset, PlacesAPlaneByteInTheScreenBuffer) {
  const OffsetCase& c = GetParam();
  MapPicture picture;
  picture.width = c.width;
  picture.height = c.height;
  EXPECT_EQ(mapGroupOffset(picture, c.index), c.offset);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapGroupOffset,
                         testing::Values(OffsetCase{"FirstByte", 16, 8, 0, 0},
                                         OffsetCase{"BottomOfFirstColumn", 16, 8, 7, 7 * 1280},
                                         OffsetCase{"TopOfSecondColumn", 16, 8, 8, 32},
                                         OffsetCase{"PastTheLastColumn", 16, 8, 16, -1},
                                         OffsetCase{"Negative", 16, 8, -1, -1},
                                         OffsetCase{"LastGroupOfTheScreen", 320, 200, 7999,
                                                    (39 + 199 * 40) * 32},
                                         OffsetCase{"PastTheScreen", 320, 200, 8000, -1},
                                         OffsetCase{"NoPictureYet", 0, 0, 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Random and cut .map files: whatever the bytes, the conversion ends with one of its statuses
// and writes either nothing or a whole bitmap that agrees with its own header.
void expectSoundOutcome(const Bytes& file, MapPicture& picture, const std::string& what) {
  // The caller's picture is used again from one file to the next, so what an earlier file left in
  // it must not change the outcome. The text in what names the file in each failure message.
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.input = std::make_shared<ByteStream>(ByteStream::memory(file));
  ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
  StatusCode s = decodeMapFile(ctx, picture);
  const Bytes& bmp = ctx.output->memoryBytes();
  if (s != status::kEndOfInput) {
    EXPECT_TRUE(s == status::kBadMapStructure || s == status::kBadMapCoding ||
                s == status::kBadMapWidth || s == status::kBadMapHeight ||
                s == status::kMapTruncated)
        << what << " status " << s;
    EXPECT_TRUE(bmp.empty()) << what;
    return;
  }
  // ASSERT leaves only this function; the loops that call it look at HasFailure to stop as well.
  // The header fields below can be read only when 54 bytes are there.
  ASSERT_GE(bmp.size(), 54u) << what;
  std::uint32_t w = test::le32(bmp, 18), h = test::le32(bmp, 22);
  EXPECT_TRUE(w >= 8 && w <= 320 && w % 8 == 0 && h >= 8 && h <= 200 && h % 8 == 0) << what;
  EXPECT_EQ(bmp.size(), 54u + w * h * 4) << what;
  EXPECT_EQ(test::le32(bmp, 2), bmp.size()) << what;
}

TEST(MapRobustness, RandomFilesNeverCrashOrGiveAHalfBitmap) {
  // The fixed seed makes the engine give the same numbers in each run, so a failing trial can be
  // run again.
  std::mt19937 random(6);
  MapPicture picture;
  for (int trial = 0; trial < 1500; ++trial) {
    std::uniform_int_distribution<int> lengthOf(0, 600);
    Bytes body(static_cast<std::size_t>(lengthOf(random)));
    for (auto& b : body) b = static_cast<std::uint8_t>(random());
    Bytes file;
    switch (trial % 3) {
      case 0:  // anything at all
        file = body;
        break;
      case 1:  // a valid header before random blocks
        file = mapHeader() + body;
        break;
      default:  // a picture of a random size with random planes
        // The width byte is 0 to 41 and the height byte 0 to 26, a little past the valid 39 and
        // 24, so most trials reach the planes and some are refused for their size. The braces draw
        // width before height.
        file = mapHeader() +
               Bytes{0, static_cast<std::uint8_t>(random() % 42),
                     static_cast<std::uint8_t>(random() % 27)} +
               body;
    }
    expectSoundOutcome(file, picture, "trial " + std::to_string(trial));
    if (HasFailure()) return;
  }
}

TEST(MapRobustness, EveryCutOfAFullPictureStillConvertsSafely) {
  Bytes file = FullScreen().file();
  MapPicture picture;
  // Each length up to 64 is tried, then every 37th (101, 138 and so on), which cuts the header and
  // the first runs at each byte without converting thousands of files.
  for (std::size_t size = 0; size <= file.size(); size += (size < 64 ? 1 : 37)) {
    Bytes cut(file.begin(), file.begin() + static_cast<long>(size));
    expectSoundOutcome(cut, picture, "cut at " + std::to_string(size));
    if (HasFailure()) return;
  }
}

// Pillow from the system's Python (the first python3 on PATH may lack it).
const char* const kSystemPython = "/usr/bin/python3";

// Opens a bitmap with Pillow; returns "W H MODE" then "r,g,b" of each asked pixel.
std::string readWithPillow(const std::string& path,
                           const std::vector<std::pair<int, int>>& points) {
  std::string coords;
  // Each point becomes a separate argument with a space before it, such as " 8,0", which the
  // script splits at the comma.
  for (auto [x, y] : points) coords += " " + std::to_string(x) + "," + std::to_string(y);
  std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); im.load()\n"
      "out = ['%d %d %s' % (im.width, im.height, im.mode)]\n"
      "for p in sys.argv[2:]:\n"
      "    x, y = map(int, p.split(','))\n"
      "    out.append('%d,%d,%d' % im.convert('RGB').getpixel((x, y)))\n"
      "print(' '.join(out))\n";
  std::string output;
  // The script stands inside double quotes on the shell's command line, so its Python may use only
  // single quotes. 2>&1 brings Python's error text into output, where the message below shows it.
  int rc = test::runCommand(
      std::string(kSystemPython) + " -c \"" + script + "\" '" + path + "'" + coords + " 2>&1",
      &output);
  EXPECT_EQ(rc, 0) << "Pillow could not read the bitmap (install python3-pil): " << output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(MapToBmpOutside, PillowReadsTheBitmapOfAWholeRun) {
  // Without this Python the test fails; it is not skipped.
  ASSERT_TRUE(test::fileExists(kSystemPython))
      << kSystemPython << " is missing (apt-get install python3-pil)";
  test::TempDir dir;
  std::string mapPath = dir.file("stripes.map");
  test::writeFile(mapPath, FullScreen().file());
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  const ConversionInfo* row = findConversionByName("mo5-map-to-bmp");
  ASSERT_NE(row, nullptr);
  // Runs the table's entry on a path, so opening the input and naming the output are tested too:
  // stripes.bmp must appear beside stripes.map.
  auto s = runConversionEntry(ctx, row->entry, mapPath, false, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, status::kEndOfInput) << host.joined();
  EXPECT_EQ(host.lines.at(1), "Debut de conversion Thomson : map ---> bmp");
  EXPECT_EQ(host.lines.back(), "Conversion terminee sans erreur");

  // Red on white left, orange on light blue right; stripes 8 pixels wide.
  std::string seen = readWithPillow(dir.file("stripes.bmp"),
                                    {{0, 0}, {8, 0}, {159, 199}, {160, 0}, {168, 0}, {319, 199}});
  // Pillow gives red first while the file stores blue first, so kOrange, {0, 191, 255}, reads
  // 255,191,0. Point (159, 199) has (159 + 199) / 8 = 44, even, so it is foreground red.
  EXPECT_EQ(seen, "320 200 RGB 255,0,0 255,255,255 255,0,0 255,191,0 191,191,255 255,191,0");
}

TEST(MapToBmpOutside, SamplePictureConvertsAndPillowReadsIt) {
  std::string sample = std::string(FERROTAPE_SOURCE_DIR) + "/samples/picture.map";
  ASSERT_TRUE(test::fileExists(sample)) << sample;
  test::TempDir dir;
  std::string mapPath = dir.file("picture.map");
  // The sample is copied to the temporary folder because the bitmap is written beside its input.
  test::writeFile(mapPath, test::readFile(sample));
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  auto s = runConversionEntry(ctx, findConversion(718)->entry, mapPath, false, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, status::kEndOfInput) << host.joined();
  EXPECT_TRUE(contains(host.lines, countLine("forme", 8000, 8000))) << host.joined();
  EXPECT_TRUE(contains(host.lines, countLine("couleur", 8000, 8000))) << host.joined();
  // Diagonal stripes; foreground in 8 saturated bands from the top, background in 8 pastel
  // bands from the left.
  std::string seen =
      readWithPillow(dir.file("picture.bmp"), {{0, 0}, {8, 0}, {319, 199}, {300, 100}, {312, 100}});
  EXPECT_EQ(seen, "320 200 RGB 0,0,0 191,191,191 255,255,255 0,0,255 255,191,0");
}

// Ties number, label, name, function and kind of the table row together. EXPECT_STREQ compares the
// texts, not the pointers, and the last check sees that 717 still leads to its own conversion.
TEST(MapToBmpBinding, Selection718IsBoundBesideTheRawImageConversion) {
  const ConversionInfo* row = findConversion(718);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->label, "map>bmp");
  EXPECT_STREQ(row->name, "mo5-map-to-bmp");
  EXPECT_EQ(row->entry, &thomsonMapToBmp);
  EXPECT_EQ(row->kind, ConversionKind::MapToBmp);
  EXPECT_STREQ(findConversion(717)->name, "mo5-k7-to-raw");
}

}  // namespace
}  // namespace ferrotape
