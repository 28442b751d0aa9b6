/*
 * Looks for a text in stored mail, from a starting place through the other mailboxes and back to
 * that place. The place reached and the place the round began live in m_state, and the commands
 * findAgain, next, nextMessage and nextMailbox set or advance it before they call search. That
 * loop hands each mailbox to searchMailbox, where a raw scan of the file picks out likely messages
 * and searchMessage then decides on the loaded text. Events are served between messages, so
 * removals and renames can arrive in the middle of a search; the note functions correct the saved
 * indexes and names, and the loop follows them.
 */
#include "find/find.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "core/directories.h"
#include "core/notify.h"
#include "core/settings.h"
#include "message/reading.h"
#include "store/mailbox_tree.h"

namespace nollex {

namespace {

// The raw scan reads a message file in pieces of this size.
constexpr std::size_t kChunkBytes = 1 << 20;
// It looks at the events again after this many bytes.
constexpr std::int64_t kScanBudget = 16 << 20;
// The progress display opens after this long.
constexpr std::int64_t kProgressDelayMilliseconds = 2000;

// The steady clock does not jump when the system time is set, so the pump interval and the
// progress delay stay true.
std::int64_t NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Keeps the trailing slash: "/mail/a.mbx" gives "/mail/", and a path without a slash gives an
// empty string. Directories are compared here as plain strings, so the slash counts.
std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

using MailboxName = std::pair<std::string, std::string>;  // directory, display name

}  // namespace

// The mailboxes one command may visit: the tree's walk from the one the
// search stands in, round the tree, and then back into that one (whose first
// messages may still be due) once. So a command visits each mailbox at most
// twice and always ends, whatever the tree.
struct FindEngine::Walk {
    MailboxWalk walk;
    MailboxName origin;
    bool first = true;
    bool originInTree = false;
    bool exhausted = false;
    bool backAtOrigin = false;

    Walk(const std::string& root, const MailboxName& current)
        : walk(root, current.first, current.second), origin(current) {}

    // If the walk begins with the origin itself, that first result is held back and handed out
    // once at the very end. With the origin B and a walk of B, C, A the steps are C, A, B and then
    // nothing. If the first result is another mailbox, originInTree stays false and nothing is
    // added at the end.
    std::optional<MailboxName> step() {
        while (!exhausted) {
            std::optional<TreeMailbox> found = walk.next();
            if (!found) {
                exhausted = true;
                break;
            }
            MailboxName name(found->directory, found->entry.name);
            if (first) {
                first = false;
                if (name == origin) {
                    originInTree = true;
                    continue;
                }
            }
            return name;
        }
        if (originInTree && !backAtOrigin) {
            backAtOrigin = true;
            return origin;
        }
        return std::nullopt;
    }
};

void FindHost::reportEnd(Str message, const std::string& searchText) {
    (void)Alert(FormatChosenString(message, searchText.c_str()), GetString(Str::OK));
}

// Chooses how the bytes are compared. A text that declares no charset, or us-ascii, may still hold
// 8-bit bytes, so its validity decides: a lone 0xE9 is not valid UTF-8 and gives Bytes.
TextKind TextKindOf(std::string_view text) {
    std::string charset = DeclaredCharset(text);
    if (charset == "utf-8" || charset == "utf8")
        return TextKind::Utf8;
    if (charset.empty() || charset == "us-ascii")
        return IsValidUtf8(text) ? TextKind::Utf8 : TextKind::Bytes;
    return TextKind::Bytes;
}

FindEngine::FindEngine(FindHost& host) : m_host(host) {}
FindEngine::~FindEngine() = default;

// The position is not touched here. The pending reset makes the next search or advance call
// positionFromFront, so the new text starts from the window in front at that time.
void FindEngine::setSearchText(std::string_view text) {
    m_state.resetPending = true;
    m_searchText = std::string(text);
    m_host.searchCommandsEnabled(!m_searchText.empty());
}

// From here on positionFromFront ignores the front window and advanceMailbox ends the round at the
// end of this mailbox. A position already set is kept until a reset empties it.
void FindEngine::restrictToMailbox(const std::string& directory, const std::string& name) {
    m_onlyMailbox = MailboxName(directory, name);
}

// Returns 1 if the window holds a new text that is not empty, and 0 if there is no window, the
// text is unchanged or it was cleared.
int FindEngine::syncSearchText() {
    std::optional<std::string> text = m_host.windowText();
    if (!text)
        return 0;
    // The field holds at most 127 characters; a longer paste is cut at a
    // character boundary.
    std::string field = *text;
    if (field.size() > 127) {
        // The byte at the cut is the first one dropped. If it is a UTF-8 continuation byte the cut
        // would split a character, so it moves back to the lead byte: a two-byte character at 126
        // and 127 leaves 126 bytes.
        std::size_t cut = 127;
        while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80)
            --cut;
        field.resize(cut);
    }
    // Compared after the cut; otherwise an overlong paste would differ from the stored text at
    // each command and reset the position again and again.
    if (field == m_searchText)
        return 0;
    setSearchText(field);
    return m_searchText.empty() ? 0 : 1;
}

