/*
 * Keeps a mailbox's in-memory list of summaries, its byte totals and its table of contents on disk
 * in step. LoadTocFile decodes records into the list. Adding, inserting and removing summaries
 * then adjust the totals, mark the mailbox dirty and tell the window through a hook, and WriteToc
 * later stores the whole list. All of this works on mailboxes held in one program-wide list, which
 * UnloadMailbox leaves in a fixed order: undo links first, then the table, then the summaries.
 * Summaries point back at their mailbox with a raw pointer, so each path that drops them must
 * clear that pointer first.
 */
#include "store/mailbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/app.h"
#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"
#include "store/dates.h"

namespace nollex {

namespace {

// Built on first use. Callers elsewhere get the same vector read-only through loadedMailboxes(),
// so changes to it go through AddLoadedMailbox and UnloadMailbox.
std::vector<MailboxPtr>& mutableLoadedMailboxes() {
    static std::vector<MailboxPtr> mailboxes;
    return mailboxes;
}

// Folds A to Z only; other bytes, such as those of accented letters, must match exactly. The sizes
// are compared first, which keeps std::equal from reading past the end of b.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
               };
               return lower(x) == lower(y);
           });
}

struct FileFacts {
    std::int64_t size = 0;
    std::int64_t modified = 0;
};
// On failure, including an empty path, `facts` keeps what it held before.
bool StatFile(const std::string& path, FileFacts& facts) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return false;
    }
    facts.size = info.st_size;
    facts.modified = info.st_mtim.tv_sec;
    return true;
}

// Replaces everything from the last dot of the file name (not of a directory)
// with `extension`, finding an existing file that differs only in case.
std::string WithExtension(std::string_view path, std::string_view extension) {
    std::string directory = DirectoryOf(path);
    std::string name = FileNameOf(path);
    // Only the last dot counts: "a.b.mbx" becomes "a.b" and then "a.b.toc".
    if (std::size_t dot = name.rfind('.'); dot != std::string::npos) {
        name.erase(dot);
    }
    name += extension;
    return FindIgnoringCase(directory, name);
}

// Shared by loading and by AddSummary, so it neither sets dirty nor notifies: a freshly read list
// is not a change. While loading, totalSize grows to the sum of the record lengths, which leaves
// out bytes no summary covers. The length must be read before the pointer is moved into the list.
void AppendToList(Mailbox& mailbox, SummaryPtr summary) {
    summary->mailbox = &mailbox;
    mailbox.totalSize += summary->length;
    mailbox.usedSize += summary->length;
    mailbox.summaries.push_back(std::move(summary));
    mailbox.count = mailbox.summaries.size();
}

// Every summary still referring to the mailbox forgets it, so one a window
// still holds never leads to a released mailbox.
void DetachSummaries(Mailbox& mailbox) {
    for (const SummaryPtr& summary : mailbox.summaries) {
        // The pointer is cleared only if it still names this mailbox. Copies of a Mailbox share
        // their summaries, so destroying a copy must not cut those summaries off from the
        // original.
        if (summary->mailbox == &mailbox) {
            summary->mailbox = nullptr;
        }
    }
    for (const SummaryPtr& summary : mailbox.movedOut) {
        if (summary->mailbox == &mailbox) {
            summary->mailbox = nullptr;
        }
    }
}

// Tells the mailbox window that its list changed.
void NotifyListChanged(Mailbox& mailbox) {
    // Calling an empty std::function throws, so the hook is tested first.
    if (storeHooks().listChanged) {
        storeHooks().listChanged(mailbox);
    }
}

// After a header-only read the vector is empty although the table has records; taking its size
// then would make a header rewrite store a count of 0.
std::size_t StoredCount(const Mailbox& mailbox) {
    return mailbox.summariesLoaded ? mailbox.summaries.size() : mailbox.count;
}

}  // namespace

// ---- Reading the table as it stands ----------------------------------------

void ReleaseSummaries(Mailbox& mailbox) {
    // Must come before the clear: afterwards a summary held elsewhere could no longer be reached
    // from here and would keep its pointer.
    DetachSummaries(mailbox);
    mailbox.summaries.clear();
    mailbox.summaries.shrink_to_fit();
    mailbox.count = 0;
    mailbox.totalSize = mailbox.usedSize = mailbox.wastedSize = 0;
    mailbox.summariesLoaded = false;
    mailbox.removedSinceLoad.clear();
    mailbox.tocVerified = false;
    NotifyListChanged(mailbox);
}

