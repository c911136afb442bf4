// Telling which machine's tape image a file is, by its first bytes, so that a conversion given
// another machine's image refuses it before playing anything. Every rule asks for a clear
// signature at the start of the file: a file that fits none is left to the machine's own reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/context.h"

namespace ferrotape {

enum class ImageKind {
  Unknown,
  AliceRecords,  // ALK7 record heads
  AliceStream,   // .c10/.cas: 0x55 leader, then a whole name block 3C 00 0F ...
  MoRecords,     // MOK7 record heads
  Mo5Raw,        // raw .k7: a leader of 0x01, 3C 5A, a name block
  To7,           // TO .k7: 0xFF fillers, 01 3C, a name block
  Vg5000,        // ten 0xD3, then the header
  Basicode,      // 0x82, then text with bit 7 set
};

// How many first bytes of a file recognition reads.
constexpr std::size_t kImageKindHeadBytes = 4096;

// The kind a file's first bytes positively show; Unknown when none fits (a Hector image has no
// signature and is never claimed).
ImageKind recogniseImage(std::span<const std::uint8_t> head);

// The machine's name as the user knows it (Alice, MO5, TO7, VG5000, BASICODE).
const char* imageKindMachine(ImageKind kind);

// Reads the first bytes of ctx.input (its position is put back to 0): when they are positively
// another machine's image (a kind not in own), logs "Le fichier ressemble a une image ..." and
// returns -82; else 0.
StatusCode refuseForeignImage(ConversionContext& ctx, std::initializer_list<ImageKind> own);

// The image ends inside a block that follows wholeBlocks whole ones (the last of them ending at
// offset): logs the cut and counts it as an error, so that a playback keeps the whole blocks and
// ends "avec des erreurs" rather than refusing the tape.
void noteImageCut(ConversionContext& ctx, int wholeBlocks, std::int64_t offset);

}  // namespace ferrotape
