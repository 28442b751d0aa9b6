#pragma once
// Compaction: rewriting a message file without the bytes no summary covers.
//
// It never parses a message and never loses one. The new message file and
// the new table of contents are written beside the old ones under fixed
// names ("<base>.nmb", "<base>.ntc") and made durable; then the old table is
// set aside ("<base>.otc"), the new message file renamed into place, the new
// table renamed into place and the old one deleted. Whatever the moment a
// crash or kill strikes, FinishInterruptedCompaction (run by the tree scan at
// start-up and before every compaction) completes or undoes the step, leaving
// either the old pair or the new pair; and no message file is ever paired
// with a table written for the other one (at worst the table is missing and
// is rebuilt from the message file). A failure of any step keeps the old
// files, gives the summaries back their offsets and is reported.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"

namespace nollex {

struct Mailbox;

// Results of CompactMailbox.
enum CompactResult : int {
    CompactDone = 0,     // compacted, or nothing to do
    CompactSkipped = 1,  // this mailbox was not compacted
    CompactStop = 2,     // stop the run (Escape, or the files could not be made)
};

// Compacts a loaded mailbox when its needsCompaction mark is set (read
// afresh from a full read of its table).
[[nodiscard]] int CompactMailbox(Mailbox& mailbox);
// The same for the mailbox whose message file is `fileName` in `directory`,
// opened header-only, so that the mark stored in its table decides whether
// its summaries are read at all.
[[nodiscard]] int CompactMailboxFile(const std::string& directory, const std::string& fileName,
                                     const std::string& name);

// One compaction run: the busy state and the progress display, owned by the
// outermost run. A run over the whole tree (store_commands.h) holds one while
// it compacts mailbox after mailbox; each CompactMailbox inside it is then
// part of that run and unloads the mailboxes no window needs.
class CompactionRun {
public:
    CompactionRun();
    ~CompactionRun();
    CompactionRun(const CompactionRun&) = delete;
    CompactionRun& operator=(const CompactionRun&) = delete;
    [[nodiscard]] bool owner() const { return m_owner; }
    // False when another mail check, send or compaction is busy (reported).
    [[nodiscard]] bool ok() const { return m_ok; }

private:
    bool m_owner;
    bool m_ok = true;
    std::optional<BusyScope> m_busy;
};

// The thresholds applied when a mailbox window closes: more unreferenced
// bytes than CompactMailbox% of the file, or than CompactDisk% of the free
// space (-1: unknown).
[[nodiscard]] bool ShouldCompactOnClose(const Mailbox& mailbox, std::int64_t freeBytes);
// Free bytes of the file system holding the data directory, or -1.
[[nodiscard]] std::int64_t FreeBytesOfDataDirectory();
// Part of closing a mailbox window: the open message windows (closed when
// MailboxSuperclose is on, through closeMessageWindow), then the compaction
// test. False when a message window refused to close (the mailbox window
// stays open).
[[nodiscard]] bool MaybeCompactOnClose(Mailbox& mailbox);

// Completes or undoes a compaction of this message file that was cut short.
// True when nothing is left to do.
bool FinishInterruptedCompaction(const std::string& mbxPath);

struct CompactionHooks {
    std::function<void(Mailbox&)> refreshMailboxWindow;  // after a compaction ran on it
    // A mailbox was compacted from `sizeBefore` bytes to its totalSize.
    std::function<void(Mailbox&, std::int64_t sizeBefore)> compacted;
    // Asks a reading or composition window to close; false when it refused.
    std::function<bool(std::uint32_t window)> closeMessageWindow;
    // Tests: called at each named step; returning false makes the step fail.
    std::function<bool(const char* step)> faultPoint;
};
CompactionHooks& compactionHooks();

}  // namespace nollex
