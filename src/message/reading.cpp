#include "message/reading.h"

#include <algorithm>

#include "core/buffered_file.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "message/html_text.h"
#include "store/mailbox.h"
#include "store/summary.h"

namespace nollex {

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i]))
            return false;
    }
    return true;
}

// The position after the line that begins at `start` (after its LF, or the
// end of the text).
std::size_t NextLine(std::string_view text, std::size_t start) {
    std::size_t lf = text.find('\n', start);
    return lf == std::string_view::npos ? text.size() : lf + 1;
}

// The end of the header field that begins at `start`: its first line and
// every following line that begins with a blank or a tab.
std::size_t FieldEnd(std::string_view text, std::size_t start) {
    std::size_t end = NextLine(text, start);
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
        end = NextLine(text, end);
    }
    return end;
}

// Whether the line at `start` is a header field: a colon comes before the
// line ends.
bool IsFieldLine(std::string_view text, std::size_t start) {
    std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos)
        return false;
    std::size_t lf = text.find('\n', start);
    return lf == std::string_view::npos || colon < lf;
}

// Reads up to `limit` bytes of the summary's message (the whole message
// with a negative limit), separator line included. Reports a failure.
std::optional<std::string> ReadStoredMessage(const Summary& summary, std::int64_t limit) {
    const Mailbox* mailbox = summary.mailbox;
    if (mailbox == nullptr)
        return std::nullopt;
    auto fail = [&]() -> std::optional<std::string> {
        ErrorAlert(FormatString(Str::ErrorInReadingFileS, mailbox->mbxPath.c_str()));
        return std::nullopt;
    };
    BufferedFile file(4096, ReportErrors::No);
    if (file.Open(mailbox->mbxPath, ModeRead) < 0)
        return fail();
    std::int64_t length = std::max<std::int64_t>(summary.length, 0);
    if (limit >= 0)
        length = std::min(length, limit);
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(length));
    if (file.Seek(summary.offset) != summary.offset)
        return fail();
    if (length > 0 && file.ReadBytes(bytes.data(), bytes.size()) != 1)
        return fail();
    return bytes;
}

// Drops the separator line; a text without any line feed gives an empty text.
std::string_view WithoutSeparator(std::string_view bytes) {
    std::size_t lf = bytes.find('\n');
    return lf == std::string_view::npos ? std::string_view{} : bytes.substr(lf + 1);
}

bool HidesHeaders(const Summary& summary, HeaderMode mode) {
    return mode == HeaderMode::AsShown && !IsOutgoingState(summary.state) &&
           (summary.flags & FlagShowAllHeaders) == 0;
}

std::string Shown(const Summary& summary, HeaderMode mode, std::string_view text) {
    return HidesHeaders(summary, mode) ? HideTabooHeaders(text, TabooEntries()) : std::string(text);
}

}  // namespace

std::optional<std::string> LoadMessageText(Summary& summary, HeaderMode mode) {
    std::optional<std::string> bytes = ReadStoredMessage(summary, -1);
    if (!bytes)
        return std::nullopt;
    return Shown(summary, mode, WithoutSeparator(*bytes));
}

std::optional<DisplayedMessage> LoadDisplayText(Summary& summary) {
    if (summary.mailbox == nullptr)
        return std::nullopt;
    std::optional<std::string> bytes = ReadStoredMessage(summary, DisplayLimit);
    if (!bytes)
        return std::nullopt;
    std::string_view text = WithoutSeparator(*bytes);
    bool cut = summary.length > DisplayLimit;
    if (cut) {
        // A cut text ends at a line end, so no line (and no character of
        // it) is shown in part; the alert says how much is really shown.
        if (std::size_t lf = text.rfind('\n'); lf != std::string_view::npos) {
            text = text.substr(0, lf + 1);
        }
        std::string description = DescribeMessage(summary);
        (void)Alert(
            FormatString(Str::TheMessageRNR, description.c_str(),
                         static_cast<int>(text.size() / 1024), static_cast<unsigned>(text.size())),
            GetString(Str::OK));
    }
    DisplayedMessage display;
    display.charset = DeclaredCharset(text);
    display.contentType = DeclaredContentType(text);
    display.text = Shown(summary, HeaderMode::AsShown, text);
    display.cut = cut;
    return display;
}

