#include "mime/quoted_printable.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

// "=XX" for every byte, the three characters an escaped byte is written as.
constexpr std::array<std::array<char, 3>, 256> kEscape = [] {
    std::array<std::array<char, 3>, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = {'=', kHexDigits[c >> 4], kHexDigits[c & 15]};
    }
    return table;
}();

// The same as a little-endian word, for one four-byte store.
constexpr std::array<std::uint32_t, 256> kEscapeWord = [] {
    std::array<std::uint32_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = '=' | static_cast<std::uint32_t>(kHexDigits[c >> 4]) << 8 |
                   static_cast<std::uint32_t>(kHexDigits[c & 15]) << 16;
    }
    return table;
}();

void WriteEscape(char* out, unsigned char c) {
    std::memcpy(out, kEscape[c].data(), 3);
}

// Runs shorter than this are copied byte by byte: a call to memchr and
// memmove costs more than it saves on the short runs between escapes.
constexpr std::size_t kShortRun = 32;

// Copies `n` bytes (at most 16) from `from` to `to`, reading all of them
// before writing any, so the two may overlap (the decoder works in place).
inline void CopySmall(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
        char a = from[0], b = from[n / 2], c = from[n - 1];
        to[0] = a;
        to[n / 2] = b;
        to[n - 1] = c;
    }
}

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

// Like SpecialBytes, but spaces and tabs count as written as they are: the
// bytes that end a run of a line that fits (escapes, CR, LF).
inline unsigned SpecialBytesBesidesBlanks(__m128i v) {
    const __m128i low = _mm_cmpgt_epi8(_mm_set1_epi8(0x21), v);
    const __m128i high = _mm_cmpgt_epi8(v, _mm_set1_epi8(0x7E));
    const __m128i equals = _mm_cmpeq_epi8(v, _mm_set1_epi8('='));
    const __m128i blanks =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_andnot_si128(blanks, _mm_or_si128(_mm_or_si128(low, high), equals))));
}

// Bit k set when byte k of the 16 at `p` is a space or a CR: where a word ends.
inline unsigned WordEnds(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
}

// The number of set bits of a 16-bit mask (the build targets processors
// without a population count instruction).
constexpr std::array<unsigned char, 256> kBitCount = [] {
    std::array<unsigned char, 256> table{};
    for (int m = 0; m < 256; ++m) {
        table[m] = static_cast<unsigned char>((m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1) +
                                              ((m >> 3) & 1) + ((m >> 4) & 1) + ((m >> 5) & 1) +
                                              ((m >> 6) & 1) + ((m >> 7) & 1));
    }
    return table;
}();

inline int BitCount16(unsigned mask) {
    return kBitCount[mask & 255] + kBitCount[(mask >> 8) & 255];
}

#if defined(__x86_64__)
#define NOLLEX_QP_SHUFFLE 1
// Eight input bytes written at once with byte shuffles: for each mask of
// the bytes to escape, where each of the up to 24 output bytes comes from.
// The sources are A = the eight bytes and then their high hexadecimal
// digits, B = their low digits and then "=" (index 0x80 gives nothing).
struct ExpandShuffle {
    std::array<std::uint8_t, 32> fromA;
    std::array<std::uint8_t, 32> fromB;
};

constexpr std::array<ExpandShuffle, 256> kExpand = [] {
    std::array<ExpandShuffle, 256> table{};
    for (int m = 0; m < 256; ++m) {
        ExpandShuffle& e = table[m];
        e.fromA.fill(0x80);
        e.fromB.fill(0x80);
        std::size_t q = 0;
        for (int j = 0; j < 8; ++j) {
            if ((m >> j) & 1) {
                e.fromB[q++] = 8;  // "="
                e.fromA[q++] = static_cast<std::uint8_t>(8 + j);
                e.fromB[q++] = static_cast<std::uint8_t>(j);
            } else {
                e.fromA[q++] = static_cast<std::uint8_t>(j);
            }
        }
    }
    return table;
}();

// Writes the 16 bytes at `in`, those with their bit in `escapes` as "=XX",
// the rest as they are; 48 bytes at `out` may be written. Returns the end
// of the output.
__attribute__((target("ssse3"))) char* ExpandBlock(const unsigned char* in, unsigned escapes,
                                                   char* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                         'C', 'D', 'E', 'F');
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i sourcesA[2] = {_mm_unpacklo_epi64(v, high), _mm_unpackhi_epi64(v, high)};
    const __m128i sourcesB[2] = {_mm_unpacklo_epi64(low, equals), _mm_unpackhi_epi64(low, equals)};
    for (int half = 0; half < 2; ++half) {
        const unsigned m = (escapes >> (8 * half)) & 255;
        const ExpandShuffle& e = kExpand[m];
        for (int part = 0; part < 2; ++part) {
            const __m128i a =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.fromA.data() + 16 * part));
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.fromB.data() + 16 * part));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part),
                             _mm_or_si128(_mm_shuffle_epi8(sourcesA[half], a),
                                          _mm_shuffle_epi8(sourcesB[half], b)));
        }
        out += 8 + 2 * kBitCount[m];
    }
    return out;
}

