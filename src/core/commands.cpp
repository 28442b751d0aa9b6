/*
 * Keeps one process-wide map from command to handler, which RegisterCommand fills and RunCommand
 * searches.
 */
#include "core/commands.h"

#include <map>

namespace nollex {

namespace {

// Built at the first call, so a registration made during static initialisation still finds a
// constructed map.
std::map<Command, CommandHandler>& Registry() {
    static std::map<Command, CommandHandler> registry;
    return registry;
}

}  // namespace

void RegisterCommand(Command command, CommandHandler handler) {
    Registry()[command] = std::move(handler);
}

bool HasCommand(Command command) {
    return Registry().count(command) != 0;
}

bool RunCommand(Command command, bool shift, int value) {
    auto it = Registry().find(command);
    if (it == Registry().end() || !it->second)
        return false;
    it->second(shift, value);
    return true;
}

}  // namespace nollex
