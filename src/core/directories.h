#pragma once
// The three directories the program works in, decided once at start-up from
// the command line and the environment.

#include <string>
#include <vector>

namespace nollex {

// The command line as it arrived (without argv[0]): at most a data directory
// or settings file, then a settings file name. Returns false after showing
// "The directory specified in the ... doesn't exist."; calls SetSettingsFile.
[[nodiscard]] bool SetUpDirectories(const std::vector<std::string>& arguments);
void ReleaseDirectories();

// Each ends in '/'.
[[nodiscard]] const std::string& dataDirectory();
[[nodiscard]] const std::string& programDirectory();
[[nodiscard]] const std::string& tempDirectory();

// For tests and the batch front end: set the directories directly.
void SetDirectoriesForTest(const std::string& data, const std::string& program,
                           const std::string& temp);

// The default data directory: $XDG_DATA_HOME/nollex/ or ~/.local/share/nollex/.
[[nodiscard]] std::string DefaultDataDirectory();

}  // namespace nollex
