#pragma once
// The list of document windows kept in the settings file between sessions:
// at quit each open window becomes one "OpenWindowN" entry of the "Open
// Windows" section, and at the next start the entries are read back and the
// windows opened again in the same order and state. This file holds the
// stored form alone; the windows that are recorded and opened live in the
// window shell.
//
// An entry is "kind,state" followed by what the kind shows:
//   1, 2   ",directory,mailbox"        the mailbox window
//   3, 4   ",directory,mailbox,index"  the message at index (from 0) of the mailbox
//   7      ",1" or ",2"                the signature or the alternate signature
//   13     ",path"                     a text file by its absolute path
// The directory is that of the mailbox's table of contents relative to the
// mail directory, with '\' after each folder and empty for the mail
// directory itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nollex {

// The window states an entry keeps (the two bits of the stored number).
enum class RecordedState : int { Normal = 0, Maximized = 64, Minimized = 128 };

struct WindowRecord {
    int kind = 0;
    RecordedState state = RecordedState::Normal;
    std::string directory;  // kinds 1-4: relative, '/' after each folder
    std::string mailbox;    // kinds 1-4: the mailbox's name
    std::size_t index = 0;  // kinds 3, 4
    int signature = 1;      // kind 7: 1 or 2
    std::string path;       // kind 13: absolute

    bool operator==(const WindowRecord&) const = default;
};

// The longest entry that is read: a text file's absolute path with room to
// spare. A longer entry is skipped, never cut (a cut path names another file).
inline constexpr std::size_t kMaxWindowRecord = 4200;

// The stored value of an entry.
[[nodiscard]] std::string FormatWindowRecord(const WindowRecord& record);
// The entry a stored value names, or none when it is damaged or names a kind
// that is not reopened (the filter report and the trace window, unknown
// numbers): those are skipped. Whether the mailbox, message or file still
// exists is for the one who opens it to find out.
[[nodiscard]] std::optional<WindowRecord> ParseWindowRecord(std::string_view value);

// The entries of the settings file in their order, damaged ones left out;
// the list ends at the first missing or empty key.
[[nodiscard]] std::vector<WindowRecord> ReadWindowRecords();
// Replaces the section with these entries, numbered from 1 without gaps. The
// settings file gets them at the next SaveSettings, in its atomic rewrite.
// An entry whose value would be too long to read back is left out.
void WriteWindowRecords(const std::vector<WindowRecord>& records);

}  // namespace nollex
