#include "signal/decode_driver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"
#include "signal/recording_recognition.h"
#include "signal/take_run.h"

namespace ferrotape {

namespace {

constexpr const char* kFirstPassFile = "ferrotape.pass1";
constexpr const char* kSecondPassFile = "ferrotape.pass2";

// What one decoding pass left: its status, its report and its image.
struct PassResult {
  StatusCode status = status::kContinue;
  DecodeReport report;
  StreamHandle image;
  std::int64_t linesAtEnd = 0;  // lines told by the end of the pass, when they are counted
  bool wantsPlaces = false;     // note where each block lies in the image
  // The one other machine whose decoder reads this stream, when this one read nothing.
  const char* resembles = nullptr;

  PassResult(const ConversionContext& ctx, const std::int64_t* linesTold)
      : report(Log(ctx.host), ctx.options.salvage) {
    report.linesTold = linesTold;
  }
};

// Stands for the host while a decoding runs and counts the lines told, so that each block
// can say which line is its own when the blocks are told at the end. Forwards every call.
class LineCountingHost final : public ConversionHost {
 public:
  explicit LineCountingHost(ConversionHost& host) : host_(host) {}

  std::int64_t lines = 0;

  void appendLogLine(std::string_view text) override {
    ++lines;
    host_.appendLogLine(text);
  }
  bool askYesNo(int question, std::string_view text) override {
    return host_.askYesNo(question, text);
  }
  void blockDecoded(const DecodedBlock& block) override { host_.blockDecoded(block); }
  void periodHistogram(std::span<const std::uint32_t> counts) override {
    host_.periodHistogram(counts);
  }
  void signalEnvelope(double secondsPerPoint, std::span<const float> peaks) override {
    host_.signalEnvelope(secondsPerPoint, peaks);
  }
  bool wantsSignalEnvelope() const override { return host_.wantsSignalEnvelope(); }
  void progress(double fraction) override { host_.progress(fraction); }

 private:
  ConversionHost& host_;
};

// Puts the counting host in the context for the decoding, and the real one back after.
class CountedLines {
 public:
  explicit CountedLines(ConversionContext& ctx) : ctx_(ctx), real_(ctx.host) {
    if (real_) {
      counter_.emplace(*real_);
      ctx.host = &*counter_;
    }
  }
  ~CountedLines() { ctx_.host = real_; }
  CountedLines(const CountedLines&) = delete;
  CountedLines& operator=(const CountedLines&) = delete;

  const std::int64_t* lines() const { return counter_ ? &counter_->lines : nullptr; }

