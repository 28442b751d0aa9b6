#pragma once
// The menu bar as data: eight menus of items, each with its command id, the
// string that labels it, the keys of the main window's key map that run it,
// its state at start and, for a submenu, the items below it. The main window
// builds its menus from this table; tests walk the same table.

#include <cstdint>
#include <span>

#include "core/settings.h"

namespace nollex::ui {

enum class Start : std::uint8_t { Enabled, Grayed };

struct MenuItem {
    std::uint16_t id = 0;     // command id; 0 is a separator
    std::uint16_t label = 0;  // string id of the label; 0: the same as id
    // Keys of the key map, separated by '|' ("Ctrl+O|Ctrl+Shift+O"), or none.
    // The key of a label (after its tab) is only text: Ctrl+B runs Send To
    // Back though its label shows Ctrl+F6, and the editing keys Ctrl+Z/X/C/V
    // belong to the text fields.
    const char* keys = nullptr;
    Start start = Start::Enabled;
    std::span<const MenuItem> submenu = {};
    // A submenu whose items come later (recipient names, the mailbox tree).
    bool filledLater = false;
    int value = 0;           // passed to the command
    int shiftAddsValue = 0;  // added to value when Shift is held
    // A label chosen when the menu is built: labelWhenOn if switchSetting is on.
    std::uint16_t labelWhenOn = 0;
    SettingId switchSetting = SettingId{0};
    bool checkable = false;

    [[nodiscard]] bool separator() const { return id == 0; }
    [[nodiscard]] bool hasSubmenu() const { return !submenu.empty() || filledLater; }
    [[nodiscard]] std::uint16_t labelId() const { return label != 0 ? label : id; }
};

// The menu bar, in order: File, Edit, Mailbox, Message, Transfer, Special,
// Window, Help.
[[nodiscard]] std::span<const MenuItem> MenuBar();

// The label a menu item starts with (the switch-dependent ones read their switch).
[[nodiscard]] std::uint16_t StartLabel(const MenuItem& item);

// Commands that have no menu item of their own.
constexpr std::uint16_t CommandTraceWindow = 713;     // Window menu: open the trace window
constexpr std::uint16_t CommandWindowListItem = 714;  // value: 1-based place in the list
// Ctrl+1 to Ctrl+5: set the priority (value 1 highest .. 5 lowest) of the
// front window's messages.
constexpr std::uint16_t CommandSetPriority = 1800;

// The id of the Send Queued Messages item, whose key only asks the main loop
// to send at its next idle pass.
constexpr std::uint16_t CommandSendQueued = 106;

}  // namespace nollex::ui