bool HaveSsse3() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have;
}
#endif
#endif

}  // namespace

void QuotedPrintableDecoder::reset() {
    m_state = State::Plain;
    m_previous = 0;
}

int QuotedPrintableDecoder::convert(const char* input, std::size_t count, char* output,
                                    std::size_t& outputCount) {
    if (count == 0) {
        outputCount = 0;
        return 0;
    }
    // Read now: in place, the output may cover it by the end.
    const char last = input[count - 1];
    // A byte range of the output that cannot reach input not yet read: the
    // output lies after the input, or runs at least 16 bytes behind it.
    const char* const inputEnd = input + count;
    std::size_t read = 0;
    std::size_t written = 0;
    int errors = 0;
    while (read < count) {
        if (m_state == State::Plain) {
#if defined(__SSE2__)
            // Sixteen bytes at a time up to the next "=".
            bool sawEquals = false;
            while (read + 16 <= count) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + read));
                const auto signs =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
                const std::size_t run =
                    signs == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(signs));
                char* to = output + written;
                if (to != input + read) {
                    // The whole block is stored where that cannot overwrite
                    // input not yet read; otherwise exactly the run.
                    if (to + 16 <= input + read || to >= inputEnd) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
                    } else {
                        CopySmall(to, input + read, run);
                    }
                }
                written += run;
                read += run;
                if (signs != 0) {
                    sawEquals = true;
                    break;
                }
            }
            if (!sawEquals)
#endif
            {
                // The run up to the next "=": the first bytes one by one, a
                // long run in one move (memmove: the output may be the input).
                const std::size_t runStart = read;
                const std::size_t shortEnd = read + kShortRun < count ? read + kShortRun : count;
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
                    const std::size_t end =
                        found ? static_cast<std::size_t>(static_cast<const char*>(found) - input)
                              : count;
                    if (output + written != input + read)
                        std::memmove(output + written, input + read, end - read);
                    written += end - read;
                    read = end;
                }
                if (read == count)
                    break;
            }
            // input[read] is "=". The common shapes, whole in this chunk,
            // are taken at once: "=XX", and the soft breaks "=" LF and "="
            // CR LF.
            if (read + 2 < count) {
                const char first = input[read + 1];
                const char second = input[read + 2];
                if (first == '\n') {
                    read += 2;
                    continue;
                }
                if (first != '\r') {
                    const int high = HexValue(first);
                    const int low = HexValue(second);
                    if ((high | low) >= 0) {
                        output[written++] = static_cast<char>((high << 4) | low);
                    } else {
                        ++errors;
                    }
                    read += 3;
                    continue;
                }
                if (second == '\n') {
                    read += 3;
                    continue;
                }
            } else if (read + 1 < count && input[read + 1] == '\n') {
                read += 2;
                continue;
            }
        }
        // One byte through the state machine: what the shapes above do not
        // cover, and escapes cut by the end of a chunk.
        const char c = input[read++];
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
                const int high = HexValue(m_previous);
                const int low = HexValue(c);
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
    m_previous = last;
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

namespace {

// The encoder byte by byte (whole runs of literals at once), soft breaks
// included: for the bytes [from, until) of a chunk of `count` bytes, looking
// ahead as far as the chunk goes. Returns the end of the output.
char* EncodeExactly(const unsigned char* in, std::size_t from, std::size_t until, std::size_t count,
                    char* out, int& lineLengthInOut) {
    constexpr int MaxLine = QuotedPrintableEncoder::MaxLine;
    int lineLength = lineLengthInOut;
    auto softBreak = [&] {
        *out++ = '=';
        *out++ = '\r';
        *out++ = '\n';
        lineLength = 0;
    };
    std::size_t i = from;
    while (i < until) {
        // A run of bytes written as they are, as much of it as the line
        // holds; a longer word is broken where the line is full.
        if (kByteClass[in[i]] == Literal) {
            if (lineLength + 1 > MaxLine)
                softBreak();
            const auto room = static_cast<std::size_t>(MaxLine - lineLength);
            const std::size_t limit = until - i < room ? until : i + room;
            const std::size_t start = i;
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
        const unsigned char c = in[i];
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
        WriteEscape(out, c);
        out += 3;
        lineLength += 3;
        ++i;
    }
    lineLengthInOut = lineLength;
    return out;
}

}  // namespace

// The encoder sixteen bytes at a time, making the same choices as
// EncodeExactly. A blank can break the line only when the line length plus
// the distance to the next space or CR passes 75, so a block whose bound
// (the length so far, every escape three bytes, the distance to the first
// word end after the block) stays within 75 gets no soft break at all: it
// is written with byte shuffles where the processor has them, or by its
// escapes, CRs and LFs alone. The other blocks take every byte that is not
// a literal, each as EncodeExactly would.
int QuotedPrintableEncoder::convert(const char* input, std::size_t count, char* output,
                                    std::size_t& outputCount) {
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    char* out = output;
    int lineLength = m_lineLength;
    std::size_t i = 0;
#if defined(__SSE2__)
    auto softBreak = [&] {
        std::memcpy(out, "=\r\n", 3);
        out += 3;
        lineLength = 0;
    };
    auto equalsEach = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
#if defined(NOLLEX_QP_SHUFFLE)
    const bool useShuffle = HaveSsse3();
#endif
    // Blocks are read and written whole: 16 bytes from any position in the
    // block are in the input, and the output has room for six bytes for
    // every one read, far more than a store ahead needs.
    while (i + 32 <= count) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i following = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        const __m128i blanks = _mm_or_si128(equalsEach(v, ' '), equalsEach(v, '\t'));
        const __m128i outside = _mm_or_si128(_mm_cmpgt_epi8(_mm_set1_epi8(0x21), v),
                                             _mm_cmpgt_epi8(v, _mm_set1_epi8(0x7E)));
        // Escapes, CR and LF, and white space before a CR (escaped too).
        const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_andnot_si128(blanks, _mm_or_si128(outside, equalsEach(v, '='))),
                         _mm_and_si128(blanks, equalsEach(following, '\r')))));
        const auto blankBits = static_cast<unsigned>(_mm_movemask_epi8(blanks));
        const auto lineEnds = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(equalsEach(v, '\r'), equalsEach(v, '\n'))));
        const auto endsAfter = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(equalsEach(after, ' '), equalsEach(after, '\r'))));
        const bool safe = endsAfter != 0 && lineLength + 16 + __builtin_ctz(endsAfter) +
                                                    2 * BitCount16(escapes & ~lineEnds) <=
                                                MaxLine;