bool FindEngine::isStartMailbox() const {
    return m_state.currentDirectory == m_state.startDirectory &&
           m_state.currentMailbox == m_state.startMailbox;
}

// Brings the position in line with the front window. The result is true when a reading or
// composition window is in front, which findAgain takes as the order to search that one message.
// Without a pending reset, Continuing::Yes keeps the start of the round and whatever the front
// window does not override.
bool FindEngine::positionFromFront(Continuing continuing) {
    if (continuing == Continuing::No || m_state.resetPending) {
        m_state = FindState{};
        // Cleared explicitly, since search and the advance methods would otherwise come back here
        // and throw the position away.
        m_state.resetPending = false;
        m_currentToc.clear();
        m_startToc.clear();
    }
    // A finished round may be started again from here, and the old walk belongs to the old
    // position.
    m_state.finished = false;
    m_walk.reset();

    FrontContext front = m_host.front();
    if (m_onlyMailbox)
        front = FrontContext{};
    MailboxPtr mailbox = front.mailbox;
    if (front.message && front.message->mailbox) {
        // The last hit is still in front: the text offset just behind it is kept, so the search
        // goes on to the next match in the same message.
        if (continuing == Continuing::Yes && m_state.lastHit.lock() == front.message)
            return true;
        std::ptrdiff_t index = IndexOfSummary(*front.message->mailbox, *front.message);
        if (index >= 0) {
            m_state.currentIndex = static_cast<std::size_t>(index);
            m_state.textOffset = 0;
        }
        // The message knows its mailbox by a plain pointer; the list of loaded mailboxes supplies
        // the matching MailboxPtr.
        if (!mailbox) {
            for (const MailboxPtr& loaded : loadedMailboxes()) {
                if (loaded.get() == front.message->mailbox)
                    mailbox = loaded;
            }
        }
    } else {
        // A message that belongs to no mailbox has no place in the round. Dropping it lets the
        // code below start at the mailbox's first message.
        front.message.reset();
    }
    if (mailbox) {
        m_state.currentDirectory = DirectoryOf(mailbox->mbxPath);
        m_state.currentMailbox = mailbox->name;
        if (!front.message) {
            m_state.currentIndex = 0;
            m_state.textOffset = 0;
        }
    }
    if (m_state.currentMailbox.empty()) {
        if (m_onlyMailbox) {
            m_state.currentDirectory = m_onlyMailbox->first;
            m_state.currentMailbox = m_onlyMailbox->second;
        } else {
            m_state.currentDirectory = dataDirectory();
            m_state.currentMailbox = GetString(Str::In);
        }
    }
    // The start is recorded once after a reset. Later continued commands keep it, so the round
    // still ends where it first began.
    if (m_state.startDirectory.empty()) {
        m_state.startDirectory = m_state.currentDirectory;
        m_state.startMailbox = m_state.currentMailbox;
        m_state.startIndex = m_state.currentIndex;
    }
    return front.kind == FrontKind::Reading || front.kind == FrontKind::Composition;
}

// Steps to the next message, passing into the next mailbox at the end of the list. False means the
// round is complete, and m_state.finished is then set.
bool FindEngine::advanceMessage() {
    if (m_state.resetPending)
        (void)positionFromFront(Continuing::No);
    if (m_state.finished)
        return false;
    ++m_state.currentIndex;
    m_state.textOffset = 0;
    MailboxPtr mailbox = OpenMailbox(m_state.currentDirectory, m_state.currentMailbox);
    // Reaching the start index closes the round. If the start mailbox can no longer be opened, an
    // index below the start cannot be walked up to it, so the round ends here too.
    if (isStartMailbox() && (m_state.currentIndex == m_state.startIndex ||
                             (!mailbox && m_state.currentIndex < m_state.startIndex))) {
        m_state.finished = true;
        return false;
    }
    if (mailbox && m_state.currentIndex < mailbox->summaries.size())
        return true;
    return advanceMailbox();
}

