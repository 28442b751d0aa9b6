/*
 * Turns HTML mail into plain text with CR LF line ends, one byte at a time, so the input may
 * arrive in pieces cut anywhere. A state machine separates text from tags, comments, entities and
 * skipped content; a finished tag changes the layout state or asks for breaks. Breaks, blanks and
 * list markers are only noted as pending and are written when the next visible text reaches
 * emit(), which keeps them from piling up or trailing. finish() must follow the last byte: it
 * settles a half-read entity or link and ends the last line.
 */
#include "message/html_text.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/utf8.h"

namespace nollex {

namespace {

// A link's address is kept up to this length; a longer one is cut.
constexpr std::size_t HrefLimit = 2048;

// The name is stored without its "&" and ";", in the form EntityCode() receives it.
struct NamedEntity {
    std::string_view name;
    char32_t code;
};

// The entities mail programs write: HTML 4's Latin-1 set, the typographic
// ones and a few symbols. Names are case-sensitive.
constexpr NamedEntity kEntities[] = {
    {"amp", 38},      {"lt", 60},       {"gt", 62},       {"quot", 34},     {"apos", 39},
    {"nbsp", 160},    {"iexcl", 161},   {"cent", 162},    {"pound", 163},   {"curren", 164},
    {"yen", 165},     {"brvbar", 166},  {"sect", 167},    {"uml", 168},     {"copy", 169},
    {"ordf", 170},    {"laquo", 171},   {"not", 172},     {"shy", 173},     {"reg", 174},
    {"macr", 175},    {"deg", 176},     {"plusmn", 177},  {"sup2", 178},    {"sup3", 179},
    {"acute", 180},   {"micro", 181},   {"para", 182},    {"middot", 183},  {"cedil", 184},
    {"sup1", 185},    {"ordm", 186},    {"raquo", 187},   {"frac14", 188},  {"frac12", 189},
    {"frac34", 190},  {"iquest", 191},  {"Agrave", 192},  {"Aacute", 193},  {"Acirc", 194},
    {"Atilde", 195},  {"Auml", 196},    {"Aring", 197},   {"AElig", 198},   {"Ccedil", 199},
    {"Egrave", 200},  {"Eacute", 201},  {"Ecirc", 202},   {"Euml", 203},    {"Igrave", 204},
    {"Iacute", 205},  {"Icirc", 206},   {"Iuml", 207},    {"ETH", 208},     {"Ntilde", 209},
    {"Ograve", 210},  {"Oacute", 211},  {"Ocirc", 212},   {"Otilde", 213},  {"Ouml", 214},
    {"times", 215},   {"Oslash", 216},  {"Ugrave", 217},  {"Uacute", 218},  {"Ucirc", 219},
    {"Uuml", 220},    {"Yacute", 221},  {"THORN", 222},   {"szlig", 223},   {"agrave", 224},
    {"aacute", 225},  {"acirc", 226},   {"atilde", 227},  {"auml", 228},    {"aring", 229},
    {"aelig", 230},   {"ccedil", 231},  {"egrave", 232},  {"eacute", 233},  {"ecirc", 234},
    {"euml", 235},    {"igrave", 236},  {"iacute", 237},  {"icirc", 238},   {"iuml", 239},
    {"eth", 240},     {"ntilde", 241},  {"ograve", 242},  {"oacute", 243},  {"ocirc", 244},
    {"otilde", 245},  {"ouml", 246},    {"divide", 247},  {"oslash", 248},  {"ugrave", 249},
    {"uacute", 250},  {"ucirc", 251},   {"uuml", 252},    {"yacute", 253},  {"thorn", 254},
    {"yuml", 255},    {"OElig", 338},   {"oelig", 339},   {"Scaron", 352},  {"scaron", 353},
    {"Yuml", 376},    {"fnof", 402},    {"circ", 710},    {"tilde", 732},   {"ensp", 8194},
    {"emsp", 8195},   {"thinsp", 8201}, {"zwnj", 8204},   {"zwj", 8205},    {"lrm", 8206},
    {"rlm", 8207},    {"ndash", 8211},  {"mdash", 8212},  {"lsquo", 8216},  {"rsquo", 8217},
    {"sbquo", 8218},  {"ldquo", 8220},  {"rdquo", 8221},  {"bdquo", 8222},  {"dagger", 8224},
    {"Dagger", 8225}, {"bull", 8226},   {"hellip", 8230}, {"permil", 8240}, {"prime", 8242},
    {"Prime", 8243},  {"lsaquo", 8249}, {"rsaquo", 8250}, {"euro", 8364},   {"trade", 8482},
    {"larr", 8592},   {"uarr", 8593},   {"rarr", 8594},   {"darr", 8595},   {"harr", 8596},
    {"minus", 8722},  {"infin", 8734},  {"ne", 8800},     {"le", 8804},     {"ge", 8805},
    {"hearts", 9829},
};

// The names HTML also accepts without their semicolon (in old mail "&amp"
// and "&nbsp" are common); any other name needs one.
constexpr std::string_view kBareEntities[] = {"amp", "lt", "gt", "quot", "nbsp", "copy", "reg"};

// Elements whose whole content is skipped. endTag() switches to State::RawText for them, where "<"
// and "&" in a script or style sheet are not markup and only the matching end tag counts.
constexpr std::string_view kDropped[] = {"script", "style", "title", "template", "textarea"};

// ASCII only and independent of the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Only `text` is lowered, so `prefix` must be given in lower case or it can never match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

// Appends one character as UTF-8, with U+FFFD in place of a code that must not reach the text.
// "&#0;" and "&#xD800;" both end up as U+FFFD.
void AppendCharacter(char32_t code, std::string& out) {
    // No NUL, no surrogates, nothing beyond Unicode, and none of the C1
    // controls a numeric reference may name by mistake.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
        (code >= 0x80 && code < 0xA0)) {
        code = 0xFFFD;
    }
    AppendUtf8(out, code);
}

// The character an entity (without "&" and ";") names, or none.
std::optional<char32_t> EntityCode(std::string_view entity, bool terminated) {
    // A numeric reference is accepted with or without its semicolon; `terminated` matters only for
    // names. "&#x41" gives 4 * 16 + 1 = 65, "A".
    if (entity.starts_with('#')) {
        std::string_view digits = entity.substr(1);
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        // "&#;" and "&#x;" name nothing, so the caller keeps them as text.
        if (digits.empty())
            return std::nullopt;
        char32_t code = 0;
        for (char c : digits) {
            int value;
            if (IsDigit(c)) {
                value = c - '0';
            } else if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') {
                value = Lower(c) - 'a' + 10;
            } else {
                return std::nullopt;
            }
            // Past the end of Unicode the value only has to stay invalid.
            code = std::min<char32_t>(code * static_cast<char32_t>(base) + value, 0x110000);
        }
        return code;
    }
    for (const NamedEntity& named : kEntities) {
        if (named.name == entity) {
            if (!terminated && std::find(std::begin(kBareEntities), std::end(kBareEntities),
                                         entity) == std::end(kBareEntities)) {
                return std::nullopt;
            }
            return named.code;
        }
    }
    return std::nullopt;
}

