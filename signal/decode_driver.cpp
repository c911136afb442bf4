#include "signal/decode_driver.h"

#include <array>
#include <cmath>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/front_end.h"

namespace ferrotape {

namespace {

constexpr const char* kFirstPassFile = "ferrotape.pass1";
constexpr const char* kSecondPassFile = "ferrotape.pass2";

struct PassResult {
  StatusCode status = status::kContinue;
  std::int32_t errors = 0;
  DecodeReport report;
  StreamHandle image;
};

// Bit, byte and block errors: the decoder stopped at a place of the recording.
bool isReadError(StatusCode code) { return code <= -10 && code >= -49; }

bool leftDamage(const PassResult& pass) {
  return pass.status != status::kEndOfInput || pass.errors != 0 || pass.report.damaged != 0;
}

// Statuses after which decoding again cannot help or was not wanted.
bool endsTheRun(StatusCode code) {
  return code == status::kUserAbort || code == status::kInterrupted ||
         code == status::kScratchDirectoryFailed || code == status::kScratchFileFailed ||
         code == status::kBadWavStructure;
}

StatusCode decodePass(ConversionContext& ctx, int mode, bool ask, DecoderFn decoder,
                      const char* imageName, PassResult& pass) {
  StatusCode r = createScratchFile(ctx, imageName, pass.image);
  if (r != status::kContinue) return r;
  ctx.output = pass.image;
  r = prepareSignal(ctx, mode, ask);
  if (r != status::kContinue) return r;
  ctx.errorCount = 0;
  ctx.input->seek(0);
  pass.status = decoder(ctx, pass.report);
  pass.errors = ctx.errorCount;
  if (isReadError(pass.status) && isOpen(ctx.input))
    logFormat(ctx, "Erreur de lecture%s", placeAt(ctx, ctx.input->tell()).c_str());
  return status::kContinue;
}

bool copyImage(ByteStream& from, ByteStream& to) {
  std::array<std::uint8_t, 1 << 16> buffer;
  from.seek(0);
  for (;;) {
    std::size_t got = from.read(buffer.data(), buffer.size());
    if (got == 0) return true;
    to.write(buffer.data(), got);
  }
}

void logSummary(ConversionContext& ctx, const DecodeReport& report) {
  std::string line = formatText("R\xE9sum\xE9 : %i blocs lus, %i endommag\xE9s",
                                report.good + report.damaged, report.damaged);
  for (std::size_t i = 0; i < report.damagedSeconds.size(); ++i)
    line += (i == 0 ? " -" : ",") + placeText(report.damagedSeconds[i]);
  logLine(ctx, line);
}

}  // namespace

void DecodeReport::block(ConversionContext& ctx, std::int64_t periodOffset, int type, int length,
                         bool isDamaged, std::int64_t damageOffset) {
  const double seconds = periodStreamSeconds(ctx, periodOffset);
  if (isDamaged) {
    ++damaged;
    damagedSeconds.push_back(damageOffset < 0 ? seconds : periodStreamSeconds(ctx, damageOffset));
  } else {
    ++good;
  }
  lastType = type;
  blocks.push_back(DecodedBlock{seconds, type, length, isDamaged});
}

std::string placeText(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  auto ms = static_cast<long long>(std::llround(seconds * 1000));
  return formatText(" a %02lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

void logCut(ConversionContext& ctx, std::int64_t periodOffset, bool announcedBlock) {
  logFormat(ctx, "Enregistrement coup\xE9 %s%s",
            announcedBlock ? "avant le bloc annonc\xE9" : "dans un bloc",
            placeAt(ctx, periodOffset).c_str());
  ++ctx.errorCount;
}

std::string placeAt(const ConversionContext& ctx, std::int64_t periodOffset) {
  return placeText(periodStreamSeconds(ctx, periodOffset));
}

StatusCode runDecoder(ConversionContext& ctx, int mode, signal::SignalBand band, DecoderFn decoder) {
  StreamHandle finalImage = ctx.output;
  setSignalBand(ctx, band);

  PassResult first;
  StatusCode r = decodePass(ctx, mode, true, decoder, kFirstPassFile, first);
  if (r != status::kContinue) {
    ctx.output = finalImage;
    return r;
  }
  PassResult* kept = &first;
  PassResult second;
  bool secondRan = false;
  const ConversionOptions chosen = ctx.options;
  if (!chosen.restore && chosen.retry && leftDamage(first) && !endsTheRun(first.status)) {
    auto again = std::make_shared<ByteStream>(ByteStream::openRead(ctx.inputPath));
    if (again->isOpen()) {
      const std::int32_t firstErrors = ctx.errorCount;
      ctx.input = again;
      ctx.options.restore = true;
      ctx.options.salvage = true;
      logLine(ctx, "");
      logLine(ctx, "Seconde lecture de l'enregistrement, blocs endommag\xE9s conserv\xE9s");
      r = decodePass(ctx, mode, false, decoder, kSecondPassFile, second);
      ctx.options = chosen;
      secondRan = r == status::kContinue;
      if (secondRan && second.report.good > first.report.good) kept = &second;
      ctx.errorCount = firstErrors;
      if (secondRan)
        logFormat(ctx, "R\xE9sultat gard\xE9 : %s lecture (%i blocs bons, %i \xE0 la %s)",
                  kept == &second ? "seconde" : "premi\xE8re", kept->report.good,
                  (kept == &second ? first : second).report.good,
                  kept == &second ? "premi\xE8re" : "seconde");
    }
  }

  ctx.output = finalImage;
  if (!isOpen(ctx.output) || !isOpen(kept->image)) return status::kWriteFailed;
  copyImage(*kept->image, *ctx.output);
  kept->image->close();
  ctx.errorCount = kept->errors;
  if (ctx.host)
    for (const DecodedBlock& b : kept->report.blocks) ctx.host->blockDecoded(b);
  if (kept->report.damaged != 0 || secondRan) logSummary(ctx, kept->report);
  return kept->status;
}

}  // namespace ferrotape
