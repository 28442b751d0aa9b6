/*
 * Reads mail filter rules from a text file in the data directory, keeps them in one shared list,
 * and applies them to messages. Parsing and formatting mirror each other, so lines the parser does
 * not understand can survive a load and a save. Matching works on lower-case message text: a
 * rule's two tests are prepared first, then tried and joined by the rule's conjunction. FilterRun
 * does the work: its constructor copies the rules for one kind of run, filter() takes one message
 * through them, and end() shows or reports the mailboxes that received messages. The manual,
 * incoming, outgoing and batch entry points drive such a run.
 */
#include "filters/filters.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/app.h"
#include "core/ascii.h"
#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/dates.h"
#include "store/mailbox_file.h"
#include "store/mailbox_tree.h"
#include "store/transfer.h"

namespace nollex {

// ---- Texts ------------------------------------------------------------------

namespace {

// Indexed by the number of a FilterVerb. The parser casts the index back to the enum and the
// writer indexes by the enum, so the order here must follow the enum's order.
constexpr Str kVerbKeywords[FilterVerbCount] = {
    Str::FilterVerbContains, Str::FilterVerbNotContains, Str::FilterVerbIs,
    Str::FilterVerbIsNot,    Str::FilterVerbStarts,      Str::FilterVerbEnds,
    Str::FilterVerbAppears,  Str::FilterVerbNotAppears,
};
// The wording RunBatchFilters prints for a verb, in the same order as kVerbKeywords. It does not
// take part in reading or writing the file.
constexpr Str kVerbLabels[FilterVerbCount] = {
    Str::FilterLabelContains, Str::FilterLabelNotContains, Str::FilterLabelIs,
    Str::FilterLabelIsNot,    Str::FilterLabelStarts,      Str::FilterLabelEnds,
    Str::FilterLabelAppears,  Str::FilterLabelNotAppears,
};
// Indexed by the number of a FilterConjunction, under the same order rule as the verbs.
constexpr Str kConjunctionKeywords[FilterConjunctionCount] = {
    Str::FilterConjunctionIgnore, Str::FilterConjunctionAnd, Str::FilterConjunctionOr,
    Str::FilterConjunctionUnless};

std::string_view Text(Str id) {
    return StringText(Id(id));
}

// The special choices in the file's 8-bit form: the guillemets as the
// bytes 0xAB and 0xBB.
std::string EightBit(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // In UTF-8 a guillemet is 0xC2 followed by 0xAB or 0xBB, and the second byte equals the
        // 8-bit code. Dropping the 0xC2 is therefore the whole conversion: C2 AB becomes AB. Other
        // bytes pass unchanged, including a 0xC2 at the very end.
        if (static_cast<unsigned char>(utf8[i]) == 0xC2 && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) == 0xAB ||
             static_cast<unsigned char>(utf8[i + 1]) == 0xBB)) {
            out += utf8[++i];
        } else {
            out += utf8[i];
        }
    }
    return out;
}

// Accepts both forms of the choice, because a header may come from memory (UTF-8) or straight from
// the file (8-bit).
bool IsSpecial(std::string_view header, Str id) {
    std::string_view utf8 = Text(id);
    return EqualIgnoringCase(header, utf8) || EqualIgnoringCase(header, EightBit(utf8));
}

// A header as kept in memory: the special choices in their UTF-8 form.
std::string HeaderFromFile(std::string_view text) {
    for (Str id : {Str::AnyHeaderChoice, Str::BodyChoice, Str::AnyRecipientChoice}) {
        if (IsSpecial(text, id))
            return std::string(Text(id));
    }
    return std::string(text);
}

// The reverse of HeaderFromFile. A special choice typed in another letter case is written in the
// string table's spelling; an ordinary header goes out as it is.
std::string HeaderToFile(const std::string& header) {
    for (Str id : {Str::AnyHeaderChoice, Str::BodyChoice, Str::AnyRecipientChoice}) {
        if (IsSpecial(header, id))
            return EightBit(Text(id));
    }
    return header;
}

// At most `limit` bytes, never ending inside a UTF-8 character.
std::string Cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    // text[n] is the first byte to be dropped. While it is a continuation byte (binary 10xxxxxx),
    // the cut would split a character, so it moves back. With limit 4, "abcé" has bytes 61 62 63
    // C3 A9: text[4] is A9, so n becomes 3, where C3 starts a character, and "abc" is returned.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n));
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A destination read from the file: a relative path of plain names.
bool SafeRelativePath(std::string_view path) {
    // Destinations are appended to the data directory, so a path must not be able to leave it. A
    // NUL is refused because C file calls would end the path there.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos)
        return false;
    if (path.size() >= 2 && path[1] == ':')
        return false;  // a drive letter
    std::size_t start = 0;
    // The bound is <= so that a trailing slash still yields a last, empty part: for "a/" start
    // reaches 2, the size, and the empty part is refused. "a//b" fails in the same way at its
    // middle part.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view part =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

}  // namespace

std::string AnyHeaderChoice() {
    return std::string(Text(Str::AnyHeaderChoice));
}
std::string BodyChoice() {
    return std::string(Text(Str::BodyChoice));
}
std::string AnyRecipientChoice() {
    return std::string(Text(Str::AnyRecipientChoice));
}

// Names a rule after its first test only. A header "Subject:" with value "offer" gives
// "Subject:offer"; a value without a header gives ":offer"; with neither, the name is the Untitled
// text.
std::string DeriveRuleName(const FilterRule& rule) {
    const FilterTest& first = rule.tests[0];
    if (!first.header.empty())
        return Cut(first.header + first.value, FilterNameLimit);
    if (!first.value.empty())
        return Cut(":" + first.value, FilterNameLimit);
    return GetString(Str::Untitled);
}