// Entities in an attribute value ("&amp;" in a link's address).
std::string DecodeAttribute(std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] == '&') {
            // `end` stops at the first byte that cannot belong to an entity, or after EntityLimit
            // characters. For "a&amp;b", i is 1 and end is 5, the semicolon, and reading goes on
            // at 6.
            std::size_t end = i + 1;
            while (end < value.size() && end - i <= HtmlToText::EntityLimit &&
                   (IsAlpha(value[end]) || IsDigit(value[end]) || value[end] == '#')) {
                ++end;
            }
            bool terminated = end < value.size() && value[end] == ';';
            if (std::optional<char32_t> code =
                    EntityCode(value.substr(i + 1, end - i - 1), terminated)) {
                AppendCharacter(*code, out);
                i = terminated ? end + 1 : end;
                continue;
            }
        }
        // An "&" that starts no known entity is copied as it is, and the bytes after it are then
        // copied one by one.
        out.push_back(value[i++]);
    }
    return out;
}

// The value of the attribute `wanted` (lower case) of a tag's text (the
// bytes between "<" and ">"), entities decoded; none when it is absent.
std::optional<std::string> Attribute(std::string_view tag, std::string_view wanted) {
    std::size_t i = 0;
    while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '/')
        ++i;  // the element's name
    while (i < tag.size()) {
        while (i < tag.size() && (IsBlank(tag[i]) || tag[i] == '/'))
            ++i;
        std::size_t nameStart = i;
        // A name also ends at "/", so that in "checked/" the slash of a self-closing tag does not
        // become part of it.
        while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '=' && tag[i] != '/')
            ++i;
        std::string_view name = tag.substr(nameStart, i - nameStart);
        while (i < tag.size() && IsBlank(tag[i]))
            ++i;
        // Stays empty for an attribute written without "=", which makes the result an empty string
        // and not none.
        std::string_view value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && IsBlank(tag[i]))
                ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                char quote = tag[i++];
                std::size_t end = tag.find(quote, i);
                // With the closing quote missing, as in a tag cut at TagLimit, the rest of the tag
                // is the value. `i` may then pass the end, which is why each loop tests it with
                // "<".
                if (end == std::string_view::npos)
                    end = tag.size();
                value = tag.substr(i, end - i);
                i = end + 1;
            } else {
                std::size_t start = i;
                // An unquoted value ends only at a blank; stopping at "/" would cut an unquoted
                // address after its scheme.
                while (i < tag.size() && !IsBlank(tag[i]))
                    ++i;
                value = tag.substr(start, i - start);
            }
        }
        if (name.empty()) {
            ++i;  // a stray "=": step over it
            continue;
        }
        // Equal length plus a matching prefix is equality ignoring case. The first attribute of
        // that name wins.
        if (name.size() == wanted.size() && StartsWithNoCase(name, wanted))
            return DecodeAttribute(value);
    }
    return std::nullopt;
}

}  // namespace

