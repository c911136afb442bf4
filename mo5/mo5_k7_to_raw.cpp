// An MO5 tape image (MOK7 records, or already raw) to the emulators' raw .k7: leader, sync pair
// and block, with no record heads.
#include <algorithm>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "mo5/mo5.h"
#include "mo5/mo5_image.h"
#include "signal/image_kind.h"

namespace ferrotape {

namespace {

using namespace mo5;

void writeRaw(ByteStream& out, const ImageBlock& block, int /*previousType*/) {
  // The machine needs a few leader bytes to lock on; a shorter leader is made up to them.
  writeRawBlock(out, block, std::max<std::int64_t>(block.leaderBytes, kFewestLeaderBytes));
}

}  // namespace

StatusCode mo5K7ToRaw(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette MO5 : k7 ---> k7 brut");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToRawK7);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::MoRecords, ImageKind::Mo5Raw});
  if (r != status::kContinue) return r;
  return convertImage(ctx, writeRaw);
}

}  // namespace ferrotape
