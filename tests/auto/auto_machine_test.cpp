// The machine found by itself: every machine's recording decoded by `decode` as its own
// decoder decodes it, a recording of two machines or of none refused, a failed decoding naming
// the machine the recording looks like, and `play` choosing the player by the image.
#include "app/auto_machine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alice/alice.h"
#include "core/status_table.h"
#include "hector/hector.h"
#include "mo5/mo5.h"
#include "signal/recording_recognition.h"
#include "support/alice_support.h"
#include "support/conversion_support.h"
#include "support/hector_support.h"
#include "support/mo5_support.h"
#include "support/signal_support.h"
#include "support/sox_support.h"
#include "support/to7_support.h"
#include "to7/to7.h"
#include "vg5000/basicode.h"
#include "vg5000/vg5000.h"

namespace ferrotape {
namespace {

using test::Bytes;
using test::convert;
using test::Outcome;

Bytes pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>((i * 37 + seed * 11) ^ i / 5);
  return b;
}

// A VG5000 file: ten 0xD3, type, name (7), ten further bytes, length and sum (little-endian),
// then ten 0xD6, the data and ten 0x00.
Bytes vg5000File(char type, const std::string& name, const Bytes& data) {
  Bytes b(10, 0xD3);
  b.push_back(static_cast<std::uint8_t>(type));
  for (std::size_t i = 0; i < 7; ++i)
    b.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  for (int i = 0; i < 10; ++i) b.push_back(0);
  int sum = 0;
  for (std::uint8_t v : data) sum += v;
  for (int v : {static_cast<int>(data.size()), sum}) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8 & 0xFF));
  }
  for (int i = 0; i < 10; ++i) b.push_back(0xD6);
  for (std::uint8_t v : data) b.push_back(v);
  for (int i = 0; i < 10; ++i) b.push_back(0);
  return b;
}

struct Machine {
  const char* name;
  ConversionEntry player;
  ConversionEntry decoder;
  Bytes image;
};

std::vector<Machine> machinesWithTapes() {
  using namespace test;
  Bytes alice = aliceRecord(0x00, aliceName("PROG"), 44100, 128) +
                aliceRecord(0x01, pattern(120, 1), 16000, 128) +
                aliceRecord(0x01, pattern(60, 2), 128, 0) + aliceRecord(0xFF, {}, 128, 0);
  Bytes mo5 = mo5RawImage({mo5NameBlock("PROG", "BIN"), mo5Block(1, pattern(100, 3)),
                           mo5Block(1, pattern(40, 4)), mo5Block(0xFF, {})});
  Bytes to7 =
      to7Image({to7NameBlock("PROG", "BIN"), to7Block(1, pattern(100, 5)), to7Block(0xFF, {})});
  Bytes vg = vg5000File('M', "PROG", pattern(200, 6));
  Bytes hector =
      hectortest::concat({hectortest::blockOf(96, 0x41), hectortest::blockOf(40, 0x5A, 1)});
  Outcome bcode = convert(basicodeTextToK7, bytesOf("1000 A=1:PRINT \"OK\"\r\n1010 GOTO 1000\r\n"),
                          "prog.txt", "prog.k7");
  return {{"Alice", aliceK7ToWav, aliceWavToK7, alice},
          {"MO5", mo5K7ToWav, mo5WavToK7, mo5},
          {"TO7", to7K7ToWav, to7WavToK7, to7},
          {"VG5000", vg5000K7ToWav, vg5000WavToK7, vg},
          {"BASICODE", basicodeK7ToWav, basicodeWavToK7, bcode.output},
          {"Hector", hectorK7ToWav, hectorWavToK7, hector}};
}

Bytes played(const Machine& m) {
  Outcome o = convert(m.player, m.image, "tape.k7", "tape.wav");
  EXPECT_EQ(o.status, status::kEndOfInput) << m.name;
  return o.output;
}