// May be called repeatedly with consecutive pieces: a tag or entity split between two calls
// continues, because everything needed is kept in members. The output has its final form only
// after finish().
void HtmlToText::convert(std::string_view html, std::string& out) {
    for (char c : html)
        byte(c, out);
}

// Feeds one byte to the state machine. A byte that ends one state but belongs to the next is
// passed to byte() again after m_state has changed; with the old state still set it would be
// handled by the same case again.
void HtmlToText::byte(char c, std::string& out) {
    switch (m_state) {
        case State::Text:
            if (c == '<') {
                m_state = State::TagOpen;
            } else if (c == '&') {
                m_state = State::Entity;
                m_entity.clear();
            } else {
                textByte(c, out);
            }
            return;
        case State::TagOpen:
            if (IsAlpha(c) || c == '/') {
                // The first byte is kept, so a leading "/" later tells endTag() that this is a
                // closing tag.
                m_tag.assign(1, c);
                m_state = State::Tag;
            } else if (c == '!' || c == '?') {
                m_tag.assign(1, c);
                m_state = State::Declaration;
            } else {
                // "a < b": the "<" was text.
                m_state = State::Text;
                textByte('<', out);
                byte(c, out);
            }
            return;
        case State::Tag:
            if (c == '>') {
                endTag(out);
                return;
            }
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = State::TagQuoted;
            }
            // Bytes past TagLimit are dropped but still scanned, so an overlong tag ends at its
            // own ">" and its rest does not leak into the text. The quotes are stored too, since
            // Attribute() relies on them.
            if (m_tag.size() < TagLimit)
                m_tag.push_back(c);
            return;
        case State::TagQuoted:
            // A ">" inside a quoted value does not end the tag.
            if (c == m_quote)
                m_state = State::Tag;
            if (m_tag.size() < TagLimit)
                m_tag.push_back(c);
            return;
        case State::Declaration:
            // m_tag holds at most two bytes here, just enough to recognize "<!--": "!" then "!-",
            // and the next dash opens a comment. "<!DOCTYPE html>" stops collecting at "!D" and
            // ends at its ">".
            if (m_tag == "!-" && c == '-') {
                m_state = State::Comment;
                m_commentDashes = 0;
            } else if (c == '>') {
                m_state = State::Text;
            } else if (m_tag.size() < 2) {
                m_tag.push_back(c);
            }
            return;
        case State::Comment:
            if (c == '-') {
                // Capped at 2 so that a longer row of dashes, as in "--->", still closes the
                // comment.
                m_commentDashes = std::min(m_commentDashes + 1, 2);
            } else if (c == '>' && m_commentDashes == 2) {
                m_state = State::Text;
            } else {
                m_commentDashes = 0;
            }
            return;
        case State::RawText: {
            // m_rawMatched counts how many bytes of m_rawEnd, such as "</script", have matched.
            // After a full match the name must also end here: "</scripts" is not the end tag, and
            // matching starts over.
            if (m_rawMatched == m_rawEnd.size()) {
                if (c == '>' || c == '/' || IsBlank(c)) {
                    // The end tag: read to its ">" as any tag.
                    m_tag = m_rawEnd.substr(1);
                    m_state = State::Tag;
                    byte(c, out);
                    return;
                }
                m_rawMatched = 0;
            }
            if (Lower(c) == m_rawEnd[m_rawMatched]) {
                ++m_rawMatched;
            } else {
                // "<" occurs only at the start of m_rawEnd, so a mismatch can restart at 1 or 0
                // without rereading earlier bytes. In "<</script>" the second "<" begins the real
                // match.
                m_rawMatched = c == '<' ? 1 : 0;
            }
            return;
        }
        case State::Entity:
            if (m_entity.size() < EntityLimit &&
                (IsAlpha(c) || IsDigit(c) || (c == '#' && m_entity.empty()))) {
                m_entity.push_back(c);
                return;
            }
            endEntity(c, out);
            return;
    }
}

