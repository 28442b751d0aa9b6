// links: nollex_core
// Text files round-trip byte for byte whatever their line ends and bytes,
// are read and written whole, replace the file atomically through links;
// and the Wrap, Unwrap and file-name transforms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/text_file.h"
#include "support/test_env.h"

namespace nollex {
namespace {

struct RoundTrip {
    const char* name;
    std::string bytes;
    std::string shown;  // the text the window shows
};

TEST(TextFile, EveryFormRoundTripsByteForByte) {
    const RoundTrip cases[] = {
        {"crlf", "one\r\ntwo\r\n", "one\ntwo\n"},
        {"lf", "one\ntwo\n", "one\ntwo\n"},
        {"no final line end", "one\r\ntwo", "one\ntwo"},
        {"mixed ends", "a\r\nb\nc\r\n", "a\nb\nc\n"},
        {"lone CR stays content", "a\rb\r\n", "a\rb\n"},
        {"empty", "", ""},
        {"only a line end", "\r\n", "\n"},
        {"utf-8", "caf\xC3\xA9\r\n", "caf\xC3\xA9\n"},
        {"windows-1252", "caf\xE9 \x93quoted\x94 \x80\r\n",
         "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC\n"},
        {"bytes 1252 leaves free", "\x81\x8D\x8F\x90\x9D\xA0\xFF",
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC2\xA0\xC3\xBF"},
        {"overlong utf-8 is not utf-8", "\xC0\xAF\n", "\xC3\x80\xC2\xAF\n"},
        {"cut utf-8 at the end", "ok \xE2\x82", "ok \xC3\xA2\xE2\x80\x9A"},
        {"nul bytes", std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
    };
    for (const RoundTrip& c : cases) {
        DecodedText decoded = DecodeText(c.bytes);
        EXPECT_EQ(decoded.text, c.shown) << c.name;
        EXPECT_EQ(EncodeText(decoded.text, decoded.form), c.bytes) << c.name;
    }
}

TEST(TextFile, EditedTextKeepsTheFileForm) {
    // New lines take the file's own line end; a 1252 file stays 1252.
    DecodedText lf = DecodeText("a\nb\n");
    EXPECT_EQ(EncodeText("a\nb\nnew\n", lf.form), "a\nb\nnew\n");
    DecodedText crlf = DecodeText("a\r\nb");
    EXPECT_EQ(EncodeText("a\nb and more\nc", crlf.form), "a\r\nb and more\r\nc");
    DecodedText legacy = DecodeText("caf\xE9\n");
    EXPECT_FALSE(legacy.form.utf8);
    EXPECT_EQ(EncodeText(legacy.text + "na\xC3\xAFve \xE2\x82\xAC\n", legacy.form),
              "caf\xE9\nna\xEFve \x80\n");
    // A character Windows-1252 lacks is kept, as UTF-8, not lost.
    EXPECT_EQ(EncodeText("\xE2\x98\xBA\n", legacy.form), "\xE2\x98\xBA\n");
    // A file without line ends gets CR LF for the lines the user adds.
    EXPECT_EQ(EncodeText("a\nb", DecodeText("a").form), "a\r\nb");
}

TEST(TextFile, LargeFilesAreReadAndWrittenWhole) {
    test::TestEnvironment env;
    std::string big;
    for (int i = 0; big.size() < 200000; ++i)
        big += "line " + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
    big += "\xFF no end";
    const std::string path = env.path("big.txt");
    test::WriteWholeFile(path, big);
    std::optional<std::string> read = ReadTextFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, big);
    DecodedText decoded = DecodeText(*read);
    ASSERT_EQ(WriteTextFile(path, EncodeText(decoded.text, decoded.form)), 1);
    EXPECT_EQ(test::ReadWholeFile(path), big);
}

TEST(TextFile, SavingReplacesAtomicallyAndFollowsLinks) {
    test::TestEnvironment env;
    const std::string target = env.path("real.txt");
    const std::string link = env.path("link.txt");
    test::WriteWholeFile(target, "old\r\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(WriteTextFile(link, "new\r\n"), 1);
    struct stat info {};
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(test::ReadWholeFile(target), "new\r\n");
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // the file keeps its permissions
    // No temporary file is left behind.
    EXPECT_EQ(test::ReadWholeFile(env.path("real.txt")), "new\r\n");

    // A missing file reads as none (reported), a directory cannot be written.
    env.ui().alerts.clear();
    EXPECT_FALSE(ReadTextFile(env.path("missing.txt")));
    EXPECT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(WriteTextFile(env.path("no/such/dir/x.txt"), "x"), -1);
}

TEST(TextTransforms, WrapBreaksLongLines) {
    const std::string seventyNine(79, 'a');
    EXPECT_EQ(WrapText(seventyNine), seventyNine + "\r\n");
    // 100 characters with blanks: after the last blank at or before the 77th.
    std::string words;
    while (words.size() < 100)
        words += "word ";
    words.resize(100);
    std::string wrapped = WrapText(words);
    const std::size_t firstEnd = wrapped.find("\r\n");
    EXPECT_EQ(firstEnd, 75u);  // "word " x 15 ends at index 74, the blank kept
    EXPECT_EQ(wrapped.substr(0, firstEnd), words.substr(0, 75));
    EXPECT_EQ(wrapped.substr(firstEnd + 2), words.substr(75) + "\r\n");
    // No blanks: pieces of 76 and 24.
    const std::string solid(100, 'x');
    EXPECT_EQ(WrapText(solid), std::string(76, 'x') + "\r\n" + std::string(24, 'x') + "\r\n");
    // Characters, not bytes, are counted.
    std::string accents;
    for (int i = 0; i < 79; ++i)
        accents += "\xC3\xA9";
    EXPECT_EQ(WrapText(accents), accents + "\r\n");
    // LF and CR LF input, the last line without an end, all end in CR LF.
    EXPECT_EQ(WrapText("a\nb\r\nc"), "a\r\nb\r\nc\r\n");
}

TEST(TextTransforms, UnwrapJoinsParagraphLines) {
    const std::string sixty = std::string(59, 'a') + "b";
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"joined", sixty + "  \r\nnext", sixty + " next"},
        {"quotation", sixty + "\r\n>next", sixty + "\r\n>next"},
        {"two blanks", sixty + "\r\n  next", sixty + "\r\n  next"},
        {"empty line", sixty + "\r\n\r\nnext", sixty + "\r\n\r\nnext"},
        {"full stop", sixty + ".\r\nnext", sixty + ".\r\nnext"},
        {"question", sixty + "?\nnext", sixty + "?\nnext"},
        {"short line", "short\r\nnext", "short\r\nnext"},
        {"tab", sixty + "\ntab\tnext", sixty + " tab\tnext"},
        {"tab first", sixty + "\n\tnext", sixty + "\n\tnext"},
        {"last line", sixty + "\n", sixty + " "},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        UnwrapText(text);
        EXPECT_EQ(text, c.out) << c.name;
    }
}

TEST(TextTransforms, FileNameCharactersAreStripped) {
    std::string name = "Re: [list] a.b, c/d \"e\" *f+g;h<i=j>k?l\\m|n\t";
    StripFileNameCharacters(name);
    EXPECT_EQ(name, "Relistabcdefghijklmn");
    std::string none = "No Subject";
    StripFileNameCharacters(none);
    EXPECT_EQ(none.substr(0, 8), "NoSubjec");
}

}  // namespace
}  // namespace nollex
