#pragma once
// `nollex --batch COMMAND ...`: commands that run without a window, on the
// console front end. Each is one row of the table in batch.cpp; a subsystem
// that offers a batch command adds its row there.

#include <cstdint>
#include <span>
#include <string>

namespace nollex::app {

struct BatchCommand {
    std::uint16_t name;       // string id of the command word
    std::uint16_t arguments;  // string id of its arguments, for the usage
    std::uint16_t summary;    // string id of one line of help
    bool locksDataDirectory;  // it changes files another running copy may use
    // Runs with the directories and settings set up; returns the exit status.
    int (*run)(std::span<const std::string> arguments);
};

[[nodiscard]] std::span<const BatchCommand> BatchCommands();
[[nodiscard]] const BatchCommand* FindBatchCommand(const std::string& name);

// The windowed program beside this executable (the directory of
// /proc/self/exe, whatever the command line called it).
[[nodiscard]] std::string WindowProgramPath();

// Runs `nollex --batch` with what followed it on the command line.
int RunBatch(std::span<const std::string> arguments);

}  // namespace nollex::app
