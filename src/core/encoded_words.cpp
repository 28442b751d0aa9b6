#include "core/encoded_words.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

#include "core/ascii.h"

namespace nollex {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD
// Charset names longer than this are no charsets (the RFC caps a whole
// encoded word at 75 characters; senders exceed that for the text, not here).
constexpr std::size_t MaxCharsetLength = 64;

class Iconv {
public:
    explicit Iconv(const std::string& from) : m_cd(iconv_open("UTF-8", from.c_str())) {}
    ~Iconv() {
        if (ok())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    [[nodiscard]] bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    [[nodiscard]] iconv_t handle() const { return m_cd; }

private:
    iconv_t m_cd;
};

// The length of the UTF-8 sequence starting at `at`, or 0 when none starts
// there (no overlong forms, surrogates or code points above U+10FFFF).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    unsigned char second = byte(at + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

void AppendValidUtf8(std::string_view bytes, std::string& out) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = Utf8SequenceAt(bytes, i);
        if (length == 0) {
            out += Replacement;
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The "B" encoding; characters outside the alphabet are passed over and the
// padding ends the data (liberal: a missing pad is no error).
std::string DecodeB(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int value = Base64Value(c);
        if (value < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The "Q" encoding: "_" is a blank, "=XX" a byte; a broken escape stays as it is.
std::string DecodeQ(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

struct EncodedWord {
    std::size_t length = 0;  // of the whole word in the text
    std::string charset;     // lower case, language removed
    std::string bytes;       // decoded
};

// An encoded word at the start of `text`, or none.
std::optional<EncodedWord> ParseEncodedWord(std::string_view text) {
    if (!text.starts_with("=?"))
        return std::nullopt;
    std::size_t charsetEnd = text.find('?', 2);
    if (charsetEnd == std::string_view::npos || charsetEnd == 2 ||
        charsetEnd - 2 > MaxCharsetLength || charsetEnd + 2 >= text.size() ||
        text[charsetEnd + 2] != '?') {
        return std::nullopt;
    }
    std::string_view charset = text.substr(2, charsetEnd - 2);
    char encoding = LowerAscii(text[charsetEnd + 1]);
    if (encoding != 'b' && encoding != 'q')
        return std::nullopt;
    std::size_t textStart = charsetEnd + 3;
    std::size_t end = text.find("?=", textStart);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view payload = text.substr(textStart, end - textStart);
    for (char c : charset) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 0x7F || c == '?')
            return std::nullopt;
    }
    for (char c : payload) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            return std::nullopt;
    }
    EncodedWord word;
    word.length = end + 2;
    charset = charset.substr(0, charset.find('*'));  // RFC 2231 language
    for (char c : charset)
        word.charset.push_back(LowerAscii(c));
    word.bytes = encoding == 'b' ? DecodeB(payload) : DecodeQ(payload);
    return word;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool ConvertToUtf8(std::string_view bytes, std::string_view charset, std::string& out) {
    out.clear();
    std::string name;
    for (char c : charset)
        name.push_back(LowerAscii(c));
    if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii") {
        AppendValidUtf8(bytes, out);
        return true;
    }
    // Senders label Windows-1252 text as Latin-1 so often that readers treat
    // the two as one; the only difference is in the C1 control range.
    if (name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1" || name == "l1")
        name = "windows-1252";
    if (name.empty() || name.size() > MaxCharsetLength)
        return false;
    Iconv converter(name);
    if (!converter.ok())
        return false;
    std::string buffer(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outStart = buffer.data();
    char* outPtr = outStart;
    std::size_t outLeft = buffer.size();
    auto grow = [&] {
        std::size_t used = static_cast<std::size_t>(outPtr - buffer.data());
        buffer.resize(buffer.size() * 2);
        outPtr = buffer.data() + used;
        outLeft = buffer.size() - used;
    };
    while (inLeft > 0) {
        std::size_t result = iconv(converter.handle(), &in, &inLeft, &outPtr, &outLeft);
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            grow();
        } else {
            // EILSEQ or EINVAL: one byte that does not convert.
            while (outLeft < Replacement.size())
                grow();
            for (char c : Replacement)
                *outPtr++ = c;
            outLeft -= Replacement.size();
            ++in;
            --inLeft;
        }
    }
    // A stateful charset (ISO-2022-JP) may owe a shift back.
    for (;;) {
        if (iconv(converter.handle(), nullptr, nullptr, &outPtr, &outLeft) !=
                static_cast<std::size_t>(-1) ||
            errno != E2BIG) {
            break;
        }
        grow();
    }
    buffer.resize(static_cast<std::size_t>(outPtr - buffer.data()));
    // What iconv made is UTF-8; checking it costs little and keeps the promise.
    AppendValidUtf8(buffer, out);
    return true;
}

std::string DecodeEncodedWords(std::string_view folded) {
    // Folded lines read as one (RFC 5322 unfolding): a line break before a
    // blank goes; any other line break becomes a blank.
    std::string unfolded;
    unfolded.reserve(folded.size());
    for (std::size_t i = 0; i < folded.size(); ++i) {
        char c = folded[i];
        if (c != '\r' && c != '\n') {
            unfolded.push_back(c);
            continue;
        }
        std::size_t j = i;
        while (j < folded.size() && (folded[j] == '\r' || folded[j] == '\n'))
            ++j;
        if (j < folded.size() && folded[j] != ' ' && folded[j] != '\t')
            unfolded.push_back(' ');
        i = j - 1;
    }
    std::string_view text = unfolded;
    if (text.find("=?") == std::string_view::npos)
        return unfolded;
    std::string out;
    out.reserve(text.size());
    // Adjacent words in one charset are converted together: senders split a
    // character's bytes across two words although the RFC forbids it.
    std::string pendingCharset, pendingBytes, pendingRaw;
    auto flush = [&] {
        if (pendingRaw.empty())
            return;
        std::string converted;
        if (ConvertToUtf8(pendingBytes, pendingCharset, converted)) {
            // A header text is one line: control characters a sender encoded
            // (line breaks, NUL) must not break it, nor end a record's field.
            for (char& c : converted) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    c = ' ';
            }
            out += converted;
        } else {
            out += pendingRaw;  // unknown charset: shown as it came
        }
        pendingCharset.clear();
        pendingBytes.clear();
        pendingRaw.clear();
    };
    std::string blanks;  // white space after the last encoded word, not yet written
    bool afterWord = false;
    for (std::size_t i = 0; i < text.size();) {
        if (std::optional<EncodedWord> word = ParseEncodedWord(text.substr(i))) {
            std::string_view raw = text.substr(i, word->length);
            // White space between two encoded words is no part of the text.
            if (afterWord && word->charset == pendingCharset) {
                pendingRaw += blanks;
                pendingRaw += raw;
                pendingBytes += word->bytes;
            } else {
                flush();
                pendingCharset = word->charset;
                pendingBytes = word->bytes;
                pendingRaw = std::string(raw);
            }
            blanks.clear();
            afterWord = true;
            i += word->length;
            continue;
        }
        char c = text[i];
        if (afterWord && IsBlank(c)) {
            blanks.push_back(c);
            ++i;
            continue;
        }
        flush();
        afterWord = false;
        out += blanks;
        blanks.clear();
        out.push_back(c);
        ++i;
    }
    flush();
    out += blanks;
    return out;
}

std::string ReadableHeaderText(std::string_view raw, std::size_t limit) {
    std::string text = DecodeEncodedWords(raw);
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    std::size_t last = text.find_last_not_of(" \t");
    text = text.substr(first, last - first + 1);
    text.resize(Utf8CutPoint(text, limit));
    return text;
}

std::size_t Utf8CutPoint(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    // Step back to the lead byte of the character the cut falls in.
    for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
        std::size_t at = limit - back;
        auto byte = static_cast<unsigned char>(text[at]);
        if ((byte & 0xC0) == 0x80)
            continue;
        std::size_t length = Utf8SequenceAt(text, at);
        return length > back ? at : limit;
    }
    return limit;
}

}  // namespace nollex
