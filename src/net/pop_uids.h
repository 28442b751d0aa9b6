#pragma once
// The unique ids of the messages on the POP server that this program has
// already dealt with, kept in the data directory ("popuidl.pce"), so that a
// check that leaves mail on the server fetches only new messages, and a
// check that was killed after storing a message but before the server
// deleted it does not store it twice.
//
// The file is CR LF text. The first line names the account; each further
// line is a mark, an id and the size the server's LIST gave for it
// ("S 000000016b2b8b81 4518"; files written before sizes were kept have none).
// A message is deleted on the strength of its mark only when the server
// still lists the same size for the id: RFC 1939 lets a server give a new
// message the id of one it deleted. The file is rewritten whole through a
// temporary file, fsync and rename. While a check appends to In, a journal
// follows, appended line by line as things happen:
//   "C <offset>"                      where the check began appending to In
//   "F <path>"                        an attachment file was created for the
//                                     message being received
//   "X"                               that message was not kept; its files
//                                     are gone again
//   "+<offset> <mark> [<id> <size>]"  the message was stored at <offset>;
//                                     the F lines before it are its files
// A file that still holds a journal belongs to a check that did not finish;
// the recovery keeps the marks and files of what In's table of contents
// records and removes the files of everything else.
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

struct UidEntry {
    UidMark mark = UidMark::Stored;
    std::int64_t size = -1;  // as LIST gave it; -1: not known
    bool operator==(const UidEntry&) const = default;
};

struct JournalEntry {
    std::int64_t offset = 0;  // of its separator line in In's message file
    UidMark mark = UidMark::Stored;
    std::string uid;  // empty without UIDL
    std::int64_t size = -1;
    std::vector<std::string> files;  // attachment files written for it
    bool operator==(const JournalEntry&) const = default;
};

struct UidFile {
    std::string account;
    std::map<std::string, UidEntry> marks;
    std::int64_t journalStart = -1;  // -1: no check was interrupted
    std::vector<JournalEntry> journal;
    // Files of the message that was being received when the check stopped.
    std::vector<std::string> pendingFiles;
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
// Append one journal line each, with a single write (no fsync: a killed
// process loses nothing the kernel already has; before anything is deleted
// from the server the whole state is synced anyway). The entry's files are
// not written again: their F lines went before it.
[[nodiscard]] bool AppendJournalEntry(const std::string& path, const JournalEntry& entry);
[[nodiscard]] bool AppendJournalFile(const std::string& path, std::string_view file);
[[nodiscard]] bool AppendJournalDropped(const std::string& path);

}  // namespace nollex
