// The main dialog's template: every control with its identifier, text, position and size in
// dialog units and its window style. The dialog is built from this data alone.
#pragma once

#include <cstdint>
#include <span>

namespace ferrotape::resources {

// Window style bits that change how a control behaves.
constexpr std::uint32_t kStyleTabStop = 0x00010000;
constexpr std::uint32_t kStyleGroup = 0x00020000;
constexpr std::uint32_t kStyleDisabled = 0x08000000;
constexpr std::uint32_t kStyleVisible = 0x10000000;
constexpr std::uint32_t kStyleChild = 0x40000000;
constexpr std::uint32_t kStyleBorder = 0x00800000;
constexpr std::uint32_t kStyleVScroll = 0x00200000;
constexpr std::uint32_t kStyleHScroll = 0x00100000;
// Button styles (low bits): the kind of a button.
constexpr std::uint32_t kButtonKindMask = 0x0000000F;
constexpr std::uint32_t kButtonDefault = 0x00000001;
constexpr std::uint32_t kButtonAutoCheckBox = 0x00000003;
constexpr std::uint32_t kButtonGroupBox = 0x00000007;
constexpr std::uint32_t kButtonAutoRadio = 0x00000009;
// Edit and list styles.
constexpr std::uint32_t kEditAutoHScroll = 0x00000080;
constexpr std::uint32_t kListNotify = 0x00000001;
constexpr std::uint32_t kListSort = 0x00000002;

// Identifier of a control the program never addresses.
constexpr int kNoIdentifier = -1;

enum class ControlKind {
  GroupBox,
  Edit,
  PushButton,
  DefaultPushButton,
  CheckBox,
  RadioButton,
  ListBox
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;         // Windows-1252
  int x, y, width, height;  // dialog units
  std::uint32_t style;
};

struct DialogTemplate {
  const char* name;
  const char* caption;      // Windows-1252; replaced by the title when the dialog opens
  const char* title;        // Windows-1252
  int x, y, width, height;  // dialog units
  std::uint32_t style;
  int fontPointSize;
  const char* fontFamily;
  std::span<const ControlTemplate> controls;  // template order, which is the tab order
};

const DialogTemplate& mainDialogTemplate();

inline bool hasStyle(const ControlTemplate& c, std::uint32_t bits) {
  return (c.style & bits) == bits;
}
inline bool isDisabled(const ControlTemplate& c) { return hasStyle(c, kStyleDisabled); }
inline bool hasTabStop(const ControlTemplate& c) { return hasStyle(c, kStyleTabStop); }
inline bool startsGroup(const ControlTemplate& c) { return hasStyle(c, kStyleGroup); }

// The control of an identifier, or nullptr.
const ControlTemplate* findControl(int id);

}  // namespace ferrotape::resources