std::optional<DisplayedMessage> LoadWholeDisplayText(Summary& summary) {
    std::optional<std::string> bytes = ReadStoredMessage(summary, -1);
    if (!bytes)
        return std::nullopt;
    std::string_view text = WithoutSeparator(*bytes);
    DisplayedMessage display;
    // The type and charset are declared in header lines the shown text may hide.
    display.charset = DeclaredCharset(text);
    display.contentType = DeclaredContentType(text);
    display.text = Shown(summary, HeaderMode::AsShown, text);
    return display;
}

std::size_t BodyStart(std::string_view text) {
    if (text.empty())
        return 0;
    std::size_t line = 0;
    while (line < text.size()) {
        if (text[line] == '\r' || text[line] == '\n') {
            std::size_t lf = text.find('\n', line);
            return lf == std::string_view::npos ? text.size() : lf + 1;
        }
        line = NextLine(text, line);
    }
    return text.size();
}

int DisplayLineCount(std::string_view text, int columns) {
    columns = std::max(columns, 1);
    int lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Walk the characters (UTF-8 continuation bytes take no column),
        // remembering the last blank of the display line.
        ++lines;
        int column = 0;
        int afterBlank = -1;  // the column after the last blank of this display line
        for (char c : line) {
            auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 && byte < 0xC0)
                continue;
            int width = c == '\t' ? 8 - column % 8 : 1;
            if (column + width > columns) {
                ++lines;
                if (c == ' ' || c == '\t') {
                    // The line breaks at this blank, which ends it.
                    column = 0;
                    afterBlank = -1;
                    continue;
                }
                // The word after the last blank moves to the new line.
                column = afterBlank >= 0 ? column - afterBlank : 0;
                afterBlank = -1;
            }
            column += width;
            if (c == ' ' || c == '\t')
                afterBlank = column;
        }
    }
    return lines;
}

std::vector<std::string> TabooEntries() {
    std::string list = GetSetting(SettingId::TabooHeaders);
    if (list.empty())
        list = GetString(Str::DefaultTabooHeaders);
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = list.find(',', start);
        entries.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return entries;
}

std::string HideTabooHeaders(std::string_view text, const std::vector<std::string>& entries) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t line = 0;
    while (line < text.size()) {
        if (!IsFieldLine(text, line)) {
            // The header section is over: the rest stays as it is.
            shown.append(text.substr(line));
            break;
        }
        std::size_t end = FieldEnd(text, line);
        std::string_view field = text.substr(line, end - line);
        bool taboo = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
            return StartsWithNoCase(field, entry);
        });
        if (!taboo)
            shown.append(field);
        line = end;
    }
    return shown;
}

std::string DeclaredCharset(std::string_view text) {
    std::string_view header = text.substr(0, BodyStart(text));
    constexpr std::string_view kContentType = "Content-Type:";
    constexpr std::string_view kCharset = "charset";
    std::size_t line = 0;
    while (line < header.size() && IsFieldLine(header, line)) {
        std::size_t end = FieldEnd(header, line);
        std::string_view field = header.substr(line, end - line);
        line = end;
        if (!StartsWithNoCase(field, kContentType))
            continue;
        // The parameters follow semicolons: "text/plain; charset="UTF-8"".
        std::size_t at = field.find(';');
        while (at != std::string_view::npos) {
            std::size_t name = field.find_first_not_of(" \t\r\n", at + 1);
            if (name == std::string_view::npos)
                break;
            if (StartsWithNoCase(field.substr(name), kCharset)) {
                std::size_t equals = field.find_first_not_of(" \t", name + kCharset.size());
                if (equals != std::string_view::npos && field[equals] == '=') {
                    std::size_t value = field.find_first_not_of(" \t", equals + 1);
                    if (value == std::string_view::npos)
                        return {};
                    std::size_t valueEnd;
                    if (field[value] == '"') {
                        ++value;
                        valueEnd = field.find('"', value);
                    } else {
                        valueEnd = field.find_first_of("; \t\r\n()", value);
                    }
                    if (valueEnd == std::string_view::npos)
                        valueEnd = field.size();
                    std::string charset(field.substr(value, valueEnd - value));
                    std::transform(charset.begin(), charset.end(), charset.begin(), LowerAscii);
                    return charset;
                }
            }
            at = field.find(';', name);
        }
        return {};
    }
    return {};
}

