#pragma once
// Shared by the codec tests: an AttachmentSink that keeps the stored message
// and the attachment files in memory, a driver that passes a text part's
// lines through the BinHex and uuencode scanners the way the text handler
// does, and helpers that build BinHex streams byte by byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/binhex.h"
#include "mime/codec_sink.h"
#include "mime/uuencode.h"

namespace nollex::test {

class MemorySink : public AttachmentSink {
public:
    struct File {
        AttachmentRequest request;
        std::string bytes;
    };

    // Answers the test may change.
    int openAnswer = 1;
    int keepAnswer = 1;
    std::size_t failWriteAfter = SIZE_MAX;  // a write that would pass this many bytes fails

    std::string stored;               // the stored message
    std::vector<File> kept;           // files completed
    std::vector<File> discarded;      // files removed
    std::vector<std::string> errors;  // conversion errors (message, empty for count only)
    std::vector<AttachmentRequest> opens;
    std::int64_t progress = 0;
    std::size_t largestFile = 0;  // the most bytes a file ever held

    [[nodiscard]] bool fileOpen() const { return m_open; }
    [[nodiscard]] const std::string& openFileBytes() const { return m_file.bytes; }

    std::int64_t outputPosition() override { return static_cast<std::int64_t>(stored.size()); }
    int cutOutput(std::int64_t position) override {
        EXPECT_GE(position, 0);
        EXPECT_LE(static_cast<std::size_t>(position), stored.size());
        stored.resize(static_cast<std::size_t>(position));
        return 1;
    }
    int open(const AttachmentRequest& request) override {
        EXPECT_FALSE(m_open) << "a second file opened while one is open";
        opens.push_back(request);
        if (openAnswer <= 0)
            return openAnswer;
        m_open = true;
        m_file = File{request, {}};
        return 1;
    }
    int write(std::span<const char> bytes) override {
        EXPECT_TRUE(m_open) << "write without an open file";
        if (m_file.bytes.size() + bytes.size() > failWriteAfter)
            return -1;
        m_file.bytes.append(bytes.data(), bytes.size());
        largestFile = std::max(largestFile, m_file.bytes.size());
        return 1;
    }
    int keep() override {
        EXPECT_TRUE(m_open) << "keep without an open file";
        m_open = false;
        if (keepAnswer == 0) {
            discarded.push_back(std::exchange(m_file, File{}));
            return 0;
        }
        if (!stored.empty() && stored.back() != '\n')
            stored += "\r\n";
        stored += "Attachment Converted: " + m_file.request.name + "\r\n";
        kept.push_back(std::exchange(m_file, File{}));
        return keepAnswer;
    }
    void discard() override {
        EXPECT_TRUE(m_open) << "discard without an open file";
        m_open = false;
        discarded.push_back(std::exchange(m_file, File{}));
    }
    void conversionError(std::string_view message) override { errors.emplace_back(message); }
    void advanceProgress(std::int64_t count) override { progress += count; }

private:
    bool m_open = false;
    File m_file;
};

// The lines of `text`, each with its line end; a last line may have none.
// With `piece` > 0 longer lines arrive in pieces of that size, as the line
// source hands them over.
inline std::vector<std::string_view> SplitLines(std::string_view text, std::size_t piece = 0) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (piece > 0)
            end = std::min(end, piece);
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

// Passes a text part through the inline scanners as the text handler does:
// BinHex first unless uuencode claimed the previous line, then uuencode for
// lines BinHex did not claim; what is left is stored. Returns false when a
// scanner reported a failed write of the stored message.
inline bool ScanPart(MemorySink& sink, std::string_view text, std::size_t piece = 0) {
    BinHexScanner binHex(sink);
    UudecodeScanner uudecode(sink);
    bool uuClaimedPrevious = false;
    bool ok = true;
    for (std::string_view line : SplitLines(text, piece)) {
        LineScan byBinHex;
        if (!uuClaimedPrevious)
            byBinHex = binHex.scanLine(line);
        LineScan byUu;
        uuClaimedPrevious = false;
        if (!byBinHex.claimed) {
            byUu = uudecode.scanLine(byBinHex.store ? line : std::string_view{});
            uuClaimedPrevious = byUu.claimed;
        }
        ok = ok && !byBinHex.failed && !byUu.failed;
        if (byBinHex.store && byUu.store)
            sink.stored += line;
    }
    ok = binHex.endOfPart() > 0 && ok;
    ok = uudecode.endOfPart() > 0 && ok;
    return ok;
}

// ---------------------------------------------------------------- BinHex by hand

constexpr std::string_view kBinHexAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// The 6-bit characters for `bytes` (already run-length escaped); an
// unfinished group gets the characters its bits need (one byte left: 2
// characters, two bytes left: 3). No line breaks.
inline std::string SixBit(std::string_view bytes) {
    std::string out;
    std::string padded(bytes);
    while (padded.size() % 3 != 0)
        padded.push_back('\0');
    for (std::size_t i = 0; i < padded.size(); i += 3) {
        const unsigned group = static_cast<unsigned char>(padded[i]) << 16 |
                               static_cast<unsigned char>(padded[i + 1]) << 8 |
                               static_cast<unsigned char>(padded[i + 2]);
        const std::size_t meaningful = std::min<std::size_t>(4, bytes.size() - i + 1);
        for (std::size_t j = 0; j < meaningful; ++j) {
            out.push_back(kBinHexAlphabet[(group >> (18 - 6 * j)) & 63]);
        }
    }
    return out;
}

// Escapes every 0x90 as 0x90 0x00.
inline std::string Escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        out.push_back(c);
        if (static_cast<unsigned char>(c) == 0x90)
            out.push_back('\0');
    }
    return out;
}

