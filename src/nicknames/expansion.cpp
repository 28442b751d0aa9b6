#include "nicknames/expansion.h"

#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "core/notify.h"
#include "core/strings.h"
#include "message/address.h"

namespace nollex {

namespace {

constexpr std::size_t kLongestItem = 255;
// An expansion larger than this is a database that names the same lists
// over and over (each level doubling the last), not an address list anyone
// could send to.
constexpr std::size_t kLargestExpansion = 2 * 1024 * 1024;

bool IsItemSeparator(char c) {
    return c == ',' || c == '\r' || c == '\n';
}

// The end of the item that begins at `at`: the first separator outside
// double quotes and parentheses.
std::size_t ItemEnd(std::string_view text, std::size_t at) {
    int depth = 0;
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (!quoted && depth == 0 && IsItemSeparator(c))
            break;
        if (!quoted && c == '(') {
            ++depth;
        } else if (!quoted && c == ')') {
            if (depth > 0)
                --depth;
        } else if (depth == 0 && c == '"') {
            quoted = !quoted;
        }
    }
    return at;
}

struct Frame {
    NicknamePtr nickname;  // none for the text being expanded
    std::string_view text;
    std::size_t at = 0;
    std::string result;
};

// A sub-result joins its parent. Only line ends inside quotes or
// parentheses reach here (every level joins its items with ", "); each
// becomes a blank, so no line break ever reaches a header field.
void AppendSubResult(std::string& result, std::string_view sub) {
    for (char c : sub) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (!result.empty() && result.back() != ' ' && result.back() != ',')
                result += ' ';
            continue;
        }
        result += c;
    }
}

}  // namespace

std::optional<std::string> ExpandNicknames(std::string_view text, NicknameDatabase& database) {
    if (text.empty())
        return std::string();
    (void)database.LoadIndex();
    std::vector<Frame> stack;
    stack.push_back({nullptr, text, 0, {}});
    stack.back().result.reserve(text.size() + 50);
    std::vector<NicknamePtr> marked;
    auto fail = [&]() -> std::optional<std::string> {
        for (const NicknamePtr& nickname : marked)
            nickname->expanding = false;
        return std::nullopt;
    };
    std::size_t total = 0;
    while (true) {
        Frame& frame = stack.back();
        if (frame.at >= frame.text.size()) {
            if (stack.size() == 1)
                break;
            Frame done = std::move(stack.back());
            stack.pop_back();
            done.nickname->expanding = false;
            AppendSubResult(stack.back().result, done.result);
            continue;
        }
        const std::size_t end = ItemEnd(frame.text, frame.at);
        if (end - frame.at > kLongestItem) {
            (void)ErrorAlert(
                FormatString(Str::Address0100sTooLong, std::string(frame.text.substr(frame.at))));
            return fail();
        }
        const std::string item = TrimmedBlanks(frame.text.substr(frame.at, end - frame.at));
        frame.at = end;
        while (frame.at < frame.text.size() && IsItemSeparator(frame.text[frame.at]))
            ++frame.at;
        if (!frame.result.empty())
            frame.result += ", ";
        total += item.size() + 2;
        if (total > kLargestExpansion || frame.result.size() > kLargestExpansion) {
            (void)ErrorAlert(FormatString(Str::Address0100sTooLong, item));
            return fail();
        }
        NicknamePtr nickname = database.Find(item);
        if (!nickname) {
            frame.result += item;
            continue;
        }
        if (nickname->expanding) {
            (void)ErrorAlert(FormatString(Str::CircularReferenceInSR, nickname->name));
            return fail();
        }
        nickname->expanding = true;
        marked.push_back(nickname);
        if (!nickname->loaded()) {
            const std::string name = nickname->name;
            if (database.LoadTexts(*nickname) < 0) {
                (void)ErrorAlert(FormatString(Str::ErrorReadingNicknameFileWhen, name));
                return fail();
            }
        }
        // The record stays alive in the frame, so the view of its text does.
        const std::string_view addresses = *nickname->addresses;
        stack.push_back({nickname, addresses, 0, {}});
    }
    for (const NicknamePtr& nickname : marked)
        nickname->expanding = false;
    std::string result = std::move(stack.front().result);
    // The text's own items are kept as typed; a line break inside one of
    // their quotes goes the same way as in a nickname.
    if (result.find_first_of("\r\n") != std::string::npos) {
        std::string flat;
        flat.reserve(result.size());
        AppendSubResult(flat, result);
        result = std::move(flat);
    }
    return result;
}

