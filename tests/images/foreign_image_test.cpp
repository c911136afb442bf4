// Another machine's image is recognised by its first bytes and refused before anything is
// played or written; an image of the conversion's own machine is never refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alice/alice.h"
#include "core/status_table.h"
#include "hector/hector.h"
#include "mo5/mo5.h"
#include "signal/image_kind.h"
#include "support/conversion_support.h"
#include "to7/to7.h"
#include "vg5000/basicode.h"
#include "vg5000/vg5000.h"

namespace ferrotape {
namespace {

using test::Bytes;

void append(Bytes& b, int value, int count) {
  b.insert(b.end(), count, static_cast<std::uint8_t>(value));
}
void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// .c10: leader, name block "HELLO", end block; checksums are type + length + payload.
Bytes aliceStream() {
  Bytes b;
  append(b, 0x55, 16);
  Bytes block = {0x3C, 0x00, 0x0F};
  append(block, "HELLO   ");
  Bytes rest = {0x00, 0x00, 0x00, 0x00, 0x00, 0x33, 0x46};
  block.insert(block.end(), rest.begin(), rest.end());
  unsigned sum = 0;
  for (std::size_t i = 1; i < block.size(); ++i) sum += block[i];
  block.push_back(static_cast<std::uint8_t>(sum));
  b.insert(b.end(), block.begin(), block.end());
  append(b, 0x55, 17);
  for (int v : {0x3C, 0xFF, 0x00, 0xFF, 0x55}) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

Bytes aliceRecords() {
  Bytes b;
  append(b, "ALK7");
  append(b, 0, 12);
  Bytes s = aliceStream();
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// MO5 raw .k7: name block (length 16: 14 payload bytes), end block; payload + checksum = 0.
Bytes mo5Raw() {
  Bytes b;
  append(b, 0x01, 16);
  for (int v : {0x3C, 0x5A, 0x00, 0x10}) b.push_back(static_cast<std::uint8_t>(v));
  Bytes payload;
  append(payload, "HELLO   BAS");
  append(payload, 0x00, 3);
  unsigned sum = 0;
  for (auto c : payload) sum += c;
  b.insert(b.end(), payload.begin(), payload.end());
  b.push_back(static_cast<std::uint8_t>(-sum));
  append(b, 0x01, 16);
  for (int v : {0x3C, 0x5A, 0xFF, 0x02, 0x00}) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

Bytes moRecords() {
  Bytes b;
  append(b, "MOK7");
  append(b, 0, 12);
  Bytes s = mo5Raw();
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// TO .k7: fillers, name block (14 payload bytes), fillers, end block 01 3C FF 00 FF.
Bytes to7Image() {
  Bytes b;
  append(b, 0xFF, 8);
  Bytes payload;
  append(payload, "HELLO   BAS");
  append(payload, 0x00, 3);
  for (int v : {0x01, 0x3C, 0x00, 0x0E}) b.push_back(static_cast<std::uint8_t>(v));
  unsigned sum = 0x0E;
  for (auto c : payload) sum += c;
  b.insert(b.end(), payload.begin(), payload.end());
  b.push_back(static_cast<std::uint8_t>(sum));
  append(b, 0xFF, 8);
  for (int v : {0x01, 0x3C, 0xFF, 0x00, 0xFF}) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

Bytes vg5000Image() {
  Bytes b;
  append(b, 0xD3, 10);
  append(b, " HELLO");
  append(b, 0x00, 16);
  append(b, 0xD6, 10);
  append(b, 0x00, 10);
  return b;
}

// 0x82, "10 PRINT 1" with bit 7 set, carriage return, 0x83, the XOR check.
Bytes basicodeImage() {
  Bytes b = {0x82};
  for (char c : std::string_view("10 PRINT 1")) b.push_back(static_cast<std::uint8_t>(c | 0x80));
  b.push_back(0x8D);
  b.push_back(0x83);
  std::uint8_t check = 0;
  for (auto c : b) check ^= c;
  b.push_back(check);
  return b;
}

struct Foreign {
  const char* name;
  Bytes bytes;
  ImageKind kind;
  const char* machine;
};

std::vector<Foreign> fixtures() {
  return {{"alk7", aliceRecords(), ImageKind::AliceRecords, "Alice"},
          {"c10", aliceStream(), ImageKind::AliceStream, "Alice"},
          {"mok7", moRecords(), ImageKind::MoRecords, "MO5"},
          {"mo5raw", mo5Raw(), ImageKind::Mo5Raw, "MO5"},
          {"to7", to7Image(), ImageKind::To7, "TO7"},
          {"vg5000", vg5000Image(), ImageKind::Vg5000, "VG5000"},
          {"basicode", basicodeImage(), ImageKind::Basicode, "BASICODE"}};
}

TEST(ImageKind, EachFixtureIsRecognised) {
  for (const Foreign& f : fixtures()) {
    EXPECT_EQ(recogniseImage(f.bytes), f.kind) << f.name;
    EXPECT_STREQ(imageKindMachine(f.kind), f.machine) << f.name;
  }
}

// Near-copies that lack one part of a signature are claimed by no machine.
TEST(ImageKind, NearMissesAreUnknown) {
  auto without = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  const Bytes mo5 = mo5Raw();
  const Bytes vg = vg5000Image();
  Bytes shortMo5Leader(mo5.begin() + 7, mo5.end());  // 9 leader bytes
  Bytes c10 = aliceStream();
  Bytes to7 = to7Image();
  Bytes bcode = basicodeImage();
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"mo5 9 leader bytes", shortMo5Leader},
      {"mo5 wrong second sync", without(mo5Raw(), 17, 0x5B)},
      {"mo5 data block first", without(mo5Raw(), 18, 0x01)},
      {"c10 checksum off", without(c10, 16 + 18, static_cast<std::uint8_t>(c10[16 + 18] + 1))},
      {"c10 short leader", Bytes(c10.begin() + 9, c10.end())},
      {"to7 one filler", Bytes(to7.begin() + 7, to7.end())},
      {"to7 data block first", without(to7, 10, 0x01)},
      {"to7 empty name", without(to7, 11, 0x00)},
      {"vg5000 nine marks", Bytes(vg.begin() + 1, vg.end())},
      {"basicode byte without bit 7", without(bcode, 3, 0x30)},
      {"basicode too short", {0x82, 0xB1, 0xB0, 0x8D, 0x83, 0x00}},
      {"alk7 lower case", without(aliceRecords(), 0, 'a')},
      {"hector-like", {0x02, 0x41, 0x42, 0x00}},
  };
  for (const auto& [name, bytes] : cases)
    EXPECT_EQ(recogniseImage(bytes), ImageKind::Unknown) << name;
}

struct Conversion {
  const char* name;
  ConversionEntry entry;
  const char* input;
  const char* output;
  std::vector<ImageKind> own;
};

std::vector<Conversion> conversions() {
  const std::vector<ImageKind> alice = {ImageKind::AliceRecords, ImageKind::AliceStream};
  const std::vector<ImageKind> mo5 = {ImageKind::MoRecords, ImageKind::Mo5Raw};
  return {{"alice-k7-to-wav", aliceK7ToWav, "in.k7", "in.wav", alice},
          {"alice-k7-to-c10", aliceK7ToC10, "in.k7", "in.c10", alice},
          {"alice-k7-to-bin", aliceK7ToBin, "in.k7", "in.bin", alice},
          {"alice-c10-to-k7", aliceC10ToK7, "in.c10", "in.k7", alice},
          {"mo5-k7-to-wav", mo5K7ToWav, "in.k7", "in.wav", mo5},
          {"mo5-k7-to-raw", mo5K7ToRaw, "in.k7", "in-raw.k7", mo5},
          {"mo5-raw-to-k7", mo5RawToK7, "in.k7", "in-mok7.k7", mo5},
          {"to7-k7-to-wav", to7K7ToWav, "in.k7", "in.wav", {ImageKind::To7}},
          {"vg5000-k7-to-wav", vg5000K7ToWav, "in.k7", "in.wav", {ImageKind::Vg5000}},
          {"vg5000-bcode-to-wav", basicodeK7ToWav, "in.k7", "in.wav", {ImageKind::Basicode}},
          {"vg5000-bcode-to-txt", basicodeK7ToText, "in.k7", "in.txt", {ImageKind::Basicode}},
          {"hector-k7-to-wav", hectorK7ToWav, "in.k7", "in.wav", {}}};
}

bool owns(const Conversion& c, ImageKind kind) {
  for (ImageKind k : c.own)
    if (k == kind) return true;
  return false;
}

TEST(ForeignImage, EveryConversionRefusesEveryOtherMachinesImage) {
  int refused = 0;
  for (const Conversion& c : conversions()) {
    for (const Foreign& f : fixtures()) {
      if (owns(c, f.kind)) continue;
      const test::Outcome o = test::convert(c.entry, f.bytes, c.input, c.output);
      EXPECT_EQ(o.status, status::kForeignImage) << c.name << " on " << f.name;
      EXPECT_TRUE(test::logHas(o, std::string("Le fichier ressemble a une image ") + f.machine))
          << c.name << " on " << f.name;
      EXPECT_TRUE(test::logHas(o, "Erreur image d'une autre machine"))
          << c.name << " on " << f.name;
      EXPECT_FALSE(o.outputExists) << c.name << " on " << f.name;
      ++refused;
    }
  }
  EXPECT_EQ(refused, 12 * 7 - (4 * 2 + 3 * 2 + 1 + 1 + 2 * 1));
}

TEST(ForeignImage, OwnImagesAreNeverRefused) {
  for (const Conversion& c : conversions()) {
    for (const Foreign& f : fixtures()) {
      if (!owns(c, f.kind)) continue;
      const test::Outcome o = test::convert(c.entry, f.bytes, c.input, c.output);
      EXPECT_NE(o.status, status::kForeignImage) << c.name << " on " << f.name;
      EXPECT_FALSE(test::logHas(o, std::string("Le fichier ressemble a une image ") + f.machine))
          << c.name << " on " << f.name;
    }
  }
  // The small playbacks are whole tapes of their machine: they play.
  EXPECT_EQ(test::convert(aliceK7ToWav, aliceStream(), "in.k7", "in.wav").status,
            status::kEndOfInput);
  EXPECT_EQ(test::convert(mo5K7ToWav, mo5Raw(), "in.k7", "in.wav").status, status::kEndOfInput);
  EXPECT_EQ(test::convert(to7K7ToWav, to7Image(), "in.k7", "in.wav").status, status::kEndOfInput);
  EXPECT_EQ(test::convert(basicodeK7ToWav, basicodeImage(), "in.k7", "in.wav").status,
            status::kEndOfInput);
}

Bytes realImage(const char* name) {
  return test::readFile(std::string(FERROTAPE_SOURCE_DIR) + "/tests/data/" + name);
}

TEST(ForeignImage, RealVg5000ImageIsRefusedElsewhereAndPlaysOnItsMachine) {
  const Bytes vg = realImage("vg5000-mabool-1.k7");
  ASSERT_EQ(vg.size(), 18512u);
  for (ConversionEntry entry : {aliceK7ToWav, mo5K7ToWav, hectorK7ToWav, to7K7ToWav}) {
    const test::Outcome o = test::convert(entry, vg, "in.k7", "in.wav");
    EXPECT_EQ(o.status, status::kForeignImage);
    EXPECT_TRUE(test::logHas(o, "Le fichier ressemble a une image VG5000"));
    EXPECT_FALSE(o.outputExists);
  }
  const test::Outcome own = test::convert(vg5000K7ToWav, vg, "in.k7", "in.wav");
  EXPECT_EQ(own.status, status::kEndOfInput);
  EXPECT_TRUE(own.outputExists);
}

TEST(ForeignImage, RealMo5ImageIsRefusedElsewhereAndPlaysOnItsMachine) {
  const Bytes mo = realImage("mo5-mabool-thomson-r1.k7");
  ASSERT_EQ(mo.size(), 16817u);
  for (ConversionEntry entry : {aliceK7ToWav, vg5000K7ToWav, hectorK7ToWav, to7K7ToWav}) {
    const test::Outcome o = test::convert(entry, mo, "in.k7", "in.wav");
    EXPECT_EQ(o.status, status::kForeignImage);
    EXPECT_TRUE(test::logHas(o, "Le fichier ressemble a une image MO5"));
    EXPECT_FALSE(o.outputExists);
  }
  const test::Outcome own = test::convert(mo5K7ToWav, mo, "in.k7", "in.wav");
  EXPECT_TRUE(own.status == status::kEndOfInput) << *own.status;
  EXPECT_TRUE(own.outputExists);
}

}  // namespace
}  // namespace ferrotape
