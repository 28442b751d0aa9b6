#include "mime/quoted_printable.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nollex {

namespace {

// The value of a hexadecimal digit (either case), or -1.
constexpr std::array<signed char, 256> kHexValue = [] {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                   : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                   : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                          : static_cast<signed char>(-1);
    }
    return table;
}();

int HexValue(char c) {
    return kHexValue[static_cast<unsigned char>(c)];
}

// How the encoder treats each byte: written as it is, white space (which
// depends on what follows), a line end, or written as "=XX".
enum ByteClass : unsigned char { Literal, Blank, CarriageReturn, LineFeed, Escaped };

constexpr std::array<unsigned char, 256> kByteClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = c == ' ' || c == '\t'              ? Blank
                   : c == '\r'                        ? CarriageReturn
                   : c == '\n'                        ? LineFeed
                   : c == '=' || c < 0x21 || c > 0x7E ? Escaped
                                                      : Literal;
    }
    return table;
}();

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Runs shorter than this are copied byte by byte: a call to memchr and
// memmove costs more than it saves on the short runs between escapes.
constexpr std::size_t kShortRun = 32;

#if defined(__SSE2__)
// Bit k set when byte k of the 16 at `p` is not written as it is (outside
// 0x21-0x7E, or "=").
inline unsigned SpecialBytes(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: 0x21..0x7E are exactly the bytes above 0x20 and below
    // 0x7F when read as signed (the bytes from 0x80 are negative).
    const __m128i low = _mm_cmpgt_epi8(_mm_set1_epi8(0x21), v);
    const __m128i high = _mm_cmpgt_epi8(v, _mm_set1_epi8(0x7E));
    const __m128i equals = _mm_cmpeq_epi8(v, _mm_set1_epi8('='));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, high), equals)));
}

// Bit k set when byte k of the 16 at `p` is a space or a CR: where a word ends.
inline unsigned WordEnds(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
}

// Bit k set when byte k of the 16 at `p` is "=".
inline unsigned EqualsSigns(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
}
#endif

}  // namespace

void QuotedPrintableDecoder::reset() {
    m_state = State::Plain;
    m_previous = 0;
}

int QuotedPrintableDecoder::convert(const char* input, std::size_t count, char* output,
                                    std::size_t& outputCount) {
    std::size_t read = 0;
    std::size_t written = 0;
    int errors = 0;
    while (read < count) {
        if (m_state == State::Plain) {
            // The run up to the next "=": the first bytes one by one, a long
            // run in one move (memmove: the output may be the input, and
            // while nothing has been dropped it is already in place).
            std::size_t start = read;
#if defined(__SSE2__)
            // Sixteen bytes at a time while no "=" is among them. A whole
            // block is stored only where it cannot reach input not yet read
            // (in place, the output runs behind the input).
            const auto outAt = [&] { return reinterpret_cast<std::uintptr_t>(output + written); };
            const auto inAt = [&] { return reinterpret_cast<std::uintptr_t>(input + read); };
            const std::uintptr_t inEnd = reinterpret_cast<std::uintptr_t>(input + count);
            while (read + 16 <= count) {
                const unsigned signs = EqualsSigns(input + read);
                const std::size_t run =
                    signs == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(signs));
                if (outAt() != inAt()) {
                    if (outAt() + 16 <= inAt() || outAt() >= inEnd) {
                        _mm_storeu_si128(
                            reinterpret_cast<__m128i*>(output + written),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + read)));
                    } else {
                        std::memmove(output + written, input + read, run);
                    }
                }
                written += run;
                read += run;
                if (run < 16)
                    break;
            }
