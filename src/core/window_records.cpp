#include "core/window_records.h"

#include <charconv>

#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"

namespace nollex {

namespace {

constexpr int kMailbox = 1, kMailboxWithSelection = 2, kReading = 3, kComposition = 4,
              kSignature = 7, kTextFile = 13;

bool IsMailboxKind(int kind) {
    return kind >= kMailbox && kind <= kComposition;
}

bool IsMessageKind(int kind) {
    return kind == kReading || kind == kComposition;
}

// The kinds reopened with no object of their own: Find, Mailboxes,
// Nicknames, Ph and Filters. The filter report and the trace window show
// what happened in the last session and are not reopened.
bool IsPlainKind(int kind) {
    return kind == 5 || kind == 6 || kind == 8 || kind == 9 || kind == 10;
}

// The next comma-separated token of `rest`, which loses it and its comma.
std::string_view NextToken(std::string_view& rest) {
    const std::size_t comma = rest.find(',');
    std::string_view token = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    return token;
}

// A whole token of decimal digits (blanks around it allowed, as a hand-edited
// file may have them); none for anything else, so "3x" or "-1" never pass
// as a number.
template <class Number>
std::optional<Number> ParseNumber(std::string_view token) {
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
        token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
        token.remove_suffix(1);
    if (token.empty() || token.front() < '0' || token.front() > '9')
        return std::nullopt;
    Number value{};
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

// The stored state number kept to its two bits; both bits together are no
// state a window can have, and such an entry opens normal.
RecordedState StateOf(int stored) {
    switch (stored & 192) {
        case 64:
            return RecordedState::Maximized;
        case 128:
            return RecordedState::Minimized;
        default:
            return RecordedState::Normal;
    }
}

// A relative directory from the file ('\' or '/' after each folder) in the
// form kept in memory, or none when it could lead out of the mail directory
// (an absolute path, "." or ".." components, empty components).
std::optional<std::string> RelativeDirectory(std::string_view stored) {
    std::string directory = FromStoredPath(stored);
    if (directory.empty())
        return directory;
    if (directory.front() == '/')
        return std::nullopt;
    if (directory.back() != '/')
        directory += '/';
    std::string_view rest = directory;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
    return directory;
}

}  // namespace

std::string FormatWindowRecord(const WindowRecord& record) {
    std::string value =
        std::to_string(record.kind) + ',' + std::to_string(static_cast<int>(record.state));
    if (IsMailboxKind(record.kind)) {
        value += ',' + ToStoredPath(record.directory) + ',' + record.mailbox;
        if (IsMessageKind(record.kind))
            value += ',' + std::to_string(record.index);
    } else if (record.kind == kSignature) {
        value += record.signature == 2 ? ",2" : ",1";
    } else if (record.kind == kTextFile) {
        value += ',' + record.path;
    }
    return value;
}

std::optional<WindowRecord> ParseWindowRecord(std::string_view value) {
    if (value.size() > kMaxWindowRecord)
        return std::nullopt;
    std::string_view rest = value;
    const std::optional<int> kind = ParseNumber<int>(NextToken(rest));
    if (!kind)
        return std::nullopt;
    const std::optional<int> state = ParseNumber<int>(NextToken(rest));
    if (!state)
        return std::nullopt;

    WindowRecord record;
    record.kind = *kind;
    record.state = StateOf(*state);
    if (IsMailboxKind(*kind)) {
        if (rest.empty() || rest.find(',') == std::string_view::npos)
            return std::nullopt;
        std::optional<std::string> directory = RelativeDirectory(NextToken(rest));
        if (!directory)
            return std::nullopt;
        record.directory = std::move(*directory);
        // A mailbox's name may itself hold commas: it runs to the end, or for
        // a message to the last comma, before which stands the index.
        std::string_view name = rest;
        if (IsMessageKind(*kind)) {
            const std::size_t comma = rest.rfind(',');
            if (comma == std::string_view::npos)
                return std::nullopt;
            const std::optional<std::size_t> index =
                ParseNumber<std::size_t>(rest.substr(comma + 1));
            if (!index)
                return std::nullopt;
            record.index = *index;
            name = rest.substr(0, comma);
        }
        if (name.empty() || name.find_first_of("\r\n") != std::string_view::npos)
            return std::nullopt;
        record.mailbox = std::string(name);
        return record;
    }
    if (*kind == kSignature) {
        record.signature = ParseNumber<int>(NextToken(rest)) == 2 ? 2 : 1;
        return record;
    }
    if (*kind == kTextFile) {
        // Only an absolute path: a relative one would depend on the
        // directory the program happens to be started in.
        if (!IsAbsolutePath(rest) || rest.find('\0') != std::string_view::npos)
            return std::nullopt;
        record.path = std::string(rest);
        return record;
    }
    if (IsPlainKind(*kind))
        return record;
    return std::nullopt;
}

std::vector<WindowRecord> ReadWindowRecords() {
    const std::string section = GetString(Str::OpenWindowsSection);
    std::vector<WindowRecord> records;
    for (int n = 1;; ++n) {
        std::optional<std::string> value =
            ReadProfileString(section, FormatString(Str::OpenWindowKey, n));
        if (!value || value->empty())
            break;
        if (std::optional<WindowRecord> record = ParseWindowRecord(*value))
            records.push_back(std::move(*record));
    }
    return records;
}

void WriteWindowRecords(const std::vector<WindowRecord>& records) {
    const std::string section = GetString(Str::OpenWindowsSection);
    (void)DeleteProfileSection(section);
    int n = 1;
    for (const WindowRecord& record : records) {
        const std::string value = FormatWindowRecord(record);
        // What could not be read back, or would break the line, is not written.
        if (value.size() > kMaxWindowRecord || value.find_first_of("\r\n") != std::string::npos)
            continue;
        if (WriteProfileString(section, FormatString(Str::OpenWindowKey, n), value))
            ++n;
    }
}

}  // namespace nollex
