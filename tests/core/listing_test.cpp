// Listings as people write them, read by both listing conversions: the Alice tokeniser (707)
// and the BASICODE writer (703) apply the same rules to the lines of a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/conversions.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

constexpr int kAlice = 707;
constexpr int kBasicode = 703;

struct Outcome {
  std::optional<StatusCode> status;
  Bytes image;
  bool outputExists = false;
  std::vector<std::string> log;
  int errorCount = 0;
};

Outcome convert(int selection, std::string_view listing) {
  test::TempDir dir;
  test::writeFile(dir.file("prog.txt"), listing);
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.sourceDirectory = dir.path();
  Outcome out;
  out.status = runConversion(ctx, selection, dir.file("prog.txt"), ConversionOptions{});
  out.outputExists = test::fileExists(dir.file("prog.k7"));
  out.image = test::readFile(dir.file("prog.k7"));
  out.log = host.lines;
  out.errorCount = ctx.errorCount;
  return out;
}

bool logHas(const Outcome& o, std::string_view line) {
  return std::find(o.log.begin(), o.log.end(), line) != o.log.end();
}

// The program lines an image holds, as "number text", in stored order. Alice: the line blocks
// of the ALK7 records (statements here hold no keyword, so the tokens are the text).
std::vector<std::string> aliceLines(const Bytes& image) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at + 22 <= image.size();) {
    const int type = image[at + 18];
    const std::size_t n = image[at + 19];
    if (at + 22 + n > image.size()) break;
    const auto* p = image.data() + at + 20;
    if (type == 0x01 && n >= 5) {
      std::string text(p + 4, p + n - 1);
      lines.push_back(std::to_string(p[2] << 8 | p[3]) + " " + text);
    }
    at += 22 + n;
  }
  return lines;
}

