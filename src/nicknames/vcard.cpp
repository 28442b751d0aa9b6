/*
 * Turns vCard text into nicknames and nicknames back into vCard text. On import, physical lines
 * are joined into logical ones, each is split into name and value, and the values of a card are
 * gathered until its END line. ParseVCards finishes the whole text before any nickname is added,
 * so a malformed file leaves the database as it was. Each contact is then reduced to a name, an
 * addresses text and notes, added if the name is free, and the database is saved once at the end.
 * On export, missing texts are loaded first, because the writer works only on records in memory. A
 * private property carries the exact addresses text, so an exported nickname comes back unchanged
 * even when it names other nicknames.
 */
#include "nicknames/vcard.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/buffered_file.h"
#include "core/notify.h"
#include "core/strings.h"
#include "message/address.h"

namespace nollex {

namespace {

// Longest name a nickname gets from a card: what the name field accepts.
constexpr std::size_t kNameBytes = 30;
// Bytes of a folded line before its CR LF.
constexpr std::size_t kFoldAt = 75;
// Bytes an unfolded line keeps: room for a value of VCardValueLimit with
// every character escaped, and its name and parameters.
constexpr std::size_t kLineLimit = 2 * VCardValueLimit + 4096;

// Comparing the sizes first lets one index walk both views without running past the shorter one.
bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// Finds the word anywhere in the text, not only between separators, so "ENCODING=QUOTED-PRINTABLE"
// and a bare "QUOTED-PRINTABLE" parameter both match. A word longer than the text gives false, as
// the loop never starts.
bool ContainsWord(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (SameWord(text.substr(i, word.size()), word))
            return true;
    }
    return false;
}

// The result points into the argument's bytes, so those must outlive it. Only blanks and tabs go;
// line ends stay.
std::string_view TrimmedView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// One property line after unfolding, and the line it began on.
struct LogicalLine {
    std::string text;
    int line = 0;
    bool cut = false;  // longer than the limit; only its beginning is kept
};

// The physical lines joined: a line that begins with a blank or a tab
// continues the one before (RFC 6350 3.2). A quoted-printable value of a
// 2.1 card continues instead after a line ending in "=". No logical line
// keeps more than the limit; the rest of a longer one is passed over.
class Unfolder {
public:
    // Keeps only a view: the bytes must stay alive and unchanged as long as the object is in use.
    explicit Unfolder(std::string_view bytes) : m_bytes(bytes) {}

