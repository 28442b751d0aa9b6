/*
 * Turns a composed message into the byte stream that is mailed: header, body text, attachments and
 * signature, passed piece by piece to a sink. The header comes first, because writing it picks the
 * part boundary and the body's transfer encoding, and the body code reads both from members.
 * Header and boundary lines go out as they are, while text and encoded file data pass through a
 * line writer that doubles leading dots and cuts overlong lines. Both paths keep the current
 * column in a shared member, so a line may arrive in several calls. Attachments are first scanned
 * to decide between text and file, then encoded as they are read. A negative result from any step
 * ends the whole message.
 */
#include "mime/outgoing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "mime/base64.h"
#include "mime/binhex.h"
#include "mime/quoted_printable.h"
#include "mime/uuencode.h"

namespace nollex {

namespace {

constexpr std::string_view kCrLf = "\r\n";
// The longest piece of a line the line writer lets through; with a doubled
// dot and the line break a line stays within SMTP's 1000 characters.
constexpr std::size_t kMaxLinePiece = 995;
// Quoted-printable pieces of an unwrapped body (three output bytes per input
// byte plus soft breaks stay small).
constexpr std::size_t kQuotedPrintablePiece = 682;
// How much pending output is collected before it goes to the sink.
constexpr std::size_t kFlushSize = 64 * 1024;
constexpr std::size_t kReadSize = 48 * 1024;  // a multiple of 3 and of 57
// Encoded words: raw bytes per word, so a word stays below 76 characters.
constexpr std::size_t kEncodedWordBytes = 45;
// Used for address lists: a further address moves to a continuation line when it would pass this
// column.
constexpr std::size_t kFoldColumn = 76;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Control characters and line breaks count as ASCII here, and an empty text gives true. Callers
// that need one line unfold the value first.
bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// The length of the UTF-8 curly quote at `i`, or 0.
std::size_t CurlyQuoteAt(std::string_view text, std::size_t i) {
    // The four quotes are U+2018, U+2019, U+201C and U+201D, which in UTF-8 share the bytes E2 80
    // and differ in the third. A sequence cut short by the end of the text gives 0.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
        unsigned char third = static_cast<unsigned char>(text[i + 2]);
        if (third == 0x98 || third == 0x99 || third == 0x9C || third == 0x9D)
            return 3;
    }
    return 0;
}

// Strict check: truncated sequences, stray continuation bytes, overlong forms, surrogates and
// values above 0x10FFFF are refused. An empty text is valid.
bool ValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t minimum;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            minimum = 0x10000;
        } else {
            return false;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three further bytes. E2 80 99 starts with 2, becomes 0x80 after the second byte and
        // 0x2019 after the third.
        std::uint32_t value = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= n)
                return false;
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, which is below the 0x80 a
        // two-byte sequence must reach.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Where a UTF-8 text may be cut at or before `at` without splitting a character.
std::size_t Utf8CutBefore(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return text.size();
    std::size_t cut = at;
    // Continuation bytes have the form 10xxxxxx, so stepping back over them lands on the first
    // byte of the character that `at` would have split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    // If the walk reaches the start of the text without finding a place to cut, the wanted
    // position is used, so that a caller does not get an empty piece.
    return cut == 0 ? at : cut;
}

// Words are separated by a line break and a blank. A reader drops white space between neighbouring
// encoded words, so the pieces join again without an added blank. An empty text gives an empty
// string.
std::string EncodedWords(std::string_view text) {
    std::string words;
    std::size_t position = 0;
    while (position < text.size()) {
        // 45 raw bytes become 60 base64 characters, and the 12 characters around them make a word
        // of 72. The cut moves back when byte 45 falls inside a character, because each word must
        // decode to whole characters by itself.
        std::size_t end = Utf8CutBefore(text, position + kEncodedWordBytes);
        if (!words.empty())
            words += "\r\n ";
        words += "=?utf-8?B?";
        words += encodeBase64Text(text.substr(position, end - position));
        words += "?=";
        position = end;
    }
    return words;
}

// Folds an ASCII header line at blanks so no line passes 78 columns where a
// blank allows it (unfolding gives the same text back).
std::string FoldAtBlanks(std::string line) {
    // A line of up to 78 characters is returned untouched. In longer ones the break goes before a
    // blank, which then opens the continuation line.
    if (line.size() <= 78)
        return line;
    std::string folded;
    std::size_t lineStart = 0;
    std::size_t lastBlank = std::string::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The blank that opens a continuation line is not a candidate, otherwise the next fold
        // would leave an empty line. Tabs are not used as fold points.
        if (line[i] == ' ' && i > lineStart)
            lastBlank = i;
        // With a blank at 70 and no later one, the fold happens when i reaches 78: characters 0 to
        // 69 go out and the next line starts with the blank at 70. A word without blanks runs on
        // until the next blank is found.
        if (i - lineStart >= 78 && lastBlank != std::string::npos && lastBlank > lineStart) {
            folded.append(line, lineStart, lastBlank - lineStart);
            folded += "\r\n";
            lineStart = lastBlank;
            lastBlank = std::string::npos;
        }
    }
    folded.append(line, lineStart, std::string::npos);
    return folded;
}

// Gives exactly eight hex digits for a four-character code: "TEXT" becomes 54455854. A shorter
// code is filled up with 00, and characters past the fourth are ignored.
std::string HexCodes(std::string_view code) {
    std::string hex;
    char buffer[3];
    for (std::size_t i = 0; i < 4; ++i) {
        unsigned char c = i < code.size() ? static_cast<unsigned char>(code[i]) : 0;
        std::snprintf(buffer, sizeof buffer, "%02X", c);
        hex += buffer;
    }
    return hex;
}

