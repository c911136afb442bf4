// Decoding of BASICODE recordings into BASICODE images, in half-periods: a short half is a
// quarter of a 1 bit (2400 Hz), a long half half of a 0 bit (1200 Hz).
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/conversion_run.h"
#include "core/image_sink.h"
#include "core/log.h"
#include "core/status_table.h"
#include "core/stop.h"
#include "signal/byte_result.h"
#include "signal/decode_driver.h"
#include "signal/leader_search.h"
#include "vg5000/basicode.h"
#include "vg5000/basicode_cells.h"
#include "vg5000/basicode_salvage.h"
#include "vg5000/vg5000_takes.h"

namespace ferrotape {

namespace {

using namespace basicode;

// A 1 bit is two periods of 2400 Hz.
constexpr int kHalvesPerOneBit = 4;
constexpr int kStopHalves = kHalvesPerOneBit * kStopBits;

// The period stream read half by half, with the place in the recording kept for the log.
class HalfReader {
 public:
  explicit HalfReader(PeriodStream& periods) : periods_(periods) {}

  // The next half's length in samples, 0 at a gap (silence), -1 at the end of the stream.
  int next() {
    int v = periods_.read(PeriodMode::HalfWaves);
    if (v >= 0) samples_ += v == 0 ? signal::kMarkerSamples : v;
    last_ = v;
    return v;
  }
  int last() const { return last_; }
  int sampleRate() const { return periods_.sampleRate(); }
  std::int64_t tell() const { return periods_.tell(); }
  PeriodStream& periods() { return periods_; }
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
  int last_ = 0;
};

// A leader of short halves: at least kLeastLeader of them, each within the window of their
// running mean; a long half about twice the mean ends it.
constexpr signal::LeaderRules kLeaderRules{.tolerancePercent = kLeaderTolerancePercent,
                                           .jitter = kLeaderJitter,
                                           .longestHalf = kLongestLeaderHalf,
                                           .leastHalves = kLeastLeader,
                                           .longHalfStartsAnew = true,
                                           .honourStop = true};

// A program is seen to begin once its start byte is read, or with a run of 2400 Hz at least
// half as long as the 5 s writers put before a program that no start byte ends.
constexpr std::int64_t kLeastProgramLeader = kLeaderBits * kHalvesPerOneBit / 2;
// How much longer than the leader writers put before a program a broken leader may last
// (deck speed, wow).
constexpr double kResumedLeaderSlack = 1.1;
// Runs of 2400 Hz this close are one leader that a click or a dip broke; copies are further
// apart (a trailer and a silence, or a program's text).
constexpr double kLeaderBreakSeconds = 0.2;

// The runs of 2400 Hz the search passes over, joined where only a short break parts them. A run
// long enough for a leader that ends in no start byte is a program lost; the next such run after
// a lost program is that program's trailer.
class LeaderRuns {
 public:
  LeaderRuns(HalfReader& reader, DecodeReport& report) : reader_(reader), report_(report) {}

