// An emulators' Alice image (.c10/.cas) to ALK7 records, each with the silence and leader that
// playback gives it.
#include "alice/alice.h"
#include "alice/alice_image.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "signal/image_kind.h"

namespace ferrotape {

StatusCode aliceC10ToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion cassette Alice : c10 ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::C10ToK7);
  if (r != status::kContinue) return r;
  r = refuseForeignImage(ctx, {ImageKind::AliceRecords, ImageKind::AliceStream});
  if (r != status::kContinue) return r;
  return alice::convertImage(ctx, alice::writeRecord);
}

}  // namespace ferrotape