#if defined(NOLLEX_QP_SHUFFLE)
        if (safe && useShuffle) {
            // CR and LF are written as they are; a CR adds nothing to the
            // line length, and after an LF the length is what follows it.
            const unsigned toEscape = escapes & ~lineEnds;
            char* const blockOut = out;
            out = ExpandBlock(in + i, toEscape, out);
            const unsigned lineFeeds =
                static_cast<unsigned>(_mm_movemask_epi8(equalsEach(v, '\n')));
            const unsigned carriageReturns = lineEnds & ~lineFeeds;
            const auto written = static_cast<int>(out - blockOut);
            if (lineFeeds == 0) {
                lineLength += written - BitCount16(carriageReturns);
            } else {
                const int last = 31 - __builtin_clz(lineFeeds);
                const unsigned before = (1u << last) - 1;
                const int at = last + 2 * BitCount16(toEscape & before);
                lineLength = written - at - 1 - BitCount16(carriageReturns & ~before);
            }
            i += 16;
            continue;
        }
#endif
        unsigned special = safe ? escapes : escapes | blankBits;
        // Where words end in this block and the next (for the look-ahead).
        const unsigned wordEnds = static_cast<unsigned>(_mm_movemask_epi8(
                                      _mm_or_si128(equalsEach(v, ' '), equalsEach(v, '\r')))) |
                                  (endsAfter << 16);
        std::size_t p = 0;  // bytes of the block written
        for (;;) {
            const std::size_t k =
                special == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(special));
            // The literals before byte k.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + p)));
            const auto run = static_cast<int>(k - p);
            if (lineLength + run > MaxLine) {
                const int fit = MaxLine - lineLength;
                out += fit;
                p += static_cast<std::size_t>(fit);
                softBreak();
                continue;
            }
            out += run;
            lineLength += run;
            if (k == 16)
                break;
            p = k + 1;
            special &= special - 1;
            const unsigned char c = in[i + k];
            const bool escaped = ((escapes >> k) & 1) != 0;
            if (c <= '\r' && (c == '\r' || c == '\n')) {
                *out++ = static_cast<char>(c);
                if (c == '\n')
                    lineLength = 0;
                continue;
            }
            // An escape needs three bytes of the line; a blank inside a line,
            // the distance to the end of the word it begins (a break goes
            // before the word rather than inside it).
            int needed = 3;
            if (!escaped) {
                const unsigned later = wordEnds >> (k + 1);
                if (later == 0) {
                    // The word runs past the next block.
                    std::size_t next = i + 32;
                    while (next + 16 <= count) {
                        const unsigned ends = WordEnds(in + next);
                        if (ends != 0) {
                            next += static_cast<std::size_t>(__builtin_ctz(ends));
                            break;
                        }
                        next += 16;
                    }
                    while (next < count && in[next] != ' ' && in[next] != '\r')
                        ++next;
                    // Without a word end in the chunk, only the blank itself
                    // must fit.
                    needed = next < count ? static_cast<int>(next - (i + k)) : 1;
                } else {
                    needed = 1 + __builtin_ctz(later);
                }
            }
            if (lineLength + needed > MaxLine)
                softBreak();
            const std::uint32_t bytes = escaped ? kEscapeWord[c] : c;
            std::memcpy(out, &bytes, 4);
            const int width = escaped ? 3 : 1;
            out += width;
            lineLength += width;
        }
        i += 16;
    }
#endif
    out = EncodeExactly(in, i, count, count, out, lineLength);
    m_lineLength = lineLength;
    outputCount = static_cast<std::size_t>(out - output);
    return 0;
}

}  // namespace nollex