// ---- The file ---------------------------------------------------------------

std::vector<FilterRule> ParseFilterText(std::string_view text, std::vector<std::string>* unknown,
                                        std::vector<std::string>* leading) {
    // Numbers the entries of keys below, so both lists must keep the same order. That order also
    // decides matches, since the search stops at the first keyword that fits.
    enum Key {
        Rule,
        Incoming,
        Outgoing,
        Manual,
        Raise,
        Lower,
        Transfer,
        CopyInstead,
        Subject,
        Header,
        Verb,
        Value,
        Conjunction,
        KeyCount
    };
    constexpr Str keys[KeyCount] = {
        Str::FilterKeyRule,       Str::FilterKeyIncoming,    Str::FilterKeyOutgoing,
        Str::FilterKeyManual,     Str::FilterKeyRaise,       Str::FilterKeyLower,
        Str::FilterKeyTransfer,   Str::FilterKeyCopyInstead, Str::FilterKeySubject,
        Str::FilterKeyHeader,     Str::FilterKeyVerb,        Str::FilterKeyValue,
        Str::FilterKeyConjunction};
    std::vector<FilterRule> rules;
    // Which of the current rule's two tests the header, verb and value lines fill. A rule line
    // sets it to 0 and a conjunction line to 1, so the meaning of those lines depends on their
    // position.
    std::size_t test = 0;
    // Saves a line that could not be used where FormatFilterText will write it again: with the
    // latest rule, or in the leading lines when no rule has begun. `unknown` additionally collects
    // it for the message to the user.
    auto keep = [&](std::string_view line) {
        if (unknown)
            unknown->emplace_back(line);
        if (rules.empty()) {
            if (leading)
                leading->emplace_back(line);
        } else {
            rules.back().unknownLines.emplace_back(line);
        }
    };
    std::size_t at = 0;
    while (at < text.size()) {
        // The last line may lack its line feed; it then runs to the end of the text, and at = end
        // + 1 ends the loop.
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // A CR ends the line's text.
        if (std::size_t cr = line.find('\r'); cr != std::string_view::npos)
            line = line.substr(0, cr);
        if (line.empty())
            continue;
        int key = -1;
        for (int k = 0; k < KeyCount; ++k) {
            std::string_view keyword = Text(keys[k]);
            // A keyword that takes an argument also stands alone, for an
            // empty one whose space an editor dropped.
            if (StartsNoCase(line, keyword) ||
                (keyword.ends_with(' ') &&
                 EqualIgnoringCase(line, keyword.substr(0, keyword.size() - 1)))) {
                key = k;
                break;
            }
        }
        // Before the first rule line there is no rule to fill, so other keywords are kept rather
        // than applied. This check is also what makes `rule` non-null in the cases below, apart
        // from Rule.
        if (key < 0 || (key != Rule && rules.empty()) ||
            line.find('\0') != std::string_view::npos) {
            keep(line);
            continue;
        }
        // The line can be one byte shorter than the keyword when its final space was dropped.
        // Without the min, substr would then start past the end and throw; with it, the argument
        // is empty.
        std::string_view argument = line.substr(std::min(line.size(), Text(keys[key]).size()));
        FilterRule* rule = rules.empty() ? nullptr : &rules.back();
        switch (key) {
            case Rule:
                // Adding a rule can move the vector's storage, so this case goes through
                // rules.back() and leaves the pointer taken above alone.
                rules.emplace_back();
                rules.back().name = Cut(argument, FilterNameLimit);
                test = 0;
                break;
            case Incoming:
                // The three kinds are bits that add up, so one rule can take part in several kinds
                // of run.
                rule->applies |= FilterIncoming;
                break;
            case Outgoing:
                rule->applies |= FilterOutgoing;
                break;
            case Manual:
                rule->applies |= FilterManual;
                break;
            case Raise:
                // Raise and lower share one field, so the later of the two lines wins.
                rule->priority = 1;
                break;
            case Lower:
                rule->priority = 2;
                break;
            case Transfer:
            case CopyInstead: {
                std::string path = FromStoredPath(argument);
                if (!SafeRelativePath(path)) {
                    // Kept as it stands, never used: it could name any file.
                    keep(line);
                    break;
                }
                // One field pair serves both keywords: a later transfer or copy line with a usable
                // path replaces the earlier one.
                rule->transfer = key == Transfer ? FilterTransfer::Move : FilterTransfer::Copy;
                rule->destination = path;
                break;
            }
            case Subject:
                rule->makeSubject = Cut(argument, FilterTextLimit);
                break;
            case Header:
                rule->tests[test].header = HeaderFromFile(Cut(argument, FilterTextLimit));
                break;
            case Value:
                rule->tests[test].value = Cut(argument, FilterTextLimit);
                break;
            case Verb: {
                FilterVerb verb = FilterVerb::Contains;
                bool known = false;
                for (std::size_t v = 0; v < FilterVerbCount; ++v) {
                    if (EqualIgnoringCase(argument, Text(kVerbKeywords[v]))) {
                        verb = static_cast<FilterVerb>(v);
                        known = true;
                    }
                }
                // Reported but not kept. FormatFilterText always writes a verb line and puts kept
                // lines after both tests, so a kept one would be read into the second test at the
                // next load and turn its verb into Contains.
                if (!known && unknown)
                    unknown->emplace_back(line);  // read as "contains"
                rule->tests[test].verb = verb;
                break;
            }
            case Conjunction: {
                FilterConjunction conjunction = FilterConjunction::Ignore;
                bool known = false;
                for (std::size_t c = 0; c < FilterConjunctionCount; ++c) {
                    if (EqualIgnoringCase(argument, Text(kConjunctionKeywords[c]))) {
                        conjunction = static_cast<FilterConjunction>(c);
                        known = true;
                    }
                }
                // Not kept either, because the rule is always written with a conjunction line of
                // its own.
                if (!known && unknown)
                    unknown->emplace_back(line);  // read as "ignore"
                rule->conjunction = conjunction;
                // Header, verb and value lines from here to the next rule line belong to the
                // second test.
                test = 1;
                break;
            }
            default:
                break;
        }
    }
    return rules;
}

