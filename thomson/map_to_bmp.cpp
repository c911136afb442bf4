// A Thomson .map picture to a 32-bit bitmap.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/conversion_run.h"
#include "core/status_table.h"
#include "thomson/map_format.h"
#include "thomson/thomson.h"

namespace ferrotape {

namespace {

using namespace thomson;

using DrawPlaneByte = void (*)(MapPicture&, int, int);

// Decodes one run-length-coded plane, drawing each byte as soon as it is known; returns the
// count of plane bytes decoded. A literal run cut by the end of the file is finished with
// kMissingPlaneByte without reading any further.
int decodePlane(ByteStream& in, MapPicture& picture, DrawPlaneByte draw) {
  int index = 0;
  for (;;) {
    int count = in.get();
    if (count < 0) break;
    int value = in.get();
    if (value < 0) break;
    if (count != 0) {
      for (int k = 0; k < count; ++k) draw(picture, index + k, value);
      index += count;
    } else if (value == 0) {
      break;
    } else {
      bool atEnd = false;
      for (int k = 0; k < value; ++k) {
        int b = atEnd ? -1 : in.get();
        atEnd = b < 0;
        draw(picture, index++, atEnd ? kMissingPlaneByte : b);
      }
      if (atEnd) break;
    }
    if (index > kLastPlaneIndex) break;
  }
  return index;
}

void logPlaneCount(ConversionContext& ctx, const char* plane, int expected, int found) {
  // A short or long plane makes a wrong picture: the run must not end "sans erreur".
  if (expected != found) ++ctx.errorCount;
  logFormat(ctx,
            "Nbre d'octets '%s' attendus : %i - trouv\xE9"
            "s : %i%s",
            plane, expected, found, expected == found ? " (OK)" : " (ANOMALIE !)");
}

void putLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putLe32(std::uint8_t* p, std::uint32_t v) {
  putLe16(p, v);
  putLe16(p + 2, v >> 16);
}

void writeBitmap(ByteStream& out, const MapPicture& picture) {
  const auto rowBytes = static_cast<std::uint32_t>(picture.width) * kBytesPerPixel;
  const auto height = static_cast<std::uint32_t>(picture.height);
  std::array<std::uint8_t, kBmpPixelOffset> head{};
  head[0] = static_cast<std::uint8_t>(kBmpTag[0]);
  head[1] = static_cast<std::uint8_t>(kBmpTag[1]);
  putLe32(&head[2], rowBytes * height + kBmpPixelOffset);
  putLe32(&head[10], kBmpPixelOffset);
  std::uint8_t* info = &head[kBmpFileHeaderSize];
  putLe32(info + 0, kBmpInfoHeaderSize);
  putLe32(info + 4, static_cast<std::uint32_t>(picture.width));
  putLe32(info + 8, height);  // positive: bottom row first
  putLe16(info + 12, kBmpPlanes);
  putLe16(info + 14, kBmpBitsPerPixel);
  putLe32(info + 16, kBmpNoCompression);
  // The last 20 bytes (image size, resolutions, colour counts) stay 0.
  out.write(head.data(), head.size());

  const std::size_t screenRowBytes = std::size_t{kScreenWidth} * kBytesPerPixel;
  for (int row = picture.height - 1; row >= 0; --row)
    out.write(picture.pixels.data() + static_cast<std::size_t>(row) * screenRowBytes, rowBytes);
}

}  // namespace

int mapGroupOffset(const MapPicture& picture, int index) {
  if (index < 0 || picture.height <= 0 || picture.height > kScreenHeight ||
      picture.width > kScreenWidth)
    return -1;
  int column = index / picture.height;
  int row = index % picture.height;
  if (column >= picture.width / kGroupPixels) return -1;
  return (column + row * kScreenGroups) * kGroupPixels * kBytesPerPixel;
}

void drawFormByte(MapPicture& picture, int index, int value) {
  int offset = mapGroupOffset(picture, index);
  if (offset < 0) return;
  std::uint8_t* pixel = picture.pixels.data() + offset;
  for (int k = 0; k < kGroupPixels; ++k, pixel += kBytesPerPixel) {
    const auto& marker =
        (value >> (kGroupPixels - 1 - k)) & 1 ? kForegroundMarker : kBackgroundMarker;
    std::copy(marker.begin(), marker.end(), pixel);
  }
}

void drawColourByte(MapPicture& picture, int index, int value) {
  int offset = mapGroupOffset(picture, index);
  if (offset < 0) return;
  int foreground = ((value >> kForegroundShift) & kIndexMask) +
                   ((value & kForegroundSaturated) ? 0 : kPastelOffset);
  int background = (value & kIndexMask) + ((value & kBackgroundSaturated) ? 0 : kPastelOffset);
  std::uint8_t* pixel = picture.pixels.data() + offset;
  for (int k = 0; k < kGroupPixels; ++k, pixel += kBytesPerPixel) {
    const auto& colour = kThomsonPalette[(pixel[0] & 1) ? background : foreground];
    std::copy(colour.begin(), colour.end(), pixel);
  }
}

StatusCode skipMapBlock(ConversionContext& ctx) {
  for (int k = 0; k < kSkippedBlockSize; ++k) ctx.input->get();
  return status::kContinue;
}

StatusCode decodeMapPicture(ConversionContext& ctx, MapPicture& picture) {
  ByteStream& in = *ctx.input;
  // A missing size byte reads as -1, which makes a size of 0.
  picture.width = in.get() * kGroupPixels + kGroupPixels;
  logFormat(ctx, "Largeur=%i pixels", picture.width);
  if (picture.width <= 0 || picture.width > kScreenWidth) return status::kBadMapWidth;
  picture.height = in.get() * kGroupPixels + kGroupPixels;
  logFormat(ctx, "Hauteur=%i pixels", picture.height);
  if (picture.height <= 0 || picture.height > kScreenHeight) return status::kBadMapHeight;

  std::fill(picture.pixels.begin(), picture.pixels.end(), 0);
  const int expected = picture.width * picture.height / kGroupPixels;
  logPlaneCount(ctx, "forme", expected, decodePlane(in, picture, drawFormByte));
  logPlaneCount(ctx, "couleur", expected, decodePlane(in, picture, drawColourByte));
  writeBitmap(*ctx.output, picture);
  return status::kEndOfInput;
}

StatusCode decodeMapFile(ConversionContext& ctx, MapPicture& picture) {
  ByteStream& in = *ctx.input;
  bool prefixed = true;
  for (char c : kPrefixTag) prefixed = in.get() == static_cast<unsigned char>(c) && prefixed;
  in.seek(prefixed ? kPrefixSize : 0);

  if (in.get() != 0) return status::kBadMapStructure;
  int high = in.get();
  int low = in.get();
  logFormat(ctx, "Longueur=0x%04x octets", (high & 0xFF) << 8 | (low & 0xFF));
  int zero1 = in.get();
  int zero2 = in.get();
  if (zero1 != 0 || zero2 != 0) return status::kBadMapStructure;

  for (;;) {
    int code = in.get();
    if (code < 0) return status::kMapTruncated;
    logFormat(ctx, "Code bloc=%i", code);
    StatusCode r;
    if (code == kPictureBlock)
      r = decodeMapPicture(ctx, picture);
    else if (code == kSkippedBlock)
      r = skipMapBlock(ctx);
    else
      return status::kBadMapCoding;
    if (r < 0) return r;
  }
}

StatusCode thomsonMapToBmp(ConversionContext& ctx) {
  logLine(ctx, "Debut de conversion Thomson : map ---> bmp");
  StatusCode r = openConversionFiles(ctx, ConversionKind::MapToBmp);
  if (r != status::kContinue) return r;
  MapPicture picture;
  return decodeMapFile(ctx, picture);
}

}  // namespace ferrotape
