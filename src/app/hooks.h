#pragma once
// Plugs the subsystems' work into the life cycle of the core (AppHooks) and
// registers their commands. Every subsystem that takes part in start-up, the
// idle work or quitting adds its lines to hooks.cpp.

#include <string>
#include <vector>

namespace nollex::app {

// The logic: the same in the window and in batch mode.
void InstallSubsystemHooks();
// The windows' part, before StartUp (windowed program only).
void InstallWindowHooks();
// Commands that need the main window, after StartUp created it.
void InstallWindowCommands();
// A new message for each mailto: URL of the command line (after StartUp).
void OpenMailtoArguments(const std::vector<std::string>& urls);

}  // namespace nollex::app