inline std::string BigEndian(std::uint32_t value, int width) {
    std::string out;
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return out;
}

inline std::string WithCrc(std::string section) {
    const std::uint16_t crc = binHexCrc(0, section);
    return section + BigEndian(crc, 2);
}

// The header section with its CRC, before run-length escaping.
inline std::string HeaderSection(std::string_view name, std::string_view type,
                                 std::string_view creator, std::uint32_t dataLength,
                                 std::uint32_t resourceLength) {
    std::string header;
    header.push_back(static_cast<char>(name.size()));
    header += name;
    header.push_back('\0');
    header += type;
    header += creator;
    header += std::string(2, '\0');
    header += BigEndian(dataLength, 4);
    header += BigEndian(resourceLength, 4);
    return WithCrc(header);
}

// A whole stream around the escaped bytes: preamble, colon, lines of 64,
// closing colon, CR LF line ends.
inline std::string BinHexStream(std::string_view escapedBytes) {
    const std::string chars = ":" + SixBit(escapedBytes) + ":";
    std::string text = "(This file must be converted with BinHex 4.0)\r\n";
    for (std::size_t i = 0; i < chars.size(); i += 64)
        text += chars.substr(i, 64) + "\r\n";
    return text;
}

// A complete, correct stream for a file with the given forks.
inline std::string BinHexFile(std::string_view name, std::string_view type,
                              std::string_view creator, std::string_view data,
                              std::string_view resource = {}) {
    const std::string bytes =
        HeaderSection(name, type, creator, static_cast<std::uint32_t>(data.size()),
                      static_cast<std::uint32_t>(resource.size())) +
        WithCrc(std::string(data)) + WithCrc(std::string(resource));
    return BinHexStream(Escaped(bytes));
}

// Our encoder's whole output for `data`.
inline std::string EncodeBinHex(std::string_view name, std::string_view data,
                                std::string_view type = "BINA", std::string_view creator = "mdos",
                                BinHexText text = BinHexText::No, std::size_t chunk = 4096) {
    BinHexEncoder encoder;
    std::string out;
    std::uint64_t length = data.size();
    if (text == BinHexText::Yes) {
        for (std::size_t i = 0; i + 1 < data.size(); ++i) {
            if (data[i] == '\r' && data[i + 1] == '\n')
                --length;
        }
    }
    EXPECT_EQ(encoder.begin(name, length, type, creator, text, out), 1);
    for (std::size_t i = 0; i < data.size(); i += chunk)
        encoder.convert(data.substr(i, chunk), out);
    EXPECT_EQ(encoder.finish(out), 1);
    return out;
}

inline std::string EncodeUu(std::string_view name, std::string_view data,
                            std::size_t chunk = 1024) {
    UuencodeEncoder encoder;
    std::string out;
    encoder.begin(name, out);
    for (std::size_t i = 0; i < data.size(); i += chunk)
        encoder.convert(data.substr(i, chunk), out);
    encoder.finish(out);
    return out;
}

inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(byte(generator));
    return out;
}

}  // namespace nollex::test
