#pragma once
// The seam between the inline attachment decoders (BinHex, uuencode) and the
// part being stored. The text handler of the incoming decoder implements
// AttachmentSink; the decoders never touch a file or a path themselves.
//
// A decoder hands the sender's file name exactly as it came (bounded by the
// format) to `open`, which applies the naming rules, the [Mappings]
// extension and the attachment directory, and creates the file or declines.
// While a file is open the decoder writes its bytes with `write`; at the end
// it either `keep`s the file (complete and correct) or `discard`s it (damaged
// or cut short: nothing half-decoded stays behind).
//
// The text handler of a part makes one BinHexScanner and one UudecodeScanner
// over its sink and offers them every line: first to the BinHex scanner
// (unless the uuencode scanner claimed the previous line), then, when BinHex
// did not claim it, to the uuencode scanner (as an empty line when BinHex
// said not to store it). The line is stored when neither said not to. At the
// end of the part it calls endOfPart() on both; a scanner destroyed without
// that (the body failed) removes a file still open without a word.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nollex {

enum class AttachmentSource {
    BinHex,    // the Macintosh type and creator are known
    Uuencode,  // the extension comes from the part's MIME header, if any
};

struct AttachmentRequest {
    AttachmentSource source = AttachmentSource::Uuencode;
    std::string name;  // the sender's name, raw: it may hold any byte
    // BinHex only: the Macintosh codes, 4 bytes each as received.
    std::array<char, 4> macType{};
    std::array<char, 4> creator{};
    // The progress total, in the characters of encoded text still expected;
    // 0 when unknown (the sink then uses its own estimate of the part).
    std::int64_t progressTotal = 0;
};

class AttachmentSink {
public:
    virtual ~AttachmentSink() = default;

    // The stored message. `outputPosition` is where the next stored line will
    // begin (bytes waiting in a write buffer included); `cutOutput` truncates
    // the stored message back to such a position. 1, or negative on failure.
    [[nodiscard]] virtual std::int64_t outputPosition() = 0;
    [[nodiscard]] virtual int cutOutput(std::int64_t position) = 0;

    // Opens the attachment file and its progress display. 1 when a file is
    // open; 0 when there is none (the user cancelled or the file could not be
    // created; the sink has said so if needed): the encoded text then stays
    // in the message.
    [[nodiscard]] virtual int open(const AttachmentRequest& request) = 0;
    // Appends decoded bytes to the open file: 1, or negative when the write
    // failed (already reported by the file layer).
    [[nodiscard]] virtual int write(std::span<const char> bytes) = 0;
    // The file is complete: close it (flushed and synced), leave its
    // "Attachment Converted: " line in the stored message and close the
    // progress display. 1; 0 when the file could not be completed (reported
    // by the file layer; the sink has removed it and the decoder counts a
    // conversion error); negative when the stored message could not be
    // written.
    [[nodiscard]] virtual int keep() = 0;
    // The data was damaged or ended early: close the progress display,
    // close the file and remove it.
    virtual void discard() = 0;

    // A conversion error: show `message` with ErrorAlert unless it is empty,
    // and count one decode error for the message.
    virtual void conversionError(std::string_view message) = 0;
    // Advances the attachment progress display by `count` characters.
    virtual void advanceProgress(std::int64_t count) { (void)count; }
};

// What an inline scanner decided about one line of a text part.
struct LineScan {
    bool claimed = false;  // the line belongs to this scanner: later scanners don't see it
    bool store = true;     // false: nothing of the line goes into the stored message
    bool failed = false;   // writing the stored message failed: the body fails
};

}  // namespace nollex
