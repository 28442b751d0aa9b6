/*
 * Copies a message header from a LineSource to a MessageSink while filling a MimeHeader with its
 * type, encoding, parameters and a few plain fields. parseMimeHeader asks HeaderTokenizer for one
 * token at a time; the tokenizer passes the bytes it walks over to HeaderOutput, which flushes
 * them before the token is returned, so the sink position matches the token just read. A transfer
 * encoding field may be cut out of the sink again and held until the end of the header shows
 * whether the body will be decoded. Extended parameters are joined after the last token, when the
 * whole list is known.
 */
#include "mime/mime_header.h"

#include "core/ascii.h"
#include "core/encoded_words.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace nollex {

namespace {

// Makes a table text comparable with a field name token, which never contains a colon because the
// colon is not an atom character. Text without a trailing colon comes back unchanged.
std::string_view WithoutColon(std::string_view text) {
    if (!text.empty() && text.back() == ':')
        text.remove_suffix(1);
    return text;
}

// Counts bytes, not characters, so a UTF-8 sequence at the limit can be split. The resolved
// parameter values are cut with Utf8CutPoint before they reach this.
std::string Limited(std::string_view text, std::size_t limit) {
    return std::string(text.substr(0, limit));
}

// The result is a view into the same bytes and must not outlive them. The emptiness test comes
// before front() and back(), which are undefined on an empty view, so text of nothing but blanks
// ends as empty.
std::string_view TrimBlanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A character with a class of its own can break an atom, while those left in Other are part of
// one. So "text/plain" gives an atom, a special and an atom, but "Content-Type" is a single atom
// because the hyphen is Other.
enum class CharClass : std::uint8_t {
    Letter,
    Digit,
    Control,
    CarriageReturn,
    LineFeed,
    Space,
    Tab,
    Quote,
    OpenParen,
    CloseParen,
    At,
    Comma,
    Semicolon,
    Colon,
    Backslash,
    Period,
    OpenBracket,
    CloseBracket,
    Equals,
    Slash,
    Question,
    Other,
    End,  // no character: the input is exhausted
};

// The order matters: the control range is filled first, and the later entries for CR, LF and tab
// overwrite it. Bytes from 0x7F up stay Other, so unencoded 8-bit text is accepted inside atoms.
constexpr std::array<CharClass, 256> MakeClassTable() {
    std::array<CharClass, 256> table{};
    for (auto& entry : table)
        entry = CharClass::Other;
    for (int c = 0; c < 0x20; ++c)
        table[c] = CharClass::Control;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = CharClass::Letter;
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = CharClass::Letter;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = CharClass::Digit;
    table['\r'] = CharClass::CarriageReturn;
    table['\n'] = CharClass::LineFeed;
    table[' '] = CharClass::Space;
    table['\t'] = CharClass::Tab;
    table['"'] = CharClass::Quote;
    table['('] = CharClass::OpenParen;
    table[')'] = CharClass::CloseParen;
    table['@'] = CharClass::At;
    table[','] = CharClass::Comma;
    table[';'] = CharClass::Semicolon;
    table[':'] = CharClass::Colon;
    table['\\'] = CharClass::Backslash;
    table['.'] = CharClass::Period;
    table['['] = CharClass::OpenBracket;
    table[']'] = CharClass::CloseBracket;
    table['='] = CharClass::Equals;
    table['/'] = CharClass::Slash;
    table['?'] = CharClass::Question;
    return table;
}
constexpr auto ClassTable = MakeClassTable();

// The period counts here so that "1.0" or "a.txt" stays one token. next() refuses it as the first
// character of an atom, where it becomes a special.
bool IsAtomClass(CharClass c) {
    return c == CharClass::Letter || c == CharClass::Digit || c == CharClass::Other ||
           c == CharClass::Period;
}
// End counts as a line end so that the last line of a message without a final line break still
// closes its token.
bool IsLineEnd(CharClass c) {
    return c == CharClass::CarriageReturn || c == CharClass::LineFeed || c == CharClass::End;
}

// Where the copied header bytes go: into the sink as guarded text (a header
// line that would pass for a message separator or a converted-attachment
// line gets ">" like one in the body), or into a held-back buffer while a
// Content-Transfer-Encoding field is being left out.
class HeaderOutput {
public:
    // A held field longer than this is stored as received after all.
    static constexpr std::size_t HoldLimit = 4096;

    explicit HeaderOutput(MessageSink& sink) : m_sink(sink) {}

