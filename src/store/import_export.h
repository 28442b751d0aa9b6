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
// Safety: the source is only read. Each destination mailbox is written
// beside the old one (a temporary message file and table of contents in the
// same directory; into an existing mailbox, a copy of its message file with
// the new messages after the old ones), synced and renamed into place, the
// message file first. A failed or killed import therefore leaves every
// mailbox as it was: until the first rename nothing was touched, and between
// the two renames the old table still describes the old messages exactly
// (the new message file begins with the same bytes and keeps the old one's
// time, so it is not taken for a changed file); only a folder the import
// created may stay behind, empty.
//
// Memory stays small whatever the size of the source: messages are streamed
// through a fixed buffer, summaries are written to the table as they are
// made, and only a key per message (for duplicates) is kept.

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
