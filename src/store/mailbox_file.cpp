/*
 * Opens, creates and checks mailboxes, and appends messages to them; a mailbox is a message file
 * with a table of contents beside it. OpenMailboxFile looks for a loaded mailbox first, undoes a
 * half-done append, then has ReadToc load the table or RebuildToc make one. ReadToc compares the
 * table with the message file and turns to recovery where they disagree. The flag summariesLoaded
 * records that the summaries are in memory; a header-only read leaves it unset. AppendMessage
 * needs that state, so it loads the table if necessary, syncs the message to disk and then has it
 * summarised.
 */
#include "store/mailbox_file.h"

#include <sys/stat.h>

#include "core/buffered_file.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"
#include "store/append_guard.h"
#include "store/toc_recovery.h"

namespace nollex {

namespace {

// The size tells whether a message file holds messages; the modification time, in whole seconds,
// is what ReadToc compares to find a stale table.
struct FileFacts {
    std::int64_t size = 0;
    std::int64_t modified = 0;
};
// On an empty path or a failed stat the result is false and `facts` keeps its old values, so
// callers must test the result first.
bool StatFile(const std::string& path, FileFacts& facts) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return false;
    }
    facts.size = info.st_size;
    facts.modified = info.st_mtim.tv_sec;
    return true;
}

// Takes over the outcome of a rebuild or recovery: on success the count follows the summaries
// really found, on failure the old count stays. The flag is passed through so that callers can
// return it directly.
bool FinishRecovery(Mailbox& mailbox, bool ready) {
    mailbox.summariesLoaded = ready;
    if (ready) {
        mailbox.count = mailbox.summaries.size();
    }
    return ready;
}

}  // namespace

MailboxPtr OpenMailboxFile(const std::string& directory, const std::string& fileName,
                           const std::string& name, OpenScope scope) {
    std::string mbxPath = FindIgnoringCase(directory, fileName);
    std::string tocPath = TocPathFor(mbxPath);

    MailboxPtr found = FindLoadedMailbox(tocPath);
    // A header-only object satisfies the two lighter scopes, but a Full open has to go on and read
    // the summaries.
    if (found && (scope != OpenScope::Full || found->summariesLoaded)) {
        return found;
    }
    if (scope == OpenScope::LookupOnly) {
        return nullptr;
    }
    if (!IsRegularFile(mbxPath)) {
        ErrorAlert(FormatString(Str::MailboxFileMissing, mbxPath.c_str()));
        return nullptr;
    }
    // Filling the object that is loaded already, rather than a second one, lets everyone who holds
    // it see the summaries.
    MailboxPtr mailbox = found;
    if (!mailbox) {
        mailbox = std::make_shared<Mailbox>();
        mailbox->name = name;
        mailbox->mbxPath = mbxPath;
        mailbox->tocPath = tocPath;
        mailbox->type = MailboxTypeFor(tocPath, name);
    }
    // An append stopped half-way is undone before anything reads the file.
    (void)RecoverInterruptedAppend(mbxPath, tocPath);
    bool ready;
    if (!FileExists(tocPath)) {
        ready = FinishRecovery(*mailbox, RebuildToc(*mailbox));
    } else {
        ready = ReadToc(*mailbox, scope == OpenScope::HeaderOnly ? TocPart::Header : TocPart::All);
    }
    if (!ready) {
        return nullptr;
    }
    // The mailbox is registered after its table was read, so a failed open leaves nothing
    // half-loaded in the list.
    if (!found) {
        AddLoadedMailbox(mailbox);
    }
    return mailbox;
}