bool logHasPrefix(const Outcome& o, const std::string& prefix) {
  for (const std::string& line : o.log)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

const std::string kLooksLike = "L'enregistrement ressemble a une cassette ";

TEST(AutoDecode, EveryMachineIsFoundAndDecodedAsItsOwnDecoderDoes) {
  registerMachineCandidates();
  for (const Machine& m : machinesWithTapes()) {
    SCOPED_TRACE(m.name);
    const Bytes wav = played(m);
    Outcome own = convert(m.decoder, wav, "tape.wav", "tape.k7");
    Outcome found = convert(decodeAnyRecording, wav, "tape.wav", "tape.k7");
    ASSERT_EQ(own.status, status::kEndOfInput);
    EXPECT_EQ(found.status, status::kEndOfInput);
    EXPECT_TRUE(logHasPrefix(found, std::string("Machine reconnue : ") + m.name));
    EXPECT_EQ(found.output, own.output);
    EXPECT_FALSE(logHasPrefix(own, kLooksLike));
  }
}

TEST(AutoDecode, AnotherMachinesDecoderEndsSayingWhichMachineTheRecordingLooksLike) {
  registerMachineCandidates();
  const std::vector<Machine> machines = machinesWithTapes();
  for (const Machine& tape : machines) {
    const Bytes wav = played(tape);
    for (const Machine& other : machines) {
      if (&other == &tape) continue;
      SCOPED_TRACE(std::string(tape.name) + " read by " + other.name);
      Outcome o = convert(other.decoder, wav, "tape.wav", "tape.k7");
      EXPECT_NE(o.status, status::kEndOfInput);
      EXPECT_TRUE(test::logHas(o, kLooksLike + tape.name));
    }
  }
}

TEST(AutoDecode, NoMachineOrTwoMachinesIsRefusedWithNothingWritten) {
  registerMachineCandidates();
  std::mt19937 rnd(7);
  Bytes noise(44100 * 3);
  for (auto& s : noise) s = static_cast<std::uint8_t>(rnd());
  Outcome none = convert(decodeAnyRecording, test::wavOf8BitSamples(noise), "n.wav", "n.k7");
  EXPECT_EQ(none.status, status::kNoMachineFits);
  EXPECT_FALSE(none.outputExists);

  // An Alice tape and an MO5 tape one after the other on the same recording: both decoders
  // read whole blocks, and neither may be chosen.
  const std::vector<Machine> machines = machinesWithTapes();
  Bytes samples;
  for (const Machine* m : {&machines[0], &machines[1]}) {
    const std::vector<int> s = hectortest::wavSamples(played(*m));
    for (int v : s) samples.push_back(static_cast<std::uint8_t>(v + 128));
  }
  Outcome two = convert(decodeAnyRecording, test::wavOf8BitSamples(samples), "t.wav", "t.k7");
  EXPECT_EQ(two.status, status::kSeveralMachinesFit);
  EXPECT_TRUE(test::logHas(two, "Machines possibles : Alice, MO5"));
  EXPECT_FALSE(two.outputExists);
}

// A BASICODE recording at a low rate, played a little slow: the Hector decoder, which fits its
// bit length to any two tones and has no checksum to fail, reads blocks of it too. The reading
// whose checksum holds is the evidence: BASICODE is picked and decoded as its own decoder does.
TEST(AutoDecode, BasicodeOverHectorsUncheckedBlocksIsTold) {
  test::requireProgram("sox");
  registerMachineCandidates();
  const Machine bcode = machinesWithTapes()[4];
  ASSERT_STREQ(bcode.name, "BASICODE");
  test::TempDir dir;
  test::writeFile(dir.file("bcode.wav"), played(bcode));
  for (const char* speed : {"0.92", "0.94", "0.96"}) {
    SCOPED_TRACE(speed);
    // -R: sox dithers down to 8 bits with a fresh seed on every run otherwise, and whether
    // Hector fits at all turns on that noise.
    const std::string slow = test::soxCopy(dir.file("bcode.wav"), dir.file("slow.wav"),
                                           "-R -r 11025", std::string("speed ") + speed);
    const Bytes wav = test::readFile(slow);
    Outcome hector = convert(hectorWavToK7, wav, "tape.wav", "tape.k7");
    int good = 0, damaged = 0;
    for (const DecodedBlock& b : hector.blocks) ++(b.damaged ? damaged : good);
    // Otherwise the case is not made: only BASICODE would fit.
    ASSERT_GT(good, damaged);
    ASSERT_GT(damaged, 0);
    Outcome own = convert(basicodeWavToK7, wav, "tape.wav", "tape.k7");
    ASSERT_EQ(own.status, status::kEndOfInput);
    Outcome found = convert(decodeAnyRecording, wav, "tape.wav", "tape.k7");
    EXPECT_EQ(found.status, status::kEndOfInput);
    EXPECT_TRUE(logHasPrefix(found, "Machine reconnue : BASICODE"));
    EXPECT_EQ(found.output, own.output);
  }
}

// What several fits leave: one machine only when its checksums held on every block and each
// other fit is of a format with no checksum that found damage.
TEST(AutoDecode, SeveralFitsAreToldApartOnlyByChecksumsThatHeld) {
  const RecordingCandidate alice{"Alice", {}}, mo5{"MO5", {}}, vg{"VG5000", {}},
      hector{"Hector", {}, false};
  using Trials = std::vector<CandidateTrial>;
  struct Case {
    Trials fits;
    const char* kept;
  } cases[] = {
      {{{&vg, 1, 0}, {&hector, 10, 4}}, "VG5000"},
      {{{&hector, 10, 4}, {&mo5, 3, 0}}, "MO5"},
      // Hector read every block it saw: its signal may well be a Hector tape.
      {{{&vg, 1, 0}, {&hector, 5, 0}}, "VG5000, Hector"},
      // The checked reading found damage too: nothing is clear.
      {{{&vg, 3, 1}, {&hector, 10, 4}}, "VG5000, Hector"},
      // Two checksums that held: two tapes on one recording, or a true doubt.
      {{{&alice, 2, 0}, {&mo5, 2, 0}}, "Alice, MO5"},
      {{{&alice, 2, 0}, {&mo5, 2, 0}, {&hector, 9, 3}}, "Alice, MO5, Hector"},
      {{{&mo5, 2, 0}}, "MO5"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(machineNames(c.fits));
    EXPECT_EQ(machineNames(clearestFits(c.fits)), c.kept);
  }
}

// Two made-up decoders on one recording: one of a format with no checksum, which reads
// blocks on any stream, and one with checksums, which reads only the restored stream.
struct Scripted {
  bool checkedSeesBlock = true;  // on the classic stream, a block of its own that fails
  int uncheckedDamaged = 0;
  int checkedGood = 0;
  int checkedDamaged = 0;
  int checkedRestoredRuns = 0;
  // Whether the stream recognition kept could still be read whole after it, by the caller that
  // decodes it next, and was the restored one.
  bool keptReadable = false;
  bool keptRestored = false;
};
Scripted scripted;

StatusCode uncheckedReading(PeriodStream&, ImageSink&, DecodeReport& report) {
  report.good = 6;
  report.damaged = scripted.uncheckedDamaged;
  return status::kEndOfInput;
}

StatusCode checkedReading(PeriodStream& periods, ImageSink&, DecodeReport& report) {
  if (!periods.restored()) {
    report.damaged = scripted.checkedSeesBlock ? 1 : 0;
    return status::kEndOfInput;
  }
  ++scripted.checkedRestoredRuns;
  report.good = scripted.checkedGood;
  report.damaged = scripted.checkedDamaged;
  return status::kEndOfInput;
}

RecordingRecognition recognitionResult;
StatusCode recogniseScripted(ConversionContext& ctx) {
  static const signal::SignalBand band{500, 3000};
  static const RecordingCandidate both[] = {{"Checked", {{}, band, checkedReading}},
                                            {"Unchecked", {{}, band, uncheckedReading}, false}};
  ctx.input = std::make_shared<ByteStream>(ByteStream::openRead(ctx.inputPath));
  const StatusCode r = recogniseRecording(ctx, both, recognitionResult);
  PeriodStream& kept = recognitionResult.periods;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(kept.size(), 0)));
  scripted.keptReadable = kept.isOpen() && kept.size() > 1000 && kept.bytes() &&
                          kept.bytes()->read(bytes.data(), bytes.size()) == bytes.size();
  scripted.keptRestored = kept.restored();
  return r;
}