// Reads a file in pieces through a callback: 1, or -1 after "Error while
// reading '%s'." (-2 when the file cannot be opened, not reported).
template <typename Piece>
int ReadFilePieces(const std::string& path, Piece&& piece) {
    // The file is read from start to end with one reused buffer, so the view handed to the
    // callback is valid just for that call.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -2;
    std::string buffer(kReadSize, '\0');
    int result = 1;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal can interrupt the read before data arrives; that is no error, and the read
            // is repeated.
            if (errno == EINTR)
                continue;
            (void)ErrorAlert(FormatString(Str::ErrorWhileReadingS, path.c_str()));
            result = -1;
            break;
        }
        if (got == 0)
            break;
        // A negative result from the callback also ends the reading with -1, but without an alert.
        // Callers that stop on purpose have to remember that themselves, as the attachment scan
        // does with its `binary` flag.
        if (piece(std::string_view(buffer.data(), static_cast<std::size_t>(got))) < 0) {
            result = -1;
            break;
        }
    }
    ::close(fd);
    return result;
}

// Turns lone CRs and LFs into CR LF across pieces, so text goes out with
// the line ends SMTP requires.
class LineEndNormalizer {
public:
    // A CR is written at once and its LF is left pending, because the next character may be in the
    // next piece. "a\r" followed by "\nb" gives a, CR LF, b with one line break, not two.
    void convert(std::string_view input, std::string& output) {
        output.reserve(output.size() + input.size() + input.size() / 32);
        for (char c : input) {
            if (m_afterCr) {
                m_afterCr = false;
                if (c == '\n') {
                    output += '\n';
                    continue;
                }
                // The CR stood alone, so its missing LF goes in before the current character,
                // which is then handled normally. Two CRs in a row therefore become two line
                // breaks.
                output += '\n';
            }
            if (c == '\r') {
                output += '\r';
                m_afterCr = true;
            } else if (c == '\n') {
                output += "\r\n";
            } else {
                output += c;
            }
        }
    }
    // Call this after the last piece: a file that ends in a lone CR still owes its LF. It also
    // clears the state.
    void finish(std::string& output) {
        if (m_afterCr)
            output += '\n';
        m_afterCr = false;
    }

private:
    bool m_afterCr = false;
};

}  // namespace

// MIME wins when both flags are set, and BinHex is what remains when neither is.
OutgoingEncoding EncodingOfFlags(std::uint16_t flags) {
    if (flags & outflag::Mime)
        return OutgoingEncoding::Mime;
    if (flags & outflag::Uuencode)
        return OutgoingEncoding::Uuencode;
    return OutgoingEncoding::BinHex;
}

// ---- Text tests and header helpers --------------------------------------------

bool HasEightBit(std::string_view text, bool fixCurlyQuotes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The limit is 127, not 128, so the DEL character also makes a text count as 8-bit.
        if (static_cast<unsigned char>(text[i]) >= 127) {
            if (fixCurlyQuotes) {
                // With the quote option on, curly quotes do not count, since the body writer can
                // replace them with ASCII ones. A text whose other characters are plain ASCII can
                // then still go as 7-bit.
                if (std::size_t quote = CurlyQuoteAt(text, i)) {
                    i += quote - 1;
                    continue;
                }
            }
            return true;
        }
    }
    return false;
}

// Counts characters between line breaks, and a CR or LF each end a line. 999 characters pass, the
// 1000th makes the line long.
bool HasLongLine(std::string_view text) {
    std::size_t run = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            run = 0;
        } else if (++run >= 1000) {
            return true;
        }
    }
    return false;
}

std::string FixCurlyQuotes(std::string_view text) {
    std::string fixed;
    fixed.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::size_t quote = CurlyQuoteAt(text, i)) {
            unsigned char third = static_cast<unsigned char>(text[i + 2]);
            // Single quotes become an apostrophe and double ones a straight double quote, so each
            // replacement makes the text two bytes shorter.
            fixed += (third == 0x98 || third == 0x99) ? '\'' : '"';
            i += quote - 1;
        } else {
            fixed += text[i];
        }
    }
    return fixed;
}

// CR LF, a lone CR and a lone LF each become one space, so a value stays within its own header
// field and cannot end the header early. Blanks after the break are kept: "a", CR LF, " b" gives
// two spaces between the letters.
std::string UnfoldHeaderValue(std::string_view value) {
    std::string line;
    line.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\r') {
            if (i + 1 < value.size() && value[i + 1] == '\n')
                ++i;
            line += ' ';
        } else if (c == '\n') {
            line += ' ';
        } else {
            line += c;
        }
    }
    return line;
}

// The line is returned without its final CR LF, which the caller adds. One non-ASCII character is
// enough to have the whole value encoded, and encoded words bring their own folds.
std::string EncodedHeaderLine(std::string_view label, std::string_view value) {
    std::string text = UnfoldHeaderValue(value);
    std::string line(label);
    line += ' ';
    if (IsAscii(text)) {
        line += text;
        return FoldAtBlanks(std::move(line));
    }
    line += EncodedWords(text);
    return line;
}

// Splits at commas that stand outside quoted strings and parenthesised comments: `"A, B" <c>, d`
// gives two pieces. Quotes, escapes and comments stay in the pieces as written.
std::vector<std::string> SplitAddressList(std::string_view addresses) {
    std::vector<std::string> pieces;
    std::string piece;
    int depth = 0;
    bool quoted = false;
    // Blanks and line breaks around a piece are trimmed, and a piece with nothing left is dropped,
    // so "a,,b" gives two entries and a trailing comma adds none.
    auto push = [&] {
        std::size_t start = 0;
        while (start < piece.size() &&
               (IsBlank(piece[start]) || piece[start] == '\r' || piece[start] == '\n'))
            ++start;
        std::size_t end = piece.size();
        while (end > start &&
               (IsBlank(piece[end - 1]) || piece[end - 1] == '\r' || piece[end - 1] == '\n'))
            --end;
        if (end > start)
            pieces.push_back(piece.substr(start, end - start));
        piece.clear();
    };
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        char c = addresses[i];
        if (quoted) {
            // Inside quotes a backslash and the character after it are taken together, so an
            // escaped quote does not close the string and expose its commas.
            if (c == '\\' && i + 1 < addresses.size()) {
                piece += c;
                piece += addresses[++i];
                continue;
            }
            if (c == '"')
                quoted = false;
        } else if (depth > 0) {
            // Comments can nest, so the depth is counted and a comma splits again only once the
            // outermost parenthesis has closed.
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth = 1;
        } else if (c == ',') {
            push();
            continue;
        }
        piece += c;
    }
    // The last address has no comma after it. An unclosed quote or comment also ends here, with
    // the rest of the text in one piece.
    push();
    return pieces;
}

