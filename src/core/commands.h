#pragma once
// The command registry: menu items, buttons and keys reach the logic by the
// command's menu id. Subsystems register their commands at start-up; the
// window shell only calls RunCommand.

#include <cstdint>
#include <functional>

namespace nollex {

// `shift`: the Shift key was held (the command's variant); `value`: the value
// the menu item carries (a sort key, a status, a mailbox number), 0 if none.
using CommandHandler = std::function<void(bool shift, int value)>;

void RegisterCommand(std::uint16_t id, CommandHandler handler);
[[nodiscard]] bool HasCommand(std::uint16_t id);
// Runs the command; false when nothing is registered for it.
bool RunCommand(std::uint16_t id, bool shift = false, int value = 0);

}  // namespace nollex
