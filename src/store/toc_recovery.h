#pragma once
// Building a table of contents from the message file alone, and recovering
// from a damaged, missing or outdated one while keeping what can be kept of
// the old summaries.

#include <optional>
#include <string>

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

// Checks the list against its message file in one pass over the file (it
// costs what a rebuild costs): no two summaries overlap, each begins at a
// separator line (the first message of the file may begin without one), and
// every separator line of the file lies inside a summary's bytes, or inside
// bytes the mailbox knows to be unreferenced (messages removed since the
// table was read; when the table was read with its waste mark set, any
// uncovered bytes, which it cannot point out). A table that fails would make
// a compaction drop messages. Returns the fault in words, or none when the
// list is sound; a read error of the message file is reported and counts
// as a fault.
[[nodiscard]] std::optional<std::string> FindTocFault(const Mailbox& mailbox);

// Before anything is written on the strength of the summaries' offsets (a
// compaction, an append to a loaded list): the check above, once per load of
// the table unless `again`. A fault is damage: the question of
// RecoverDamagedToc is asked and the table rebuilt when the user agrees.
// False when the table is still unsound (declined, or the rebuild failed);
// `fault` then holds the words.
enum class Recheck { IfNotDone, Always };
[[nodiscard]] bool VerifyTocForWriting(Mailbox& mailbox, Recheck recheck = Recheck::IfNotDone,
                                       std::string* fault = nullptr);

// Asks (with `ask`) whether to build a new table, rebuilds it, gives every
// new summary that matches an old one by offset and length the old one's
// state, priority, date, texts, window and flags, reports the counts and
// writes the table. True when the mailbox is ready to use. When the rebuild
// itself fails the old summaries are put back and nothing is written.
[[nodiscard]] bool RecoverDamagedToc(Mailbox& mailbox, bool ask);

}  // namespace nollex
