#pragma once
// Quoted-printable stream codecs. The decoder runs on every line of a
// received body; the encoder on outgoing text, one line at a time.

#include <cstddef>
#include <cstdint>

namespace nollex {

class QuotedPrintableDecoder {
public:
    void reset();
    // Decodes `count` bytes into `output`, which may be `input` itself.
    // "=" with two hexadecimal digits (either case) gives that byte; "=" at
    // the end of a line (CR LF or LF alone) joins it with the next. An "="
    // followed by two characters that are not both hexadecimal digits gives
    // nothing for the three and counts one error. The state carries over
    // between chunks. Returns the number of errors in this chunk.
    int convert(const char* input, std::size_t count, char* output, std::size_t& outputCount);

private:
    enum class State : std::uint8_t { Plain, AfterEquals, AfterEqualsAndOne };
    State m_state = State::Plain;
    char m_previous = 0;  // the last input byte
};

class QuotedPrintableEncoder {
public:
    static constexpr int MaxLine = 75;  // characters before a soft break "="

    void reset();
    // Encodes one chunk (normally a line with its line break) into `output`,
    // which must hold MaxOutput(count) bytes. White space before a CR or at
    // the end of the chunk, "=" and bytes outside 0x21-0x7E are written as
    // "=XX"; lines are broken with "=" CR LF before a word that would pass
    // 75 characters. No output line is longer than 76 characters. Returns 0.
    int convert(const char* input, std::size_t count, char* output, std::size_t& outputCount);

    [[nodiscard]] static std::size_t MaxOutput(std::size_t count);

private:
    int m_lineLength = 0;  // characters on the current output line
};

}  // namespace nollex
