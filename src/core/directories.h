#pragma once
// The three directories the program works in, decided once at start-up from
// the command line and the environment.

#include <string>
#include <vector>

namespace nollex {

// The command line as it arrived (without argv[0] and the program's own
// options): at most a data directory or settings file, then a settings file
// name. The forms:
//   nollex DIR            DIR/NOLLEX.INI
//   nollex DIR NAME.INI   DIR/NAME.INI
//   nollex NAME.INI       NAME.INI in the directory of $NOLLEX, else the default
//   nollex DIR/FILE.INI   an existing file: its directory is the data directory
// A word names a path when it holds a '/' (or is "." or ".."); $NOLLEX is
// used the same way when the command line names no path. Without a path the
// data directory is DefaultDataDirectory(), created 0700 when missing.
// Returns false after showing "The directory specified in the ... doesn't
// exist."; calls SetSettingsFile.
[[nodiscard]] bool SetUpDirectories(const std::vector<std::string>& arguments);
// Releases the directory texts and the data directory lock.
void ReleaseDirectories();

// Takes the lock that lets one running copy of the program use the data
// directory (flock on nollex.lck there; released when the process ends).
// false after telling the user another copy is using it. Call once after
// SetUpDirectories.
[[nodiscard]] bool LockDataDirectory();
// The same without the alert when another copy holds the lock, so that the
// caller may hand its work to that copy instead.
enum class LockResult { Locked, InUse, Failed };
[[nodiscard]] LockResult TryLockDataDirectory();
// Tells the user another copy is using the data directory.
void ReportDataDirectoryInUse();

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
