#pragma once
// Summary: what the program knows about one stored message without reading
// the message file (where it lies, its state, priority, sender, date and
// subject, and its per-message options), and the scanner that fills
// summaries from a message file's separator and header lines.
//
// Ownership: a Mailbox owns its summaries through shared pointers
// (SummaryPtr). Anything that keeps a summary across a pumped event loop
// (a reading or composition window, a search result, a pending question)
// holds a SummaryRef (a weak pointer) and locks it when it needs the summary:
// a summary deleted meanwhile then reads as gone instead of dangling. A
// summary's `mailbox` link is cleared when the summary leaves its mailbox's
// list and when the mailbox is unloaded, so a locked summary never points at
// a mailbox that no longer exists.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/dates.h"

namespace nollex {

class MappingGuard;

class BufferedFile;
struct Mailbox;

// Message states, stored as 16-bit numbers. 0-4 belong to received messages,
// 5-9 to outgoing ones.
enum class MessageState : std::uint16_t {
    Unread = 0,
    Read = 1,
    Replied = 2,
    Forwarded = 3,
    Redirected = 4,
    NotSendable = 5,  // outgoing without a recipient
    Sendable = 6,     // outgoing, not queued
    Queued = 7,
    Sent = 8,
    Unsent = 9,  // moved or copied out of Out before it was sent
};

[[nodiscard]] inline bool IsOutgoingState(MessageState state) {
    return static_cast<std::uint16_t>(state) >= 5;
}
// The status column's character for a state: ' ' blank, '*' for the drawn
// filled circle (Unread, Sendable), 'R', 'F', 'D', 'Q', 'S', '-'. A value read
// from a file that is no known state shows as '?'.
[[nodiscard]] char StatusCharacter(MessageState state);

// Priorities: 1 highest ... 5 lowest, 3 normal.
constexpr std::uint16_t PriorityHighest = 1;
constexpr std::uint16_t PriorityNormal = 3;
constexpr std::uint16_t PriorityLowest = 5;

// Summary flag bits (16-bit in the file).
enum SummaryFlag : std::uint16_t {
    FlagUseSignature = 0x0002,
    FlagWordWrap = 0x0004,
    FlagTabsInBody = 0x0008,
    FlagKeepCopy = 0x0010,
    FlagTextAsDocument = 0x0020,
    FlagQuotedPrintable = 0x0080,
    FlagMime = 0x0100,
    FlagUuencode = 0x0200,
    FlagShowAllHeaders = 0x0400,
    FlagsInMemoryOnly = 0x7800,  // 0x0800-0x4000: cleared on reading, never written
    FlagHasAttachments = 0x8000,
};

// Field widths of the texts in a table-of-contents record; a text keeps at
// most width - 1 bytes.
constexpr std::size_t DateTextWidth = 32;
constexpr std::size_t SenderWidth = 64;
constexpr std::size_t SubjectWidth = 64;

// A window rectangle as stored in the files: four signed 16-bit values.
struct StoredRect {
    std::int16_t left = -1;
    std::int16_t top = -1;
    std::int16_t right = -1;
    std::int16_t bottom = -1;
    friend bool operator==(const StoredRect&, const StoredRect&) = default;
};

// Identifies a window of the front end that is open on a summary; 0: none.
using WindowId = std::uint32_t;

struct Summary {
    // Record fields. Offsets and lengths fit 31 bits in the file (a mailbox
    // never grows past 2^31 - 1 bytes); in memory they are 64-bit, as is the
    // time, whose 4-byte stored form is unsigned.
    std::int64_t offset = 0;       // of the separator line in the message file
    std::int64_t length = 0;       // separator line included
    std::int64_t seconds = 0;      // the message's date, or the time a queued message is due
    std::int64_t savedOffset = 0;  // the offset before a running compaction moved it
    MessageState state = MessageState::Unread;
    std::uint16_t flags = 0;
    std::uint16_t priority = PriorityNormal;
    StoredRect windowRect{-1, 0, 0, 0};  // left -1: no saved position
    std::string dateText;                // at most 31 bytes
    std::string sender;   // at most 63 bytes: the sender, or the recipients of outgoing mail
    std::string subject;  // at most 63 bytes

