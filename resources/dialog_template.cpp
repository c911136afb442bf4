/*
 * Lays out the conversion dialog as constant data and looks its controls up by identifier. The
 * styles and the radio button macro feed one table, which mainDialogTemplate wraps with the
 * window's own settings. findControl goes through that same dialog, so a lookup and a walk of the
 * template see the same entries. Nothing here changes after construction.
 */
#include "resources/dialog_template.h"

namespace ferrotape::resources {

namespace {

using K = ControlKind;

constexpr std::uint32_t kGroupFrame = 0x50020007;  // group box that starts a group
// Without the group bit, a machine's frame does not start a new group, so the radio buttons of all
// five columns stay mutually exclusive.
constexpr std::uint32_t kFrame = 0x50000007;
constexpr std::uint32_t kRadioEnabled = 0x50010009;
// 0x58000009 is child, visible and disabled plus the automatic radio kind 9. Unlike the enabled
// style, it has no tab stop bit.
constexpr std::uint32_t kRadioDisabled = 0x58000009;
constexpr const char* kReserved = "r\xE9serv\xE9";

// Radio buttons run down each machine's column, column after column.
#define FERRO_RADIO(id, text, x, y, style) \
  { id, K::RadioButton, text, x, y, 45, 10, style }

// Order matters: moving a row changes the tab order and can move a radio button out of its group.
// Literals are split after \xE9 when the next letter is a hex digit such as e, which the escape
// would otherwise swallow.
constexpr ControlTemplate kControls[] = {
    {kNoIdentifier, K::GroupBox, "Fichier \xE0 convertir", 5, 3, 280, 43, kGroupFrame},
    {600, K::Edit, "", 10, 17, 270, 10, 0x50810080},
    {601, K::PushButton, "Parcourir...", 230, 31, 50, 10, 0x50010000},
    {602, K::CheckBox, "Inverser la phase", 10, 31, 75, 10, 0x50010003},
    {603, K::CheckBox,
     "Filtrer le fichier .wav en entr\xE9"
     "e",
     90, 31, 135, 10, 0x50010003},
    {kNoIdentifier, K::GroupBox, "Type de conversion", 5, 50, 280, 85, kGroupFrame},
    {kNoIdentifier, K::GroupBox, "VG5000", 10, 65, 50, 65, kFrame},
    {kNoIdentifier, K::GroupBox, "Alice", 65, 65, 50, 65, kFrame},
    {kNoIdentifier, K::GroupBox, "Hector", 120, 65, 50, 65, kFrame},
    {kNoIdentifier, K::GroupBox, "MO5-MO6", 175, 65, 50, 65, kFrame},
    {kNoIdentifier, K::GroupBox, "TO7-TO8", 230, 65, 50, 65, kFrame},
    FERRO_RADIO(700, "wav>k7", 13, 77, kRadioDisabled),
    FERRO_RADIO(701, "k7>wav", 13, 87, kRadioDisabled),
    FERRO_RADIO(702, "bcode>txt", 13, 97, kRadioDisabled),
    FERRO_RADIO(703, "txt>bcode", 13, 107, kRadioDisabled),
    // Its label is the column's widest: the button starts two units left to hold it.
    {704, K::RadioButton, "bcode>wav", 11, 117, 49, 10, kRadioDisabled},
    FERRO_RADIO(705, "wav>k7", 68, 77, kRadioEnabled),
    FERRO_RADIO(706, "k7>wav", 68, 87, kRadioEnabled),
    FERRO_RADIO(707, "txt>k7", 68, 97, kRadioEnabled),
    FERRO_RADIO(708, "k7->bin", 68, 107, kRadioDisabled),
    FERRO_RADIO(709, "bin->k7", 68, 117, kRadioDisabled),
    FERRO_RADIO(710, "wav>k7", 123, 77, kRadioDisabled),
    FERRO_RADIO(711, "k7>wav", 123, 87, kRadioDisabled),
    FERRO_RADIO(712, kReserved, 123, 97, kRadioDisabled),
    FERRO_RADIO(713, kReserved, 123, 107, kRadioDisabled),
    FERRO_RADIO(714, kReserved, 123, 117, kRadioDisabled),
    FERRO_RADIO(715, "wav>k7", 178, 77, kRadioDisabled),
    FERRO_RADIO(716, "k7>wav", 178, 87, kRadioDisabled),
    FERRO_RADIO(717, "k7>raw", 178, 97, kRadioDisabled),
    FERRO_RADIO(718, "map>bmp", 178, 107, kRadioDisabled),
    FERRO_RADIO(719, "raw>k7", 178, 117, kRadioDisabled),
    FERRO_RADIO(720, "wav>k7", 233, 77, kRadioDisabled),
    FERRO_RADIO(721, "k7>wav", 233, 87, kRadioDisabled),
    FERRO_RADIO(722, kReserved, 233, 97, kRadioDisabled),
    FERRO_RADIO(723, kReserved, 233, 107, kRadioDisabled),
    FERRO_RADIO(724, kReserved, 233, 117, kRadioDisabled),
    {900, K::ListBox, "", 5, 140, 280, 140, 0x50B00001},
    {2, K::PushButton, "Quitter Ferrotape", 5, 285, 138, 15, 0x50010000},
    {1, K::DefaultPushButton,
     "Ex\xE9"
     "cuter la conversion",
     147, 285, 138, 15, 0x50010001},
};

#undef FERRO_RADIO

}  // namespace

// Built on the first call and kept until the program ends, so references to it and pointers to its
// controls stay valid.
const DialogTemplate& mainDialogTemplate() {
  static const DialogTemplate dialog{
      "FERROTAPE",
      " ",
      " Ferrotape v3.0 (version provisoire 11/10/2007)",
      30,
      20,
      290,
      305,
      0x90C800C0,
      8,
      "MS Sans Serif",
      kControls,
  };
  return dialog;
}

const ControlTemplate* findControl(int id) {
  // The frames all share -1, so without this test a search for it would return the first frame.
  if (id == kNoIdentifier) return nullptr;
  for (const auto& c : mainDialogTemplate().controls)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace ferrotape::resources
