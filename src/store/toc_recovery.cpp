#include "store/toc_recovery.h"

#include <algorithm>

#include "core/buffered_file.h"
#include "core/notify.h"
#include "core/strings.h"
#include "core/trace.h"

namespace nollex {

namespace {

// Reading buffer for a rebuild: one sequential pass, so a large buffer.
constexpr std::size_t kRebuildBuffer = 1 << 16;

// Parses the message file into the mailbox's list (nothing is written).
bool RebuildSummaries(Mailbox& mailbox) {
    BufferedFile file(kRebuildBuffer, ReportErrors::Yes);
    if (file.Open(mailbox.mbxPath, ModeRead) < 0)
        return false;
    const std::int64_t size = file.Size();
    if (size < 0)
        return false;
    if (size > MaxMessageFileSize) {
        (void)ErrorAlert(FormatString(Str::RebuildTooLarge, mailbox.name.c_str(),
                                      static_cast<long long>(MaxMessageFileSize)));
        return false;
    }
    mailbox.version = std::string(toc::CurrentVersion);
    mailbox.type = MailboxTypeFor(mailbox.tocPath, mailbox.name);
    mailbox.summaries.clear();
    mailbox.count = 0;
    mailbox.totalSize = mailbox.usedSize = mailbox.wastedSize = 0;

    MessageScanner scanner(file, 0);
    std::int64_t covered = 0;  // end of the last message listed
    SummaryPtr last;           // the summary the scanner filled last
    int result = 0;
    for (std::size_t n = 0;; ++n) {
        if (n % 32 == 0)
            (void)PumpMessages(true);
        SummaryPtr summary = NewSummary(&mailbox);
        result = ParseNextMessage(scanner, true, *summary);
        if (result < 0)
            return false;
        last = summary;
        if (result == 1 && summary->length > 0) {
            if (mailbox.summaries.size() == MaxSummaries) {
                (void)ErrorAlert(FormatString(Str::RebuildTooManyMessages, mailbox.name.c_str(),
                                              static_cast<unsigned>(MaxSummaries)));
                return false;
            }
            covered = summary->offset + summary->length;
            AddSummary(mailbox, summary);
        }
        if (result != 1)
            break;
    }
    // A message whose header never ended (the file stops inside it) is still
    // listed: otherwise its bytes would count as unreferenced and the next
    // compaction would drop them.
    if (covered < size) {
        if (mailbox.summaries.size() == MaxSummaries) {
            (void)ErrorAlert(FormatString(Str::RebuildTooManyMessages, mailbox.name.c_str(),
                                          static_cast<unsigned>(MaxSummaries)));
            return false;
        }
        SummaryPtr tail = last && last->offset == covered ? last : NewSummary(&mailbox);
        tail->offset = covered;
        tail->length = size - covered;
        AddSummary(mailbox, tail);
    }
    mailbox.count = mailbox.summaries.size();
    mailbox.totalSize = size;
    mailbox.wastedSize = size - mailbox.usedSize;
    mailbox.needsCompaction = mailbox.wastedSize != 0;
    mailbox.summariesLoaded = true;
    return true;
}

}  // namespace

bool RebuildToc(Mailbox& mailbox) {
    return RebuildSummaries(mailbox) && WriteToc(mailbox, TocPart::All);
}

bool CheckOffsets(const Mailbox& mailbox) {
    for (const SummaryPtr& summary : mailbox.summaries) {
        Str fault;
        if (summary->offset < 0) {
            fault = Str::OffNegative;
        } else if (summary->length <= 0) {
            fault = Str::LenNotPositive;
        } else if (summary->offset + summary->length > mailbox.totalSize) {
            fault = Str::OffLenBeyondEnd;
        } else {
            continue;
        }
        Trace(TraceTocCheck,
              FormatString(Str::CheckOffsetsTrace, GetString(fault).c_str(),
                           static_cast<long>(summary->offset), static_cast<long>(summary->length),
                           static_cast<long>(mailbox.totalSize), static_cast<int>(mailbox.count),
                           summary->sender.c_str(), summary->subject.c_str(),
                           summary->dateText.c_str()));
        return true;
    }
    return false;
}

bool RecoverDamagedToc(Mailbox& mailbox, bool ask) {
    if (ask) {
        int answer = Alert(FormatString(Str::DamagedToc, mailbox.name.c_str()),
                           GetString(Str::Cancel), GetString(Str::PleaseDo));
        if (answer != 2)
            return false;
    }
    WaitCursor wait;
    const std::size_t oldCount = mailbox.count;
    std::vector<SummaryPtr> old = std::move(mailbox.summaries);
    mailbox.summaries.clear();
    // What the rebuild changes, to put back if it fails.
    const std::string version = mailbox.version;
    const MailboxType type = mailbox.type;
    const std::int64_t totalSize = mailbox.totalSize, usedSize = mailbox.usedSize,
                       wastedSize = mailbox.wastedSize;
    const bool needsCompaction = mailbox.needsCompaction, loaded = mailbox.summariesLoaded;

    if (!RebuildSummaries(mailbox)) {
        // A read error or a file beyond the table's limits: a table of the
        // messages found so far would leave the rest unlisted, and a later
        // compaction would drop them. The old state stays; nothing is written.
        for (const SummaryPtr& summary : mailbox.summaries)
            summary->mailbox = nullptr;
        mailbox.summaries = std::move(old);
        mailbox.count = oldCount;
        mailbox.version = version;
        mailbox.type = type;
        mailbox.totalSize = totalSize;
        mailbox.usedSize = usedSize;
        mailbox.wastedSize = wastedSize;
        mailbox.needsCompaction = needsCompaction;
        mailbox.summariesLoaded = loaded;
        return false;
    }

    int reused = 0;
    std::size_t index = 0;
    for (const SummaryPtr& o : old) {
        if (index++ % 64 == 0)
            (void)PumpMessages(true);
        auto it = std::lower_bound(
            mailbox.summaries.begin(), mailbox.summaries.end(), o->offset,
            [](const SummaryPtr& s, std::int64_t offset) { return s->offset < offset; });
        if (it != mailbox.summaries.end() && (*it)->offset == o->offset &&
            (*it)->length == o->length) {
            Summary& n = **it;
            n.state = o->state;
            n.priority = o->priority;
            n.seconds = o->seconds;
            n.windowRect = o->windowRect;
            n.dateText = o->dateText;
            n.sender = o->sender;
            n.subject = o->subject;
            n.flags = o->flags;
            ++reused;
        }
        o->mailbox = nullptr;
    }
    old.clear();

    (void)ErrorAlert(FormatString(Str::DOfTheDSummaries, reused, static_cast<int>(oldCount),
                                  static_cast<int>(mailbox.count) - reused));
    mailbox.dirty = true;
    return WriteToc(mailbox, TocPart::All);
}

}  // namespace nollex