std::string CreateMailboxFiles(const std::string& directory, const std::string& base,
                               const std::string& name) {
    std::string mbxPath =
        FindIgnoringCase(directory, base + std::string(StringText(Id(Str::MailboxExtension))));
    if (!IsRegularFile(mbxPath)) {
        BufferedFile file;
        if (file.Open(mbxPath, ModeReadWriteCreate) < 0 || file.Close() < 0) {
            return {};
        }
    }
    Mailbox mailbox;
    mailbox.name = name;
    mailbox.mbxPath = mbxPath;
    mailbox.tocPath =
        FindIgnoringCase(directory, base + std::string(StringText(Id(Str::TocExtension))));
    mailbox.type = MailboxTypeFor(mailbox.tocPath, name);
    // A new mailbox has no messages, so its empty summary list is complete and WriteToc may write
    // it as it stands.
    mailbox.summariesLoaded = true;
    if (!FileExists(mailbox.tocPath)) {
        FileFacts facts;
        if (StatFile(mbxPath, facts) && facts.size > 0) {
            // Messages are there already: let the first open rebuild the table.
            return FileNameOf(mbxPath);
        }
        if (!WriteToc(mailbox, TocPart::All)) {
            return {};
        }
    }
    return FileNameOf(mbxPath);
}
bool ReadToc(Mailbox& mailbox, TocPart part) {
    if (mailbox.summariesLoaded) {
        return true;
    }
    (void)RecoverInterruptedAppend(mailbox.mbxPath, mailbox.tocPath);
    FileFacts messageFile;
    if (!StatFile(mailbox.mbxPath, messageFile)) {
        ErrorAlert(FormatString(Str::MailboxFileMissing, mailbox.mbxPath.c_str()));
        return false;
    }
    FileFacts tocFile;
    if (!StatFile(mailbox.tocPath, tocFile)) {
        return FinishRecovery(mailbox, RebuildToc(mailbox));
    }

    // The summaries of a header-only read before are replaced.
    ReleaseSummaries(mailbox);
    TocHeader header;
    bool haveHeader = false;
    TocLoad read = LoadTocFile(mailbox, part, header, haveHeader);
    if (read == TocLoad::Missing) {
        return FinishRecovery(mailbox, RebuildToc(mailbox));
    }
    if (haveHeader) {
        ApplyTocHeader(mailbox, header, part);
    }
    // A header-only read ends here, before the offset, date and version checks. The
    // summariesLoaded flag stays false, so a later Full open comes through here again and makes
    // them.
    if (read == TocLoad::Loaded && part == TocPart::Header) {
        mailbox.count = header.count;
        return true;
    }
    mailbox.totalSize = messageFile.size;

    bool damaged = read == TocLoad::Damaged;
    // Fewer or more records than the header promises means damage: 11 records under a header count
    // of 12 go to recovery.
    if (!damaged && mailbox.summaries.size() != header.count) {
        Trace(TraceTocCheck, FormatText("%s: %zu records, header count %u", mailbox.tocPath.c_str(),
                                        mailbox.summaries.size(), unsigned{header.count}));
        damaged = true;
    }
    if (!damaged && CheckOffsets(mailbox)) {
        damaged = true;
    }
    if (damaged) {
        if (haveHeader) {
            mailbox.count = header.count;  // recovery reports against the header's count
        }
        return FinishRecovery(mailbox, RecoverDamagedToc(mailbox, true));
    }

    std::int64_t leeway = GetSettingLong(SettingId::TocDateLeeway);
    // Equality still passes. With a leeway of 10 and a table dated 1000, a message file dated 1010
    // is accepted and one dated 1011 brings up the question.
    if (messageFile.modified > tocFile.modified + leeway) {
        int answer =
            Alert(FormatString(Str::MailboxSHasBeenChanged, mailbox.name.c_str()),
                  GetString(Str::Cancel), GetString(Str::UseOld), GetString(Str::CreateNew));
        if (answer == 3) {
            return FinishRecovery(mailbox, RecoverDamagedToc(mailbox, false));
        }
        // Button 2 keeps the old table; whatever is neither 2 nor 3 counts as Cancel, and the
        // summaries just read are released again.
        if (answer != 2) {
            ReleaseSummaries(mailbox);
            return false;
        }
        mailbox.summariesLoaded = true;  // so the rewrite writes these records
        if (!WriteToc(mailbox, TocPart::All)) {
            mailbox.dirty = true;  // housekeeping tries again
        }
    }

    if (mailbox.version != toc::CurrentVersion) {
        Trace(TraceTocCheck,
              "table of contents version \"" + mailbox.version + "\": " + mailbox.tocPath);
        return FinishRecovery(mailbox, RecoverDamagedToc(mailbox, true));
    }

    // Bytes that no summary accounts for are waste: 10000 in the file with 9200 used leaves 800,
    // and a difference other than zero marks the mailbox for compaction.
    mailbox.wastedSize = mailbox.totalSize - mailbox.usedSize;
    mailbox.needsCompaction = mailbox.wastedSize != 0;
    mailbox.summariesLoaded = true;
    return true;
}
// Room and table are checked before the message file is touched. A failure up to the closing of
// the file gives -1; after that the result is that of SummarizeAppendedMessage.
int AppendMessage(Mailbox& mailbox, std::string_view text, std::int64_t when, SummaryPtr* added) {
    if (!mailbox.summariesLoaded && !ReadToc(mailbox, TocPart::All)) {
        return -1;
    }
    std::string separator = SeparatorLine(when);
    // A text without a final line feed gets CR LF, which must count towards the room needed: a
    // separator of 40 bytes and such a text of 100 make 142. An empty text gets none.
    bool needsLineEnd = !text.empty() && text.back() != '\n';
    std::int64_t bytes =
        static_cast<std::int64_t>(separator.size() + text.size()) + (needsLineEnd ? 2 : 0);
    if (!MailboxHasRoom(mailbox, bytes)) {
        return -1;
    }
    // A table loaded for writing is checked against its message file first.
    if (!VerifyTocForWriting(mailbox)) {
        return -1;
    }
    std::int64_t start;
    {
        BufferedFile file(64 * 1024);
        if (file.Open(mailbox.mbxPath, ModeReadWriteCreate) < 0) {
            return -1;
        }
        // The old end of the file is both where the new message begins, for its summary, and the
        // length to cut back to when a write fails.
        start = file.Seek(0, SeekOrigin::End);
        // The chain stops at the first failure and ends with the sync, so the message is on disk
        // before a summary refers to it.
        bool written = start >= 0 && file.WriteBytes(separator) >= 0 &&
                       file.WriteBytes(text) >= 0 &&
                       (!needsLineEnd || file.WriteBytes("\r\n") >= 0) && file.Sync() >= 0;
        if (!written) {
            // Leave the message file as it was rather than with half a message.
            if (start >= 0) {
                (void)file.Truncate(start);
            }
            return -1;
        }
        if (file.Close() < 0) {
            return -1;
        }
    }
    return SummarizeAppendedMessage(mailbox, start, added);
}

}  // namespace nollex