// `next` is the byte that ended the entity. A ";" is consumed with a recognized entity; any other
// byte is still unread input and goes back through byte(), as it may open a tag or another entity.
void HtmlToText::endEntity(char next, std::string& out) {
    m_state = State::Text;
    bool terminated = next == ';';
    if (std::optional<char32_t> code = EntityCode(m_entity, terminated)) {
        std::string text;
        // Goes straight to emit() and not through textByte(), which would fold the blank. Two
        // "&nbsp;" in a row therefore give two blanks.
        if (*code == 0xA0) {
            text = " ";  // a blank that is not folded into its neighbours
        } else {
            AppendCharacter(*code, text);
        }
        emit(text, out);
        if (!terminated)
            byte(next, out);
        return;
    }
    // Not an entity: the "&" and what followed are text.
    textByte('&', out);
    for (char c : m_entity)
        textByte(c, out);
    m_entity.clear();
    // Comes after m_entity has been written out, because an "&" here starts a new entity and
    // clears it. "&&amp;" gives "&&" this way.
    byte(next, out);
}

// Takes one byte of visible text and applies the blank rules. Outside preformatted text a run of
// blanks only sets m_pendingSpace, so it becomes one space if more text follows on the line and
// nothing at a line's end.
void HtmlToText::textByte(char c, std::string& out) {
    if (m_suppress > 0)
        return;
    if (m_pre > 0) {
        // Preformatted: every blank counts, and a line end ends the line.
        if (c == '\r')
            return;
        if (c == '\n') {
            // An empty emit() writes the breaks still owed by earlier elements, so this line end
            // is added after them.
            emit({}, out);
            if (!m_wroteAny)
                return;
            out += "\r\n";
            ++m_lineBreaks;
            m_atLineStart = true;
            return;
        }
        emit(std::string_view(&c, 1), out);
        return;
    }
    if (IsBlank(c)) {
        m_pendingSpace = true;
        return;
    }
    emit(std::string_view(&c, 1), out);
}

