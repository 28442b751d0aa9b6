#include "store/store_commands.h"

#include "core/directories.h"
#include "core/encoded_words.h"
#include "core/paths.h"
#include "core/strings.h"
#include "store/compaction.h"
#include "store/mailbox_tree.h"

namespace nollex {

namespace {

// `skipped`: set when a mailbox was left as it was (a damaged table that was
// not rebuilt, a table that could not be read).
int CompactTree(const std::string& directory, bool& skipped) {
    CompactionRun run;
    if (!run.ok())
        return 0;
    MailboxWalk walk(directory);
    if (!walk.rootReadable())
        return 0;
    while (std::optional<TreeMailbox> mailbox = walk.next()) {
        int result =
            CompactMailboxFile(mailbox->directory, mailbox->entry.file, mailbox->entry.name);
        if (result == CompactStop)
            return CompactStop;
        if (result == CompactSkipped)
            skipped = true;
    }
    return 1;
}

}  // namespace

int CompactAll(const std::string& directory) {
    bool skipped = false;
    return CompactTree(directory, skipped);
}

int BatchCompact(const std::optional<std::string>& name, std::FILE* out) {
    struct Report {
        explicit Report(std::FILE* out) {
            compactionHooks().compacted = [out](Mailbox& mailbox, std::int64_t sizeBefore) {
                std::fputs(FormatString(Str::BatchCompacted, mailbox.name.c_str(),
                                        static_cast<long long>(sizeBefore),
                                        static_cast<long long>(mailbox.totalSize))
                               .c_str(),
                           out);
                std::fputc('\n', out);
            };
        }
        ~Report() { compactionHooks().compacted = nullptr; }
        Report(const Report&) = delete;
        Report& operator=(const Report&) = delete;
    } report(out);

    ScanMailboxTree(dataDirectory());
    if (!name) {
        bool skipped = false;
        return CompactTree(dataDirectory(), skipped) == 1 && !skipped ? 0 : 1;
    }
    MailboxPtr mailbox = OpenMailbox(dataDirectory(), *name, OpenScope::Full);
    if (!mailbox)
        return 1;
    return CompactMailbox(*mailbox) == CompactDone ? 0 : 1;
}

int ListMailboxSummaries(const std::string& name, std::FILE* out) {
    MailboxPtr mailbox;
    if (ContainsSeparator(name)) {
        // A path. The mailbox keeps its display name (the one its directory
        // maps the file to, else the one in its table's header, else the
        // base name), never the file name: a table of contents rewritten
        // while it is open (a recovery, a stale table) stores that name.
        std::string directory = DirectoryOf(name);
        std::string file = FileNameOf(FindIgnoringCase(directory, FileNameOf(name)));
        std::optional<std::string> mapped = MapFileToName(directory + file, PathKind::File);
        if (!mapped) {
            std::string base = file.substr(0, file.rfind('.'));
            mailbox = OpenMailboxFile(directory, file, base, OpenScope::HeaderOnly);
            if (!mailbox) {
                return -1;
            }
            mapped = mailbox->name.empty() ? base : mailbox->name;
        }
        mailbox = OpenMailboxFile(directory, file, *mapped);
    } else {
        mailbox = OpenMailbox(dataDirectory(), name);
    }
    if (!mailbox) {
        return -1;
    }
    for (const SummaryPtr& summary : mailbox->summaries) {
        // Tables written before summaries were decoded may hold encoded words.
        std::string sender = ReadableHeaderText(summary->sender, SenderWidth - 1);
        std::string subject = DecodeEncodedWords(summary->subject);
        std::string line = FormatString(Str::ListLineFormat, StatusCharacter(summary->state),
                                        int{summary->priority}, sender.c_str(),
                                        summary->dateText.c_str(), subject.c_str());
        std::fprintf(out, "%s\n", line.c_str());
    }
    return static_cast<int>(mailbox->summaries.size());
}

}  // namespace nollex
