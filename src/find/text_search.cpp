#include "find/text_search.h"

#include <locale.h>
#include <clocale>
#include <cstring>
#include <cwctype>

#include "core/ascii.h"
#include "core/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nollex {

namespace {

// The C library's UTF-8 character table, whatever the user's locale is:
// folding must not change with LANG.
locale_t Utf8Locale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Decodes the character at `at`: its length, or 0 when the bytes there are
// no well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return length;
}

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// How common a byte is in mail text, higher for more common: the anchor of
// the raw scan takes the rarest bytes of the pattern, so that it stops at as
// few false places as it can.
int Commonness(unsigned char c) {
    static constexpr std::string_view kByFrequency =
        "ZQJXzqjx9876543KVBYWGPFMUCDLHRSNIOATE210kvbywgpf-,.\n\rmucdlhrsnioate ";
    std::size_t at = kByFrequency.find(static_cast<char>(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

#if defined(__x86_64__)
// The same 32 bytes at a time, on processors that have AVX2 (chosen once
// while the program runs): it stops at the first block with a candidate and
// leaves the rest to the caller. Answers the position it got to.
__attribute__((target("avx2"))) std::size_t PairScanWide(const unsigned char* data,
                                                         std::size_t size, std::size_t p,
                                                         std::size_t i1, unsigned char b1,
                                                         unsigned char m1, std::size_t i2,
                                                         unsigned char b2, unsigned char m2) {
    const std::size_t reach = std::max(i1, i2) + 32;
    const __m256i v1 = _mm256_set1_epi8(static_cast<char>(b1));
    const __m256i k1 = _mm256_set1_epi8(static_cast<char>(m1));
    const __m256i v2 = _mm256_set1_epi8(static_cast<char>(b2));
    const __m256i k2 = _mm256_set1_epi8(static_cast<char>(m2));
    while (p + 32 + reach <= size) {
        // Two blocks of 32 (a lambda would not take the target's
        // instructions, so the blocks are written out).
        __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + i1));
        __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + i2));
        __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 32 + i1));
        __m256i b1v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 32 + i2));
        __m256i e0 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a0, k1), v1),
                                      _mm256_cmpeq_epi8(_mm256_or_si256(b0, k2), v2));
        __m256i e1 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a1, k1), v1),
                                      _mm256_cmpeq_epi8(_mm256_or_si256(b1v, k2), v2));
        __m256i any = _mm256_or_si256(e0, e1);
        if (!_mm256_testz_si256(any, any))
            return p;
        p += 64;
    }
    return p;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The first position p >= from with (bytes[p + i1] | m1) == b1 and
// (bytes[p + i2] | m2) == b2 and room for `length` bytes from p; npos if none.
std::size_t PairScan(const unsigned char* data, std::size_t size, std::size_t from,
                     std::size_t length, std::size_t i1, unsigned char b1, unsigned char m1,
                     std::size_t i2, unsigned char b2, unsigned char m2) {
    if (length > size || from > size - length)
        return SearchPattern::npos;
    const std::size_t last = size - length;  // the last possible start
    std::size_t p = from;
#if defined(__x86_64__)
    if (HaveAvx2())
        p = PairScanWide(data, size, p, i1, b1, m1, i2, b2, m2);
#endif
#if defined(__SSE2__)
    const std::size_t reach = std::max(i1, i2) + 16;
    const __m128i v1 = _mm_set1_epi8(static_cast<char>(b1));
    const __m128i k1 = _mm_set1_epi8(static_cast<char>(m1));
    const __m128i v2 = _mm_set1_epi8(static_cast<char>(b2));
    const __m128i k2 = _mm_set1_epi8(static_cast<char>(m2));
    auto block = [&](std::size_t at) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + i1));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + i2));
        return _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, k1), v1),
                             _mm_cmpeq_epi8(_mm_or_si128(b, k2), v2));
    };
    // Four blocks at a time while nothing is seen; a block with a candidate
    // is looked at bit by bit.
    while (p + 48 + reach <= size) {
        __m128i e0 = block(p), e1 = block(p + 16), e2 = block(p + 32), e3 = block(p + 48);
        __m128i any = _mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3));
        if (_mm_movemask_epi8(any) == 0) {
            p += 64;
            continue;
        }
        const __m128i blocks[4] = {e0, e1, e2, e3};
        for (int i = 0; i < 4; ++i) {
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(blocks[i]));
            if (mask != 0) {
                std::size_t at = p + 16 * static_cast<std::size_t>(i) +
                                 static_cast<std::size_t>(__builtin_ctz(mask));
                return at <= last ? at : SearchPattern::npos;
            }
        }
    }
    while (p + reach <= size) {
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(block(p)));
        if (mask != 0) {
            std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
            return at <= last ? at : SearchPattern::npos;
        }
        p += 16;
    }