std::string DeclaredContentType(std::string_view text) {
    std::string_view header = text.substr(0, BodyStart(text));
    constexpr std::string_view kContentType = "Content-Type:";
    std::size_t line = 0;
    while (line < header.size() && IsFieldLine(header, line)) {
        std::size_t end = FieldEnd(header, line);
        std::string_view field = header.substr(line, end - line);
        line = end;
        if (!StartsWithNoCase(field, kContentType))
            continue;
        field.remove_prefix(kContentType.size());
        std::size_t start = field.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos)
            return {};
        std::size_t stop = field.find_first_of("; \t\r\n(", start);
        std::string type(field.substr(start, stop == std::string_view::npos ? stop : stop - start));
        std::transform(type.begin(), type.end(), type.begin(), LowerAscii);
        return type;
    }
    return {};
}

namespace {

// Whether `lower` (a lower-case copy) holds, at `at`, "<" and the tag `name`
// followed by a blank, ">" or "/".
bool TagAt(std::string_view lower, std::size_t at, std::string_view name) {
    if (lower.substr(at, 1) != "<" || lower.substr(at + 1, name.size()) != name)
        return false;
    std::size_t after = at + 1 + name.size();
    if (after >= lower.size())
        return true;
    char c = lower[after];
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// Where the next HTML document of a stored body begins, from `from`: an
// "<!DOCTYPE html" or "<html" anywhere (a text part that did not end with a
// line break runs straight into the next part), or, in an alternative, a
// line that begins with one of the tags HTML mail starts with. The plain
// alternative often holds addresses such as "<https://...>", which are no tags.
std::size_t HtmlStart(std::string_view lower, std::size_t from, bool alternative) {
    std::size_t best = std::string_view::npos;
    for (std::string_view opener :
         {std::string_view("<!doctype html"), std::string_view("<html")}) {
        std::size_t at = lower.find(opener, from);
        while (at != std::string_view::npos && opener == "<html" && !TagAt(lower, at, "html"))
            at = lower.find(opener, at + 1);
        best = std::min(best, at);
    }
    if (!alternative)
        return best;
    constexpr std::string_view kStarts[] = {"head",  "body",   "div",  "p",    "table", "meta",
                                            "style", "center", "font", "span", "title", "base"};
    std::size_t line = from;
    while (line < lower.size() && line < best) {
        std::size_t at = lower.find_first_not_of(" \t", line);
        if (at != std::string_view::npos && at < best) {
            for (std::string_view name : kStarts) {
                if (TagAt(lower, at, name))
                    return at;
            }
        }
        std::size_t lf = lower.find('\n', line);
        if (lf == std::string_view::npos)
            break;
        line = lf + 1;
    }
    return best;
}

// Where the HTML document that begins at `start` ends: after "</html>" and
// its line break, at the next "Attachment Converted: " line, or at the end.
std::size_t HtmlEnd(std::string_view lower, std::size_t start) {
    std::size_t end = lower.size();
    std::size_t close = lower.find("</html", start);
    if (close != std::string_view::npos) {
        std::size_t gt = lower.find('>', close);
        end = gt == std::string_view::npos ? lower.size() : gt + 1;
        if (lower.substr(end, 2) == "\r\n") {
            end += 2;
        } else if (lower.substr(end, 1) == "\n") {
            end += 1;
        }
    }
    std::string marker = "\n" + GetString(Str::AttachmentConverted);
    std::transform(marker.begin(), marker.end(), marker.begin(), LowerAscii);
    std::size_t attachment = lower.find(marker, start);
    if (attachment != std::string_view::npos)
        end = std::min(end, attachment + 1);
    return end;
}

// A part header the decoder kept (one with fields besides the MIME ones):
// at `line`, a "Content-Type: text/html" field, then the rest of the header
// up to its empty line. Returns where the part's body begins, or none.
std::optional<std::size_t> HtmlPartHeader(std::string_view lower, std::size_t line) {
    constexpr std::string_view kField = "content-type:";
    if (lower.substr(line, kField.size()) != kField)
        return std::nullopt;
    std::size_t type = lower.find_first_not_of(" \t", line + kField.size());
    if (type == std::string_view::npos || lower.substr(type, 9) != "text/html")
        return std::nullopt;
    std::size_t at = line;
    while (at < lower.size()) {
        if (lower[at] == '\r' || lower[at] == '\n')
            return NextLine(lower, at);  // the empty line ends the header
        if (!IsFieldLine(lower, at) && lower[at] != ' ' && lower[at] != '\t')
            return std::nullopt;
        at = NextLine(lower, at);
    }
    return std::nullopt;
}

// Where the part whose body begins at `body` ends: at the next kept part
// header, the next "Attachment Converted: " line, or the end.
std::size_t PartEnd(std::string_view lower, std::size_t body) {
    std::string marker = GetString(Str::AttachmentConverted);
    std::transform(marker.begin(), marker.end(), marker.begin(), LowerAscii);
    for (std::size_t line = body; line < lower.size(); line = NextLine(lower, line)) {
        if (lower.substr(line, 13) == "content-type:" ||
            lower.substr(line, marker.size()) == marker)
            return line;
    }
    return lower.size();
}

// Whether the text before an HTML part ends with plain text of its own (so
// the HTML is its alternative): its last line with anything on it is no
// "Attachment Converted: " line and no header field.
bool EndsWithPlainText(std::string_view text) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos)
        return false;
    std::size_t line = text.rfind('\n', end);
    line = line == std::string_view::npos ? 0 : line + 1;
    std::string_view last = text.substr(line, end + 1 - line);
    if (StartsWithNoCase(last, GetString(Str::AttachmentConverted)))
        return false;
    // A field of a kept part header: a name of letters, digits and hyphens.
    std::size_t colon = last.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return true;
    return !std::all_of(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(colon),
                        [](char c) {
                            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   (c >= '0' && c <= '9') || c == '-';
                        });
}

}  // namespace