// Moves to the first message of the next mailbox of the walk. The walk is made at the first call
// and kept for the rest of the command, which is what bounds the number of visits.
bool FindEngine::advanceMailbox() {
    if (m_state.resetPending)
        (void)positionFromFront(Continuing::No);
    if (m_state.finished)
        return false;
    // An index below the start in the start mailbox means the search has already come round and is
    // in its second visit. Leaving the mailbox then ends the round.
    if (isStartMailbox() && m_state.currentIndex < m_state.startIndex) {
        m_state.finished = true;
        return false;
    }
    m_state.currentIndex = 0;
    m_state.textOffset = 0;
    const MailboxName current(m_state.currentDirectory, m_state.currentMailbox);
    if (!m_walk)
        m_walk = std::make_unique<Walk>(dataDirectory(), current);
    // With one mailbox only, its end is the end.
    std::optional<MailboxName> next = m_onlyMailbox ? std::nullopt : m_walk->step();
    if (!next) {
        // Round the whole tree: nothing more to search in this command.
        m_state.finished = true;
        return false;
    }
    m_state.currentDirectory = next->first;
    m_state.currentMailbox = next->second;
    // Filled again when search opens the new mailbox. A leftover path would let a rename of the
    // mailbox just left drag the position back to it.
    m_currentToc.clear();
    // If the round began at message 0 there is nothing left to look at on the return. If it began
    // at 5, messages 0 to 4 are still due and the mailbox is entered again.
    if (m_state.startIndex == 0 && isStartMailbox()) {
        m_state.finished = true;
        return false;
    }
    return true;
}

// The progress display goes away before the host shows the hit, and a zero m_progressAt makes the
// next search count its delay afresh. foundSinceReset later picks between the "no more" and "not
// found" reports.
void FindEngine::showHit(const FindHit& hit) {
    ProgressHide();
    m_progressShown = false;
    m_progressAt = 0;
    m_state.foundSinceReset = true;
    m_host.showHit(hit);
    m_state.lastHit = hit.message;
}

// Decides exactly whether one message matches, shows the hit and sets textOffset for the next
// search. It returns false without showing anything on no match and also when the text cannot be
// loaded.
bool FindEngine::searchMessage(const SummaryPtr& message, const SearchPattern& pattern,
                               bool summariesOnly) {
    if (summariesOnly) {
        // The first matching column wins. Columns are searched from 0 each time, so it is the
        // offset set below, at the message's length, that keeps the next search from stopping at
        // the same message.
        for (const std::string* column :
             {&message->subject, &message->sender, &message->dateText}) {
            TextKind kind = IsValidUtf8(*column) ? TextKind::Utf8 : TextKind::Bytes;
            if (pattern.find(*column, 0, kind).found()) {
                FindHit hit;
                hit.message = message;
                hit.column = *column;
                showHit(hit);
                // The rest of this message is passed over.
                m_state.textOffset =
                    static_cast<std::size_t>(std::max<std::int64_t>(message->length, 1));
                return true;
            }
        }
        return false;
    }
    std::optional<std::string> text = LoadMessageText(*message, HeaderMode::AsShown);
    if (!text)
        return false;
    // For an outgoing message the hit is counted from the start of the body. With the body at 200,
    // a match at 250 becomes 50. Other messages count from the start of the whole text.
    const std::size_t bodyStart = IsOutgoingState(message->state) ? BodyStart(*text) : 0;
    SearchPattern::Match match = pattern.find(*text, m_state.textOffset, TextKindOf(*text));
    if (!match.found())
        return false;
    FindHit hit;
    hit.message = message;
    hit.text = *text;
    hit.bodyStart = bodyStart;
    hit.textPosition = match.start;
    // A match before the body leaves start and end at their defaults; textPosition still tells
    // where it lies.
    if (match.start >= bodyStart) {
        hit.start = match.start - bodyStart;
        hit.end = hit.start + std::max<std::size_t>(match.length, 1);
    }
    showHit(hit);
    // The next search goes on just after this hit, also after a hit in the
    // header of an outgoing message, which its window cannot select: the
    // rest of that message may hold more.
    m_state.textOffset = match.start + 1;
    return true;
}

