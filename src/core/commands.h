#pragma once
// The command registry: menu items, buttons and keys reach the logic by the
// command's name. Subsystems register their commands at start-up; the window
// shell only calls RunCommand.

#include <cstdint>
#include <functional>

namespace nollex {

// Every command, named by the command rows of the string table; a command's
// number is the id of its menu label, so the menu shows StringText(Id(c)).
enum class Command : std::uint16_t {
    None = 0,  // no command (a menu separator)
#define NOLLEX_STRING(id, name, text)
#define NOLLEX_MENU(id, name, command, text) command = id,
#include "core/strings.def"
#undef NOLLEX_MENU
#undef NOLLEX_STRING
};

[[nodiscard]] constexpr std::uint16_t Id(Command command) {
    return static_cast<std::uint16_t>(command);
}

// `shift`: the Shift key was held (the command's variant); `value`: the value
// the menu item carries (a sort key, a status, a mailbox number), 0 if none.
using CommandHandler = std::function<void(bool shift, int value)>;

void RegisterCommand(Command command, CommandHandler handler);
[[nodiscard]] bool HasCommand(Command command);
// Runs the command; false when nothing is registered for it.
bool RunCommand(Command command, bool shift = false, int value = 0);

}  // namespace nollex