std::string FormatFilterText(std::span<const FilterRule> rules,
                             std::span<const std::string> leading) {
    std::string out;
    // Lines end in CR LF; the parser splits at the LF and cuts at the CR.
    auto line = [&out](std::string_view keyword, std::string_view argument = {}) {
        out += keyword;
        out += argument;
        out += "\r\n";
    };
    // Leading lines must come before the first rule line, or the next load would attach them to a
    // rule.
    for (const std::string& kept : leading)
        line(kept);
    for (const FilterRule& rule : rules) {
        // The rule line opens the block, since the parser applies what follows to the latest rule.
        line(Text(Str::FilterKeyRule), rule.name);
        // A transfer without a destination writes no line, so it reads back as no transfer.
        if (rule.transfer != FilterTransfer::None && !rule.destination.empty())
            line(Text(rule.transfer == FilterTransfer::Move ? Str::FilterKeyTransfer
                                                            : Str::FilterKeyCopyInstead),
                 ToStoredPath(rule.destination));
        if (!rule.makeSubject.empty())
            line(Text(Str::FilterKeySubject), rule.makeSubject);
        if (rule.priority == 1)
            line(Text(Str::FilterKeyRaise));
        if (rule.priority == 2)
            line(Text(Str::FilterKeyLower));
        if (rule.applies & FilterIncoming)
            line(Text(Str::FilterKeyIncoming));
        if (rule.applies & FilterOutgoing)
            line(Text(Str::FilterKeyOutgoing));
        if (rule.applies & FilterManual)
            line(Text(Str::FilterKeyManual));
        // Both tests are written even when the conjunction is Ignore, so the second one is not
        // lost. The conjunction line must stand between them, because it is what moves the parser
        // on to the second test.
        for (std::size_t t = 0; t < 2; ++t) {
            if (t == 1)
                line(Text(Str::FilterKeyConjunction),
                     Text(kConjunctionKeywords[static_cast<std::size_t>(rule.conjunction) %
                                               FilterConjunctionCount]));
            line(Text(Str::FilterKeyHeader), HeaderToFile(rule.tests[t].header));
            line(
                Text(Str::FilterKeyVerb),
                Text(
                    kVerbKeywords[static_cast<std::size_t>(rule.tests[t].verb) % FilterVerbCount]));
            line(Text(Str::FilterKeyValue), rule.tests[t].value);
        }
        // Placed before the next rule line, so the parser gives these lines back to the same rule.
        for (const std::string& kept : rule.unknownLines)
            line(kept);
    }
    return out;
}

// The one list that loading, saving, the runs and the batch commands share. It is handed out by
// reference and LoadFilters replaces its contents, so references to its rules do not outlive a
// load.
FilterList& filterList() {
    static FilterList list;
    return list;
}

bool FiltersLoaded() {
    return filterList().loaded;
}

void DiscardFilters() {
    // Drops the rules in memory, including changes that were not saved. The file is not touched.
    filterList() = {};
}

int LoadFilters() {
    // Returns 1 on success and -1 when the file exists but cannot be opened or read. The old list
    // goes first, along with unsaved changes, so after a failure the list is empty.
    FilterList& list = filterList();
    list = {};
    // Set before reading, so callers that check FiltersLoaded() do not try a failed file again for
    // each use.
    list.loaded = true;
    const std::string path = FindIgnoringCase(dataDirectory(), Text(Str::FiltersFileName));
    // No file is not an error: it means there are no rules yet.
    if (!FileExists(path))
        return 1;
    BufferedFile file(64 * 1024);
    if (file.Open(path, ModeRead) < 0)
        return -1;
    std::string text;
    std::int64_t size = file.Size();
    if (size > 0) {
        text.resize(static_cast<std::size_t>(size));
        if (file.ReadBytes(text.data(), text.size()) < 0)
            return -1;
    }
    (void)file.Close();
    std::vector<std::string> unknown;
    list.rules = ParseFilterText(text, &unknown, &list.leadingLines);
    if (!unknown.empty()) {
        // Only the first unusable line is quoted, cut to 80 bytes, next to the count of all of
        // them.
        std::string first = Cut(unknown.front(), 80);
        int answer = Alert(FormatString(Str::FiltersUnusableLines, static_cast<int>(unknown.size()),
                                        first.c_str()),
                           GetString(Str::KeepLines), GetString(Str::DropLines));
        // Answer 2 is the drop choice. With the other answer the kept lines stay in the list and
        // SaveFilters writes them back.
        if (answer == 2) {
            list.leadingLines.clear();
            for (FilterRule& rule : list.rules)
                rule.unknownLines.clear();
            // The file changes at the next save, as the user chose.
            list.changed = true;
        }
    }
    return 1;
}