  // A run of `halves` halves, `samples` long, that ended at sample `end`, stream offset `at`.
  void ended(std::int64_t halves, std::int64_t samples, std::int64_t end, std::int64_t at) {
    if (halves < kLeastLeader || !near2400Hz(halves, samples)) return;  // no leader
    if (!joins(end - samples)) {
      lose();
      from_ = end - samples;
    }
    halves_ += halves;
    end_ = end;
    at_ = at;
  }
  // Whether the mean half is one of 2400 Hz, within the leader's tolerance: another machine's
  // tone is no program begun.
  bool near2400Hz(std::int64_t halves, std::int64_t samples) const {
    const double expected = static_cast<double>(reader_.sampleRate()) / kQuartersPerSecond;
    const double mean = static_cast<double>(samples) / static_cast<double>(halves);
    return std::abs(mean - expected) * 100 <= kLeaderTolerancePercent * expected;
  }
  // Whether a run starting at that sample carries on the runs before it (a dip that fell to
  // silence, a click): a gap between copies is longer.
  bool joins(std::int64_t start) const {
    return halves_ > 0 && start - end_ <= kLeaderBreakSeconds * reader_.sampleRate();
  }
  // Merging takes, the runs so far and the leader that ends at sample `leaderEnd` with a start
  // byte are one leader that a dip broke when together they last no longer than a leader:
  // a program lost between them would have its text and trailer there too.
  bool oneLeaderWith(std::int64_t leaderEnd) const {
    const double longest =
        kResumedLeaderSlack * kLeaderBits * reader_.sampleRate() / (kQuartersPerSecond / 4.0);
    return report_.mergesTakes() && halves_ > 0 &&
           static_cast<double>(leaderEnd - from_) <= longest;
  }
  // The runs so far end: a program lost when long enough for a leader and no trailer. Told
  // later (tell()), once the cells have had their look at the recording.
  void lose() {
    if (halves_ >= kLeastProgramLeader) {
      if (trailerNext_) {
        trailerNext_ = false;
      } else {
        pending_.push_back(at_);
        trailerNext_ = true;
      }
    }
    halves_ = 0;
  }
  void lostProgram(std::int64_t at) {
    tell();
    report_.unreadable(reader_.periods(), at);
    trailerNext_ = true;
  }
  // Whether a program was lost with no start byte read.
  bool anyPending() const { return !pending_.empty(); }
  // Programs lost before: told.
  void tell() {
    for (std::int64_t at : pending_) report_.unreadable(reader_.periods(), at);
    pending_.clear();
  }
  // The cells read a program whose leader and trailer lie in [from, to]: the runs found there
  // were that program, not a loss.
  void found(std::int64_t from, std::int64_t to) {
    std::erase_if(pending_, [&](std::int64_t at) { return at >= from && at <= to; });
  }
  // A start byte ends the runs so far: they were its leader.
  void started() {
    halves_ = 0;
    trailerNext_ = false;
  }

 private:
  HalfReader& reader_;
  DecodeReport& report_;
  std::int64_t halves_ = 0;
  std::int64_t from_ = 0;  // the sample where the runs so far began
  std::int64_t end_ = 0;
  std::int64_t at_ = 0;
  bool trailerNext_ = false;
  std::vector<std::int64_t> pending_;
};

class LeaderEnd : public signal::PlainLeaderJudge {
 public:
  LeaderEnd(HalfReader& reader, LeaderRuns& runs) : reader_(reader), runs_(runs) {}
  // From 3/2 of the mean to 3 times it, compared exactly.
  bool ends(int v, const signal::LeaderWindow& w) const {
    return 100 * v * w.count >= kThresholdPercentOfMean * w.sum && v * w.count <= 3 * w.sum;
  }
  signal::StrayHalf outside(int v, std::int64_t at, signal::LeaderWindow& w) {
    if (!(v > w.hi && w.count >= kLeastLeader && ends(v, w)))
      runs_.ended(count_, sum_, reader_.samples() - v, at);
    count_ = 0;
    sum_ = 0;
    return signal::StrayHalf::Unjudged;
  }
  void inside() {
    ++count_;
    sum_ += reader_.last();
  }
  void gap() {
    runs_.ended(count_, sum_, reader_.samples() - signal::kMarkerSamples, reader_.tell());
    count_ = 0;
    sum_ = 0;
  }

