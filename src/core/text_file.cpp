/*
 * Converts whole files between raw bytes and UTF-8 text with LF line ends, moves those bytes to
 * and from disk, and offers a few in-memory text transforms. The functions do not call one another
 * across these steps: bytes from ReadTextFile fit DecodeText, and the text and form it yields go
 * back through EncodeText to WriteTextFile. The form must travel with its text, because it alone
 * remembers the encoding and each line's end. No state is shared between calls. Encoding is judged
 * once for the whole input, so a single malformed sequence makes all of it Windows-1252.
 */
#include "core/text_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/buffered_file.h"
#include "core/utf8.h"

namespace nollex {

namespace {

// Windows-1252 for 0x80-0x9F; the five bytes the table leaves free map to
// the C1 controls of the same number, so every byte has a character and
// comes back as itself.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool ValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t value = 0;
        // The smallest value that needs this sequence length; anything lower is an overlong form.
        // C0 80 yields 0, below 0x80, and is refused.
        char32_t least = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            value = c & 0x1F;
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            value = c & 0x0F;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            value = c & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        // The last byte needed is at i + extra, so it must lie below size: with 3 bytes, i = 1 and
        // extra = 2, index 3 is missing and the sequence is cut off.
        if (i + static_cast<std::size_t>(extra) >= bytes.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            if (!IsContinuation(next))
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Outside 0x80-0x9F a byte's number is also its code point, so only that range goes through the
// table: 0x80 becomes U+20AC, while 0xE9 stays U+00E9. The unsigned cast matters where char is
// signed, since such bytes would otherwise be negative.
void AppendWindows1252AsUtf8(std::string& out, std::string_view bytes) {
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80 && c < 0xA0) {
            AppendUtf8(out, kHighControls[c - 0x80]);
        } else {
            AppendUtf8(out, c);
        }
    }
}

// The Windows-1252 byte of a character, or -1 when the table lacks it.
int Windows1252Byte(char32_t c) {
    // U+0080 to U+009F are left to the table search: U+0081 is found there and gives 0x81, but
    // U+0080 is not and gives -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == c)
            return 0x80 + i;
    }
    return -1;
}

// Appends the UTF-8 text as Windows-1252 bytes (characters the table lacks stay UTF-8).
void AppendAsWindows1252(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t value = c;
        if (c >= 0xC0) {
            length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            // A sequence cut off by the end of the text is copied as it stands, which keeps the
            // reads below within bounds.
            if (i + length > text.size()) {
                out.append(text.substr(i));
                return;
            }
            // The shift leaves just the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths
            // 2, 3 and 4.
            value = c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k)
                value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const int byte = Windows1252Byte(value);
        if (byte >= 0) {
            out += static_cast<char>(byte);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
}

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

// The byte offsets at which the characters of a UTF-8 line begin.
std::vector<std::size_t> CharacterStarts(std::string_view line) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!IsContinuation(static_cast<unsigned char>(line[i])))
            starts.push_back(i);
    }
    return starts;
}

std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        count += IsContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return count;
}

}  // namespace

// Splits at each LF and records one line end per LF. "a\r\nb\n" gives the text "a\nb\n", the ends
// CR LF and LF, and CR LF for new lines. A CR elsewhere stays in the text as content.
DecodedText DecodeText(std::string_view bytes) {
    DecodedText decoded;
    decoded.form.utf8 = ValidUtf8(bytes);
    decoded.text.reserve(bytes.size());
    bool firstEnd = true;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        std::size_t contentEnd = end;
        std::string lineEnd;
        if (lf != std::string_view::npos) {
            // Only a CR directly before the LF belongs to the line end.
            if (contentEnd > start && bytes[contentEnd - 1] == '\r') {
                --contentEnd;
                lineEnd = "\r\n";
            } else {
                lineEnd = "\n";
            }
        }
        std::string_view content = bytes.substr(start, contentEnd - start);
        if (decoded.form.utf8) {
            decoded.text.append(content);
        } else {
            AppendWindows1252AsUtf8(decoded.text, content);
        }
        if (lf == std::string_view::npos)
            break;
        decoded.text += '\n';
        // The first end is copied here before lineEnd is moved into the list below; the other
        // order would copy a moved-from string.
        if (firstEnd) {
            decoded.form.newLineEnd = lineEnd;
            firstEnd = false;
        }
        decoded.form.lineEnds.push_back(std::move(lineEnd));
        start = lf + 1;
    }
    return decoded;
}