    // Collects without writing, so it cannot fail; a write error shows up at the next flush.
    void put(char c) { m_pending.push_back(c); }
    [[nodiscard]] bool flush() {
        if (m_pending.empty())
            return true;
        // The size is tested before appending, so a copy that is still below HoldLimit is known to
        // be complete. Once it reaches the limit, later bytes are dropped and beginHold refuses
        // the line.
        if (m_lineSoFar.size() < HoldLimit)
            m_lineSoFar.append(m_pending);
        bool ok = true;
        if (m_holding) {
            m_held.append(m_pending);
            // The pending bytes are already part of m_held here, so writing it back loses nothing.
            // Holding is off afterwards and the rest of the line goes straight to the sink.
            if (m_held.size() > HoldLimit)
                ok = stopHolding(true);
        } else {
            ok = m_sink.writeText(m_pending, MessageSink::HoldBreak::No) > 0;
        }
        m_pending.clear();
        return ok;
    }
    // Must go together with taking a new field start from the sink: beginHold cuts back to that
    // position and relies on this copy beginning at the same byte.
    void markLineStart() { m_lineSoFar.clear(); }

    // Moves the current field line out of the sink into the held-back
    // buffer; later bytes go there too until `endHold`. False when the line
    // is too long to hold (it stays stored) or the cut failed.
    [[nodiscard]] bool beginHold(std::int64_t fieldStart) {
        // The flush comes first so that both the sink and the line copy are complete before the
        // cut.
        if (!flush() || m_lineSoFar.size() >= HoldLimit)
            return false;
        if (m_sink.truncateTo(fieldStart) < 0) {
            // Separates a failed cut, after which parsing must stop, from a line that is merely
            // too long; the caller sees false for both and asks failed().
            m_failed = true;
            return false;
        }
        // This copy is the text as received. If the sink had put ">" in front of the line, the cut
        // removed it, and writeText judges the line anew should it be written back.
        m_held.append(m_lineSoFar);
        m_holding = true;
        return true;
    }
    // Keeps what was collected, so a header with two such fields gathers both in m_held until
    // stopHolding decides about them together.
    void endHold() { m_holding = false; }
    // Writes the held fields back (the header is not MIME) or forgets them.
    [[nodiscard]] bool stopHolding(bool writeBack, std::string* forgotten = nullptr) {
        m_holding = false;
        std::string held = std::move(m_held);
        // A moved-from string has an unspecified value, so it is cleared explicitly before it is
        // used again.
        m_held.clear();
        if (!writeBack && forgotten != nullptr)
            *forgotten = held;
        if (!writeBack || held.empty())
            return true;
        return m_sink.writeText(held, MessageSink::HoldBreak::No) > 0;
    }
    [[nodiscard]] bool failed() const { return m_failed; }

private:
    MessageSink& m_sink;
    // Bytes passed over since the last flush, in normal use those of one token.
    std::string m_pending;
    std::string m_lineSoFar;  // the current field line as copied (bounded)
    std::string m_held;
    bool m_holding = false;
    bool m_failed = false;
};

struct Token {
    TokenKind kind = TokenKind::EndOfInput;
    // Points into the tokenizer's own buffer and lasts until the next call of next().
    std::string_view text;
    bool continued = false;  // continues the previous token (cut at the token limit)
};

// Cuts the header text into MIME tokens, copying every byte it passes over
// to the output as it is, so the stored header is the header as received.
class HeaderTokenizer {
public:
    // Limits both the token text and the bytes kept in m_input. A longer construct comes out as
    // several tokens, the later ones marked as continued.
    static constexpr std::size_t TokenLimit = 254;

    HeaderTokenizer(LineSource& source, HeaderOutput& output)
        : m_source(source), m_output(output) {}

    Token next();
    // Makes the next token run to the line end whatever characters it contains. Call it between
    // tokens, since it replaces the current state.
    void restOfLine() { m_state = State::InRestOfLine; }
    // After EndOfHeader: copies the rest of the blank line.
    // The blank line may arrive in pieces: it is read up to its line feed.
    [[nodiscard]] bool copyRest() {
        // The buffer normally holds the blank line already, because the tokenizer had to look at
        // it to recognise the end. If just its CR has arrived, the loop reads on until the LF, and
        // it takes no line after that, so the body is left to the next reader.
        char last = 0;
        for (;;) {
            while (m_readPos < m_readEnd)
                m_output.put(last = m_input[m_readPos++]);
            if (last == '\n' || m_sourceEnded)
                break;
            int n = m_source.readLine(m_input, TokenLimit);
            if (n <= 0) {
                m_sourceEnded = true;
                m_sourceFailed = n < 0;
                break;
            }
            m_readPos = 0;
            m_readEnd = static_cast<std::size_t>(n);
        }
        return !m_sourceFailed && m_output.flush();
    }

private:
    enum class State {
        Between,
        InWhitespace,
        InAtom,
        InComment,
        InQuoted,
        InDomainLiteral,
        InSpecial,
        InRestOfLine,
    };