namespace {

// One address with its display name encoded when that holds non-ASCII.
std::string EncodeAddressPiece(const std::string& piece) {
    if (IsAscii(piece))
        return piece;
    std::size_t angle = piece.rfind('<');
    // The last '<' is taken, because a display name may hold one too. This form is used only when
    // the part from there on is ASCII, as that part is copied unencoded.
    if (angle != std::string::npos && IsAscii(std::string_view(piece).substr(angle))) {
        std::string phrase = piece.substr(0, angle);
        while (!phrase.empty() && IsBlank(phrase.back()))
            phrase.pop_back();
        std::size_t start = 0;
        while (start < phrase.size() && IsBlank(phrase[start]))
            ++start;
        phrase.erase(0, start);
        // The quotes and their escapes are removed before encoding: an encoded word is not
        // recognised inside a quoted string, and left in they would show up as part of the name.
        if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"') {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < phrase.size(); ++i) {
                // A backslash right before the closing quote has nothing left to escape and is
                // kept as a character.
                if (phrase[i] == '\\' && i + 2 < phrase.size())
                    ++i;
                unquoted += phrase[i];
            }
            phrase = unquoted;
        }
        return EncodedWords(phrase) + " " + piece.substr(angle);
    }
    std::size_t open = piece.find('(');
    std::size_t close = piece.rfind(')');
    // The older form with the name in a comment after the address: the text between the outer
    // parentheses is encoded, and the parentheses themselves stay readable.
    if (open != std::string::npos && close != std::string::npos && close > open &&
        IsAscii(std::string_view(piece).substr(0, open))) {
        return piece.substr(0, open + 1) + EncodedWords(piece.substr(open + 1, close - open - 1)) +
               piece.substr(close);
    }
    // Non-ASCII in the address itself: there is no encoding for that.
    return piece;
}

}  // namespace

std::string AddressHeaderLine(std::string_view label, std::string_view addresses) {
    std::string line(label);
    line += ' ';
    // Index in `line` where the current output line begins, so that the column is the length minus
    // this value. It has to follow each break, both those added here and those inside an encoded
    // address.
    std::size_t lineStart = 0;
    bool first = true;
    for (const std::string& piece : SplitAddressList(UnfoldHeaderValue(addresses))) {
        std::string encoded = EncodeAddressPiece(piece);
        if (!first) {
            line += ',';
            std::size_t column = line.size() - lineStart;
            // An address with a long encoded name has breaks of its own, so just its first line
            // has to fit beside what is already there.
            std::size_t firstLine = encoded.find("\r\n");
            std::size_t width = firstLine == std::string::npos ? encoded.size() : firstLine;
            if (column + width > kFoldColumn) {
                line += "\r\n ";
                // The continuation line starts at its leading blank, which counts as a column.
                lineStart = line.size() - 1;
            }
        }
        line += encoded;
        if (std::size_t lastBreak = line.rfind("\r\n");
            lastBreak != std::string::npos && lastBreak + 2 > lineStart)
            lineStart = lastBreak + 2;
        first = false;
    }
    return line;
}

// Printable ASCII without a double quote, semicolon or backslash is written as name="value", and
// so is an empty value. Other values take the extended form: "a;b" becomes name*=utf-8''a%3Bb.
std::string MimeParameter(std::string_view name, std::string_view value) {
    bool plain = true;
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '"' || c == ';' || c == '\\') {
            plain = false;
            break;
        }
    }
    std::string parameter(name);
    if (plain) {
        parameter += "=\"";
        parameter += value;
        parameter += '"';
        return parameter;
    }
    // RFC 2231: the value as percent-encoded UTF-8 octets.
    parameter += "*=utf-8''";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        // The star, apostrophe and percent sign have a meaning in the extended form and are not in
        // this list, so they are escaped like blanks and non-ASCII bytes.
        bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                    std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (keep) {
            parameter += c;
        } else {
            parameter += '%';
            // One escape per byte, not per character: a letter stored as C3 A9 becomes %C3%A9.
            parameter += kHex[u >> 4];
            parameter += kHex[u & 15];
        }
    }
    return parameter;
}

// ---- Attachments ------------------------------------------------------------------