int SaveFilters() {
    FilterList& list = filterList();
    const std::string path = FindIgnoringCase(dataDirectory(), Text(Str::FiltersFileName));
    ReplacementFile file(path);
    if (!file.ok())
        return -1;
    std::string text = FormatFilterText(list.rules, list.leadingLines);
    // The save counts only after Commit succeeds. On any earlier failure `changed` keeps its
    // value, so unsaved changes are still known as such.
    if (file.file().WriteBytes(text) < 0 || file.Commit() < 0)
        return -1;
    list.changed = false;
    return 1;
}

// Makes the rules follow a mailbox file that has been renamed or moved. Without this, they would
// go on naming the old path.
void RenameFilterDestination(const std::string& oldMbxPath, const std::string& newMbxPath) {
    if (!FiltersLoaded() && LoadFilters() < 0)
        return;
    const std::string root = dataDirectory();
    // Rules store paths relative to the data directory. With root "/data/", "/data/Lists/a.mbx"
    // becomes "Lists/a.mbx"; a path outside the root stays whole.
    auto relative = [&root](const std::string& path) {
        return path.starts_with(root) ? path.substr(root.size()) : path;
    };
    std::string from = relative(oldMbxPath);
    std::string to = relative(newMbxPath);
    bool changed = false;
    for (FilterRule& rule : filterList().rules) {
        if (rule.transfer != FilterTransfer::None && EqualIgnoringCase(rule.destination, from)) {
            rule.destination = to;
            changed = true;
        }
    }
    if (!changed)
        return;
    // The Filters window with unsaved changes saves when the user says so.
    if (filterList().changed)
        return;
    (void)SaveFilters();
}

bool FilterDestinationPlace(const FilterRule& rule, std::string& directory, std::string& name) {
    // Checked again here because a destination can also be set in memory, without passing through
    // the parser.
    if (rule.destination.empty() || !SafeRelativePath(rule.destination))
        return false;
    // Plain joining works because the destination never starts with a slash; the data directory
    // has to end in one.
    std::string path = dataDirectory() + rule.destination;
    directory = DirectoryOf(path);
    // The file name is looked up ignoring case, so a rule still finds its mailbox when the letter
    // case on disk differs.
    std::string file = FileNameOf(FindIgnoringCase(directory, FileNameOf(path)));
    std::optional<std::string> mapped = MapFileToName(directory + file, PathKind::File);
    // On this path `directory` has been filled already, so callers must look at the result before
    // using either output.
    if (!mapped)
        return false;
    name = *mapped;
    return true;
}

std::string FilterDestinationFor(const std::string& directory, const std::string& name) {
    // The reverse of FilterDestinationPlace: from a mailbox's place to the relative path a rule
    // stores. Empty when the name has no file or the file lies outside the data directory, which a
    // rule cannot express.
    std::optional<std::string> file = MapNameToFile(directory, name);
    if (!file)
        return {};
    std::string path = directory + *file;
    const std::string& root = dataDirectory();
    return path.starts_with(root) ? path.substr(root.size()) : std::string();
}

// ---- Matching ---------------------------------------------------------------

std::string LowerMessageText(std::string_view text) {
    // Changes ASCII letters only. Bytes of multi-byte characters stay as they are, so the length
    // does not change, but letters such as É and é remain different in matching.
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

namespace {

// Answers the positive question for both verbs of a pair, for example Contains for DoesNotContain
// as well. TestMatches does the negation, once it has looked at all the fields concerned. Subject
// and value must both be lower case.
bool VerbHolds(FilterVerb verb, std::string_view subject, std::string_view value) {
    switch (verb) {
        case FilterVerb::Contains:
        case FilterVerb::DoesNotContain:
            return value.empty() || subject.find(value) != std::string_view::npos;
        case FilterVerb::Is:
        case FilterVerb::IsNot:
            return subject == value;
        case FilterVerb::StartsWith:
            return subject.starts_with(value);
        case FilterVerb::EndsWith:
            return value.size() < subject.size() && subject.ends_with(value);
        case FilterVerb::Appears:
        // Being called at all means that the field was found, which is all these two verbs ask.
        case FilterVerb::DoesNotAppear:
            return true;
    }
    return false;
}

bool Negated(FilterVerb verb) {
    return verb == FilterVerb::DoesNotContain || verb == FilterVerb::IsNot ||
           verb == FilterVerb::DoesNotAppear;
}

// The header's end: the first empty line (the whole text when none).
std::size_t HeaderEnd(std::string_view text) {
    // Returns the position of the empty line itself. In "a: 1\r\n\r\nhi" the first line ends with
    // the LF at 5, and position 6 holds a CR, so the result is 6. Text that begins with an empty
    // line has no header and gives 0.
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\r' || text[at] == '\n')
            return at;
        std::size_t lf = text.find('\n', at);
        if (lf == std::string_view::npos)
            return text.size();
        at = lf + 1;
    }
    return text.size();
}

std::string_view BodyOf(std::string_view text) {
    std::size_t end = HeaderEnd(text);
    if (end >= text.size())
        return {};
    // Skips the empty line found by HeaderEnd. In the example there, the LF after 6 is at 7, so
    // the body starts at 8 with "hi". A message without an empty line has an empty body.
    std::size_t lf = text.find('\n', end);
    return lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
}

}  // namespace