NicknameCompletion CompleteNickname(NicknameDatabase& database, std::string_view prefix) {
    NicknameCompletion found;
    (void)database.LoadIndex();
    for (const NicknamePtr& nickname : database.list()) {
        const std::string_view name = nickname->name;
        if (!StartsWithIgnoringCase(name, prefix))
            continue;
        const std::string_view rest = name.substr(prefix.size());
        if (++found.matches == 1) {
            found.completion = std::string(rest);
            found.firstName = nickname->name;
            continue;
        }
        std::size_t common = 0;
        while (common < found.completion.size() && common < rest.size() &&
               LowerAscii(found.completion[common]) == LowerAscii(rest[common]))
            ++common;
        found.completion.resize(common);
        if (found.completion.empty())
            break;
    }
    return found;
}

FieldEdit FinishNicknameEdit(NicknameDatabase& database, std::string_view field,
                             std::size_t selectionStart, std::size_t selectionEnd, bool expand) {
    FieldEdit edit;
    selectionEnd = std::min(selectionEnd, field.size());
    selectionStart = std::min(selectionStart, selectionEnd);
    const bool selected = selectionStart != selectionEnd;
    // The line that holds the caret, cut at the end of the selection.
    const std::size_t lineStart = [&] {
        const std::size_t lf = selectionStart == 0 ? std::string_view::npos
                                                   : field.find_last_of("\r\n", selectionStart - 1);
        return lf == std::string_view::npos ? 0 : lf + 1;
    }();
    std::size_t prefixStart = selectionStart;
    if (!selected && (prefixStart == 0 || field[prefixStart - 1] != ',')) {
        const std::size_t comma = prefixStart <= lineStart
                                      ? std::string_view::npos
                                      : field.substr(lineStart, prefixStart - lineStart).rfind(',');
        prefixStart = comma == std::string_view::npos ? lineStart : lineStart + comma + 1;
    }
    while (prefixStart < selectionEnd && (field[prefixStart] == ' ' || field[prefixStart] == '\t'))
        ++prefixStart;
    const std::string_view prefix = field.substr(prefixStart, selectionEnd - prefixStart);

    const NicknameCompletion found = CompleteNickname(database, prefix);
    if (found.matches == 0)
        return edit;
    edit.beep = found.matches > 1;
    if (found.matches > 1 && found.completion.empty())
        return edit;
    expand = expand && found.matches == 1;
    if (expand) {
        std::optional<std::string> expansion = ExpandNicknames(found.firstName, database);
        if (!expansion)
            return edit;
        edit.change = true;
        edit.from = prefixStart;
        edit.to = selectionEnd;
        edit.text = std::move(*expansion);
    } else if (selected) {
        edit.change = true;
        edit.from = prefixStart;
        edit.to = selectionEnd;
        edit.text = std::string(prefix) + found.completion;
    } else {
        edit.change = true;
        edit.from = edit.to = selectionEnd;
        edit.text = found.completion;
    }
    return edit;
}

bool CommaBeforeRecipient(std::string_view field, std::size_t caret) {
    std::size_t at = std::min(caret, field.size());
    // The character at the caret first (none at the end of the field), then
    // those before it.
    if (at < field.size()) {
        if (field[at] != ' ' && field[at] != '\t')
            return field[at] != ',';
    }
    while (at > 0) {
        const char c = field[--at];
        if (c == ' ' || c == '\t')
            continue;
        return c != ',';
    }
    return false;
}

std::string AddressesForNewNickname(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        const bool content = std::any_of(text.begin(), text.end(), [](char c) { return c != ' '; });
        if (!joined.empty() && content)
            joined += ", ";
        joined += text;
    }
    RemoveOwnAddresses(joined);
    // One address a line. Quotes protect commas as parentheses do, so
    // "Doe, Jane" <jane@example.org> stays one line.
    std::string lines;
    lines.reserve(joined.size());
    int depth = 0;
    bool quoted = false;
    // Nor does the first line begin with blanks (an own address dropped
    // before it leaves them).
    std::size_t first = 0;
    while (first < joined.size() &&
           (joined[first] == ' ' || joined[first] == '\r' || joined[first] == '\n'))
        ++first;
    for (std::size_t i = first; i < joined.size(); ++i) {
        const char c = joined[i];
        if (c == ',' && depth == 0 && !quoted) {
            lines += "\r\n";
            while (i + 1 < joined.size() &&
                   (joined[i + 1] == ' ' || joined[i + 1] == '\r' || joined[i + 1] == '\n'))
                ++i;
            continue;
        }
        if (!quoted && c == '(') {
            ++depth;
        } else if (!quoted && c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0 && c == '"') {
            quoted = !quoted;
        }
        lines += c;
    }
    return lines;
}

}  // namespace nollex
