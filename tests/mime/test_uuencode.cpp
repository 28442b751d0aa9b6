// links: nollex_mime nollex_core
// Uuencode: the begin line and data line tests, the scanner in a stored
// message, and the encoder's exact output.
#include <gtest/gtest.h>

#include "mime/codec_test_support.h"
#include "mime/uuencode.h"

namespace nollex::test {
namespace {

// Text around the encoded file, used to show that the scanner leaves its neighbours untouched. It
// ends with an empty line, and kAfter starts with one, so a line break lost or added at either
// edge would show in the stored text.
const std::string kBefore = "See the attached file.\r\n\r\n";
const std::string kAfter = "\r\nBye\r\n";

TEST(UudecodeScanner, BeginLines) {
    struct Case {
        const char* line;
        std::optional<std::string> name;
    };
    // The mode must be three or four digits followed by a space, and "begin" must be in lower
    // case. The name runs to the line end, may contain blanks, and is cut to 12 characters:
    // "averylongfilename.txt" becomes "averylongfil".
    const Case cases[] = {
        {"begin 644 report.txt\r\n", "report.txt"},
        {"begin 600 a\r\n", "a"},
        {"begin 6440 four.dat\r\n", "four.dat"},
        {"begin 64400 five.dat\r\n", std::nullopt},  // the space comes too late
        {"begin 644 averylongfilename.txt\r\n", "averylongfil"},
        {"begin 644 x", "x"},
        {"Begin 644 x.txt\r\n", std::nullopt},
        {"begin 644 \r\n", std::nullopt},  // no name: the space is followed by CR
        {"begin 64x y.txt\r\n", std::nullopt},
        {"begin 6", std::nullopt},
        {"beginning of the text\r\n", std::nullopt},
        {"begin 644 a b\r\n", "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(UudecodeScanner::beginLineName(c.line), c.name);
    }
}

TEST(UudecodeScanner, DataLengths) {
    // A full line: 'M' is 77, and 77 - 32 = 45 bytes. These make 15 groups of three, written as 15
    // * 4 = 60 characters.
    const std::string full = "M" + std::string(60, 'A');
    struct Case {
        std::string line;
        // Either the number of bytes the line decodes to or one of the codes UuTooLong, UuTooShort
        // and UuInvalid.
        int length;
    };
    // The first character gives the byte count, the rest must fit it. '!' says 1 byte, which needs
    // two characters of 6 bits, so "!AA" passes and "!A" is too short. 'S' says 51 bytes, or 68
    // characters, so "Some text here" is too short as well. 'e' lies above the grave accent and
    // cannot be a count. The "\x01" literal is split because a hex escape would otherwise swallow
    // the "abc" after it.
    const Case cases[] = {
        {"", 0},
        {"\r\n", 0},
        {"`\r\n", 0},
        {full + "\r\n", 45},
        {full, 45},
        {full + "M\r\n", 45},  // an extra checksum character
        {"M" + std::string(64, 'A') + "\r\n", UuTooLong},
        {"M" + std::string(59, 'A') + "\r\n", UuTooShort},
        {"!AA``\r\n", 1},
        {"!AA\r\n", 1},  // a last group written without its unused characters
        {"!A\r\n", UuTooShort},
        {"end\r\n", UuInvalid},
        {"\x01"
         "abc\r\n",
         UuInvalid},
        {"Some text here\r\n", UuTooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(uuDataLength(c.line), c.length);
    }
}

TEST(UudecodeScanner, ReplacesTheFileByTheConvertedLine) {
    const std::string data = RandomBytes(1000, 5);
    MemorySink sink;
    // The encoder's output starts with a line break of its own. substr(2) removes it, so the begin
    // line follows kBefore directly and the stored text can be compared exactly.
    ASSERT_TRUE(ScanPart(sink, kBefore + EncodeUu("data.bin", data).substr(2) + kAfter));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].bytes, data);
    EXPECT_EQ(sink.kept[0].request.name, "data.bin");
    EXPECT_EQ(sink.kept[0].request.source, AttachmentSource::Uuencode);
    // The whole block from the begin line to the end line is replaced by this single line, and the
    // text on both sides stays byte for byte.
    EXPECT_EQ(sink.stored, kBefore + "Attachment Converted: data.bin\r\n" + kAfter);
    EXPECT_TRUE(sink.errors.empty());
    EXPECT_GT(sink.progress, 0);
}

TEST(UudecodeScanner, SpacesAndGraveAccentsBothStandForZero) {
    MemorySink sink;
    // Three zero bytes written with spaces, then with grave accents.
    ASSERT_TRUE(ScanPart(sink, "begin 644 z\r\n#    \r\n#````\r\n`\r\nend\r\n"));
    ASSERT_EQ(sink.kept.size(), 1u);
    // '#' is 35, and 35 - 32 = 3 bytes a line, so the two lines together give six zero bytes.
    EXPECT_EQ(sink.kept[0].bytes, std::string(6, '\0'));
}

TEST(UudecodeScanner, TextStaysWhenNoFileFollows) {
    struct Case {
        const char* what;
        std::string part;
        int openAnswer;
    };
    // A begin line alone does not decide anything: the text must come out unchanged if the file
    // does not start after all. In the prose case 'a' is above the grave accent, so the next line
    // cannot be data. An open answer of 0 leaves the data lines and the end line in the text too.
    // In the last case the part ends while the begin line still waits for its next line.
    const Case cases[] = {
        {"a begin line in prose", "begin 644 the work\r\nabcdef is what we need\r\n", 1},
        {"the user cancels", "begin 644 x.bin\r\n!80``\r\n`\r\nend\r\n", 0},
        {"a begin line at the end", "text\r\nbegin 644 last.txt\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySink sink;
        sink.openAnswer = c.openAnswer;
        ASSERT_TRUE(ScanPart(sink, c.part));
        EXPECT_TRUE(sink.kept.empty());
        EXPECT_TRUE(sink.errors.empty());
        EXPECT_EQ(sink.stored, c.part);
    }
}

TEST(UudecodeScanner, AnEmptyLineAfterTheBeginLineStartsTheFile) {
    MemorySink sink;
    // "86)C" stands for the values 24, 22, 9 and 35, whose 24 bits are the bytes of "abc". The
    // empty line belongs to the file and does not reach the stored text.
    ASSERT_TRUE(ScanPart(sink, "begin 644 e.txt\r\n\r\n#86)C\r\n`\r\nend\r\n"));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].bytes, "abc");
    EXPECT_EQ(sink.stored, "Attachment Converted: e.txt\r\n");
}

TEST(UudecodeScanner, LinesWithMoreGroupsThanTheirLengthArePassedOver) {
    MemorySink sink;
    // The middle line is skipped without an error and the file goes on, so the result is the two
    // good lines. This differs from a line that is too short, which ends the file as damaged.
    ASSERT_TRUE(ScanPart(sink,
                         "begin 644 p.txt\r\n#86)C\r\n"
                         "#86)C86)C86)C86)C86)C\r\n"  // says 3 bytes, holds 15
                         "#86)C\r\n`\r\nend\r\n"));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].bytes, "abcabc");
    EXPECT_TRUE(sink.errors.empty());
}

