#pragma once
// Outgoing MIME: everything of a message being sent that depends on its
// content. The fixed header lines in their order, the MIME declaration and
// the text part's charset and transfer encoding, the body with its word wrap,
// the attachments as MIME parts (base64, uuencode) or BinHex, and the SMTP
// line rules (a leading dot doubled, no line longer than 995 characters).
//
// The writer knows nothing of the network: it writes through an
// OutgoingSink (a connection's buffered write when sending, a string in
// tests and when the exact size is wanted).
//
// What goes out, in order:
//   Return-Receipt-To, X-Sender, X-Mailer, Mime-Version, Content-Type
//   (multipart/mixed or text/plain; charset="us-ascii" or "utf-8"),
//   Content-Transfer-Encoding (8-bit text only), X-Priority (not normal),
//   Date, Message-ID, To, From, Subject, Cc, Bcc (through POP only),
//   X-Attachments; an empty line; the text part, each attachment, the
//   signature part, the closing delimiter.
//
// Every header value is made one line first (CR and LF become spaces), so
// no field text can start a header line of its own. Non-ASCII in Subject and
// in the display names of address lines goes out as RFC 2047 encoded words;
// an attachment name that is not plain ASCII or holds '"', ';', '\' or a
// control character is written as RFC 2231 parameters (name*, filename*).
//
// Results: 1 success, -1 failure (a write failure was reported by the sink;
// a file error by this writer).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/attachment_files.h"

namespace nollex {

class OutgoingSink {
public:
    virtual ~OutgoingSink() = default;
    // 1, or negative when the bytes could not be written (reported there).
    [[nodiscard]] virtual int write(std::string_view bytes) = 0;
};

class StringSink final : public OutgoingSink {
public:
    [[nodiscard]] int write(std::string_view bytes) override {
        text.append(bytes);
        return 1;
    }
    std::string text;
};

// Counts the bytes without keeping them (the exact size of a message).
class CountingSink final : public OutgoingSink {
public:
    [[nodiscard]] int write(std::string_view bytes) override {
        count += static_cast<std::int64_t>(bytes.size());
        return 1;
    }
    std::int64_t count = 0;
};

// Summary flag bits the writer reads (the same values as the summary's).
namespace outflag {
constexpr std::uint16_t WordWrap = 0x0004;
constexpr std::uint16_t TextAsDocument = 0x0020;
constexpr std::uint16_t QuotedPrintable = 0x0080;
constexpr std::uint16_t Mime = 0x0100;
constexpr std::uint16_t Uuencode = 0x0200;
}  // namespace outflag

enum class OutgoingEncoding { BinHex, Mime, Uuencode };
// MIME wins when both bits are set.
[[nodiscard]] OutgoingEncoding EncodingOfFlags(std::uint16_t flags);

// One message as it is sent. Address fields hold the expanded lists.
struct OutgoingMessage {
    std::string to, from, subject, cc, bcc;
    std::string attachments;  // paths, each followed by ';'
    std::string body;         // CR LF lines
    std::string signature;    // the whole signature file, or empty
    std::uint16_t flags = 0;
    std::uint16_t priority = 3;
    std::string returnReceiptTo;  // bare address; empty: no receipt asked
    std::string xSender;          // the X-Sender value; empty: no line
    std::string mailer;           // the whole X-Mailer line (without CR LF)
    std::string dateLine;         // the whole Date line, or empty when unknown
    std::string messageId;        // "<...>", or empty
    std::string inReplyTo;        // a reply's threading lines, or empty
    std::string references;
    bool includeBcc = false;        // sending through POP: the server needs it
    std::int64_t boundarySeed = 0;  // the sending time, for the boundary text
};

struct OutgoingOptions {
    bool fixCurlyQuotes = true;
    // The server takes 8-bit bodies (8BITMIME); otherwise 8-bit text is
    // always quoted-printable.
    bool eightBitTransport = true;
    MappingTable mappings;
    // Progress: bytes of body or file handled, and the name of an
    // attachment about to be sent.
    std::function<void(std::int64_t)> advance;
    std::function<void(const std::string&)> attachmentStarted;
};

// ---- Pieces, exposed for the tests -----------------------------------------

// 8-bit test: a byte of 127 or above, not counting the UTF-8 curly quotes
// (U+2018, U+2019, U+201C, U+201D) while they are being fixed.
[[nodiscard]] bool HasEightBit(std::string_view text, bool fixCurlyQuotes);
// A line (between line ends) of 1000 characters or more.
[[nodiscard]] bool HasLongLine(std::string_view text);
// Straight quotes in place of the UTF-8 curly ones.
[[nodiscard]] std::string FixCurlyQuotes(std::string_view text);
// A header value as one line: CR LF, CR and LF become a space.
[[nodiscard]] std::string UnfoldHeaderValue(std::string_view value);
// "Subject: " + the value, non-ASCII as encoded words, folded below 78 columns.
[[nodiscard]] std::string EncodedHeaderLine(std::string_view label, std::string_view value);
// An address list as the To, Cc or Bcc line: the pieces (split at commas
// outside quotes and parentheses) joined by ", ", display names with
// non-ASCII encoded, folded after a comma before 78 columns.
[[nodiscard]] std::string AddressHeaderLine(std::string_view label, std::string_view addresses);
// The pieces of an address list, each trimmed (empty pieces dropped).
[[nodiscard]] std::vector<std::string> SplitAddressList(std::string_view addresses);
// `name="value"` or, for a value that needs it, `name*=utf-8''%XX...`.
[[nodiscard]] std::string MimeParameter(std::string_view name, std::string_view value);

// Attachment kinds (`classifyAttachment`): -1 unreadable, 0 binary, 1 7-bit
// text, 2 8-bit UTF-8 text; for BinHex with text-as-document, 1 + the number
// of CR LF pairs.
struct AttachmentClass {
    int kind = -1;
    std::int64_t size = 0;
    std::int64_t lineBreaks = 0;  // CR LF pairs
    bool longLines = false;
    MappingQuery query;  // Macintosh and MIME types, defaults filled in
};
[[nodiscard]] AttachmentClass ClassifyAttachment(const std::string& path, std::uint16_t flags,
                                                 const MappingTable& mappings);

// The writer for one message.
class OutgoingWriter {
public:
    OutgoingWriter(OutgoingSink& sink, const OutgoingMessage& message,
                   const OutgoingOptions& options);