#endif
    for (; p <= last; ++p) {
        if ((data[p + i1] | m1) == b1 && (data[p + i2] | m2) == b2)
            return p;
    }
    return SearchPattern::npos;
}

// The first position >= from whose byte is one of `set`; npos if none.
std::size_t AnyOfScan(const unsigned char* data, std::size_t size, std::size_t from,
                      const std::vector<std::uint8_t>& set) {
    std::size_t p = from;
#if defined(__SSE2__)
    if (set.size() <= 4 && !set.empty()) {
        __m128i values[4];
        for (std::size_t i = 0; i < 4; ++i)
            values[i] = _mm_set1_epi8(static_cast<char>(set[std::min(i, set.size() - 1)]));
        while (p + 16 <= size) {
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
            __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, values[0]), _mm_cmpeq_epi8(chunk, values[1])),
                _mm_or_si128(_mm_cmpeq_epi8(chunk, values[2]), _mm_cmpeq_epi8(chunk, values[3])));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
            if (mask != 0)
                return p + static_cast<std::size_t>(__builtin_ctz(mask));
            p += 16;
        }
    }
#endif
    for (; p < size; ++p) {
        for (std::uint8_t value : set) {
            if (data[p] == value)
                return p;
        }
    }
    return SearchPattern::npos;
}

}  // namespace