    // A logical line is known to be complete only once the following physical line has been read
    // and found not to continue it. That extra line is parked in m_pending and begins the next
    // call's result. `out` is reset on each call; false means the input is used up.
    bool next(LogicalLine& out) {
        out = {};
        bool have = false;
        // The parked line may be the last of the input, so m_at at the end is not enough to stop:
        // without the second test a final END line would be lost.
        while (m_at < m_bytes.size() || m_pendingValid) {
            std::string_view physical;
            int number = 0;
            if (m_pendingValid) {
                physical = m_pending;
                number = m_pendingLine;
                m_pendingValid = false;
            } else {
                physical = take(number);
            }
            if (!have) {
                if (physical.empty())
                    continue;  // blank lines between cards
                out.line = number;
                append(out, physical);
                have = true;
                continue;
            }
            // Only the first blank is the fold mark; further ones belong to the value. "NOTE:ab"
            // followed by a line of two blanks and "cd" gives "NOTE:ab cd".
            if (!physical.empty() && (physical.front() == ' ' || physical.front() == '\t')) {
                append(out, physical.substr(1));
                continue;
            }
            if (softBreak(out)) {
                out.text.pop_back();  // the "=" of the soft line break
                append(out, physical);
                continue;
            }
            // An empty line also lands here: it ends the logical line and is skipped at the start
            // of the next call.
            m_pending = physical;
            m_pendingLine = number;
            m_pendingValid = true;
            return true;
        }
        // Reached only at the end of the input, where a last line without a line end still counts.
        return have;
    }

private:
    std::string_view take(int& number) {
        // Lines end at LF, with one CR before it dropped; a lone CR does not end a line. Without a
        // further LF the rest of the bytes is the last line.
        const std::size_t lf = m_bytes.find('\n', m_at);
        const std::size_t end = lf == std::string_view::npos ? m_bytes.size() : lf;
        std::string_view line = m_bytes.substr(m_at, end - m_at);
        m_at = lf == std::string_view::npos ? m_bytes.size() : lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Counted from 1 for each physical line, blank ones too, so that the numbers in error
        // reports match what a text editor shows.
        number = ++m_line;
        return line;
    }
    void append(LogicalLine& out, std::string_view piece) {
        if (out.cut)
            return;
        // The text never exceeds kLineLimit, so the subtraction below cannot wrap. A line of
        // exactly kLineLimit bytes is not marked as cut; one more byte sets the mark, and later
        // pieces are ignored.
        if (out.text.size() + piece.size() > kLineLimit) {
            out.text.append(piece.substr(0, kLineLimit - out.text.size()));
            out.cut = true;
            return;
        }
        out.text.append(piece);
    }
    // A quoted-printable value whose line ends in "=": the next line goes on.
    static bool softBreak(const LogicalLine& line) {
        // A cut line no longer ends where the real one did, so its last character says nothing
        // about a soft break.
        if (line.cut || line.text.empty() || line.text.back() != '=')
            return false;
        // The encoding must be named before the colon, since a final "=" is also ordinary base64
        // padding and must not swallow the next property.
        const std::size_t colon = line.text.find(':');
        return colon != std::string::npos &&
               ContainsWord(std::string_view(line.text).substr(0, colon), "QUOTED-PRINTABLE");
    }

    std::string_view m_bytes;
    std::size_t m_at = 0;
    int m_line = 0;
    std::string_view m_pending;
    int m_pendingLine = 0;
    bool m_pendingValid = false;
};

// One logical line taken apart. The value is still raw: neither quoted-printable nor backslash
// escapes are undone yet.
struct Property {
    std::string name;  // upper case, without its group
    std::string value;
    bool quotedPrintable = false;
};

// "group.NAME;param=value;...:value". The colon that ends the parameters is
// the first one outside double quotes.
std::optional<Property> SplitProperty(std::string_view line) {
    // Quotes hide colons in parameters: X;LABEL="a:b":c has the value c. An unclosed quote hides
    // every later colon, and the line then counts as having none.
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view head = line.substr(0, colon);
    // Without parameters this is npos, and the substr below then takes the whole head as the name.
    const std::size_t semicolon = head.find(';');
    std::string_view name = head.substr(0, semicolon);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    Property property;
    // Folded to upper case here so that later comparisons with "FN", "EMAIL" and the others can be
    // exact.
    for (char c : TrimmedView(name))
        property.name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (semicolon != std::string_view::npos)
        property.quotedPrintable = ContainsWord(head.substr(semicolon), "QUOTED-PRINTABLE");
    property.value = std::string(line.substr(colon + 1));
    return property;
}

// The value of one hexadecimal digit, or -1 for any other character, which callers use as the test
// for a valid escape.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string DecodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked before either is used. "=C3" gives 12 * 16 + 3 = 195, one byte;
        // a UTF-8 character takes several such escapes in a row.
        if (text[i] == '=' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];  // a stray "=" is kept as it is
        }
    }
    return out;
}

// The pieces of a text value: backslash escapes undone (\n and \N a line
// end, CR LF here), split at unescaped commas when `list`.
std::vector<std::string> TextValues(std::string_view value, bool list) {
    // Starts with one empty piece, so the result is never empty and front() and back() are valid
    // even for an empty value.
    std::vector<std::string> values(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // An escaped character is consumed here and never reaches the comma test: "Doe\, Jo,JJ" as
        // a list gives "Doe, Jo" and "JJ". A backslash at the very end has nothing to escape and
        // is kept.
        if (c == '\\' && i + 1 < value.size()) {
            const char e = value[++i];
            if (e == 'n' || e == 'N') {
                values.back() += "\r\n";
            } else {
                values.back() += e;  // \\ \, \; and any other escaped character
            }
        } else if (c == ',' && list) {
            values.emplace_back();
        } else {
            values.back() += c;
        }
    }
    return values;
}

