#pragma once
// The unique ids of the messages on the POP server that this program has
// already dealt with, kept in the data directory ("popuidl.pce"), so that a
// check that leaves mail on the server fetches only new messages, and a
// check that was killed after storing a message but before the server
// deleted it does not store it twice.
//
// The file is CR LF text. The first line names the account; each further
// line is a mark and an id ("S 000000016b2b8b81"). It is rewritten whole
// through a temporary file, fsync and rename. While a check appends to In,
// a journal follows: "C <offset>" (where the check began appending to In's
// message file) and one "+<offset> <mark> <id>" line per message written
// there, appended as they are stored. A file that still holds a journal
// belongs to a check that did not finish; RecoverInterruptedCheck settles it.
//
// Ids are what RFC 1939 allows: 1 to 70 characters from 0x21 to 0x7E.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nollex {

enum class UidMark : char {
    Stored = 'S',   // a whole copy is in In (or was, before the user moved it)
    Partial = 'P',  // only the beginning was fetched (Skip Big Messages)
    Seen = 'L',     // left on the server after conversion errors
    Delete = 'D',   // "Get Rid of It": delete, never store
};

struct JournalEntry {
    std::int64_t offset = 0;  // of its separator line in In's message file
    UidMark mark = UidMark::Stored;
    std::string uid;
    bool operator==(const JournalEntry&) const = default;
};

struct UidFile {
    std::string account;
    std::map<std::string, UidMark> marks;
    std::int64_t journalStart = -1;  // -1: no check was interrupted
    std::vector<JournalEntry> journal;
    bool operator==(const UidFile&) const = default;
};

[[nodiscard]] bool IsValidUid(std::string_view uid);

// The file's text and back. Lines that make no sense are skipped (a damaged
// file costs at most a message fetched again, never one lost); a last line
// without its line end was cut by a kill and is skipped too.
[[nodiscard]] std::string UidFileText(const UidFile& file);
[[nodiscard]] UidFile ParseUidFileText(std::string_view text);

[[nodiscard]] std::string UidFilePath();  // in the data directory
// A missing file reads as empty.
[[nodiscard]] UidFile ReadUidFile(const std::string& path);
// Atomic rewrite; false after the file layer reported the failure.
[[nodiscard]] bool WriteUidFile(const std::string& path, const UidFile& file);
// Appends one journal line with a single write (no fsync: a killed process
// loses nothing the kernel already has; before anything is deleted from the
// server the whole state is synced anyway).
[[nodiscard]] bool AppendJournalEntry(const std::string& path, const JournalEntry& entry);

}  // namespace nollex
