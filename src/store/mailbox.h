#pragma once
// A mailbox is two files: the message file (messages one after another as
// CR LF text, each beginning with a separator line) and its table of contents
// (a binary file of fixed-size summary records, one per message, in list
// order). This header has the in-memory Mailbox, the byte layout of the table
// of contents, and the operations that open, read, write, append to and
// unload mailboxes, with the program-wide list of loaded mailboxes.
//
// Recovery lives in toc_recovery.h; ReadToc and OpenMailbox call
//     bool RebuildToc(Mailbox&);                 // missing table: built from the message file
//     bool CheckOffsets(Mailbox&);               // true: a record lies outside the message file
//     bool RecoverDamagedToc(Mailbox&, bool ask);
// and OpenMailbox asks mailbox_directory.h for
//     std::optional<std::string> MapNameToFile(const std::string& directory,
//                                              const std::string& name);
// The parse loop of a rebuild uses MessageScanner (summary.h).
//
// Ownership: the loaded list owns every loaded Mailbox (shared pointers); a
// window that keeps a mailbox across a pumped event loop holds a MailboxRef
// and locks it. A Mailbox owns its summaries (summary.h).

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/summary.h"

namespace nollex {

// Byte layout of the table of contents. All integers little-endian, texts
// NUL-padded to their width.
namespace toc {
constexpr std::size_t HeaderSize = 104;
constexpr std::size_t RecordSize = 218;
constexpr std::string_view CurrentVersion = "1.0a15";

// Header fields.
constexpr std::size_t VersionOffset = 0, VersionWidth = 8;
constexpr std::size_t NameOffset = 8, NameWidth = 32;
constexpr std::size_t TypeOffset = 40;
constexpr std::size_t SortOrderOffset = 42;
constexpr std::size_t NeedsCompactionOffset = 44;
constexpr std::size_t WindowRectOffset = 46;  // left, top, right, bottom
constexpr std::size_t ColumnWidthsOffset = 54, ColumnCount = 8;
constexpr std::size_t HeaderReservedOffset = 70, HeaderReservedWidth = 32;
constexpr std::size_t CountOffset = 102;  // unsigned 16-bit

// Record fields.
constexpr std::size_t RecordOffsetOffset = 0;   // signed 32-bit
constexpr std::size_t RecordLengthOffset = 4;   // signed 32-bit
constexpr std::size_t RecordSecondsOffset = 8;  // unsigned 32-bit
constexpr std::size_t RecordStateOffset = 12;
constexpr std::size_t RecordFlagsOffset = 14;
constexpr std::size_t RecordPriorityOffset = 16;
constexpr std::size_t RecordDateTextOffset = 18;  // DateTextWidth bytes
constexpr std::size_t RecordSenderOffset = 50;    // SenderWidth bytes
constexpr std::size_t RecordSubjectOffset = 114;  // SubjectWidth bytes
constexpr std::size_t RecordWindowRectOffset = 178;
constexpr std::size_t RecordReservedOffset = 186, RecordReservedWidth = 32;

[[nodiscard]] constexpr std::int64_t RecordPosition(std::size_t index) {
    return static_cast<std::int64_t>(HeaderSize + RecordSize * index);
}
}  // namespace toc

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

enum class OpenScope {
    Full,        // with every summary
    HeaderOnly,  // name, type and window settings; a later Full open reads the rest
    LookupOnly,  // only a mailbox that is loaded already; never touches the files
};
enum class TocPart { Header, All };

// Opens the mailbox called `name` in `directory` (ending in '/'), asking the
// mailbox directory for its file name. Shows "Could not get mapping for
// mailbox %s." or "The mailbox file '%s' does not exist." and returns none
// when it cannot. A missing table of contents is rebuilt from the message
// file; a damaged or stale one goes to recovery (toc_recovery.h).
[[nodiscard]] MailboxPtr OpenMailbox(const std::string& directory, const std::string& name,
                                     OpenScope scope = OpenScope::Full);
// The same for a known message file name in `directory` (no mapping asked).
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

// A user mailbox (not In, Out or Trash) that no window uses and that is not
// the partner of both sides of a pending undo.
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
// Appends SeparatorLine(when) and `text` (CR LF lines, ending in CR LF) to
// the message file, syncs it, and summarises it as above.
[[nodiscard]] int AppendMessage(Mailbox& mailbox, std::string_view text, std::int64_t when,
                                SummaryPtr* added = nullptr);

// `nollex --batch list MAILBOX`: one line per message (state, priority,
// sender, date text, subject). MAILBOX is a display name of the data
// directory or a path of a message file. Returns the number of messages, or
// -1 after a message on standard error.
[[nodiscard]] int ListMailboxSummaries(const std::string& name, std::FILE* out);

// Encoding and decoding of the records (also used by the fuzz target).
struct TocHeader {
    std::string version;
    std::string name;
    std::uint16_t type = 3;
    std::int16_t sortOrder = 0;
    std::uint16_t needsCompaction = 0;
    StoredRect windowRect;
    std::array<std::int16_t, toc::ColumnCount> columnWidths{};
    std::uint16_t count = 0;
};
void EncodeTocHeader(const Mailbox& mailbox, std::span<std::uint8_t, toc::HeaderSize> out);
[[nodiscard]] TocHeader DecodeTocHeader(std::span<const std::uint8_t, toc::HeaderSize> in);
void EncodeSummaryRecord(const Summary& summary, std::span<std::uint8_t, toc::RecordSize> out);
// Fills the record fields of `summary` (in-memory-only flag bits cleared).
void DecodeSummaryRecord(std::span<const std::uint8_t, toc::RecordSize> in, Summary& summary);

}  // namespace nollex
