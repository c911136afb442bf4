#include "signal/take_run.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/audio_input.h"
#include "signal/decode_driver.h"
#include "signal/period_stream.h"
#include "signal/take_merge.h"

namespace ferrotape {

namespace {

struct TakeSource {
  std::string path;
  ChannelChoice channel = ChannelChoice::Auto;
  int channelNumber = 0;
  std::string name;
};

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Statuses after which no further take is read.
bool stopsTheTakes(StatusCode code) {
  return code == status::kUserAbort || code == status::kInterrupted ||
         code == status::kScratchWriteFailed || code == status::kScratchDirectoryFailed ||
         code == status::kScratchFileFailed;
}

std::vector<TakeSource> takeSources(const ConversionContext& ctx) {
  std::vector<std::string> paths{ctx.inputPath};
  paths.insert(paths.end(), ctx.options.moreTakes.begin(), ctx.options.moreTakes.end());
  std::vector<TakeSource> sources;
  for (const std::string& path : paths) {
    if (ctx.options.channel != ChannelChoice::All) {
      sources.push_back({path, ctx.options.channel, ctx.options.channelNumber, fileNameOf(path)});
      continue;
    }
    // Every channel is a take; a file that cannot be opened is one take that will say why.
    ConversionOptions probe = ctx.options;
    probe.channel = ChannelChoice::Left;
    signal::AudioReader reader;
    std::string reason;
    int channels = 1;
    if (signal::AudioReader::open(path, probe, reader, &reason) == status::kContinue)
      channels = std::max(1, reader.info().channels);
    for (int c = 1; c <= channels; ++c)
      sources.push_back({path, channels > 1 ? ChannelChoice::Number : ChannelChoice::Auto, c,
                         channels > 1 ? formatText("%s voie %i", fileNameOf(path).c_str(), c)
                                      : fileNameOf(path)});
  }
  return sources;
}

// The take's image cut at its blocks: what each block's decoding wrote, timing records first.
signal::Take cutIntoBlocks(const TakeReading& d, const std::string& name,
                           const signal::BlockFormat& format) {
  signal::Take take;
  take.name = name;
  const auto size = static_cast<std::int64_t>(d.image.size());
  const std::size_t count = std::min(d.blocks.size(), d.blockImageAt.size());
  auto clampAt = [size](std::int64_t at) { return std::clamp<std::int64_t>(at, 0, size); };
  const std::int64_t first = count > 0 ? clampAt(d.blockImageAt[0]) : size;
  take.prefix.assign(d.image.begin(), d.image.begin() + first);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t from = std::max(clampAt(d.blockImageAt[i]), first);
    const std::int64_t to = std::max(from, i + 1 < count ? clampAt(d.blockImageAt[i + 1]) : size);
    signal::TakeBlock b;
    b.segment.assign(d.image.begin() + from, d.image.begin() + to);
    b.seconds = d.blocks[i].seconds;
    b.damaged = d.blocks[i].damaged;
    // The decoder weighs every byte written for the block; the vote weighs its body's.
    if (i < d.blockWeights.size() && d.blockWeights[i].size() == b.segment.size()) {
      const signal::BlockBody body = format.body(b.segment);
      const std::vector<float>& w = d.blockWeights[i];
      if (body.offset <= w.size() && body.size <= w.size() - body.offset)
        b.byteWeights.assign(w.begin() + static_cast<std::ptrdiff_t>(body.offset),
                             w.begin() + static_cast<std::ptrdiff_t>(body.offset + body.size));
    }
    if (i < d.blockBits.size()) b.bits = d.blockBits[i];
    take.blocks.push_back(std::move(b));
  }
  return take;
}

std::string timesInTakes(const signal::MergedBlock& block, const std::vector<signal::Take>& takes,
                         const std::vector<bool>& leftOut) {
  std::string text;
  for (std::size_t t = 0; t < takes.size(); ++t) {
    if (leftOut[t]) continue;
    text += (text.empty() ? " -" : ",");
    text += " " + takes[t].name;
    if (block.seconds[t] < 0)
      text += " absent";
    else
      text += placeText(block.seconds[t]) + (block.goodIn[t] ? " bon" : " endommag\xE9");
  }
  return text;
}

void logMerge(ConversionContext& ctx, const signal::MergeResult& merged,
              const std::vector<signal::Take>& takes) {
  logLine(ctx, "");
  logFormat(ctx, "Fusion de %zu prises", takes.size());
  for (std::size_t t = 0; t < takes.size(); ++t) {
    if (!merged.leftOut[t]) continue;
    if (takes[t].blocks.empty())
      logFormat(ctx,
                "Prise %s laiss\xE9"
                "e de c\xF4t\xE9 : aucun bloc lu",
                takes[t].name.c_str());
    else
      logFormat(ctx,
                "Prise %s laiss\xE9"
                "e de c\xF4t\xE9 : ses blocs ne s'alignent pas sur ceux des autres prises "
                "(une autre bande ?)",
                takes[t].name.c_str());
  }
  if (merged.droppedNoise > 0)
    logFormat(ctx,
              "%i bloc(s) endommag\xE9(s) absent(s) d'une prise lue sans erreur : \xE9"
              "cart\xE9(s)",
              merged.droppedNoise);
  if (merged.piecesJoined > 0)
    logFormat(ctx,
              "%i bloc(s) endommag\xE9(s) reconnu(s) comme morceau d'un bloc lu bon : "
              "rattach\xE9(s) \xE0 ce bloc",
              merged.piecesJoined);
  for (std::size_t i = 0; i < merged.blocks.size(); ++i) {
    const signal::MergedBlock& b = merged.blocks[i];
    const char* taken = b.take >= 0 ? takes[static_cast<std::size_t>(b.take)].name.c_str() : "";
    switch (b.from) {
      case signal::MergedFrom::GoodEverywhere:
        logFormat(ctx, "Bloc %zu : pris de %s", i + 1, taken);
        break;
      case signal::MergedFrom::OneTake:
        logFormat(ctx, "Bloc %zu : pris de %s%s", i + 1, taken,
                  timesInTakes(b, takes, merged.leftOut).c_str());
        break;
      case signal::MergedFrom::Voted:
        logFormat(ctx, "Bloc %zu : vot\xE9%s", i + 1,
                  timesInTakes(b, takes, merged.leftOut).c_str());
        break;
      case signal::MergedFrom::Damaged:
        logFormat(ctx, "Bloc %zu : %s%s", i + 1,
                  b.disagreed ? "copies bonnes en d\xE9saccord, endommag\xE9"
                              : "endommag\xE9 dans chaque prise",
                  timesInTakes(b, takes, merged.leftOut).c_str());
        break;
    }
  }
  const TakesSummary& s = merged.summary;
  logFormat(ctx,
            "Bilan des prises : %i blocs, %i bons dans chaque prise, %i repris d'une prise, "
            "%i vot\xE9s, %i encore endommag\xE9s",
            s.blocks, s.goodEverywhere, s.rescued, s.voted, s.damaged);
}

}  // namespace

