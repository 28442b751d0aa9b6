#include "store/toc_recovery.h"

#include <algorithm>
#include <cstring>

#include "core/buffered_file.h"
#include "core/notify.h"
#include "core/strings.h"
#include "core/trace.h"
#include "store/dates.h"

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

    // Read through the scanner's own buffer: copying blocks that stay in the
    // processor's cache costs less than entering a mapping's pages in the
    // page table and removing them again.
    MessageScanner scanner(file, 0, MessageScanner::Source::Buffered);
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
    // Made from the file itself: every message is listed.
    mailbox.loadedWithWaste = false;
    mailbox.removedSinceLoad.clear();
    mailbox.tocVerified = true;
    return true;
}

// The offsets of the separator lines of a message file, in one pass.
// A line begins at the start of the file or after a line feed; whether it is
// a separator is decided as the message scanner decides it.
bool ScanSeparators(const std::string& path, std::vector<std::int64_t>& separators) {
    BufferedFile file(4096, ReportErrors::Yes);
    if (file.Open(path, ModeRead) < 0)
        return false;
    const std::int64_t size = file.Size();
    if (size < 0)
        return false;
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<char> buffer(kBlock + SeparatorWindow);
    std::size_t kept = 0;       // bytes carried over from the last block
    std::int64_t keptAt = 0;    // file position of buffer[0]
    bool lineStart = true;      // buffer[0] begins a line
    std::int64_t position = 0;  // bytes read so far
    while (position < size) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(kBlock), size - position));
        if (file.ReadBytes(buffer.data() + kept, want) != 1)
            return false;
        position += static_cast<std::int64_t>(want);
        const std::size_t end = kept + want;
        const bool last = position >= size;
        const char* data = buffer.data();
        // Lines are tested while their whole first piece is in view; the
        // rest waits for the next block.
        const std::size_t limit = last ? end : end - std::min(end, SeparatorWindow);
        std::size_t at = 0;
        if (!lineStart) {
            const void* lf = std::memchr(data, '\n', end);
            at = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : end;
        }
        while (at < limit) {
            if (data[at] == 'F' && SeparatorLineAt(std::string_view(data + at, end - at)) != 0)
                separators.push_back(keptAt + static_cast<std::int64_t>(at));
            const void* lf = std::memchr(data + at, '\n', end - at);
            if (!lf) {
                at = end;
                break;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
        }
        if (last)
            break;
        // Carry the unscanned tail (a line start within the last window).
        std::size_t from = std::min(at, end);
        lineStart = from < end || (end > 0 && data[end - 1] == '\n');
        if (from == end) {
            kept = 0;
            keptAt = position;
        } else {
            kept = end - from;
            std::memmove(buffer.data(), data + from, kept);
            keptAt += static_cast<std::int64_t>(from);
        }
    }
    return true;
}

bool Inside(const std::vector<RecordExtent>& sorted, std::int64_t position) {
    // The last extent beginning at or before `position`; extents do not
    // overlap once checked, so it is the only candidate.
    auto it = std::upper_bound(sorted.begin(), sorted.end(), position,
                               [](std::int64_t p, const RecordExtent& e) { return p < e.offset; });
    if (it == sorted.begin())
        return false;
    --it;
    return position < it->offset + it->length;
}

}  // namespace

bool RebuildToc(Mailbox& mailbox) {
    return RebuildSummaries(mailbox) && WriteToc(mailbox, TocPart::All);
}

std::optional<std::string> FindTocFault(const Mailbox& mailbox) {
    std::vector<RecordExtent> records;
    records.reserve(mailbox.summaries.size());
    for (const SummaryPtr& summary : mailbox.summaries)
        records.push_back({summary->offset, summary->length});
    std::sort(records.begin(), records.end(),
              [](const RecordExtent& a, const RecordExtent& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (records[i - 1].offset + records[i - 1].length > records[i].offset) {
            return FormatString(Str::TocRecordsOverlap,
                                static_cast<long long>(records[i - 1].offset),
                                static_cast<long long>(records[i].offset));
        }
    }

    std::vector<std::int64_t> separators;
    if (!ScanSeparators(mailbox.mbxPath, separators))
        return FormatString(Str::CouldNotReadFromFile, mailbox.mbxPath.c_str());
    for (const RecordExtent& record : records) {
        if (record.offset != 0 &&
            !std::binary_search(separators.begin(), separators.end(), record.offset)) {
            return FormatString(Str::TocRecordOffSeparator, static_cast<long long>(record.offset));
        }
    }
    if (mailbox.loadedWithWaste)
        return std::nullopt;  // uncovered messages may be ones removed earlier
    std::vector<RecordExtent> removed = mailbox.removedSinceLoad;
    std::sort(removed.begin(), removed.end(),
              [](const RecordExtent& a, const RecordExtent& b) { return a.offset < b.offset; });
    for (std::int64_t separator : separators) {
        if (Inside(records, separator))
            continue;
        bool known = std::any_of(removed.begin(), removed.end(), [&](const RecordExtent& e) {
            return separator >= e.offset && separator < e.offset + e.length;
        });
        if (!known)
            return FormatString(Str::TocSeparatorUncovered, static_cast<long long>(separator));
    }
    return std::nullopt;
}

bool VerifyTocForWriting(Mailbox& mailbox, Recheck recheck, std::string* fault) {
    if (mailbox.tocVerified && recheck == Recheck::IfNotDone)
        return true;
    std::optional<std::string> found = FindTocFault(mailbox);
    if (!found) {
        mailbox.tocVerified = true;
        return true;
    }
    Trace(TraceTocCheck, mailbox.tocPath + ": " + *found);
    // The records cannot be trusted, so recovery keeps only what matches a
    // message of the file and lists every message found.
    if (RecoverDamagedToc(mailbox, true) && mailbox.tocVerified)
        return true;
    if (fault)
        *fault = *found;
    return false;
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