    // In memory only.
    Mailbox* mailbox = nullptr;  // the mailbox whose list holds it, or none
    WindowId window = 0;         // the reading or composition window open on it
    std::string displayLine;     // cache of DescribeMessage
    bool selected = false;       // list selection mark
};

using SummaryPtr = std::shared_ptr<Summary>;
using SummaryRef = std::weak_ptr<Summary>;

// A new summary as the program creates them: flags FlagShowAllHeaders when
// the ShowAllHeaders setting is on, everything else as initialised above.
[[nodiscard]] SummaryPtr NewSummary(Mailbox* mailbox = nullptr);

// Changing a summary: each changes the field only when the value differs,
// then redraws the summary's list line and marks its mailbox dirty. Texts are
// cut to their field width minus one.
void SetState(Summary& summary, MessageState state);
void SetPriority(Summary& summary, std::uint16_t priority);  // outside 1-5 gives 3
void SetSender(Summary& summary, std::string_view sender);
void SetSubject(Summary& summary, std::string_view subject);
void SetDateText(Summary& summary, std::string_view dateText);

// The text as a record field keeps it: at most width - 1 bytes, up to any NUL.
[[nodiscard]] std::string_view CutToField(std::string_view text, std::size_t width);

// The one-line description "sender, date, subject" (at most 69 bytes; "No
// Sender" / "No Recipient" / "No Subject" for missing fields). Replaces and
// returns the summary's cached displayLine.
const std::string& DescribeMessage(Summary& summary);

// The human-readable name in an address header value: the phrase of
// "Phrase <addr>", the comment of "addr (Name)", a quoted phrase without its
// quotes, or the bare address as it stands.
[[nodiscard]] std::string DisplayNameOf(std::string_view headerValue);

// Reads a message file message after message, each beginning with its
// separator line. The scanner keeps the parse state between calls: the
// position of the line most recently read and the time of a separator that
// ended the previous message and so begins the next. It reads the file
// through its own buffer from the start position on, so the BufferedFile's
// own position is not meaningful while a scanner uses it.
//
// Lines are read in pieces of at most 512 bytes (CR LF or LF ends a line; a
// longer line continues in further pieces). Separator and header tests apply
// only to pieces that begin a line, so a continuation piece that happens to
// look like a separator never splits a message.
class MessageScanner {
public:
    static constexpr std::size_t PieceCapacity = 512;

    // How the scanner reads the file: through its own buffer (it then sees
    // bytes appended while it reads), or mapped whole as it is when the
    // scan starts, for one pass over a file nothing writes meanwhile. A
    // mapping saves copying the bytes but not much time: entering its pages
    // in the page table and removing them costs about as much as the copy,
    // and a rebuild reads through the buffer. A file that cannot be mapped
    // is read through the buffer.
    enum class Source { Buffered, Mapped };

    // `start`: where the first message's separator line begins.
    MessageScanner(BufferedFile& file, std::int64_t start, Source source = Source::Buffered);
    // Over stored bytes held in memory (a message's separator line and
    // header, say, before they reach their file); offsets count from the
    // first byte. For summaries of stored messages only: next() with
    // `rebuild` would take no option flags from the settings.
    explicit MessageScanner(std::string_view bytes);
    ~MessageScanner();
    MessageScanner(const MessageScanner&) = delete;
    MessageScanner& operator=(const MessageScanner&) = delete;

    // Fills `summary` (whose mailbox should be set: the mailbox type decides
    // how the header lines are read) from the next message. Returns 1 when a
    // message was read (offset and length set; a message whose header never
    // ended is returned with length 0 and must be discarded); 0 at the end of
    // the file; negative on a read error (reported by the BufferedFile).
    // `rebuild`: the summary is made from scratch (a table of contents being
    // rebuilt), which decides the initial state and the option flags.
    [[nodiscard]] int next(Summary& summary, bool rebuild);

    [[nodiscard]] std::int64_t lineStart() const { return m_lineStart; }

private:
    struct Piece {
        std::string_view text;  // CR LF / LF removed
        bool beginsLine = false;
    };
    int readPiece(Piece& piece);  // 1, 0 at end, negative on error
    // Moves over body lines that cannot matter (only a separator, or an
    // "Attachment Converted: " line when `attachmentLines`), up to the start
    // of the next line that may; a separator line whose piece is in view is
    // read at once, its time left in m_pendingSeparator. 1, 0 at the end of
    // the file, negative on error.
    int skipBody(bool attachmentLines);
    int fill();  // 1 when bytes were added, 0 at the end of the file, negative on error

    BufferedFile& m_file;
    std::int64_t m_lineStart;             // file position of the current piece
    std::int64_t m_nextPosition;          // file position after the current piece
    std::int64_t m_pendingSeparator = 0;  // 0: none (a separator time is > 0)
    bool m_nextBeginsLine = true;
    std::unique_ptr<char[]> m_buffer;  // read-ahead (none when mapped)
    const char* m_data;                // the buffer or the mapping; [m_cursor, m_end) not consumed
    std::size_t m_mappedSize = 0;      // of the mapping; 0: not mapped
    char m_scanMode = 't';
    std::unique_ptr<MappingGuard> m_guard;  // the file cut short under the mapping
    std::size_t m_capacity;
    std::size_t m_cursor = 0;
    std::size_t m_end = 0;
    std::int64_t m_bufferPosition;  // file position of m_buffer[0]
    std::uint16_t m_rebuildFlags;   // the option flags from the settings
    LocalTimeCache m_localTimes;    // a scan converts dates of the same days again and again
    std::string m_folded;           // a folded sender or subject being read
    bool m_inMemory = false;        // m_data is the caller's bytes, all in view
};

// Whether the line beginning at the start of `bytes` is a separator line as
// MessageScanner reads one (its first piece, CR LF removed); its time, or 0.
// `bytes` holds at least SeparatorWindow bytes from the line start unless
// the file ends sooner.
constexpr std::size_t SeparatorWindow = MessageScanner::PieceCapacity + 2;
[[nodiscard]] std::int64_t SeparatorLineAt(std::string_view bytes);

// ParseNextMessage as the rest of the program calls it.
[[nodiscard]] inline int ParseNextMessage(MessageScanner& scanner, bool rebuild, Summary& summary) {
    return scanner.next(summary, rebuild);
}

}  // namespace nollex