// BASICODE: the text between the start and end bytes, bit 7 cleared, cut at carriage returns.
std::vector<std::string> basicodeLines(const Bytes& image) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 1; i < image.size() && image[i] != 0x83; ++i) {
    char c = static_cast<char>(image[i] & 0x7F);
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> storedLines(int selection, const Bytes& image) {
  return selection == kAlice ? aliceLines(image) : basicodeLines(image);
}

struct ListingCase {
  const char* name;
  std::string listing;
  std::vector<std::string> lines;  // stored, in order
  int errors;
  const char* logLine;  // nullptr: none expected
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class Listing : public testing::TestWithParam<std::tuple<int, ListingCase>> {};

TEST_P(Listing, StoresTheLinesTheMachineWould) {
  const auto& [selection, c] = GetParam();
  Outcome o = convert(selection, c.listing);
  ASSERT_EQ(o.status, -1);
  EXPECT_EQ(storedLines(selection, o.image), c.lines);
  EXPECT_EQ(o.errorCount, c.errors);
  if (c.logLine != nullptr) {
    EXPECT_TRUE(logHas(o, c.logLine)) << c.logLine;
  }
  EXPECT_EQ(o.log.back(), c.errors > 0 ? "Conversion terminee avec des erreurs"
                                       : "Conversion terminee sans erreur");
}

const ListingCase kCases[] = {
    {"ByteOrderMarkSkipped",
     "\xEF\xBB\xBF"
     "10 A\n20 B\n",
     {"10 A", "20 B"},
     0,
     nullptr},
    {"LineWithoutNumber",
     "10 A\nB\n20 C\n",
     {"10 A", "20 C"},
     1,
     "Ligne 2 du fichier ignoree : pas de numero de ligne"},
    {"NegativeNumber",
     "-1 A\n10 B\n",
     {"10 B"},
     1,
     "Ligne 1 du fichier ignoree : pas de numero de ligne"},
    {"NumberAboveTheRange",
     "10 A\n64000 B\n",
     {"10 A"},
     1,
     "Ligne 2 du fichier ignoree : numero de ligne au-dela de 63999"},
    {"HugeNumber",
     "99999999999999999999 A\n10 B\n",
     {"10 B"},
     1,
     "Ligne 1 du fichier ignoree : numero de ligne au-dela de 63999"},
    {"EdgesOfTheRange", "0 A\n63999 B\n", {"0 A", "63999 B"}, 0, nullptr},
    {"NulInALine",
     std::string("10 A\n20 B\0C\n30 D\n", 17),
     {"10 A", "30 D"},
     1,
     "Ligne 2 du fichier ignoree : caractere de controle 0x00"},
    {"EscapeSequence",
     "10 A\x1B[0m\n20 B\n",
     {"20 B"},
     1,
     "Ligne 1 du fichier ignoree : caractere de controle 0x1b"},
    {"Delete",
     "10 A\x7F\n20 B\n",
     {"20 B"},
     1,
     "Ligne 1 du fichier ignoree : caractere de controle 0x7f"},
    // A few stray bytes cost their lines only; the file is still read as text.
    {"SevenStrayBytes",
     std::string("10 A\n20 \0\0\0\0\0\0\0\n30 B\n", 20),
     {"10 A", "30 B"},
     1,
     nullptr},
    {"TabKept", "10 A\tB\n", {"10 A\tB"}, 0, nullptr},
    {"PlacesCountedWithCrLfAndMark",
     "\xEF\xBB\xBF"
     "10 A\r\nX\r\n20 B",
     {"10 A", "20 B"},
     1,
     "Ligne 2 du fichier ignoree : pas de numero de ligne"},
    {"OutOfOrder",
     "20 B\n10 A\n30 C\n",
     {"10 A", "20 B", "30 C"},
     0,
     "Ligne 10 hors d'ordre (ligne 2 du fichier) : rangee avant la ligne 20"},
    {"OutOfOrderFarBack",
     "10 A\n30 C\n50 E\n20 B\n",
     {"10 A", "20 B", "30 C", "50 E"},
     0,
     "Ligne 20 hors d'ordre (ligne 4 du fichier) : rangee avant la ligne 30"},
    {"GivenTwiceLastWins",
     "10 A\n20 B\n10 C\n",
     {"10 C", "20 B"},
     0,
     "Ligne 10 donnee de nouveau (ligne 3 du fichier) : la derniere est gardee"},
};

INSTANTIATE_TEST_SUITE_P(
    Both, Listing, testing::Combine(testing::Values(kAlice, kBasicode), testing::ValuesIn(kCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == kAlice ? "Alice" : "Basicode") +
             std::get<1>(info.param).name;
    });

// A sorted, well-formed listing gives no log line about places and no error.
TEST(ListingOrder, WellFormedListingIsStoredAsWritten) {
  for (int selection : {kAlice, kBasicode}) {
    Outcome o = convert(selection, "10 A\r\n20 B\r\n30 C\r\n");
    ASSERT_EQ(o.status, -1);
    EXPECT_EQ(storedLines(selection, o.image), (std::vector<std::string>{"10 A", "20 B", "30 C"}));
    for (const std::string& line : o.log) EXPECT_EQ(line.find("Ligne"), std::string::npos) << line;
  }
}

TEST(ListingOrder, EveryLineLeftOutGivesNoImage) {
  for (int selection : {kAlice, kBasicode}) {
    Outcome o = convert(selection, "A\nB\n");
    EXPECT_EQ(o.status, -98) << selection;
    EXPECT_TRUE(o.image.empty()) << selection;
    EXPECT_EQ(o.errorCount, 2) << selection;
  }
}

// BASICODE keeps blank lines; a line moved ahead of others takes a line end even when it had
// none in the file, and the last line stored keeps the file's last line end or its lack.
TEST(ListingOrder, BasicodeLineEndsFollowTheStoredOrder) {
  Outcome o = convert(kBasicode, "20 B\r\n\r\n10 A");
  ASSERT_EQ(o.status, -1);
  EXPECT_EQ(o.image, test::hex("82 B1 B0 A0 C1 8D B2 B0 A0 C2 8D 8D 83 8C FF"));
}

// Not a listing at all: a picture, random bytes, text in UTF-16. Refused whole, no image left.
TEST(ListingRefusal, FileThatIsPlainlyNotTextIsRefused) {
  Bytes bmp = {'B', 'M', 0x36, 0x0C, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0};
  for (int i = 0; i < 1000; ++i) bmp.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 0xFF));
  Bytes random(2000);
  std::mt19937 gen(5);
  for (auto& b : random) b = static_cast<std::uint8_t>(gen());
  Bytes utf16 = {0xFF, 0xFE};
  for (char c : std::string("10 PRINT \"A\"\r\n20 GOTO 10\r\n")) {
    utf16.push_back(static_cast<std::uint8_t>(c));
    utf16.push_back(0);
  }
  for (int selection : {kAlice, kBasicode})
    for (const Bytes& file : {bmp, random, utf16}) {
      Outcome o = convert(selection, std::string(file.begin(), file.end()));
      EXPECT_EQ(o.status, -83) << selection;
      EXPECT_FALSE(o.outputExists) << selection;
      EXPECT_TRUE(logHas(o, "Erreur le fichier en entree n'est pas un texte")) << selection;
    }
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// Alice: every link is a 16-bit address from 0x3346, so the program and its closing zero link
// end at 0xFFFF at most: 52410 bytes. One byte more is refused, never wrapped.
TEST(ListingSize, AliceProgramMustEndWithinTheAddressSpace) {
  // 205 lines of 255 bytes (250 tokens "+") and one of 133: 52408 bytes, 52410 with the end.
  std::string listing;
  for (int i = 1; i <= 205; ++i) listing += std::to_string(i) + " " + repeated('+', 250) + "\n";
  Outcome fits = convert(kAlice, listing + "300 " + repeated('+', 128) + "\n");
  ASSERT_EQ(fits.status, -1);
  ASSERT_GE(fits.image.size(), 22u + 15u);
  EXPECT_EQ(fits.image[20 + 13] << 8 | fits.image[20 + 14], 52410);
  Outcome over = convert(kAlice, listing + "300 " + repeated('+', 129) + "\n");
  EXPECT_EQ(over.status, -84);
  EXPECT_FALSE(over.outputExists);
  EXPECT_TRUE(logHas(over, "Erreur programme trop long pour la memoire de la machine"));
  // A line given again replaces the earlier one: the program is measured as held.
  Outcome replaced = convert(kAlice, listing + "1 END\n" + "300 " + repeated('+', 129) + "\n");
  EXPECT_EQ(replaced.status, -1);
}

// BASICODE: at most 65535 bytes of text between the start and end bytes.
TEST(ListingSize, BasicodeTextFitsSixteenBits) {
  const std::string line = "1 " + repeated('A', 65533);
  Outcome fits = convert(kBasicode, line);
  ASSERT_EQ(fits.status, -1);
  EXPECT_EQ(fits.image.size(), 65535u + 4u);
  for (const std::string& listing : {line + "\n", line + "A", "0 A\n" + line}) {
    Outcome over = convert(kBasicode, listing);
    EXPECT_EQ(over.status, -84) << listing.size();
    EXPECT_FALSE(over.outputExists) << listing.size();
  }
}

}  // namespace
}  // namespace ferrotape