std::optional<std::string> ReadableText(std::string_view text, std::string_view contentType) {
    const std::size_t bodyStart = BodyStart(text);
    std::string_view body = text.substr(bodyStart);
    std::string out(text.substr(0, bodyStart));
    if (contentType == "text/html") {
        out += HtmlToPlainText(body);
        return out;
    }
    if (!contentType.starts_with("multipart/"))
        return std::nullopt;
    const bool alternative = contentType == "multipart/alternative";
    std::string lower(body);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    bool changed = false;
    std::size_t at = 0;
    while (at < body.size()) {
        // The next HTML: a part whose header was kept, or a document whose
        // header went (a part with only MIME fields).
        std::size_t start = HtmlStart(lower, at, alternative);
        std::size_t htmlBegins = start;
        std::size_t end = std::string_view::npos;
        for (std::size_t line = at; line < lower.size() && line < start;
             line = NextLine(lower, line)) {
            if (std::optional<std::size_t> partBody = HtmlPartHeader(lower, line)) {
                start = line;
                htmlBegins = *partBody;
                end = PartEnd(lower, *partBody);
                break;
            }
        }
        if (start == std::string_view::npos)
            break;
        if (end == std::string_view::npos)
            end = HtmlEnd(lower, start);
        end = std::max(end, start + 1);
        std::string_view before = body.substr(at, start - at);
        out += before;
        // The HTML alternative of a plain text says the same again: hidden.
        if (!EndsWithPlainText(out.substr(bodyStart))) {
            if (!out.empty() && out.back() != '\n')
                out += "\r\n";
            out += body.substr(start, htmlBegins - start);  // a kept part header stays
            out += HtmlToPlainText(body.substr(htmlBegins, end - htmlBegins));
        }
        changed = true;
        at = end;
    }
    if (!changed)
        return std::nullopt;
    out += body.substr(std::min(at, body.size()));
    return out;
}

}  // namespace nollex