 private:
  ConversionContext& ctx_;
  ConversionHost* real_;
  std::optional<LineCountingHost> counter_;
};

// Bit, byte and block errors: the decoder stopped at a place of the recording.
bool isReadError(StatusCode code) { return code <= -10 && code >= -49; }

// A stop before the end of the stream counts even with a clean report. So does an empty image,
// since endOfLoop has by then turned its kEndOfInput into kNoValidBlock.
bool leftDamage(const PassResult& pass) {
  return pass.status != status::kEndOfInput || pass.report.errors != 0 || pass.report.damaged != 0;
}

// Statuses after which decoding again cannot help or was not wanted.
bool endsTheRun(StatusCode code) {
  return code == status::kUserAbort || code == status::kInterrupted ||
         code == status::kScratchWriteFailed || code == status::kScratchDirectoryFailed ||
         code == status::kScratchFileFailed || code == status::kBadWavStructure;
}

// The end every decoder's loop shares: a cut the decoder noted is logged and counted, and an
// end of the stream with nothing written is no valid block.
StatusCode endOfLoop(PeriodStream& periods, const ImageSink& image, DecodeReport& report,
                     StatusCode r) {
  if (report.cutAt >= 0) {
    report.log.format("Enregistrement coup\xE9 %s%s",
                      report.cutAnnounced ? "avant le bloc annonc\xE9" : "dans un bloc",
                      periods.place(report.cutAt).c_str());
    report.error();
  }
  if (r == status::kEndOfInput && image.size() == 0) return status::kNoValidBlock;
  return r;
}

StatusCode decodePass(ConversionContext& ctx, const FrontEndRequest& request,
                      const Decoder& decoder, const char* imageName, PassResult& pass) {
  StatusCode r = createScratchFile(ctx, imageName, pass.image);
  if (r != status::kContinue) return r;
  PeriodStream periods;
  r = prepareSignal(ctx, request, periods);
  if (r != status::kContinue) return r;
  periods.seek(0);
  ImageSink image(*pass.image);
  if (pass.wantsPlaces) pass.report.image = &image;
  pass.status = endOfLoop(periods, image, pass.report, decoder.decode(periods, image, pass.report));
  pass.report.image = nullptr;
  if (isReadError(pass.status) && periods.isOpen())
    pass.report.log.format("Erreur de lecture%s", periods.place(periods.tell()).c_str());
  if (pass.report.linesTold) pass.linesAtEnd = *pass.report.linesTold;
  // Nothing read may mean another machine's tape: its decoder tells, on the same stream.
  if (pass.report.good == 0 && !endsTheRun(pass.status)) {
    const auto fits = fittingTrials(tryCandidates(periods, registeredRecordingCandidates(),
                                                  kRecognitionSeconds, decoder.decode));
    if (fits.size() == 1) pass.resembles = fits.front().candidate->machine;
  }
  return status::kContinue;
}

// Rewinds the source but not the destination, which is written from its current position.
void copyImage(ByteStream& from, ByteStream& to) {
  std::array<std::uint8_t, 1 << 16> buffer;
  from.seek(0);
  for (;;) {
    std::size_t got = from.read(buffer.data(), buffer.size());
    if (got == 0) return;
    to.write(buffer.data(), got);
  }
}

// A pass's image and blocks, for a merge of takes.
void keepReading(const PassResult& pass, TakeReading& reading) {
  reading.image.resize(static_cast<std::size_t>(std::max<std::int64_t>(pass.image->size(), 0)));
  pass.image->seek(0);
  reading.image.resize(pass.image->read(reading.image.data(), reading.image.size()));
  reading.blocks = pass.report.blocks;
  reading.blockImageAt = pass.report.blockImageAt;
  reading.blockWeights = pass.report.blockWeights;
  reading.blockBits = pass.report.blockBits;
}

void logSummary(ConversionContext& ctx, const DecodeReport& report) {
  // The total is the sum of both counts: 10 good and 2 damaged give 12 read, 2 damaged.
  std::string line = formatText("R\xE9sum\xE9 : %i blocs lus, %i endommag\xE9s",
                                report.good + report.damaged, report.damaged);
  for (std::size_t i = 0; i < report.damagedSeconds.size(); ++i)
    line += (i == 0 ? " -" : ",") + placeText(report.damagedSeconds[i]);
  logLine(ctx, line);
}

}  // namespace

void DecodeReport::block(PeriodStream& periods, std::int64_t offset, int type, int length,
                         bool isDamaged, std::int64_t damageOffset) {
  const double seconds = periods.seconds(offset);
  if (isDamaged) {
    ++damaged;
    damagedSeconds.push_back(damageOffset < 0 ? seconds : periods.seconds(damageOffset));
  } else {
    ++good;
  }
  lastType = type;
  if (image) {
    blockImageAt.push_back(image->size());
    blockBits.emplace_back();
  }
  blocks.push_back(DecodedBlock{seconds, type, length, isDamaged});
  if (blockListener) blockListener->blockDecoded(blocks.back());
  if (linesTold) {
    blockLines.push_back(nextBlockLine_ >= 0 ? nextBlockLine_ : *linesTold);
    nextBlockLine_ = -1;
  }
}

void DecodeReport::unreadable(PeriodStream& periods, std::int64_t offset) {
  block(periods, offset, -1, 0, true);
  log.format("Bloc illisible%s", periods.place(offset).c_str());
  error();
}

void DecodeReport::implausible(PeriodStream& periods, std::int64_t offset, int type, int length,
                               const char* why) {
  block(periods, offset, type, length, true);
  log.format("Bloc invraisemblable (%s)%s", why, periods.place(offset).c_str());
  error();
}

namespace {

StatusCode decodeRecording(ConversionContext& ctx, const Decoder& decoder, TakeDecoding* take) {
  const CountedLines counted(ctx);
  const StreamHandle finalImage = ctx.output;
  FrontEndRequest request{decoder.chart, decoder.band, true};

  PassResult first(ctx, counted.lines());
  first.wantsPlaces = take != nullptr;
  StatusCode r = decodePass(ctx, request, decoder, kFirstPassFile, first);
  if (r != status::kContinue) return r;
  PassResult* kept = &first;
  std::optional<PassResult> second;
  const ConversionOptions chosen = ctx.options;
  if (!chosen.restore && chosen.retry && leftDamage(first) && !endsTheRun(first.status)) {
    auto again = std::make_shared<ByteStream>(ByteStream::openRead(ctx.inputPath));
    if (again->isOpen()) {
      ctx.input = again;
      ctx.options.restore = true;
      ctx.options.salvage = true;
      logLine(ctx, "");
      logLine(ctx, "Seconde lecture de l'enregistrement, blocs endommag\xE9s conserv\xE9s");
      second.emplace(ctx, counted.lines());
      second->wantsPlaces = take != nullptr;
      request.askToStart = false;
      r = decodePass(ctx, request, decoder, kSecondPassFile, *second);
      ctx.options = chosen;
      if (r == status::kScratchWriteFailed) return r;
      if (r != status::kContinue) {
        second.reset();
      } else {
        if (second->report.good > first.report.good) kept = &*second;
        // Merging takes, damaged blocks are copies to vote on: as many good blocks, more bytes.
        if (take && second->report.good == first.report.good &&
            second->image->size() > first.image->size())
          kept = &*second;
        const PassResult& other = kept == &first ? *second : first;
        logFormat(ctx, "R\xE9sultat gard\xE9 : %s lecture (%i blocs bons, %i \xE0 la %s)",
                  kept == &first ? "premi\xE8re" : "seconde", kept->report.good, other.report.good,
                  kept == &first ? "seconde" : "premi\xE8re");
      }
    }
  }

  if (!isOpen(kept->image) || (!take && !isOpen(finalImage))) return status::kWriteFailed;
  if (!take) copyImage(*kept->image, *finalImage);
  ctx.errorCount = kept->report.errors;
  if (take) {
    keepReading(*kept, *take);
    take->clean = !leftDamage(*kept);
    take->readToEnd = kept->status == status::kEndOfInput && kept->report.cutAt < 0;
    PassResult* other = kept == &first ? (second ? &*second : nullptr) : &first;
    if (other && isOpen(other->image)) {
      keepReading(*other, take->other);
      take->hasOther = true;
    }
  }
  kept->image->close();
  if (ctx.host && !take) {
    const DecodeReport& report = kept->report;
    const std::int64_t told = *counted.lines();
    for (std::size_t i = 0; i < report.blocks.size(); ++i) {
      DecodedBlock b = report.blocks[i];
      // A block after which its pass logged nothing has no line.
      const std::int64_t line = i < report.blockLines.size() ? report.blockLines[i] : -1;
      b.linesSince = line >= 0 && line < kept->linesAtEnd ? static_cast<int>(told - 1 - line) : -1;
      ctx.host->blockDecoded(b);
    }
  }
  if (kept->report.damaged != 0 || second) logSummary(ctx, kept->report);
  // Damaged blocks alone are no image worth installing over a file: only salvage asks for them.
  // The line is told only when the pass wrote some of them (else there was nothing to drop).
  if (kept->report.good == 0 && kept->report.damaged > 0 && !chosen.salvage) {
    dropMainOutput(ctx);
    if (finalImage->size() > 0) {
      logLine(ctx,
              "Aucun bloc bon : pas d'image \xE9"
              "crite (-s garde les blocs endommag\xE9s)");
      ctx.errorCount = std::max(ctx.errorCount, kept->report.damaged);
    }
  }
  if (kept->report.good == 0) {
    const char* like = first.resembles ? first.resembles : second ? second->resembles : nullptr;
    if (like) logFormat(ctx, "L'enregistrement ressemble a une cassette %s", like);
  }
  return kept->status;
}

}  // namespace

StatusCode runDecoder(ConversionContext& ctx, const Decoder& decoder) {
  if (decoder.takes && (ctx.options.mergeTakes || ctx.options.channel == ChannelChoice::All))
    return runTakes(ctx, decoder);
  return decodeRecording(ctx, decoder, nullptr);
}

StatusCode decodeTake(ConversionContext& ctx, const Decoder& decoder, TakeDecoding& take) {
  if (!decoder.decodeTake) return decodeRecording(ctx, decoder, &take);
  Decoder forTake = decoder;
  forTake.decode = decoder.decodeTake;
  return decodeRecording(ctx, forTake, &take);
}

}  // namespace ferrotape
