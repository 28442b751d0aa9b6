// links: nollex_mime nollex_core
// BinHex 4.0: the decoder on streams built byte by byte, the line scanner in a
// stored message, and the encoder's exact output.
#include <gtest/gtest.h>

#include "mime/binhex.h"
#include "mime/codec_test_support.h"

namespace nollex::test {
namespace {

// Ordinary text around a stream. The tests look for it unchanged in the stored message, which
// shows that only the stream's own lines are replaced.
const std::string kBefore = "Here is the file.\r\n\r\n";
const std::string kAfter = "\r\nRegards\r\n";

TEST(BinHexCrc, IsTheXmodemForm) {
    // CRC-16, polynomial 0x1021, start 0: the check value of "123456789".
    EXPECT_EQ(binHexCrc(0, std::string_view("123456789")), 0x31C3);
    // The first argument is the CRC so far, so no bytes at all leave the starting value.
    EXPECT_EQ(binHexCrc(0, std::string_view()), 0);
}

TEST(BinHexScanner, ReplacesAGoodStreamByTheConvertedLine) {
    MemorySink sink;
    const std::string data = "Hello, Macintosh\r";
    ASSERT_TRUE(ScanPart(sink, kBefore + BinHexFile("Notes", "BINA", "mdos", data) + kAfter));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].bytes, data);
    EXPECT_EQ(sink.kept[0].request.name, "Notes");
    // The codes are four characters without a terminating zero, so the length is given explicitly.
    EXPECT_EQ(std::string(sink.kept[0].request.macType.data(), 4), "BINA");
    EXPECT_EQ(std::string(sink.kept[0].request.creator.data(), 4), "mdos");
    EXPECT_EQ(sink.kept[0].request.source, AttachmentSource::BinHex);
    // Everything from the preamble to the closing colon gives way to one line, and the text on
    // both sides stays as it was.
    EXPECT_EQ(sink.stored, kBefore + "Attachment Converted: Notes\r\n" + kAfter);
    EXPECT_TRUE(sink.errors.empty());
    EXPECT_GT(sink.progress, 0);
}

TEST(BinHexScanner, RunLengthEscapes) {
    struct Case {
        const char* what;
        // Inserted into the stream as it is. Escaping it again would turn its 0x90 codes into
        // literal bytes.
        std::string escapedData;  // the data fork as it travels
        std::string decoded;
    };
    const std::string A = "A";
    const Case cases[] = {
        {"0x41 0x90 0x05 is five 0x41", "A\x90\x05", "AAAAA"},
        {"0x90 0x00 is one 0x90", std::string("\x90\0", 2), "\x90"},
        {"a count of 1 adds nothing", "A\x90\x01", "A"},
        {"a count after a literal 0x90 repeats 0x90", std::string("\x90\0\x90\x03", 4),
         "\x90\x90\x90"},
        {"runs follow each other",
         "B\x90\x03"
         "C\x90\x02",
         "BBBCC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The header declares the decoded length, and the CRC is likewise taken over the decoded
        // bytes. For "A 0x90 0x05" that means length 5 and the CRC of "AAAAA". The two zeros at
        // the end are the CRC of the empty resource fork.
        const std::string bytes =
            Escaped(HeaderSection("r", "BINA", "mdos", static_cast<std::uint32_t>(c.decoded.size()),
                                  0)) +
            c.escapedData + Escaped(BigEndian(binHexCrc(0, c.decoded), 2)) + std::string(2, '\0');
        MemorySink sink;
        ASSERT_TRUE(ScanPart(sink, BinHexStream(bytes)));
        ASSERT_EQ(sink.kept.size(), 1u);
        EXPECT_EQ(sink.kept[0].bytes, c.decoded);
    }
}

TEST(BinHexScanner, TextFilesGetCrLfAndTheCrcIsOverTheBytesAsSent) {
    MemorySink sink;
    // Type TEXT makes the decoder write CR LF for each CR. The sender computed the CRC over the
    // bare CRs, so it has to be checked before that change.
    ASSERT_TRUE(ScanPart(sink, BinHexFile("Letter", "TEXT", "ttxt", "one\rtwo\r")));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].bytes, "one\r\ntwo\r\n");
}

TEST(BinHexScanner, AnEmptyDataForkSavesTheResourceFork) {
    MemorySink sink;
    // The data fork's length is 0, so the file would be empty if the resource fork were not taken
    // in its place.
    ASSERT_TRUE(ScanPart(sink, BinHexFile("Res", "APPL", "ABCD", "", "resource bytes")));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].bytes, "resource bytes");
}

