#pragma once
// Plugs the subsystems' work into the life cycle of the core (AppHooks).
// Every subsystem that takes part in start-up, the idle work or quitting
// adds its lines to hooks.cpp.

namespace nollex::app {

void InstallSubsystemHooks();

}  // namespace nollex::app
