#pragma once
// A mailbox is two files: the message file (messages one after another as
// CR LF text, each beginning with a separator line) and its table of contents
// (a binary file of fixed-size summary records, one per message, in list
// order; toc_format.h has its bytes). This header has the in-memory Mailbox,
// its list of summaries, the program-wide list of loaded mailboxes, and the
// plain reading and writing of a table as it stands.
//
// The store is built in layers, each including only those below it:
//     toc_format.h    the table's bytes
//     summary.h, dates.h    summaries, the message scanner, dates
//     mailbox.h       this header
//     toc_recovery.h  rebuild, checks against the message file, recovery
//     mailbox_file.h  opening a mailbox by its file: read, check, recover
//     compaction.h    compacting one mailbox
//     mailbox_tree.h  the maps, opening by display name, the walk over the tree
//     store_commands.h  whole-tree commands: Compact Mailboxes, batch listing
//
// Ownership: the loaded list owns every loaded Mailbox (shared pointers); a
// window that keeps a mailbox across a pumped event loop holds a MailboxRef
// and locks it. A Mailbox owns its summaries (summary.h).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/summary.h"
#include "store/toc_format.h"

namespace nollex {

// The limits the stored fields set: the record count is 16-bit and offsets
// and lengths are signed 32-bit. An append that would pass either is refused.
constexpr std::size_t MaxSummaries = 65535;
constexpr std::int64_t MaxMessageFileSize = 0x7FFFFFFF;

enum class MailboxType : std::uint16_t { In = 0, Out = 1, Trash = 2, Other = 3 };

struct Mailbox {
    Mailbox() = default;
    ~Mailbox();  // summaries still pointing at it (held elsewhere) forget it
    Mailbox(const Mailbox&) = default;
    Mailbox& operator=(const Mailbox&) = default;
    Mailbox(Mailbox&&) = default;
    Mailbox& operator=(Mailbox&&) = default;

    std::string name;  // display name, at most 31 bytes in the file
    MailboxType type = MailboxType::Other;
    std::string tocPath;
    std::string mbxPath;
    std::string version{toc::CurrentVersion};
    std::int16_t sortOrder = 0;
    StoredRect windowRect;  // -1 in all four: no saved position
    std::array<std::int16_t, toc::ColumnCount> columnWidths{-1, -1, -1, -1, -1, -1, -1, -1};

    std::vector<SummaryPtr> summaries;  // display order = record order
    // The number of summaries. Equal to summaries.size() except while a
    // damaged table is recovered (then it is the header's count) and after a
    // header-only read (the header's count, with no summaries loaded).
    std::size_t count = 0;
    std::int64_t totalSize = 0;   // size of the message file
    std::int64_t usedSize = 0;    // sum of the summaries' lengths
    std::int64_t wastedSize = 0;  // bytes of the message file no summary covers
    bool needsCompaction = false;
    bool dirty = false;            // the table of contents must be rewritten
    bool inUse = false;            // a mailbox or message window of it is open
    bool summariesLoaded = false;  // false after a header-only read
    // Whether the table said, when it was read, that the message file holds
    // bytes no summary covers: messages removed in an earlier session, which
    // the table cannot point out.
    bool loadedWithWaste = false;
    // The messages taken out of the list since the table was read (their
    // bytes stay in the message file until it is compacted).
    std::vector<RecordExtent> removedSinceLoad;
    // The list was checked against the message file since it was read
    // (VerifyTocForWriting, toc_recovery.h).
    bool tocVerified = false;
    int selectionAnchor = -1;
    int caret = -1;