// A test with its texts in the form matching needs: made once per run.
struct PreparedTest {
    // Where the test looks. Only Field uses `name`; the other scopes leave it empty.
    enum class Scope { Field, AnyHeader, AnyRecipient, Body } scope = Scope::Field;
    FilterVerb verb = FilterVerb::Contains;
    std::string value;  // lower case
    std::string name;   // the field name, lower case, without its colon
};

namespace {

PreparedTest Prepare(const FilterTest& test) {
    PreparedTest prepared;
    prepared.verb = test.verb;
    prepared.value = LowerMessageText(test.value);
    // The special choices are tried first, since anything else is taken as a field name.
    if (IsSpecial(test.header, Str::BodyChoice)) {
        prepared.scope = PreparedTest::Scope::Body;
    } else if (IsSpecial(test.header, Str::AnyHeaderChoice)) {
        prepared.scope = PreparedTest::Scope::AnyHeader;
    } else if (IsSpecial(test.header, Str::AnyRecipientChoice)) {
        prepared.scope = PreparedTest::Scope::AnyRecipient;
    } else {
        // A rule header names a field by its name; the colon is optional.
        std::string_view wanted = test.header;
        // Removes colons and spaces from the end, so "Subject: " and "Subject" both become
        // "subject". An empty header leaves an empty name, which only a line starting with a colon
        // can match.
        while (!wanted.empty() && (wanted.back() == ' ' || wanted.back() == ':'))
            wanted.remove_suffix(1);
        prepared.name = LowerMessageText(wanted);
    }
    return prepared;
}

// Expects lower-case text, as it compares without folding. Walks the header field by field and
// stops at the first tested field for which the positive form of the verb holds, so with repeated
// fields one is enough.
bool TestMatches(const PreparedTest& test, std::string_view text) {
    using Scope = PreparedTest::Scope;
    const std::string_view value = test.value;
    bool result = false;
    if (test.scope == Scope::Body) {
        result = VerbHolds(test.verb, BodyOf(text), value);
    } else {
        std::string_view header = text.substr(0, HeaderEnd(text));
        std::size_t at = 0;
        while (at < header.size() && !result) {
            std::size_t lf = header.find('\n', at);
            std::size_t lineEnd = lf == std::string_view::npos ? header.size() : lf;
            std::string_view first = header.substr(at, lineEnd - at);
            std::size_t next = lf == std::string_view::npos ? header.size() : lf + 1;
            // Continuation lines belong to the field.
            std::size_t fieldEnd = lineEnd;
            // Extends the field over the lines that start with a space or tab and moves `next`
            // past them. The tested text keeps the line breaks between those lines.
            while (next < header.size() && (header[next] == ' ' || header[next] == '\t')) {
                std::size_t more = header.find('\n', next);
                fieldEnd = more == std::string_view::npos ? header.size() : more;
                next = more == std::string_view::npos ? header.size() : more + 1;
            }
            // The colon is sought in the field's first line only, so one in a continuation line
            // cannot be taken for a name. A line without a colon is passed over.
            std::size_t colon = first.find(':');
            if (colon != std::string_view::npos) {
                std::string_view fieldName = first.substr(0, colon);
                bool tested = test.scope == Scope::AnyHeader ||
                              (test.scope == Scope::AnyRecipient &&
                               (fieldName == "to" || fieldName == "cc")) ||
                              (test.scope == Scope::Field && fieldName == test.name);
                if (tested) {
                    // Trims the blanks after the colon and the last CR. In "subject: hi\r\n" the
                    // colon is at 7, start moves from 8 to 9, and stop goes from 12 to 11, leaving
                    // "hi" for the comparison; Is and EndsWith would fail with the CR left in.
                    std::size_t start = at + colon + 1;
                    while (start < fieldEnd && (header[start] == ' ' || header[start] == '\t'))
                        ++start;
                    std::size_t stop = fieldEnd;
                    if (stop > start && header[stop - 1] == '\r')
                        --stop;
                    result = VerbHolds(test.verb, header.substr(start, stop - start), value);
                }
            }
            at = next;
        }
    }
    // Negating after the walk makes a negated verb speak for all tested fields: "does not contain"
    // holds only if none of them contains the value. It also holds when the field is missing.
    return Negated(test.verb) ? !result : result;
}

bool PreparedMatches(const PreparedTest (&tests)[2], FilterConjunction conjunction,
                     std::string_view lowerText) {
    // The second test runs only if it can still change the answer, which may save a search through
    // the whole body. Unless means that the first holds and the second does not.
    bool result = TestMatches(tests[0], lowerText);
    switch (conjunction) {
        case FilterConjunction::Ignore:
            break;
        case FilterConjunction::And:
            if (result)
                result = TestMatches(tests[1], lowerText);
            break;
        case FilterConjunction::Or:
            if (!result)
                result = TestMatches(tests[1], lowerText);
            break;
        case FilterConjunction::Unless:
            if (result)
                result = !TestMatches(tests[1], lowerText);
            break;
    }
    return result;
}

}  // namespace

bool RuleMatches(const FilterRule& rule, std::string_view lowerText) {
    // Prepares the tests on each call, which suits a single question. FilterRun keeps prepared
    // tests instead, because it asks for many messages. The text must already be lower case.
    const PreparedTest tests[2] = {Prepare(rule.tests[0]), Prepare(rule.tests[1])};
    return PreparedMatches(tests, rule.conjunction, lowerText);
}

// ---- Runs -------------------------------------------------------------------

FilterHooks& filterHooks() {
    // Callbacks through which a run reaches the windows. end() tests each one before calling it,
    // so they may be left unset.
    static FilterHooks hooks;
    return hooks;
}