std::string TextValue(std::string_view value) {
    return TextValues(value, false).front();
}

// Line ends as CR LF; a lone CR or LF becomes one.
std::string CrLfLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            // The LF of a CR LF pair is skipped, otherwise one line end would come out as two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Must agree with the branches in ParseVCards: its last branch takes whatever is left as the
// addresses text, so a name added only here would overwrite card->addresses.
bool IsKept(std::string_view name) {
    return name == "FN" || name == "NICKNAME" || name == "EMAIL" || name == "NOTE" ||
           name == "X-NOLLEX-ADDRESSES";
}

// A text made fit for a nickname's name.
std::string NameOf(std::string_view text) {
    std::string name;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Commas and control characters act as blanks, and runs of blanks shrink to one with none
        // at the front: "Doe, Jo" becomes "Doe Jo". A nickname may not hold a comma, because
        // addresses texts are split at commas.
        const bool blank = c == ',' || u < 0x20 || u == 0x7F;
        if (blank) {
            if (!name.empty() && name.back() != ' ')
                name += ' ';
        } else if (c != ' ' || (!name.empty() && name.back() != ' ')) {
            name += c;
        }
    }
    if (name.size() > kNameBytes) {
        std::size_t cut = kNameBytes;
        // Never inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    // Runs after the cut, which can itself leave a blank at the end; ValidNicknameName allows none
    // there.
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// An address from a card: one bare address, nothing that would split or
// break a header line.
std::optional<std::string> UsableEmail(std::string_view value) {
    std::string_view email = TrimmedView(value);
    if (email.size() > 7 && SameWord(email.substr(0, 7), "mailto:"))
        email.remove_prefix(7);
    if (email.empty())
        return std::nullopt;
    // One unfit character rejects the whole address instead of being removed, since a repaired
    // address could belong to somebody else.
    for (char c : email) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ',' || c == '<' || c == '>' || c == '"' || c == '(' ||
            c == ')' || c == ' ')
            return std::nullopt;
    }
    return std::string(email);
}

// A display name before an address: quoted when it holds a character that
// has a meaning in an address.
std::string DisplayName(std::string_view name) {
    std::string flat;
    for (char c : name)
        flat += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    // A view into `flat`, which must therefore live until the function returns.
    std::string_view trimmed = TrimmedView(flat);
    const bool special = trimmed.find_first_of("()<>@,;:\\\".[]") != std::string_view::npos;
    if (!special)
        return std::string(trimmed);
    std::string quoted = "\"";
    for (char c : trimmed) {
        // Quotes and backslashes get a backslash inside the quoted form: Bob "B" Ray becomes "Bob
        // \"B\" Ray".
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// The items of an addresses text: split at commas and line ends outside
// double quotes and parentheses, trimmed, empty ones dropped.
std::vector<std::string> AddressItems(std::string_view text) {
    std::vector<std::string> items;
    std::string item;
    int depth = 0;
    bool quoted = false;
    auto flush = [&] {
        std::string trimmed = TrimmedBlanks(item);
        if (!trimmed.empty())
            items.push_back(std::move(trimmed));
        item.clear();
    };
    for (char c : text) {
        if ((c == ',' || c == '\r' || c == '\n') && depth == 0 && !quoted) {
            flush();
            continue;
        }
        if (!quoted && c == '(') {
            ++depth;
        } else if (!quoted && c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0 && c == '"') {
            // Quotes inside parentheses are plain text, just as parentheses inside quotes are, so
            // neither can leave the other's state open.
            quoted = !quoted;
        }
        item += c;
    }
    // The last item has no separator after it and would be lost without this.
    flush();
    return items;
}

// The name an address item shows: its quoted or plain text before "<", or
// its comment; empty when it has none.
std::string ShownName(std::string_view item) {
    const std::size_t angle = item.find('<');
    // An item that begins with "<" has no name in front and goes on to the comment search.
    if (angle != std::string_view::npos && angle > 0) {
        std::string_view name = TrimmedView(item.substr(0, angle));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < name.size(); ++i) {
                // Steps over a backslash to the character it escapes. The bound keeps a backslash
                // right before the closing quote from pulling that quote into the name.
                if (name[i] == '\\' && i + 2 < name.size())
                    ++i;
                unquoted += name[i];
            }
            return unquoted;
        }
        return std::string(name);
    }
    const std::size_t open = item.find('(');
    const std::size_t close = item.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        return std::string(TrimmedView(item.substr(open + 1, close - open - 1)));
    return {};
}