AttachmentClass ClassifyAttachment(const std::string& path, std::uint16_t flags,
                                   const MappingTable& mappings) {
    // The verdict is in `kind`: -1 when the file cannot be read, 0 for a file sent byte for byte,
    // above 0 for text. The scan also gathers the line break count and the long line mark that the
    // part writers use later.
    AttachmentClass file;
    const std::string name = FileNameOf(path);
    // The part after the last dot is looked up. A name without a dot skips the lookup, and the
    // contents then decide.
    if (std::size_t dot = name.rfind('.'); dot != std::string::npos) {
        (void)mappingForExtension(mappings, std::string_view(name).substr(dot + 1), file.query);
    }
    struct stat info {};
    // Directories, devices and the like are refused before anything is opened.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        file.kind = -1;
        return file;
    }
    file.size = info.st_size;
    const bool mappedText = file.query.macType == "TEXT";
    // A known type other than text settles the matter without reading the file. A type of "TEXT"
    // still needs the scan below, to learn about 8-bit characters and long lines.
    if (!file.query.macType.empty() && !mappedText) {
        file.kind = 0;
        return file;
    }
    bool binary = false;
    bool eightBit = false;
    bool utf8 = true;
    std::string tail;  // an unfinished UTF-8 sequence carried to the next piece
    std::size_t run = 0;
    // Kept outside the callback, like the run length, so that a CR LF pair or a long line spanning
    // two pieces is still recognised.
    char previous = 0;
    int read = ReadFilePieces(path, [&](std::string_view piece) {
        for (char c : piece) {
            unsigned char u = static_cast<unsigned char>(c);
            // Just CR LF pairs are counted, not lone CRs or LFs. The BinHex writer takes one byte
            // per pair off the length it declares.
            if (c == '\n' && previous == '\r')
                ++file.lineBreaks;
            previous = c;
            if (c == '\r' || c == '\n') {
                run = 0;
            } else if (++run >= 1000) {
                file.longLines = true;
            }
            // Control characters mark a file as binary, except 4, tab, LF, form feed, CR and 26.
            // For a file mapped as text this test is skipped, so such characters do not change its
            // kind.
            if (!mappedText && (u <= 3 || (u >= 5 && u <= 8) || u == 11 || (u >= 14 && u <= 25) ||
                                (u >= 27 && u <= 31))) {
                binary = true;
                return -1;  // the rest cannot change the verdict
            }
            // Character 4 is let through as text but handled like an 8-bit one, so the file is not
            // sent as plain 7-bit.
            if (u == 4 || u >= 128)
                eightBit = true;
        }
        // The check starts with the first piece that has such a character. Earlier pieces held no
        // byte of 128 or above, so no unfinished sequence can be missing from `tail`.
        if (eightBit && utf8) {
            std::string joined = tail + std::string(piece);
            std::size_t cut = joined.size();
            // Keep an incomplete sequence at the end for the next piece.
            std::size_t back = 0;
            // Steps back over continuation bytes at the end to find the lead byte before them. If
            // a piece ends in E2 80, both bytes move to `tail` and are checked together with the
            // 99 that opens the next piece.
            while (back < 4 && back < joined.size() &&
                   (static_cast<unsigned char>(joined[joined.size() - 1 - back]) & 0xC0) == 0x80)
                ++back;
            if (back < joined.size() &&
                static_cast<unsigned char>(joined[joined.size() - 1 - back]) >= 0xC0)
                cut = joined.size() - 1 - back;
            utf8 = ValidUtf8(std::string_view(joined).substr(0, cut));
            tail = joined.substr(cut);
        }
        return 1;
    });
    if (read == -2) {
        file.kind = -1;
        return file;
    }
    // The scan also stops with -1 when it finds binary data. Without that flag the read itself
    // failed.
    if (read < 0 && !binary) {
        file.kind = -1;
        return file;
    }
    if (!tail.empty())
        utf8 = false;
    // Text in another 8-bit character set has no charset we could declare:
    // it goes as a file, byte for byte.
    if (binary || (eightBit && !utf8 && !mappedText)) {
        file.kind = 0;
        return file;
    }
    // The MIME type is replaced as a pair, so a mapping that gives just one half does not lead to
    // a mixed type.
    if (file.query.mimeType.empty() || file.query.mimeSubtype.empty()) {
        file.query.mimeType = GetString(Str::Text);
        file.query.mimeSubtype = GetString(Str::Plain);
    }
    file.query.macType = "TEXT";
    if (file.query.creator.empty())
        file.query.creator = "ttxt";
    // For text sent as a BinHex document the kind is the line break count plus one, so it stays
    // above 0 even without breaks. A value of 2 then does not mean 8-bit; this combination goes to
    // the BinHex part writer, which just tests for above 0.
    if (EncodingOfFlags(flags) == OutgoingEncoding::BinHex && (flags & outflag::TextAsDocument))
        file.kind = static_cast<int>(file.lineBreaks + 1);
    else
        file.kind = eightBit ? 2 : 1;
    return file;
}

// ---- The writer -------------------------------------------------------------------

OutgoingWriter::OutgoingWriter(OutgoingSink& sink, const OutgoingMessage& message,
                               const OutgoingOptions& options)
    : m_sink(sink), m_message(message), m_options(options) {}

// No dot is doubled and no line is cut here. The callers in this class pass data that ends in a
// line break, which puts the column back to 0 for the line writer.
int OutgoingWriter::writeRaw(std::string_view data) {
    int result = m_sink.write(data);
    if (!data.empty())
        m_column = data.back() == '\n' ? 0 : m_column + data.size();
    return result < 0 ? -1 : 1;
}

// The column carries over from the previous call, so data may be split anywhere, even between a CR
// and its LF.
int OutgoingWriter::writeLines(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 64 + 8);
    while (!data.empty()) {
        // SMTP ends a message at a line holding a single dot, and the receiving side removes one
        // leading dot from other lines. The added dot is not counted in the column.
        if (m_column == 0 && data.front() == '.')
            out += '.';
        // The column is capped so that at least one character fits. That lets the loop move on
        // when a full line ended in a CR and its LF comes with the next call.
        std::size_t room = kMaxLinePiece - std::min(m_column, kMaxLinePiece - 1);
        std::size_t lf = data.find('\n');
        std::size_t take = lf == std::string_view::npos ? data.size() : lf + 1;
        if (take > room) {
            take = room;
            // A line of exactly the limit keeps its own line break.
            if (take < data.size() && data[take] == '\r') {
                // With 995 characters before CR LF, `take` grows from 995 to 997 and the line goes
                // out unchanged. Without this an extra break would follow the text and leave an
                // empty line.
                ++take;
                if (take < data.size() && data[take] == '\n')
                    ++take;
            }
        }
        std::string_view piece = data.substr(0, take);
        out += piece;
        data.remove_prefix(take);
        if (piece.back() == '\n') {
            m_column = 0;
        } else {
            m_column += piece.size();
            // A CR at the end may have its LF in the next piece of data.
            if (m_column >= kMaxLinePiece && piece.back() != '\r') {
                out += "\r\n";
                m_column = 0;
            }
        }
        // Output is gathered so that the sink gets few large writes instead of one per line.
        if (out.size() >= kFlushSize) {
            if (m_sink.write(out) < 0)
                return -1;
            out.clear();
        }
    }
    if (!out.empty() && m_sink.write(out) < 0)
        return -1;
    return 1;
}