    // Makes at least two characters available unless the source ended.
    void fill();
    // An index past the data gives End, so callers can look one character ahead without a bounds
    // check of their own.
    CharClass classAt(std::size_t index) const {
        if (index >= m_readEnd)
            return CharClass::End;
        // The cast is needed because char may be signed, and a byte such as 0xE9 would then be a
        // negative index.
        return ClassTable[static_cast<unsigned char>(m_input[index])];
    }
    void take() {
        m_token.push_back(m_input[m_readPos]);
        skip();
    }
    // Passes the byte to the output without adding it to the token. The quotes around a string and
    // the brackets around a literal go this way: stored, but not part of the text.
    void skip() { m_output.put(m_input[m_readPos++]); }
    // Flushing before the token is handed over lets the parser trust sink.position() after each
    // one. A failed write turns the token into EndOfInput, which ends the parse.
    Token finish(TokenKind kind) {
        if (!m_output.flush())
            return {TokenKind::EndOfInput, {}, false};
        return {kind, m_token, m_continued};
    }
    static TokenKind KindOf(State state);

    LineSource& m_source;
    HeaderOutput& m_output;
    State m_state = State::Between;
    std::string m_token;
    char m_input[256];
    std::size_t m_readPos = 0, m_readEnd = 0;
    // Nesting depth inside a comment. In a quoted string it is 1 once the opening quote has been
    // passed, which tells that quote from the closing one.
    int m_depth = 0;
    bool m_escaped = false;     // the last character taken was an escaping backslash
    bool m_continued = false;   // the token being built continues a cut one
    bool m_cutAtLimit = false;  // the last token was cut at the limit
    bool m_sourceEnded = false;
    bool m_sourceFailed = false;
    bool m_atHeaderStart = true;
};

// Two characters are needed because a line feed is understood by what follows it: a blank folds
// the field, another line break ends the header. With one byte left, that byte moves to the front
// and the next line is read behind it. A loop is used since a source may deliver a single byte at
// a time.
void HeaderTokenizer::fill() {
    while (m_readEnd - m_readPos < 2 && !m_sourceEnded) {
        std::size_t kept = m_readEnd - m_readPos;
        if (kept > 0)
            std::memmove(m_input, m_input + m_readPos, kept);
        m_readPos = 0;
        m_readEnd = kept;
        int n = m_source.readLine(m_input + kept, TokenLimit - kept);
        if (n <= 0) {
            m_sourceEnded = true;
            m_sourceFailed = n < 0;
            return;
        }
        m_readEnd += static_cast<std::size_t>(n);
    }
}

// Names the kind of a construct that is cut at the limit while its state is still active.
TokenKind HeaderTokenizer::KindOf(State state) {
    switch (state) {
        case State::InWhitespace:
            return TokenKind::Whitespace;
        case State::InAtom:
            return TokenKind::Atom;
        case State::InComment:
            return TokenKind::Comment;
        case State::InQuoted:
            return TokenKind::QuotedString;
        case State::InDomainLiteral:
            return TokenKind::DomainLiteral;
        case State::InSpecial:
            return TokenKind::Special;
        case State::InRestOfLine:
            return TokenKind::RestOfLine;
        case State::Between:
            return TokenKind::Special;
    }
    return TokenKind::Special;
}

// Runs the state machine until one token is complete. m_state survives between calls, so a
// construct cut at the limit goes on where it stopped, with its depth and escape flag kept.
// EndOfInput stands for a read or write failure, EndOfMessage for a source that simply ended.
Token HeaderTokenizer::next() {
    m_token.clear();
    if (m_atHeaderStart) {
        // A header that is only its blank line (a body part without fields).
        // The first line is read alone, so nothing after it is looked at.
        m_atHeaderStart = false;
        // Two bytes or a line feed are enough to recognise a blank line. The loop covers a source
        // that delivers CR and LF in separate pieces.
        while (m_readEnd < 2 && (m_readEnd == 0 || m_input[m_readEnd - 1] != '\n')) {
            int n = m_source.readLine(m_input + m_readEnd, TokenLimit - m_readEnd);
            if (n <= 0) {
                m_sourceEnded = true;
                m_sourceFailed = n < 0;
                break;
            }
            m_readEnd += static_cast<std::size_t>(n);
        }
        if ((m_readEnd >= 1 && m_input[0] == '\n') ||
            (m_readEnd >= 2 && m_input[0] == '\r' && m_input[1] == '\n')) {
            return {TokenKind::EndOfHeader, {}, false};
        }
    }
    // A token that follows a cut one continues it, even if nothing is left: an atom of exactly 254
    // characters is followed by an empty continued atom.
    m_continued = m_cutAtLimit;
    m_cutAtLimit = false;
    if (!m_continued) {
        m_depth = 0;
        m_escaped = false;
    }
    for (;;) {
        fill();
        if (m_sourceFailed || m_output.failed())
            return {TokenKind::EndOfInput, {}, false};
        CharClass c = classAt(m_readPos);
        CharClass n = classAt(m_readPos + 1);
        // Tested before the state is looked at, so an unquoted value of 300 characters arrives as
        // 254 and then 46, the second token marked as continued.
        if (m_token.size() >= TokenLimit) {
            // The construct goes on in the next token.
            m_cutAtLimit = true;
            return finish(KindOf(m_state));
        }
        // A line break followed by a blank folds the field onto the next line.
        if (c == CharClass::LineFeed && (n == CharClass::Space || n == CharClass::Tab)) {
            // Only the class changes; the byte itself is still copied as a line feed, so the
            // stored folding stays as received.
            c = CharClass::Space;
        }
        switch (m_state) {
            // Nothing is consumed in this state. It picks the state for the character, and the
            // loop then looks at the same character again.
            case State::Between:
                if (c == CharClass::End) {
                    if (!m_output.flush())
                        return {TokenKind::EndOfInput, {}, false};
                    return {TokenKind::EndOfMessage, {}, false};
                }
                m_depth = 0;
                m_escaped = false;
                m_continued = false;
                if (IsAtomClass(c) && c != CharClass::Period) {
                    m_state = State::InAtom;
                } else if (c == CharClass::Space || c == CharClass::Tab) {
                    m_state = State::InWhitespace;
                } else if (c == CharClass::Quote) {
                    m_state = State::InQuoted;
                } else if (c == CharClass::OpenBracket) {
                    m_state = State::InDomainLiteral;
                } else if (c == CharClass::CloseParen) {
                    m_state = State::InComment;
                } else {
                    m_state = State::InSpecial;
                }
                break;
            case State::InWhitespace:
                if (c != CharClass::Space && c != CharClass::Tab) {
                    m_state = State::Between;
                    return finish(TokenKind::Whitespace);
                }
                take();
                break;
            case State::InAtom:
                if (!IsAtomClass(c)) {
                    m_state = State::Between;
                    return finish(TokenKind::Atom);
                }
                take();
                break;
            case State::InComment:
                if (c == CharClass::End) {
                    m_state = State::Between;
                    return finish(TokenKind::Comment);
                }
                if (m_escaped) {
                    m_escaped = false;
                    take();
                } else if (c == CharClass::CloseParen) {
                    take();
                    // For "(a(b)c)" the depth goes 1, 2, 1, 0, and the token ends at the last
                    // parenthesis.
                    if (--m_depth == 0) {
                        m_state = State::Between;
                        return finish(TokenKind::Comment);
                    }
                } else if (c == CharClass::OpenParen) {
                    take();
                    ++m_depth;
                } else if (c == CharClass::CarriageReturn || c == CharClass::LineFeed) {
                    // An unclosed comment ends with its line.
                    m_depth = 0;
                    m_state = State::Between;
                    return finish(TokenKind::Comment);
                } else {
                    // Remembers the backslash so that the next character cannot open or close
                    // anything. The backslash itself stays in the text.
                    m_escaped = c == CharClass::Backslash;
                    take();
                }
                break;
            case State::InQuoted:
                if (c == CharClass::End) {
                    m_state = State::Between;
                    return finish(TokenKind::QuotedString);
                }
                if (m_escaped) {
                    m_escaped = false;
                    take();
                } else if (c == CharClass::Quote && m_depth == 0) {
                    // The first quote opens the string and the second closes it; neither becomes
                    // part of the text.
                    skip();
                    m_depth = 1;
                } else if (c == CharClass::Quote) {
                    skip();
                    m_state = State::Between;
                    return finish(TokenKind::QuotedString);
                } else if (c == CharClass::CarriageReturn || c == CharClass::LineFeed) {
                    // An unclosed quoted string ends with its line.
                    m_state = State::Between;
                    return finish(TokenKind::QuotedString);
                } else {
                    m_escaped = c == CharClass::Backslash;
                    take();
                }
                break;
            case State::InDomainLiteral:
                if (c == CharClass::End) {
                    m_state = State::Between;
                    return finish(TokenKind::DomainLiteral);
                }
                if (m_escaped) {
                    m_escaped = false;
                    take();
                } else if (c == CharClass::OpenBracket) {
                    skip();
                } else if (c == CharClass::CloseBracket) {
                    skip();
                    m_state = State::Between;
                    return finish(TokenKind::DomainLiteral);
                } else if (c == CharClass::CarriageReturn || c == CharClass::LineFeed) {
                    m_state = State::Between;
                    return finish(TokenKind::DomainLiteral);
                } else {
                    m_escaped = c == CharClass::Backslash;
                    take();
                }
                break;
            case State::InSpecial:
                // Recognising the end needs the character after the line feed, which fill() has
                // provided. That character is not consumed but left in the buffer for copyRest.
                if (c == CharClass::LineFeed &&
                    (n == CharClass::CarriageReturn || n == CharClass::LineFeed)) {
                    // The line feed of the last field, and a blank line follows.
                    take();
                    m_state = State::Between;
                    return finish(TokenKind::EndOfHeader);
                }
                if (c == CharClass::OpenParen) {
                    m_state = State::InComment;
                    break;
                }
                if (c == CharClass::Quote) {
                    m_state = State::InQuoted;
                    break;
                }
                if (c == CharClass::End) {
                    m_state = State::Between;
                    break;
                }
                // A special is exactly one character, so the parser can compare its text with ":",
                // ";" or "=" directly.
                take();
                m_state = State::Between;
                return finish(TokenKind::Special);
            case State::InRestOfLine:
                // The line break is left for the next call, so the parser still receives the line
                // feed that ends the field. A line with nothing left gives an empty token.
                if (IsLineEnd(c)) {
                    m_state = State::Between;
                    return finish(TokenKind::RestOfLine);
                }
                take();
                break;
        }
    }
}

// The order carries meaning: LookUpField casts a table index to this type, and the parser treats
// everything from Subject on as a field that does not belong to MIME. A new field has to be placed
// on the right side of that border and at the same place in the table.
enum class FieldIndex {
    ContentType,
    TransferEncoding,
    Disposition,
    Status,
    MimeVersion,
    Subject,
    From,
    Other
};

FieldIndex LookUpField(std::string_view name) {
    static constexpr Str Fields[] = {Str::ContentType,
                                     Str::ContentTransferEncoding,
                                     Str::ContentDisposition,
                                     Str::Status,
                                     Str::MimeVersion,
                                     Str::Subject,
                                     Str::From};
    for (std::size_t i = 0; i < std::size(Fields); ++i) {
        if (EqualIgnoringCase(name, WithoutColon(StringText(Id(Fields[i]))))) {
            return static_cast<FieldIndex>(i);
        }
    }
    return FieldIndex::Other;
}

// The parser states; the numbers are those of the field grammar.
enum class ParseState {
    LineStart = 0,
    AfterName = 1,
    RestOfLine = 2,
    Type = 3,
    AfterType = 4,
    Subtype = 5,
    AfterValue = 6,
    ParameterName = 7,
    AfterParameterName = 8,
    ParameterValue = 9,
    Encoding = 10,
    MimeVersion = 11,
};

// Returns -1 for a character that is not a hex digit; 0 is a valid digit, so callers test for >=
// 0.
int PercentHexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = LowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%XX" escapes of an extended value; a broken escape stays as it is.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present and valid. "a%20b" becomes "a b", while "%4" and "%4G" are
        // copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && PercentHexValue(text[i + 1]) >= 0 &&
            PercentHexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(PercentHexValue(text[i + 1]) * 16 +
                                            PercentHexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// RFC 2231: "name*=charset'language'%XX..." and the continuations
// "name*0*=", "name*1*=", "name*2=" ... are put together, unescaped and
// converted to UTF-8, into the plain "name", which they take precedence over
// (present-day clients send both, the plain one for old readers). Sections
// are taken in order up to the first one missing; a charset iconv does not
// know leaves the bytes as they came.
void ResolveExtendedParameters(MimeHeader& header) {
    constexpr int MaxSection = 999;
    struct Section {
        bool encoded = false;
        std::string value;
    };
    struct Group {
        std::string name;  // as the first section wrote it
        std::map<int, Section> sections;
    };
    // Collected in copies before the header is changed, because setParameter may add to the list
    // this loop walks over.
    std::vector<Group> groups;
    for (const MimeParameter& parameter : header.parameters) {
        std::size_t star = parameter.name.find('*');
        // Skips plain names as well as a name that begins with the star and so has no base.
        if (star == std::string::npos || star == 0)
            continue;
        std::string_view base = std::string_view(parameter.name).substr(0, star);
        std::string_view rest = std::string_view(parameter.name).substr(star + 1);
        int section = 0;
        bool encoded = false;
        if (rest.empty()) {
            encoded = true;  // "name*": one section, encoded
        } else {
            std::size_t digits = 0;
            section = 0;
            // The loop stops once the number passes MaxSection, so a long run of digits cannot
            // overflow the int. "name*1000" reaches 1000 after four digits and is then skipped.
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' &&
                   section <= MaxSection) {
                section = section * 10 + (rest[digits] - '0');
                ++digits;
            }
            if (digits == 0 || section > MaxSection)
                continue;
            rest.remove_prefix(digits);
            if (rest == "*") {
                encoded = true;
            } else if (!rest.empty()) {
                continue;
            }
        }
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return EqualIgnoringCase(g.name, base); });
        if (group == groups.end()) {
            groups.push_back({std::string(base), {}});
            group = groups.end() - 1;
        }
        // The first of two sections with one number wins, as parameters do.
        group->sections.try_emplace(section, Section{encoded, parameter.value});
    }
    for (const Group& group : groups) {
        std::string charset;
        std::string bytes;
        // The map yields the sections in ascending order whatever order they arrived in. With 0, 1
        // and 3 present, the joined value consists of 0 and 1.
        for (int expected = 0; const auto& [number, section] : group.sections) {
            if (number != expected++)
                break;
            std::string_view value = section.value;
            // Only section 0 may name the charset, so an apostrophe in a later section is ordinary
            // text. From "utf-8'en'%41" the charset is "utf-8" and the text "%41".
            if (section.encoded && number == 0) {
                // charset'language'text; without both quotes, all of it is text.
                std::size_t first = value.find('\'');
                std::size_t second =
                    first == std::string_view::npos ? first : value.find('\'', first + 1);
                if (second != std::string_view::npos) {
                    charset = std::string(value.substr(0, first));
                    value.remove_prefix(second + 1);
                }
            }
            // The bytes are joined before the charset conversion because a character may be split
            // between sections: "%C3" in one and "%A9" in the next form a single UTF-8 character.
            bytes += section.encoded ? PercentDecoded(value) : std::string(value);
            if (bytes.size() >= MimeHeader::ParameterValueLimit)
                break;
        }
        std::string converted;
        if (!charset.empty() && ConvertToUtf8(bytes, charset, converted))
            bytes = std::move(converted);
        // Cut here with regard to UTF-8, so that the plain byte cut in setParameter has nothing
        // left to remove.
        bytes.resize(Utf8CutPoint(bytes, MimeHeader::ParameterValueLimit));
        header.setParameter(group.name, bytes);
        // Flags each entry of that name, duplicates included. AttachmentNameParameter uses the
        // flag to prefer an extended file name to a plain one.
        for (MimeParameter& parameter : header.parameters) {
            if (EqualIgnoringCase(parameter.name, group.name))
                parameter.extended = true;
        }
    }
    // Names are often sent as encoded words instead (RFC 2047 forbids it
    // inside parameters, but many clients do it).
    for (Str name : {Str::NameParameter, Str::FilenameParameter}) {
        const MimeParameter* parameter = header.findParameter(name);
        if (parameter != nullptr && parameter->value.find("=?") != std::string::npos) {
            std::string decoded = DecodeEncodedWords(parameter->value);
            decoded.resize(Utf8CutPoint(decoded, MimeHeader::ParameterValueLimit));
            // The name is already in the list, so the value is replaced in place and nothing is
            // added; that keeps `parameter` and the name passed from it valid during the call.
            header.setParameter(parameter->name, decoded);
        }
    }
}

}  // namespace