// Asks for at least this many line ends before the next text: 1 starts a new line, 2 leaves an
// empty line between. Requests combine by maximum, so "</p><p>" gives one empty line, not three.
void HtmlToText::requestBreaks(int breaks) {
    m_pendingBreaks = std::max(m_pendingBreaks, breaks);
    m_pendingSpace = false;
}

// Writes quote marks, list indentation and the marker at the start of a line. At quote depth 1 and
// list depth 2 with marker "3. " the line starts with "> ", two blanks and "3. ". The depths
// themselves go on counting past NestingLimit so that closing tags stay balanced; only the output
// is capped.
void HtmlToText::linePrefix(std::string& out) {
    for (int i = 0; i < std::min(m_quoteDepth, NestingLimit); ++i)
        out += "> ";
    int depth = std::min(m_listDepth, NestingLimit);
    if (depth > 0) {
        out.append(static_cast<std::size_t>(2 * (depth - 1)), ' ');
        // A line of an item after its first is indented past the marker.
        out += m_pendingMarker.empty() ? std::string("  ") : m_pendingMarker;
    } else {
        out += m_pendingMarker;
    }
    m_pendingMarker.clear();
}

// Writes visible text, and before it whatever is pending: line ends, then the line prefix or one
// space. With empty `text` only the line ends are settled. Breaks requested before the first text
// are discarded, so the output never starts with empty lines.
void HtmlToText::emit(std::string_view text, std::string& out) {
    if (m_suppress > 0)
        return;
    if (m_pendingBreaks > 0 && m_wroteAny) {
        // m_lineBreaks counts the line ends already written since the last text. After a "<br>" it
        // is 1, so a request for 2 adds just one more; after three it adds none.
        for (int i = m_lineBreaks; i < m_pendingBreaks; ++i)
            out += "\r\n";
        m_lineBreaks = std::max(m_lineBreaks, m_pendingBreaks);
        m_atLineStart = true;
        m_pendingSpace = false;
    }
    m_pendingBreaks = 0;
    if (text.empty())
        return;
    if (m_atLineStart) {
        linePrefix(out);
        m_pendingSpace = false;
    } else if (m_pendingSpace) {
        out += ' ';
        // The link text is collected alongside the output, for endLink() to compare with the
        // address.
        if (m_inLink && m_linkText.size() < HrefLimit)
            m_linkText += ' ';
    }
    m_pendingSpace = false;
    out += text;
    m_wroteAny = true;
    m_atLineStart = false;
    m_lineBreaks = 0;
    if (m_inLink && m_linkText.size() < HrefLimit)
        m_linkText.append(text.substr(0, HrefLimit - m_linkText.size()));
}

// A forced break is added on top of the requested ones, which are written first: "a</p><br>b" has
// three line ends between "a" and "b".
void HtmlToText::lineBreak(std::string& out) {
    if (m_suppress > 0)
        return;
    emit({}, out);
    if (!m_wroteAny)
        return;  // no empty lines before the first text
    out += "\r\n";
    ++m_lineBreaks;
    m_atLineStart = true;
    m_pendingSpace = false;
}

// Interprets the finished tag in m_tag. The state returns to Text first, and only an opening tag
// from kDropped changes it again. A tag without a name, such as "</>", does nothing.
void HtmlToText::endTag(std::string& out) {
    m_state = State::Text;
    std::string_view tag = m_tag;
    bool closing = tag.starts_with('/');
    if (closing)
        tag.remove_prefix(1);
    std::string name;
    for (char c : tag) {
        if (!IsAlpha(c) && !IsDigit(c))
            break;
        name.push_back(Lower(c));
    }
    if (name.empty())
        return;
    if (closing) {
        endElement(name, out);
        return;
    }
    bool selfClosing = tag.ends_with('/');
    startElement(name, tag, out);
    if (!selfClosing &&
        std::find(std::begin(kDropped), std::end(kDropped), name) != std::end(kDropped)) {
        // Set after startElement(), and m_rawEnd is in lower case because `name` is, as the
        // comparison in State::RawText requires.
        m_state = State::RawText;
        m_rawEnd = "</" + name;
        m_rawMatched = 0;
    }
}