TEST(BinHexScanner, TheResourceForkOfAFileWithDataIsPassedOver) {
    MemorySink sink;
    ASSERT_TRUE(ScanPart(sink, BinHexFile("Both", "APPL", "ABCD", "data", "resource")));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].bytes, "data");
}

TEST(BinHexScanner, NamesAreReadByTheirLengthByte) {
    // A 144-character name: its length byte is 0x90 and travels escaped.
    const std::string longName(144, 'n');
    const std::string withZero("a\0b", 3);
    // A zero byte inside the name must not end it, and an empty name is valid too, because only
    // the length byte tells where the name stops.
    for (const std::string& name : {longName, withZero, std::string()}) {
        MemorySink sink;
        ASSERT_TRUE(ScanPart(sink, BinHexFile(name, "BINA", "mdos", "x")));
        ASSERT_EQ(sink.kept.size(), 1u);
        EXPECT_EQ(sink.kept[0].request.name, name);
    }
}

TEST(BinHexScanner, ThePreambleIsComparedInExactCase) {
    const std::string good = BinHexFile("f", "BINA", "mdos", "x");
    // The good stream without its first line, so that each case can put its own preamble in front
    // of the same valid data.
    const std::string body = good.substr(good.find('\n') + 1);
    struct Case {
        std::string preamble;
        bool recognised;
    };
    // The line has to start with "(This file must be converted" exactly, and what follows is free,
    // as the second row shows. A leading space, another case or a shorter line makes the whole
    // stream plain text.
    const Case cases[] = {
        {"(This file must be converted with BinHex 4.0)\r\n", true},
        {"(This file must be converted; you knew that already.)\r\n", true},
        {"(this file must be converted with BinHex 4.0)\r\n", false},
        {"(This file must be Converted with BinHex 4.0)\r\n", false},
        {" (This file must be converted with BinHex 4.0)\r\n", false},
        {"(This file must be\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preamble);
        MemorySink sink;
        ASSERT_TRUE(ScanPart(sink, c.preamble + body));
        EXPECT_EQ(sink.kept.size(), c.recognised ? 1u : 0u);
        // Without a recognised preamble nothing is decoded, so the message is stored as it came.
        if (!c.recognised) {
            EXPECT_EQ(sink.stored, c.preamble + body);
        }
    }
}

TEST(BinHexScanner, DamagedStreamsAreErrorsAndLeaveTheTextAndNoFile) {
    const std::string data = "some data for the fork";
    // 22 is the length of data, and the resource fork is empty.
    const std::string header = Escaped(HeaderSection("Doc", "BINA", "mdos", 22, 0));
    const std::string good = BinHexFile("Doc", "BINA", "mdos", data);
    // Flipping the lowest bit spoils the CRC alone. The fork's bytes are right, so the failure
    // shows only once the file is open and written.
    std::string badDataCrc = Escaped(header + data + BigEndian(binHexCrc(0, data) ^ 1, 2) + "\0\0");
    std::string badHeader = Escaped(HeaderSection("Doc", "BINA", "mdos", 22, 0));
    // Byte 0 is the name's length, 1 to 3 hold "Doc" and 4 is the version, so byte 5 is the first
    // letter of the type.
    badHeader[5] = 'X';  // inside the type: the header CRC no longer matches
    std::string nameTooShort = Escaped(HeaderSection("Doc", "BINA", "mdos", 22, 0));
    nameTooShort[0] = 2;  // the length byte says 2: the next byte is 'c', not the version

    std::string withSpace = good;
    // The header takes 25 bytes, and the 29 characters before this one carry only 21 of them. The
    // stream therefore fails before the header is complete and no file is opened.
    withSpace[withSpace.find(':') + 30] = ' ';
    std::string withColon = good;
    withColon[withColon.find(':') + 30] = ':';

    // A file is opened only after the header has passed its own CRC. Damage inside the header
    // leaves nothing to discard, while a wrong data CRC or a stream that ends too soon must
    // discard the file already begun.
    struct Case {
        const char* what;
        std::string text;
        std::string error;
        bool fileWasOpened;
    };
    const Case cases[] = {
        {"data CRC", BinHexStream(badDataCrc), "CRC error encountered while decoding attachment.",
         true},
        {"header CRC", BinHexStream(badHeader + data + "\0\0\0\0"),
         "CRC error encountered while decoding attachment.", false},
        {"name length", BinHexStream(nameTooShort + data),
         "The header of the BinHex attachment is damaged.", false},
        {"a space", withSpace, "Illegal BinHex character found: ' '", false},
        {"an early colon", withColon, "Premature end of BinHex attachment", false},
        {"cut short", good.substr(0, good.size() - 12), "Premature end of BinHex attachment", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySink sink;
        const std::string part = kBefore + c.text;
        ASSERT_TRUE(ScanPart(sink, part));
        EXPECT_TRUE(sink.kept.empty());
        // A file that was begun has to be discarded, not just left open, and one that was never
        // opened must not be reported as discarded.
        EXPECT_EQ(sink.discarded.size(), c.fileWasOpened ? 1u : 0u);
        EXPECT_FALSE(sink.fileOpen());
        ASSERT_EQ(sink.errors.size(), 1u);
        EXPECT_EQ(sink.errors[0], c.error);
        EXPECT_EQ(sink.stored, part);  // every received byte is still in the message
    }
}

TEST(BinHexScanner, AnIllegalControlCharacterIsNotShownRaw) {
    std::string text = BinHexFile("f", "BINA", "mdos", "abc");
    // The message would normally quote the offending character. A control character is shown as
    // "?" so that it does not reach the display.
    text[text.find(':') + 3] = '\x01';
    MemorySink sink;
    ASSERT_TRUE(ScanPart(sink, text));
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_EQ(sink.errors[0], "Illegal BinHex character found: '?'");
}

TEST(BinHexScanner, RunsCannotGrowPastTheDeclaredForks) {
    // A header declaring 10 bytes, then a few hundred characters of repeat
    // codes that would expand to megabytes: the file never holds more than 10
    // bytes, and the stream fails on its CRC.
    std::string bytes = Escaped(HeaderSection("bomb", "BINA", "mdos", 10, 0)) + "X";
    // Each pair asks for 254 more copies of the byte before it, so the first pair alone goes far
    // past the ten bytes declared.
    for (int i = 0; i < 300; ++i)
        bytes += "\x90\xFF";
    MemorySink sink;
    ASSERT_TRUE(ScanPart(sink, BinHexStream(bytes)));
    // Looks at the largest size the file ever had, since the discarded file itself can no longer
    // be measured.
    EXPECT_LE(sink.largestFile, 10u);
    EXPECT_TRUE(sink.kept.empty());
    EXPECT_EQ(sink.errors.size(), 1u);
}

TEST(BinHexScanner, ADeclinedFileLeavesTheTextWithoutAnError) {
    MemorySink sink;
    // The sink answers that the user did not want the file. That is a choice and not a failure:
    // the decoder asks once, reports nothing and keeps the text.
    sink.openAnswer = 0;
    const std::string part = kBefore + BinHexFile("f", "BINA", "mdos", "abc") + kAfter;
    ASSERT_TRUE(ScanPart(sink, part));
    EXPECT_EQ(sink.opens.size(), 1u);
    EXPECT_TRUE(sink.errors.empty());
    EXPECT_EQ(sink.stored, part);
}

TEST(BinHexScanner, AFailedFileWriteIsAConversionError) {
    MemorySink sink;
    // The write fails early in a fork of 50000 bytes, so decoding has to stop in the middle of the
    // stream, discard the file and still store every line.
    sink.failWriteAfter = 100;
    const std::string part = BinHexFile("f", "BINA", "mdos", RandomBytes(50000, 3));
    ASSERT_TRUE(ScanPart(sink, part));
    EXPECT_EQ(sink.discarded.size(), 1u);
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_EQ(sink.errors[0], "");  // the file layer has said so
    EXPECT_EQ(sink.stored, part);
}

TEST(BinHexScanner, AFileThatCannotBeCompletedIsAConversionError) {
    MemorySink sink;
    // Here all data has arrived and both CRCs match, and only the last step fails. The file must
    // not count as converted, so an error is reported.
    sink.keepAnswer = 0;
    const std::string part = BinHexFile("f", "BINA", "mdos", "abc");
    ASSERT_TRUE(ScanPart(sink, part));
    EXPECT_EQ(sink.errors.size(), 1u);
    EXPECT_TRUE(sink.kept.empty());
}

TEST(BinHexScanner, ACompleteStreamWithoutItsClosingColonKeepsFileAndText) {
    std::string text = BinHexFile("f", "BINA", "mdos", "abc");
    // The last colon is the one that closes the stream. The opening colon stays.
    text.erase(text.rfind(':'), 1);
    MemorySink sink;
    ASSERT_TRUE(ScanPart(sink, kBefore + text));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].bytes, "abc");
    EXPECT_TRUE(sink.errors.empty());
    // The forks and their CRCs are complete, so the file is kept. The stream was never closed,
    // though, so its text stays in the message and the converted line is added after it.
    EXPECT_EQ(sink.stored, kBefore + text + "Attachment Converted: f\r\n");
}