bool EqualsKeyword(std::string_view text, Str keyword) {
    return EqualIgnoringCase(text, StringText(Id(keyword)));
}

// The first match wins when a name occurs twice. The result points into the list, so do not keep
// it across a change of the parameters.
const MimeParameter* MimeHeader::findParameter(std::string_view name) const {
    for (const auto& parameter : parameters) {
        if (EqualIgnoringCase(parameter.name, name))
            return &parameter;
    }
    return nullptr;
}

const MimeParameter* MimeHeader::findParameter(Str name) const {
    return findParameter(StringText(Id(name)));
}

// Appends without looking for an existing entry, which is why duplicates are possible; both
// strings are cut to their limits. New entries start as not extended.
void MimeHeader::addParameter(std::string_view name, std::string_view value) {
    parameters.push_back({Limited(name, FieldLimit), Limited(value, ParameterValueLimit), false});
}

// Replaces the value of the first match and leaves its name and its extended flag alone; without a
// match it appends.
void MimeHeader::setParameter(std::string_view name, std::string_view value) {
    for (auto& parameter : parameters) {
        if (EqualIgnoringCase(parameter.name, name)) {
            parameter.value = Limited(value, ParameterValueLimit);
            return;
        }
    }
    addParameter(name, value);
}

// The "name" parameter normally goes first. The file name is used when "name" is missing or empty,
// or when the file name alone came in extended form, as with name="a.txt" beside
// filename*=utf-8''%C3%A9.txt. Null means that neither gives a usable name.
const MimeParameter* AttachmentNameParameter(const MimeHeader& header) {
    const MimeParameter* name = header.findParameter(Str::NameParameter);
    const MimeParameter* filename = header.findParameter(Str::FilenameParameter);
    if (name == nullptr || name->value.empty() ||
        (filename != nullptr && filename->extended && !filename->value.empty() &&
         !name->extended)) {
        return filename != nullptr && !filename->value.empty() ? filename : nullptr;
    }
    return name;
}

