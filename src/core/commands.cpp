#include "core/commands.h"

#include <map>

namespace nollex {

namespace {
std::map<std::uint16_t, CommandHandler>& Registry() {
    static std::map<std::uint16_t, CommandHandler> registry;
    return registry;
}
}  // namespace

void RegisterCommand(std::uint16_t id, CommandHandler handler) {
    Registry()[id] = std::move(handler);
}

bool HasCommand(std::uint16_t id) { return Registry().count(id) != 0; }

bool RunCommand(std::uint16_t id, bool shift, int value) {
    auto it = Registry().find(id);
    if (it == Registry().end() || !it->second) return false;
    it->second(shift, value);
    return true;
}

}  // namespace nollex
