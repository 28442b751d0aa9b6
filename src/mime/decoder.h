#pragma once
// The incoming MIME decoder. The mail check has parsed and stored the
// message header (mime_header.h); decodeBody reads the rest of the message
// line by line from the same LineSource, follows its MIME structure (nested
// multiparts, digests, encapsulated messages, AppleSingle/AppleDouble),
// undoes base64 and quoted-printable, converts rich text, stores text in the
// MessageSink and attachments in files of their own, each replaced by an
// "Attachment Converted: " line. Inline BinHex and uuencode in text parts are
// found by their scanners (binhex.h, uuencode.h) through an AttachmentSink.
//
// One pass, one line held: the only correction to what was stored is
// cutting the sink back to an earlier position. Memory does not grow with
// the size of the message (a nesting limit bounds the open parts).
//
// The caller sets the store's separator test on the sink
// (MessageSink::setSeparatorTest) so that decoded text can never pose as a
// message separator. The mail check, per message:
//
//   FileMessageSink sink(inFile);            // after the envelope line
//   sink.setSeparatorTest(IsSeparatorLine);
//   MimeHeader header = createMimeHeader(size, sink);
//   TokenKind end = parseMimeHeader(header, source, sink, raw);
//   // EndOfHeader: decode the body. EndOfMessage: the message has no body;
//   // its header is stored complete. EndOfInput: failed.
//   ReceiveState state;
//   state.receiveAsText = raw;
//   state.attachments = AttachmentOptionsFromSettings();
//   state.messageSize = size;
//   BodyResult result = decodeBody(header, source, sink, state);
//   // then state.decodeErrors, state.attachmentsSaved (summary flag 0x8000)

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/attachment_files.h"
#include "mime/message_sink.h"
#include "mime/mime_header.h"

namespace nollex {

enum class BodyResult {
    NextPart = 1,    // a delimiter line of the parent was read
    LastPart = 2,    // the parent's closing delimiter line was read
    EndOfBody = 3,   // the message ended
    BodyFailed = 4,  // the source or a write failed (reported), or a part header failed
};

// Per received message; the mail check keeps it and reads it afterwards.
struct ReceiveState {
    // Store everything as received: no decoding, no files, no inline BinHex
    // or uuencode, no rich-text conversion.
    bool receiveAsText = false;
    AttachmentOptions attachments;  // AttachmentOptionsFromSettings() normally
    std::int32_t messageSize = 0;   // as the server reported it, for the progress display

    // Told the path of every attachment file the moment it has been created,
    // before any data goes into it, so that a journal can name the file even
    // when the process dies while writing it. May be empty.
    std::function<void(const std::string& path)> fileCreated;

    // Results.
    std::int32_t decodeErrors = 0;            // non-zero: the user is asked
    std::int64_t attachmentLinePosition = 0;  // of the last "Attachment Converted: " line
    int attachmentsSaved = 0;                 // non-zero: summary flag 0x8000
    // Every attachment file written for this message that is still on disk,
    // in the order they were created (a file the decoder removed again, being
    // damaged or superseded, is no longer listed). A message that is not kept
    // as decoded must take these with it: RemoveReceivedFiles.
    std::vector<std::string> filesWritten;
};

// Removes every file of `state.filesWritten` and empties the list (the
// message they belonged to is not kept, or is kept as text). Returns the
// number of files that could not be removed (they are traced).
int RemoveReceivedFiles(ReceiveState& state);

// Decodes the body that follows `header` (already parsed with
// parseMimeHeader, EndOfHeader). BodyFailed is a failed message; every other
// result is success.
[[nodiscard]] BodyResult decodeBody(MimeHeader& header, LineSource& source, MessageSink& sink,
                                    ReceiveState& state);

// 0: `line` is not a delimiter line of `delimiter`; 1: a delimiter line;
// 2: the closing one. The line begins with the delimiter (case significant),
// then, for the closing one, two hyphens, then its line break and nothing else.
[[nodiscard]] int delimiterKind(std::string_view line, std::string_view delimiter);

}  // namespace nollex
