// links: nollex_mime nollex_core
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mime/base64.h"

namespace nollex {
namespace {

struct Decoded {
    std::string bytes;
    int errors = 0;
};

// Decodes the whole input in one call. A buffer of the input's size is enough, since four
// characters give at most three bytes.
Decoded DecodeAll(const std::string& input) {
    Base64Decoder decoder;
    decoder.reset();
    std::string out(input.size(), '\0');
    std::size_t written = 0;
    int errors = decoder.convert(input.data(), input.size(), out.data(), written);
    out.resize(written);
    return {out, errors};
}

// Feeds one character per call, so the partial group has to survive inside the decoder between
// calls. One output byte is enough, as a character completes at most one byte. Each call returns
// only its own errors, hence the sum.
Decoded DecodeBytewise(const std::string& input) {
    Base64Decoder decoder;
    Decoded result;
    for (char c : input) {
        char out[1];
        std::size_t written = 0;
        result.errors += decoder.convert(&c, 1, out, written);
        result.bytes.append(out, written);
    }
    return result;
}

// Reads and writes the same buffer, which works because the output never gets ahead of the input.
// The string is taken by value, so the caller's text is not overwritten.
Decoded DecodeInPlace(std::string input) {
    Base64Decoder decoder;
    std::size_t written = 0;
    int errors = decoder.convert(input.data(), input.size(), input.data(), written);
    input.resize(written);
    return {input, errors};
}

// convert holds back an incomplete group, and finishBase64 writes it with its padding. It must
// therefore come last and continue right after the bytes already written. The six extra bytes
// leave room for that tail.
std::string EncodeAll(const std::string& input) {
    Base64Encoder encoder;
    std::string out(Base64Encoder::MaxOutput(input.size()) + 6, '\0');
    std::size_t written = 0, tail = 0;
    encoder.convert(input.data(), input.size(), out.data(), written);
    encoder.finishBase64(out.data() + written, tail);
    out.resize(written + tail);
    return out;
}

std::string EncodeBytewise(const std::string& input) {
    Base64Encoder encoder;
    std::string result;
    char out[16];
    std::size_t written = 0;
    // convert sets the count anew on each call and does not add to it, so written needs no reset
    // here. Most calls only store a byte: the output appears when a group of three is full.
    for (char c : input) {
        encoder.convert(&c, 1, out, written);
        result.append(out, written);
    }
    encoder.finishBase64(out, written);
    result.append(out, written);
    return result;
}

struct DecodeCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string input;
    std::string expected;
    int errors;
};

class Base64DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTable, AllAtOnceBytewiseAndInPlaceAgree) {
    const DecodeCase& c = GetParam();
    // No call marks the end of the input, so all three ways must give the same bytes and the same
    // error count from convert alone.
    for (const Decoded& d : {DecodeAll(c.input), DecodeBytewise(c.input), DecodeInPlace(c.input)}) {
        EXPECT_EQ(d.bytes, c.expected);
        EXPECT_EQ(d.errors, c.errors);
    }
}

