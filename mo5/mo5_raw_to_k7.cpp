// The emulators' raw MO5 .k7 to MOK7 records, each with the silence and leader that playback
// gives a block without a head.
#include <algorithm>
#include <limits>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "mo5/mo5.h"
#include "mo5/mo5_image.h"
#include "signal/image_kind.h"

namespace ferrotape {

namespace {

using namespace mo5;

void writeRecord(ByteStream& out, const ImageBlock& block, int previousType) {
  // A block that already had a head keeps its silence.
  std::int32_t silence = block.headSeen ? std::clamp(block.headSilence, 0, kLongestSilence)
                                        : defaultSilence(previousType, block.type);
  std::int64_t leader = std::clamp<std::int64_t>(block.leaderBytes, kFewestLeaderBytes,
                                                 std::numeric_limits<std::int32_t>::max());
  writeRecordHead(out, 0, silence, static_cast<std::int32_t>(leader));
  writeRawBlock(out, block, leader);
}

}  // namespace

StatusCode mo5RawToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette MO5 : k7 brut ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::RawK7ToK7);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::MoRecords, ImageKind::Mo5Raw});
  if (r != status::kContinue) return r;
  return convertImage(ctx, writeRecord);
}

}  // namespace ferrotape