 private:
  HalfReader& reader_;
  LeaderRuns& runs_;
  std::int64_t count_ = 0;
  std::int64_t sum_ = 0;
};

// Finds the next leader of short halves; the threshold is set from it, and the reader is past
// the long half that ends it (the first half of the start bit of the first byte), which is at
// sample `end`. 0, -1 at the end, or -61.
StatusCode findLeader(HalfReader& reader, LeaderRuns& runs, std::int64_t& end) {
  LeaderEnd judge(reader, runs);
  const signal::LeaderFound found = signal::findLeader(reader, kLeaderRules, judge);
  if (found.status == status::kContinue) {
    reader.setLeader(found.window.sum, found.window.count);
    end = reader.samples() - found.longHalf;
  } else if (found.status == status::kEndOfInput) {
    // A leader that runs into the end of the recording.
    runs.ended(found.window.count, found.window.sum, reader.samples(), reader.tell());
    runs.lose();
  }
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

// The program whose start bit's second half-wave is at `start`, read again by its cells.
StatusCode readByCells(HalfReader& reader, std::int64_t start, CellProgram& cells) {
  const double quarter =
      static_cast<double>(reader.leaderSum) / static_cast<double>(reader.leaderCount);
  return readProgramByCells(reader.periods(), start - 1, quarter, cells);
}

// A program the cells read whole into the log, the report and the image.
void keepCellReading(DecodeReport& report, PeriodStream& periods, std::int64_t start,
                     Program& program, CellProgram& cells, ImageSink& image) {
  if (cells.repairedByte >= 0)
    report.log.format(
        "Bit douteux corrig\xE9 par la somme de contr\xF4le : octet %04x du programme "
        "Basicode%s",
        static_cast<unsigned>(cells.repairedByte), periods.place(cells.repairedAt).c_str());
  program.text = std::move(cells.text);
  program.check = cells.check;
  program.expected = cells.expected;
  report.log.format("Programme Basicode a %.2f s : %zu octets, checksum=%02x sum=%02x - OK",
                    program.seconds, program.text.size(), program.check, program.expected);
  report.block(periods, start, kStartByte, static_cast<int>(program.text.size()), false);
  writeImage(image, program, program.expected);
}

// At the end of a stream where a leader was seen and no program read after it: the cells look
// for the program over the whole stream (hiss breaks a leader into runs the half-wave search
// passes over). Every program lost is then told. -1, or kInterrupted.
StatusCode lastLook(PeriodStream& periods, ImageSink& image, DecodeReport& report, LeaderRuns& runs,
                    Program& program) {
  if (runs.anyPending()) {
    CellProgram cells;
    CellFind where;
    const StatusCode c = findProgramByCells(
        periods, static_cast<double>(periods.sampleRate()) / kQuartersPerSecond, cells, where);
    if (c == status::kInterrupted) return c;
    if (c == status::kContinue) {
      // Its leader, up to half as long again as writers make it, and its trailer as long.
      const auto leaderHalves = static_cast<std::int64_t>(kLeaderBits) * kHalvesPerOneBit * 3 / 2;
      const auto bytes = static_cast<std::int64_t>(cells.text.size()) + 3;
      runs.found(where.start - leaderHalves,
                 where.start + bytes * kCellsPerByte * kHalvesPerOneBit + leaderHalves);
      runs.tell();
      program.seconds = periods.seconds(where.start);
      keepCellReading(report, periods, where.start + 1, program, cells, image);
      return status::kEndOfInput;
    }
  }
  runs.tell();
  return status::kEndOfInput;
}

// Merging takes: a program not read whole is kept as a salvaged copy whose bytes stay at
// their places on the tape (lost ones 0x00, weighing nothing), as a damaged block. False
// outside a merge, or when not even its start and end bytes were read.
bool keepSalvage(HalfReader& reader, std::int64_t start, const Program& program, ImageSink& image,
                 LeaderRuns& runs, DecodeReport& report) {
  if (!report.mergesTakes() || !report.salvage) return false;
  const double quarter =
      static_cast<double>(reader.leaderSum) / static_cast<double>(reader.leaderCount);
  const SalvagedProgram s = salvageProgram(reader.periods(), start - 1, quarter);
  if (s.bytes.size() < 3 || s.bytes.front() != kStartByte) return false;
  runs.tell();
  const auto textSize = static_cast<int>(s.bytes.size()) - 3;
  report.log.format("Programme Basicode a %.2f s : copie de sauvetage, %i octets, %i perdus",
                    program.seconds, textSize, s.lost);
  report.block(reader.periods(), start, kStartByte, textSize, true);
  report.error();
  std::vector<float> weights = s.weights;
  weights.push_back(1.0f);  // the trailer byte, written as known
  report.weighLastBlock(std::move(weights));
  image.write(s.bytes.data(), s.bytes.size());
  image.put(kTrailerByte);
  return true;
}

// The first whole program of the stream into the image; each program seen to begin and not read
// whole is reported, and the search goes on to the next copy. -1 at the end (the driver makes an
// empty image no valid block), or kInterrupted.
StatusCode decodeBasicodeProgram(PeriodStream& periods, ImageSink& image, DecodeReport& report) {
  const Log& log = report.log;
  HalfReader reader(periods);
  LeaderRuns runs(reader, report);
  Program program;
  for (;;) {
    std::int64_t leaderEnd = 0;
    const StatusCode found = findLeader(reader, runs, leaderEnd);
    if (found == status::kInterrupted) return found;
    if (found != status::kContinue) return lastLook(periods, image, report, runs, program);
    program.seconds = reader.seconds();
    const std::int64_t start = reader.tell();
    const ByteResult b = readByteAfterStart(reader);
    if (!b.ok() || b.value != kStartByte) {
      // A half-wave of the start byte misread: the cells may still frame it.
      CellProgram cells;
      const StatusCode c = readByCells(reader, start, cells);
      if (c == status::kInterrupted) return c;
      if (c == status::kContinue) {
        if (!runs.joins(leaderEnd - reader.leaderSum) && !runs.oneLeaderWith(leaderEnd))
          runs.lose();
        runs.started();
        runs.tell();
        keepCellReading(report, periods, start, program, cells, image);
        return status::kEndOfInput;
      }
    }
    if (!b.ok()) {
      // No start byte: a run like any the search passed over.
      runs.ended(reader.leaderCount, reader.leaderSum, leaderEnd, start);
      continue;
    }
    // Runs before this leader that it does not carry on were a program lost.
    if (!runs.joins(leaderEnd - reader.leaderSum) && !runs.oneLeaderWith(leaderEnd)) runs.lose();
    runs.started();
    if (b.value != kStartByte) {
      // A data file (0x81) or noise: look for the next leader.
      log.format("Bloc %02x a %.2f s : pas un programme Basicode", b.value, program.seconds);
      continue;
    }
    const StatusCode r = readProgram(log, reader, program);
    if (r == status::kInterrupted) return r;
    if (r != status::kContinue || ((program.check ^ program.expected) & ~kHighBit) != 0) {
      // One half-wave misread loses the whole program to the reading above: the cells give
      // each bit its own judgement and the check byte one repair.
      CellProgram cells;
      const StatusCode c = readByCells(reader, start, cells);
      if (c == status::kInterrupted) return c;
      if (c == status::kContinue) {
        runs.tell();
        keepCellReading(report, periods, start, program, cells, image);
        return status::kEndOfInput;
      }
    }
    if (r != status::kContinue) {
      const char* why = status::statusMessage(r);
      log.format("Programme Basicode a %.2f s illisible apres %zu octets : %s", program.seconds,
                 program.text.size(), why ? why : "fin de l'enregistrement");
      if (keepSalvage(reader, start, program, image, runs, report)) return status::kEndOfInput;
      runs.lostProgram(start);
      continue;
    }
    // Writers disagree on bit 7 of the check byte: either way is right, and the image gets
    // the byte the listing conversion computes, so that it reads back.
    const bool good = ((program.check ^ program.expected) & ~kHighBit) == 0;
    // A misread end byte cuts the text short: a copy read on to the trailer keeps its length.
    if (!good && report.mergesTakes()) {
      log.format("Programme Basicode a %.2f s : %zu octets, checksum=%02x sum=%02x - ERREUR!",
                 program.seconds, program.text.size(), program.check, program.expected);
      if (keepSalvage(reader, start, program, image, runs, report)) return status::kEndOfInput;
    }
    runs.tell();
    if (good || !report.mergesTakes())
      log.format("Programme Basicode a %.2f s : %zu octets, checksum=%02x sum=%02x - %s",
                 program.seconds, program.text.size(), program.check, program.expected,
                 good ? "OK" : "ERREUR!");
    report.block(periods, start, kStartByte, static_cast<int>(program.text.size()), !good);
    if (!good) report.error();
    writeImage(image, program, good ? program.expected : program.check);
    return status::kEndOfInput;
  }
}

}  // namespace

Decoder basicodeDecoder() {
  return Decoder{PeriodMode::FullPeriods, signal::SignalBand{kLowestToneHz, kHighestToneHz},
                 decodeBasicodeProgram, &vg5000::basicodeTakeFormat()};
}

StatusCode basicodeWavToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut conversion cassette VG5000 BASICODE : wav ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::WavToK7);
  if (r != status::kContinue) return r;
  // The histogram shows full periods.
  return runDecoder(ctx, basicodeDecoder());
}

}  // namespace ferrotape
