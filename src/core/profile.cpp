/*
 * Parses a settings file into a list of classified lines, answers lookups from it, edits single
 * lines and writes the list back. Each line keeps its original text beside the parsed name and
 * value: lookups use the parsed parts, while serializing uses only the text, so an edit must
 * update both. Values stay in their stored form inside the list; they are encoded on the way in
 * and decoded on the way out. Section membership is not stored but follows from line order, so
 * each search walks from the top and tracks the latest header.
 */
#include "core/profile.h"

#include <string.h>

#include "core/ascii.h"

namespace nollex {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// The size test keeps a lone quote character from counting as both its opening and closing quote.
bool LooksQuoted(std::string_view text) {
    return text.size() >= 2 && IsQuote(text.front()) && text.back() == text.front();
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string EncodeProfileValue(std::string_view value) {
    std::string stored;
    stored.reserve(value.size() + 2);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r') {
            stored += "\\r";
        } else if (c == '\n') {
            stored += "\\n";
        } else if (c == '\\') {
            const char next = i + 1 < value.size() ? value[i + 1] : '\0';
            // CR and LF count as well because they are about to be written as "\r" and "\n": a
            // backslash before a real CR would otherwise give "\\r", which reads back as a
            // backslash and the letter r.
            const bool ambiguous =
                next == 'r' || next == 'n' || next == '\\' || next == '\r' || next == '\n';
            stored += ambiguous ? "\\\\" : "\\";
        } else {
            stored += c;
        }
    }
    if (stored.empty())
        return stored;
    // Tested on the encoded text, because that is what the reader trims and unquotes. The value
    // "a" with its quotes is stored as ""a"", and removing one pair restores it.
    if (IsBlank(stored.front()) || IsBlank(stored.back()) || LooksQuoted(stored)) {
        return '"' + stored + '"';
    }
    return stored;
}

std::string DecodeProfileValue(std::string_view stored) {
    // The order mirrors the encoder in reverse: trimming first exposes the enclosing quotes, and
    // blanks inside them then survive. Escapes come last, so a decoded character is never taken
    // for a quote or a blank to strip.
    stored = TrimBlanks(stored);
    if (LooksQuoted(stored))
        stored = stored.substr(1, stored.size() - 2);
    std::string value;
    value.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        const char next = i + 1 < stored.size() ? stored[i + 1] : '\0';
        if (c == '\\' && (next == 'r' || next == 'n' || next == '\\')) {
            value += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
            // Skips the second character of the escape, so that in "\\n" the second backslash does
            // not start another one; the result is a backslash and the letter n.
            ++i;
        } else {
            value += c;
        }
    }
    return value;
}

void WipeBytes(std::string& text) {
    // explicit_bzero is used because the compiler may drop a plain memset whose result is never
    // read. It must come before clear(), which sets the size to 0.
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}

void Profile::Wipe() {
    for (Line& line : m_lines) {
        WipeBytes(line.text);
        WipeBytes(line.name);
        WipeBytes(line.value);
    }
    m_lines.clear();
}

Profile::Line Profile::Classify(std::string text, bool firstLine) {
    Line line;
    std::string_view view(text);
    // The mark is skipped only for classification, so that a header behind it is recognized; the
    // stored text keeps it and a rewrite puts it back.
    if (firstLine && view.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        view.remove_prefix(kByteOrderMark.size());
    }
    std::string_view trimmed = TrimBlanks(view);
    if (trimmed.empty() || trimmed.front() == ';') {
        line.kind = Kind::Other;
    } else if (trimmed.front() == '[') {
        line.kind = Kind::Section;
        std::string_view name = trimmed.substr(1);
        std::size_t close = name.find(']');
        // A header without ']' takes the rest of the line as its name, and anything after the
        // first ']' is ignored.
        if (close != std::string_view::npos)
            name = name.substr(0, close);
        line.name = std::string(TrimBlanks(name));
    } else if (std::size_t equals = trimmed.find('='); equals != std::string_view::npos) {
        line.kind = Kind::Key;
        line.name = std::string(TrimBlanks(trimmed.substr(0, equals)));
        // Kept as found, blanks included, since DecodeProfileValue does the trimming. Only the
        // first '=' splits, so "a=b=c" has the value "b=c".
        line.value = std::string(trimmed.substr(equals + 1));
    }
    // Moved last, because the views above point into this text.
    line.text = std::move(text);
    return line;
}