// The reverse of TextValues: a comma, semicolon or backslash gets a backslash, and each line end,
// CR LF included, becomes one \n. No raw line end remains, so the result fits on one content line.
std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
            case ',':
            case ';':
                out += '\\';
                out += c;
                break;
            case '\r':
                out += "\\n";
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One content line, folded at kFoldAt bytes, never inside a UTF-8 sequence.
void AppendFolded(std::string& out, std::string_view line) {
    std::size_t width = kFoldAt;
    // A line of 200 ASCII bytes is written as 75, 74 and 51 bytes, the last two behind a blank. A
    // line of exactly `width` bytes is not folded.
    while (line.size() > width) {
        std::size_t cut = width;
        // Stopping at 1 makes each round take at least one byte, so the loop ends even on a long
        // run of stray continuation bytes.
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        width = kFoldAt - 1;  // the blank in front counts
    }
    out.append(line);
    out += "\r\n";
}

}  // namespace

// All or nothing: the first problem ends the parse, and the result then holds the problem and its
// line but no contacts, not even from the complete cards before it.
VCardParse ParseVCards(std::string_view bytes) {
    VCardParse result;
    auto fail = [&](VCardProblem problem, int line) {
        result.problem = problem;
        result.line = line;
        result.contacts.clear();
        return result;
    };
    Unfolder unfolder(bytes);
    LogicalLine line;
    std::optional<VCardContact> card;
    while (unfolder.next(line)) {
        std::optional<Property> property = SplitProperty(line.text);
        if (!property) {
            if (TrimmedView(line.text).empty())
                continue;
            return fail(card ? VCardProblem::NoColon : VCardProblem::OutsideCard, line.line);
        }
        const std::string value(TrimmedView(property->value));
        // Another BEGIN, such as one for a calendar, is no card start: inside a card it is ignored
        // as an unknown property, outside it is an error.
        if (property->name == "BEGIN" && SameWord(value, "VCARD")) {
            if (card)
                return fail(VCardProblem::NestedBegin, line.line);
            card.emplace();
            card->line = line.line;
            continue;
        }
        if (property->name == "END" && SameWord(value, "VCARD")) {
            if (!card)
                return fail(VCardProblem::UnmatchedEnd, line.line);
            result.contacts.push_back(std::move(*card));
            card.reset();
            continue;
        }
        if (!card)
            return fail(VCardProblem::OutsideCard, line.line);
        // Tested before the length, so a huge embedded photo is passed over while an overlong note
        // is refused.
        if (!IsKept(property->name))
            continue;
        if (line.cut)
            return fail(VCardProblem::LineTooLong, line.line);
        std::string raw = property->quotedPrintable ? DecodeQuotedPrintable(property->value)
                                                    : std::move(property->value);
        // An escape turns two bytes into at most two, and usually into one, so a raw value beyond
        // twice the limit cannot yield a text within it.
        if (raw.size() > 2 * VCardValueLimit)
            return fail(VCardProblem::LineTooLong, line.line);
        std::string text = TextValue(raw);
        if (text.size() > VCardValueLimit)
            return fail(VCardProblem::LineTooLong, line.line);
        if (property->name == "FN") {
            card->formattedName = std::move(text);
        } else if (property->name == "NICKNAME") {
            // Split from the raw value, not from `text`, where an escaped comma can no longer be
            // told from a separator.
            for (std::string& nickname : TextValues(raw, true))
                card->nicknames.push_back(std::move(nickname));
        } else if (property->name == "EMAIL") {
            card->emails.push_back(std::move(text));
        } else if (property->name == "NOTE") {
            card->notes.push_back(CrLfLines(text));
        } else {
            card->addresses = CrLfLines(text);
        }
    }
    // Reports the line of the unfinished card's BEGIN, as the end of the file would not tell the
    // user which card it is.
    if (card)
        return fail(VCardProblem::MissingEnd, card->line);
    return result;
}

