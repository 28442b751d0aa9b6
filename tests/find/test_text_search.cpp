// links: nollex_find nollex_message nollex_store nollex_core
// The substring search of Find: the folding rule, the exact search on texts
// and the raw scan over message-file bytes, which must never miss what the
// exact search finds.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "find/text_search.h"

namespace nollex {
namespace {

struct Case {
    const char* name;
    std::string pattern;
    CaseRule rule;
    std::string text;
    TextKind kind;
    std::size_t from;
    std::size_t start;  // npos: not found
    std::size_t length;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class SearchCases : public ::testing::TestWithParam<Case> {};

TEST_P(SearchCases, FindsWhereExpected) {
    const Case& c = GetParam();
    SearchPattern pattern(c.pattern, c.rule);
    SearchPattern::Match match = pattern.find(c.text, c.from, c.kind);
    EXPECT_EQ(match.start, c.start);
    if (c.start != SearchPattern::npos) {
        EXPECT_EQ(match.length, c.length);
        // The raw scan stops at or before every real match.
        EXPECT_LE(pattern.scanRaw(c.text, c.from), c.start);
    }
}

constexpr std::size_t None = SearchPattern::npos;

INSTANTIATE_TEST_SUITE_P(
    Table, SearchCases,
    ::testing::Values(
        Case{"foldsAsciiBothWays", "abc", CaseRule::Fold, "xx ABC Abc", TextKind::Bytes, 0, 3, 3},
        Case{"foldedPatternUpper", "ABC", CaseRule::Fold, "xx abc", TextKind::Bytes, 0, 3, 3},
        Case{"exactRefusesOtherCase", "abc", CaseRule::Exact, "ABC Abc abc", TextKind::Bytes, 0, 8,
             3},
        Case{"fromSkipsEarlier", "ab", CaseRule::Fold, "ab ab", TextKind::Bytes, 1, 3, 2},
        Case{"onlyAsciiLettersFold", "[a]", CaseRule::Fold, "{A} [A]", TextKind::Bytes, 0, 4, 3},
        Case{"atOrBeyondTheEnd", "a", CaseRule::Fold, "a", TextKind::Bytes, 1, None, 0},
        Case{"notFound", "needle", CaseRule::Fold, "haystack without it", TextKind::Bytes, 0, None,
             0},
        Case{"utf8LettersFoldInUtf8Text", "müller", CaseRule::Fold, "Herr MÜLLER", TextKind::Utf8,
             0, 5, 7},
        Case{"utf8PatternUpper", "ÉTÉ", CaseRule::Fold, "un été", TextKind::Utf8, 0, 3, 5},
        Case{"cyrillicLeadBytesDiffer", "привет", CaseRule::Fold, "— ПРИВЕТ!", TextKind::Utf8, 0, 4,
             12},
        Case{"greek", "σοφία", CaseRule::Fold, "ΣΟΦΊΑ", TextKind::Utf8, 0, 0, 10},
        // Text that is not UTF-8 folds A-Z only; its other bytes stand for themselves.
        Case{"latin1TextNoWideFolding", "müller", CaseRule::Fold, "M\xDCLLER", TextKind::Bytes, 0,
             None, 0},
        Case{"latin1TextSameBytes", "m\xC3\xBCller", CaseRule::Fold, "M\xC3\xBCLLER",
             TextKind::Bytes, 0, 0, 7},
        // The Kelvin sign folds to "k" in Unicode, but never to ASCII here.
        Case{"kelvinSignStaysApart", "kelvin", CaseRule::Fold,
             "\xE2\x84\xAA"
             "elvin kelvin",
             TextKind::Utf8, 0, 9, 6},
        Case{"exactUtf8", "Ü", CaseRule::Exact, "ü Ü", TextKind::Utf8, 0, 3, 2},
        Case{"malformedTextNeverMatchesWide", "é", CaseRule::Fold, "\xC3 \xC3\xA9", TextKind::Utf8,
             0, 2, 2},
        Case{"emptyPatternMatchesAtFrom", "", CaseRule::Fold, "abc", TextKind::Bytes, 2, 2, 0}));

TEST(FoldCodePoint, FoldsLettersBeyondAsciiButNeverIntoAscii) {
    EXPECT_EQ(FoldCodePoint(U'A'), U'a');
    EXPECT_EQ(FoldCodePoint(U'Ä'), U'ä');
    EXPECT_EQ(FoldCodePoint(U'Ж'), U'ж');
    EXPECT_EQ(FoldCodePoint(U'ä'), U'ä');
    EXPECT_EQ(FoldCodePoint(0x212A), 0x212Au);  // Kelvin sign
    EXPECT_EQ(FoldCodePoint(0x0130), 0x0130u);  // capital I with dot
}

TEST(IsValidUtf8, RefusesMalformedForms) {
    EXPECT_TRUE(IsValidUtf8("plain ascii text, long enough for words"));
    EXPECT_TRUE(IsValidUtf8("gr\xC3\xBC\xC3\x9F"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsValidUtf8("abc\xE2\x82"));       // cut short
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(IsValidUtf8("latin-1 \xE9t\xE9"));
}

// The vector loops work in blocks: a match must be found at every offset,
// near both ends, and when blocks of false candidates come first.
TEST(ScanRaw, FindsAMatchAtEveryOffsetOfABuffer) {
    std::mt19937 random(7);
    std::string filler;
    for (int i = 0; i < 300; ++i)
        filler += static_cast<char>('a' + random() % 3);  // no 'z' or 'q'
    for (const CaseRule rule : {CaseRule::Fold, CaseRule::Exact}) {
        const SearchPattern pattern("qUiz", rule);
        const std::string planted = rule == CaseRule::Fold ? "QuIZ" : "qUiz";
        for (std::size_t at = 0; at + planted.size() <= filler.size(); ++at) {
            std::string text = filler;
            text.replace(at, planted.size(), planted);
            ASSERT_EQ(pattern.scanRaw(text, 0), at) << at;
            ASSERT_EQ(pattern.find(text, 0, TextKind::Bytes).start, at) << at;
            ASSERT_EQ(pattern.scanRaw(text, at + 1), SearchPattern::npos) << at;
        }
    }
}

TEST(ScanRaw, PassesOverNearMissesThatShareTheAnchorBytes) {
    // "zq" appears everywhere but never followed by the rest.
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "zqx ";
    text += "zqy";
    const SearchPattern pattern("zqy", CaseRule::Fold);
    EXPECT_EQ(pattern.scanRaw(text, 0), text.size() - 3);
    const SearchPattern missing("zqw", CaseRule::Fold);
    EXPECT_EQ(missing.scanRaw(text, 0), SearchPattern::npos);
}

TEST(ScanRaw, WidePatternsFindEveryCaseForm) {
    std::string text(200, ' ');
    text += "ПРИВЕТ";
    for (const char* word : {"привет", "Привет", "ПРИВЕТ"}) {
        const SearchPattern pattern(word, CaseRule::Fold);
        EXPECT_EQ(pattern.scanRaw(text, 0), 200u) << word;
    }
    const SearchPattern mixed("x-Müller", CaseRule::Fold);
    EXPECT_EQ(mixed.scanRaw(std::string(100, '.') + "X-MÜLLER", 0), 100u);
}

}  // namespace
}  // namespace nollex
