#pragma once
// Appending many messages to a mailbox's message file in one go, safely.
//
// The new messages go after the end of the message file, the file is
// synced, and then a new table of contents (covering the old messages and
// the new) is renamed over the old one. Until that rename the old table
// still describes the file; only the bytes after the old end are new, and
// no table covers them. So before the first new byte is written, the
// file's length and time are recorded in a small file beside it (the
// mailbox's base name with ".apj"), synced; the record goes once the new
// table is in place.
//
// A record found when the mailbox is opened means the program was stopped
// in between. Whether the append finished is read off the table itself:
// the new table covers bytes past the recorded length, the old one does not
// (its messages all lay within the file as it was). With the old table the
// file is cut back to the recorded length and given back its time, so the
// mailbox reads exactly as before, without the "changed" question its newer
// time would otherwise raise; with the new one only the record goes. A
// record that cannot be read whole was being written when the program
// stopped, before any message byte was appended, and simply goes.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace nollex {

class GuardedAppend {
public:
    GuardedAppend() = default;
    // Undoes an append begun and not finished (see undo()).
    ~GuardedAppend();
    GuardedAppend(const GuardedAppend&) = delete;
    GuardedAppend& operator=(const GuardedAppend&) = delete;

    // Records that `mbxPath`, now `length` bytes long and last changed at
    // `modified`, is about to grow. The record is on disk when this returns
    // true; false after an alert.
    [[nodiscard]] bool begin(const std::string& mbxPath, std::int64_t length,
                             const struct timespec& modified);
    // The new table of contents is in place: the record goes.
    void finished();
    // The append is given up: the file is cut back to its recorded length
    // and time, and the record goes.
    void undo();

private:
    std::string m_mbxPath;
    std::string m_recordPath;
    std::int64_t m_length = 0;
    struct timespec m_modified {};
    bool m_active = false;
};

// The record's path for a message file.
[[nodiscard]] std::string AppendRecordPath(const std::string& mbxPath);

// What the store's open does first: finishes the recovery of an append that
// was stopped half-way (see above). An append running in this program is
// left alone. Returns true when the message file was cut back.
bool RecoverInterruptedAppend(const std::string& mbxPath, const std::string& tocPath);

}  // namespace nollex