// Only the unchecked format fits the classic stream: when it found damage, the formats with
// checksums whose decoder saw a block begin there are tried on the restored stream, and a
// reading of theirs whose checksums all held is the one kept; one with damage leaves a doubt.
// A clean unchecked reading, or no second chance asked for, costs no restoring pass.
TEST(AutoDecode, DamagedUncheckedFitIsCheckedOnTheRestoredSignal) {
  Bytes square;
  for (int i = 0; i < 44100; ++i) square.push_back(i / 20 % 2 ? 200 : 56);
  const Bytes wav = test::wavOf8BitSamples(square);
  struct Case {
    bool checkedSeesBlock;
    int uncheckedDamaged, checkedGood, checkedDamaged;
    bool retry;
    const char* fits;
    bool restored;
    bool restoredPass;
  } cases[] = {
      {true, 2, 3, 0, true, "Checked", true, true},
      {true, 2, 3, 1, true, "Checked, Unchecked", false, true},
      {true, 2, 0, 0, true, "Unchecked", false, true},
      {true, 0, 3, 0, true, "Unchecked", false, false},
      {true, 2, 3, 0, false, "Unchecked", false, false},
      // Nothing of the checked format's blocks on the classic stream: no reason to look again.
      {false, 2, 3, 0, true, "Unchecked", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fits) + (c.retry ? "" : ", no retry") + ", unchecked damaged " +
                 std::to_string(c.uncheckedDamaged));
    scripted = Scripted{c.checkedSeesBlock, c.uncheckedDamaged, c.checkedGood, c.checkedDamaged};
    ConversionOptions options;
    options.retry = c.retry;
    test::convert(recogniseScripted, wav, "rec.wav", "rec.k7", options);
    EXPECT_EQ(machineNames(recognitionResult.fits), c.fits);
    EXPECT_EQ(recognitionResult.restored, c.restored);
    EXPECT_EQ(scripted.checkedRestoredRuns > 0, c.restoredPass);
    EXPECT_TRUE(scripted.keptReadable);
    EXPECT_EQ(scripted.keptRestored, c.restored);
    recognitionResult = RecordingRecognition();
  }
}

