#pragma once
// Filters: an ordered list of rules kept in "filters.pce" in the mail
// directory, and their application to messages at three moments (after a
// mail check to the new messages of In, after a send to each sent message,
// and to the messages the user picks).
//
// A rule applies to incoming, outgoing or manually filtered messages; it
// tests one or two header fields or the body (joined by a conjunction), and
// when it matches it changes the subject shown, raises or lowers the
// priority, and moves or copies the message to a mailbox. The rules are
// tried in order; a rule that moves the message ends the rules for it.
//
// The file is outside input: its lines may be of any length, a destination
// is a plain path inside the mail directory (no "..", not absolute), and a
// line this program does not understand is reported once and written back
// unchanged at the next save unless the user agreed to drop it.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/mailbox.h"

namespace nollex {

enum class FilterVerb : std::uint16_t {
    Contains = 0,
    DoesNotContain = 1,
    Is = 2,
    IsNot = 3,
    StartsWith = 4,
    EndsWith = 5,
    Appears = 6,
    DoesNotAppear = 7,
};
constexpr std::size_t FilterVerbCount = 8;
enum class FilterConjunction : std::uint16_t { Ignore = 0, And = 1, Or = 2, Unless = 3 };
constexpr std::size_t FilterConjunctionCount = 4;

enum FilterKind : std::uint8_t { FilterIncoming = 1, FilterOutgoing = 2, FilterManual = 4 };

struct FilterTest {
    std::string header;  // a field name ("Subject:"), or one of the special choices
    FilterVerb verb = FilterVerb::Contains;
    std::string value;
    friend bool operator==(const FilterTest&, const FilterTest&) = default;
};

enum class FilterTransfer : std::uint16_t { None = 0, Move = 2, Copy = 3 };

struct FilterRule {
    std::string name;
    std::uint8_t applies = 0;  // FilterKind bits
    FilterTest tests[2];
    FilterConjunction conjunction = FilterConjunction::Ignore;
    std::string makeSubject;     // "&" stands for the old subject
    std::uint16_t priority = 0;  // 0 no change, 1 raise, 2 lower
    FilterTransfer transfer = FilterTransfer::None;
    std::string destination;  // relative to the mail directory, '/' separated
    // Lines of the rule this program does not understand, written back as
    // they stand.
    std::vector<std::string> unknownLines;
    friend bool operator==(const FilterRule&, const FilterRule&) = default;
};

// The limits of the stored fields.
constexpr std::size_t FilterNameLimit = 31;
constexpr std::size_t FilterTextLimit = 63;

// The special header choices, as shown (UTF-8); the file holds them in the
// 8-bit form (0xAB ... 0xBB), and either form is read.
[[nodiscard]] std::string AnyHeaderChoice();
[[nodiscard]] std::string BodyChoice();
// To and Cc.
[[nodiscard]] std::string AnyRecipientChoice();

// The label derived from the first test.
[[nodiscard]] std::string DeriveRuleName(const FilterRule& rule);

// The file's text and back. `unknown` gets the lines that were not
// understood (also kept in the rules); `leading` the ones before the first
// rule.
[[nodiscard]] std::vector<FilterRule> ParseFilterText(std::string_view text,
                                                      std::vector<std::string>* unknown = nullptr,
                                                      std::vector<std::string>* leading = nullptr);
[[nodiscard]] std::string FormatFilterText(std::span<const FilterRule> rules,
                                           std::span<const std::string> leading = {});

// The program's one list of rules: loaded on first use, kept loaded.
struct FilterList {
    std::vector<FilterRule> rules;
    std::vector<std::string> leadingLines;  // kept unknown lines before the first rule
    bool loaded = false;
    bool changed = false;  // the Filters window's mark
};
FilterList& filterList();
// 1, or -1 when the file exists but cannot be read (reported). A missing
// file is an empty list. Unknown lines: one alert, which asks whether to
// drop them at the next save.
int LoadFilters();
// Through a temporary file, fsync and rename. 1 or -1 (reported).
int SaveFilters();
[[nodiscard]] bool FiltersLoaded();
// Forgets the list (the file is read again at the next use).
void DiscardFilters();
// A mailbox file moved: every rule that pointed at the old path points at
// the new one (paths relative to the mail directory or absolute).
void RenameFilterDestination(const std::string& oldMbxPath, const std::string& newMbxPath);

// The destination's directory and display name, looked up from its path;
// false when the path is not a mailbox of the tree.
[[nodiscard]] bool FilterDestinationPlace(const FilterRule& rule, std::string& directory,
                                          std::string& name);
// The relative path of a mailbox of the tree, as a rule stores it.
[[nodiscard]] std::string FilterDestinationFor(const std::string& directory,
                                               const std::string& name);

// Matching, on the message's whole text (separator line excluded) turned
// to lower case once.
[[nodiscard]] bool RuleMatches(const FilterRule& rule, std::string_view lowerText);
[[nodiscard]] std::string LowerMessageText(std::string_view text);

// One run over messages.
class FilterRun {
public:
    explicit FilterRun(FilterKind kind);
    ~FilterRun();  // ends the run (EndFilterRun) if End was not called
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

    // 1 when a rule moved the message out of its mailbox, otherwise 0.
    int filter(Summary& summary);
    // Shows the results (the destination windows, or the report lines).
    void end();

    [[nodiscard]] std::size_t matched() const { return m_matched; }
    [[nodiscard]] std::int64_t bytesRead() const { return m_bytesRead; }

private:
    bool readText(Summary& summary, std::string& text);

    FilterKind m_kind;
    std::vector<std::string> m_touchedToc;  // touched mailboxes, in order, by table path
    std::vector<std::string> m_touchedNames;
    std::string m_openPath;  // the message file m_file has open
    struct File;
    std::unique_ptr<File> m_file;
    struct Rules;  // the rules as they were when the run began, made ready to match
    std::unique_ptr<Rules> m_rules;
    std::string m_text;
    std::size_t m_matched = 0;
    std::int64_t m_bytesRead = 0;
    bool m_ended = false;
};

// The filter command on messages the caller picked (the front window's
// selection): a manual run. The number of messages moved away.
std::size_t FilterMessages(const std::vector<SummaryPtr>& messages);

// What the windows do at the end of a run. Empty hooks: nothing is opened,
// and the report lines are only kept in filterReportText().
struct FilterHooks {
    // OpenInMailbox on: open (or redraw) the window of a touched mailbox.
    std::function<void(Mailbox&)> showMailbox;
    // The report text grew (the Filter Report window shows it).
    std::function<void(const std::string& added)> reportAdded;
    // A touched mailbox's window, redrawn.
    std::function<void(Mailbox&)> redrawMailbox;
};
FilterHooks& filterHooks();
// Everything the runs reported since the program started.
[[nodiscard]] const std::string& filterReportText();

// The three moments. Incoming: the new messages of In after a check; true
// when at least one stayed in In. Outgoing: a pass from the first sent
// message to the end of the send run; true when the rules moved it.
bool FilterIncomingMail(Mailbox& in, const std::vector<SummaryPtr>& added);
void BeginOutgoingFilters();
bool FilterSentMessage(Mailbox& out, const SummaryPtr& sent);
void EndOutgoingFilters();

// Batch: `filter MAILBOX` (a manual run over the whole mailbox, the report
// printed) and `filters` (list the rules).
[[nodiscard]] int RunBatchFilter(std::span<const std::string> arguments);
[[nodiscard]] int RunBatchFilters(std::span<const std::string> arguments);

}  // namespace nollex