Profile Profile::Parse(std::string_view bytes) {
    Profile profile;
    std::size_t start = 0;
    bool styleKnown = false;
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        std::size_t next = bytes.size();
        if (end == std::string_view::npos) {
            end = bytes.size();
        } else {
            // CR LF must count as one line end, or every such line would be followed by an extra
            // empty one. In "a\r\nb" the end is 1 and the next line starts at 3.
            const bool crlf =
                bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
            next = end + (crlf ? 2 : 1);
            if (!styleKnown) {
                profile.m_lineEnd = crlf ? "\r\n" : bytes[end] == '\r' ? "\r" : "\n";
                styleKnown = true;
            }
        }
        profile.m_lines.push_back(
            Classify(std::string(bytes.substr(start, end - start)), start == 0));
        start = next;
    }
    return profile;
}

// Every line gets the same line end, so a file with mixed ends becomes uniform and an unterminated
// last line gains one.
std::string Profile::Serialize() const {
    std::string bytes;
    for (const Line& line : m_lines) {
        bytes += line.text;
        bytes += m_lineEnd;
    }
    return bytes;
}

// Searches all headers of that name, so a key missing under the first is still found under a later
// one. Keys before the first header are never found.
std::optional<std::size_t> Profile::FindKey(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Kind::Section) {
            inSection = EqualIgnoringCase(line.name, section);
        } else if (inSection && line.kind == Kind::Key && EqualIgnoringCase(line.name, key)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Profile::Get(std::string_view section, std::string_view key) const {
    std::optional<std::size_t> index = FindKey(section, key);
    if (!index)
        return std::nullopt;
    return DecodeProfileValue(m_lines[*index].value);
}

void Profile::Set(std::string_view section, std::string_view key,
                  std::optional<std::string_view> value) {
    if (!value) {
        // Searches again after each erase, since the indexes shift; this also removes duplicates
        // and keys under repeated headers.
        while (std::optional<std::size_t> index = FindKey(section, key)) {
            WipeBytes(m_lines[*index].text);
            WipeBytes(m_lines[*index].value);
            m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*index));
        }
        return;
    }
    const std::string stored = EncodeProfileValue(*value);
    if (std::optional<std::size_t> index = FindKey(section, key)) {
        Line& line = m_lines[*index];
        // The key keeps the spelling it has in the file, but blanks around '=' go: "Size = 3" set
        // to 5 becomes "Size=5".
        line.text = line.name + "=" + stored;
        line.value = stored;
        return;
    }
    Line added;
    added.kind = Kind::Key;
    added.name = std::string(key);
    added.value = stored;
    added.text = added.name + "=" + stored;

    // A new key goes after the last non-blank line of the first section of
    // that name, so the blank line that separates it from the next stays.
    std::optional<std::size_t> insertAfter;
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Kind::Section) {
            if (inSection)
                break;
            inSection = EqualIgnoringCase(line.name, section);
            if (inSection)
                insertAfter = i;
        } else if (inSection && !TrimBlanks(line.text).empty()) {
            // For the lines "[A]", "x=1", an empty one and "[B]", this stops at index 1, so the
            // new key goes in at index 2, before the empty line.
            insertAfter = i;
        }
    }
    if (insertAfter) {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(*insertAfter + 1),
                       std::move(added));
        return;
    }
    // Sets the new section apart with one empty line, unless the file is empty or already ends
    // with a blank one.
    if (!m_lines.empty() && !TrimBlanks(m_lines.back().text).empty())
        m_lines.push_back(Line{});
    Line header;
    header.kind = Kind::Section;
    header.name = std::string(section);
    header.text = "[" + header.name + "]";
    m_lines.push_back(std::move(header));
    m_lines.push_back(std::move(added));
}

void Profile::RemoveSection(std::string_view section) {
    std::vector<Line> kept;
    kept.reserve(m_lines.size());
    bool removing = false;
    for (Line& line : m_lines) {
        // Decided anew at each header, so comments and blank lines under a matching one go too,
        // while lines before the first header stay.
        if (line.kind == Kind::Section)
            removing = EqualIgnoringCase(line.name, section);
        if (!removing)
            kept.push_back(std::move(line));
    }
    m_lines = std::move(kept);
}

std::vector<std::pair<std::string, std::string>> Profile::Section(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    bool inSection = false;
    for (const Line& line : m_lines) {
        if (line.kind == Kind::Section) {
            inSection = EqualIgnoringCase(line.name, section);
        } else if (inSection && line.kind == Kind::Key) {
            // Repeated keys are all listed, unlike in Get, which returns the first.
            pairs.emplace_back(line.name, DecodeProfileValue(line.value));
        }
    }
    return pairs;
}

bool Profile::HasSection(std::string_view section) const {
    for (const Line& line : m_lines) {
        if (line.kind == Kind::Section && EqualIgnoringCase(line.name, section))
            return true;
    }
    return false;
}

}  // namespace nollex
