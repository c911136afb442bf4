/*
 * Checks the conversion of a BASIC listing into an ALK7 tape image, from single tokens up to whole
 * records, then feeds such images to the playback and decoding conversions. Most tests call
 * convertListing, which runs the conversion in its own directory and returns an Outcome, then
 * parseRecords, which checks each record's frame while splitting the image. The images are
 * expected to hold a name block, one data block per stored line, a data block with the zero link
 * and an end block, and lineBlocks relies on that order to pick out the lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "alice/alice.h"
#include "alice/alice_basic.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::hex;

// Each char converts modulo 256, so a byte such as \xC3 in a name compares equal to the payload
// byte C3 even where char is signed.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Copies of what a run produced, since the directory, host and context are local to
// convertListing.
struct Outcome {
  // The tests expect -1 from a conversion that ran to its end and -98 from a listing without a
  // usable line.
  std::optional<StatusCode> status;
  Bytes image;
  std::vector<std::string> log;
  // Counts lines left out. It is separate from status: a run that drops one line still ends with
  // -1 and has 1 here.
  int errorCount = 0;
  // Tells a missing output file from an empty one, which image alone cannot do.
  bool outputExists = false;
};

// Converts a listing held in a file named inputName, as the front ends run it.
Outcome convertListing(std::string_view listing, const std::string& inputName = "prog.txt") {
  test::TempDir dir;
  test::writeFile(dir.file(inputName), listing);
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.sourceDirectory = dir.path();
  Outcome out;
  out.status = runConversionEntry(ctx, aliceTextToK7, dir.file(inputName), false, false);
  // The path is derived from the input name, so names without an extension or with several dots
  // find their output as well.
  std::string outputPath = deriveOutputPath(dir.file(inputName), ".k7");
  out.outputExists = test::fileExists(outputPath);
  out.image = test::readFile(outputPath);
  out.log = host.lines;
  out.errorCount = ctx.errorCount;
  return out;
}

// One record of 22 + n bytes: the letters ALK7, a zero word, silence and sync as little-endian
// words, then 55 3C, type, length n, n payload bytes, checksum and a closing 55. The silence is in
// samples, the sync in leader bytes.
struct Record {
  std::int32_t silence = 0;
  std::int32_t sync = 0;
  int type = 0;
  Bytes payload;
  int checksum = 0;
};

// Splits an image into its ALK7 records, checking the frame of each.
std::vector<Record> parseRecords(const Bytes& image) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (at < image.size()) {
    // 22 bytes is a record with an empty payload: 16 of head, 4 up to the length, then checksum
    // and closing 55. Testing the size first also keeps the comparison of the four letters inside
    // the image.
    if (image.size() - at < 22 ||
        !std::equal(image.begin() + at, image.begin() + at + 4, bytesOf("ALK7").begin())) {
      // The function returns a value, so the fatal ASSERT macros cannot be used here. The failure
      // is noted and the records read so far are returned; callers check the count they need.
      ADD_FAILURE() << "no record at offset " << at;
      return out;
    }
    Record r;
    EXPECT_EQ(test::le32(image, at + 4), 0u) << "reserved word at " << at;
    r.silence = static_cast<std::int32_t>(test::le32(image, at + 8));
    r.sync = static_cast<std::int32_t>(test::le32(image, at + 12));
    EXPECT_EQ(image[at + 16], 0x55);
    EXPECT_EQ(image[at + 17], 0x3C);
    r.type = image[at + 18];
    std::size_t n = image[at + 19];
    // The length byte is known by now, so the whole record can be checked before its payload is
    // copied: n = 15 needs 37 bytes from the record's start.
    if (image.size() < at + 22 + n) {
      ADD_FAILURE() << "record cut at offset " << at;
      return out;
    }
    r.payload.assign(image.begin() + at + 20, image.begin() + at + 20 + n);
    r.checksum = image[at + 20 + n];
    unsigned sum = static_cast<unsigned>(r.type) + static_cast<unsigned>(n);
    for (auto b : r.payload) sum += b;
    EXPECT_EQ(r.checksum, static_cast<int>(sum & 0xFF)) << "checksum of record at " << at;
    EXPECT_EQ(image[at + 21 + n], 0x55);
    out.push_back(r);
    at += 22 + n;
  }
  return out;
}

// The line blocks of an image: every data block but the last (the end of the program).
std::vector<Record> lineBlocks(const std::vector<Record>& records) {
  std::vector<Record> out;
  // Skips the name block at index 0 and the last two records, the zero link and the end block: of
  // 5 records, 1 and 2 are kept. Adding 2 to i instead of subtracting it from the unsigned size
  // avoids a wrap when there are fewer than two records.
  for (std::size_t i = 1; i + 2 < records.size(); ++i) out.push_back(records[i]);
  return out;
}

// Checks on the way that the returned count matches the bytes written, so each token test covers
// both results.
Bytes tokensOf(std::string_view text) {
  std::vector<std::uint8_t> tokens;
  std::size_t n = tokenizeAliceLine(text, tokens);
  EXPECT_EQ(n, tokens.size());
  return tokens;
}

// A token is 0x80 plus the keyword's place in the table: FOR at 0 gives 80, MEM at 72 gives C8.
// Tokenizing each word alone shows that no other entry captures it or a part of it, as INT could
// inside PRINT.
TEST(AliceKeywords, EachKeywordAloneBecomesItsOwnToken) {
  for (std::size_t i = 0; i < alice::kKeywords.size(); ++i)
    EXPECT_EQ(tokensOf(alice::kKeywords[i]), Bytes{static_cast<std::uint8_t>(0x80 + i)})
        << alice::kKeywords[i];
}

// The test above takes its expected values from the table itself and would accept a reordered one.
// These rows tie places to fixed token numbers, so a word inserted or moved in the table shows up
// here.
TEST(AliceKeywords, TableHoldsTheInterpreterTokens) {
  // With 73 entries the highest row, C8, reads index 72, the last valid one, so this has to hold
  // before the loop.
  ASSERT_EQ(alice::kKeywords.size(), 73u);
  struct Row {
    int token;
    const char* word;
  };
  for (const Row& row :
       {Row{0x80, "FOR"}, Row{0x83, "REM"}, Row{0x85, "DATA"}, Row{0x86, "PRINT"},
        Row{0x8F, "RESTORE"}, Row{0x97, "CLOAD"}, Row{0x9A, "LPRINT"}, Row{0x9F, "EXEC"},
        Row{0xA1, "TAB("}, Row{0xA7, "+"}, Row{0xAD, "OR"}, Row{0xAE, ">"}, Row{0xAF, "="},
        Row{0xB0, "<"}, Row{0xB2, "INT"}, Row{0xBF, "VAL"}, Row{0xC3, "RIGHT$"},
        Row{0xC7, "INKEY$"}, Row{0xC8, "MEM"}})
    EXPECT_EQ(alice::kKeywords[static_cast<std::size_t>(row.token - 0x80)], row.word) << row.word;
}

// The name becomes part of the test's name, where GoogleTest wants letters and digits and no
// duplicates. The expected tokens are written as hex text.
struct TokenCase {
  const char* name;
  std::string text;
  const char* tokens;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TokenCase. It prints the case's name instead of a dump of the struct.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class AliceTokenizer : public testing::TestWithParam<TokenCase> {};

TEST_P(AliceTokenizer, GivesTheseBytes) {
  EXPECT_EQ(tokensOf(GetParam().text), hex(GetParam().tokens));
}

// Keywords are matched wherever they stand, with no regard for word limits: HORSE becomes H, the
// token AD of OR, S, E. Text stays plain between quotes, and after REM or DATA up to the end of
// the line, so a colon does not end DATA. What counts is the keyword found, not the byte: an 83
// already in the text equals the REM token but does not stop PRINT from being coded.
INSTANTIATE_TEST_SUITE_P(
    Statements, AliceTokenizer,
    testing::Values(
        TokenCase{"Empty", "", ""},
        TokenCase{"QuotedTextAndGoto", "PRINT \"A\":GOTO 10", "86 20 22 41 22 3A 81 20 31 30"},
        TokenCase{"RemKeepsTheRestPlain", "REM GOTO", "83 20 47 4F 54 4F"},
        TokenCase{"DataKeepsColonsAndKeywordsPlain", "DATA 1,2:PRINT",
                  "85 20 31 2C 32 3A 50 52 49 4E 54"},
        TokenCase{"KeywordBetweenQuotesStaysPlain", "A=\"PRINT\"", "41 AF 22 50 52 49 4E 54 22"},
        TokenCase{"ClosingQuoteEndsThePlainText", "\"A\"PRINT", "22 41 22 86"},
        TokenCase{"RemBetweenQuotesIsNoRem", "\"REM\"PRINT", "22 52 45 4D 22 86"},
        TokenCase{"QuoteAfterRemStaysPlain", "REM \"A\"PRINT", "83 20 22 41 22 50 52 49 4E 54"},
        TokenCase{"GreaterOrEqual", "A>=B", "41 AE AF 42"},
        TokenCase{"LowerCaseStaysPlain", "print", "70 72 69 6E 74"},
        TokenCase{"KeywordInsideAName", "HORSE", "48 AD 53 45"},
        TokenCase{"TabKeepsItsParenthesis", "TAB(3)", "A1 33 29"},
        TokenCase{"TabWithoutParenthesisIsPlain", "TAB 3", "54 41 42 20 33"},
        TokenCase{"KeywordCutByTheEndIsPlain", "GOT", "47 4F 54"},
        TokenCase{"PrintBeforeInt", "PRINT", "86"},
        TokenCase{"RemByteInTheTextIsNoRem", "\x83PRINT", "83 86"},
        TokenCase{"EightBitAndControlBytesCopied", "\x01\xE9\x7F", "01 E9 7F"},
        TokenCase{"ForLoop", "FOR I=1 TO 10 STEP 2", "80 20 49 AF 31 20 A2 20 31 30 20 A5 20 32"},
        TokenCase{"Functions", "A$=LEFT$(B$,2)+CHR$(65)",
                  "41 24 AF C2 28 42 24 2C 32 29 A7 C1 28 36 35 29"}),
    [](const testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

// A small listing, every byte of its image worked out by hand: links are the addresses of the
// next line from 0x3346 on, the name block holds the program's length (21) at bytes 13-14.
TEST(AliceListing, SmallListingGivesTheseRecords) {
  Outcome o = convertListing("10 PRINT\"HI\"\r\n20 GOTO 10\r\n", "hi.txt");
  ASSERT_EQ(o.status, -1);
  Bytes expected = hex(
      // name block: 882000 samples of silence, 128 leader bytes
      "41 4C 4B 37 00 00 00 00 50 75 0D 00 80 00 00 00 55 3C 00 0F"
      " 48 49 2E 4B 37 20 20 20 00 00 00 00 00 00 15 C5 55"
      // line 10: link 0x3350, PRINT "HI"; 16000 samples, 128 leader bytes
      " 41 4C 4B 37 00 00 00 00 80 3E 00 00 80 00 00 00 55 3C 01 0A"
      " 33 50 00 0A 86 22 48 49 22 00 F3 55"
      // line 20: link 0x3359, GOTO 10
      " 41 4C 4B 37 00 00 00 00 80 00 00 00 00 00 00 00 55 3C 01 09"
      " 33 59 00 14 81 20 31 30 00 AC 55"
      // end of the program, then the end block
      " 41 4C 4B 37 00 00 00 00 80 00 00 00 00 00 00 00 55 3C 01 02 00 00 03 55"
      " 41 4C 4B 37 00 00 00 00 80 00 00 00 00 00 00 00 55 3C FF 00 FF 55");
  EXPECT_EQ(o.image, expected);
  // The log is in single-byte characters, \xE0 being the à of Windows-1252. Each listing line is
  // echoed without its line end, and the file name without its extension.
  std::vector<std::string> expectedLog = {"",
                                          "Debut de conversion cassette Alice : txt ---> k7",
                                          "Nom du fichier \xE0 convertir : hi",
                                          "10 PRINT\"HI\"",
                                          "20 GOTO 10",
                                          "",
                                          "Conversion terminee sans erreur"};
  EXPECT_EQ(o.log, expectedLog);
}

TEST(AliceListing, FiveKindsOfBlocksCarryTheirSilenceAndLeader) {
  Outcome o = convertListing("10 CLS\n20 PRINT 1\n30 END\n");
  ASSERT_EQ(o.status, -1);
  auto records = parseRecords(o.image);
  // Stops the test before the loop could index past the six expected rows.
  ASSERT_EQ(records.size(), 6u);
  struct Expected {
    int type;
    std::size_t length;
    std::int32_t silence;
    std::int32_t sync;
  };
  // A line's length is its token bytes plus 5: CLS is one token, so 6, and PRINT 1 is 86 20 31, so
  // 8. Only the first data block after the name block gets 16000 samples and a full leader; the
  // zero link and the end block are timed like the later lines.
  const Expected expected[] = {{0x00, 15, 882000, 128}, {0x01, 6, 16000, 128}, {0x01, 8, 128, 0},
                               {0x01, 6, 128, 0},       {0x01, 2, 128, 0},     {0xFF, 0, 128, 0}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].type, expected[i].type) << "record " << i;
    EXPECT_EQ(records[i].payload.size(), expected[i].length) << "record " << i;
    EXPECT_EQ(records[i].silence, expected[i].silence) << "record " << i;
    EXPECT_EQ(records[i].sync, expected[i].sync) << "record " << i;
  }
  EXPECT_EQ(records[4].payload, hex("00 00"));
  EXPECT_EQ(Bytes(records[0].payload.begin() + 8, records[0].payload.begin() + 13),
            hex("00 00 00 00 00"));
}

// Laid end to end from 0x3346, the line payloads form the program as the machine holds it:
// every link points at the next line, the last at the closing zero link, and the name block
// gives the size of the whole.
TEST(AliceListing, LinksAndLengthDescribeTheProgramInMemory) {
  std::string listing;
  for (int line = 10; line <= 400; line += 10)
    listing += std::to_string(line) + " PRINT \"LINE" + std::string(line % 70 / 10, '*') +
               "\":GOSUB 1000\n";
  Outcome o = convertListing(listing);
  ASSERT_EQ(o.status, -1);
  auto records = parseRecords(o.image);
  // 40 lines plus the name block, the zero link and the end block.
  ASSERT_EQ(records.size(), 43u);

  Bytes memory;
  // Unlike lineBlocks, this keeps the block with the zero link, which belongs to the program in
  // memory and is counted in its length.
  for (std::size_t i = 1; i + 1 < records.size(); ++i)
    memory.insert(memory.end(), records[i].payload.begin(), records[i].payload.end());
  std::size_t at = 0;
  int lines = 0;
  for (;;) {
    ASSERT_LT(at + 1, memory.size());
    unsigned link = memory[at] << 8 | memory[at + 1];
    if (link == 0) break;
    // A link must point past its own line. That makes each pass move forward, so a wrong link
    // cannot keep the loop running for ever.
    ASSERT_GT(link, 0x3346 + at);
    std::size_t next = link - 0x3346;
    // Keeps the read of the byte before next inside memory. A link to the very end gets through
    // here and is caught by the first check of the next pass.
    ASSERT_LE(next, memory.size());
    EXPECT_EQ(memory[next - 1], 0x00) << "line end before " << next;
    EXPECT_EQ(memory[at + 2] << 8 | memory[at + 3], 10 * (lines + 1));
    at = next;
    ++lines;
  }
  EXPECT_EQ(lines, 40);
  // The two zero bytes of the last link must be the end of the program, with nothing after them.
  EXPECT_EQ(at + 2, memory.size());
  const Bytes& name = records[0].payload;
  EXPECT_EQ(static_cast<std::size_t>(name[13] << 8 | name[14]), memory.size());
}

// One listing line and what its data block must hold. The tokens leave out the link, the number
// and the final zero, which the test checks apart.
struct LineCase {
  const char* name;
  std::string line;
  unsigned number;
  const char* tokens;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class AliceLine : public testing::TestWithParam<LineCase> {};

TEST_P(AliceLine, IsStoredWithThisNumberAndText) {
  const LineCase& c = GetParam();
  Outcome o = convertListing(c.line + "\n");
  ASSERT_EQ(o.status, -1);
  auto lines = lineBlocks(parseRecords(o.image));
  ASSERT_EQ(lines.size(), 1u);
  const Bytes& p = lines[0].payload;
  // The slice below drops four bytes in front and one behind, so five is the least it can take. A
  // number alone gives exactly five and an empty slice.
  ASSERT_GE(p.size(), 5u);
  EXPECT_EQ(static_cast<unsigned>(p[2] << 8 | p[3]), c.number);
  EXPECT_EQ(Bytes(p.begin() + 4, p.end() - 1), hex(c.tokens));
  EXPECT_EQ(p.back(), 0x00);
  // With a single line the link points right behind it: 10 PRINT takes 6 bytes, so the link is
  // 334C.
  EXPECT_EQ(static_cast<unsigned>(p[0] << 8 | p[1]), 0x3346 + p.size());
}

// One blank after the number is dropped as a separator, and anything further belongs to the line:
// two blanks leave a 20 and a tab stays as 09. Blanks before the number are skipped. 63999 is
// F9FF, which needs all 16 bits and would come out negative if read as signed.
INSTANTIATE_TEST_SUITE_P(
    Lines, AliceLine,
    testing::Values(
        LineCase{"Blank", "10 PRINT", 10, "86"},
        // 10PRINT"A" used to lose its P and become R, INT, ...
        LineCase{"NoBlankAfterTheNumberKeepsTheKeyword", "10PRINT\"A\"", 10, "86 22 41 22"},
        LineCase{"SecondBlankKept", "10  PRINT", 10, "20 86"},
        LineCase{"TabIsNoBlank", "10\tPRINT", 10, "09 86"}, LineCase{"NumberAlone", "10", 10, ""},
        LineCase{"NumberAndBlankOnly", "10 ", 10, ""},
        LineCase{"LeadingBlanksBeforeTheNumber", "  20 END", 20, "89"},
        LineCase{"HighestNumber", "63999 END", 63999, "89"}, LineCase{"LineZero", "0 END", 0, "89"},
        LineCase{"EightBitBytesCopied", "10 A$=\"\xE9t\xE9\"", 10, "41 24 AF 22 E9 74 E9 22"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(AliceListing, LineEndsOfEveryKindGiveTheSameImage) {
  Outcome reference = convertListing("10 CLS\n20 END\n");
  ASSERT_EQ(reference.status, -1);
  // Blank lines leave no trace in the image or, as the log comparison shows, in the echo. A last
  // line without a line end counts like the others.
  for (const char* listing : {"10 CLS\r\n20 END\r\n", "10 CLS\r20 END\r", "10 CLS\n20 END",
                              "\n\n10 CLS\r\n\r\n\n20 END\r\n\r\n", "10 CLS\n\r\n\r20 END"}) {
    Outcome o = convertListing(listing);
    EXPECT_EQ(o.status, -1) << listing;
    EXPECT_EQ(o.image, reference.image) << listing;
    EXPECT_EQ(o.log, reference.log) << listing;
  }
}

TEST(AliceListing, ListingWithoutLinesGivesNoImage) {
  // The length is given with the last string because a plain literal would stop at its zero byte.
  // A line holding just that byte counts as no line at all.
  for (const std::string& listing :
       {std::string(), std::string("\n"), std::string("\r\n\r\n\n"), std::string("\0\n", 2)}) {
    Outcome o = convertListing(listing);
    EXPECT_EQ(o.status, -98);
    EXPECT_FALSE(o.outputExists);  // a failed conversion leaves no file
    EXPECT_TRUE(o.image.empty());
    ASSERT_GE(o.log.size(), 2u);
    EXPECT_EQ(o.log[o.log.size() - 2], "Erreur aucune ligne valide dans le fichier txt");
  }
}

// Lines of exactly n token bytes: the statement repeats the one-byte token of "+".
std::string lineOfTokens(int number, std::size_t n) {
  return std::to_string(number) + " " + std::string(n, '+');
}

// 250 token bytes plus link, number and final zero make 255, the largest value the one-byte length
// field can hold.
TEST(AliceListing, LineOf250TokenBytesFillsOneBlock) {
  Outcome o = convertListing(lineOfTokens(10, 250) + "\n");
  ASSERT_EQ(o.status, -1);
  auto lines = lineBlocks(parseRecords(o.image));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].payload.size(), 255u);
  EXPECT_EQ(o.errorCount, 0);
}

// 251 token bytes would make a payload of 256. The line is dropped and the run goes on: the status
// stays -1, and the error shows in the count, the log and the closing message.
TEST(AliceListing, OverlongLineIsLeftOutLoggedAndCounted) {
  Outcome o = convertListing("10 CLS\n" + lineOfTokens(20, 251) + "\n30 END\n");
  ASSERT_EQ(o.status, -1);
  EXPECT_EQ(o.errorCount, 1);
  auto records = parseRecords(o.image);
  ASSERT_EQ(records.size(), 5u);
  auto lines = lineBlocks(records);
  ASSERT_EQ(lines.size(), 2u);
  // The link is 3346 + 6 = 334C, and 9D is the token of CLS.
  EXPECT_EQ(lines[0].payload, hex("33 4C 00 0A 9D 00"));
  // The left-out line takes no room: line 30 follows line 10 directly.
  EXPECT_EQ(lines[1].payload, hex("33 52 00 1E 89 00"));
  // Two lines of 6 bytes and the zero link give 14, which fits the low byte of the length.
  EXPECT_EQ(records[0].payload[14], 6 + 6 + 2);
  EXPECT_NE(std::find(o.log.begin(), o.log.end(),
                      "Ligne 20 trop longue (plus de 250 octets une fois codee) : non convertie"),
            o.log.end());
  EXPECT_EQ(o.log.back(), "Conversion terminee avec des erreurs");
}

TEST(AliceListing, OverlongFirstLineStillLetsTheNameBlockLead) {
  Outcome o = convertListing(lineOfTokens(5, 300) + "\n10 CLS\n");
  ASSERT_EQ(o.status, -1);
  auto records = parseRecords(o.image);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].type, 0x00);
  EXPECT_EQ(records[0].silence, 882000);
  EXPECT_EQ(records[1].silence, 16000);
  EXPECT_EQ(records[1].sync, 128);
  EXPECT_EQ(records[1].payload, hex("33 4C 00 0A 9D 00"));
}

// A dropped line does not count as a valid one, so the run ends as if the listing were empty, yet
// the error is still counted.
TEST(AliceListing, OnlyOverlongLinesGiveNoImage) {
  Outcome o = convertListing(lineOfTokens(10, 251) + "\n");
  EXPECT_EQ(o.status, -98);
  EXPECT_TRUE(o.image.empty());
  EXPECT_EQ(o.errorCount, 1);
}

// A text line longer than 255 characters whose tokens fit is one program line, not two.
TEST(AliceListing, LongTextLineWhoseTokensFitStaysWhole) {
  std::string statement;
  for (int i = 0; i < 50; ++i) statement += "PRINT:";
  ASSERT_GT(statement.size(), 255u);
  Outcome o = convertListing("10 " + statement + "\n20 END\n");
  ASSERT_EQ(o.status, -1);
  auto lines = lineBlocks(parseRecords(o.image));
  ASSERT_EQ(lines.size(), 2u);
  // Each of the 50 repeats is 6 characters of text but 2 bytes once coded, 86 3A, so 300
  // characters become 100 bytes. The limit applies to the coded length.
  EXPECT_EQ(lines[0].payload.size(), 100u + 5u);
  EXPECT_EQ(lines[1].payload[3], 20);
  EXPECT_EQ(o.errorCount, 0);
}

TEST(AliceListing, HugeTextLineIsRefusedWithoutHarm) {
  Outcome o = convertListing("10 REM " + std::string(200000, 'X') + "\n20 END");
  ASSERT_EQ(o.status, -1);
  EXPECT_EQ(o.errorCount, 1);
  auto lines = lineBlocks(parseRecords(o.image));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].payload, hex("33 4C 00 14 89 00"));
}

// The name is the output file's with its extension, upper-cased, cut to 8 bytes and padded with
// blanks. Mixed.Case.bas is written to Mixed.Case.k7 and gives MIXED.CA. Bytes above 7F are copied
// unchanged and count one each, so é takes two of the eight places.
TEST(AliceListing, NameComesFromTheOutputFileName) {
  struct Row {
    const char* input;
    const char* name;
  };
  for (const Row& row :
       {Row{"prog.txt", "PROG.K7 "}, Row{"abc.txt", "ABC.K7  "},
        Row{"monprogramme.txt", "MONPROGR"}, Row{"Mixed.Case.bas", "MIXED.CA"},
        Row{"noext", "NOEXT.K7"}, Row{"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9T\xC3\xA9.K7"}}) {
    Outcome o = convertListing("10 END\n", row.input);
    ASSERT_EQ(o.status, -1) << row.input;
    auto records = parseRecords(o.image);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(Bytes(records[0].payload.begin(), records[0].payload.begin() + 8), bytesOf(row.name))
        << row.input;
  }
}

// --name sets the name CLOAD "NAME" looks for, upper-cased as the machine types it; a name the
// machine cannot hold as typed is refused before any file is made.
TEST(AliceListing, NameOptionSetsTheTapeName) {
  struct Row {
    const char* option;
    const char* name;  // nullptr: refused
  };
  // No extension is added to a name given this way. The rules are also stricter than for a name
  // taken from a file: é passes there but is refused here, as are a ninth character, a quote and a
  // tab, with nothing cut or replaced.
  for (const Row& row :
       {Row{"PROG", "PROG    "}, Row{"prog", "PROG    "}, Row{"ABCDEFGH", "ABCDEFGH"},
        Row{"A B", "A B     "}, Row{"ABCDEFGHI", nullptr}, Row{"A\"B", nullptr},
        Row{"\xC3\xA9t\xC3\xA9", nullptr}, Row{"A\tB", nullptr}}) {
    SCOPED_TRACE(row.option);
    test::TempDir dir;
    test::writeFile(dir.file("prog.txt"), "10 END\n");
    test::RecordingHost host;
    ConversionContext ctx;
    ctx.host = &host;
    ctx.sourceDirectory = dir.path();
    ConversionOptions options;
    options.tapeName = row.option;
    auto status = runConversionEntry(ctx, aliceTextToK7, dir.file("prog.txt"), options);
    if (row.name == nullptr) {
      EXPECT_EQ(status, status::kBadTapeName);
      EXPECT_FALSE(test::fileExists(dir.file("prog.k7")));
      ASSERT_GE(host.lines.size(), 2u);
      EXPECT_EQ(host.lines[host.lines.size() - 2],
                "Erreur nom de cassette : 1 a 8 caracteres imprimables (--name)");
      // A refused name leaves no image to parse.
      continue;
    }
    ASSERT_EQ(status, -1);
    auto records = parseRecords(test::readFile(dir.file("prog.k7")));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(Bytes(records[0].payload.begin(), records[0].payload.begin() + 8), bytesOf(row.name));
  }
}

TEST(AliceListing, NameOptionOnTheCommandLine) {
  test::TempDir dir;
  test::writeFile(dir.file("cli.txt"), "10 END\n");
  std::string log;
  // Input comes from /dev/null, so a question from the program would meet the end of its input
  // instead of waiting for a key.
  ASSERT_EQ(test::runCommand(test::ferrotapeBinary() + " --name HELLO alice-txt-to-k7 " +
                                 dir.file("cli.txt") + " </dev/null",
                             &log),
            0)
      << log;
  auto records = parseRecords(test::readFile(dir.file("cli.k7")));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(Bytes(records[0].payload.begin(), records[0].payload.begin() + 8), bytesOf("HELLO   "));
}

// The playback reads every record we write, head values included: the recording holds exactly
// the silences and leaders the heads ask for.
TEST(AliceListing, ImagePlaysBackWithTheTimingOfItsHeads) {
  Outcome o = convertListing("10 CLS\n20 PRINT \"PLAY\"\n30 GOTO 10\n");
  ASSERT_EQ(o.status, -1);
  auto records = parseRecords(o.image);
  test::TempDir dir;
  test::writeFile(dir.file("prog.k7"), o.image);
  test::RecordingHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.sourceDirectory = dir.path();
  ASSERT_EQ(runConversionEntry(ctx, aliceK7ToWav, dir.file("prog.k7"), false, false), -1);
  Bytes wav = test::readFile(dir.file("prog.wav"));

  // A byte of ones takes 8 bits of two halves of 10 samples, 160 in all. A zero bit has halves of
  // 20 and adds 20 more, so 55 with its four zeros takes 240.
  const std::size_t byteSamples = 8 * 2 * 10;  // per bit added below for its zeros
  // 44 bytes of WAV header and 88200 samples of closing silence, at one byte per sample.
  std::size_t expected = 44 + 88200;
  for (const Record& r : records) {
    expected += static_cast<std::size_t>(r.silence);
    Bytes bytes = {0x3C, static_cast<std::uint8_t>(r.type),
                   static_cast<std::uint8_t>(r.payload.size())};
    bytes.insert(bytes.end(), r.payload.begin(), r.payload.end());
    bytes.push_back(static_cast<std::uint8_t>(r.checksum));
    bytes.push_back(0x55);
    // The leader plus the 55 that opens the block itself: a sync of 128 gives 129 bytes, a sync of
    // 0 gives one.
    for (int i = 0; i < r.sync + 1; ++i) bytes.push_back(0x55);
    for (auto b : bytes)
      expected += byteSamples + static_cast<std::size_t>(8 - std::popcount(b)) * 2 * 10;
  }
  EXPECT_EQ(wav.size(), expected);
  // A block line ends in "lue=e3" and a computed value. The read value is found by its label and
  // the computed one taken from the end, which avoids searching for its accented label.
  for (const std::string& line : host.lines)
    if (line.starts_with("Bloc ")) {
      auto read = line.substr(line.find("lue=") + 4, 2);
      auto computed = line.substr(line.size() - 2);
      EXPECT_EQ(read, computed) << line;
    }
  EXPECT_EQ(host.lines.back(), "Conversion terminee sans erreur");
}

// The bundled sample must be what the conversion makes of its listing today.
TEST(AliceListing, BundledSampleImageMatchesItsListing) {
  const std::string samples = std::string(FERROTAPE_SOURCE_DIR) + "/samples/alice/";
  Bytes listing = test::readFile(samples + "hello.txt");
  // An unreadable sample gives empty bytes, so this tells a wrong path from a conversion that
  // changed.
  ASSERT_FALSE(listing.empty());
  // The input must be called hello.txt, since the name block is made from the file name. A wanted
  // change to the conversion's output means making hello.k7 anew.
  Outcome o = convertListing(std::string(listing.begin(), listing.end()), "hello.txt");
  ASSERT_EQ(o.status, -1);
  EXPECT_EQ(o.image, test::readFile(samples + "hello.k7"));
}

TEST(AliceListing, CommandLineRunsTheConversionByName) {
  test::TempDir dir;
  test::writeFile(dir.file("cli.txt"), "10 PRINT \"CLI\"\n20 GOTO 10\n");
  std::string log;
  ASSERT_EQ(test::runCommand(
                test::ferrotapeBinary() + " alice-txt-to-k7 " + dir.file("cli.txt") + " </dev/null",
                &log),
            0)
      << log;
  EXPECT_NE(log.find("Conversion terminee sans erreur"), std::string::npos) << log;
  // Uses the same file name as the command line run; another one would change the name block and
  // the images would differ.
  Outcome direct = convertListing("10 PRINT \"CLI\"\n20 GOTO 10\n", "cli.txt");
  EXPECT_EQ(test::readFile(dir.file("cli.k7")), direct.image);
}

// Whatever a listing holds, the image is whole ALK7 records whose lines chain from 0x3346, or
// nothing at all.
TEST(AliceListing, AnyBytesGiveAWellFormedImageOrNone) {
  const std::vector<std::string> pieces = {"10",
                                           " ",
                                           "PRINT",
                                           "\"",
                                           "REM",
                                           "DATA",
                                           ":",
                                           "\r",
                                           "\n",
                                           std::string(1, '\0'),
                                           "\xFF",
                                           "\x83",
                                           "-",
                                           "GOTO",
                                           "A",
                                           "65535",
                                           "+++++++++++++++++++++"};
  // The fixed seed gives the same 150 listings on every run, so a failing trial number can be
  // reproduced.
  std::mt19937 random(77);
  for (int trial = 0; trial < 150; ++trial) {
    std::string listing;
    std::size_t pieceCount = random() % 300;
    for (std::size_t i = 0; i < pieceCount; ++i) listing += pieces[random() % pieces.size()];
    SCOPED_TRACE("trial " + std::to_string(trial));
    Outcome o = convertListing(listing);
    ASSERT_TRUE(o.status == -1 || o.status == -98) << *o.status;
    if (o.status == -98) {
      EXPECT_TRUE(o.image.empty());
      continue;
    }
    auto records = parseRecords(o.image);
    // An image exists only if at least one line was stored: name block, line, zero link and end
    // block make four records.
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records.front().type, 0x00);
    EXPECT_EQ(records.back().type, 0xFF);
    std::uint32_t address = 0x3346;
    for (const Record& line : lineBlocks(records)) {
      ASSERT_GE(line.payload.size(), 5u);
      // Advanced before the comparison, because a link holds the address behind its own line. The
      // comparison keeps the 16 bits a link can store.
      address += static_cast<std::uint32_t>(line.payload.size());
      EXPECT_EQ(static_cast<std::uint32_t>(line.payload[0] << 8 | line.payload[1]),
                address & 0xFFFF);
      EXPECT_EQ(line.payload.back(), 0x00);
    }
  }
}

// A listing of every kind of line: keywords, quotes, REM and DATA, a line of 250 token bytes.
std::string roundTripListing() {
  std::string listing = "5 REM ROUND TRIP: GOTO 10\r\n";
  for (int line = 10; line <= 300; line += 10)
    listing += std::to_string(line) + " A" + std::to_string(line) + "=" + std::to_string(line) +
               "*2:PRINT \"LINE " + std::to_string(line) + "\";TAB(3);A" + std::to_string(line) +
               "\r\n";
  listing += "400 DATA 1,2,3:PRINT\r\n" + lineOfTokens(500, 250) + "\r\n600 END\r\n";
  return listing;
}

// Runs entry on dir/name, answering Yes.
StatusCode runOn(ConversionEntry entry, const test::TempDir& dir, const std::string& name,
                 test::RecordingHost& host) {
  // The host comes from the caller, so its log is still there for a failure message and holds the
  // lines of successive runs.
  ConversionContext ctx;
  ctx.host = &host;
  ctx.sourceDirectory = dir.path();
  // A run without a status becomes 0, which fails the callers' comparison with -1.
  return runConversionEntry(ctx, entry, dir.file(name), false, false).value_or(0);
}

// Compares type, payload and checksum. Silence and sync are left out because they describe how a
// block is played, and the castool recording below is made without the silences.
void expectSameBlocks(const Bytes& decodedImage, const Bytes& image) {
  auto decoded = parseRecords(decodedImage);
  auto original = parseRecords(image);
  // The loop reads both lists with one index, so the sizes must agree first.
  ASSERT_EQ(decoded.size(), original.size());
  for (std::size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(decoded[i].type, original[i].type);
    EXPECT_EQ(decoded[i].payload, original[i].payload);
    EXPECT_EQ(decoded[i].checksum, original[i].checksum);
  }
}

// listing -> image -> recording -> image: the decoder finds every block we wrote.
TEST(AliceListingRoundTrip, ImageComesBackFromItsRecordingBlockByBlock) {
  Outcome o = convertListing(roundTripListing(), "trip.txt");
  ASSERT_EQ(o.status, -1);
  ASSERT_EQ(o.errorCount, 0);
  test::TempDir dir;
  test::writeFile(dir.file("trip.k7"), o.image);
  test::RecordingHost host;
  ASSERT_EQ(runOn(aliceK7ToWav, dir, "trip.k7", host), -1) << host.joined();
  // The decoder names its output after its input. Decoding trip.wav would aim at trip.k7, the
  // image being compared, so the recording is renamed and gives played.k7.
  ASSERT_EQ(std::rename(dir.file("trip.wav").c_str(), dir.file("played.wav").c_str()), 0);
  ASSERT_EQ(runOn(aliceWavToK7, dir, "played.wav", host), -1) << host.joined();
  expectSameBlocks(test::readFile(dir.file("played.k7")), o.image);
}

// The same blocks played by an outside encoder of this family of tapes (MAME's castool, whose
// Color Computer format takes the raw tape bytes: leaders and blocks) decode to our image.
TEST(AliceListingRoundTrip, ImagePlayedByCastoolDecodesToTheSameBlocks) {
  // A missing tool fails the test instead of skipping it, so the gap cannot go unnoticed.
  if (!test::haveProgram("castool"))
    FAIL() << "castool is not installed (Debian package mame-tools)";
  Outcome o = convertListing(roundTripListing(), "trip.txt");
  ASSERT_EQ(o.status, -1);
  Bytes raw;
  for (const Record& r : parseRecords(o.image)) {
    // The raw stream has no record heads. Blocks with a sync of 0 still get one leader byte in
    // front of their own opening 55.
    raw.insert(raw.end(), static_cast<std::size_t>(std::max(r.sync, 1)), 0x55);
    Bytes block = {0x55, 0x3C, static_cast<std::uint8_t>(r.type),
                   static_cast<std::uint8_t>(r.payload.size())};
    block.insert(block.end(), r.payload.begin(), r.payload.end());
    block.push_back(static_cast<std::uint8_t>(r.checksum));
    block.push_back(0x55);
    raw.insert(raw.end(), block.begin(), block.end());
  }
  test::TempDir dir;
  test::writeFile(dir.file("trip.cas"), raw);
  std::string output;
  // 2>&1 brings castool's error messages into the output shown when the command fails.
  ASSERT_EQ(test::runCommand("castool convert coco " + dir.file("trip.cas") + " " +
                                 dir.file("coco.wav") + " 2>&1",
                             &output),
            0)
      << output;
  test::RecordingHost host;
  ASSERT_EQ(runOn(aliceWavToK7, dir, "coco.wav", host), -1) << host.joined();
  expectSameBlocks(test::readFile(dir.file("coco.k7")), o.image);
}

}  // namespace
}  // namespace ferrotape
