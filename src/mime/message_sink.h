#pragma once
// The two ends of a received message: the LineSource it is read from (the POP
// reader hands over the message line by line, already un-stuffed) and the
// MessageSink it is stored into (the In mailbox's message file, being
// appended). The header parser and the body decoder never hold more than a
// line; the only correction they make to what was stored is cutting the
// sink back to an earlier position.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nollex {

class BufferedFile;

class LineSource {
public:
    virtual ~LineSource() = default;
    // Fills `buffer` with the next line of the message, its line break
    // included, and returns its length. A line longer than `room` arrives in
    // pieces of at most `room` bytes (only the last piece ends in LF). 0 at the
    // end of the message (the "." line, already removed); negative on a
    // connection error (already reported).
    [[nodiscard]] virtual int readLine(char* buffer, std::size_t room) = 0;
    // Whole lines in bulk, for data decoded as one stream whatever its line
    // breaks: as many complete lines as the source has at hand, at most
    // `most` bytes, none beginning with a byte of `refusedFirst`, taken at
    // once. They are the bytes readLine would have given, and the view lasts
    // until the next call. Empty when the next line has to come through
    // readLine; a source that has no bulk form always answers so.
    [[nodiscard]] virtual std::string_view takeLines(std::size_t most,
                                                     std::string_view refusedFirst) {
        (void)most;
        (void)refusedFirst;
        return {};
    }
};

// A LineSource over bytes held in memory (tests, benchmarks, fuzzers): lines
// end after each LF; the bytes after the last LF are a final line.
class MemoryLineSource : public LineSource {
public:
    // With Bulk::Offered, takeLines hands out the complete lines in view,
    // at most `maxPiece` bytes at a time when that is set.
    enum class Bulk { Refused, Offered };
    explicit MemoryLineSource(std::string_view bytes, std::size_t maxPiece = 0,
                              Bulk bulk = Bulk::Refused)
        : m_bytes(bytes), m_maxPiece(maxPiece), m_bulk(bulk) {}
    [[nodiscard]] int readLine(char* buffer, std::size_t room) override;
    [[nodiscard]] std::string_view takeLines(std::size_t most,
                                             std::string_view refusedFirst) override;

private:
    std::string_view m_bytes;
    std::size_t m_position = 0;
    std::size_t m_maxPiece;  // > 0: never more than this many bytes per call
    Bulk m_bulk;
    bool m_atLineStart = true;
};

// The test of the message store that a line would start a new message (the
// line without its line break). Received text that passes it is stored with
// ">" in front.
using SeparatorTest = std::function<bool(std::string_view line)>;

// Where a received message is stored. Besides plain writes it offers the
// guarded text writes of the body decoder:
// - a line of received text that the separator test accepts, or that begins
//   like the "Attachment Converted: " line (ignoring case), gets ">" in front,
//   so a sender can neither split the mailbox nor forge a converted-attachment
//   line (only noteConvertedAttachment writes those, through `write`);
// - the final line break of a text chunk can be held back, so that a part's
//   last line break, which belongs to the following delimiter line, is
//   dropped without cutting the file.
// Every other operation first writes what is held back.
class MessageSink {
public:
    virtual ~MessageSink() = default;

    // Results: 1, or negative when the write failed (the backend reports).
    [[nodiscard]] int write(std::string_view bytes);
    enum class HoldBreak { No, Yes };
    [[nodiscard]] int writeText(std::string_view text, HoldBreak hold);
    // Forgets a held-back line break (it belonged to a delimiter line).
    // Returns whether there was one.
    bool dropHeldBreak();
    // The logical write position (bytes still buffered included).
    [[nodiscard]] std::int64_t position();
    // Discards everything from `position` on; writing continues there.
    [[nodiscard]] int truncateTo(std::int64_t position);
    // Writes CR LF unless the stored text ends with a line feed.
    [[nodiscard]] int ensureNewline();
    // Writes what is held back.
    [[nodiscard]] int flush();

    void setSeparatorTest(SeparatorTest test) { m_separatorTest = std::move(test); }

protected:
    // The backend: bytes written or negative; the current length; cut back;
    // the byte just before `position` (-1 when there is none or it cannot be read).
    [[nodiscard]] virtual std::int64_t backendWrite(const char* bytes, std::size_t count) = 0;
    [[nodiscard]] virtual std::int64_t backendPosition() = 0;
    [[nodiscard]] virtual int backendTruncate(std::int64_t position) = 0;
    [[nodiscard]] virtual int backendByteBefore(std::int64_t position) = 0;

private:
    [[nodiscard]] int rawWrite(std::string_view bytes);
    [[nodiscard]] int writeGuardedHead();
    [[nodiscard]] bool atLineStart() const { return m_lastByte < 0 || m_lastByte == '\n'; }

    SeparatorTest m_separatorTest;
    std::string m_heldBreak;  // "\r\n" or "\n" held back by writeText
    std::string m_head;       // the start of a text line not yet judged
    int m_lastByte = -1;      // of the stored text (-1: nothing before)
};

// A sink over a string (tests, benchmarks, fuzzers).
class StringMessageSink : public MessageSink {
public:
    std::string data;
    bool failWrites = false;  // every write fails (for failure tests)

protected:
    std::int64_t backendWrite(const char* bytes, std::size_t count) override;
    std::int64_t backendPosition() override { return static_cast<std::int64_t>(data.size()); }
    int backendTruncate(std::int64_t position) override;
    int backendByteBefore(std::int64_t position) override;
};

// A sink over an open BufferedFile (the In mailbox's message file).
class FileMessageSink : public MessageSink {
public:
    explicit FileMessageSink(BufferedFile& file) : m_file(file) {}

protected:
    std::int64_t backendWrite(const char* bytes, std::size_t count) override;
    std::int64_t backendPosition() override;
    int backendTruncate(std::int64_t position) override;
    int backendByteBefore(std::int64_t position) override;

private:
    BufferedFile& m_file;
};

}  // namespace nollex