bool OutgoingWriter::needsEightBit(std::string_view text1, std::string_view text2,
                                   bool force8bit) const {
    if (force8bit)
        return true;
    const bool fix = m_options.fixCurlyQuotes;
    if (HasEightBit(text1, fix) || HasEightBit(text2, fix))
        return true;
    // Without word wrap, a line of 1000 or more characters also makes the text count as 8-bit,
    // even when it is pure ASCII. Word wrap shortens such lines itself, so the length does not
    // matter then.
    return !(m_message.flags & outflag::WordWrap) && (HasLongLine(text1) || HasLongLine(text2));
}

namespace {

struct TextPartHeader {
    std::string lines;
    int encoding = 0;  // 0 7-bit, 1 quoted-printable, 2 8bit
};

// The result already ends in CR LF, so it is appended directly to a header and not through a
// helper that would add another line end.
std::string CharsetLine(bool eightBit) {
    std::string line = GetString(Str::ContentType) + " " + GetString(Str::Text) + "/" +
                       GetString(Str::Plain) + "; charset=\"" + (eightBit ? "utf-8" : "us-ascii") +
                       "\"\r\n";
    return line;
}

}  // namespace

// The header is built in memory and sent with one write. Besides the output, this sets
// `m_boundary` and, for a message without attachments, `m_bodyEncoding`.
int OutgoingWriter::writeHeader() {
    const OutgoingMessage& m = m_message;
    std::string header;
    header.reserve(1024);
    auto line = [&](std::string text) {
        header += text;
        header += kCrLf;
    };
    if (!m.returnReceiptTo.empty())
        line("Return-Receipt-To: " + UnfoldHeaderValue(m.returnReceiptTo));
    if (!m.xSender.empty())
        line("X-Sender: " + UnfoldHeaderValue(m.xSender));
    if (!m.mailer.empty())
        line(UnfoldHeaderValue(m.mailer));
    line(GetString(Str::MimeVersion) + " " + GetString(Str::T10));

    bool hasAttachments = false;
    // Paths are separated by semicolons, and entries made of blanks do not count, so a list like
    // "; ;" still gives a simple message. The body writer skips the same entries, which keeps
    // header and body in agreement.
    for (std::string_view rest = m.attachments; !rest.empty();) {
        std::size_t end = rest.find(';');
        std::string_view path = rest.substr(0, end);
        if (path.find_first_not_of(" \t") != std::string_view::npos)
            hasAttachments = true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (hasAttachments) {
        // The boundary must not occur in the text parts; the sending time
        // makes it nearly unique, and a clash moves it on.
        std::int64_t seed = m.boundarySeed;
        for (;;) {
            // The member holds the full delimiter, with the line break and two dashes in front.
            // Skipping those four characters gives the value for the header parameter.
            m_boundary = "\r\n--=====================_" + std::to_string(seed) + "==_";
            std::string_view parameter = std::string_view(m_boundary).substr(4);
            if (m.body.find(parameter) == std::string::npos &&
                m.signature.find(parameter) == std::string::npos)
                break;
            ++seed;
        }
        line(GetString(Str::ContentType) + " " + GetString(Str::Multipart) + "/mixed; " +
             GetString(Str::Boundary) + "=\"" + m_boundary.substr(4) + "\"");
    } else {
        // An empty boundary is the sign for a single-part message that the body writer tests.
        m_boundary.clear();
        // Body and signature share one header here, so a single 8-bit character in either decides
        // the encoding for both.
        const bool eightBit = needsEightBit(m.body, m.signature, false);
        header += CharsetLine(eightBit);
        m_bodyEncoding = 0;
        // A 7-bit body gets no transfer encoding line, because MIME assumes 7bit when the field is
        // absent.
        if (eightBit) {
            const bool qp = (m.flags & outflag::QuotedPrintable) || !m_options.eightBitTransport;
            m_bodyEncoding = qp ? 1 : 2;
            line(GetString(Str::ContentTransferEncoding) + " " +
                 (qp ? GetString(Str::QuotedPrintable) : std::string("8bit")));
        }
    }
    // 3 is the normal priority and is left out, as are values outside 1 to 5, which have no label
    // string.
    if (m.priority != 3 && m.priority >= 1 && m.priority <= 5) {
        // The label strings follow each other by number: priority 1 uses string 1800 and priority
        // 5 string 1804.
        line(GetString(Str::XPriority) + " " + std::to_string(m.priority) + " " +
             GetString(static_cast<Str>(1799 + m.priority)));
    }
    if (!m.dateLine.empty())
        line(UnfoldHeaderValue(m.dateLine));
    if (!m.messageId.empty())
        line("Message-ID: " + UnfoldHeaderValue(m.messageId));
    if (!m.inReplyTo.empty())
        line(GetString(Str::InReplyToLabel) + " " + UnfoldHeaderValue(m.inReplyTo));
    if (!m.references.empty())
        line(GetString(Str::ReferencesLabel) + " " + UnfoldHeaderValue(m.references));
    line(AddressHeaderLine(GetString(Str::To), m.to));
    line(AddressHeaderLine(GetString(Str::From), m.from));
    line(EncodedHeaderLine(GetString(Str::Subject), m.subject));
    if (!m.cc.empty())
        line(AddressHeaderLine(GetString(Str::Cc), m.cc));
    // Blind copies are written to the header just when the message asks for it, since the other
    // recipients could read them there.
    if (m.includeBcc && !m.bcc.empty())
        line(AddressHeaderLine(GetString(Str::Bcc), m.bcc));
    if (hasAttachments)
        line(GetString(Str::XAttachments) + " " + UnfoldHeaderValue(m.attachments));
    header += kCrLf;
    return writeRaw(header);
}

// Sends one text, the body or the signature, line by line. The column starts at 0 because the
// callers have just finished a header or a line.
int OutgoingWriter::writeBodyText(std::string_view text, bool encodeQP) {
    m_column = 0;
    // One encoder serves the whole text, so what it remembers about the current line survives from
    // one piece to the next.
    QuotedPrintableEncoder qp;
    qp.reset();
    std::string encoded;
    auto emit = [&](std::string_view piece) -> int {
        if (encodeQP) {
            encoded.resize(QuotedPrintableEncoder::MaxOutput(piece.size()));
            std::size_t count = 0;
            qp.convert(piece.data(), piece.size(), encoded.data(), count);
            return writeLines(std::string_view(encoded.data(), count));
        }
        // Quotes are replaced just in text that goes out unencoded; quoted-printable can carry the
        // curly ones.
        if (m_options.fixCurlyQuotes)
            return writeLines(FixCurlyQuotes(piece));
        return writeLines(piece);
    };
    const std::size_t n = text.size();
    std::size_t position = 0;
    if (m_message.flags & outflag::WordWrap) {
        std::string line;
        while (position < n) {
            // Looking at 81 characters tells whether the line ends within 80. If it does, or the
            // text ends there, it is kept as it is, so lines of 77 to 80 characters are not
            // wrapped.
            std::string_view look = text.substr(position, 81);
            std::size_t lineBreak = look.find_first_of("\r\n");
            std::size_t end, next;
            if (lineBreak != std::string_view::npos || position + look.size() >= n) {
                end = lineBreak != std::string_view::npos ? position + lineBreak : n;
                next = end;
                if (next < n && text[next] == '\r')
                    ++next;
                if (next < n && text[next] == '\n')
                    ++next;
            } else {
                // For longer lines the search for a blank goes back from column 76. In a line of
                // 100 characters whose last blank before that is at 70, characters 0 to 69 go out
                // and the next line starts at 71.
                std::size_t at = position + 76;
                if (!IsBlank(text[at])) {
                    while (at > position && !IsBlank(text[at]))
                        --at;
                }
                std::size_t lastNonBlank = at;
                while (lastNonBlank > position && IsBlank(text[lastNonBlank - 1]))
                    --lastNonBlank;
                // No blank to break at, or nothing but blanks before it: the line is cut at 76 and
                // no character is dropped. This also makes sure that the position moves on.
                if (at == position || lastNonBlank == position) {
                    end = position + 76;
                    next = end;
                } else {
                    end = lastNonBlank;
                    next = at;
                    // The blanks at the break are skipped, since the line break takes their place
                    // and the next line should not begin with them.
                    while (next < n && IsBlank(text[next]))
                        ++next;
                }
            }
            line.assign(text.substr(position, end - position));
            // The source's own line end was left out above, so CR, LF and CR LF all go out as CR
            // LF, and a last line without one gains it.
            line += kCrLf;
            if (emit(line) < 0)
                return -1;
            // Progress counts bytes of the source text, blanks and line ends that were skipped
            // included, not bytes written.
            if (m_options.advance)
                m_options.advance(static_cast<std::int64_t>(next - position));
            position = next;
        }
        return 1;
    }
    while (position < n) {
        // Here lines keep their own ends and are not rewrapped. A text without any LF is passed on
        // in one piece, or in limited pieces when it is encoded.
        std::size_t lf = text.find('\n', position);
        std::size_t end = lf == std::string_view::npos ? n : lf + 1;
        if (encodeQP && end - position > kQuotedPrintablePiece)
            end = position + kQuotedPrintablePiece;
        if (emit(text.substr(position, end - position)) < 0)
            return -1;
        if (m_options.advance)
            m_options.advance(static_cast<std::int64_t>(end - position));
        position = end;
    }
    return 1;
}

int OutgoingWriter::writeBody() {
    const OutgoingMessage& m = m_message;
    const bool eightBitTransport = m_options.eightBitTransport;
    // Starts a new part and returns its encoding, 0 to 2, or -1 when the write failed. Each part
    // is judged by its own text, so an 8-bit signature does not change how the body is sent.
    auto partHeader = [&](std::string_view text) -> int {
        const bool eightBit = needsEightBit(text, {}, false);
        std::string lines = m_boundary + "\r\n" + CharsetLine(eightBit);
        int encoding = 0;
        if (eightBit) {
            const bool qp = (m.flags & outflag::QuotedPrintable) || !eightBitTransport;
            encoding = qp ? 1 : 2;
            lines += GetString(Str::ContentTransferEncoding) + " " +
                     (qp ? GetString(Str::QuotedPrintable) : std::string("8bit")) + "\r\n";
        }
        lines += kCrLf;
        if (writeRaw(lines) < 0)
            return -1;
        return encoding;
    };

    // Without a boundary the header has already announced the encoding, and the text must follow
    // it.
    int encoding = m_bodyEncoding;
    if (!m_boundary.empty()) {
        encoding = partHeader(m.body);
        if (encoding < 0)
            return -1;
    }
    if (writeBodyText(m.body, encoding == 1) < 0)
        return -1;

    for (std::string_view rest = m.attachments; !rest.empty();) {
        std::size_t end = rest.find(';');
        std::string path(rest.substr(0, end));
        std::size_t first = path.find_first_not_of(" \t");
        if (first != std::string::npos) {
            // Blanks around a path are removed, so a list may have a space after each semicolon.
            path = path.substr(first);
            while (!path.empty() && IsBlank(path.back()))
                path.pop_back();
            if (sendAttachment(path) < 0)
                return -1;
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }

    if (!m.signature.empty()) {
        int signatureEncoding = encoding;
        if (!m_boundary.empty()) {
            signatureEncoding = partHeader(m.signature);
            if (signatureEncoding < 0)
                return -1;
        } else if (m_column != 0) {
            // A body without a final line break would run into the signature.
            if (writeRaw(kCrLf) < 0)
                return -1;
        }
        if (writeBodyText(m.signature, signatureEncoding == 1) < 0)
            return -1;
    }
    if (!m_boundary.empty()) {
        // The two dashes after the boundary tell the reader that no further part follows.
        if (writeRaw(m_boundary + "--\r\n") < 0)
            return -1;
    }
    return 1;
}

int OutgoingWriter::writeMessage() {
    if (writeHeader() < 0)
        return -1;
    return writeBody();
}

int OutgoingWriter::sendAttachment(const std::string& path) {
    // Called before the file is examined, so the caller also hears of an attachment that then
    // turns out to be unreadable.
    if (m_options.attachmentStarted)
        m_options.attachmentStarted(path);
    AttachmentClass file = ClassifyAttachment(path, m_message.flags, m_options.mappings);
    if (file.kind < 0) {
        (void)ErrorAlert(FormatString(Str::CouldNotOpenTheAttachment, path.c_str()));
        return -1;
    }
    // The classification leaves these empty for a file without a mapping that is not text. They
    // are filled in here because the part headers and the BinHex encoder both need them.
    if (file.query.creator.empty())
        file.query.creator = file.kind > 0 ? "ttxt" : "mdos";
    if (file.query.macType.empty())
        file.query.macType = file.kind > 0 ? "TEXT" : "BINA";
    // The delimiter is written here for both kinds of part, so the part writers begin with their
    // Content-Type line.
    if (writeRaw(m_boundary + "\r\n") < 0)
        return -1;
    const OutgoingEncoding encoding = EncodingOfFlags(m_message.flags);
    const bool textAsDocument = (m_message.flags & outflag::TextAsDocument) != 0;
    // Even when BinHex is chosen, text goes as an ordinary text part unless it is to be sent as a
    // document.
    if (encoding != OutgoingEncoding::BinHex || (file.kind > 0 && !textAsDocument))
        return writeAttachmentPart(path, file);
    return writeBinHexPart(path, file);
}

int OutgoingWriter::writeAttachmentPart(const std::string& path, const AttachmentClass& file) {
    const std::string name = FileNameOf(path);
    const OutgoingEncoding encoding = EncodingOfFlags(m_message.flags);
    const bool textAsDocument = (m_message.flags & outflag::TextAsDocument) != 0;
    std::string header;
    bool encodeQP = false;
    int dataKind = file.kind;
    // 8-bit text sent as a document with uuencode chosen is handled as a file, which keeps its
    // bytes as they are. Plain ASCII text remains a text part.
    if (file.kind == 2 && textAsDocument && encoding == OutgoingEncoding::Uuencode)
        dataKind = 0;
    if (dataKind == 1) {
        header = CharsetLine(false);
    } else if (dataKind == 2) {
        header = CharsetLine(true);
        // Long lines would be cut by the line writer; quoted-printable keeps
        // them whole.
        encodeQP = (m_message.flags & outflag::QuotedPrintable) || !m_options.eightBitTransport ||
                   file.longLines;
        header += GetString(Str::ContentTransferEncoding) + " " +
                  (encodeQP ? GetString(Str::QuotedPrintable) : std::string("8bit")) + "\r\n";
    } else {
        std::string type = file.query.mimeType;
        std::string subtype = file.query.mimeSubtype;
        // A file without a complete mapping is declared as plain bytes, which readers offer to
        // save.
        if (type.empty() || subtype.empty()) {
            type = GetString(Str::Application);
            subtype = "octet-stream";
        }
        // The Mac type and creator travel as hex parameters, because their codes may hold
        // characters that a header cannot carry.
        header = GetString(Str::ContentType) + " " + type + "/" + subtype + "; " +
                 MimeParameter(GetString(Str::NameParameter), name) + "; " +
                 GetString(Str::XMacType) + "=\"" + HexCodes(file.query.macType) + "\"; " +
                 GetString(Str::XMacCreator) + "=\"" + HexCodes(file.query.creator) + "\"\r\n";
        header += GetString(Str::ContentTransferEncoding) + " " +
                  (encoding == OutgoingEncoding::Uuencode ? GetString(Str::XUuencode)
                                                          : GetString(Str::Base64)) +
                  "\r\n";
    }
    // The file name is given for files and for text sent as a document. Other text parts carry no
    // name and are meant to be read in place.
    if (dataKind == 0 || textAsDocument) {
        header += GetString(Str::ContentDisposition) + " " + GetString(Str::Attachment) + "; " +
                  MimeParameter(GetString(Str::FilenameParameter), name) + "\r\n";
    }
    header += kCrLf;
    if (writeRaw(header) < 0)
        return -1;
    m_column = 0;
    // For text the last argument has no effect: the kind alone leads to the text branch.
    return writeFileData(path, dataKind, encodeQP,
                         dataKind == 0 ? encoding : OutgoingEncoding::Mime);
}

// Reads the file a second time after the scan and encodes it in one of three ways: uuencode,
// base64 or text. Each branch keeps one encoder over all pieces, since a read can end in the
// middle of an encoder's group, and the rest is written after the loop.
int OutgoingWriter::writeFileData(const std::string& path, int kind, bool encodeQP,
                                  OutgoingEncoding encoding) {
    std::string out;
    int result;
    if (kind == 0 && encoding == OutgoingEncoding::Uuencode) {
        UuencodeEncoder encoder;
        out.clear();
        encoder.begin(FileNameOf(path), out);
        if (writeLines(out) < 0)
            return -1;
        result = ReadFilePieces(path, [&](std::string_view piece) {
            out.clear();
            encoder.convert(piece, out);
            if (m_options.advance)
                m_options.advance(static_cast<std::int64_t>(piece.size()));
            return writeLines(out);
        });
        // The file was readable during the scan but can have gone since. Failing to open it is not
        // reported by the reader, so the alert is given here.
        if (result < 0)
            return result == -2
                       ? (ErrorAlert(FormatString(Str::CouldNotOpenTheAttachment, path.c_str())),
                          -1)
                       : -1;
        out.clear();
        encoder.finish(out);
        return writeLines(out);
    }
    if (kind == 0) {
        Base64Encoder encoder;
        encoder.reset();
        result = ReadFilePieces(path, [&](std::string_view piece) {
            // The buffer is sized for the largest possible output before the call, as the encoder
            // writes through a bare pointer; `count` then says how much of it is used.
            out.resize(Base64Encoder::MaxOutput(piece.size()));
            std::size_t count = 0;
            encoder.convert(piece.data(), piece.size(), out.data(), count);
            if (m_options.advance)
                m_options.advance(static_cast<std::int64_t>(piece.size()));
            return writeLines(std::string_view(out.data(), count));
        });
        if (result < 0) {
            if (result == -2)
                (void)ErrorAlert(FormatString(Str::CouldNotOpenTheAttachment, path.c_str()));
            return -1;
        }
        out.resize(8);
        std::size_t count = 0;
        encoder.finishBase64(out.data(), count);
        return writeLines(std::string_view(out.data(), count));
    }
    // Text: CR LF line ends, then quoted-printable or as it is.
    LineEndNormalizer normalizer;
    QuotedPrintableEncoder qp;
    qp.reset();
    std::string normalized, encoded;
    auto emit = [&](std::string_view text) -> int {
        if (!encodeQP)
            return writeLines(text);
        encoded.resize(QuotedPrintableEncoder::MaxOutput(text.size()));
        std::size_t count = 0;
        qp.convert(text.data(), text.size(), encoded.data(), count);
        return writeLines(std::string_view(encoded.data(), count));
    };
    result = ReadFilePieces(path, [&](std::string_view piece) {
        normalized.clear();
        normalizer.convert(piece, normalized);
        if (m_options.advance)
            m_options.advance(static_cast<std::int64_t>(piece.size()));
        // The quoted-printable encoder is given whole lines where it can, so
        // its treatment of blanks before a line end stays right.
        std::size_t lastLf = normalized.rfind('\n');
        if (!encodeQP || lastLf == std::string::npos)
            return emit(normalized);
        if (emit(std::string_view(normalized).substr(0, lastLf + 1)) < 0)
            return -1;
        return emit(std::string_view(normalized).substr(lastLf + 1));
    });
    if (result < 0) {
        if (result == -2)
            (void)ErrorAlert(FormatString(Str::CouldNotOpenTheAttachment, path.c_str()));
        return -1;
    }
    normalized.clear();
    // Adds the LF still owed when the file ends in a lone CR. Otherwise nothing is left to send.
    normalizer.finish(normalized);
    return normalized.empty() ? 1 : emit(normalized);
}

// Writes a whole file as one BinHex part. The length is declared before the data, so it rests on
// the size and line break count from the scan.
int OutgoingWriter::writeBinHexPart(const std::string& path, const AttachmentClass& file) {
    const std::string name = FileNameOf(path);
    std::string header =
        GetString(Str::ContentType) + " " + GetString(Str::Application) + "/" +
        GetString(Str::MacBinhex40) + "; " + MimeParameter(GetString(Str::NameParameter), name) +
        "\r\n" + GetString(Str::ContentDisposition) + " " + GetString(Str::Attachment) + "; " +
        MimeParameter(GetString(Str::FilenameParameter), name) + "\r\n\r\n\r\n";
    if (writeRaw(header) < 0)
        return -1;
    m_column = 0;
    const bool text = file.kind > 0;
    // In text each CR LF pair counts as one character, a single line end: 100 bytes with 4 pairs
    // are declared as 96. Other files keep their full size.
    const std::uint64_t dataLength =
        static_cast<std::uint64_t>(file.size - (text ? file.lineBreaks : 0));
    BinHexEncoder encoder;
    std::string out;
    // A result of 0 means that the encoder could not start. The part header is already in the sink
    // by then, so the message is given up as a whole.
    if (encoder.begin(name, dataLength, file.query.macType, file.query.creator,
                      text ? BinHexText::Yes : BinHexText::No, out) == 0) {
        (void)ErrorAlert(FormatString(Str::CouldNotAttachSBecause, path.c_str()));
        return -1;
    }
    if (writeLines(out) < 0)
        return -1;
    int result = ReadFilePieces(path, [&](std::string_view piece) {
        out.clear();
        encoder.convert(piece, out);
        if (m_options.advance)
            m_options.advance(static_cast<std::int64_t>(piece.size()));
        return writeLines(out);
    });
    if (result < 0) {
        if (result == -2)
            (void)ErrorAlert(FormatString(Str::CouldNotOpenTheAttachment, path.c_str()));
        return -1;
    }
    out.clear();
    if (encoder.finish(out) == 0) {
        // The file changed while it was read: what was written is not valid.
        (void)ErrorAlert(FormatString(Str::ErrorWhileReadingS, path.c_str()));
        return -1;
    }
    return writeLines(out);
}

}  // namespace nollex
