// BASICODE listings to images and back. The check byte is the exclusive-or of every byte from
// the start byte through the end byte as stored, the rule of the BASICODE standard, so every
// image written here reads back, whatever the length of its text.
#include "vg5000/basicode.h"

#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape {

using namespace basicode;

StatusCode basicodeTextToK7(ConversionContext& ctx) {
  logLine(ctx, "Debut conversion cassette VG5000 BASICODE : txt ---> k7");
  StatusCode r = openConversionFiles(ctx, ConversionKind::TextToK7);
  if (r != status::kContinue) return r;
  ByteStream& in = *ctx.input;
  ByteStream& out = *ctx.output;

  int check = kStartByte;
  out.put(kStartByte);
  int previous = -1;
  for (int c = in.get(); c >= 0; previous = c, c = in.get()) {
    // CR LF is one line end; a lone LF (a listing saved on Linux) ends a line too.
    if (c == kLineFeed && previous == kCarriageReturn) continue;
    int stored = (c == kLineFeed ? kCarriageReturn : c) | kHighBit;
    if (stored == kEndByte) {
      // Stored, it would end the program there and leave the rest unreadable.
      logFormat(ctx, "Octet 0x%02x ignore a la position %lld : il terminerait le programme", c,
                static_cast<long long>(in.tell() - 1));
      ++ctx.errorCount;
      continue;
    }
    out.put(stored);
    check ^= stored;
  }
  out.put(kEndByte);
  check ^= kEndByte;
  out.put(check);
  out.put(kTrailerByte);
  logFormat(ctx, "checksum=%02x", check);
  return status::kEndOfInput;
}

StatusCode basicodeK7ToText(ConversionContext& ctx) {
  logLine(ctx, "Debut conversion cassette VG5000 BASICODE : k7 ---> txt");
  StatusCode r = openConversionFiles(ctx, ConversionKind::K7ToText);
  if (r != status::kContinue) return r;
  ByteStream& in = *ctx.input;
  ByteStream& out = *ctx.output;

  int b = in.get();
  if (b < 0) return status::kTruncatedInput;
  if (b != kStartByte) return status::kBadBasicodeId;
  int expected = kStartByte;
  for (;;) {
    b = in.get();
    if (b < 0) return status::kTruncatedInput;
    expected ^= b;
    if (b == kEndByte) break;
    int c = b & ~kHighBit;
    out.put(c);
    if (c == kCarriageReturn) out.put(kLineFeed);
  }
  int check = in.get();
  if (check < 0) return status::kTruncatedInput;
  logFormat(ctx, "checksum=%02x sum=%02x", check, expected);
  return check == expected ? status::kEndOfInput : status::kBadBasicodeChecksum;
}

}  // namespace ferrotape