// Appends to whatever the list already holds and leaves summariesLoaded and the header's fields to
// the caller. When a later block fails, the records decoded before it stay in the list and
// `haveHeader` stays set, so a Damaged result can still come with usable data.
TocLoad LoadTocFile(Mailbox& mailbox, TocPart part, TocHeader& header, bool& haveHeader) {
    BufferedFile file(2048, ReportErrors::No);
    if (file.Open(mailbox.tocPath, ModeRead) < 0) {
        return TocLoad::Missing;
    }
    std::int64_t size = file.Size();
    std::array<std::uint8_t, toc::HeaderSize> headerBytes{};
    if (size < static_cast<std::int64_t>(toc::HeaderSize) ||
        file.ReadBytes(headerBytes.data(), headerBytes.size()) != 1) {
        Trace(TraceTocCheck, "table of contents header unreadable: " + mailbox.tocPath);
        return TocLoad::Damaged;
    }
    header = DecodeTocHeader(headerBytes);
    haveHeader = true;
    // A header-only read ends before the record check, so a table with a torn last record still
    // counts as Loaded here.
    if (part == TocPart::Header) {
        return TocLoad::Loaded;
    }
    std::int64_t recordBytes = size - static_cast<std::int64_t>(toc::HeaderSize);
    if (recordBytes % static_cast<std::int64_t>(toc::RecordSize) != 0) {
        // A torn last record: the table was not written to its end.
        Trace(TraceTocCheck, "table of contents ends inside a record: " + mailbox.tocPath);
        return TocLoad::Damaged;
    }
    std::size_t records = static_cast<std::size_t>(recordBytes) / toc::RecordSize;
    mailbox.summaries.reserve(records);
    // Records are read in blocks to bound the buffer: 600 records take three reads, of 256, 256
    // and 88.
    constexpr std::size_t block = 256;
    std::vector<std::uint8_t> bytes(block * toc::RecordSize);
    for (std::size_t done = 0; done < records;) {
        std::size_t now = std::min(block, records - done);
        if (file.ReadBytes(bytes.data(), now * toc::RecordSize) != 1) {
            Trace(TraceTocCheck, "table of contents records unreadable: " + mailbox.tocPath);
            return TocLoad::Damaged;
        }
        for (std::size_t i = 0; i < now; ++i) {
            auto summary = std::make_shared<Summary>();
            DecodeSummaryRecord(std::span<const std::uint8_t, toc::RecordSize>(
                                    bytes.data() + i * toc::RecordSize, toc::RecordSize),
                                *summary);
            AppendToList(mailbox, std::move(summary));
        }
        done += now;
    }
    return TocLoad::Loaded;
}

// The stored count and the sizes are not taken over here. In a full read the mailbox keeps its own
// name, yet the type is still worked out from the name in the header.
void ApplyTocHeader(Mailbox& mailbox, const TocHeader& header, TocPart part) {
    mailbox.version = header.version;
    if (part == TocPart::Header) {
        mailbox.name = header.name;
    }
    mailbox.type = MailboxTypeFor(mailbox.tocPath, header.name);
    mailbox.sortOrder = header.sortOrder;
    mailbox.needsCompaction = header.needsCompaction != 0;
    // A snapshot of the flag as read. needsCompaction is recomputed from wastedSize whenever the
    // list changes, while this one keeps what the table said.
    mailbox.loadedWithWaste = mailbox.needsCompaction;
    mailbox.windowRect = header.windowRect;
    mailbox.columnWidths = header.columnWidths;
}

TocHeader TocHeaderOf(const Mailbox& mailbox) {
    TocHeader header;
    header.version = mailbox.version;
    header.name = mailbox.name;
    header.type = static_cast<std::uint16_t>(mailbox.type);
    header.sortOrder = mailbox.sortOrder;
    header.needsCompaction = mailbox.needsCompaction ? 1 : 0;
    header.windowRect = mailbox.windowRect;
    header.columnWidths = mailbox.columnWidths;
    // The field has 16 bits, so 65536 would be stored as 0; WriteToc checks the limit before it
    // gets here.
    header.count = static_cast<std::uint16_t>(StoredCount(mailbox));
    return header;
}

void EncodeTocHeader(const Mailbox& mailbox, std::span<std::uint8_t, toc::HeaderSize> out) {
    EncodeTocHeader(TocHeaderOf(mailbox), out);
}