    // The whole message, header and body (without the end-of-data line).
    [[nodiscard]] int writeMessage();

    // The parts, in the order writeMessage uses them.
    [[nodiscard]] int writeHeader();
    [[nodiscard]] int writeBody();

    // The line writer for body text and attachment data: a dot at the start
    // of a line doubled, lines cut at 995 characters. The column carries
    // over between calls.
    [[nodiscard]] int writeLines(std::string_view data);
    [[nodiscard]] int writeRaw(std::string_view data);

    // The boundary delimiter line (CR LF "--" parameter), empty when the
    // message has no attachments.
    [[nodiscard]] const std::string& boundary() const { return m_boundary; }
    // Whether the last byte written ended a line (the end-of-data line then
    // needs no line break of its own).
    [[nodiscard]] bool atLineStart() const { return m_column == 0; }

private:
    [[nodiscard]] int writeBodyText(std::string_view text, bool encodeQP);
    [[nodiscard]] int sendAttachment(const std::string& path);
    [[nodiscard]] int writeAttachmentPart(const std::string& path, const AttachmentClass& file);
    [[nodiscard]] int writeBinHexPart(const std::string& path, const AttachmentClass& file);
    [[nodiscard]] int writeFileData(const std::string& path, int kind, bool encodeQP,
                                    OutgoingEncoding encoding);
    [[nodiscard]] bool needsEightBit(std::string_view text1, std::string_view text2,
                                     bool force8bit) const;

    OutgoingSink& m_sink;
    const OutgoingMessage& m_message;
    const OutgoingOptions& m_options;
    std::string m_boundary;
    int m_bodyEncoding = 0;  // 0 7-bit, 1 quoted-printable, 2 8bit (a message without parts)
    std::size_t m_column = 0;
};

}  // namespace nollex