// The name comes from the first nickname that leaves something after NameOf, then from the
// formatted name, then from the part of a usable email before "@". Nothing is returned when the
// name or the addresses stay empty.
std::optional<ContactNickname> NicknameFromContact(const VCardContact& contact) {
    ContactNickname made;
    for (const std::string& nickname : contact.nicknames) {
        made.name = NameOf(nickname);
        if (!made.name.empty())
            break;
    }
    if (made.name.empty())
        made.name = NameOf(contact.formattedName);

    // The private property wins over the EMAIL lines, which cannot express nicknames inside an
    // addresses text.
    if (contact.addresses) {
        made.addresses = *contact.addresses;
    } else {
        const std::string shown = DisplayName(contact.formattedName);
        for (const std::string& value : contact.emails) {
            std::optional<std::string> email = UsableEmail(value);
            if (!email)
                continue;
            if (!made.addresses.empty())
                made.addresses += "\r\n";
            made.addresses += shown.empty() ? *email : shown + " <" + *email + ">";
            if (made.name.empty())
                made.name = NameOf(email->substr(0, email->find('@')));
        }
    }
    for (const std::string& note : contact.notes) {
        if (!made.notes.empty())
            made.notes += "\r\n";
        made.notes += note;
    }
    if (made.name.empty() || made.addresses.empty() || !ValidNicknameName(made.name))
        return std::nullopt;
    return made;
}

std::string WriteVCards(const std::vector<NicknamePtr>& records) {
    std::string out;
    for (const NicknamePtr& record : records) {
        // A record that is not loaded would be written with no addresses at all, so callers must
        // load the texts first.
        const std::string addresses = record->addresses.value_or("");
        const std::vector<std::string> items = AddressItems(addresses);
        // A nickname for one person shows that person's name.
        std::string shown = items.size() == 1 ? ShownName(items.front()) : std::string();
        if (shown.empty())
            shown = record->name;
        AppendFolded(out, "BEGIN:VCARD");
        AppendFolded(out, "VERSION:3.0");
        AppendFolded(out, "FN:" + EscapeText(shown));
        AppendFolded(out, "NICKNAME:" + EscapeText(record->name));
        for (const std::string& item : items) {
            const std::string bare = BareAddressOf(item);
            // Items without "@", such as other nicknames, get no EMAIL line and survive only in
            // X-NOLLEX-ADDRESSES.
            if (bare.find('@') != std::string::npos)
                AppendFolded(out, "EMAIL;TYPE=INTERNET:" + EscapeText(bare));
        }
        if (record->notes && !record->notes->empty())
            AppendFolded(out, "NOTE:" + EscapeText(*record->notes));
        AppendFolded(out, "X-NOLLEX-ADDRESSES:" + EscapeText(addresses));
        AppendFolded(out, "END:VCARD");
    }
    return out;
}

