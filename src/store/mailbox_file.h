#pragma once
// Opening a mailbox by its message file: the table of contents is read,
// checked against the message file, and rebuilt or recovered when it is
// missing, damaged or older than the message file (toc_recovery.h). Opening
// by display name, which asks the tree's map for the file, is in
// mailbox_tree.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "store/mailbox.h"

namespace nollex {

enum class OpenScope {
    Full,        // with every summary
    HeaderOnly,  // name, type and window settings; a later Full open reads the rest
    LookupOnly,  // only a mailbox that is loaded already; never touches the files
};

// Opens the mailbox whose message file is `fileName` in `directory` (ending
// in '/'), called `name`. A mailbox is loaded once: a later open of the same
// table returns the loaded object. Shows "The mailbox file '%s' does not
// exist." and returns none when the message file is missing. A missing
// table of contents is rebuilt from the message file; a damaged or stale
// one goes to recovery.
[[nodiscard]] MailboxPtr OpenMailboxFile(const std::string& directory, const std::string& fileName,
                                         const std::string& name,
                                         OpenScope scope = OpenScope::Full);

// Creates the two empty files of a new mailbox, `<base>.MBX` and
// `<base>.toc`, in `directory` (an existing message file is kept). Returns
// the message file's name ("<base>.MBX"), or empty after an alert.
[[nodiscard]] std::string CreateMailboxFiles(const std::string& directory, const std::string& base,
                                             const std::string& name);

// True when the mailbox is ready; false when the table could not be read and
// the user declined a rebuild (or cancelled the stale-table question).
[[nodiscard]] bool ReadToc(Mailbox& mailbox, TocPart part);

// Appends SeparatorLine(when) and `text` (CR LF lines, ending in CR LF) to
// the message file, syncs it, and summarises it (SummarizeAppendedMessage).
[[nodiscard]] int AppendMessage(Mailbox& mailbox, std::string_view text, std::int64_t when,
                                SummaryPtr* added = nullptr);

}  // namespace nollex