// ---- The loaded list and paths ---------------------------------------------

Mailbox::~Mailbox() {
    DetachSummaries(*this);
}

const std::vector<MailboxPtr>& loadedMailboxes() {
    return mutableLoadedMailboxes();
}

void AddLoadedMailbox(MailboxPtr mailbox) {
    mutableLoadedMailboxes().push_back(std::move(mailbox));
}

MailboxPtr FindLoadedMailbox(std::string_view tocPath) {
    for (const MailboxPtr& mailbox : mutableLoadedMailboxes()) {
        if (EqualNoCase(mailbox->tocPath, tocPath)) {
            return mailbox;
        }
    }
    return nullptr;
}

std::string TocPathFor(std::string_view mbxPath) {
    return WithExtension(mbxPath, StringText(Id(Str::TocExtension)));
}

std::string MbxPathFor(std::string_view tocPath) {
    return WithExtension(tocPath, StringText(Id(Str::MailboxExtension)));
}

// The directory test compares lengths only, so it relies on the table lying in the data directory
// or below it, where a subfolder's path is longer.
MailboxType MailboxTypeFor(std::string_view tocPath, std::string_view name) {
    // Only the data directory's own In, Out and Trash are system mailboxes.
    if (DirectoryOf(tocPath).size() > dataDirectory().size()) {
        return MailboxType::Other;
    }
    static constexpr Str systemNames[] = {Str::In, Str::Out, Str::Trash};
    // The index becomes the enum value, so the array must keep the order In = 0, Out = 1, Trash =
    // 2.
    for (std::size_t i = 0; i < std::size(systemNames); ++i) {
        if (EqualNoCase(name, StringText(Id(systemNames[i])))) {
            return static_cast<MailboxType>(i);
        }
    }
    return MailboxType::Other;
}

bool WriteToc(Mailbox& mailbox, TocPart part) {
    std::array<std::uint8_t, toc::HeaderSize> header{};
    if (StoredCount(mailbox) > MaxSummaries) {
        // Never wraps the 16-bit count: appends refuse before this happens.
        ErrorAlert(FormatString(Str::MailboxFull, mailbox.name.c_str(),
                                static_cast<unsigned>(MaxSummaries)));
        return false;
    }
    EncodeTocHeader(mailbox, header);

    // Without its records in memory a full write would wipe those on disk.
    if (part == TocPart::Header || !mailbox.summariesLoaded) {
        BufferedFile file(toc::HeaderSize);
        // The steps run left to right and stop at the first failure; an error reported by Close
        // also fails the write. This path leaves dirty as it was, because the records have not
        // been stored.
        return file.Open(mailbox.tocPath, ModeReadWriteCreate) >= 0 && file.Seek(0) == 0 &&
               file.WriteBytes(header.data(), header.size()) ==
                   static_cast<std::int64_t>(header.size()) &&
               file.Close() >= 0;
    }

    // The new table is built in a separate file, so an error before Commit returns without having
    // overwritten the old table. Dirty is cleared only after Commit succeeds, which lets
    // StoreHousekeeping try again.
    ReplacementFile replacement(mailbox.tocPath, 64 * 1024);
    if (!replacement.ok()) {
        return false;
    }
    BufferedFile& file = replacement.file();
    if (file.WriteBytes(header.data(), header.size()) != static_cast<std::int64_t>(header.size())) {
        return false;
    }
    constexpr std::size_t block = 256;
    std::vector<std::uint8_t> bytes(block * toc::RecordSize);
    const std::vector<SummaryPtr>& summaries = mailbox.summaries;
    for (std::size_t done = 0; done < summaries.size();) {
        std::size_t now = std::min(block, summaries.size() - done);
        for (std::size_t i = 0; i < now; ++i) {
            EncodeSummaryRecord(*summaries[done + i],
                                std::span<std::uint8_t, toc::RecordSize>(
                                    bytes.data() + i * toc::RecordSize, toc::RecordSize));
        }
        std::size_t size = now * toc::RecordSize;
        if (file.WriteBytes(bytes.data(), size) != static_cast<std::int64_t>(size)) {
            return false;
        }
        done += now;
    }
    if (replacement.Commit() < 0) {
        return false;
    }
    mailbox.dirty = false;
    return true;
}