// Sets the type and subtype that remain in force when the header has no Content-Type. A negative
// sink position is not reported here; parseMimeHeader takes the position again and checks it.
MimeHeader createMimeHeader(std::int32_t bytesRemaining, MessageSink& sink) {
    MimeHeader header;
    header.bytesRemaining = bytesRemaining;
    header.contentType = GetString(Str::Text);
    header.contentSubtype = GetString(Str::Plain);
    header.headerStart = header.headerEnd = sink.position();
    return header;
}

// Stores the header and fills `header` in one pass. Returns EndOfHeader when a blank line ended
// it, EndOfMessage when the message stopped first, and EndOfInput when reading or storing failed,
// in which case the result may be incomplete.
TokenKind parseMimeHeader(MimeHeader& header, LineSource& source, MessageSink& sink,
                          bool receiveAsText, HeaderPlace place) {
    HeaderOutput output(sink);
    HeaderTokenizer tokenizer(source, output);
    header.headerStart = header.headerEnd = sink.position();
    // The sink position where the current field line begins, renewed after each line feed token; a
    // held field is cut back to here.
    std::int64_t fieldStart = header.headerStart;
    if (fieldStart < 0)
        return TokenKind::EndOfInput;

    ParseState state = ParseState::LineStart;
    FieldIndex field = FieldIndex::Other;
    std::string pendingName;
    bool lastWasValue = false;  // the previous token became a parameter value
    bool holding = false;       // the current field is being left out

    // Stops interpreting the field but not storing it: the tokenizer still copies the rest of the
    // line. The tokenizer and the parser have to change state together, or the remaining text
    // would be read as ordinary tokens.
    auto giveUp = [&] {
        header.onlyMimeFields = false;
        tokenizer.restOfLine();
        state = ParseState::RestOfLine;
    };

    TokenKind end = TokenKind::EndOfInput;
    for (;;) {
        Token token = tokenizer.next();
        TokenKind kind = token.kind;
        if (kind == TokenKind::EndOfHeader || kind == TokenKind::EndOfMessage ||
            kind == TokenKind::EndOfInput) {
            end = kind;
            break;
        }
        if (token.continued) {
            // The rest of a token cut at the token limit: only a parameter
            // value is put back together; other values were cut to 31 anyway.
            if (lastWasValue && !header.parameters.empty()) {
                auto& value = header.parameters.back().value;
                // Appends as much as still fits. The min keeps the unsigned subtraction from
                // wrapping should the value already be at its limit.
                value.append(token.text.substr(
                    0, MimeHeader::ParameterValueLimit -
                           std::min(value.size(), MimeHeader::ParameterValueLimit)));
            }
            continue;
        }
        // Comments may stand wherever blanks may, so "text/plain (note); charset=x" parses as if
        // the comment were a space.
        if (kind == TokenKind::Comment)
            kind = TokenKind::Whitespace;
        bool special = kind == TokenKind::Special;
        // The CR of a line break means nothing to the grammar; the line feed after it ends the
        // field, or folds it when a blank follows.
        if (special && token.text == "\r")
            continue;
        if (special && token.text == "\n") {
            // In the other states the field broke off early, for example after "Content-Type:
            // text/" or a parameter name without its value.
            if (state != ParseState::RestOfLine && state != ParseState::AfterValue &&
                state != ParseState::MimeVersion) {
                header.onlyMimeFields = false;
            }
            // The line feed itself was flushed into the held text with its token, so the next
            // field starts cleanly in the sink.
            if (holding) {
                output.endHold();
                holding = false;
            }
            state = ParseState::LineStart;
            lastWasValue = false;
            output.markLineStart();
            fieldStart = sink.position();
            if (fieldStart < 0)
                return TokenKind::EndOfInput;
            continue;
        }
        bool whitespace = kind == TokenKind::Whitespace;
        bool value = kind == TokenKind::Atom || kind == TokenKind::QuotedString;
        lastWasValue = false;
        // "Content-Type: text/plain; charset=utf-8" passes through the states 0, 1, 3, 4, 5, 6, 7,
        // 8, 9 and 6, and the line feed leads back to 0.
        switch (state) {
            case ParseState::LineStart:
                if (whitespace)
                    break;
                if (kind != TokenKind::Atom) {
                    giveUp();
                    break;
                }
                field = LookUpField(token.text);
                // Relies on the order of FieldIndex: Subject, From and Other come last.
                if (field >= FieldIndex::Subject)
                    header.onlyMimeFields = false;
                state = ParseState::AfterName;
                break;
            case ParseState::AfterName:
                if (whitespace || (special && token.text != ":"))
                    break;
                if (!special) {
                    giveUp();
                    break;
                }
                switch (field) {
                    case FieldIndex::ContentType:
                        state = ParseState::Type;
                        break;
                    case FieldIndex::TransferEncoding:
                        state = ParseState::Encoding;
                        break;
                    case FieldIndex::Disposition:
                        // The disposition is kept as a parameter under the field's own name, so
                        // "attachment; filename=x" gives two entries in the same list that holds
                        // the Content-Type parameters.
                        pendingName = GetString(Str::ContentDisposition);
                        state = ParseState::ParameterValue;
                        break;
                    case FieldIndex::MimeVersion:
                        state = ParseState::MimeVersion;
                        break;
                    case FieldIndex::Status:
                        // Does by hand what giveUp does, except that onlyMimeFields stays as it
                        // is: a status field does not count against it.
                        tokenizer.restOfLine();
                        state = ParseState::RestOfLine;
                        break;
                    case FieldIndex::Subject:
                    case FieldIndex::From:
                    case FieldIndex::Other:
                        giveUp();
                        break;
                }
                break;
            case ParseState::RestOfLine:
                if (kind == TokenKind::RestOfLine) {
                    // A subject or sender is kept whole (up to a token): a cut
                    // encoded word could not be read any more.
                    std::string trimmed =
                        Limited(TrimBlanks(token.text), field == FieldIndex::Status
                                                            ? MimeHeader::FieldLimit
                                                            : MimeHeader::TextValueLimit);
                    if (field == FieldIndex::Status)
                        header.statusValue = trimmed;
                    if (field == FieldIndex::Subject)
                        header.subjectValue = trimmed;
                    if (field == FieldIndex::From)
                        header.fromValue = trimmed;
                }
                break;
            case ParseState::Type:
                if (whitespace)
                    break;
                if (!value) {
                    giveUp();
                    break;
                }
                header.contentType = Limited(token.text, MimeHeader::FieldLimit);
                state = ParseState::AfterType;
                break;
            case ParseState::AfterType:
                if (whitespace)
                    break;
                if (special && token.text == "/") {
                    state = ParseState::Subtype;
                } else {
                    giveUp();
                }
                break;
            case ParseState::Subtype:
                if (whitespace)
                    break;
                if (!value) {
                    giveUp();
                    break;
                }
                header.contentSubtype = Limited(token.text, MimeHeader::FieldLimit);
                header.isPartial = EqualsKeyword(header.contentSubtype, Str::Partial);
                state = ParseState::AfterValue;
                break;
            case ParseState::AfterValue:
                if (whitespace)
                    break;
                if (special && token.text == ";") {
                    state = ParseState::ParameterName;
                } else {
                    giveUp();
                }
                break;
            case ParseState::ParameterName:
                if (whitespace)
                    break;
                // A name such as "filename*0*" arrives as one atom, because the star is an
                // ordinary atom character.
                if (kind != TokenKind::Atom) {
                    giveUp();
                    break;
                }
                pendingName = Limited(token.text, MimeHeader::FieldLimit);
                state = ParseState::AfterParameterName;
                break;
            case ParseState::AfterParameterName:
                if (whitespace)
                    break;
                if (special && token.text == "=") {
                    state = ParseState::ParameterValue;
                } else {
                    giveUp();
                }
                break;
            case ParseState::ParameterValue:
                if (whitespace)
                    break;
                if (!value) {
                    giveUp();
                    break;
                }
                // Further parameters are parsed but not kept. lastWasValue then stays false, so
                // the rest of a long dropped value is not appended to the last one kept. Resolving
                // extended names may later add entries beyond this limit.
                if (header.parameters.size() < MimeHeader::ParameterLimit) {
                    header.addParameter(pendingName, token.text);
                    lastWasValue = true;
                }
                state = ParseState::AfterValue;
                break;
            case ParseState::Encoding:
                if (whitespace)
                    break;
                header.transferEncoding = Limited(token.text, MimeHeader::FieldLimit);
                if (!receiveAsText &&
                    (EqualsKeyword(header.transferEncoding, Str::Base64) ||
                     EqualsKeyword(header.transferEncoding, Str::QuotedPrintable))) {
                    // Whether the field may be left out is not known yet, since the MIME version
                    // can follow later in the header, so it is held for now. False with failed()
                    // unset means that the line stays stored.
                    holding = output.beginHold(fieldStart);
                    if (output.failed())
                        return TokenKind::EndOfInput;
                }
                tokenizer.restOfLine();
                state = ParseState::RestOfLine;
                break;
            case ParseState::MimeVersion:
                if (whitespace)
                    break;
                // The state lasts until the line feed, so each further token sets the flag again
                // and the last one decides. Comments have already been turned into whitespace and
                // do not disturb it.
                header.isMime = EqualsKeyword(token.text, Str::T10);
                break;
        }
    }

    output.endHold();
    ResolveExtendedParameters(header);
    if (end == TokenKind::EndOfInput)
        return end;
    // A held field stays out only when the body will be stored decoded.
    bool decoded =
        end == TokenKind::EndOfHeader && (header.isMime || place == HeaderPlace::BodyPart);
    // Comes before copyRest because fields written back must land ahead of the blank line. They
    // then follow the other fields instead of standing in their old place.
    if (!output.stopHolding(!decoded, &header.leftOutFields))
        return TokenKind::EndOfInput;
    if (end == TokenKind::EndOfHeader) {
        if (!tokenizer.copyRest())
            return TokenKind::EndOfInput;
    } else {
        // The message ended inside the header: close it with a blank line.
        std::int64_t position = sink.position();
        if (position < 0)
            return TokenKind::EndOfInput;
        // Skipped when nothing was stored, since the line end would then be judged by the text
        // before this header. A message ending in "Subject: x" without a line break gets one CR LF
        // to finish the line and another as the blank line.
        if (position > header.headerStart && sink.ensureNewline() < 0)
            return TokenKind::EndOfInput;
        if (sink.write("\r\n") < 0)
            return TokenKind::EndOfInput;
    }
    // The line feed of the last field came inside the EndOfHeader token, or never came, so the
    // check made in the loop has not seen this field.
    if (state != ParseState::LineStart && state != ParseState::RestOfLine &&
        state != ParseState::AfterValue) {
        header.onlyMimeFields = false;
    }
    // Taken after the blank line, so the range from headerStart to headerEnd includes it and the
    // body begins at headerEnd.
    header.headerEnd = sink.position();
    if (header.headerEnd < 0)
        return TokenKind::EndOfInput;
    return end;
}

}  // namespace nollex
