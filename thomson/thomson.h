// Thomson pictures: .map screen images turned into 32-bit bitmaps.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"
#include "thomson/map_format.h"

namespace ferrotape {

// .map picture to bitmap (selection 718).
StatusCode thomsonMapToBmp(ConversionContext& ctx);

// The picture being composed: its size in pixels and the whole screen as 32-bit pixels,
// row after row from the top, 320 pixels to a row whatever the picture's width.
struct MapPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(thomson::kScreenBytes, 0);
};

// Reads ctx.input from its start (prefix, header, blocks) and writes the bitmap of its first
// picture to ctx.output. -1 when the bitmap was written, -50, -52, -53, -54 or -55.
StatusCode decodeMapFile(ConversionContext& ctx, MapPicture& picture);
// Reads one picture block after its code byte and writes the bitmap: -1, or -53 / -54 for a
// size the screen cannot hold.
StatusCode decodeMapPicture(ConversionContext& ctx, MapPicture& picture);
// Drops the 20 bytes of a block of code 1; returns 0.
StatusCode skipMapBlock(ConversionContext& ctx);
// Byte offset in picture.pixels of the group of 8 pixels that plane byte index covers, or
// -1 when the byte falls outside the picture.
int mapGroupOffset(const MapPicture& picture, int index);
// Draws one byte of the form plane (bit 7 leftmost; 1 foreground) as pixel markers.
void drawFormByte(MapPicture& picture, int index, int value);
// Colours the group of one byte of the colour plane from the markers left by the form plane.
void drawColourByte(MapPicture& picture, int index, int value);

}  // namespace ferrotape