// Where a trial's decoder places the half-waves it reads, and where the recording's own
// stream places them: decoders measure gaps by the places, so they must agree.
struct Placed {
  bool timed = false;
  std::int64_t last = -1;
  double trialSeconds = -1, streamSeconds = -2;
};
Placed placed;

StatusCode placingReading(PeriodStream& periods, ImageSink&, DecodeReport&) {
  placed.timed = periods.hasTimeline();
  placed.last = periods.size() - 1;
  placed.trialSeconds = periods.seconds(placed.last);
  return status::kEndOfInput;
}

StatusCode recognisePlacing(ConversionContext& ctx) {
  static const RecordingCandidate one[] = {{"Placing", {{}, {500, 3000}, placingReading}}};
  ctx.input = std::make_shared<ByteStream>(ByteStream::openRead(ctx.inputPath));
  RecordingRecognition found;
  const StatusCode r = recogniseRecording(ctx, one, found);
  placed.streamSeconds = found.periods.seconds(placed.last);
  return r;
}

TEST(AutoDecode, TrialsPlaceTheHalfWavesAsTheRecordingsStreamDoes) {
  // A tone, a second of silence (a gap the front end marks) and the tone again.
  Bytes samples;
  for (int i = 0; i < 3 * 44100; ++i)
    samples.push_back(i >= 44100 && i < 2 * 44100 ? 128 : (i / 20 % 2 ? 200 : 56));
  placed = Placed();
  // The classic stream alone: nothing fits, and it stays the one recognition made.
  ConversionOptions classic;
  classic.retry = false;
  test::convert(recognisePlacing, test::wavOf8BitSamples(samples), "rec.wav", "rec.k7", classic);
  EXPECT_TRUE(placed.timed);
  EXPECT_GT(placed.trialSeconds, 2.9);
  EXPECT_DOUBLE_EQ(placed.trialSeconds, placed.streamSeconds);
}

TEST(AutoPlay, EachImageIsPlayedByItsOwnMachinesPlayer) {
  for (const Machine& m : machinesWithTapes()) {
    SCOPED_TRACE(m.name);
    Outcome found = convert(playAnyImage, m.image, "tape.k7", "tape.wav");
    if (std::string(m.name) == "Hector") {
      // A Hector image has no signature: it is never claimed.
      EXPECT_EQ(found.status, status::kNoMachineFits);
      EXPECT_FALSE(found.outputExists);
      continue;
    }
    EXPECT_EQ(found.status, status::kEndOfInput);
    EXPECT_EQ(found.output, played(m));
  }
  Outcome garbage = convert(playAnyImage, test::bytesOf("not a tape at all"), "x.k7", "x.wav");
  EXPECT_EQ(garbage.status, status::kNoMachineFits);
  EXPECT_FALSE(garbage.outputExists);
}

}  // namespace
}  // namespace ferrotape