// Writes the record alone: the count in the stored header stays as it was and dirty is not
// cleared, so a full WriteToc is still needed after an append. The position follows from the list
// index, so the records on disk must be in list order.
bool WriteSummaryInPlace(Mailbox& mailbox, const Summary& summary) {
    std::ptrdiff_t index = IndexOfSummary(mailbox, summary);
    if (index < 0) {
        return false;
    }
    std::array<std::uint8_t, toc::RecordSize> record{};
    EncodeSummaryRecord(summary, record);
    BufferedFile file(toc::RecordSize);
    std::int64_t position = toc::RecordPosition(static_cast<std::size_t>(index));
    return file.Open(mailbox.tocPath, ModeReadWriteCreate) >= 0 &&
           file.Seek(position) == position &&
           file.WriteBytes(record.data(), record.size()) ==
               static_cast<std::int64_t>(record.size()) &&
           file.Close() >= 0;
}

// ---- The list --------------------------------------------------------------

void AddSummary(Mailbox& mailbox, SummaryPtr summary) {
    AppendToList(mailbox, std::move(summary));
    mailbox.dirty = true;
    NotifyListChanged(mailbox);
}

void InsertSummary(Mailbox& mailbox, std::size_t index, SummaryPtr summary) {
    summary->mailbox = &mailbox;
    mailbox.usedSize += summary->length;
    // totalSize stays put because the bytes never left the message file. With 700 bytes used and
    // 300 wasted, putting back a summary of 300 gives 1000 and 0. The floor of 0 covers a summary
    // longer than the waste counted so far.
    mailbox.wastedSize = std::max<std::int64_t>(0, mailbox.wastedSize - summary->length);
    mailbox.needsCompaction = mailbox.wastedSize != 0;
    // An index past the end appends instead of forming an invalid iterator.
    index = std::min(index, mailbox.summaries.size());
    mailbox.summaries.insert(mailbox.summaries.begin() + static_cast<std::ptrdiff_t>(index),
                             std::move(summary));
    mailbox.count = mailbox.summaries.size();
    mailbox.dirty = true;
    NotifyListChanged(mailbox);
}

namespace {
// Moves the length from used to wasted and leaves totalSize alone. A queued message is only noted
// in `queuedRemoved`, so that removing many recomputes the queue flags once, in AfterRemoval.
void AccountRemoved(Mailbox& mailbox, Summary& summary, bool& queuedRemoved) {
    mailbox.usedSize -= summary.length;
    mailbox.wastedSize += summary.length;
    mailbox.removedSinceLoad.push_back({summary.offset, summary.length});
    if (mailbox.type == MailboxType::Out && summary.state == MessageState::Queued) {
        queuedRemoved = true;
    }
    if (summary.mailbox == &mailbox) {
        summary.mailbox = nullptr;
    }
}
// Runs after the summaries have left the list, so the hooks see the final list and count.
void AfterRemoval(Mailbox& mailbox, bool queuedRemoved) {
    mailbox.count = mailbox.summaries.size();
    mailbox.needsCompaction = mailbox.wastedSize != 0;
    mailbox.dirty = true;
    if (queuedRemoved && appHooks().computeQueueFlags) {
        appHooks().computeQueueFlags();
    }
    NotifyListChanged(mailbox);
}
}  // namespace

bool RemoveSummary(Mailbox& mailbox, const Summary& summary) {
    std::ptrdiff_t index = IndexOfSummary(mailbox, summary);
    if (index < 0) {
        return false;
    }
    // Keep the summary alive until the accounting is done.
    SummaryPtr removed = mailbox.summaries[static_cast<std::size_t>(index)];
    mailbox.summaries.erase(mailbox.summaries.begin() + index);
    bool queuedRemoved = false;
    AccountRemoved(mailbox, *removed, queuedRemoved);
    AfterRemoval(mailbox, queuedRemoved);
    return true;
}

// Kept summaries stay in their order. While `remove` runs, entries already visited have been moved
// from and are null, so it must not walk mailbox.summaries. When nothing matches, the mailbox is
// neither marked dirty nor redrawn.
std::size_t RemoveSummaries(Mailbox& mailbox, const std::function<bool(const Summary&)>& remove) {
    std::vector<SummaryPtr> kept;
    std::vector<SummaryPtr> removed;
    kept.reserve(mailbox.summaries.size());
    for (SummaryPtr& summary : mailbox.summaries) {
        (remove(*summary) ? removed : kept).push_back(std::move(summary));
    }
    mailbox.summaries = std::move(kept);
    bool queuedRemoved = false;
    for (const SummaryPtr& summary : removed) {
        AccountRemoved(mailbox, *summary, queuedRemoved);
    }
    if (!removed.empty()) {
        AfterRemoval(mailbox, queuedRemoved);
    }
    return removed.size();
}