// Applies an opening tag. Quote, list and preformatted depths change at once, but they show only
// in text emitted later; an unknown element has no effect and its content is treated as ordinary
// text.
void HtmlToText::startElement(std::string_view name, std::string_view tag, std::string& out) {
    if (name == "br") {
        lineBreak(out);
    } else if (name == "head") {
        ++m_suppress;
    } else if (name == "body") {
        m_suppress = 0;  // a head that was never closed
    } else if (IsOneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "table", "dl", "center",
                              "address", "figure", "form"})) {
        requestBreaks(2);
    } else if (name == "blockquote") {
        requestBreaks(2);
        ++m_quoteDepth;
    } else if (name == "pre") {
        requestBreaks(2);
        ++m_pre;
    } else if (name == "ul" || name == "ol") {
        requestBreaks(m_listDepth > 0 ? 1 : 2);
        ++m_listDepth;
        // m_listNumbers is indexed by depth, so deeper lists set no entry of their own; their
        // items use the one at NestingLimit. An entry of 0 means bullets, a positive one is the
        // next number.
        if (m_listDepth <= NestingLimit) {
            std::int32_t first = 0;
            if (name == "ol") {
                first = 1;
                if (std::optional<std::string> start = Attribute(tag, "start")) {
                    std::int32_t value = 0;
                    for (char c : *start) {
                        // Stopping above 99999999 keeps the result at or below 999999999, which
                        // fits 32 bits. A start that is zero, negative or not a number leaves the
                        // list starting at 1.
                        if (!IsDigit(c) || value > 99999999)
                            break;
                        value = value * 10 + (c - '0');
                    }
                    if (value > 0)
                        first = value;
                }
            }
            m_listNumbers[m_listDepth] = first;
        }
    } else if (name == "li") {
        requestBreaks(1);
        int depth = std::min(m_listDepth, NestingLimit);
        std::int32_t& number = m_listNumbers[depth];
        if (depth > 0 && number > 0) {
            // The marker waits for the item's first text. An item without text writes none,
            // because the next "<li>" replaces it.
            m_pendingMarker = std::to_string(number) + ". ";
            if (number < 999999999)
                ++number;
        } else {
            m_pendingMarker = "* ";
        }
    } else if (IsOneOf(name, {"div", "tr", "dt", "dd", "section", "article", "header", "footer",
                              "nav", "main", "aside", "caption", "hr"})) {
        requestBreaks(1);
    } else if (name == "td" || name == "th") {
        // Cells of a row are separated by one blank; before the first cell of a new line emit()
        // drops it.
        m_pendingSpace = true;
    } else if (name == "a") {
        m_inLink = true;
        m_linkText.clear();
        m_href.clear();
        if (std::optional<std::string> href = Attribute(tag, "href")) {
            // Blanks and line ends are no part of an address.
            for (char c : *href) {
                // The cast keeps bytes from 0x80 up, which would be negative where char is signed
                // and fail the comparison.
                if (!IsBlank(c) && static_cast<unsigned char>(c) >= 0x20 &&
                    m_href.size() < HrefLimit)
                    m_href.push_back(c);
            }
        }
    } else if (name == "img") {
        // Never fetched: only what the sender wrote for it.
        if (std::optional<std::string> alt = Attribute(tag, "alt")) {
            std::string shown;
            // emit() does not fold blanks, so a line end inside the description has to become a
            // space here or it would break the line.
            for (char c : *alt)
                shown.push_back(IsBlank(c) ? ' ' : c);
            if (shown.find_first_not_of(' ') != std::string::npos)
                emit("[" + shown.substr(0, HrefLimit) + "]", out);
        }
    }
}

