// links: nollex_core
#include "core/encoded_words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/test_env.h"

namespace nollex {
namespace {

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Subjects and senders encoded by Python's email package in many charsets
// (one word, several words, folded over lines, B and Q) read as the text
// they were made from.
TEST(EncodedWords, HeadersMadeByPythonReadAsTheirText) {
    test::TestEnvironment env;
    const char* source = std::getenv("NOLLEX_SOURCE_DIR");
    std::string cases = env.path("encoded_words.txt");
    std::string command = std::string("python3 ") + (source ? source : ".") +
                          "/tests/core/data/make_encoded_words.py " + cases;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(cases);
    int count = 0;
    for (std::string encoded, text; in >> encoded >> text; ++count) {
        std::string value = FromHex(encoded);
        SCOPED_TRACE(value);
        EXPECT_EQ(DecodeEncodedWords(value), FromHex(text));
    }
    EXPECT_GE(count, 40);
}

TEST(EncodedWords, Table) {
    struct Case {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        // The examples of RFC 2047, section 8.
        {"(=?ISO-8859-1?Q?a?=)", "(a)"},
        {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
         "Andr\xC3\xA9 Pirard <PIRARD@vm1.ulg.ac.be>"},
        // RFC 2231 adds a language to the charset.
        {"=?US-ASCII*EN?Q?Keith_Moore?=", "Keith Moore"},
        // Lower-case encoding letters, a missing pad.
        {"=?utf-8?b?w6k?=", "\xC3\xA9"},
        // A character split across two words (forbidden, but sent).
        {"=?UTF-8?B?w6?= =?UTF-8?B?qQ==?=", "\xC3\xA9"},
        {"=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9t=C3=A9?=", "\xC3\xA9t\xC3\xA9"},
        // Text around words keeps its blanks; only blanks between words go.
        {"Re: =?UTF-8?Q?caf=C3=A9?= ok", "Re: caf\xC3\xA9 ok"},
        {"a =?UTF-8?Q?b?=\tc", "a b\tc"},
        // Not encoded words: stay as they are.
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
        {"=??Q?abc?=", "=??Q?abc?="},
        {"=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
        {"=?no-such-charset?Q?abc?= x", "=?no-such-charset?Q?abc?= x"},
        {"2 =? 3", "2 =? 3"},
        // Bytes a charset cannot hold; invalid UTF-8 in a UTF-8 word.
        {"=?UTF-8?Q?a=FFb?=",
         "a\xEF\xBF\xBD"
         "b"},
        {"=?US-ASCII?Q?=E9?=", "\xEF\xBF\xBD"},
        // Latin-1 is read as Windows-1252, as every reader does.
        {"=?ISO-8859-1?Q?=80?=", "\xE2\x82\xAC"},
        // Folded text without encoded words reads as one line.
        {"first\r\n second", "first second"},
        {"a broken\nline", "a broken line"},
        // Control characters a sender encoded neither end a field nor a line.
        {"=?UTF-8?Q?a=00b=0D=0Ac?=", "a b  c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DecodeEncodedWords(c.in), c.out);
    }
}

TEST(EncodedWords, CutPointNeverSplitsACharacter) {
    struct Case {
        std::string_view text;
        std::size_t limit;
        std::size_t cut;
    } cases[] = {
        {"abc", 5, 3},
        {"abcdef", 3, 3},
        {"ab\xC3\xA9", 3, 2},  // inside a 2-byte character
        {"ab\xC3\xA9", 4, 4},
        {"a\xE2\x82\xAC"
         "b",
         2, 1},  // inside a 3-byte character
        {"a\xE2\x82\xAC"
         "b",
         3, 1},
        {"a\xE2\x82\xAC"
         "b",
         4, 4},
        {"\xF0\x9F\x98\x80x", 3, 0},  // inside a 4-byte character
        {"ab\xE9\xE9\xE9", 3, 3},     // Latin-1 bytes: cut anywhere
        {"ab\x80\x80\x80\x80", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8CutPoint(c.text, c.limit), c.cut);
    }
}

}  // namespace
}  // namespace nollex