namespace {

// Where the raw scan stopped: at a message that may hold the pattern, or
// before `index` when its budget ran out or the mailbox ended.
struct RawScan {
    std::size_t index = 0;
    // False means that the messages from the starting index up to index were read and hold no
    // match.
    bool candidate = false;
};

// Owns the descriptor and closes it once, which is why copying is ruled out. A failed open leaves
// -1; callers check isOpen before reading.
class MessageFile {
public:
    explicit MessageFile(const std::string& path)
        : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~MessageFile() {
        if (m_fd >= 0)
            close(m_fd);
    }
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    // Reads [offset, offset + size); false on a short read or an error.
    bool read(std::int64_t offset, std::size_t size, std::string& into) const {
        into.resize(size);
        std::size_t done = 0;
        while (done < size) {
            // pread may deliver less than asked, so the loop goes on from what is done. An
            // interrupted call is repeated, and 0 means the file ended before the range did. After
            // a false return the buffer is only partly filled.
            ssize_t got = pread(m_fd, into.data() + done, size - done,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int m_fd;
};

// A record without a real place in the file cannot be scanned raw, so ScanMessageFile hands it on
// as a candidate.
bool PlainRecord(const Summary& summary) {
    return summary.offset >= 0 && summary.length > 0;
}

// Scans the stored bytes of the messages from `from` on in list order, in
// runs of messages that lie one after another in the file. Anything it
// cannot read or make sense of is handed on as a candidate: the exact
// search then reads it the ordinary way (and reports a failure).
RawScan ScanMessageFile(const Mailbox& mailbox, std::size_t from, const SearchPattern& pattern) {
    const std::vector<SummaryPtr>& list = mailbox.summaries;
    MessageFile file(mailbox.mbxPath);
    if (!file.isOpen())
        return {from, true};
    // Neighbouring pieces share this many bytes so that a match lying across their border is seen
    // whole in the second one. A pattern of at most 10 bytes needs 9.
    const std::size_t overlap = pattern.maxMatchBytes() > 0 ? pattern.maxMatchBytes() - 1 : 0;
    std::string chunk;
    std::int64_t scanned = 0;
    std::size_t i = from;
    while (i < list.size() && scanned < kScanBudget) {
        if (!PlainRecord(*list[i]))
            return {i, true};
        std::size_t last = i;
        std::int64_t end = list[i]->offset + list[i]->length;
        // Gathers messages that touch each other in the file into one read range. The size is
        // tested before a message is added, so the last one may carry the run past the budget.
        while (last + 1 < list.size() && PlainRecord(*list[last + 1]) &&
               list[last + 1]->offset == end && end - list[i]->offset < kScanBudget) {
            ++last;
            end += list[last]->length;
        }
        std::int64_t position = list[i]->offset;
        while (position < end) {
            std::size_t size =
                static_cast<std::size_t>(std::min<std::int64_t>(end - position, kChunkBytes));
            // The run's first message is handed back, not the one at the failing place, so nothing
            // unread is passed over.
            if (!file.read(position, size, chunk))
                return {i, true};
            std::size_t at = pattern.scanRaw(chunk, 0);
            if (at != SearchPattern::npos) {
                const std::int64_t hit = position + static_cast<std::int64_t>(at);
                // The message whose bytes hold the place (offsets rise in a run).
                auto first = list.begin() + static_cast<std::ptrdiff_t>(i);
                auto past = list.begin() + static_cast<std::ptrdiff_t>(last) + 1;
                // Finds the first message that begins after the hit; the one before it holds the
                // hit. With offsets 0, 100 and 250 and a hit at 120, the search stops at index 2
                // and the answer is 1.
                auto holder = std::upper_bound(
                    first, past, hit,
                    [](std::int64_t value, const SummaryPtr& s) { return value < s->offset; });
                return {static_cast<std::size_t>(holder - list.begin()) - 1, true};
            }
            if (position + static_cast<std::int64_t>(size) >= end)
                break;
            // Steps back by the overlap, but always moves at least one byte on, so the loop ends
            // even if the overlap is as large as the piece. A full piece of 1048576 bytes with an
            // overlap of 9 advances 1048567.
            position += static_cast<std::int64_t>(size - std::min(overlap, size - 1));
        }
        scanned += end - list[i]->offset;
        i = last + 1;
    }
    return {i, false};
}

}  // namespace

// Searches from the current index and returns 1 for a hit shown, 0 at the end of the mailbox, -1
// when the round is complete, -2 when the user broke off, -3 when the single message holds
// nothing, and 2 when a notification moved the position to another mailbox.
int FindEngine::searchMailbox(Mailbox& mailbox, Scope scope, const SearchPattern& pattern,
                              bool summariesOnly) {
    const bool start = isStartMailbox();
    const std::string directory = m_state.currentDirectory, name = m_state.currentMailbox;
    auto messageAt = [&](std::size_t index) -> SummaryPtr {
        return index < mailbox.summaries.size() ? mailbox.summaries[index] : nullptr;
    };
    SummaryPtr message = messageAt(m_state.currentIndex);
    // The window of the previous hit is closed once the search has moved to another message. A
    // further hit in the same message keeps its window.
    if (SummaryPtr last = m_state.lastHit.lock(); last && last != message) {
        m_host.closeMessageWindow(*last);
        m_state.lastHit.reset();
    }
    // A display that is already open is updated at once; otherwise the delay starts counting now.
    if (m_progressAt == 0)
        m_progressAt = NowMilliseconds() + (m_progressShown ? 0 : kProgressDelayMilliseconds);
    while (message) {
        m_currentMessage = message;
        // Events are served between messages; they may change this mailbox
        // or move the position (a notification), which the loop follows.
        std::int64_t now = NowMilliseconds();
        if (now - m_lastPump >= m_pumpInterval) {
            m_lastPump = now;
            if (scope == Scope::Onward && m_progressAt != 0 && now >= m_progressAt) {
                if (!m_progressShown) {
                    ProgressShow();
                    m_progressShown = true;
                }
                ProgressMessage(mailbox.name, static_cast<std::int32_t>(m_state.currentIndex),
                                static_cast<std::int32_t>(mailbox.summaries.size()));
            }
            if (PumpMessages())
                return -2;
            // Serving the events may have renamed or removed this mailbox. The caller then opens
            // whatever the position names now; going on here would use the wrong list.
            if (m_state.currentDirectory != directory || m_state.currentMailbox != name)
                return 2;
            if (m_state.finished)
                return -1;
            // A message removed or moved without a word to the search: the
            // one it stood at is found again, or the next takes its place.
            if (SummaryPtr kept = m_currentMessage.lock();
                kept && kept != messageAt(m_state.currentIndex)) {
                // If the message has left this mailbox, the index stays and the message now at
                // that index is read from its beginning.
                std::ptrdiff_t index =
                    kept->mailbox == &mailbox ? IndexOfSummary(mailbox, *kept) : -1;
                if (index >= 0)
                    m_state.currentIndex = static_cast<std::size_t>(index);
                else
                    m_state.textOffset = 0;
            }
            message = messageAt(m_state.currentIndex);
            if (!message)
                break;
        }
        const auto length = static_cast<std::size_t>(std::max<std::int64_t>(message->length, 0));
        if (m_state.textOffset < length) {
            // The raw scan serves whole messages only. Part way through a message the exact search
            // must go on from the offset, and the summary columns are not searched in the file's
            // bytes.
            if (scope == Scope::Onward && !summariesOnly && m_state.textOffset == 0) {
                RawScan scan = ScanMessageFile(mailbox, m_state.currentIndex, pattern);
                // The scan knows nothing of the start index and may run past it. At index 2 with a
                // start of 5, a scan that stops at 8 has covered all that was due, so the round
                // ends at 5.
                if (start && m_state.currentIndex < m_state.startIndex &&
                    m_state.startIndex <= scan.index) {
                    m_state.currentIndex = m_state.startIndex;
                    return -1;
                }
                m_state.currentIndex = scan.index;
                message = messageAt(scan.index);
                if (!scan.candidate || !message)
                    continue;  // the budget ran out (the events come first) or the mailbox did
            }
            if (searchMessage(message, pattern, summariesOnly))
                return 1;
            if (scope == Scope::OneMessage)
                return -3;
        } else if (scope == Scope::OneMessage) {
            return -3;
        }
        ++m_state.currentIndex;
        m_state.textOffset = 0;
        // The round is complete once the search is back where it began.
        if (start && m_state.currentIndex == m_state.startIndex)
            return -1;
        message = messageAt(m_state.currentIndex);
    }
    return 0;
}

// Runs from the current position until a hit is shown, the user breaks off or the scope is used
// up, and tells whether a hit was shown. An Onward search reports the end of the round itself;
// after OneMessage that is left to the caller.
bool FindEngine::search(Scope scope) {
    if (m_state.resetPending)
        (void)positionFromFront(Continuing::No);
    WaitCursor cursor;
    bool shown = false;
    bool complete = m_state.finished;
    if (!complete && !m_searchText.empty()) {
        const FindOptions options = m_host.options();
        const SearchPattern pattern(m_searchText,
                                    options.matchCase ? CaseRule::Exact : CaseRule::Fold);
        bool searching = true;
        while (searching) {
            // Opened anew on each turn, since advanceMailbox or a notification may have changed
            // the names in m_state.
            MailboxPtr mailbox = OpenMailbox(m_state.currentDirectory, m_state.currentMailbox);
            int result = 0;
            if (mailbox) {
                m_currentToc = mailbox->tocPath;
                if (isStartMailbox())
                    m_startToc = mailbox->tocPath;
                result = searchMailbox(*mailbox, scope, pattern, options.summariesOnly);
            } else if (scope == Scope::OneMessage) {
                // An Onward search that cannot open a mailbox keeps result 0 and so passes on to
                // the next one.
                result = -3;
            }
            switch (result) {
                case 1:
                    shown = true;
                    searching = false;
                    break;
                case 2:  // the position moved under the search: go on from there
                    break;
                case -2:  // Escape: silently, keeping the position reached
                case -3:  // one message only, and nothing in it
                    searching = false;
                    break;
                case -1:
                    complete = true;
                    searching = false;
                    break;
                default:
                    // The mailbox is used up. advanceMailbox returns false once the round is
                    // closed, and that makes the search complete.
                    if (scope == Scope::OneMessage || !advanceMailbox()) {
                        complete = scope == Scope::Onward || m_state.finished;
                        searching = false;
                    }
                    break;
            }
        }
    }
    if (complete) {
        m_state.finished = true;
        if (scope == Scope::Onward) {
            if (SummaryPtr last = m_state.lastHit.lock())
                m_host.closeMessageWindow(*last);
            m_state.lastHit.reset();
            ProgressHide();
            m_progressShown = false;
            m_host.reportEnd(m_state.foundSinceReset ? Str::NoMoreInstancesOfS : Str::SNotFound,
                             m_searchText);
        }
    }
    ProgressHide();
    m_progressShown = false;
    m_progressAt = 0;
    return shown;
}

// Without the walk the next command may go round the tree again from wherever it stands.
void FindEngine::endOfCommand() {
    m_walk.reset();
    m_inCommand = false;
}

// With a message window in front the search stays in that message and wraps once. If its one match
// is at 40, the next search begins at 41, finds nothing, and the second pass from 0 shows 40
// again. With any other window it goes onward through the mailboxes.
bool FindEngine::findAgain() {
    m_inCommand = true;
    (void)syncSearchText();
    bool shown = false;
    if (!positionFromFront(Continuing::Yes)) {
        shown = search(Scope::Onward);
    } else {
        shown = search(Scope::OneMessage);
        if (!shown && !m_state.finished) {
            m_state.textOffset = 0;
            shown = search(Scope::OneMessage);
        }
        if (!shown)
            m_host.reportEnd(Str::SNotFound, m_searchText);
    }
    endOfCommand();
    return shown;
}

// Tries the rest of the current message first, then goes onward from the following one. After a
// finished round the position stays, so repeating the command reports the end again.
bool FindEngine::next() {
    m_inCommand = true;
    (void)syncSearchText();
    bool shown = search(Scope::OneMessage);
    if (!shown && !m_state.finished) {
        (void)advanceMessage();
        shown = search(Scope::Onward);
    } else if (!shown) {
        shown = search(Scope::Onward);  // reports the end
    }
    endOfCommand();
    return shown;
}

// Skips the rest of the current message. The result of the advance can be ignored: if it closed
// the round, search sees m_state.finished and reports the end.
bool FindEngine::nextMessage() {
    m_inCommand = true;
    (void)syncSearchText();
    (void)advanceMessage();
    bool shown = search(Scope::Onward);
    endOfCommand();
    return shown;
}

bool FindEngine::nextMailbox() {
    m_inCommand = true;
    (void)syncSearchText();
    (void)advanceMailbox();
    bool shown = search(Scope::Onward);
    endOfCommand();
    return shown;
}

// Must be called while the message is still in the mailbox's list, because its index decides the
// correction; a message not found there leaves the indexes alone. A null message stands for the
// whole mailbox.
void FindEngine::noteMessageRemoved(const Mailbox& mailbox, const Summary* message) {
    const std::string directory = DirectoryOf(mailbox.mbxPath);
    std::ptrdiff_t index = message ? IndexOfSummary(mailbox, *message) : -1;
    if (message && m_state.lastHit.lock().get() == message)
        m_state.lastHit.reset();
    if (m_state.currentDirectory == directory && m_state.currentMailbox == mailbox.name) {
        if (!message) {
            (void)advanceMailbox();
            // Within a command the walk is kept, so its limit on visits still holds; outside one
            // it would be left over for the next command.
            if (!m_inCommand)
                m_walk.reset();
        } else if (index >= 0 && static_cast<std::size_t>(index) == m_state.currentIndex) {
            // The following message slides into this index and has to be read from its beginning.
            m_state.textOffset = 0;
        } else if (index >= 0 && static_cast<std::size_t>(index) < m_state.currentIndex) {
            // Removing message 2 while the search stands at 5 makes the same message number 4.
            --m_state.currentIndex;
        }
    }
    if (m_state.startDirectory == directory && m_state.startMailbox == mailbox.name) {
        if (!message) {
            m_state.startIndex = 0;
        } else if (index >= 0 && static_cast<std::size_t>(index) < m_state.startIndex) {
            --m_state.startIndex;
        }
    }
}

// Finds the mailbox by directory and old name, and covers a new name within the same directory.
void FindEngine::noteMailboxRenamed(const std::string& directory, const std::string& oldName,
                                    const std::string& newName) {
    if (m_state.currentDirectory == directory && m_state.currentMailbox == oldName)
        m_state.currentMailbox = newName;
    if (m_state.startDirectory == directory && m_state.startMailbox == oldName)
        m_state.startMailbox = newName;
}

// Finds the mailbox by its table path, so a move to another directory is followed as well. The
// paths are empty until search has opened the mailbox, and an empty one matches nothing.
void FindEngine::noteTocRenamed(const std::string& oldTocPath, const std::string& newTocPath,
                                const std::string& newName) {
    if (!m_currentToc.empty() && m_currentToc == oldTocPath) {
        m_state.currentDirectory = DirectoryOf(newTocPath);
        m_state.currentMailbox = newName;
        m_currentToc = newTocPath;
    }
    if (!m_startToc.empty() && m_startToc == oldTocPath) {
        m_state.startDirectory = DirectoryOf(newTocPath);
        m_state.startMailbox = newName;
        m_startToc = newTocPath;
    }
}

namespace {

std::unique_ptr<FindEngine>& Engine() {
    static std::unique_ptr<FindEngine> engine;
    return engine;
}

}  // namespace

// Null until a host is set, and again after SetFindHost(nullptr); the note functions below then do
// nothing.
FindEngine* CurrentFindEngine() {
    return Engine().get();
}

// Replaces the engine, so the search text and position are lost. The engine keeps a reference to
// the host, which must therefore outlive it or be taken away with a null call first.
void SetFindHost(FindHost* host) {
    Engine().reset();
    if (host)
        Engine() = std::make_unique<FindEngine>(*host);
    // The tree tells of renamed and moved mailboxes through its hook; the
    // search chains itself on once, behind whoever was there first.
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        MailboxTreeHooks& tree = mailboxTreeHooks();
        auto previous = tree.mailboxRenamed;
        // The earlier hook is captured by value and called first. The engine is looked up at each
        // call, so this one hook also serves engines made later.
        tree.mailboxRenamed = [previous](const std::string& oldToc, const std::string& newToc,
                                         const std::string& newName) {
            if (previous)
                previous(oldToc, newToc, newName);
            if (FindEngine* engine = CurrentFindEngine())
                engine->noteTocRenamed(oldToc, newToc, newName);
        };
    }
}

void FindNoteMessageRemoved(const Mailbox& mailbox, const Summary* message) {
    if (FindEngine* engine = CurrentFindEngine())
        engine->noteMessageRemoved(mailbox, message);
}

void FindNoteMailboxRenamed(const std::string& directory, const std::string& oldName,
                            const std::string& newName) {
    if (FindEngine* engine = CurrentFindEngine())
        engine->noteMailboxRenamed(directory, oldName, newName);
}

}  // namespace nollex
