// Alice BASIC in tape form: the keyword tokens, the layout of a tokenised program line and of
// the name block of a BASIC save, and the steps that turn a listing into ALK7 records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "alice/alice_image.h"
#include "core/byte_stream.h"
#include "core/context.h"

namespace ferrotape {

namespace alice {

// The interpreter's keywords; the one at position i is stored as the token byte 0x80 + i.
// Matching tries them in this order and takes the first that fits, so the order matters.
constexpr std::array<std::string_view, 73> kKeywords = {
    "FOR",    "GOTO",  "GOSUB",  "REM",    "IF",    "DATA",  "PRINT",  "ON",       // 0x80
    "INPUT",  "END",   "NEXT",   "DIM",    "READ",  "LET",   "RUN",    "RESTORE",  // 0x88
    "RETURN", "STOP",  "POKE",   "CONT",   "LIST",  "CLEAR", "NEW",    "CLOAD",    // 0x90
    "CSAVE",  "LLIST", "LPRINT", "SET",    "RESET", "CLS",   "SOUND",  "EXEC",     // 0x98
    "SKIPF",  "TAB(",  "TO",     "THEN",   "NOT",   "STEP",  "OFF",    "+",        // 0xA0
    "-",      "*",     "/",      "^",      "AND",   "OR",    ">",      "=",        // 0xA8
    "<",      "SGN",   "INT",    "ABS",    "USR",   "RND",   "SQR",    "LOG",      // 0xB0
    "EXP",    "SIN",   "COS",    "TAN",    "PEEK",  "LEN",   "STR$",   "VAL",      // 0xB8
    "ASC",    "CHR$",  "LEFT$",  "RIGHT$", "MID$",  "POINT", "VARPTR", "INKEY$",   // 0xC0
    "MEM",                                                                         // 0xC8
};
constexpr int kFirstToken = 0x80;
// After these two the rest of the line is kept as typed, colons included.
constexpr int kRemToken = 0x83;
constexpr int kDataToken = 0x85;
constexpr int kQuote = '"';
// The line number is followed by one blank in a listing; it is not part of the statement.
constexpr char kBlank = ' ';

// A program line in memory: link to the next line, line number (both big-endian), tokens,
// and a zero byte. The program starts at this address and ends with a zero link.
constexpr std::uint32_t kProgramStart = 0x3346;
constexpr int kLineOverhead = 5;
constexpr int kMaxPayload = 255;
constexpr int kMaxLineText = kMaxPayload - kLineOverhead;
constexpr int kEndOfProgramLength = 2;
// Links are 16-bit addresses: a program must end below this one.
constexpr std::uint32_t kAddressSpace = 0x10000;

// The name block of a BASIC save: 8 blank-padded name bytes, file type, ASCII flag, gap flag,
// execution address, and where a machine-code file has its load address, the program's length
// in bytes (big-endian).
constexpr int kNameLength = 8;
constexpr int kNamePayloadLength = 15;
constexpr int kProgramLengthOffset = 13;

// Text lines are kept up to this many characters; a longer one cannot fit a tape block and is
// refused whole.
constexpr std::size_t kLongestTextLine = 65536;

}  // namespace alice

// The block under construction: type, length and payload, as they follow the sync byte.
struct AliceTextBlock {
  std::array<std::uint8_t, 2 + alice::kMaxPayload> bytes{};
  int count = 0;  // bytes to write: payload length + 2
};

// Tokenises one statement text (the line less its number) into tokens, which it replaces.
// Returns the number of token bytes; it may exceed what one block can carry.
std::size_t tokenizeAliceLine(std::string_view text, std::vector<std::uint8_t>& tokens);

// Appends the block as one ALK7 record, with the timing in its head and the block's checksum
// after it.
void writeAliceRecord(ByteStream& out, const AliceTextBlock& block,
                      const alice::BlockTiming& timing);

}  // namespace ferrotape