// Applies a closing tag. Each counter is tested before it is lowered, so a stray closing tag
// cannot take it below zero.
void HtmlToText::endElement(std::string_view name, std::string& out) {
    if (name == "head") {
        if (m_suppress > 0)
            --m_suppress;
    } else if (IsOneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "table", "dl", "center",
                              "address", "figure", "form"})) {
        requestBreaks(2);
    } else if (name == "blockquote") {
        requestBreaks(2);
        if (m_quoteDepth > 0)
            --m_quoteDepth;
    } else if (name == "pre") {
        requestBreaks(2);
        if (m_pre > 0)
            --m_pre;
    } else if (name == "ul" || name == "ol") {
        if (m_listDepth > 0)
            --m_listDepth;
        // Otherwise the marker of a last, empty item would appear in front of the text after the
        // list.
        m_pendingMarker.clear();
        requestBreaks(m_listDepth > 0 ? 1 : 2);
    } else if (IsOneOf(name, {"li", "div", "tr", "dt", "dd", "section", "article", "header",
                              "footer", "nav", "main", "aside", "caption"})) {
        requestBreaks(1);
    } else if (name == "a") {
        endLink(out);
    }
}

// Writes a link's address in angle brackets after its text. It does nothing when no link is open,
// so finish() can call it for one that was never closed. A link without an address, to a place in
// the same page or to a script adds nothing.
void HtmlToText::endLink(std::string& out) {
    if (!m_inLink)
        return;
    // Cleared before emit(), which would otherwise append the address to m_linkText while `text`
    // still refers to it.
    m_inLink = false;
    std::string_view href = m_href;
    if (href.empty() || href.starts_with('#') || StartsWithNoCase(href, "javascript:"))
        return;
    // A link whose text is its address says it once.
    std::string_view text = m_linkText;
    // The blank before a link is written together with its first character and so lands in
    // m_linkText; left there, it would make the comparison fail.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    std::string_view bare = href;
    if (StartsWithNoCase(bare, "mailto:"))
        bare.remove_prefix(7);
    if (text == href || text == bare)
        return;
    m_pendingSpace = !text.empty();
    emit("<" + m_href + ">", out);
}

// Ends the input. An entity cut off by the end is decoded by the rules for a missing semicolon,
// and an open link still gets its address.
void HtmlToText::finish(std::string& out) {
    switch (m_state) {
        case State::Entity: {
            std::optional<char32_t> code = EntityCode(m_entity, false);
            m_state = State::Text;
            if (code) {
                std::string text;
                AppendCharacter(*code == 0xA0 ? U' ' : *code, text);
                emit(text, out);
            } else {
                textByte('&', out);
                for (char c : m_entity)
                    textByte(c, out);
            }
            break;
        }
        case State::TagOpen:
            m_state = State::Text;
            textByte('<', out);
            break;
        case State::Text:
        case State::Tag:
        case State::TagQuoted:
        case State::Declaration:
        case State::Comment:
        case State::RawText:
            // An unfinished tag or comment shows nothing.
            m_state = State::Text;
            break;
    }
    endLink(out);
    // No empty lines at the end; the last line ends with a line break.
    while (m_lineBreaks > 0 && out.ends_with("\r\n")) {
        out.resize(out.size() - 2);
        --m_lineBreaks;
    }
    if (m_wroteAny) {
        out += "\r\n";
        m_lineBreaks = 1;
    }
    m_pendingBreaks = 0;
    m_pendingSpace = false;
}

// Converts a complete message with a fresh converter, so no quote or list depth carries over from
// another one. The result is empty or ends with exactly one CR LF after its last line of text.
std::string HtmlToPlainText(std::string_view html) {
    HtmlToText converter;
    std::string out;
    out.reserve(html.size() / 2);
    converter.convert(html, out);
    converter.finish(out);
    return out;
}

}  // namespace nollex