char32_t FoldCodePoint(char32_t c) {
    if (c < 0x80)
        return static_cast<char32_t>(LowerAscii(static_cast<char>(c)));
    locale_t locale = Utf8Locale();
    if (locale == static_cast<locale_t>(nullptr))
        return c;
    auto lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
    return lower < 0x80 ? c : lower;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII go eight bytes at a time.
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        char32_t c;
        std::size_t length = DecodeUtf8(text, i, c);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

SearchPattern::SearchPattern(std::string_view text, CaseRule rule) : m_text(text), m_rule(rule) {
    m_lowered = m_text;
    if (rule == CaseRule::Fold) {
        for (char& c : m_lowered)
            c = LowerAscii(c);
    }
    m_maxMatchBytes = m_text.size();
    if (m_text.empty())
        return;

    bool ascii = true;
    for (char c : m_text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (rule == CaseRule::Fold && !ascii && IsValidUtf8(m_text)) {
        m_hasWideLetters = true;
        for (std::size_t i = 0; i < m_text.size();) {
            char32_t c = 0;
            i += DecodeUtf8(m_text, i, c);
            m_folded.push_back(FoldCodePoint(c));
        }
        // Another case form of a letter may take up to four bytes.
        m_maxMatchBytes = 4 * m_folded.size();
    }

    // The anchor. A wide pattern's bytes after its first letter beyond ASCII
    // lie at offsets that depend on the case forms met, so only its leading
    // ASCII bytes may serve; with none, the lead bytes of its first letter's
    // case forms do.
    std::size_t anchorBytes = m_text.size();
    if (m_hasWideLetters) {
        anchorBytes = 0;
        while (anchorBytes < m_text.size() &&
               static_cast<unsigned char>(m_text[anchorBytes]) < 0x80)
            ++anchorBytes;
    }
    if (anchorBytes == 0) {
        const char32_t first = m_folded.front();
        auto addLead = [&](char32_t c) {
            std::string bytes;
            AppendUtf8(bytes, c);
            auto lead = static_cast<std::uint8_t>(bytes[0]);
            for (std::uint8_t known : m_leadBytes) {
                if (known == lead)
                    return;
            }
            m_leadBytes.push_back(lead);
        };
        addLead(first);
        // Every letter that folds to the same form. Letters with case all
        // lie below U+20000.
        for (char32_t c = 0x80; c < 0x20000; ++c) {
            if (FoldCodePoint(c) == first)
                addLead(c);
        }
        // A text that is not UTF-8 is matched byte for byte.
        addLead(static_cast<unsigned char>(m_text[0]));
        return;
    }
    auto rarity = [&](std::size_t i) {
        return Commonness(static_cast<unsigned char>(m_lowered[i]));
    };
    m_first = 0;
    for (std::size_t i = 1; i < anchorBytes; ++i) {
        if (rarity(i) < rarity(m_first))
            m_first = i;
    }
    m_second = m_first;
    for (std::size_t i = 0; i < anchorBytes; ++i) {
        if (i != m_first && (m_second == m_first || rarity(i) < rarity(m_second)))
            m_second = i;
    }
    auto anchor = [&](std::size_t i, std::uint8_t& value, std::uint8_t& mask) {
        auto c = static_cast<unsigned char>(m_lowered[i]);
        mask = rule == CaseRule::Fold && IsAsciiLetter(c) ? 0x20 : 0;
        value = c;
    };
    anchor(m_first, m_firstByte, m_firstMask);
    anchor(m_second, m_secondByte, m_secondMask);
}

std::size_t SearchPattern::anchorScan(std::string_view bytes, std::size_t from) const {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!m_leadBytes.empty())
        return AnyOfScan(data, bytes.size(), from, m_leadBytes);
    // A wide pattern only needs its leading ASCII bytes in view.
    std::size_t length = m_hasWideLetters ? std::max(m_first, m_second) + 1 : m_text.size();
    return PairScan(data, bytes.size(), from, length, m_first, m_firstByte, m_firstMask, m_second,
                    m_secondByte, m_secondMask);
}

std::size_t SearchPattern::matchAt(std::string_view text, std::size_t at, TextKind kind) const {
    if (m_hasWideLetters && kind == TextKind::Utf8) {
        std::size_t q = at;
        for (char32_t wanted : m_folded) {
            if (q >= text.size())
                return npos;
            char32_t c = 0;
            std::size_t length = DecodeUtf8(text, q, c);
            if (length == 0)
                return npos;  // the pattern is UTF-8: a malformed byte never matches
            if (FoldCodePoint(c) != wanted)
                return npos;
            q += length;
        }
        return q - at;
    }
    if (text.size() - at < m_lowered.size())
        return npos;
    if (m_rule == CaseRule::Exact)
        return std::memcmp(text.data() + at, m_text.data(), m_text.size()) == 0 ? m_text.size()
                                                                                : npos;
    for (std::size_t i = 0; i < m_lowered.size(); ++i) {
        if (LowerAscii(text[at + i]) != m_lowered[i])
            return npos;
    }
    return m_lowered.size();
}

SearchPattern::Match SearchPattern::find(std::string_view text, std::size_t from,
                                         TextKind kind) const {
    if (from > text.size())
        return {};
    if (m_text.empty())
        return {from, 0};
    std::size_t at = from;
    while ((at = anchorScan(text, at)) != npos) {
        std::size_t length = matchAt(text, at, kind);
        if (length != npos)
            return {at, length};
        ++at;
    }
    return {};
}

std::size_t SearchPattern::scanRaw(std::string_view bytes, std::size_t from) const {
    if (m_text.empty())
        return from <= bytes.size() ? from : npos;
    std::size_t at = from;
    while (at <= bytes.size() && (at = anchorScan(bytes, at)) != npos) {
        if (matchAt(bytes, at, TextKind::Bytes) != npos ||
            (m_hasWideLetters && matchAt(bytes, at, TextKind::Utf8) != npos))
            return at;
        ++at;
    }
    return npos;
}

}  // namespace nollex
