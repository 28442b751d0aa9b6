#pragma once
// The substring search of Find: a prepared pattern that finds its next
// occurrence in a message text, and a raw scan that looks for it in the
// bytes of a whole message file at memory speed.
//
// Case folding when Match Case is off: A-Z fold to a-z in every text. In a
// text that is UTF-8 each other letter also folds to its simple lower-case
// mapping (the C library's UTF-8 table), but only when that mapping is not
// ASCII itself: so the Kelvin sign and the dotted capital I stay apart from
// "k" and "i", and an ASCII byte of the pattern always stands for itself or
// its other case. In a text that is not UTF-8 only A-Z fold.
//
// The raw scan never misses what the exact search finds: it may report a
// place that the exact search then turns down (a match in a header line the
// reader hides, or one that only folds in a UTF-8 text), never the other way
// round.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nollex {

enum class CaseRule { Fold, Exact };
enum class TextKind { Utf8, Bytes };

// A letter's folded form under the rule above (code points above 0x7F only
// fold to code points above 0x7F).
[[nodiscard]] char32_t FoldCodePoint(char32_t c);
// Whether the text is well-formed UTF-8 (ASCII included).
[[nodiscard]] bool IsValidUtf8(std::string_view text);

class SearchPattern {
public:
    SearchPattern() = default;
    SearchPattern(std::string_view text, CaseRule rule);

    [[nodiscard]] bool empty() const { return m_text.empty(); }
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] CaseRule rule() const { return m_rule; }

    struct Match {
        std::size_t start = npos;
        std::size_t length = 0;  // bytes of the text matched (case forms may differ in length)
        [[nodiscard]] bool found() const { return start != npos; }
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The first occurrence in `text` at or after `from`. An empty pattern
    // matches at `from`.
    [[nodiscard]] Match find(std::string_view text, std::size_t from, TextKind kind) const;

    // The raw scan: the first place at or after `from` where the pattern may
    // occur in these bytes (a superset of every text kind's matches), or npos.
    [[nodiscard]] std::size_t scanRaw(std::string_view bytes, std::size_t from) const;

    // The most bytes a match can take, for the overlap of chunked scans.
    [[nodiscard]] std::size_t maxMatchBytes() const { return m_maxMatchBytes; }

private:
    [[nodiscard]] std::size_t matchAt(std::string_view text, std::size_t at, TextKind kind) const;
    [[nodiscard]] std::size_t anchorScan(std::string_view bytes, std::size_t from) const;

    std::string m_text;  // as given
    CaseRule m_rule = CaseRule::Fold;
    // Folding: the pattern with A-Z lowered, and its folded code points when
    // it is UTF-8 with letters beyond ASCII.
    std::string m_lowered;
    std::vector<char32_t> m_folded;
    bool m_hasWideLetters = false;
    std::size_t m_maxMatchBytes = 0;
    // The anchor of the raw scan: two byte positions of the pattern whose
    // values (or their other ASCII case) are looked for together, or, for a
    // pattern that begins with a letter beyond ASCII, the lead bytes of that
    // letter's case forms.
    std::size_t m_first = 0, m_second = 0;
    std::uint8_t m_firstByte = 0, m_secondByte = 0;
    std::uint8_t m_firstMask = 0, m_secondMask = 0;  // 0x20 for a letter when folding
    std::vector<std::uint8_t> m_leadBytes;
};

}  // namespace nollex
