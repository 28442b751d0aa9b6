#pragma once
// The store's commands over the whole tree: Compact Mailboxes (every mailbox
// the walk finds) and the batch front end's `compact` and `list`.

#include <cstdio>
#include <optional>
#include <string>

namespace nollex {

// Compacts every mailbox of the tree below `directory` that needs it, in the
// order of the walk (mailbox_tree.h). 2 (CompactStop) when the run was
// stopped; 1 when the whole tree was walked; 0 when it could not start (no
// readable map at the top, or another job busy).
int CompactAll(const std::string& directory);

// `nollex --batch compact [MAILBOX]`: compacts the named mailbox of the data
// directory (whatever its stored mark says), or the whole tree. Writes one
// line per compacted mailbox to `out`. 0 on success, 1 on failure.
[[nodiscard]] int BatchCompact(const std::optional<std::string>& name, std::FILE* out);

// `nollex --batch list MAILBOX`: one line per message (state, priority,
// sender, date text, subject). MAILBOX is a display name of the data
// directory or a path of a message file. Returns the number of messages, or
// -1 after a message on standard error.
[[nodiscard]] int ListMailboxSummaries(const std::string& name, std::FILE* out);

}  // namespace nollex