// Compares addresses, not contents: a copy of a listed summary gives -1.
std::ptrdiff_t IndexOfSummary(const Mailbox& mailbox, const Summary& summary) {
    const std::vector<SummaryPtr>& list = mailbox.summaries;
    // Appended summaries are looked up most often: search from the end.
    for (std::size_t i = list.size(); i-- > 0;) {
        if (list[i].get() == &summary) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

// Turns a plain reference into shared ownership, so the summary can outlive its removal from the
// list. Null when it is not in the list.
SummaryPtr SharedSummary(const Mailbox& mailbox, const Summary& summary) {
    std::ptrdiff_t index = IndexOfSummary(mailbox, summary);
    return index < 0 ? nullptr : mailbox.summaries[static_cast<std::size_t>(index)];
}

bool SetMailboxName(Mailbox& mailbox, const std::string& tocPath, const std::string& name) {
    // The paths are set before the name is compared, so they change even when nothing is written,
    // and a header write goes to the new path. No file is renamed here.
    mailbox.tocPath = tocPath;
    mailbox.mbxPath = MbxPathFor(tocPath);
    if (mailbox.name == name) {
        return true;
    }
    mailbox.name = name;
    return WriteToc(mailbox, TocPart::Header);
}

// ---- Undo records ----------------------------------------------------------

void ClearUndoAsSource(Mailbox& mailbox) {
    Mailbox* partner = mailbox.undoTo;
    if (partner == nullptr) {
        return;
    }
    // The link is cleared before the partner is called, which ends the mutual recursion. With
    // a.undoTo == &b, a clears its link and calls b; b clears undoFrom and calls back into a,
    // which finds undoTo null and returns. Then b empties movedIn and a empties movedOut.
    mailbox.undoTo = nullptr;
    ClearUndoAsDestination(*partner);
    for (const SummaryPtr& summary : mailbox.movedOut) {
        if (summary->mailbox == &mailbox) {
            summary->mailbox = nullptr;
        }
    }
    mailbox.movedOut.clear();
}

void ClearUndoAsDestination(Mailbox& mailbox) {
    Mailbox* partner = mailbox.undoFrom;
    if (partner == nullptr) {
        return;
    }
    mailbox.undoFrom = nullptr;
    ClearUndoAsSource(*partner);
    // These summaries are also in this mailbox's list, so they keep their mailbox pointer; only
    // the undo record lets go of them.
    mailbox.movedIn.clear();
}

// ---- Unloading -------------------------------------------------------------

bool MayUnload(const Mailbox& mailbox) {
    // A mailbox with undo records stays loaded: unloading would end the
    // undo behind the user's back.
    return mailbox.type == MailboxType::Other && !mailbox.inUse && mailbox.undoTo == nullptr &&
           mailbox.undoFrom == nullptr;
}

void UnloadMailbox(Mailbox& mailbox) {
    // The iterator found here is used again at the end, so nothing called in between, hooks
    // included, may add or remove loaded mailboxes.
    std::vector<MailboxPtr>& list = mutableLoadedMailboxes();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const MailboxPtr& m) { return m.get() == &mailbox; });
    MailboxPtr keep = it != list.end() ? *it : nullptr;  // alive until we are done
    ClearUndoAsSource(mailbox);
    ClearUndoAsDestination(mailbox);
    // Must come before ReleaseSummaries, which empties the list and clears summariesLoaded; after
    // that WriteToc would store no more than a header.
    if (mailbox.dirty && mailbox.summariesLoaded) {
        (void)WriteToc(mailbox, TocPart::All);
    }
    ReleaseSummaries(mailbox);
    if (it != list.end()) {
        list.erase(it);
    }
}

// Does not ask MayUnload, so In, Out, Trash and mailboxes in use go too. UnloadMailbox erases each
// one from the list, which is what ends the loop.
void UnloadAllMailboxes() {
    while (!mutableLoadedMailboxes().empty()) {
        MailboxPtr last = mutableLoadedMailboxes().back();
        UnloadMailbox(*last);
    }
}

