#include "signal/image_kind.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/conversion_run.h"
#include "core/status_table.h"

namespace ferrotape {

namespace {

// Fewest leader or filler bytes before a sync: fewer is too weak a sign to refuse a file on.
constexpr std::size_t kFewestAliceLeader = 8;
constexpr std::size_t kFewestMo5Leader = 10;  // what the MO5's loader itself needs
constexpr std::size_t kFewestTo7Fillers = 2;
constexpr std::size_t kVg5000HeaderMarks = 10;
// Text bytes a BASICODE image must show before its end byte (or the end of the head).
constexpr std::size_t kFewestBasicodeText = 8;

std::size_t runOf(std::span<const std::uint8_t> head, std::size_t from, std::uint8_t value) {
  std::size_t n = 0;
  while (from + n < head.size() && head[from + n] == value) ++n;
  return n;
}

bool startsWith(std::span<const std::uint8_t> head, const char (&tag)[5]) {
  return head.size() >= 4 && std::memcmp(head.data(), tag, 4) == 0;
}

// 0x55 leader, then 3C 00 0F, the 15 name bytes and a checksum that agrees.
bool isAliceStream(std::span<const std::uint8_t> head) {
  const std::size_t leader = runOf(head, 0, 0x55);
  if (leader < kFewestAliceLeader) return false;
  const std::size_t at = leader;
  constexpr std::size_t kNamePayload = 15;
  if (head.size() < at + 4 + kNamePayload) return false;
  if (head[at] != 0x3C || head[at + 1] != 0x00 || head[at + 2] != kNamePayload) return false;
  unsigned sum = head[at + 1] + head[at + 2];
  for (std::size_t i = 0; i < kNamePayload; ++i) sum += head[at + 3 + i];
  return (sum & 0xFF) == head[at + 3 + kNamePayload];
}

// A leader of 0x01, the sync pair 3C 5A and a name block's type.
bool isMo5Raw(std::span<const std::uint8_t> head) {
  const std::size_t leader = runOf(head, 0, 0x01);
  if (leader < kFewestMo5Leader) return false;
  return head.size() > leader + 2 && head[leader] == 0x3C && head[leader + 1] == 0x5A &&
         head[leader + 2] == 0x00;
}

// Fillers 0xFF, then 01 3C and a name block's type with a non-empty payload.
bool isTo7(std::span<const std::uint8_t> head) {
  const std::size_t fillers = runOf(head, 0, 0xFF);
  if (fillers < kFewestTo7Fillers) return false;
  const std::size_t at = fillers;
  return head.size() > at + 3 && head[at] == 0x01 && head[at + 1] == 0x3C && head[at + 2] == 0x00 &&
         head[at + 3] != 0x00;
}

// 0x82, then only text with bit 7 set (printable or carriage return) up to the end byte 0x83.
bool isBasicode(std::span<const std::uint8_t> head) {
  if (head.empty() || head[0] != 0x82) return false;
  std::size_t text = 0;
  for (std::size_t i = 1; i < head.size(); ++i) {
    const std::uint8_t b = head[i];
    if (b == 0x83) return text >= kFewestBasicodeText;
    const std::uint8_t low = b & 0x7F;
    if ((b & 0x80) == 0 || (low != 0x0D && (low < 0x20 || low == 0x7F))) return false;
    ++text;
  }
  return text >= kFewestBasicodeText;
}

}  // namespace

ImageKind recogniseImage(std::span<const std::uint8_t> head) {
  if (startsWith(head, "ALK7")) return ImageKind::AliceRecords;
  if (startsWith(head, "MOK7")) return ImageKind::MoRecords;
  if (runOf(head, 0, 0xD3) >= kVg5000HeaderMarks) return ImageKind::Vg5000;
  if (isAliceStream(head)) return ImageKind::AliceStream;
  if (isMo5Raw(head)) return ImageKind::Mo5Raw;
  if (isTo7(head)) return ImageKind::To7;
  if (isBasicode(head)) return ImageKind::Basicode;
  return ImageKind::Unknown;
}

const char* imageKindMachine(ImageKind kind) {
  switch (kind) {
    case ImageKind::AliceRecords:
    case ImageKind::AliceStream:
      return "Alice";
    case ImageKind::MoRecords:
    case ImageKind::Mo5Raw:
      return "MO5";
    case ImageKind::To7:
      return "TO7";
    case ImageKind::Vg5000:
      return "VG5000";
    case ImageKind::Basicode:
      return "BASICODE";
    case ImageKind::Unknown:
      break;
  }
  return "";
}

StatusCode refuseForeignImage(ConversionContext& ctx, std::initializer_list<ImageKind> own) {
  ByteStream& in = *ctx.input;
  std::vector<std::uint8_t> head(kImageKindHeadBytes);
  in.seek(0);
  head.resize(in.read(head.data(), head.size()));
  in.seek(0);
  const ImageKind kind = recogniseImage(head);
  if (kind == ImageKind::Unknown || std::find(own.begin(), own.end(), kind) != own.end())
    return status::kContinue;
  logFormat(ctx, "Le fichier ressemble a une image %s", imageKindMachine(kind));
  return status::kForeignImage;
}

void noteImageCut(ConversionContext& ctx, int wholeBlocks, std::int64_t offset) {
  logFormat(ctx,
            "Image coup\xE9"
            "e dans le dernier bloc (bloc %d, apr\xE8s l'octet %lld) : les %d blocs entiers sont "
            "jou\xE9s",
            wholeBlocks + 1, static_cast<long long>(offset), wholeBlocks);
  ++ctx.errorCount;
}

}  // namespace ferrotape
