// BASICODE listings and their tape form: the program text with bit 7 set on every byte,
// between a start byte and an end byte, then a check byte.
#pragma once

#include "core/context.h"

namespace ferrotape {

namespace basicode {

constexpr int kStartByte = 0x82;
constexpr int kEndByte = 0x83;
// Written after the check byte; a reader stops before it.
constexpr int kTrailerByte = 0xFF;
constexpr int kHighBit = 0x80;
constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;

}  // namespace basicode

// Listing to image (selection 703). -1, or the status of openConversionFiles.
StatusCode basicodeTextToK7(ConversionContext& ctx);
// Image to listing (selection 702). -1 when the check byte agrees; -40, -41, -31; or the
// status of openConversionFiles.
StatusCode basicodeK7ToText(ConversionContext& ctx);

}  // namespace ferrotape
