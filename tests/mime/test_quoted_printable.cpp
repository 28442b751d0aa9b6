// links: nollex_mime nollex_core
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mime/quoted_printable.h"

namespace nollex {
namespace {

// Checks the quoted-printable decoder and encoder on their own and against each other.
// DecodeInChunks runs one decoder over the input in pieces and adds up the errors, Encode turns a
// whole text in one call, and the round-trip test joins the two on random lines. Decoding must
// give the same result whatever the piece size, because an escape or soft break can be cut in the
// middle.
struct Decoded {
    std::string bytes;
    int errors = 0;
};

// One decoder serves all chunks, as "=C3" fed byte by byte must still give one byte. chunk must be
// above zero, or the loop would not advance.
Decoded DecodeInChunks(const std::string& input, std::size_t chunk) {
    QuotedPrintableDecoder decoder;
    Decoded result;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        std::string piece = input.substr(at, chunk);
        std::size_t written = 0;
        // In place, as the body decoder does it.
        result.errors += decoder.convert(piece.data(), piece.size(), piece.data(), written);
        result.bytes.append(piece, 0, written);
    }
    return result;
}

std::string Encode(const std::string& input) {
    QuotedPrintableEncoder encoder;
    // convert is not told the size of the buffer, so it has to be as large as MaxOutput says and
    // is cut to the written length afterwards.
    std::string out(QuotedPrintableEncoder::MaxOutput(input.size()), '\0');
    std::size_t written = 0;
    encoder.convert(input.data(), input.size(), out.data(), written);
    out.resize(written);
    return out;
}

struct DecodeCase {
    const char* name;
    std::string input;
    std::string expected;
    int errors;
};

class QuotedPrintableDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(QuotedPrintableDecodeTable, AllAtOnceAndBytewiseAgree) {
    const DecodeCase& c = GetParam();
    // size + 1 passes the input in one call; 1, 2 and 3 move the cut through the three characters
    // of an escape.
    for (std::size_t chunk : {c.input.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        Decoded d = DecodeInChunks(c.input, chunk);
        EXPECT_EQ(d.bytes, c.expected) << "chunk " << chunk;
        EXPECT_EQ(d.errors, c.errors) << "chunk " << chunk;
    }
}

// A bad escape is dropped whole and counted once: "a=G1b" loses "=G1" though 1 is a hex digit. A
// lone "=" at the end vanishes without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintableDecodeTable,
    ::testing::Values(DecodeCase{"plain", "Hello, world\r\n", "Hello, world\r\n", 0},
                      DecodeCase{"upperAndLowerHex", "caf=C3=a9 =3D\r\n", "caf\xc3\xa9 =\r\n", 0},
                      DecodeCase{"softBreakCrLf", "long li=\r\nne\r\n", "long line\r\n", 0},
                      DecodeCase{"softBreakLf", "long li=\nne\n", "long line\n", 0},
                      DecodeCase{"notHex", "a=G1b\r\n", "ab\r\n", 1},
                      DecodeCase{"oneHexOneNot", "a=4Zb", "ab", 1},
                      DecodeCase{"trailingWhiteSpaceKept", "a  \r\n", "a  \r\n", 0},
                      DecodeCase{"byte93", "=93", "\x93", 0},
                      DecodeCase{"equalsAtEnd", "abc=", "abc", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuotedPrintableEncoder, EncodesEqualsTrailingWhiteSpaceAndHighBytes) {
    EXPECT_EQ(Encode("a=b\r\n"), "a=3Db\r\n");
    EXPECT_EQ(Encode("a b \r\n"), "a b=20\r\n");
    EXPECT_EQ(Encode("a\t\r\n"), "a=09\r\n");
    // The end of the input counts as a line end, so the blank before it is escaped.
    EXPECT_EQ(Encode("end "), "end=20");
    EXPECT_EQ(Encode("\x93quoted\x94\r\n"), "=93quoted=94\r\n");
    EXPECT_EQ(Encode(std::string("\x01", 1)), "=01");
}

TEST(QuotedPrintableEncoder, HundredLettersBreakAfterSeventyFive) {
    std::string out = Encode(std::string(100, 'x') + "\r\n");
    // 75 letters and the "=" of the soft break fill the 76 columns; 25 letters remain.
    EXPECT_EQ(out, std::string(75, 'x') + "=\r\n" + std::string(25, 'x') + "\r\n");
}

TEST(QuotedPrintableEncoder, BreaksBeforeAWordRatherThanInsideIt) {
    std::string line;
    // 14 words fill 70 characters; the blank at index 69 is the last one before the limit and
    // leads the next line.
    while (line.size() < 70)
        line += "word ";
    line += "breaking here\r\n";
    std::string out = Encode(line);
    std::size_t soft = out.find("=\r\n");
    ASSERT_NE(soft, std::string::npos);
    // The break falls before a space, so no word is cut.
    EXPECT_EQ(out[soft + 3], ' ');
    EXPECT_EQ(out[soft - 1], 'd');
}

TEST(QuotedPrintableRoundTrip, RandomBytesLinesNeverPass76Characters) {
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        std::string line;
        std::size_t size = random() % 300;
        for (std::size_t i = 0; i < size; ++i) {
            char c = static_cast<char>(random() % 4 == 0 ? ' ' : random());
            // Keeps the CR LF added below as the one line end in the text.
            if (c == '\r' || c == '\n')
                c = 'x';
            line += c;
        }
        line += "\r\n";
        std::string encoded = Encode(line);
        std::size_t start = 0;
        while (start < encoded.size()) {
            std::size_t end = encoded.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LE(end - start, 76u);
            start = end + 2;
        }
        EXPECT_EQ(DecodeInChunks(encoded, 1).bytes, line);
        EXPECT_EQ(DecodeInChunks(encoded, encoded.size()).bytes, line);
        EXPECT_EQ(DecodeInChunks(encoded, 1).errors, 0);
    }
}

}  // namespace
}  // namespace nollex