void StoreHousekeeping() {
    // Works on a copy because UnloadMailbox erases from the real list during the second loop.
    std::vector<MailboxPtr> mailboxes = mutableLoadedMailboxes();
    for (const MailboxPtr& mailbox : mailboxes) {
        if (mailbox->dirty && mailbox->summariesLoaded) {
            (void)WriteToc(*mailbox, TocPart::All);
        }
    }
    for (const MailboxPtr& mailbox : mailboxes) {
        // A table that could not be written keeps its mailbox loaded, so the
        // changes are not lost and the next round tries again.
        if (MayUnload(*mailbox) && !(mailbox->dirty && mailbox->summariesLoaded)) {
            UnloadMailbox(*mailbox);
        }
    }
}

void InstallStoreHooks() {
    appHooks().housekeeping = StoreHousekeeping;
    appHooks().unloadAllMailboxes = UnloadAllMailboxes;
}

StoreHooks& storeHooks() {
    static StoreHooks hooks;
    return hooks;
}

// ---- Appending -------------------------------------------------------------

std::string SeparatorLine(std::int64_t when) {
    std::time_t time = static_cast<std::time_t>(when);
    std::tm local{};
    localtime_r(&time, &local);
    std::string weekday(EnglishWeekday(local.tm_wday));
    std::string month(EnglishMonth(local.tm_mon));
    // tm_year counts from 1900, so 126 is printed as 2026.
    return FormatString(Str::SeparatorLineFormat, weekday.c_str(), month.c_str(), local.tm_mday,
                        local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900) +
           "\r\n";
}

// Changes nothing, so it has to be called before the bytes are appended. With 65534 messages one
// more fits; with 65535 it is refused.
bool MailboxHasRoom(const Mailbox& mailbox, std::int64_t bytes, std::size_t messages) {
    std::size_t count = StoredCount(mailbox);
    if (count + messages > MaxSummaries) {
        ErrorAlert(
            FormatString(Str::MailboxFull, mailbox.name.c_str(), static_cast<unsigned>(count)));
        return false;
    }
    FileFacts facts;
    // The size on disk is preferred, since totalSize may be only the sum of the record lengths
    // after a load; it serves when the file cannot be examined.
    std::int64_t size = StatFile(mailbox.mbxPath, facts) ? facts.size : mailbox.totalSize;
    if (bytes < 0 || size + bytes > MaxMessageFileSize) {
        ErrorAlert(FormatString(Str::MailboxTooLarge, mailbox.name.c_str(),
                                static_cast<long long>(MaxMessageFileSize)));
        return false;
    }
    return true;
}

int SummarizeAppendedMessage(Mailbox& mailbox, std::int64_t start, SummaryPtr* added) {
    BufferedFile file(4096);
    if (file.Open(mailbox.mbxPath, ModeRead) < 0) {
        return -1;
    }
    // The end of the file sets the message's extent, not the place where the scanner stops: with
    // start 1000 and end 1800 the length is 800 even if parsing ended at 1500. The writer's bytes
    // must therefore have reached the file before this call, and nothing else may follow them.
    std::int64_t end = file.Size();
    MessageScanner scanner(file, start);
    SummaryPtr summary = NewSummary(&mailbox);
    int result = scanner.next(*summary, false);
    if (result < 0) {
        return -1;
    }
    if (end <= start) {
        return 0;  // nothing was appended
    }
    // The summary covers everything the writer appended, even when a body
    // line looked like a separator: bytes no summary covers would be dropped
    // by the next compaction.
    summary->length = end - start;
    summary->offset = start;
    if (summary->length > MaxMessageFileSize) {
        return -1;
    }
    // The new summary goes to the end whatever the list was sorted by, so the stored order no
    // longer holds.
    mailbox.sortOrder = 0;
    AddSummary(mailbox, summary);
    // AddSummary has just raised totalSize by the length, but the true file size replaces it so
    // that waste comes out right. Take a file of 1000 bytes with 700 used, loaded with totalSize
    // 700: appending 200 gives 900 from AddSummary, then 1200 here, with 900 used and 300 wasted.
    mailbox.totalSize = end;
    mailbox.wastedSize = mailbox.totalSize - mailbox.usedSize;
    mailbox.needsCompaction = mailbox.wastedSize != 0;
    // The full table is written later; a failed in-place write is caught then.
    (void)WriteSummaryInPlace(mailbox, *summary);
    if (added != nullptr) {
        *added = std::move(summary);
    }
    return 1;
}

}  // namespace nollex
