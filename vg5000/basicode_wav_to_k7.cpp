// Decoding of BASICODE recordings into BASICODE images, in half-periods: a short half is a
// quarter of a 1 bit (2400 Hz), a long half half of a 0 bit (1200 Hz).
#include <cstdint>
#include <vector>

#include "core/conversion_run.h"
#include "core/image_sink.h"
#include "core/log.h"
#include "core/status_table.h"
#include "core/stop.h"
#include "signal/byte_result.h"
#include "signal/front_end.h"
#include "signal/leader_search.h"
#include "vg5000/basicode.h"

namespace ferrotape {

namespace {

using namespace basicode;

constexpr int kStopHalves = 4 * kStopBits;

// The period stream read half by half, with the place in the recording kept for the log.
class HalfReader {
 public:
  explicit HalfReader(PeriodStream& periods) : periods_(periods) {}

  // The next half's length in samples, 0 at a gap (silence), -1 at the end of the stream.
  int next() {
    int v = periods_.read(PeriodMode::HalfWaves);
    if (v >= 0) samples_ += v == 0 ? signal::kMarkerSamples : v;
    return v;
  }
  std::int64_t tell() const { return periods_.tell(); }
  std::int64_t samples() const { return samples_; }
  double seconds() const {
    return periods_.sampleRate() > 0 ? static_cast<double>(samples_) / periods_.sampleRate() : 0.0;
  }
  // Long from 3/2 of the leader's mean half, compared exactly: at low rates the mean is a
  // couple of samples and rounding it would put the threshold on a short half.
  bool isLong(int v) const { return 100 * v * leaderCount >= kThresholdPercentOfMean * leaderSum; }
  void setLeader(std::int64_t sum, std::int64_t count) {
    leaderSum = sum;
    leaderCount = count;
  }

  std::int64_t leaderSum = 0;
  std::int64_t leaderCount = 1;

