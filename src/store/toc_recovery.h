#pragma once
// Building a table of contents from the message file alone, and recovering
// from a damaged, missing or outdated one while keeping what can be kept of
// the old summaries.

#include "store/mailbox.h"

namespace nollex {

// Parses the message file in one pass into new summaries and writes the
// table. A message file larger than a table of contents can address
// (2^31 - 1 bytes) or holding more than 65535 messages is refused with a
// message and nothing is written. Bytes at the end of the file that hold a
// message whose header never ended still get a summary, so that no received
// byte is left unlisted (a later compaction would drop it). False when the
// table was not built and written.
[[nodiscard]] bool RebuildToc(Mailbox& mailbox);

// True when a summary lies outside the message file (negative offset, length
// of 0 or less, or past totalSize); the first fault is traced.
[[nodiscard]] bool CheckOffsets(const Mailbox& mailbox);

// Asks (with `ask`) whether to build a new table, rebuilds it, gives every
// new summary that matches an old one by offset and length the old one's
// state, priority, date, texts, window and flags, reports the counts and
// writes the table. True when the mailbox is ready to use. When the rebuild
// itself fails the old summaries are put back and nothing is written.
[[nodiscard]] bool RecoverDamagedToc(Mailbox& mailbox, bool ask);

}  // namespace nollex