// In the case with data after padding, "Zg" gives "f" and leaves four zero bits over. The next "Z"
// (011001) completes 00000110, which is 0x06, and leaves 01. "m" (100110) completes 01100110,
// another "f". "9v" then gives 0xF6 and four bits that are never written.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTable,
    ::testing::Values(
        DecodeCase{"empty", "", "", 0},
        // RFC test vectors, padded.
        DecodeCase{"f", "Zg==", "f", 0}, DecodeCase{"fo", "Zm8=", "fo", 0},
        DecodeCase{"foo", "Zm9v", "foo", 0}, DecodeCase{"foob", "Zm9vYg==", "foob", 0},
        DecodeCase{"fooba", "Zm9vYmE=", "fooba", 0}, DecodeCase{"foobar", "Zm9vYmFy", "foobar", 0},
        // Line breaks, spaces and tabs anywhere are ignored.
        DecodeCase{"brokenLines", "Zm9v\r\nYm\nFy", "foobar", 0},
        DecodeCase{"spacesAndTabs", " Z m\t9v Y\tm F y ", "foobar", 0},
        // Each byte outside the alphabet is skipped and counted once.
        DecodeCase{"asterisk", "Zm*9v", "foo", 1},
        DecodeCase{"highBytes",
                   "Zm\x80\xff"
                   "9v",
                   "foo", 2},
        DecodeCase{"nul", std::string("Zm9\0v", 5), "foo", 1},
        // Data after padding: one error per "=", decoded from the phase the
        // padding did not advance ("Zg" leaves phase 2; "==" then "Zm" go on).
        DecodeCase{"dataAfterPadding", "Zg==Zm9v",
                   "f"
                   "\x06"
                   "f"
                   "\xf6",
                   2},
        // A group cut short leaves its partial byte unwritten.
        DecodeCase{"unpaddedTail", "Zm9vYg", "foob", 0}, DecodeCase{"singleCharacter", "Z", "", 0},
        DecodeCase{"all255", "////", "\xff\xff\xff", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// 57 bytes are 19 groups of three and make 19 * 4 = 76 characters. The line break is written only
// when more data follows, so a line that is exactly full ends without one, and the 58th byte
// starts the second line as "YQ==".
TEST(Base64Encoder, FiftySevenBytesMakeOneLineAndFiftyEightBreakOnce) {
    std::string line57 = EncodeAll(std::string(57, 'a'));
    EXPECT_EQ(line57.size(), 76u);
    EXPECT_EQ(line57.find('\r'), std::string::npos);

    std::string line58 = EncodeAll(std::string(58, 'a'));
    ASSERT_EQ(line58.size(), 76u + 2 + 4);
    EXPECT_EQ(line58.substr(76, 2), "\r\n");
    EXPECT_EQ(line58.substr(78), "YQ==");
}

TEST(Base64Encoder, PaddingAndVectors) {
    EXPECT_EQ(encodeBase64Text(""), "");
    EXPECT_EQ(encodeBase64Text("f"), "Zg==");
    EXPECT_EQ(encodeBase64Text("fo"), "Zm8=");
    EXPECT_EQ(encodeBase64Text("foobar"), "Zm9vYmFy");
    EXPECT_EQ(decodeBase64Text("c2VjcmV0"), "secret");
}

TEST(Base64Encoder, LinesAreSeventySixCharactersExceptTheLast) {
    // 1000 bytes make 334 groups, or 1336 characters: 17 full lines and a last one of 44.
    std::string encoded = EncodeAll(std::string(1000, 'x'));
    std::size_t start = 0;
    std::vector<std::size_t> lengths;
    while (true) {
        std::size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos) {
            lengths.push_back(encoded.size() - start);
            break;
        }
        lengths.push_back(end - start);
        start = end + 2;
    }
    // With a single line the loop below would check nothing.
    ASSERT_GT(lengths.size(), 1u);
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i)
        EXPECT_EQ(lengths[i], 76u);
    EXPECT_LE(lengths.back(), 76u);
    EXPECT_NE(encoded.substr(encoded.size() - 2), "\r\n");
}

TEST(Base64RoundTrip, RandomDataOfManySizesInRandomChunks) {
    // The fixed seed makes every run use the same data and the same chunk sizes.
    std::mt19937 random(1234);
    // The sizes cover each remainder of the three-byte group, both sides of the 57-byte line, and
    // one byte more than 65536.
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 56u, 57u, 58u, 100u, 1000u, 65537u}) {
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        std::string encoded = EncodeAll(data);
        EXPECT_EQ(EncodeBytewise(data), encoded) << size;
        EXPECT_LE(encoded.size(), Base64Encoder::MaxOutput(size) + 6);

        // Decode in random chunk sizes.
        Base64Decoder decoder;
        std::string decoded;
        int errors = 0;
        std::size_t at = 0;
        while (at < encoded.size()) {
            // Between 1 and 90 characters, and never more than are left, so chunks end inside
            // groups and inside the CR LF pairs as well.
            std::size_t chunk = std::min<std::size_t>(encoded.size() - at, 1 + random() % 90);
            std::string out(chunk, '\0');
            std::size_t written = 0;
            errors += decoder.convert(encoded.data() + at, chunk, out.data(), written);
            // The position argument is needed: with a std::string, append(out, written) would take
            // everything from that position on, not the first written bytes.
            decoded.append(out, 0, written);
            at += chunk;
        }
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(decoded, data) << size;
    }
}

TEST(Base64Encoder, ChunksThatSplitGroupsGiveTheSameOutput) {
    // 71 bytes, more than the 57 of one line, so the splits also fall around a line break.
    std::string data = "The quick brown fox jumps over the lazy dog, again and again and again.";
    std::string whole = EncodeAll(data);
    // Both ends are included, so the first or the second convert gets no bytes at all and must
    // leave the state as it was.
    for (std::size_t split = 0; split <= data.size(); ++split) {
        Base64Encoder encoder;
        std::string out(256, '\0');
        std::size_t a = 0, b = 0, c = 0;
        encoder.convert(data.data(), split, out.data(), a);
        encoder.convert(data.data() + split, data.size() - split, out.data() + a, b);
        encoder.finishBase64(out.data() + a + b, c);
        out.resize(a + b + c);
        EXPECT_EQ(out, whole) << split;
    }
}

}  // namespace
}  // namespace nollex
