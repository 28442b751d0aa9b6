#pragma once
// BinHex 4.0, both ways.
//
// A stream is a preamble line, an opening colon, 6-bit characters in lines of
// 64 and a closing colon. Decoded, it holds a header (name length, name,
// version 0, type, creator, flags, data and resource fork lengths, CRC), the
// data fork and its CRC, and the resource fork and its CRC. The byte 0x90
// escapes runs: 0x90 0 is a literal 0x90, 0x90 c repeats the byte before it
// until it occurs c times. CRCs are CRC-16 (polynomial 0x1021, start 0).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mime/codec_sink.h"

namespace nollex {

// The CRC of `bytes` continued from `crc`.
[[nodiscard]] std::uint16_t binHexCrc(std::uint16_t crc, std::span<const char> bytes);

struct BinHexHeader {
    std::string name;  // exactly the bytes the length byte announced (at most 255)
    std::array<char, 4> macType{};
    std::array<char, 4> creator{};
    std::uint16_t flags = 0;
    std::uint32_t dataLength = 0;
    std::uint32_t resourceLength = 0;
};

enum class BinHexError {
    None,
    IllegalCharacter,  // a character outside the alphabet (a space too)
    PrematureEnd,      // a colon, or the end of the part, before the last CRC
    HeaderDamaged,     // the byte after the name is not the version 0
    CrcError,          // the header, data or resource CRC does not match
    WriteFailed,       // the attachment file could not be written
};

// Decodes the characters that follow the opening colon. The header is
// checked against its CRC before `sink.open` is called; fork bytes go to
// `sink.write` (a CR of a "TEXT" file as CR LF) in blocks of up to 16 KiB,
// all written by the time the fork's CRC arrives. The data fork is saved, or
// the resource fork when the data fork is empty. A stream that fails after
// its file was opened has the file discarded at once; a finished one leaves
// the `keep` to the caller.
class BinHexDecoder {
public:
    enum class Status {
        Running,   // more characters are expected
        Finished,  // the file is complete and its CRCs are right
        Failed,    // see error(); the file, if open, is incomplete
        Declined,  // the sink opened no file
    };

    explicit BinHexDecoder(AttachmentSink& sink);
    ~BinHexDecoder();  // discards the file of an unfinished stream
    BinHexDecoder(const BinHexDecoder&) = delete;
    BinHexDecoder& operator=(const BinHexDecoder&) = delete;

    // Starts a new stream (the file of an unfinished one is discarded).
    void reset();
    // Decodes characters as they arrive, in chunks of any size. Characters
    // after the point where the decoder finished or failed are not looked at;
    // `used`, when given, receives how many were.
    Status feed(std::string_view text, std::size_t* used = nullptr);
    // The stream ends here: an unfinished file is discarded and the stream
    // fails with PrematureEnd. Nothing happens when no file is open.
    void abandon();

    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] BinHexError error() const { return m_error; }
    // The alert text for error(), from the string table.
    [[nodiscard]] std::string errorMessage() const;
    [[nodiscard]] bool fileOpen() const { return m_fileOpen; }
    [[nodiscard]] const BinHexHeader& header() const { return m_header; }

private:
    enum class Phase {
        NameLength,
        Name,
        Version,
        Header,
        DataFork,
        DataCrc,  // the second CRC byte; the first one ends the fork
        ResourceFork,
        ResourceCrc,
        Done,
    };

    [[nodiscard]] bool inPlainFork() const;
    std::size_t decodeGroups(std::string_view text);
    void decodeByte(std::uint8_t value);  // after the run-length escape
    void repeatByte(std::uint8_t value, unsigned count);
    void forkByte(std::uint8_t value);
    void headerComplete();
    void checkCrc();
    void fail(BinHexError error);
    void flush();

    AttachmentSink& m_sink;
    Status m_status = Status::Running;
    BinHexError m_error = BinHexError::None;
    char m_badCharacter = 0;
    Phase m_phase = Phase::NameLength;

