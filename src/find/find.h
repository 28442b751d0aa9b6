#pragma once
// Find: searching the message texts, or only the summary columns, of every
// mailbox for a text. A search goes on from one program-wide position: the
// message in front, the selected messages, the rest of that mailbox, then
// every mailbox and folder of the tree in the order of the maps, wrapping
// round once to where it began. A hit opens the message and selects the
// text; the next command continues after it.
//
// The engine knows nothing of windows: a FindHost (the Find window and the
// reading windows in src/ui, the console for `nollex --batch find`, a test)
// tells it what is in front and shows what it found.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "find/text_search.h"
#include "store/mailbox.h"
#include "store/summary.h"

namespace nollex {

struct FindOptions {
    bool matchCase = false;
    bool summariesOnly = false;
};

// What the window in front (behind the Find window) gives the search.
enum class FrontKind { Other, Mailbox, Reading, Composition };
struct FrontContext {
    FrontKind kind = FrontKind::Other;
    MailboxPtr mailbox;  // a mailbox window's mailbox, or a message window's message's
    SummaryPtr message;  // the first selected message, or the message window's
};

// A hit. A text hit has `end` > 0: `start` and `end` are byte positions in
// the field that shows the message (the whole text for a received message,
// the body for an outgoing one), and `text` is the message's text as the
// reading window shows it. A summary hit has start and end 0.
struct FindHit {
    SummaryPtr message;
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view text;         // valid during showHit only
    std::size_t bodyStart = 0;     // where the field begins in `text`
    std::size_t textPosition = 0;  // where the match begins in `text`
    std::string_view column;       // Summaries Only: the column that matched
};

class FindHost {
public:
    virtual ~FindHost() = default;
    virtual FrontContext front() = 0;
    virtual FindOptions options() = 0;
    // The Find window's text field, or none when the window is not open.
    virtual std::optional<std::string> windowText() { return std::nullopt; }
    // Opens the message (bringing its window up) and selects the hit.
    virtual void showHit(const FindHit& hit) = 0;
    // Closes the window showing this message, if one does.
    virtual void closeMessageWindow(Summary& message) { (void)message; }
    // "'%s' not found." or "No more instances of '%s' found.".
    virtual void reportEnd(Str message, const std::string& searchText);
    // The four search commands follow whether there is a search text.
    virtual void searchCommandsEnabled(bool enabled) { (void)enabled; }
};

// Where a search stands, in the fields the program keeps.
struct FindState {
    bool resetPending = true;
    bool foundSinceReset = false;
    bool finished = false;
    std::string currentDirectory;  // ending in '/'
    std::string currentMailbox;
    std::string startDirectory;
    std::string startMailbox;
    std::size_t currentIndex = 0;
    std::size_t startIndex = 0;
    SummaryRef lastHit;
    std::size_t textOffset = 0;  // in the current message's text
};

class FindEngine {
public:
    explicit FindEngine(FindHost& host);
    ~FindEngine();
    FindEngine(const FindEngine&) = delete;
    FindEngine& operator=(const FindEngine&) = delete;

    [[nodiscard]] const FindState& state() const { return m_state; }
    [[nodiscard]] const std::string& searchText() const { return m_searchText; }

    // Sets the search text (Enter Selection, the batch front end): the next
    // command starts afresh from the window in front.
    void setSearchText(std::string_view text);

    // The commands. Each answers whether a hit was shown.
    bool findAgain();
    bool next();
    bool nextMessage();
    bool nextMailbox();

    // Other parts tell the search what changed under it. The message (or,
    // with none, the whole mailbox) is about to leave the mailbox.
    void noteMessageRemoved(const Mailbox& mailbox, const Summary* message);
    void noteMailboxRenamed(const std::string& directory, const std::string& oldName,
                            const std::string& newName);
    // The mailbox tree's form: a table of contents moved or was renamed.
    void noteTocRenamed(const std::string& oldTocPath, const std::string& newTocPath,
                        const std::string& newName);

    // The batch front end: search only this mailbox, from its first message
    // to its last.
    void restrictToMailbox(const std::string& directory, const std::string& name);

    // How long the search runs between two looks at the event queue (tests
    // set 0: before every message).
    void setPumpInterval(std::int64_t milliseconds) { m_pumpInterval = milliseconds; }

private:
    enum class Scope { OneMessage, Onward };
    enum class Continuing { No, Yes };

    // 1 when the text of the Find window changed to a non-empty one.
    int syncSearchText();
    bool positionFromFront(Continuing continuing);
    bool advanceMessage();
    bool advanceMailbox();
    bool search(Scope scope);
    // The message loop over one mailbox: 1 a hit, 0 the mailbox ran out, -1
    // the round is complete, -2 Escape.
    int searchMailbox(Mailbox& mailbox, Scope scope, const SearchPattern& pattern,
                      bool summariesOnly);
    // Searches one message from textOffset: whether it showed a hit.
    bool searchMessage(const SummaryPtr& message, const SearchPattern& pattern, bool summariesOnly);
    bool isStartMailbox() const;
    void showHit(const FindHit& hit);
    void endOfCommand();

    FindHost& m_host;
    FindState m_state;
    std::string m_searchText;
    struct Walk;
    std::unique_ptr<Walk> m_walk;  // the mailboxes of this command's round
    std::optional<std::pair<std::string, std::string>> m_onlyMailbox;
    // The tables of contents of the current and the start mailbox, once
    // opened: a rename is told by path.
    std::string m_currentToc, m_startToc;
    SummaryRef m_currentMessage;  // the message at currentIndex when last seen
    std::int64_t m_lastPump = 0;
    std::int64_t m_pumpInterval = 15;
    std::int64_t m_progressAt = 0;  // when the progress display opens; 0: not set
    bool m_progressShown = false;
    bool m_inCommand = false;
};

// The program's search, for the windows' commands and the notifications.
// None until a host is installed.
[[nodiscard]] FindEngine* CurrentFindEngine();
void SetFindHost(FindHost* host);  // nullptr ends the search (shut-down)

// Called by the code that removes messages and mailboxes (see the engine).
void FindNoteMessageRemoved(const Mailbox& mailbox, const Summary* message);
void FindNoteMailboxRenamed(const std::string& directory, const std::string& oldName,
                            const std::string& newName);

// Whether a message's text is UTF-8 for case folding: it declares utf-8, or
// declares no charset (or us-ascii) and its bytes are well-formed UTF-8.
[[nodiscard]] TextKind TextKindOf(std::string_view text);

}  // namespace nollex