TEST(UudecodeScanner, DamagedFilesAreErrorsAndLeaveNoFile) {
    struct Case {
        const char* what;
        std::string part;
    };
    const std::string good = "begin 644 d.txt\r\n#86)C\r\n";
    // Each part begins with a good data line, so a file is already open when the damage is met.
    // 'c' is 99, above the grave accent at 96, and "M86)C86)C" promises 45 bytes but holds 8
    // characters. The "\x01" literal is split because the following C is a hex digit and would
    // become part of the escape.
    const Case cases[] = {
        {"an end line with a lone LF", good + "`\r\nend\n"},
        {"a character above the grave accent", good + "#86)c\r\n`\r\nend\r\n"},
        {"a line cut short", good + "M86)C86)C\r\n`\r\nend\r\n"},
        {"no end line", good + "#86)C\r\n"},
        {"a control character", good + "#86\x01"
                                       "C\r\n`\r\nend\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySink sink;
        // Damage in the encoded data does not fail the scan itself: it returns true, and the
        // trouble shows only as one error and one discarded file.
        ASSERT_TRUE(ScanPart(sink, c.part));
        EXPECT_TRUE(sink.kept.empty());
        EXPECT_EQ(sink.discarded.size(), 1u);
        EXPECT_FALSE(sink.fileOpen());
        EXPECT_EQ(sink.errors.size(), 1u);
    }
}

TEST(UudecodeScanner, AFailedFileWriteIsAConversionError) {
    MemorySink sink;
    // A write that fails is handled like damaged data: what was written so far is discarded, one
    // error is recorded, and the scan still succeeds.
    sink.failWriteAfter = 90;
    ASSERT_TRUE(ScanPart(sink, EncodeUu("w.bin", RandomBytes(1000, 2))));
    EXPECT_TRUE(sink.kept.empty());
    EXPECT_EQ(sink.discarded.size(), 1u);
    EXPECT_EQ(sink.errors.size(), 1u);
}

TEST(UudecodeScanner, TheEndLineInAnyCase) {
    // The end line may close with a CR alone or with nothing, as when the part stops there. "end"
    // with a lone LF is not in this list: it counts as damage.
    for (const char* end : {"end\r\n", "END\r\n", "End\r", "end"}) {
        SCOPED_TRACE(end);
        MemorySink sink;
        ASSERT_TRUE(ScanPart(sink, std::string("begin 644 c.txt\r\n#86)C\r\n`\r\n") + end));
        ASSERT_EQ(sink.kept.size(), 1u);
        EXPECT_TRUE(sink.errors.empty());
    }
}

TEST(UudecodeScanner, BinHexInsideAUuencodedBlockIsNotLookedFor) {
    // While uuencode claims lines, the BinHex scanner is not offered them.
    MemorySink sink;
    ASSERT_TRUE(ScanPart(sink,
                         "begin 644 c.txt\r\n#86)C\r\n"
                         "(This file must be converted with BinHex 4.0)\r\n"
                         "#86)C\r\n`\r\nend\r\n"));
    ASSERT_EQ(sink.kept.size(), 1u);
    // Only the two data lines count. The BinHex line starts with '(', which says 40 - 32 = 8
    // bytes, or 12 characters. It is far longer, so it is passed over like other lines with too
    // many groups.
    EXPECT_EQ(sink.kept[0].bytes, "abcabc");
}

// ---------------------------------------------------------------- encoder

TEST(UuencodeEncoder, ExactOutput) {
    struct Case {
        const char* what;
        std::string data;
        std::string encoded;
    };
    // The encoder writes the value zero as a grave accent, not as a space, so 45 zero bytes become
    // 60 of them.
    const std::string m45 = "M" + std::string(60, '`');
    // The first character is the byte count plus 32, and the last group is filled up with zeros.
    // For "a" the bits 01100001 split into 24 and 16, written '8' and '0', then two grave accents.
    // 0xFF gives 63 and 48, written '_' and 'P'. Data of 46 bytes is one full line of 45 and a
    // second line of 1. Empty data still gets a begin line, the closing grave accent and an end
    // line.
    const Case cases[] = {
        {"nothing", "", "\r\nbegin 600 f\r\n`\r\nend\r\n"},
        {"abc", "abc", "\r\nbegin 600 f\r\n#86)C\r\n`\r\nend\r\n"},
        {"one byte", "a", "\r\nbegin 600 f\r\n!80``\r\n`\r\nend\r\n"},
        {"two bytes", "ab", "\r\nbegin 600 f\r\n\"86(`\r\n`\r\nend\r\n"},
        {"46 zero bytes", std::string(46, '\0'),
         "\r\nbegin 600 f\r\n" + m45 + "\r\n!````\r\n`\r\nend\r\n"},
        {"46 bytes, the last 0xFF", std::string(45, '\0') + "\xFF",
         "\r\nbegin 600 f\r\n" + m45 + "\r\n!_P``\r\n`\r\nend\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EncodeUu("f", c.data), c.encoded);
        // The encoder has to keep unfinished groups and lines between calls, so the size of the
        // pieces must not show in the output.
        EXPECT_EQ(EncodeUu("f", c.data, 1), c.encoded);  // fed a byte at a time
    }
}

TEST(UuencodeEncoder, ALineBreakInTheNameCannotEndTheBeginLine) {
    // CR and LF are replaced one by one, hence two underscores. A real line break would push the
    // rest of the name onto the first data line.
    EXPECT_EQ(EncodeUu("odd\r\nname", ""), "\r\nbegin 600 odd__name\r\n`\r\nend\r\n");
}

TEST(UuencodeRoundTrip, Sizes) {
    // The sizes lie around the group of 3 bytes and the line of 45, with 90 as exactly two full
    // lines and 65537 as one more than 64 KiB. Size 0 must still yield a kept, empty file.
    for (std::size_t size : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 90u, 1000u, 65537u}) {
        SCOPED_TRACE(size);
        const std::string data = RandomBytes(size, static_cast<unsigned>(size));
        MemorySink sink;
        // Pieces of 7 bytes fit neither the 3-byte group nor the 45-byte line, so most calls end
        // inside a group.
        ASSERT_TRUE(ScanPart(sink, kBefore + EncodeUu("r.bin", data, 7).substr(2) + kAfter));
        ASSERT_EQ(sink.kept.size(), 1u);
        EXPECT_EQ(sink.kept[0].bytes, data);
        EXPECT_EQ(sink.stored, kBefore + "Attachment Converted: r.bin\r\n" + kAfter);
    }
}

}  // namespace
}  // namespace nollex::test
