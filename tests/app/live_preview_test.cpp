// The live preview fed a recording in pieces, as a capture feeds it: it tells the blocks the file
// decoding of the same recording tells, in the same order, each once its last byte is in
// rather than once the next block begins.
#include "app/live_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>

#include "alice/alice.h"
#include "app/auto_machine.h"
#include "app/conversions.h"
#include "core/status_table.h"
#include "hector/hector.h"
#include "mo5/mo5.h"
#include "support/alice_support.h"
#include "support/conversion_support.h"
#include "support/mo5_support.h"
#include "support/signal_support.h"
#include "support/to7_support.h"
#include "support/vg5000_support.h"
#include "to7/to7.h"
#include "vg5000/basicode.h"
#include "vg5000/vg5000.h"

namespace ferrotape::test {
namespace {

struct Tape {
  const char* machine;
  ConversionEntry play;
  const char* decode;  // the row the preview and the file decoding run
  Bytes image;
  // Blocks whose next one starts before this (seconds of the recording) may wait: the balance
  // of the half-waves is measured on the first second of signal, Hector's threshold on its
  // first 10 s.
  double waitsUntil = 1.0;
};

// Two tapes per machine, their contents and lengths drawn at random; some decoded by `decode`,
// which finds the machine itself.
std::vector<Tape> tapes(std::mt19937& rnd) {
  std::vector<Tape> t;
  auto n = [&rnd](int from, int to) {
    return static_cast<std::size_t>(from + rnd() % (to - from));
  };
  for (int k = 0; k < 2; ++k) {
    const char* mo5Row = k == 0 ? "mo5-wav-to-k7" : "decode";
    t.push_back({"MO5", mo5K7ToWav, mo5Row,
                 mo5RawImage({mo5NameBlock("A", "BIN"), mo5Block(1, randomBytes(rnd, 254), 0),
                              mo5Block(1, randomBytes(rnd, n(1, 254))), mo5Block(0xFF, {}),
                              mo5NameBlock("B", "BAS"), mo5Block(1, randomBytes(rnd, n(1, 254))),
                              mo5Block(0xFF, {})})});
    t.push_back({"TO7", to7K7ToWav, k == 0 ? "to7-wav-to-k7" : "decode",
                 to7Image({to7NameBlock("T", "BIN"), to7Block(1, randomBytes(rnd, n(100, 255))),
                           to7Block(1, randomBytes(rnd, n(1, 255))), to7Block(0xFF, {})})});
    t.push_back({"Alice", aliceK7ToWav, "alice-wav-to-k7",
                 aliceRecord(0, aliceName("TAPE") + Bytes{2, 0, 0, 0x40, 0, 0x40}, 0, 0) +
                     aliceRecord(1, randomBytes(rnd, 255), 0, 0) +
                     aliceRecord(1, randomBytes(rnd, n(1, 255)), 0, 0) +
                     aliceRecord(0xFF, {}, 0, 0)});
    t.push_back({"VG5000", vg5000K7ToWav, "vg5000-wav-to-k7",
                 vg5000File("A", randomBytes(rnd, n(50, 600))) +
                     vg5000File("B", randomBytes(rnd, n(50, 600)))});
    Bytes hector;
    for (int b = 0; b < 9; ++b) {
      const std::size_t size = b == 8 ? n(1, 255) : 256;
      hector.push_back(static_cast<std::uint8_t>(size & 0xFF));
      hector = hector + randomBytes(rnd, size);
    }
    t.push_back({"Hector", hectorK7ToWav, "hector-wav-to-k7", hector, 12.0});
  }
  return t;
}

// An 8-bit recording as a capture hands it over: 16-bit samples.
std::vector<std::int16_t> capturedSamples(const Bytes& wav, int& rate) {
  rate = static_cast<int>(le32(wav, 24));
  std::vector<std::int16_t> s;
  for (std::size_t i = 44; i < wav.size(); ++i)
    s.push_back(static_cast<std::int16_t>((wav[i] - 128) * 256));
  return s;
}

Bytes wav16(const std::vector<std::int16_t>& samples, int rate) {
  Bytes data;
  for (std::int16_t v : samples) {
    data.push_back(static_cast<std::uint8_t>(v & 0xFF));
    data.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return wavBytes(rate, 1, 16, data);
}

struct Told {
  PreviewBlock block;
  double fedSeconds;  // of the recording fed when it was told
};

void checkTape(const Tape& tape, std::mt19937& rnd) {
  const Outcome played = convert(tape.play, tape.image, "tape.k7", "tape.wav");
  ASSERT_EQ(played.status, std::optional<StatusCode>(status::kEndOfInput));
  int rate = 0;
  std::vector<std::int16_t> samples = capturedSamples(played.output, rate);
  // A second of silence after the tape, as a capture goes on after it.
  samples.resize(samples.size() + static_cast<std::size_t>(rate), 0);

  const ConversionInfo* row = findConversionByName(tape.decode);
  if (row == nullptr) row = findMachineVerb(tape.decode);
  ASSERT_NE(row, nullptr);
  const Outcome file = convert(row->entry, wav16(samples, rate), "rec.wav", "rec.k7");
  ASSERT_FALSE(file.blocks.empty());

  std::mutex m;
  std::vector<Told> told;
  std::atomic<double> fed{0};
  {
    LivePreview preview(*row, rate, ConversionOptions{}, [&](const PreviewBlock& b, int) {
      std::lock_guard lock(m);
      told.push_back({b, fed.load()});
    });
    // Pieces of 1 to 50 ms, as the meter hands them over.
    const std::size_t tail = static_cast<std::size_t>(rate) / 2;
    for (std::size_t at = 0; at < samples.size() - tail;) {
      const std::size_t piece = std::min<std::size_t>(1 + rnd() % (rate / 20), samples.size() - at);
      preview.feed(std::span(samples).subspan(at, piece), true);
      at += piece;
      fed = static_cast<double>(at) / rate;
      preview.settle();
    }
    // The last block is told while the capture goes on, before it is stopped.
    std::lock_guard lock(m);
    EXPECT_EQ(told.size(), file.blocks.size());
  }
  ASSERT_EQ(told.size(), file.blocks.size());
  for (std::size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE(i);
    const PreviewBlock& p = told[i].block;
    const DecodedBlock& f = file.blocks[i];
    EXPECT_EQ(p.type, f.type);
    EXPECT_EQ(p.length, f.length);
    EXPECT_EQ(p.damaged, f.damaged);
    EXPECT_NEAR(p.seconds, f.seconds, 0.002);
    if (std::string_view(tape.decode) == "decode") {
      EXPECT_EQ(p.machine, tape.machine);
    }
    // Told once it ended: before the next block's start had been fed (a piece later at most).
    // With `decode` the first two wait until they tell the machine.
    const bool waits = (i + 1 < told.size() && file.blocks[i + 1].seconds < tape.waitsUntil) ||
                       (std::string_view(tape.decode) == "decode" && i < 2);
    if (i + 1 < told.size() && !waits) {
      EXPECT_LE(told[i].fedSeconds, file.blocks[i + 1].seconds + 0.051);
    }
  }
}

TEST(LivePreview, TellsTheFileDecodingsBlocksEachAsItEnds) {
  std::mt19937 rnd(25);
  for (const Tape& tape : tapes(rnd)) {
    SCOPED_TRACE(std::string(tape.machine) + " by " + tape.decode);
    checkTape(tape, rnd);
  }
}

TEST(LivePreview, TellsABasicodeProgramOnceItEnds) {
  std::mt19937 rnd(7);
  std::string listing;
  for (int line = 10; line < 200; line += 10)
    listing += std::to_string(line) + " PRINT \"" + std::to_string(rnd()) + "\"\n";
  const Outcome image = convert(basicodeTextToK7, bytesOf(listing), "prog.txt", "prog.k7");
  ASSERT_EQ(image.status, std::optional<StatusCode>(status::kEndOfInput));
  checkTape({"BASICODE", basicodeK7ToWav, "vg5000-wav-to-bcode", image.output}, rnd);
}

// A preview dropped while the capture runs, or given nothing, ends its thread and tells nothing
// it did not read.
TEST(LivePreview, EndsWithoutSamplesOrMidway) {
  const ConversionInfo* row = findConversionByName("mo5-wav-to-k7");
  ASSERT_NE(row, nullptr);
  int count = 0;
  {
    LivePreview idle(*row, 44100, ConversionOptions{}, [&](const PreviewBlock&, int) { ++count; });
  }
  {
    LivePreview silent(*row, 44100, ConversionOptions{},
                       [&](const PreviewBlock&, int) { ++count; });
    std::vector<std::int16_t> silence(44100 * 3, 0);
    silent.feed(silence, false);
    silent.finish();
    EXPECT_DOUBLE_EQ(silent.decodedSeconds(), 3.0);
  }
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace ferrotape::test