StatusCode runTakes(ConversionContext& ctx, const Decoder& decoder, TakesOutcome* outcome) {
  const std::vector<TakeSource> sources = takeSources(ctx);
  const std::string firstPath = ctx.inputPath;
  const StreamHandle firstInput = ctx.input;
  const ConversionOptions chosen = ctx.options;
  std::vector<signal::Take> takes;
  std::vector<TakeDecoding> decodings;
  StatusCode firstFailure = status::kNoValidBlock;
  int unopened = 0;  // a take asked for and never read is an error of the run
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const TakeSource& source = sources[i];
    logLine(ctx, "");
    logFormat(ctx, "Prise %zu : %s", i + 1, source.name.c_str());
    TakeDecoding d;
    StatusCode r = status::kInputOpenFailed;
    auto input = std::make_shared<ByteStream>(ByteStream::openRead(source.path));
    if (input->isOpen()) {
      ctx.inputPath = source.path;
      ctx.input = input;
      ctx.options.salvage = true;
      ctx.options.channel = source.channel;
      ctx.options.channelNumber = source.channelNumber;
      r = decodeTake(ctx, decoder, d);
      ctx.options = chosen;
    } else {
      logLine(ctx, "Erreur d'ouverture du fichier en entree");
      ++unopened;
    }
    if (stopsTheTakes(r)) {
      ctx.inputPath = firstPath;
      ctx.input = firstInput;
      return r;
    }
    if (d.blocks.empty() && firstFailure == status::kNoValidBlock && r != status::kEndOfInput)
      firstFailure = r;
    signal::Take take = cutIntoBlocks(d, source.name, *decoder.takes);
    take.clean = d.clean;
    take.readToEnd = d.readToEnd;
    if (d.hasOther)
      signal::addOtherReading(take, cutIntoBlocks(d.other, source.name, *decoder.takes).blocks,
                              *decoder.takes);
    takes.push_back(std::move(take));
    decodings.push_back(std::move(d));
  }
  ctx.inputPath = firstPath;
  ctx.input = firstInput;

  const signal::MergeResult merged = signal::mergeTakes(takes, *decoder.takes);
  logMerge(ctx, merged, takes);
  ctx.takesSummary = std::make_shared<const TakesSummary>(merged.summary);
  if (outcome) {
    outcome->takes = takes;
    outcome->merge = merged;
  }
  ctx.errorCount = merged.summary.damaged + unopened;
  if (merged.image.empty())
    return firstFailure == status::kEndOfInput ? status::kNoValidBlock : firstFailure;
  if (!isOpen(ctx.output)) return status::kWriteFailed;
  ctx.output->write(merged.image.data(), merged.image.size());
  if (ctx.host) {
    for (const signal::MergedBlock& b : merged.blocks) {
      if (b.take < 0) continue;
      const std::size_t t = static_cast<std::size_t>(b.take);
      DecodedBlock told;
      told.seconds = b.seconds[t];
      told.damaged = b.from == signal::MergedFrom::Damaged;
      told.linesSince = -1;
      ctx.host->blockDecoded(told);
    }
  }
  return status::kEndOfInput;
}

}  // namespace ferrotape
