// The Thomson .map picture (two run-length-coded planes in column order), the 16-colour
// palette of the machine and the 32-bit bitmap written from it.
#pragma once

#include <array>
#include <cstdint>

namespace ferrotape::thomson {

// Files saved by some tools start with a 128-byte prefix opened by this tag.
constexpr std::array<char, 8> kPrefixTag = {'*', 'N', 'R', 'U', 'S', 'T', 'L', '*'};
constexpr int kPrefixSize = 128;

// Block codes.
constexpr int kPictureBlock = 0;
constexpr int kSkippedBlock = 1;
constexpr int kSkippedBlockSize = 20;

// A picture is at most the whole screen; sizes are stored as (pixels / 8) - 1.
constexpr int kGroupPixels = 8;
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kScreenGroups = kScreenWidth / kGroupPixels;  // groups in one row of the screen
constexpr int kBytesPerPixel = 4;                           // blue, green, red, 0
constexpr int kScreenBytes = kScreenWidth * kScreenHeight * kBytesPerPixel;

// A plane pass stops once it has decoded more bytes than this, end pair or not.
constexpr int kLastPlaneIndex = 8191;
// What a literal byte cut off by the end of the file is drawn as.
constexpr int kMissingPlaneByte = 0xFF;

// Between the two passes a pixel holds a marker: the lowest bit of its blue byte tells the
// colour pass whether the form plane made it foreground (0) or background (1).
constexpr std::array<std::uint8_t, 4> kForegroundMarker = {0, 0, 0, 0};
constexpr std::array<std::uint8_t, 4> kBackgroundMarker = {255, 255, 255, 0};

// Colour byte: foreground index in bits 5-3, background index in bits 2-0; a clear bit 6
// (foreground) or bit 7 (background) selects the pastel half of the palette.
constexpr int kForegroundShift = 3;
constexpr int kIndexMask = 0x07;
constexpr int kForegroundSaturated = 0x40;
constexpr int kBackgroundSaturated = 0x80;
constexpr int kPastelOffset = 8;

// Stored as a pixel is: blue, green, red, 0.
constexpr std::array<std::array<std::uint8_t, 4>, 16> kThomsonPalette = {{
    {0, 0, 0, 0},        // 0 black
    {0, 0, 255, 0},      // 1 red
    {0, 255, 0, 0},      // 2 green
    {0, 255, 255, 0},    // 3 yellow
    {255, 0, 0, 0},      // 4 blue
    {255, 0, 255, 0},    // 5 magenta
    {255, 255, 0, 0},    // 6 cyan
    {255, 255, 255, 0},  // 7 white
    {191, 191, 191, 0},  // 8 grey
    {191, 191, 255, 0},  // 9 pink
    {191, 255, 191, 0},  // 10 light green
    {191, 255, 255, 0},  // 11 light yellow
    {255, 191, 191, 0},  // 12 light blue
    {255, 191, 255, 0},  // 13 light magenta
    {255, 255, 191, 0},  // 14 light cyan
    {0, 191, 255, 0},    // 15 orange
}};

// The bitmap: a 14-byte file header and a 40-byte information header, then 32-bit pixels,
// bottom row first.
constexpr std::array<char, 2> kBmpTag = {'B', 'M'};
constexpr int kBmpFileHeaderSize = 14;
constexpr int kBmpInfoHeaderSize = 40;
constexpr int kBmpPixelOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize;
constexpr int kBmpPlanes = 1;
constexpr int kBmpBitsPerPixel = 32;
constexpr int kBmpNoCompression = 0;
// Image size, resolutions and colour counts, all left 0.
constexpr int kBmpZeroTailSize = 20;

}  // namespace ferrotape::thomson