TEST(BinHexScanner, TwoStreamsInOnePartGiveTwoFiles) {
    MemorySink sink;
    // After the first closing colon the scanner has to go back to looking for a preamble, with
    // nothing left over from the first file.
    ASSERT_TRUE(ScanPart(sink, BinHexFile("one", "BINA", "mdos", "1") + "between\r\n" +
                                   BinHexFile("two", "BINA", "mdos", "22")));
    ASSERT_EQ(sink.kept.size(), 2u);
    EXPECT_EQ(sink.kept[1].bytes, "22");
    EXPECT_EQ(sink.stored, "Attachment Converted: one\r\nbetween\r\nAttachment Converted: two\r\n");
}

TEST(BinHexScanner, LinesArrivingInPiecesDecodeTheSame) {
    // A line longer than the line buffer arrives in pieces; the data lines
    // may be cut anywhere. (The piece after a closing colon, the rest of
    // that line, is stored as text.)
    const std::string data = RandomBytes(3000, 7);
    const std::string part = kBefore + EncodeBinHex("pieces", data) + kAfter;
    // An encoded line is 64 characters plus CR LF, so both sizes cut it. Both still hold the 28
    // characters of "(This file must be converted" in one piece.
    for (std::size_t piece : {50u, 30u}) {
        SCOPED_TRACE(piece);
        MemorySink sink;
        ASSERT_TRUE(ScanPart(sink, part, piece));
        ASSERT_EQ(sink.kept.size(), 1u);
        EXPECT_EQ(sink.kept[0].bytes, data);
        EXPECT_TRUE(sink.errors.empty());
        // Only the start is compared, because the rest of the closing line may follow as text. The
        // converted line is 30 bytes long: 22 for the label, 6 for "pieces" and 2 for CR LF.
        EXPECT_EQ(sink.stored.substr(0, kBefore.size() + 30),
                  kBefore + "Attachment Converted: pieces\r\n");
    }
}

