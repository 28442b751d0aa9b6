#pragma once
// The quoted-printable codecs as they were first written, one byte at a
// time: the reference the table-driven codecs are compared with, byte for
// byte, by fuzz_quoted_printable_reference.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nollex::reference {

class QuotedPrintableDecoder {
public:
    void reset();
    // Decodes `count` bytes into `output`, which may be `input` itself.
    // "=" with two hexadecimal digits (either case) gives that byte; "=" at
    // the end of a line (CR LF or LF alone) joins it with the next. An "="
    // followed by two characters that are not both hexadecimal digits gives
    // nothing for the three and counts one error. The state carries over
    // between chunks. Returns the number of errors in this chunk.
    int convert(const char* input, std::size_t count, char* output, std::size_t& outputCount);

private:
    enum class State : std::uint8_t { Plain, AfterEquals, AfterEqualsAndOne };
    State m_state = State::Plain;
    char m_previous = 0;  // the last input byte
};

class QuotedPrintableEncoder {
public:
    static constexpr int MaxLine = 75;  // characters before a soft break "="

    void reset();
    // Encodes one chunk (normally a line with its line break) into `output`,
    // which must hold MaxOutput(count) bytes. White space before a CR or at
    // the end of the chunk, "=" and bytes outside 0x21-0x7E are written as
    // "=XX"; lines are broken with "=" CR LF before a word that would pass
    // 75 characters. No output line is longer than 76 characters. Returns 0.
    int convert(const char* input, std::size_t count, char* output, std::size_t& outputCount);

    [[nodiscard]] static std::size_t MaxOutput(std::size_t count);

private:
    int m_lineLength = 0;  // characters on the current output line
};

namespace detail {

inline int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace detail

inline void QuotedPrintableDecoder::reset() {
    m_state = State::Plain;
    m_previous = 0;
}

inline int QuotedPrintableDecoder::convert(const char* input, std::size_t count, char* output,
                                           std::size_t& outputCount) {
    std::size_t read = 0;
    std::size_t written = 0;
    int errors = 0;
    while (read < count) {
        if (m_state == State::Plain) {
            // Copy the run up to the next "=" in one move (memmove: the
            // output may be the input).
            const void* found = std::memchr(input + read, '=', count - read);
            std::size_t end =
                found ? static_cast<std::size_t>(static_cast<const char*>(found) - input) : count;
            if (end > read) {
                std::memmove(output + written, input + read, end - read);
                written += end - read;
                m_previous = input[end - 1];
                read = end;
                continue;
            }
        }
        char c = input[read++];
        switch (m_state) {
            case State::Plain:  // c is "="
                m_state = State::AfterEquals;
                break;
            case State::AfterEquals:
                // "=" CR LF and "=" LF are soft line breaks and produce nothing.
                if (c == '\n') {
                    m_state = State::Plain;
                } else if (c != '\r') {
                    m_state = State::AfterEqualsAndOne;
                }
                break;
            case State::AfterEqualsAndOne: {
                int high = detail::HexValue(m_previous);
                int low = detail::HexValue(c);
                if (high >= 0 && low >= 0) {
                    output[written++] = static_cast<char>((high << 4) | low);
                } else {
                    ++errors;
                }
                m_state = State::Plain;
                break;
            }
        }
        m_previous = c;
    }
    outputCount = written;
    return errors;
}

inline void QuotedPrintableEncoder::reset() {
    m_lineLength = 0;
}

// At most one soft break is written while a byte is handled, so three bytes
// for the byte and three for a break bound the output.
inline std::size_t QuotedPrintableEncoder::MaxOutput(std::size_t count) {
    return 6 * count;
}

inline int QuotedPrintableEncoder::convert(const char* input, std::size_t count, char* output,
                                           std::size_t& outputCount) {
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    char* out = output;
    auto softBreak = [&] {
        *out++ = '=';
        *out++ = '\r';
        *out++ = '\n';
        m_lineLength = 0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char c = in[i];
        if (c == '\n') {
            *out++ = '\n';
            m_lineLength = 0;
            continue;
        }
        if (c == '\r') {
            *out++ = '\r';
            continue;
        }
        bool encode;
        if (c == ' ' || c == '\t') {
            // White space at the end of a line would be lost in transport.
            encode = i + 1 == count || in[i + 1] == '\r';
            if (!encode) {
                // Break before a word rather than inside it.
                std::size_t next = i + 1;
                while (next < count && in[next] != ' ' && in[next] != '\r')
                    ++next;
                if (next < count && m_lineLength + static_cast<int>(next - i) > MaxLine)
                    softBreak();
            }
        } else {
            encode = c == '=' || c < 0x21 || c > 0x7E;
        }
        if (encode) {
            if (m_lineLength + 3 > MaxLine)
                softBreak();
            *out++ = '=';
            *out++ = detail::kHexDigits[c >> 4];
            *out++ = detail::kHexDigits[c & 15];
            m_lineLength += 3;
        } else {
            if (m_lineLength + 1 > MaxLine)
                softBreak();
            *out++ = static_cast<char>(c);
            m_lineLength += 1;
        }
    }
    outputCount = static_cast<std::size_t>(out - output);
    return 0;
}

}  // namespace nollex::reference