    // The last transfer's undo records (see ClearUndoAsSource). The partner
    // links are set and cleared together: a.undoTo == &b exactly when
    // b.undoFrom == &a.
    std::vector<SummaryPtr> movedOut;  // old summaries, outside any list
    Mailbox* undoTo = nullptr;
    std::vector<SummaryPtr> movedIn;  // new summaries, in this mailbox's list
    Mailbox* undoFrom = nullptr;
};

using MailboxPtr = std::shared_ptr<Mailbox>;
using MailboxRef = std::weak_ptr<Mailbox>;

// The program-wide list of loaded mailboxes; a mailbox is loaded once.
[[nodiscard]] const std::vector<MailboxPtr>& loadedMailboxes();
// The loaded mailbox with this table-of-contents path (compared ignoring
// case), or none.
[[nodiscard]] MailboxPtr FindLoadedMailbox(std::string_view tocPath);

// Paths. The table of contents is the message file's path with everything
// from the last dot replaced by ".toc" (".toc" appended when the name has no
// dot); an existing file whose name differs only in case is used instead.
[[nodiscard]] std::string TocPathFor(std::string_view mbxPath);
// The other way round, with ".mbx" (an existing "X.MBX" is found).
[[nodiscard]] std::string MbxPathFor(std::string_view tocPath);
// In, Out or Trash when the table lies directly in the data directory and the
// name is one of theirs (ignoring case), otherwise Other.
[[nodiscard]] MailboxType MailboxTypeFor(std::string_view tocPath, std::string_view name);

enum class TocPart { Header, All };

// The program-wide list takes a newly opened mailbox (mailbox_file.h).
void AddLoadedMailbox(MailboxPtr mailbox);

// The table as it stands, without any check against the message file or any
// recovery (ReadToc in mailbox_file.h adds both). Missing: the table cannot
// be opened; Damaged: its header or a record cannot be read whole. The
// header, when read, is in `header` and `haveHeader` is set; the records
// are appended to the mailbox's list.
enum class TocLoad { Loaded, Missing, Damaged };
[[nodiscard]] TocLoad LoadTocFile(Mailbox& mailbox, TocPart part, TocHeader& header,
                                  bool& haveHeader);
// Takes the stored header's fields (the name only for a header-only read;
// the type recomputed from the path).
void ApplyTocHeader(Mailbox& mailbox, const TocHeader& header, TocPart part);
// Lets go of every summary (each forgets the mailbox) and zeroes the sizes.
void ReleaseSummaries(Mailbox& mailbox);

// The header as the mailbox would store it now.
[[nodiscard]] TocHeader TocHeaderOf(const Mailbox& mailbox);
void EncodeTocHeader(const Mailbox& mailbox, std::span<std::uint8_t, toc::HeaderSize> out);

// A full write replaces the table through a temporary file (fsync, rename) and
// clears dirty; a header write rewrites the first 104 bytes in place.
[[nodiscard]] bool WriteToc(Mailbox& mailbox, TocPart part);
// Overwrites the summary's record at its list position (after an append).
[[nodiscard]] bool WriteSummaryInPlace(Mailbox& mailbox, const Summary& summary);

// The list. AddSummary appends a summary of bytes just added to the message
// file (count, totalSize and usedSize grow by its length) and sets
// summary.mailbox. InsertSummary puts back at `index` a summary whose bytes
// are still in the message file (undo: usedSize grows, wastedSize shrinks).
// RemoveSummary takes it out (usedSize shrinks, wastedSize grows) and clears
// summary.mailbox; for a queued message of Out the queue flags are
// recomputed. Each marks the mailbox dirty.
void AddSummary(Mailbox& mailbox, SummaryPtr summary);
void InsertSummary(Mailbox& mailbox, std::size_t index, SummaryPtr summary);
bool RemoveSummary(Mailbox& mailbox, const Summary& summary);
// Removes every summary for which `remove` holds, in one pass.
std::size_t RemoveSummaries(Mailbox& mailbox, const std::function<bool(const Summary&)>& remove);
// The list position of the summary, or -1.
[[nodiscard]] std::ptrdiff_t IndexOfSummary(const Mailbox& mailbox, const Summary& summary);
[[nodiscard]] SummaryPtr SharedSummary(const Mailbox& mailbox, const Summary& summary);

// Sets both paths from the table path and, when the name differs, stores it
// and rewrites the header.
bool SetMailboxName(Mailbox& mailbox, const std::string& tocPath, const std::string& name);

// Undo records of the last transfer. ClearUndoAsSource discards movedOut and
// undoTo and the partner's movedIn and undoFrom; ClearUndoAsDestination the
// other way round.
void ClearUndoAsSource(Mailbox& mailbox);
void ClearUndoAsDestination(Mailbox& mailbox);

// A user mailbox (not In, Out or Trash) that no window uses and that takes
// part in no pending undo.
[[nodiscard]] bool MayUnload(const Mailbox& mailbox);
// Clears its undo records, writes the table if dirty, releases the
// summaries and removes the mailbox from the loaded list.
void UnloadMailbox(Mailbox& mailbox);
void UnloadAllMailboxes();
// The idle housekeeping: write every dirty table, then unload every mailbox
// for which MayUnload holds.
void StoreHousekeeping();
// Plugs the housekeeping and the unloading at quit into the core life cycle.
void InstallStoreHooks();

// Redraw requests of the store, for the mailbox window model. Empty hooks
// do nothing.
struct StoreHooks {
    std::function<void(Summary&)> summaryChanged;   // redraw its list line
    std::function<void(Summary&)> priorityChanged;  // also show it in its open window
    // The list itself changed: summaries added, inserted, removed or released.
    std::function<void(Mailbox&)> listChanged;
};
StoreHooks& storeHooks();

// Appending. The separator line written before a message, for the local time
// `when`: "From ???@??? Wed Dec 23 08:27:55 2026" + CR LF, English names.
[[nodiscard]] std::string SeparatorLine(std::int64_t when);
// Whether `messages` more messages of `bytes` more bytes fit the mailbox's
// stored fields; shows the refusal when they do not.
[[nodiscard]] bool MailboxHasRoom(const Mailbox& mailbox, std::int64_t bytes,
                                  std::size_t messages = 1);
// Makes a summary of the message a writer has just appended at `start` of
// the message file: parses it, adds it, sets dirty and sortOrder 0, and
// writes its record in place. Returns 1 (the summary in `added` when given),
// or a negative result after an alert.
[[nodiscard]] int SummarizeAppendedMessage(Mailbox& mailbox, std::int64_t start,
                                           SummaryPtr* added = nullptr);
}  // namespace nollex