 private:
  PeriodStream& periods_;
  std::int64_t samples_ = 0;
};

// A leader of short halves: at least kLeastLeader of them, each within the window of their
// running mean; a long half about twice the mean ends it.
constexpr signal::LeaderRules kLeaderRules{.tolerancePercent = kLeaderTolerancePercent,
                                           .jitter = kLeaderJitter,
                                           .longestHalf = kLongestLeaderHalf,
                                           .leastHalves = kLeastLeader,
                                           .longHalfStartsAnew = true,
                                           .honourStop = true};

struct LeaderEnd : signal::PlainLeaderJudge {
  // From 3/2 of the mean to 3 times it, compared exactly.
  bool ends(int v, const signal::LeaderWindow& w) const {
    return 100 * v * w.count >= kThresholdPercentOfMean * w.sum && v * w.count <= 3 * w.sum;
  }
};

// Finds the next leader of short halves; the threshold is set from it, and the reader is past
// the long half that ends it (the first half of the start bit of the first byte). 0, -1 at the
// end, or -61.
StatusCode findLeader(HalfReader& reader) {
  LeaderEnd judge;
  const signal::LeaderFound found = signal::findLeader(reader, kLeaderRules, judge);
  if (found.status == status::kContinue) reader.setLeader(found.window.sum, found.window.count);
  return found.status;
}

// Reads one byte whose start bit's first half (long) is already read: the byte, or -20 to -22,
// -1 at a gap or at the end.
ByteResult readByteAfterStart(HalfReader& reader) {
  int v = reader.next();
  if (v <= 0) return ByteResult::failed(status::kEndOfInput);
  if (!reader.isLong(v)) return ByteResult::failed(status::kBadStartBit);
  int value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    v = reader.next();
    if (v <= 0) return ByteResult::failed(status::kEndOfInput);
    if (reader.isLong(v)) {
      v = reader.next();
      if (v <= 0) return ByteResult::failed(status::kEndOfInput);
      if (!reader.isLong(v)) return ByteResult::failed(status::kBitTooShort);
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      v = reader.next();
      if (v <= 0) return ByteResult::failed(status::kEndOfInput);
      if (reader.isLong(v)) return ByteResult::failed(status::kBadOneBit);
    }
    value |= 1 << bit;
  }
  return ByteResult::of(value);
}

// After a byte: its stop bits, then any idle 1 bits, up to the first half of the next start
// bit. The byte, or an error as readByteAfterStart.
ByteResult readNextByte(HalfReader& reader) {
  int shorts = 0;
  for (;;) {
    int v = reader.next();
    if (v <= 0) return ByteResult::failed(status::kEndOfInput);
    if (reader.isLong(v)) break;
    ++shorts;
  }
  if (shorts < kStopHalves) return ByteResult::failed(status::kBadStopBit);
  return readByteAfterStart(reader);
}

// One program read from its start byte: the text and the check byte.
struct Program {
  std::vector<std::uint8_t> text;
  int check = 0;
  int expected = 0;
  double seconds = 0;
};

// Reads the bytes after the start byte up to the check byte: 0, or the error that cut it.
StatusCode readProgram(const Log& log, HalfReader& reader, Program& program) {
  program.text.clear();
  program.expected = kStartByte;
  for (;;) {
    if (stopRequested()) return status::kInterrupted;
    const ByteResult b = readNextByte(reader);
    if (!b.ok()) return b.status;
    program.expected ^= b.value;
    if (b.value == kEndByte) break;
    if (static_cast<std::int64_t>(program.text.size()) >= kLongestText) {
      log.format("Programme Basicode sans octet de fin apres %lld octets",
                 static_cast<long long>(kLongestText));
      return status::kNoBasicodeEnd;
    }
    program.text.push_back(b.value);
  }
  const ByteResult check = readNextByte(reader);
  if (!check.ok()) return check.status;
  program.check = check.value;
  return status::kContinue;
}

void writeImage(ImageSink& out, const Program& program, int check) {
  out.put(kStartByte);
  out.write(program.text.data(), program.text.size());
  out.put(kEndByte);
  out.put(check);
  out.put(kTrailerByte);
}

// The first whole program of the stream into the image; each program found, whole or not, is
// told to the host as it is read. -1 once one is written, or the status that ended the search.
StatusCode decodeBasicodeProgram(PeriodStream& periods, ImageSink& image, const Log& log,
                                 int& errors) {
  ConversionHost* host = log.host();
  StatusCode r;
  HalfReader reader(periods);
  Program program;
  for (;;) {
    const StatusCode found = findLeader(reader);
    if (found == status::kInterrupted) return found;
    if (found != status::kContinue) break;
    program.seconds = reader.seconds();
    const ByteResult b = readByteAfterStart(reader);
    if (!b.ok() || b.value != kStartByte) {
      // Noise, a data file (0x81) or a damaged start: look for the next leader.
      if (b.ok())
        log.format("Bloc %02x a %.2f s : pas un programme Basicode", b.value, program.seconds);
      continue;
    }
    r = readProgram(log, reader, program);
    if (r == status::kInterrupted) return r;
    if (r != status::kContinue) {
      const char* why = status::statusMessage(r);
      log.format("Programme Basicode a %.2f s illisible apres %zu octets : %s", program.seconds,
                 program.text.size(), why ? why : "fin de l'enregistrement");
      if (host)
        host->blockDecoded(
            {program.seconds, kStartByte, static_cast<int>(program.text.size()), true});
      ++errors;
      continue;
    }
    // Writers disagree on bit 7 of the check byte: either way is right, and the image gets
    // the byte the listing conversion computes, so that it reads back.
    const bool good = ((program.check ^ program.expected) & ~kHighBit) == 0;
    log.format("Programme Basicode a %.2f s : %zu octets, checksum=%02x sum=%02x - %s",
               program.seconds, program.text.size(), program.check, program.expected,
               good ? "OK" : "ERREUR!");
    if (host)
      host->blockDecoded(
          {program.seconds, kStartByte, static_cast<int>(program.text.size()), !good});
    if (!good) ++errors;
    writeImage(image, program, good ? program.expected : program.check);
    return status::kEndOfInput;
  }
  return status::kNoValidBlock;
}

}  // namespace

StatusCode basicodeWavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut conversion cassette VG5000 BASICODE : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  // The histogram shows full periods. Its own front end run, not the decode driver's: no
  // second reading.
  PeriodStream periods;
  r = prepareSignal(ctx, FrontEndRequest{PeriodMode::FullPeriods, signal::kDefaultSignalBand, true},
                    periods);
  if (r != status::kContinue) return r;
  ImageSink image(*ctx.output);
  int errors = 0;
  r = decodeBasicodeProgram(periods, image, Log(ctx.host), errors);
  ctx.errorCount += errors;
  return r;
}

}  // namespace ferrotape