// Ends are matched by position, not by content. With recorded ends CR LF and LF, the text
// "a\nb\nc\n" gets CR LF, LF and then newLineEnd. A CR before an LF counts as content and is
// written in addition to the line end.
std::string EncodeText(std::string_view text, const TextForm& form) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    std::size_t start = 0;
    std::size_t line = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        std::string_view content =
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (form.utf8) {
            out.append(content);
        } else {
            AppendAsWindows1252(out, content);
        }
        if (lf == std::string_view::npos)
            break;
        out += line < form.lineEnds.size() ? form.lineEnds[line] : form.newLineEnd;
        ++line;
        start = lf + 1;
    }
    return out;
}

std::optional<std::string> ReadTextFile(const std::string& path) {
    BufferedFile file(65536);
    if (file.Open(path, ModeRead) < 0)
        return std::nullopt;
    const std::int64_t size = file.Size();
    if (size < 0)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && file.ReadBytes(bytes.data(), bytes.size()) != 1)
        return std::nullopt;
    // The file may have grown since its size was taken: read on to the end.
    char more[65536];
    // The size is taken afresh each round, and at most one buffer is read, until the position
    // reaches it.
    for (;;) {
        const std::int64_t before = file.Tell();
        const std::int64_t length = file.Size();
        if (length <= before)
            break;
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::int64_t>(length - before, sizeof more));
        if (file.ReadBytes(more, count) != 1)
            break;
        bytes.append(more, count);
    }
    return bytes;
}

int WriteTextFile(const std::string& path, std::string_view bytes) {
    // realpath returns null when the path cannot be resolved, for instance for a file that does
    // not exist yet; the given path is then used. Its result is malloc'ed, hence std::free as the
    // deleter.
    std::string target = path;
    // Saving through a link replaces the file it names, as an editor does.
    if (std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                         &std::free);
        real) {
        target = real.get();
    }
    ReplacementFile replacement(target, 65536);
    if (!replacement.ok())
        return -1;
    // A failed write returns before Commit is reached.
    if (replacement.file().WriteBytes(bytes) < 0)
        return -1;
    return replacement.Commit() < 0 ? -1 : 1;
}

// Counts code points, not bytes or columns. A last line without LF also gets CR LF, and empty text
// stays empty.
std::string WrapText(std::string_view text) {
    constexpr std::size_t kLongLine = 80;
    constexpr std::size_t kBreakAt = 76;
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::size_t contentEnd = end;
        if (lf != std::string_view::npos && contentEnd > start && text[contentEnd - 1] == '\r')
            --contentEnd;
        std::string_view line = text.substr(start, contentEnd - start);
        for (;;) {
            const std::vector<std::size_t> chars = CharacterStarts(line);
            if (chars.size() < kLongLine) {
                out.append(line);
                out += "\r\n";
                break;
            }
            // Break after the last blank or TAB at or before character 77
            // (but after the first character); a line without one is cut
            // after 76 characters.
            std::size_t piece = chars[kBreakAt];
            for (std::size_t k = kBreakAt; k >= 1; --k) {
                if (IsBlankOrTab(line[chars[k]])) {
                    piece = chars[k] + 1;
                    break;
                }
            }
            out.append(line.substr(0, piece));
            out += "\r\n";
            line = line.substr(piece);
        }
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    return out;
}

void UnwrapText(std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            out.append(text, start, std::string::npos);  // a last line without LF
            break;
        }
        std::string_view line(text.data() + start, lf - start);
        std::string_view next(text.data() + lf + 1, text.size() - lf - 1);
        // A single leading space does not count as an indent; two do.
        const bool nextStartsParagraph =
            !next.empty() && (next[0] == '>' || next[0] == '\r' || next[0] == '\n' ||
                              next[0] == '\t' || next.substr(0, 2) == "  ");
        std::size_t last = line.find_last_not_of(" \t\r");
        const bool long_enough = CharacterCount(line) >= 40;
        // A blank line counts as ended, which also keeps last + 1 below from being computed on
        // npos.
        const bool endsSentence = last == std::string_view::npos || line[last] == '.' ||
                                  line[last] == '?' || line[last] == '!';
        if (long_enough && !nextStartsParagraph && !endsSentence) {
            // Trailing blanks and the CR are dropped, so the join adds one space of its own.
            out.append(line.substr(0, last + 1));
            out += ' ';
        } else {
            out.append(line);
            out += '\n';
        }
        start = lf + 1;
    }
    text = std::move(out);
}

// The dot is among them, so "notes.txt" becomes "notestxt", and the result may be empty. All are
// ASCII, so multi-byte characters stay whole.
void StripFileNameCharacters(std::string& text) {
    constexpr std::string_view kRefused = ". \t\r\n\"*+,/:;<=>?[\\]|";
    std::erase_if(text, [&](char c) { return kRefused.find(c) != std::string_view::npos; });
}

}  // namespace nollex