    // 6-bit groups and the run-length escape.
    int m_groupPosition = 0;
    std::uint8_t m_carry = 0;
    std::uint8_t m_lastByte = 0;
    bool m_escaped = false;

    unsigned m_nameLength = 0;
    std::array<std::uint8_t, 20> m_headerBytes{};
    unsigned m_headerCount = 0;
    BinHexHeader m_header;
    bool m_isText = false;
    std::uint32_t m_remaining = 0;
    std::uint16_t m_crc = 0;
    std::uint16_t m_expectedCrc = 0;
    bool m_fileOpen = false;
    std::array<char, 16384> m_buffer{};  // fork bytes not yet written
    std::size_t m_buffered = 0;
};

// Watches the lines of a text part for a BinHex stream and decodes it into an
// attachment file. When the file is complete and correct, the preamble and
// every BinHex line are cut from the stored message and the sink leaves its
// "Attachment Converted: " line. A damaged stream is a conversion error: its
// file is removed and the BinHex text stays in the message. The sink must
// outlive the scanner.
class BinHexScanner {
public:
    explicit BinHexScanner(AttachmentSink& sink);
    // Removes a file still open (the part did not end through endOfPart).
    ~BinHexScanner();
    BinHexScanner(const BinHexScanner&) = delete;
    BinHexScanner& operator=(const BinHexScanner&) = delete;

    // Offers one line (with its line end). The caller stores the line
    // afterwards unless `store` is false; a line not claimed goes on to the
    // uuencode scanner.
    [[nodiscard]] LineScan scanLine(std::string_view line);
    // The part ended. A stream cut short while its file was being written is
    // a conversion error and the file is removed; a complete stream whose
    // closing colon is missing keeps its file (the text stays). 1, or
    // negative when the stored message could not be written.
    [[nodiscard]] int endOfPart();

    // The line begins "(This file must be converted" in exact case, as every
    // BinHex 4.0 encoder writes it (the rest of the line differs).
    [[nodiscard]] static bool isPreambleLine(std::string_view line);

private:
    enum class Phase { Idle, WaitingForColon, Decoding };

    AttachmentSink& m_sink;
    BinHexDecoder m_decoder;
    Phase m_phase = Phase::Idle;
    std::int64_t m_start = -1;  // output position of the preamble line
    bool m_reported = false;    // the decoder's failure has been dealt with
};

enum class BinHexText { No, Yes };

// Encodes one file as a BinHex stream: the preamble, the header, the data
// fork (no resource fork) and the closing colon, in lines of 64 characters
// ending in CR LF. Output is appended to the strings given.
class BinHexEncoder {
public:
    // Starts a stream for a file whose data fork will be `dataForkLength`
    // bytes (after the text conversion). `name` may be a path: only what
    // follows the last '/' or '\' is used, at most 255 bytes. `macType` and
    // `creator` are padded with zero bytes to 4. With BinHexText::Yes each CR
    // LF of the input, and each lone LF, is sent as one CR. 1, or 0 when the
    // length does not fit the 4-byte field (nothing is written then).
    [[nodiscard]] int begin(std::string_view name, std::uint64_t dataForkLength,
                            std::string_view macType, std::string_view creator, BinHexText text,
                            std::string& output);
    void convert(std::string_view input, std::string& output);
    // The data CRC, the empty resource fork and the closing colon. 1, or 0
    // when the data given differed from the length announced in the header
    // (the stream written is then not valid and must not be sent as it is).
    [[nodiscard]] int finish(std::string& output);

private:
    std::size_t encodeGroups(std::string_view input, std::string& output);
    void encodeByte(std::uint8_t byte, std::string& output);
    void encodeEscaped(std::uint8_t byte, std::string& output);
    void put(std::uint8_t value, std::string& output);

    int m_position = 0;  // in the current 3-byte group
    std::uint8_t m_carry = 0;
    int m_column = 0;
    std::uint16_t m_crc = 0;
    bool m_text = false;
    bool m_previousCr = false;
    std::uint32_t m_declared = 0;
    std::uint64_t m_count = 0;
};

}  // namespace nollex
