// The table of conversions: what each dialog button and command-line name runs.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/context.h"
#include "core/conversion_run.h"

namespace ferrotape {

struct ConversionInfo {
  int selection;          // identifier of the dialog's radio button (700 to 724), or a number
                          // of a conversion added later (725 and up)
  const char* group;      // machine group of the dialog
  const char* label;      // button text (Windows-1252)
  const char* name;       // command-line name, nullptr when not bound
  ConversionEntry entry;  // nullptr when not bound
  ConversionKind kind;
};

// Every row, in selection order: the dialog's 25 buttons, then the later conversions.
std::span<const ConversionInfo> conversionTable();
// The row of a selection, or nullptr.
const ConversionInfo* findConversion(int selection);
const ConversionInfo* findConversionByName(std::string_view name);

// Runs the conversion bound to selection on path. Returns the conversion's status, or
// nothing when the selection is bound to no conversion.
std::optional<StatusCode> runConversion(ConversionContext& ctx, int selection,
                                        std::string_view path, const ConversionOptions& options);
std::optional<StatusCode> runConversion(ConversionContext& ctx, int selection,
                                        std::string_view path, bool invertPhase, bool filterWav);

}  // namespace ferrotape
