/*
 * Converts listings to BASICODE images and images back to listings, and compares the bytes, the
 * status and the log lines. Two small wrappers run the converters; tables of cases feed the
 * parameterized tests, and the round trips hand the output of one wrapper to the other. Status -1
 * means the conversion ran to its end, even if it left bytes out and counted errors. The reader's
 * failures are -40 for a wrong start byte, -31 for an image that ends too soon and -41 for a wrong
 * check byte. The last test runs the program itself on files in a temporary directory.
 */
#include "vg5000/basicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "core/conversion_run.h"
#include "support/conversion_support.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::bytesOf;
using test::convert;
using test::hex;
using test::logHas;
using test::Outcome;

Outcome textToImage(const Bytes& text) {
  return convert(basicodeTextToK7, text, "prog.txt", "prog.k7");
}
Outcome imageToText(const Bytes& image) {
  return convert(basicodeK7ToText, image, "prog.k7", "prog.txt");
}

struct ImageCase {
  const char* name;
  std::string text;
  const char* image;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// type. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class BasicodeImage : public testing::TestWithParam<ImageCase> {};

TEST_P(BasicodeImage, IsWrittenByteForByte) {
  const ImageCase& c = GetParam();
  Outcome o = textToImage(bytesOf(c.text));
  ASSERT_EQ(o.status, -1);
  EXPECT_EQ(o.output, hex(c.image));
  char line[32];
  // The check byte is the last but one, before the 0xFF trailer. On an empty output the index
  // wraps round and at() throws, so the test fails instead of reading out of bounds.
  std::snprintf(line, sizeof line, "checksum=%02x", o.output.at(o.output.size() - 2));
  EXPECT_TRUE(logHas(o, line));
  EXPECT_TRUE(logHas(o, "Conversion terminee sans erreur"));
}

// Characters are stored with bit 7 set ('1', 0x31, becomes 0xB1), and a CR LF pair, a lone LF or a
// lone CR each become one 0x8D. For "10" the check byte is 0x82 ^ 0xB1 = 0x33, ^ 0xB0 = 0x83, ^
// 0x83 = 0x00.
INSTANTIATE_TEST_SUITE_P(
    Examples, BasicodeImage,
    testing::Values(
        // The check byte is the exclusive-or from 0x82 through 0x83 as stored.
        ImageCase{"SingleDigit", "1", "82 B1 83 B0 FF"},
        // Even length: bit 7 of the check byte is clear, and it is stored so.
        ImageCase{"TwoDigits", "10", "82 B1 B0 83 00 FF"},
        ImageCase{"CrLfLines", "10 A\r\n20 B\r\n", "82 B1 B0 A0 C1 8D B2 B0 A0 C2 8D 83 01 FF"},
        // A listing saved on Linux keeps its lines apart.
        ImageCase{"LoneLineFeeds", "10 A\n20 B\n", "82 B1 B0 A0 C1 8D B2 B0 A0 C2 8D 83 01 FF"},
        ImageCase{"LoneCarriageReturns", "1\r2\r", "82 B1 8D B2 8D 83 02 FF"},
        ImageCase{"BlankLinesKept", "1\r\n\r\n2", "82 B1 8D 8D B2 83 02 FF"},
        ImageCase{"EightBitCharacterStoredUnchanged", "1\xC1", "82 B1 C1 83 71 FF"}),
    [](const testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

// The literal is split after \x83 because a hex escape takes in every hex digit that follows, and
// B is one.
TEST(BasicodeText, CharacterThatWouldEndTheProgramIsLeftOutAndCounted) {
  // 0x83 would be stored as the end byte: the byte is left out. 0x03 is a control character:
  // its whole line is.
  Outcome o =
      textToImage(bytesOf("1A\x83"
                          "B\n2\x03\n3C"));
  ASSERT_EQ(o.status, -1);
  // The dropped line takes its line end with it, so a single 0x8D parts 1AB from 3C. What was left
  // out does not enter the check byte: 0x4E is the exclusive-or of the stored bytes alone.
  EXPECT_EQ(o.output, hex("82 B1 C1 C2 8D B3 C3 83 4E FF"));
  EXPECT_EQ(o.errorCount, 2);
  // Positions count from 0 and lines from 1: the byte at position 2 is the third one.
  EXPECT_TRUE(logHas(o, "Octet 0x83 ignore a la position 2 : il terminerait le programme"));
  EXPECT_TRUE(logHas(o, "Ligne 2 du fichier ignoree : caractere de controle 0x03"));
  EXPECT_EQ(o.log.back(), "Conversion terminee avec des erreurs");
  Outcome back = imageToText(o.output);
  EXPECT_EQ(back.status, -1);
  EXPECT_EQ(back.output, bytesOf("1AB\r\n3C"));
}

TEST(BasicodeText, OpeningLineComesFirst) {
  Outcome o = textToImage(bytesOf("A"));
  ASSERT_GE(o.log.size(), 2u);
  EXPECT_EQ(o.log[1], "Debut conversion cassette VG5000 BASICODE : txt ---> k7");
}

struct ReadCase {
  const char* name;
  const char* image;
  StatusCode status;
  // Expected even when the status is an error: text read before the failure stays in the output.
  std::string text;
  const char* checkLine;  // nullptr when no check line is expected
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class BasicodeRead : public testing::TestWithParam<ReadCase> {};

TEST_P(BasicodeRead, GivesTheTextAndStatus) {
  const ReadCase& c = GetParam();
  Outcome o = imageToText(hex(c.image));
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.output, bytesOf(c.text));
  ASSERT_GE(o.log.size(), 2u);
  EXPECT_EQ(o.log[1], "Debut conversion cassette VG5000 BASICODE : k7 ---> txt");
  // A conversion that stops before it has a check byte to compare must log no checksum line at
  // all, whatever its values.
  if (c.checkLine != nullptr)
    EXPECT_TRUE(logHas(o, c.checkLine));
  else
    EXPECT_EQ(std::count_if(o.log.begin(), o.log.end(),
                            [](const std::string& l) { return l.starts_with("checksum="); }),
              0);
}

// The end byte is matched on all eight bits, so 0x03 is plain text: 0x82 ^ 0x03 ^ 0xC1 ^ 0x83 =
// 0xC3. The check byte is compared on all eight bits too, which is why 0x82 against 0x02 gives
// -41.
INSTANTIATE_TEST_SUITE_P(
    Images, BasicodeRead,
    testing::Values(
        ReadCase{"SingleLetter", "82 C1 83 C0 FF", -1, "A", "checksum=c0 sum=c0"},
        ReadCase{"EvenLengthWithClearBit7", "82 C1 C2 83 02 FF", -1, "AB", "checksum=02 sum=02"},
        // What the writer used to store for an even length: bit 7 set.
        ReadCase{"EvenLengthWithBit7Set", "82 C1 C2 83 82 FF", -41, "AB", "checksum=82 sum=02"},
        ReadCase{"CarriageReturnGainsLineFeed", "82 B1 8D B2 8D 83 02 FF", -1, "1\r\n2\r\n",
                 "checksum=02 sum=02"},
        ReadCase{"ByteWithoutBit7EndsNothing", "82 03 C1 83 C3 FF", -1,
                 "\x03"
                 "A",
                 "checksum=c3 sum=c3"},
        ReadCase{"BytesAfterTheCheckByteIgnored", "82 C1 83 C0 12 34 83", -1, "A",
                 "checksum=c0 sum=c0"},
        ReadCase{"NothingAfterTheCheckByte", "82 C1 83 C0", -1, "A", "checksum=c0 sum=c0"},
        ReadCase{"WrongStartByte", "02 C1 83 C0 FF", -40, "", nullptr},
        ReadCase{"EmptyImage", "", -31, "", nullptr},
        ReadCase{"StartByteOnly", "82", -31, "", nullptr},
        ReadCase{"NoEndByte", "82 C1 C2", -31, "AB", nullptr},
        ReadCase{"NoCheckByte", "82 C1 83", -31, "A", nullptr},
        ReadCase{"WrongCheckByteKeepsTheText", "82 C1 C2 83 03 FF", -41, "AB",
                 "checksum=03 sum=02"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(BasicodeRead, ErrorsAreReportedWithTheirMessages) {
  struct Row {
    const char* image;
    const char* message;
  };
  for (const Row& row : {Row{"02", "Erreur identifiant Basicode incorrect"},
                         Row{"82 C1 83 00", "Erreur de checksum dans le programme Basicode"},
                         Row{"82 C1", "Erreur fin du fichier a convertir prematuree"}}) {
    Outcome o = imageToText(hex(row.image));
    ASSERT_GE(o.log.size(), 2u) << row.image;
    // The reason is logged just before the closing line. The size check above keeps the index from
    // wrapping round on a short log.
    EXPECT_EQ(o.log[o.log.size() - 2], row.message) << row.image;
    EXPECT_EQ(o.log.back(), "Conversion abandonnee pour cause d'erreur.") << row.image;
  }
}

// Any bytes as an image: one of the four ends, and never more text than the image held.
TEST(BasicodeRead, AnyBytesEndInAKnownStatus) {
  // The fixed seed gives the same images on every run, so a failing trial number can be repeated.
  std::mt19937 random(99);
  // About half the bytes are drawn from this list, which holds the start and end bytes; purely
  // random bytes would often contain no end byte.
  const std::uint8_t common[] = {0x82, 0x83, 0x8D, 0x03, 0xC1, 0x00, 0xFF};
  for (int trial = 0; trial < 200; ++trial) {
    Bytes image;
    std::size_t length = random() % 64;
    for (std::size_t i = 0; i < length; ++i)
      image.push_back(random() % 2 ? common[random() % sizeof common]
                                   : static_cast<std::uint8_t>(random()));
    // Even trials get a valid start byte to reach the code behind that first check; odd ones
    // mostly stop at -40.
    if (trial % 2 == 0 && !image.empty()) image[0] = 0x82;
    Outcome o = imageToText(image);
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_TRUE(o.status == -1 || o.status == -40 || o.status == -41 || o.status == -31)
        << *o.status;
    // A stored 0x8D reads back as CR LF, so the text can outgrow the image: the four bytes 82 8D
    // 8D 8D give six of text.
    EXPECT_LE(o.output.size(), 2 * image.size());
  }
}

// Lines of every length from 0 to 40 (odd and even, so both values of the check byte's bit 7),
// of printable characters, with and without a last line end, survive the trip listing ->
// image -> listing byte for byte.
TEST(BasicodeRoundTrip, ListingComesBackByteForByte) {
  std::mt19937 random(1234);
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text = "10 ";
    // The range is 0x20 to 0x7E. A control character would cost the whole line, and a character
    // with bit 7 set would come back without it.
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(0x20 + random() % 0x5F);
    text += "\r\n20 END";
    // Lengths divisible by 3 go without a last line end; since 3 is odd, both endings meet odd and
    // even lengths.
    if (length % 3 != 0) text += "\r\n";
    Outcome image = textToImage(bytesOf(text));
    ASSERT_EQ(image.status, -1) << length;
    Outcome back = imageToText(image.output);
    EXPECT_EQ(back.status, -1) << "length " << length;
    EXPECT_EQ(back.output, bytesOf(text)) << "length " << length;
  }
}

TEST(BasicodeRoundTrip, ListingOfAProgramComesBackByteForByte) {
  // Lines end in CR LF because that is what the reader writes; a listing with lone LFs would not
  // come back identical.
  const std::string listing =
      "1000 A=100:GOTO 20:REM BASICODE\r\n"
      "1010 PRINT \"HELLO, WORLD\";\r\n"
      "1020 FOR I=1 TO 10:PRINT I*I:NEXT I\r\n"
      "1030 IF A<>0 THEN A$=\"<>\":GOSUB 100\r\n"
      "32767 END\r\n";
  Outcome image = textToImage(bytesOf(listing));
  ASSERT_EQ(image.status, -1);
  EXPECT_EQ(image.output.front(), 0x82);
  EXPECT_EQ(image.output.back(), 0xFF);
  Outcome back = imageToText(image.output);
  EXPECT_EQ(back.status, -1);
  EXPECT_EQ(back.output, bytesOf(listing));
}

// Both directions by their command-line names: the listing comes back byte for byte.
TEST(BasicodeRoundTrip, CommandLineRunsBothDirections) {
  test::TempDir dir;
  const std::string listing = "10 PRINT \"BASICODE\"\r\n20 GOTO 10\r\n";
  test::writeFile(dir.file("cli.txt"), listing);
  std::string bin = test::ferrotapeBinary();
  std::string log;
  ASSERT_EQ(
      test::runCommand(bin + " vg5000-txt-to-bcode " + dir.file("cli.txt") + " </dev/null", &log),
      0)
      << log;
  // The first run named its output cli.k7 after its input. This one goes back to cli.txt, which
  // already exists, hence --yes.
  ASSERT_EQ(test::runCommand(
                bin + " --yes vg5000-bcode-to-txt " + dir.file("cli.k7") + " </dev/null", &log),
            0)
      << log;
  EXPECT_EQ(test::readFile(dir.file("cli.txt")), bytesOf(listing));
}

}  // namespace
}  // namespace ferrotape