#endif
            const std::size_t runStart = read;
            std::size_t shortEnd = read + kShortRun < count ? read + kShortRun : count;
            if (output + written == input + read) {
                while (read < shortEnd && input[read] != '=')
                    ++read;
                written += read - runStart;
            } else {
                while (read < shortEnd && input[read] != '=')
                    output[written++] = input[read++];
            }
            if (read == shortEnd && read < count && input[read] != '=') {
                const void* found = std::memchr(input + read, '=', count - read);
                std::size_t end =
                    found ? static_cast<std::size_t>(static_cast<const char*>(found) - input)
                          : count;
                if (output + written != input + read)
                    std::memmove(output + written, input + read, end - read);
                written += end - read;
                read = end;
            }
            if (read > start)
                m_previous = input[read - 1];
            if (read == count)
                break;
            // input[read] is "=". The common shapes, whole in this chunk,
            // are taken at once: "=XX" and the soft break "=" LF.
            if (read + 2 < count && input[read + 1] != '\r' && input[read + 1] != '\n') {
                int high = HexValue(input[read + 1]);
                int low = HexValue(input[read + 2]);
                if (high >= 0 && low >= 0) {
                    output[written++] = static_cast<char>((high << 4) | low);
                } else {
                    ++errors;
                }
                m_previous = input[read + 2];
                read += 3;
                continue;
            }
            if (read + 1 < count && input[read + 1] == '\n') {
                m_previous = '\n';
                read += 2;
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
                int high = HexValue(m_previous);
                int low = HexValue(c);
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

void QuotedPrintableEncoder::reset() {
    m_lineLength = 0;
}

// At most one soft break is written while a byte is handled, so three bytes
// for the byte and three for a break bound the output.
std::size_t QuotedPrintableEncoder::MaxOutput(std::size_t count) {
    return 6 * count;
}

int QuotedPrintableEncoder::convert(const char* input, std::size_t count, char* output,
                                    std::size_t& outputCount) {
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    char* out = output;
    int lineLength = m_lineLength;
    auto softBreak = [&] {
        *out++ = '=';
        *out++ = '\r';
        *out++ = '\n';
        lineLength = 0;
    };
    std::size_t i = 0;
    while (i < count) {
        // A run of bytes written as they are, as much of it as the line
        // holds; a longer word is broken where the line is full.
        if (kByteClass[in[i]] == Literal) {
            if (lineLength + 1 > MaxLine)
                softBreak();
            std::size_t room = static_cast<std::size_t>(MaxLine - lineLength);
            std::size_t limit = count - i < room ? count : i + room;
            std::size_t start = i;
#if defined(__SSE2__)
            // Sixteen bytes at a time: the block is stored whole (the output
            // has room for far more) and the run ends at its first byte that
            // is not written as it is.
            bool more = true;
            while (more && i + 16 <= count) {
                const unsigned special = SpecialBytes(in + i);
                std::size_t run =
                    special == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(special));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
                more = run == 16;
                if (i + run >= limit) {
                    run = limit - i;
                    more = false;
                }
                out += run;
                i += run;
            }
            if (i == start) {
                do {
                    *out++ = static_cast<char>(in[i++]);
                } while (i < limit && kByteClass[in[i]] == Literal);
            } else if (more) {
                while (i < limit && kByteClass[in[i]] == Literal)
                    *out++ = static_cast<char>(in[i++]);
            }
#else
            do {
                *out++ = static_cast<char>(in[i++]);
            } while (i < limit && kByteClass[in[i]] == Literal);
#endif
            lineLength += static_cast<int>(i - start);
            continue;
        }
        unsigned char c = in[i];
        switch (kByteClass[c]) {
            case LineFeed:
                *out++ = '\n';
                lineLength = 0;
                ++i;
                continue;
            case CarriageReturn:
                *out++ = '\r';
                ++i;
                continue;
            case Blank: {
                // White space at the end of a line would be lost in transport.
                if (i + 1 == count || in[i + 1] == '\r')
                    break;
                // Break before a word rather than inside it.
                std::size_t next = i + 1;
#if defined(__SSE2__)
                while (next + 16 <= count) {
                    const unsigned ends = WordEnds(in + next);
                    if (ends != 0) {
                        next += static_cast<std::size_t>(__builtin_ctz(ends));
                        break;
                    }
                    next += 16;
                }
#endif
                while (next < count && in[next] != ' ' && in[next] != '\r')
                    ++next;
                if (next < count && lineLength + static_cast<int>(next - i) > MaxLine)
                    softBreak();
                if (lineLength + 1 > MaxLine)
                    softBreak();
                *out++ = static_cast<char>(c);
                lineLength += 1;
                ++i;
                continue;
            }
            default:
                break;
        }
        // Written as "=XX".
        if (lineLength + 3 > MaxLine)
            softBreak();
        *out++ = '=';
        *out++ = kHexDigits[c >> 4];
        *out++ = kHexDigits[c & 15];
        lineLength += 3;
        ++i;
    }
    m_lineLength = lineLength;
    outputCount = static_cast<std::size_t>(out - output);
    return 0;
}

}  // namespace nollex
