#include "app/recording_info.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

#include "alice/alice_image.h"
#include "app/auto_machine.h"
#include "core/byte_stream.h"
#include "core/conversion_run.h"
#include "core/image_sink.h"
#include "core/log.h"
#include "core/status_table.h"
#include "mo5/mo5_image.h"
#include "signal/audio_input.h"
#include "signal/front_end.h"
#include "signal/image_kind.h"
#include "signal/recording_recognition.h"
#include "signal/take_run.h"

namespace ferrotape {

namespace {

// Closes a reading's streams and removes the front end's scratch files when it goes.
struct StreamsClosed {
  ConversionContext& ctx;
  ~StreamsClosed() {
    closeConversionStreams(ctx);
    removeScratchFiles(ctx);
  }
};

// Past this many bytes an input is no tape image nor listing a machine could load: its first
// bytes are still recognised, the rest is not read into memory.
constexpr std::size_t kLargestImage = 16u << 20;

std::string trimmed(std::span<const std::uint8_t> bytes) {
  std::string s;
  for (std::uint8_t b : bytes) s += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : b ? '?' : ' ';
  // Names are padded with blanks or zeros.
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const char* thomsonFileType(int type) {
  switch (type) {
    case 0:
      return "BASIC";
    case 1:
      return "donn\xE9"
             "es";
    case 2:
      return "code machine";
    default:
      return "inconnu";
  }
}

// Counts a block into the file it belongs to, opening one when none is.
void countBlock(FileInfo& info, const InfoBlock& block, std::int64_t payload) {
  if (info.files.empty()) {
    info.files.emplace_back();
    info.files.back().name = "";
    info.files.back().type = "inconnu";
  }
  InfoTapeFile& file = info.files.back();
  ++file.blocks;
  (block.damaged ? file.bad : file.good) += 1;
  file.size += payload;
  info.blocks.push_back(block);
}

void catalogueAlice(const std::vector<std::uint8_t>& bytes, FileInfo& info) {
  ByteStream in = ByteStream::memory(bytes);
  alice::ImageReader reader(in);
  info.format = reader.hasRecordHeads() ? "ALK7" : "c10";
  int expected = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    alice::ImageBlock block;
    const int type = reader.next(block, expected);
    if (type < 0) {
      if (type != -1) info.damage.push_back(-1);
      return;
    }
    const bool bad = block.checksum != block.sum;
    const InfoBlock b{-1, type, block.length, bad};
    if (type == 0) {
      InfoTapeFile file;
      file.name = trimmed({block.payload.data(), std::min<std::size_t>(8, block.length)});
      if (block.length >= 15) {
        const int kind = block.payload[8];
        file.type = kind == 0   ? "BASIC"
                    : kind == 1 ? "donn\xE9"
                                  "es"
                    : kind == 2 ? "code machine"
                                : "inconnu";
        file.exec = block.payload[11] << 8 | block.payload[12];
        // A BASIC program stores its length where machine code stores its load address.
        if (kind != 0)
          file.load = block.payload[13] << 8 | block.payload[14];
        else
          file.exec = -1;
      }
      info.files.push_back(file);
      countBlock(info, b, 0);
    } else {
      countBlock(info, b, type == 1 ? block.length : 0);
    }
    expected = type == 0xFF ? 0 : 1;
  }
}

void catalogueMo5(const std::vector<std::uint8_t>& bytes, FileInfo& info) {
  ByteStream in = ByteStream::memory(bytes);
  info.format = bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "MOK7")
                    ? "MOK7"
                    : "k7 brut";
  for (int guard = 0; guard < 1 << 20; ++guard) {
    mo5::ImageBlock block;
    const StatusCode r = mo5::readImageBlock(in, block);
    if (r == status::kEndOfInput) return;
    if (r != status::kContinue) {
      info.damage.push_back(-1);
      return;
    }
    const bool bad = !block.payloadWhole || (block.total & 0xFF) != 0;
    const InfoBlock b{-1, block.type, block.count, bad};
    if (block.type == 0) {
      InfoTapeFile file;
      file.name =
          trimmed({block.payload.data(), static_cast<std::size_t>(std::min(8, block.count))});
      if (block.count >= 11) file.name += "." + trimmed({block.payload.data() + 8, 3});
      file.type = block.count >= 12 ? thomsonFileType(block.payload[11]) : "inconnu";
      info.files.push_back(file);
      countBlock(info, b, 0);
    } else {
      countBlock(info, b, block.type == 1 ? block.count : 0);
    }
  }
}

// TO .k7: 0xFF fillers, then blocks 01 3C type length payload checksum.
void catalogueTo7(const std::vector<std::uint8_t>& bytes, FileInfo& info) {
  info.format = "k7";
  std::size_t at = 0;
  while (at < bytes.size()) {
    while (at < bytes.size() && bytes[at] == 0xFF) ++at;
    if (at >= bytes.size()) return;
    if (at + 4 > bytes.size() || bytes[at] != 0x01 || bytes[at + 1] != 0x3C) {
      info.damage.push_back(-1);
      return;
    }
    const int type = bytes[at + 2];
    const int length = bytes[at + 3];
    if (at + 4 + length + 1 > bytes.size()) {
      info.damage.push_back(-1);
      return;
    }
    int sum = type + length;
    for (int i = 0; i < length; ++i) sum += bytes[at + 4 + i];
    const bool bad = (sum & 0xFF) != bytes[at + 4 + length];
    const InfoBlock b{-1, type, length, bad};
    if (type == 0) {
      InfoTapeFile file;
      const std::uint8_t* p = bytes.data() + at + 4;
      file.name = trimmed({p, static_cast<std::size_t>(std::min(8, length))});
      if (length >= 11) file.name += "." + trimmed({p + 8, 3});
      file.type = length >= 12 ? thomsonFileType(p[11]) : "inconnu";
      info.files.push_back(file);
      countBlock(info, b, 0);
    } else {
      countBlock(info, b, type == 1 ? length : 0);
    }
    at += 4 + length + 1;
  }
}

// VG5000 .k7: a header of ten 0xD3 and 22 bytes, then ten 0xD6, the data and ten 0x00.
void catalogueVg5000(const std::vector<std::uint8_t>& bytes, FileInfo& info) {
  info.format = "k7";
  constexpr std::size_t kMarks = 10, kHeader = 22;
  std::size_t at = 0;
  auto run = [&](std::size_t from, std::uint8_t value) {
    std::size_t n = 0;
    while (from + n < bytes.size() && bytes[from + n] == value) ++n;
    return n;
  };
  while (at < bytes.size()) {
    if (run(at, 0xD3) < kMarks || at + kMarks + kHeader > bytes.size()) {
      info.damage.push_back(-1);
      return;
    }
    const std::uint8_t* h = bytes.data() + at + kMarks;
    InfoTapeFile file;
    file.name = trimmed({h + 1, 7});
    file.type = h[0] == ' '   ? "BASIC"
                : h[0] == 'M' ? "code machine"
                : h[0] == 'S' ? "\xE9"
                                "cran"
                              : "inconnu";
    file.load = h[16] | h[17] << 8;
    const std::size_t length = h[18] | h[19] << 8;
    const unsigned expected = h[20] | h[21] << 8;
    info.files.push_back(file);
    countBlock(info, InfoBlock{-1, 0xD3, static_cast<int>(kHeader), false}, 0);
    at += kMarks + kHeader;
    const std::size_t data = at + run(at, 0xD6);
    if (data - at < kMarks || data + length > bytes.size()) {
      info.damage.push_back(-1);
      return;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum += bytes[data + i];
    countBlock(info, InfoBlock{-1, 0xD6, static_cast<int>(length), (sum & 0xFFFF) != expected},
               static_cast<std::int64_t>(length));
    at = data + length;
    at += std::min<std::size_t>(run(at, 0x00), kMarks);
  }
}

// BASICODE: 0x82, the text with bit 7 set, 0x83, the exclusive-or of all of them.
void catalogueBasicode(const std::vector<std::uint8_t>& bytes, FileInfo& info) {
  info.format = "BASICODE";
  if (bytes.empty() || bytes[0] != 0x82) return;
  auto end = std::find(bytes.begin() + 1, bytes.end(), std::uint8_t{0x83});
  InfoTapeFile file;
  file.type = "BASIC";
  info.files.push_back(file);
  if (end == bytes.end() || end + 1 == bytes.end()) {
    countBlock(info, InfoBlock{-1, 0x82, static_cast<int>(bytes.size() - 1), true},
               static_cast<std::int64_t>(bytes.size() - 1));
    info.damage.push_back(-1);
    return;
  }
  std::uint8_t check = 0;
  for (auto it = bytes.begin(); it <= end; ++it) check ^= *it;
  const int text = static_cast<int>(end - bytes.begin() - 1);
  // Writers disagree on bit 7 of the check byte.
  countBlock(info, InfoBlock{-1, 0x82, text, ((check ^ *(end + 1)) & 0x7F) != 0}, text);
}

// Hector: length byte (0 for 256) and data, no name, no checksum.
void catalogueHector(const std::vector<std::uint8_t>& bytes, FileInfo& info) {
  info.format = "k7";
  std::size_t at = 0;
  InfoTapeFile file;
  file.type = "inconnu";
  file.checksums = false;
  info.files.push_back(file);
  while (at < bytes.size()) {
    const std::size_t n = bytes[at] == 0 ? 256 : bytes[at];
    if (at + 1 + n > bytes.size()) {
      info.damage.push_back(-1);
      return;
    }
    countBlock(info, InfoBlock{-1, -1, static_cast<int>(n), false}, static_cast<std::int64_t>(n));
    at += 1 + n;
  }
}

std::string extensionOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Takes the peaks of the recording's envelope: its highest level.
class EnvelopeHost final : public ConversionHost {
 public:
  double peak = 0;
  void appendLogLine(std::string_view) override {}
  bool askYesNo(int question, std::string_view) override { return question == 2; }
  void signalEnvelope(double, std::span<const float> peaks) override {
    for (float p : peaks) peak = std::max(peak, static_cast<double>(p));
  }
  bool wantsSignalEnvelope() const override { return true; }
};

// One whole reading of a stream by a machine's decoder: its account and its image.
struct Reading {
  DecodeReport report{Log(nullptr), true};
  ByteStream image = ByteStream::memory();
};

std::unique_ptr<Reading> readWhole(PeriodStream& periods, const RecordingCandidate& machine) {
  auto r = std::make_unique<Reading>();
  ImageSink sink(r->image);
  periods.seek(0);
  machine.decoder.decode(periods, sink, r->report);
  if (r->report.cutAt >= 0) r->report.damagedSeconds.push_back(periods.seconds(r->report.cutAt));
  return r;
}

int bitRateOf(const std::string& machine) {
  // The rate each machine writes at, in bits per second of tape.
  if (machine == "Alice") return 1500;
  if (machine == "MO5") return 1200;
  if (machine == "TO7") return 900;
  if (machine == "VG5000") return 1200;
  if (machine == "BASICODE") return 1200;
  if (machine == "Hector") return 1000;
  return 0;
}

void describeRecording(FileInfo& info, const ConversionOptions& options) {
  signal::AudioReader reader;
  std::string reason;
  if (signal::AudioReader::open(info.path, options, reader, &reason) != status::kContinue) {
    info.reason = reason;
    return;
  }
  info.isRecording = true;
  info.kind = "enregistrement";
  RecordingFacts& facts = info.recording;
  facts.sampleRate = reader.info().sampleRate;
  facts.channels = reader.info().channels;
  facts.channel = reader.channel() + 1;
  facts.description = reader.info().description;
  if (reader.info().frames > 0 && facts.sampleRate > 0)
    facts.seconds = static_cast<double>(reader.info().frames) / facts.sampleRate;
  reader = signal::AudioReader();

  EnvelopeHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.inputPath = info.path;
  ctx.options = options;
  ctx.invertPhase = options.invertPhase;
  ctx.filterWav = options.filterWav;
  auto in = std::make_shared<ByteStream>(ByteStream::openRead(info.path));
  if (!in->isOpen()) return;
  ctx.input = in;
  // The front end's scratch files go with this reading.
  const StreamsClosed cleanup{ctx};
  RecordingRecognition found;
  const StatusCode r = recogniseRecording(ctx, machineCandidates(), found);
  if (host.peak > 0) facts.peakDbfs = 20 * std::log10(host.peak);
  if (r != status::kContinue) {
    if (const char* text = status::statusMessage(r)) info.reason = text;
  } else if (found.fits.size() > 1) {
    for (const CandidateTrial& t : found.fits) info.candidates.push_back(t.candidate->machine);
    info.reason = status::statusMessage(status::kSeveralMachinesFit);
  } else if (found.fits.empty()) {
    info.reason = status::statusMessage(status::kNoMachineFits);
  } else {
    const RecordingCandidate& machine = *found.fits.front().candidate;
    info.machine = machine.machine;
    facts.bitRate = bitRateOf(info.machine);
    facts.restored = found.restored;
    // The whole recording, read once more from the stream recognition made.
    std::unique_ptr<Reading> reading = readWhole(found.periods, machine);
    // A damaged classic reading gets the second one every decoding gets, and the reading with
    // more good blocks is told, so that info tells what a decoding keeps.
    const bool damagedFirst =
        reading->report.damaged != 0 || reading->report.errors != 0 || reading->report.cutAt >= 0;
    if (damagedFirst && !found.restored && options.retry) {
      auto again = std::make_shared<ByteStream>(ByteStream::openRead(info.path));
      ctx.input = again;
      ctx.options.restore = true;
      FrontEndRequest request{machine.decoder.chart, machine.decoder.band, false};
      PeriodStream restored;
      if (again->isOpen() && prepareSignal(ctx, request, restored) == status::kContinue) {
        std::unique_ptr<Reading> second = readWhole(restored, machine);
        // As many good blocks and less damage is the better reading too: the first reading
        // went on past damage that stops a decoding's own first reading.
        const DecodeReport& a = reading->report;
        const DecodeReport& b = second->report;
        if (b.good > a.good || (b.good == a.good && b.damaged + b.errors < a.damaged + a.errors)) {
          reading = std::move(second);
          facts.restored = true;
        }
      }
      ctx.options = options;
    }
    DecodeReport& report = reading->report;
    ByteStream& image = reading->image;
    std::vector<std::uint8_t> bytes = image.memoryBytes();
    catalogueImage(bytes, info);
    // The decoder's own account of each block, with its place, stands over the image's.
    std::vector<InfoBlock> told;
    for (const DecodedBlock& b : report.blocks)
      told.push_back(InfoBlock{b.seconds, b.type, b.length, b.damaged});
    std::size_t next = 0;
    for (InfoTapeFile& file : info.files) {
      // A block seen to begin and not read has no place in the image.
      auto unread = [](const InfoBlock& b) { return b.type == -1 && b.length == 0 && b.damaged; };
      while (next < told.size() && unread(told[next])) ++next;
      if (next < told.size()) file.seconds = told[next].seconds;
      next += static_cast<std::size_t>(file.blocks);
    }
    info.blocks = told;
    info.damage = report.damagedSeconds;
    const bool damaged = report.damaged != 0 || report.errors != 0 || report.cutAt >= 0;
    info.status = report.good == 0 ? InfoStatus::Unreadable
                  : damaged        ? InfoStatus::Damaged
                                   : InfoStatus::Whole;
    return;
  }
  info.status = InfoStatus::Unreadable;
}

// Keeps the merge's lines of a decoding's log, from the line that opens the merge on.
class MergeLogHost final : public ConversionHost {
 public:
  std::vector<std::string> lines;
  void appendLogLine(std::string_view text) override {
    if (!merging_ && text.starts_with("Fusion de ")) merging_ = true;
    if (merging_ && !text.empty()) lines.emplace_back(text);
  }
  bool askYesNo(int question, std::string_view) override { return question == 2; }

 private:
  bool merging_ = false;
};

// The copy a merged block was written from, in its take's blocks; null for none.
const signal::TakeBlock* keptCopy(const TakesOutcome& outcome, const signal::MergedBlock& b) {
  if (b.take < 0 || static_cast<std::size_t>(b.take) >= outcome.takes.size()) return nullptr;
  const std::size_t t = static_cast<std::size_t>(b.take);
  for (const signal::TakeBlock& copy : outcome.takes[t].blocks)
    if (copy.seconds == b.seconds[t]) return &copy;
  return nullptr;
}

void describeMerge(FileInfo& info, const RecordingCandidate& machine,
                   const std::vector<std::string>& paths, const ConversionOptions& options) {
  MergeLogHost host;
  ConversionContext ctx;
  ctx.host = &host;
  ctx.inputPath = paths.front();
  ctx.options = options;
  ctx.options.mergeTakes = true;
  ctx.options.moreTakes.assign(paths.begin() + 1, paths.end());
  ctx.invertPhase = options.invertPhase;
  ctx.filterWav = options.filterWav;
  auto in = std::make_shared<ByteStream>(ByteStream::openRead(ctx.inputPath));
  auto out = std::make_shared<ByteStream>(ByteStream::memory());
  ctx.input = in;
  ctx.output = out;
  const StreamsClosed cleanup{ctx};
  TakesOutcome outcome;
  const StatusCode r = runTakes(ctx, machine.decoder, &outcome);
  info.takes.log = std::move(host.lines);
  const signal::MergeResult& merge = outcome.merge;
  info.takes.summary = merge.summary;
  info.takes.leftOut = merge.leftOut;
  for (const signal::Take& t : outcome.takes) info.takes.names.push_back(t.name);
  const std::vector<std::uint8_t> bytes = out->memoryBytes();
  info.files.clear();
  info.blocks.clear();
  info.damage.clear();
  catalogueImage(bytes, info);
  // The merge's judgement of each block stands over the image's (a Hector block has no
  // checksum to judge it by); its place is the one in the take it was taken from.
  const std::vector<InfoBlock> catalogued = std::move(info.blocks);
  info.blocks.clear();
  std::size_t next = 0;
  for (const signal::MergedBlock& b : merge.blocks) {
    InfoTakeBlock told;
    told.from = static_cast<int>(b.from);
    told.take = b.take;
    told.seconds = b.seconds;
    info.takes.blocks.push_back(told);
    const signal::TakeBlock* copy = keptCopy(outcome, b);
    InfoBlock block{copy ? copy->seconds : -1, -1, 0, b.from == signal::MergedFrom::Damaged};
    // A block seen and not read has nothing in the image.
    if (copy && !copy->segment.empty() && next < catalogued.size()) {
      block.type = catalogued[next].type;
      block.length = catalogued[next].length;
      ++next;
    }
    if (block.damaged) info.damage.push_back(block.seconds);
    info.blocks.push_back(block);
  }
  // Each file starts at its first block in the image (a block not read is in none).
  std::size_t first = 0;
  for (InfoTapeFile& file : info.files) {
    auto unread = [](const InfoBlock& b) { return b.type == -1 && b.length == 0 && b.damaged; };
    while (first < info.blocks.size() && unread(info.blocks[first])) ++first;
    if (first < info.blocks.size()) file.seconds = info.blocks[first].seconds;
    first += static_cast<std::size_t>(file.blocks);
  }
  if (r != status::kEndOfInput && bytes.empty()) {
    if (const char* text = status::statusMessage(r)) info.reason = text;
  }
  const TakesSummary& s = merge.summary;
  info.status = bytes.empty() || s.blocks == s.damaged ? InfoStatus::Unreadable
                : s.damaged > 0                        ? InfoStatus::Damaged
                                                       : InfoStatus::Whole;
}

}  // namespace

FileInfo describeTakes(const std::vector<std::string>& paths, const ConversionOptions& options) {
  // The machine is found on one channel, as a decoding of one recording finds it.
  ConversionOptions one = options;
  if (one.channel == ChannelChoice::All) one.channel = ChannelChoice::Auto;
  FileInfo info;
  for (const std::string& path : paths) {
    info = describeFile(path, one);
    if (!info.machine.empty() || !info.isRecording) break;
  }
  info.path = paths.front();
  info.merged = true;
  if (!info.isRecording || info.machine.empty()) {
    info.status = InfoStatus::Unreadable;
    return info;
  }
  for (const RecordingCandidate& machine : machineCandidates()) {
    if (info.machine != machine.machine) continue;
    if (machine.decoder.takes) describeMerge(info, machine, paths, options);
    return info;
  }
  return info;
}

bool catalogueImage(const std::vector<std::uint8_t>& bytes, FileInfo& info) {
  const std::size_t head = std::min(bytes.size(), kImageKindHeadBytes);
  const ImageKind kind = recogniseImage({bytes.data(), head});
  switch (kind) {
    case ImageKind::AliceRecords:
    case ImageKind::AliceStream:
      catalogueAlice(bytes, info);
      break;
    case ImageKind::MoRecords:
    case ImageKind::Mo5Raw:
      catalogueMo5(bytes, info);
      break;
    case ImageKind::To7:
      catalogueTo7(bytes, info);
      break;
    case ImageKind::Vg5000:
      catalogueVg5000(bytes, info);
      break;
    case ImageKind::Basicode:
      catalogueBasicode(bytes, info);
      break;
    case ImageKind::Unknown:
      // A Hector image has no signature: only a decoding that knows the machine reads one.
      if (info.machine != "Hector") return false;
      catalogueHector(bytes, info);
      return true;
  }
  if (info.machine.empty()) info.machine = imageKindMachine(kind);
  return true;
}

FileInfo describeFile(const std::string& path, const ConversionOptions& options) {
  FileInfo info;
  info.path = path;
  info.kind = "inconnu";
  ByteStream in = ByteStream::openRead(path);
  if (!in.isOpen()) {
    info.reason = status::statusMessage(status::kInputOpenFailed);
    return info;
  }
  info.size = in.size();
  // The first bytes tell an image; a recording is left to the front end, not read in here.
  std::vector<std::uint8_t> bytes(kImageKindHeadBytes);
  bytes.resize(in.read(bytes.data(), bytes.size()));
  if (info.size <= static_cast<std::int64_t>(kLargestImage) &&
      recogniseImage(bytes) != ImageKind::Unknown) {
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(info.size, 0)));
    in.seek(0);
    bytes.resize(in.read(bytes.data(), bytes.size()));
    in.close();
    info.kind = "image";
    catalogueImage(bytes, info);
    bool bad = !info.damage.empty();
    for (const InfoBlock& b : info.blocks) bad = bad || b.damaged;
    info.status = info.blocks.empty() ? InfoStatus::Unreadable
                  : bad               ? InfoStatus::Damaged
                                      : InfoStatus::Whole;
    return info;
  }
  in.close();
  describeRecording(info, options);
  if (info.isRecording) return info;
  // What the tool reads by its name only: no signature tells these apart from any text or bytes.
  const std::string ext = extensionOf(path);
  if (ext == "txt" || ext == "bas") {
    info.kind = "listing";
    info.format = "texte";
  } else if (ext == "map") {
    info.kind = "image map";
    info.format = "MAP";
  } else if (ext == "bin") {
    info.kind = "binaire";
    info.format = "bin";
  } else {
    return info;
  }
  info.reason.clear();
  info.status = info.size > 0 ? InfoStatus::Whole : InfoStatus::Unreadable;
  return info;
}

}  // namespace ferrotape