// ---------------------------------------------------------------- encoder

TEST(BinHexEncoder, WritesThePreambleAndLinesOf64) {
    const std::string out = EncodeBinHex("lines", RandomBytes(1000, 1));
    const std::vector<std::string_view> lines = SplitLines(out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "(This file must be converted with BinHex 4.0)\r\n");
    EXPECT_EQ(lines[1][0], ':');  // the colon counts as the first of 64
    // Leaves out the preamble and the last line, which may be shorter. 66 is 64 characters plus CR
    // LF.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 66u) << i;
    EXPECT_LE(lines.back().size(), 66u);
    EXPECT_EQ(lines.back().substr(lines.back().size() - 3), ":\r\n");
}

TEST(BinHexEncoder, EscapesEvery0x90AndNothingElse) {
    // The encoder's stream is exactly the hand-built one, whatever the
    // blocks it is given.
    std::string mixed = RandomBytes(3000, 8);
    // Puts the escape byte at every fifth position, so that it meets the block borders in many
    // ways.
    for (std::size_t i = 0; i < mixed.size(); i += 5)
        mixed[i] = '\x90';
    for (const std::string& data : {std::string("\x90"
                                                "A"),
                                    mixed, std::string(700, '\x90')}) {
        SCOPED_TRACE(data.size());
        // The encoder never uses repeat codes: 700 bytes of 0x90 are sent as 700 pairs of 0x90
        // 0x00. The CRC covers the bytes before they are escaped.
        const std::string expected = BinHexStream(
            Escaped(HeaderSection("e", "BINA", "mdos", static_cast<std::uint32_t>(data.size()), 0) +
                    WithCrc(data) + std::string(2, '\0')));
        // Blocks of one byte put a border after every byte, and 2048 takes the shorter inputs in
        // one go. The output must not depend on it.
        for (std::size_t chunk : {1u, 7u, 2048u}) {
            EXPECT_EQ(EncodeBinHex("e", data, "BINA", "mdos", BinHexText::No, chunk), expected);
        }
    }
}

TEST(BinHexEncoder, EscapesANameOf144Characters) {
    const std::string name(144, 'q');
    // The length byte of this name is 144, or 0x90, and has to travel as 0x90 0x00 like any data
    // byte.
    const std::string expected = BinHexStream(
        Escaped(HeaderSection(name, "BINA", "mdos", 1, 0) + WithCrc("z") + std::string(2, '\0')));
    EXPECT_EQ(EncodeBinHex(name, "z"), expected);
}

