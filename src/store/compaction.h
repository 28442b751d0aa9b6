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
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace nollex {

struct Mailbox;

// Results of CompactMailbox.
enum CompactResult : int {
    CompactDone = 0,     // compacted, or nothing to do
    CompactSkipped = 1,  // this mailbox was not compacted
    CompactStop = 2,     // stop the run (Escape, or the files could not be made)
};

// Compacts the mailbox (or, when `mailbox` is null, the one called `name` in
// `directory`, opened header-only so that its stored needsCompaction decides).
[[nodiscard]] int CompactMailbox(const std::string& directory, const std::string& name,
                                 Mailbox* mailbox);
// Compacts every mailbox of the tree below `directory`. 2 when the walk was
// stopped; otherwise, at level 1, 1 when the whole tree was walked and 0 when
// it could not start.
int CompactAll(const std::string& directory, int level = 1);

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

// `nollex --batch compact [MAILBOX]`: compacts the named mailbox of the data
// directory (whatever its stored mark says), or the whole tree. Writes one
// line per compacted mailbox to `out`. 0 on success, 1 on failure.
[[nodiscard]] int BatchCompact(const std::optional<std::string>& name, std::FILE* out);

struct CompactionHooks {
    std::function<void(Mailbox&)> refreshMailboxWindow;  // after a compaction ran on it
    // Asks a reading or composition window to close; false when it refused.
    std::function<bool(std::uint32_t window)> closeMessageWindow;
    // Tests: called at each named step; returning false makes the step fail.
    std::function<bool(const char* step)> faultPoint;
};
CompactionHooks& compactionHooks();

}  // namespace nollex