int ImportVCards(NicknameDatabase& database, std::string_view bytes, std::string_view fileName,
                 VCardImport& report) {
    report = {};
    const VCardParse parse = ParseVCards(bytes);
    const std::string file(fileName);
    switch (parse.problem) {
        case VCardProblem::None:
            break;
        case VCardProblem::MissingEnd:
            (void)ErrorAlert(FormatString(Str::VCardMissingEnd, file.c_str(), parse.line));
            return -1;
        case VCardProblem::NestedBegin:
            (void)ErrorAlert(FormatString(Str::VCardNestedBegin, file.c_str(), parse.line));
            return -1;
        case VCardProblem::UnmatchedEnd:
            (void)ErrorAlert(FormatString(Str::VCardUnmatchedEnd, file.c_str(), parse.line));
            return -1;
        case VCardProblem::OutsideCard:
            (void)ErrorAlert(FormatString(Str::VCardOutsideCard, file.c_str(), parse.line));
            return -1;
        case VCardProblem::NoColon:
            (void)ErrorAlert(FormatString(Str::VCardNoColon, file.c_str(), parse.line));
            return -1;
        case VCardProblem::LineTooLong:
            (void)ErrorAlert(FormatString(Str::VCardLineTooLong, file.c_str(), parse.line,
                                          static_cast<int>(VCardValueLimit)));
            return -1;
    }
    if (parse.contacts.empty()) {
        (void)ErrorAlert(FormatString(Str::VCardNoCards, file.c_str()));
        return -1;
    }
    if (database.LoadIndex() < 0)
        return -1;
    for (const VCardContact& contact : parse.contacts) {
        std::optional<ContactNickname> made = NicknameFromContact(contact);
        if (!made) {
            ++report.unusable;
            continue;
        }
        // An existing nickname is never overwritten. A second card with the same name in one file
        // is also listed as existing, as the first was already added.
        if (!database.Add(made->name, made->addresses, made->notes)) {
            report.existing.push_back(made->name);
            continue;
        }
        ++report.added;
    }
    // One save for all cards; when nothing was added the files are not rewritten.
    if (report.added > 0 && database.Save() < 0)
        return -1;
    return 1;
}

int ImportVCardFile(NicknameDatabase& database, const std::string& path, VCardImport& report) {
    report = {};
    BufferedFile file(8192, ReportErrors::Yes);
    if (file.Open(path, ModeRead) < 0)
        return -1;
    const std::int64_t size = file.Size();
    if (size < 0)
        return -1;
    // Checked before the buffer is allocated, so an oversized file costs no memory. The shift by
    // 20 turns bytes into mebibytes for the message.
    if (size > VCardFileLimit) {
        (void)ErrorAlert(FormatString(Str::VCardFileTooLarge, path.c_str(),
                                      static_cast<int>(VCardFileLimit >> 20)));
        return -1;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // An empty file skips the read and is then reported by ImportVCards as having no cards.
    if (size > 0 && file.ReadBytes(bytes.data(), bytes.size()) != 1)
        return -1;
    (void)file.Close();
    return ImportVCards(database, bytes, path, report);
}

int ExportVCards(NicknameDatabase& database, const std::vector<NicknamePtr>& order,
                 const std::string& path) {
    if (database.LoadIndex() < 0)
        return -1;
    // A copy, because LoadTexts can rebuild the database and replace its list during the loop; the
    // shared pointers also keep the current record alive.
    const std::vector<NicknamePtr> records = order.empty() ? database.list() : order;
    for (const NicknamePtr& record : records) {
        if (record->loaded())
            continue;
        if (database.LoadTexts(*record) < 0) {
            (void)ErrorAlert(GetString(Str::ErrorReadingNicknameNicknameDatabase));
            return -1;
        }
    }
    // The whole text is built before the file is opened, so a record that cannot be read leaves an
    // earlier export untouched.
    const std::string text = WriteVCards(records);
    ReplacementFile file(path, 8192);
    // The order matters: Commit runs only after the file was opened and all bytes were written.
    if (!file.ok() || file.file().WriteBytes(text) < 0 || file.Commit() < 0)
        return -1;
    // The number of cards written; 0 means an empty database, not a failure.
    return static_cast<int>(records.size());
}

}  // namespace nollex