TEST(BinHexEncoder, UsesTheLastPathComponentAndPadsCodes) {
    BinHexEncoder encoder;
    std::string out;
    // A code shorter than four characters is filled up with zero bytes: "PD" gets two, and the
    // empty creator becomes four.
    ASSERT_EQ(encoder.begin("/home/u/Mail/report.pdf", 0, "PD", "", BinHexText::No, out), 1);
    ASSERT_EQ(encoder.finish(out), 1);
    const std::string expected = BinHexStream(
        Escaped(HeaderSection("report.pdf", std::string("PD\0\0", 4), std::string(4, '\0'), 0, 0) +
                WithCrc("") + std::string(2, '\0')));
    EXPECT_EQ(out, expected);

    std::string windows;
    // The same encoder is used again after finish, so begin has to reset its CRC, its counts and
    // its place in the line. Backslashes separate path components as well.
    ASSERT_EQ(encoder.begin("C:\\dir\\a.txt", 0, "TEXT", "ttxt", BinHexText::No, windows), 1);
    ASSERT_EQ(encoder.finish(windows), 1);
    MemorySink sink;
    ASSERT_TRUE(ScanPart(sink, windows));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].request.name, "a.txt");
}

TEST(BinHexEncoder, TextModeSendsEachLineEndAsOneCr) {
    const std::string text = "one\r\ntwo\nthree\r\r\nend";
    // Blocks of three bytes end between the two CRs after "three". The encoder has to remember the
    // first one until it knows whether an LF follows.
    const std::string out = EncodeBinHex("t.txt", text, "TEXT", "ttxt", BinHexText::Yes, 3);
    // The header declares the length after the line ends are changed: 20 bytes go in and 18 are
    // sent. CR LF and a lone LF each become one CR, and the CR before the last CR LF counts as a
    // line end of its own.
    const std::string expected =
        BinHexStream(Escaped(HeaderSection("t.txt", "TEXT", "ttxt", 18, 0) +
                             WithCrc("one\rtwo\rthree\r\rend") + std::string(2, '\0')));
    EXPECT_EQ(out, expected);
    // Received back as a TEXT file, every CR becomes CR LF.
    MemorySink sink;
    ASSERT_TRUE(ScanPart(sink, out));
    ASSERT_EQ(sink.kept.size(), 1u);
    EXPECT_EQ(sink.kept[0].bytes, "one\r\ntwo\r\nthree\r\n\r\nend");
}

TEST(BinHexEncoder, RefusesLengthsThatDoNotFitOrDoNotMatch) {
    BinHexEncoder encoder;
    std::string out;
    // One more than the header's 32-bit length field can hold. It is refused before anything is
    // written, so out stays empty.
    EXPECT_EQ(encoder.begin("big", 0x100000000ull, "BINA", "mdos", BinHexText::No, out), 0);
    EXPECT_TRUE(out.empty());

    // Declares ten bytes and then gets nine. The header has already been written with the wrong
    // length, so finish is the first place where the difference can show.
    ASSERT_EQ(encoder.begin("short", 10, "BINA", "mdos", BinHexText::No, out), 1);
    encoder.convert("only nine", out);
    EXPECT_EQ(encoder.finish(out), 0);  // the file changed while it was sent
}

TEST(BinHexRoundTrip, SizesAndBytes) {
    // The sizes change how many bytes are left for the last group of characters, and the two
    // inputs made of 0x90 double in length when escaped.
    const std::string sizes[] = {
        "",
        "\x90",
        std::string(1000, '\x90'),
        RandomBytes(1, 11),
        RandomBytes(2, 12),
        RandomBytes(47, 13),
        RandomBytes(48, 14),
        RandomBytes(100001, 15),
    };
    for (const std::string& data : sizes) {
        SCOPED_TRACE(data.size());
        MemorySink sink;
        // Encoder and decoder are checked against each other here, with text on both sides, so the
        // stream's end has to be found exactly for the following text to survive.
        ASSERT_TRUE(ScanPart(
            sink,
            kBefore + EncodeBinHex("round", data, "BINA", "mdos", BinHexText::No, 333) + kAfter));
        ASSERT_EQ(sink.kept.size(), 1u);
        EXPECT_EQ(sink.kept[0].bytes, data);
        EXPECT_EQ(sink.stored, kBefore + "Attachment Converted: round\r\n" + kAfter);
        EXPECT_TRUE(sink.errors.empty());
    }
}

}  // namespace
}  // namespace nollex::test
