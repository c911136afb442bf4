#include "app/conversions.h"

#include <array>

#include "alice/alice.h"
#include "hector/hector.h"
#include "mo5/mo5.h"
#include "thomson/thomson.h"
#include "to7/to7.h"
#include "vg5000/basicode.h"
#include "vg5000/vg5000.h"

namespace ferrotape {

namespace {

using K = ConversionKind;
constexpr const char* kReserved = "r\xE9serv\xE9";

// One row per radio button of the dialog; entry and name stay empty while a button is bound to
// no conversion.
const ConversionInfo kTable[] = {
    {700, "VG5000", "wav>k7", "vg5000-wav-to-k7", vg5000WavToK7, K::WavToK7},
    {701, "VG5000", "k7>wav", "vg5000-k7-to-wav", vg5000K7ToWav, K::K7ToWav},
    {702, "VG5000", "bcode>txt", "vg5000-bcode-to-txt", basicodeK7ToText, K::K7ToText},
    {703, "VG5000", "txt>bcode", "vg5000-txt-to-bcode", basicodeTextToK7, K::TextToK7},
    {704, "VG5000", "bcode>wav", "vg5000-bcode-to-wav", basicodeK7ToWav, K::K7ToWav},
    {705, "Alice", "wav>k7", "alice-wav-to-k7", aliceWavToK7, K::WavToK7},
    {706, "Alice", "k7>wav", "alice-k7-to-wav", aliceK7ToWav, K::K7ToWav},
    {707, "Alice", "txt>k7", "alice-txt-to-k7", aliceTextToK7, K::TextToK7},
    {708, "Alice", "k7->bin", "alice-k7-to-bin", aliceK7ToBin, K::K7ToBin},
    {709, "Alice", "bin->k7", "alice-bin-to-k7", aliceBinToK7, K::BinToK7},
    {710, "Hector", "wav>k7", "hector-wav-to-k7", hectorWavToK7, K::WavToK7},
    {711, "Hector", "k7>wav", "hector-k7-to-wav", hectorK7ToWav, K::K7ToWav},
    {712, "Hector", kReserved, nullptr, nullptr, K::WavToK7},
    {713, "Hector", kReserved, nullptr, nullptr, K::WavToK7},
    {714, "Hector", kReserved, nullptr, nullptr, K::WavToK7},
    {715, "MO5-MO6", "wav>k7", "mo5-wav-to-k7", mo5WavToK7, K::WavToK7},
    {716, "MO5-MO6", "k7>wav", "mo5-k7-to-wav", mo5K7ToWav, K::K7ToWav},
    {717, "MO5-MO6", "k7>raw", "mo5-k7-to-raw", mo5K7ToRaw, K::K7ToRawK7},
    {718, "MO5-MO6", "map>bmp", "mo5-map-to-bmp", thomsonMapToBmp, K::MapToBmp},
    {719, "MO5-MO6", "raw>k7", "mo5-raw-to-k7", mo5RawToK7, K::RawK7ToK7},
    {720, "TO7-TO8", "wav>k7", "to7-wav-to-k7", to7WavToK7, K::WavToK7},
    {721, "TO7-TO8", "k7>wav", "to7-k7-to-wav", to7K7ToWav, K::K7ToWav},
    {722, "TO7-TO8", kReserved, nullptr, nullptr, K::WavToK7},
    {723, "TO7-TO8", kReserved, nullptr, nullptr, K::WavToK7},
    {724, "TO7-TO8", kReserved, nullptr, nullptr, K::WavToK7},
    {725, "Alice", "k7>c10", "alice-k7-to-c10", aliceK7ToC10, K::K7ToC10},
    {726, "Alice", "c10>k7", "alice-c10-to-k7", aliceC10ToK7, K::C10ToK7},
    {727, "VG5000", "wav>bcode", "vg5000-wav-to-bcode", basicodeWavToK7, K::WavToK7},
};

}  // namespace

std::span<const ConversionInfo> conversionTable() { return kTable; }

const ConversionInfo* findConversion(int selection) {
  for (const auto& row : kTable)
    if (row.selection == selection) return &row;
  return nullptr;
}

const ConversionInfo* findConversionByName(std::string_view name) {
  for (const auto& row : kTable)
    if (row.name != nullptr && name == row.name) return &row;
  return nullptr;
}

std::optional<StatusCode> runConversion(ConversionContext& ctx, int selection,
                                        std::string_view path, const ConversionOptions& options) {
  const ConversionInfo* row = findConversion(selection);
  return runConversionEntry(ctx, row ? row->entry : nullptr, path, options);
}

std::optional<StatusCode> runConversion(ConversionContext& ctx, int selection,
                                        std::string_view path, bool invertPhase, bool filterWav) {
  ConversionOptions options;
  options.invertPhase = invertPhase;
  options.filterWav = filterWav;
  return runConversion(ctx, selection, path, options);
}

}  // namespace ferrotape
