#pragma once
// Uuencode, both ways.
//
// A uuencoded file is a line "begin MODE NAME", data lines and the trailer:
// a line holding only a grave accent, then "end". A data line is a length
// character and groups of four characters carrying three bytes each; a
// character stands for (character - 32) AND 63, so the space and the grave
// accent both stand for 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mime/codec_sink.h"

namespace nollex {

// What a line is as uuencoded data.
enum UuLine : int {
    UuInvalid = -1,   // the first character cannot begin a data line
    UuTooLong = -2,   // more groups than the length character needs: not data
    UuTooShort = -3,  // fewer characters than its bytes need: data is missing
};

// The number of bytes a data line carries (0 for an empty line or one of no
// bytes), or one of the UuLine values. A final CR LF (or LF) is not counted.
[[nodiscard]] int uuDataLength(std::string_view line);

// Decodes the lines that follow a begin line into `sink.write`, until the
// "end" line. It never opens a file: its caller has. A line that cannot be
// data, characters outside the alphabet, missing characters or a failed
// write fail the stream and discard the file; lines with more groups than
// their length needs (text between the data) are passed over.
class UuDecoder {
public:
    enum class Status { Running, Finished, Failed };

    explicit UuDecoder(AttachmentSink& sink);
    ~UuDecoder();  // discards the file of an unfinished stream
    UuDecoder(const UuDecoder&) = delete;
    UuDecoder& operator=(const UuDecoder&) = delete;

    // Starts a new stream; its file is open. The file of an unfinished
    // previous stream is discarded.
    void start();
    // One whole line, with or without its line end.
    Status decodeLine(std::string_view line);
    // Bytes as they arrive, in chunks of any size; lines end at LF.
    Status feed(std::string_view bytes);
    // The input ended: a last line without its line end is decoded. A stream
    // not finished by then fails (its file is discarded).
    Status endOfInput();
    // The stream ends here: an unfinished file is discarded.
    void abandon();

    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] bool fileOpen() const { return m_fileOpen; }

private:
    void fail();
    void flush();

    AttachmentSink& m_sink;
    Status m_status = Status::Running;
    bool m_fileOpen = false;
    std::string m_line;                  // feed: the line so far, at most kLineKept bytes
    std::array<char, 16384> m_buffer{};  // decoded bytes not yet written
    std::size_t m_buffered = 0;
};

// Watches the lines of a text part for uuencoded files: a begin line followed
// by a valid data line starts a file; its text leaves the stored message and
// the sink's "Attachment Converted: " line takes its place. A damaged or
// truncated file is a conversion error and is removed. The sink must outlive
// the scanner.
class UudecodeScanner {
public:
    explicit UudecodeScanner(AttachmentSink& sink);
    ~UudecodeScanner();  // removes a file still open
    UudecodeScanner(const UudecodeScanner&) = delete;
    UudecodeScanner& operator=(const UudecodeScanner&) = delete;

    // Offers one line (with its line end); claimed while a begin line has
    // been seen or a file is being decoded.
    [[nodiscard]] LineScan scanLine(std::string_view line);
    // The part ended; a file cut short is a conversion error and is removed.
    // 1, or negative when the stored message could not be written.
    [[nodiscard]] int endOfPart();

    // The sender's name from a begin line (at most 12 characters, without
    // the line end), or nothing when `line` is not a begin line.
    [[nodiscard]] static std::optional<std::string> beginLineName(std::string_view line);

private:
    enum class State { Idle, BeginSeen, Decoding };

    AttachmentSink& m_sink;
    UuDecoder m_decoder;
    State m_state = State::Idle;
    std::int64_t m_beginPosition = -1;
    std::string m_name;
};

// Uuencodes one file: `begin` writes a line break and "begin 600 NAME",
// `convert` the full lines of 45 bytes, `finish` the last line and the
// trailer. Output is appended to the strings given; every line ends in CR LF.
class UuencodeEncoder {
public:
    void begin(std::string_view name, std::string& output);
    void convert(std::string_view input, std::string& output);
    void finish(std::string& output);

private:
    static constexpr std::size_t kLineCharacters = 60;  // 45 bytes

    std::array<char, kLineCharacters> m_line{};  // the current line's characters
    std::size_t m_length = 0;                    // characters in the line so far
    std::uint8_t m_previous = 0;
};

}  // namespace nollex
