#pragma once
// The menu bar as data: eight menus of items, each with its command, the
// string that labels it, the keys of the main window's key map that run it,
// its state at start and, for a submenu, the items below it. The main window
// builds its menus from this table; tests walk the same table.

#include <cstdint>
#include <span>

#include "core/commands.h"
#include "core/settings.h"
#include "core/strings.h"

namespace nollex::ui {

enum class Start : std::uint8_t { Enabled, Grayed };

struct MenuItem {
    Command command = Command::None;  // None: a separator
    Str label = Str{0};               // the label; none: the command's own text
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
    Str labelWhenOn = Str{0};
    SettingId switchSetting = SettingId{0};
    bool checkable = false;

    [[nodiscard]] bool separator() const { return command == Command::None; }
    [[nodiscard]] bool hasSubmenu() const { return !submenu.empty() || filledLater; }
    [[nodiscard]] std::uint16_t labelId() const {
        return label != Str{0} ? Id(label) : Id(command);
    }
};

// The menu bar, in order: File, Edit, Mailbox, Message, Transfer, Special,
// Window, Help.
[[nodiscard]] std::span<const MenuItem> MenuBar();

// The label a menu item starts with (the switch-dependent ones read their switch).
[[nodiscard]] std::uint16_t StartLabel(const MenuItem& item);

// Commands with no fixed item of their own: Command::WindowListItem (value:
// the 1-based place in the Window menu's list) and Command::SetPriority
// (Ctrl+1 to Ctrl+5, value 1 highest .. 5 lowest, for the front window's
// messages). The key of Command::SendQueuedMessages only asks the main loop
// to send at its next idle pass.

}  // namespace nollex::ui