namespace {
std::string& ReportText() {
    // Grows with each reporting run and is not cleared here. RunBatchFilter therefore remembers
    // the length before its run and prints only what was added.
    static std::string text;
    return text;
}
// Batch runs print the report whatever OpenInMailbox says.
bool& ForceReport() {
    static bool force = false;
    return force;
}
std::int64_t MonotonicMilliseconds() {
    // The steady clock does not jump when the system time is set, so differences between two
    // readings can be relied on.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

const std::string& filterReportText() {
    return ReportText();
}

// Owns the descriptor of the mailbox file being read and closes it with the run.
struct FilterRun::File {
    int fd = -1;
    ~File() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct FilterRun::Rules {
    // Holds a copy of the rule, not a reference. filter() serves events between rules, and the
    // shared list may be changed or reloaded meanwhile.
    struct Rule {
        FilterRule rule;
        PreparedTest tests[2];
    };
    std::vector<Rule> rules;  // those that take part in this kind of run
};

FilterRun::FilterRun(FilterKind kind)
    : m_kind(kind), m_file(std::make_unique<File>()), m_rules(std::make_unique<Rules>()) {
    // Paired with PopCursor in end(), which runs once for each run.
    PushWaitCursor();
    // If loading fails, the list is empty and the run simply does nothing.
    if (!FiltersLoaded())
        (void)LoadFilters();
    for (const FilterRule& rule : filterList().rules) {
        if ((rule.applies & kind) != 0)
            m_rules->rules.push_back({rule, {Prepare(rule.tests[0]), Prepare(rule.tests[1])}});
    }
}

FilterRun::~FilterRun() {
    // Covers a run that is left without an explicit end(), so that its report is made and the
    // cursor restored.
    if (!m_ended)
        end();
}

bool FilterRun::readText(Summary& summary, std::string& text) {
    Mailbox* mailbox = summary.mailbox;
    if (mailbox == nullptr || summary.length <= 0)
        return false;
    // The file stays open from one message to the next and is reopened only when the mailbox
    // changes or the last attempt failed.
    if (m_openPath != mailbox->mbxPath || m_file->fd < 0) {
        if (m_file->fd >= 0)
            ::close(m_file->fd);
        m_file->fd = ::open(mailbox->mbxPath.c_str(), O_RDONLY | O_CLOEXEC);
        m_openPath = mailbox->mbxPath;
        if (m_file->fd < 0)
            return false;
    }
    text.resize(static_cast<std::size_t>(summary.length));
    std::size_t done = 0;
    // pread may return fewer bytes than asked for, so reading goes on until the length is reached.
    // An error or an early end of the file fails the message, so no rule is tried on partial text.
    while (done < text.size()) {
        ssize_t n = ::pread(m_file->fd, text.data() + done, text.size() - done,
                            static_cast<off_t>(summary.offset + static_cast<std::int64_t>(done)));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    m_bytesRead += summary.length;
    // Without the separator line, and lower case once for every rule.
    std::size_t lf = text.find('\n');
    // If there is no line feed, the whole text is skipped and the result is empty.
    std::size_t skip = lf == std::string::npos ? text.size() : lf + 1;
    // Shifts and lowers the text in place. `out` never passes `i`, so no byte is overwritten
    // before it is read: with a first line of 7 bytes, text[7] goes to text[0].
    std::size_t out = 0;
    for (std::size_t i = skip; i < text.size(); ++i) {
        char c = text[i];
        text[out++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    text.resize(out);
    return true;
}

// Takes one message through the run's rules in list order. Returns 1 when a move rule ended them
// or the message lost its mailbox, and 0 when the rules ran out or the text could not be read. The
// tests see the text as read at the start, so a subject or priority set by one rule does not
// affect the tests of the next.
int FilterRun::filter(Summary& summary) {
    if (m_rules->rules.empty())
        return 0;
    // The whole message, read once for every rule (never a capped copy).
    if (!readText(summary, m_text))
        return 0;
    // Static, so the pause between two rounds of events is measured across messages and runs.
    // Events are served at most every 50 milliseconds here, which keeps the program responsive
    // without a round for each rule.
    static std::int64_t lastPump = 0;
    bool counted = false;
    for (const Rules::Rule& prepared : m_rules->rules) {
        std::int64_t now = MonotonicMilliseconds();
        if (now - lastPump >= 50) {
            lastPump = now;
            (void)PumpMessages(true);
        }
        if (summary.mailbox == nullptr)
            return 1;  // it went away while events were served
        const FilterRule& rule = prepared.rule;
        if (!PreparedMatches(prepared.tests, rule.conjunction, m_text))
            continue;
        // A message counts once in m_matched, however many rules match it.
        if (!counted) {
            ++m_matched;
            counted = true;
        }
        ProgressMessage(DescribeMessage(summary), -1, -1);
        // A smaller number is a higher priority, so raising subtracts 1. The comparisons stop at
        // the two ends of the range; a message already at PriorityHighest stays there.
        if (rule.priority == 1 && summary.priority > PriorityHighest)
            SetPriority(summary, static_cast<std::uint16_t>(summary.priority - 1));
        if (rule.priority == 2 && summary.priority < PriorityLowest)
            SetPriority(summary, static_cast<std::uint16_t>(summary.priority + 1));
        if (!rule.makeSubject.empty()) {
            std::string subject = rule.makeSubject;
            // The first & stands for the present subject: "[List] &" on a message called "Hi"
            // gives "[List] Hi". Without an & the rule's text replaces the subject entirely.
            if (std::size_t amp = subject.find('&'); amp != std::string::npos)
                subject.replace(amp, 1, summary.subject);
            SetSubject(summary, subject);
        }
        // A rule without a transfer lets the following rules run too.
        if (rule.transfer == FilterTransfer::None || rule.destination.empty())
            continue;
        Mailbox* source = summary.mailbox;
        std::string directory, name;
        MailboxPtr destination;
        if (FilterDestinationPlace(rule, directory, name))
            destination = OpenMailbox(directory, name, OpenScope::Full);
        else
            ErrorAlert(FormatString(Str::FilterDestinationMissing, rule.name.c_str(),
                                    rule.destination.c_str()));
        // A message already in the destination is not transferred to itself. A null destination,
        // from a bad path or a failed open, is passed over here as well.
        if (destination && destination.get() != source) {
            TransferOutcome outcome =
                TransferMessages(*source, *destination, &summary,
                                 {.copy = rule.transfer == FilterTransfer::Copy,
                                  .refresh = false,
                                  .easyOpen = false});
            if (outcome.moved > 0 && std::find(m_touchedToc.begin(), m_touchedToc.end(),
                                               destination->tocPath) == m_touchedToc.end()) {
                // Each mailbox is listed once, whatever number of messages it gets. The two
                // vectors grow together, so the same index gives a mailbox's path and its name in
                // end().
                m_touchedToc.push_back(destination->tocPath);
                m_touchedNames.push_back(destination->name);
            }
        }
        // A transfer rule ends the rules for the message, even when the
        // transfer failed.
        if (rule.transfer == FilterTransfer::Move)
            return 1;
    }
    return 0;
}

void FilterRun::end() {
    // The entry points call this themselves and the destructor checks the same flag, so the report
    // and PopCursor happen once.
    if (m_ended)
        return;
    m_ended = true;
    const bool openWindows = GetSettingBool(SettingId::OpenInMailbox) && !ForceReport();
    if (openWindows) {
        for (const std::string& toc : m_touchedToc) {
            // Paths are kept rather than pointers, because a mailbox may have been unloaded since
            // its transfer; such a mailbox is skipped.
            if (MailboxPtr mailbox = FindLoadedMailbox(toc)) {
                // The trash is only redrawn, never brought up by a filter. The same redraw is used
                // when no showMailbox hook is set.
                if (mailbox->type != MailboxType::Trash && filterHooks().showMailbox)
                    filterHooks().showMailbox(*mailbox);
                else if (filterHooks().redrawMailbox)
                    filterHooks().redrawMailbox(*mailbox);
            }
        }
    } else if (!m_touchedToc.empty()) {
        // One time stamp heads the lines for all mailboxes of the run. A run that transferred
        // nothing adds no report.
        std::string when = FormatTime(Now(), WithDate::Yes);
        std::string added = FormatString(Str::RNSMessagesHave, when.c_str());
        for (std::size_t i = 0; i < m_touchedToc.size(); ++i) {
            added += FormatString(Str::FilterReportMailboxLine, m_touchedNames[i].c_str());
            if (MailboxPtr mailbox = FindLoadedMailbox(m_touchedToc[i]);
                mailbox && filterHooks().redrawMailbox)
                filterHooks().redrawMailbox(*mailbox);
        }
        // Added to the stored text before the hook is called, so a hook that reads
        // filterReportText() finds the new part there.
        ReportText() += added;
        if (filterHooks().reportAdded)
            filterHooks().reportAdded(added);
    }
    m_touchedToc.clear();
    m_touchedNames.clear();
    ProgressHide();
    PopCursor();
}

std::size_t FilterMessages(const std::vector<SummaryPtr>& messages) {
    // Held here: the caller's list may be the mailbox's own, which a move
    // changes under the walk.
    const std::vector<SummaryPtr> walk = messages;
    FilterRun run(FilterManual);
    std::size_t moved = 0;
    for (const SummaryPtr& summary : walk) {
        // The mailbox is tested again at each step, since a message may lose it while earlier ones
        // are filtered and events are served.
        if (summary->mailbox != nullptr)
            moved += static_cast<std::size_t>(run.filter(*summary));
    }
    run.end();
    return moved;
}

// ---- The three moments ------------------------------------------------------

bool FilterIncomingMail(Mailbox& in, const std::vector<SummaryPtr>& list) {
    // A copy for the same reason as in FilterMessages: moving messages out of `in` may change the
    // list passed in.
    const std::vector<SummaryPtr> added = list;
    FilterRun run(FilterIncoming);
    for (const SummaryPtr& summary : added) {
        // Only messages still in `in` are filtered; one that has gone elsewhere meanwhile is left
        // alone.
        if (summary->mailbox == &in)
            (void)run.filter(*summary);
    }
    run.end();
    // Tells the caller whether at least one of the new messages is still in the mailbox after
    // filtering. An empty list gives false.
    return std::any_of(added.begin(), added.end(),
                       [&in](const SummaryPtr& s) { return s->mailbox == &in; });
}

namespace {
// One run kept across several sent messages, so they share the open file and produce a single
// report in EndOutgoingFilters.
std::unique_ptr<FilterRun>& OutgoingRun() {
    static std::unique_ptr<FilterRun> run;
    return run;
}
}  // namespace

void BeginOutgoingFilters() {
    // A run still held from before is ended by its destructor when the new one takes its place.
    OutgoingRun() = std::make_unique<FilterRun>(FilterOutgoing);
}

bool FilterSentMessage(Mailbox& out, const SummaryPtr& sent) {
    // Works without a preceding BeginOutgoingFilters, but the run then started also stays until
    // EndOutgoingFilters, and the wait cursor with it.
    if (!OutgoingRun())
        BeginOutgoingFilters();
    if (!sent || sent->mailbox != &out)
        return false;
    // True when filter() returned 1, after which the caller should not assume that the message is
    // still in `out`.
    return OutgoingRun()->filter(*sent) > 0;
}

void EndOutgoingFilters() {
    if (OutgoingRun())
        OutgoingRun()->end();
    OutgoingRun().reset();
}

// ---- Batch ------------------------------------------------------------------

int RunBatchFilter(std::span<const std::string> arguments) {
    // The result is the exit status: 2 for wrong arguments, 1 when the mailbox or the filters
    // cannot be opened, 0 when the run was made, even if nothing matched.
    if (arguments.size() != 1) {
        std::fputs(FormatString(Str::BatchCommandUsage, GetString(Str::BatchFilter).c_str(),
                                GetString(Str::BatchFilterArguments).c_str())
                       .c_str(),
                   stderr);
        return 2;
    }
    BusyScope busy;
    std::string directory, name;
    if (!ResolveMailboxPlace(arguments[0], directory, name)) {
        std::fputs(FormatString(Str::BatchNoSuchMailbox, arguments[0].c_str()).c_str(), stderr);
        return 1;
    }
    MailboxPtr mailbox = OpenMailbox(directory, name, OpenScope::Full);
    if (!mailbox)
        return 1;
    // Loads the file itself so that a failure can be returned. The FilterRun constructor would
    // ignore it and run without rules.
    if (LoadFilters() < 0)
        return 1;
    // Must be set before run.end(), which reads it to choose the report over opening windows, and
    // is reset once the run is over.
    ForceReport() = true;
    std::size_t before = ReportText().size();
    // A copy, because transfers change the mailbox's own list during the loop.
    std::vector<SummaryPtr> messages = mailbox->summaries;
    std::size_t moved = 0;
    std::size_t matched = 0;
    {
        FilterRun run(FilterManual);
        for (const SummaryPtr& summary : messages) {
            if (summary->mailbox == mailbox.get())
                moved += static_cast<std::size_t>(run.filter(*summary));
        }
        matched = run.matched();
        run.end();
    }
    ForceReport() = false;
    std::fputs(FormatString(Str::BatchFiltered, static_cast<int>(messages.size()),
                            static_cast<int>(matched), static_cast<int>(moved))
                   .c_str(),
               stdout);
    std::string report = ReportText().substr(before);
    std::string lines;
    // CRs are left out so that the lines printed end in a plain line feed.
    for (char c : report) {
        if (c != '\r')
            lines += c;
    }
    std::fputs(lines.c_str(), stdout);
    UnloadAllMailboxes();
    return 0;
}

int RunBatchFilters(std::span<const std::string> arguments) {
    if (!arguments.empty()) {
        std::fputs(FormatString(Str::BatchCommandUsage, GetString(Str::BatchFilters).c_str(),
                                GetString(Str::BatchFiltersArguments).c_str())
                       .c_str(),
                   stderr);
        return 2;
    }
    if (LoadFilters() < 0)
        return 1;
    // Rules are numbered from 0 in file order, which is also the order in which a run applies
    // them.
    int index = 0;
    for (const FilterRule& rule : filterList().rules) {
        std::string applies;
        for (auto [bit, key] : {std::pair{FilterIncoming, Str::FilterKeyIncoming},
                                std::pair{FilterOutgoing, Str::FilterKeyOutgoing},
                                std::pair{FilterManual, Str::FilterKeyManual}}) {
            // Kinds are joined by commas, with no comma before the first.
            if (rule.applies & bit)
                applies += (applies.empty() ? "" : ",") + std::string(Text(key));
        }
        auto describe = [](const FilterTest& test) {
            return test.header + " " +
                   std::string(
                       Text(kVerbLabels[static_cast<std::size_t>(test.verb) % FilterVerbCount])) +
                   " \"" + test.value + "\"";
        };
        std::string tests = describe(rule.tests[0]);
        // The second test is shown only if the conjunction uses it, although the file stores it in
        // any case.
        if (rule.conjunction != FilterConjunction::Ignore)
            tests +=
                " " +
                std::string(Text(kConjunctionKeywords[static_cast<std::size_t>(rule.conjunction) %
                                                      FilterConjunctionCount])) +
                " " + describe(rule.tests[1]);
        std::string actions;
        // Joins the actions with ", ". A rule that does nothing leaves the text empty.
        auto add = [&actions](std::string_view text) {
            actions += (actions.empty() ? "" : ", ") + std::string(text);
        };
        if (!rule.makeSubject.empty())
            add(std::string(Text(Str::FilterKeySubject)) + "\"" + rule.makeSubject + "\"");
        if (rule.priority == 1)
            add(Text(Str::FilterKeyRaise));
        if (rule.priority == 2)
            add(Text(Str::FilterKeyLower));
        if (rule.transfer != FilterTransfer::None)
            add(std::string(Text(rule.transfer == FilterTransfer::Move
                                     ? Str::FilterKeyTransfer
                                     : Str::FilterKeyCopyInstead)) +
                rule.destination);
        std::fputs(FormatString(Str::BatchFilterLine, index++, rule.name.c_str(), applies.c_str(),
                                tests.c_str(), actions.c_str())
                       .c_str(),
                   stdout);
    }
    return 0;
}

}  // namespace nollex
