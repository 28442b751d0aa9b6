#pragma once
// Base64 stream codecs (the MIME alphabet: A-Z a-z 0-9 + /, "=" padding).
// Both are incremental: `convert` takes a chunk of any size and may be called
// many times for one stream; the state between chunks is a few bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nollex {

class Base64Decoder {
public:
    void reset();
    // Decodes `count` bytes of `input` into `output`, which may be `input`
    // itself (the output is never longer than the input). Tab, CR, LF and
    // space are skipped; every other byte outside the alphabet is skipped and
    // counted as an error, and so is each "=" that data follows. Returns the
    // number of errors met in this chunk.
    int convert(const char* input, std::size_t count, char* output, std::size_t& outputCount);

private:
    int decodeSlowly(const unsigned char* input, std::size_t count, unsigned char* output,
                     std::size_t& written, std::size_t& consumed);

    int m_phase = 0;               // position inside the current group of four characters
    std::uint8_t m_bits = 0;       // the partial output byte
    std::uint32_t m_padCount = 0;  // "=" seen since the last data character
};

class Base64Encoder {
public:
    static constexpr int LineLength = 76;

    void reset();
    // Encodes into `output`, which must hold MaxOutput(count) bytes. Complete
    // groups of three are written; one or two bytes stay pending. Lines are
    // broken with CR LF before a group that would pass 76 characters; no line
    // break follows the last group. Returns 0.
    int convert(const char* input, std::size_t count, char* output, std::size_t& outputCount);
    // Writes the pending bytes with padding (at most 6 bytes of output).
    void finishBase64(char* output, std::size_t& outputCount);

    // The most bytes one convert call of `count` input bytes writes.
    [[nodiscard]] static std::size_t MaxOutput(std::size_t count);

private:
    std::uint8_t m_pending[2] = {0, 0};
    int m_pendingCount = 0;
    int m_lineLength = 0;  // characters on the current output line
};

// Base64 of a whole text; texts of up to 57 bytes give one line.
[[nodiscard]] std::string encodeBase64Text(std::string_view text);
// The decoded bytes of a base64 text (errors are skipped as the decoder does).
[[nodiscard]] std::string decodeBase64Text(std::string_view text);

}  // namespace nollex
