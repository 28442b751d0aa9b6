// links: nollex_mime nollex_core
// Every stream decoder gives the same result fed all at once, a byte at a
// time, or in odd chunks: the state between calls is complete.
#include <gtest/gtest.h>

#include "mime/binhex.h"
#include "mime/codec_test_support.h"
#include "mime/rich_text.h"
#include "mime/uuencode.h"

namespace nollex::test {
namespace {

// Picks the decoder under test. RichText and Enriched share one converter class and differ only in
// the mode passed to its constructor.
enum class Codec { BinHex, Uudecode, RichText, Enriched };

// Everything the decoder produced, in one comparable text.
std::string Decode(Codec codec, std::string_view input, std::size_t chunk) {
    // Hands the input to `consume` in consecutive slices of at most `chunk` bytes; substr shortens
    // the last one, so 10 bytes with chunk 7 arrive as 7 and 3. Empty input makes no call. `chunk`
    // must not be zero, or the loop would not advance.
    auto pieces = [&](auto&& consume) {
        for (std::size_t i = 0; i < input.size(); i += chunk)
            consume(input.substr(i, chunk));
    };
    MemorySink sink;
    std::string result;
    switch (codec) {
        case Codec::BinHex: {
            BinHexDecoder decoder(sink);
            decoder.reset();
            pieces([&](std::string_view piece) { decoder.feed(piece); });
            // Status, error text, header name and file bytes all go into the text, so a difference
            // in any one of them between two chunkings fails the comparison.
            result = "status " + std::to_string(static_cast<int>(decoder.status())) + " error " +
                     decoder.errorMessage() + " name " + decoder.header().name + " file " +
                     sink.openFileBytes();
            break;
        }
        case Codec::Uudecode: {
            UuDecoder decoder(sink);
            // The test opens the output file itself, because the input starts after the begin line
            // that would carry the name. EXPECT is used because ASSERT needs a function returning
            // void.
            const int opened = sink.open(AttachmentRequest{});
            EXPECT_EQ(opened, 1);
            decoder.start();
            pieces([&](std::string_view piece) { decoder.feed(piece); });
            // Cut input settles its outcome here: without a terminating line the decoder learns
            // only from this call that nothing more follows.
            decoder.endOfInput();
            result = "status " + std::to_string(static_cast<int>(decoder.status())) + " file " +
                     sink.openFileBytes();
            break;
        }
        case Codec::RichText:
        case Codec::Enriched: {
            RichTextConverter converter(codec == Codec::Enriched ? RichTextMode::Enriched
                                                                 : RichTextMode::RichText);
            // The same `result` string goes into each call, so the converter has to append to it;
            // output replaced per call would differ between chunkings.
            pieces([&](std::string_view piece) { converter.convert(piece, result); });
            break;
        }
    }
    for (const auto& file : sink.discarded)
        result += " discarded " + file.bytes;
    return result;
}

// The characters of a BinHex stream after its opening colon.
std::string AfterColon(const std::string& stream) {
    // Without a colon, find returns npos and npos + 1 wraps to 0, so the whole stream comes back.
    return stream.substr(stream.find(':') + 1);
}
// The lines of a uuencoded file after its begin line.
std::string AfterBegin(const std::string& text) {
    return text.substr(text.find('\n', text.find("begin")) + 1);
}

TEST(CodecFeeding, AllAtOnceAndByteByByteAgree) {
    const std::string random = RandomBytes(5000, 21);
    std::string badCrc = AfterColon(EncodeBinHex("c", "some data"));
    // Picks whichever of the two letters is not already there, so the stream is sure to change.
    // Both belong to the BinHex alphabet, so the damage is a wrong value and not an illegal
    // character.
    badCrc[badCrc.size() - 8] = badCrc[badCrc.size() - 8] == 'A' ? 'B' : 'A';
    const std::string uu = AfterBegin(EncodeUu("u", random));

    struct Case {
        const char* what;
        Codec codec;
        std::string input;
    };
    // Some literals are split right after a hex escape, as between \xFF and B, because the
    // compiler would otherwise read the B as another hex digit. The inputs are std::string so that
    // rows can hold zero bytes.
    const Case cases[] = {
        {"binhex, random data", Codec::BinHex, AfterColon(EncodeBinHex("rand", random))},
        {"binhex, runs", Codec::BinHex,
         AfterColon(BinHexStream(
             Escaped(HeaderSection("runs", "BINA", "mdos", 301, 0)) +
             "A\x90\xFF"
             "B\x90\x2F" +
             Escaped(BigEndian(binHexCrc(0, std::string(254, 'A') + std::string(47, 'B')), 2)) +
             std::string(2, '\0')))},
        {"binhex, text file", Codec::BinHex,
         AfterColon(BinHexFile("t", "TEXT", "ttxt", "a\rb\r\rc"))},
        {"binhex, resource fork", Codec::BinHex,
         AfterColon(BinHexFile("r", "APPL", "ABCD", "", "resource"))},
        {"binhex, bad CRC", Codec::BinHex, badCrc},
        {"binhex, cut short", Codec::BinHex,
         AfterColon(EncodeBinHex("cut", random)).substr(0, 900)},
        {"binhex, garbage", Codec::BinHex, RandomBytes(300, 4)},
        {"uudecode, random data", Codec::Uudecode, uu},
        {"uudecode, LF line ends", Codec::Uudecode, "#86)C\n\n#86)C\n`\nend"},
        {"uudecode, text between", Codec::Uudecode,
         "#86)C\r\n#86)C86)C86)C86)C86)C\r\n" + std::string(300, 'x') + "\r\n`\r\nend\r\n"},
        {"uudecode, damaged", Codec::Uudecode, uu.substr(0, 500) + "M!!\r\n" + uu.substr(500)},
        {"uudecode, cut short", Codec::Uudecode, uu.substr(0, 1000)},
        {"uudecode, garbage", Codec::Uudecode, RandomBytes(300, 5)},
        {"rich text", Codec::RichText,
         "<bold>Hello</bold>\r\nworld<nl><<x<lt><param>gone\r\n</param></paragraph>end\r\n"},
        {"enriched", Codec::Enriched,
         "one\r\ntwo\r\n\r\n<nofill>keep\r\nthis</nofill>\r\n<x-long-command-name>z<<\r\n"},
        {"rich text garbage", Codec::RichText, RandomBytes(2000, 6)},
        {"enriched garbage", Codec::Enriched, RandomBytes(2000, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A chunk longer than the input gives one single call, which is the reference for the
        // comparisons below.
        const std::string whole = Decode(c.codec, c.input, c.input.size() + 1);
        // Chunk 1 puts a call boundary after each byte. Chunk 7 shares no factor with the
        // four-character groups of BinHex and uuencode, so its boundaries fall at 3, 2, 1 and 0
        // characters into a group in turn.
        EXPECT_EQ(Decode(c.codec, c.input, 1), whole);
        EXPECT_EQ(Decode(c.codec, c.input, 7), whole);
        EXPECT_EQ(Decode(c.codec, c.input, 64), whole);
    }
}

TEST(CodecFeeding, TheDecodersDecodeWhatTheCasesClaim) {
    // The table above compares the decoders with themselves; these pin down
    // what a few of its rows decode to.
    EXPECT_EQ(Decode(Codec::BinHex, AfterColon(BinHexFile("t", "TEXT", "ttxt", "a\rb")), 1000),
              "status 1 error  name t file a\r\nb");
    // '#' announces 3 bytes. The characters 8, 6, ) and C stand for 24, 22, 9 and 35, which pack
    // into 97, 98, 99, that is "abc"; the empty line between the two data lines adds nothing.
    EXPECT_EQ(Decode(Codec::Uudecode, "#86)C\n\n#86)C\n`\nend", 1000), "status 1 file abcabc");
    // No terminating line came, so the status differs from the row above, no file is left open,
    // and one discarded entry with no bytes shows up as the trailing " discarded ".
    EXPECT_EQ(Decode(Codec::Uudecode, "#86)C\r\n", 1000), "status 2 file  discarded ");
}

}  // namespace
}  // namespace nollex::test
