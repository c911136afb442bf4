// An Alice tape image to the emulators' .c10: each block framed 55 3C ... 55 behind its leader.
#include "alice/alice.h"
#include "alice/alice_image.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/image_kind.h"

namespace ferrotape {

namespace {

void writeC10Block(ByteStream& out, const alice::ImageBlock& block,
                   const alice::BlockTiming& timing) {
  alice::writeStreamBlock(out, block, timing.syncBytes);
}

}  // namespace

StatusCode aliceK7ToC10(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : k7 ---> c10");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToC10);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::AliceRecords, ImageKind::AliceStream});
  if (r != status::kContinue) return r;
  return alice::convertImage(ctx, writeC10Block);
}

}  // namespace ferrotape
