#pragma once
// Mail from other programs in, and out again. Import reads an mbox file
// (mboxo or mboxrd quoting, LF or CR LF, with or without Content-Length), a
// Maildir (cur and new, the ":2," flags) or a directory tree of them, and
// makes mailboxes of the program's own form from it: separator lines, CR LF,
// lines that would pass for separators escaped as the mail check escapes
// them, messages longer than an entry split as the mail check splits them,
// and a table of contents. Export writes a mailbox as an mboxrd file (a
// "From sender date" envelope line per message) or a Maildir, with the
// states as flags.
//
// Safety: the source is only read. The new messages of each destination
// mailbox are written beside it (a temporary message file, and their table
// records in a second one, in the same directory). A new mailbox is then
// synced and renamed into place, its table of contents after it. An
// existing one gets the new messages appended after its end only when it
// is committed, under a GuardedAppend record, and its table of contents is
// then replaced atomically. A failed or killed import therefore leaves
// every mailbox as it was: before the append nothing of it was touched, and
// an append cut short is undone when the mailbox is next opened; only a
// folder the import created may stay behind, empty.
//
// Memory stays small whatever the size of the source: a file is mapped and
// the pages read are given back as the import goes, messages are written
// out in fixed blocks, summaries are made from each message's head as it
// is stored and written out at once, and only a key per message (for
// duplicates) is kept.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "store/mailbox.h"

namespace nollex {

// What an import brought in, over every mailbox it wrote.
struct ImportTotals {
    long long messages = 0;    // stored
    long long duplicates = 0;  // skipped: the mailbox held them already
    long long mailboxes = 0;   // written
    long long problems = 0;    // damaged or foreign input reported (and left out or kept as is)
};

struct ImportOptions {
    std::string directory;  // the tree directory the result goes into, ending in '/'
    // The mailbox (or, for a directory tree, the folder) to import into;
    // empty: named after the source.
    std::string name;
};

// Imports `source` (a file, a Maildir or a directory tree). 1 when it ran
// (damaged parts of the input were reported and counted in `problems`), -1
// after an alert, -2 when the user cancelled (Escape); either way every
// mailbox not yet finished is left as it was.
[[nodiscard]] int ImportMail(const std::string& source, const ImportOptions& options,
                             ImportTotals& totals);

enum class ExportFormat { Mboxrd, Maildir };
enum class ReplaceExisting { No, Yes };

// Writes the mailbox's messages in list order to `path`: an mboxrd file
// (written beside, synced and renamed into place; an existing file is
// replaced only with ReplaceExisting::Yes) or a Maildir (created when
// missing; messages are added to it, each through tmp/). The number of
// messages written, or -1 after an alert, -2 when cancelled.
[[nodiscard]] long long ExportMailbox(Mailbox& mailbox, ExportFormat format,
                                      const std::string& path,
                                      ReplaceExisting replace = ReplaceExisting::No);

// The batch commands: `import PATH [--to MAILBOX]`
// and `export MAILBOX --mbox FILE | --maildir DIR`. Exit status 0 done, 1
// failed (or, for import, damaged input was met), 2 wrong arguments.
int RunBatchImport(std::span<const std::string> arguments, std::FILE* out);
int RunBatchExport(std::span<const std::string> arguments, std::FILE* out);

}  // namespace nollex
