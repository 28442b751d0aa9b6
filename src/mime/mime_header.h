#pragma once
// The MIME header parser. It reads the header of a message (or of a body
// part) from a LineSource, copies it byte for byte into the MessageSink, and
// records what the body decoder needs: content type and subtype with their
// parameters, transfer encoding, disposition, whether the header declares
// MIME, and the Status, Subject and From values the caller shows.
//
// Parsing is streaming: one input line and one token are held, never the
// header. The only exception is a Content-Transfer-Encoding field naming
// base64 or quoted-printable, which is held back (bounded) until the end of
// the header: the body will be stored decoded, so the field is dropped when
// the header turns out to be MIME, and written back (at the end of the
// header) when it does not, because then the body stays encoded.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "mime/message_sink.h"

namespace nollex {

struct MimeParameter {
    std::string name;   // at most MimeHeader::FieldLimit characters
    std::string value;  // at most MimeHeader::ParameterValueLimit characters
    // Put together from RFC 2231 sections ("name*", "name*0*", ...): the
    // value is UTF-8 as the sender meant it.
    bool extended = false;
};

enum class TokenKind : std::uint8_t {
    Whitespace = 0,
    Atom = 1,
    QuotedString = 2,
    RestOfLine = 3,
    DomainLiteral = 4,
    Comment = 5,
    Special = 6,
    EndOfHeader = 7,   // the blank line that ends the header was read
    EndOfMessage = 8,  // the message ended inside the header
    EndOfInput = 9,    // the line source or a write failed
};

struct MimeHeader {
    static constexpr std::size_t FieldLimit = 31;
    // Subject and From values, raw (encoded words are decoded for display).
    static constexpr std::size_t TextValueLimit = 254;
    // A token holds at most 254 characters; a longer parameter value is put
    // together from its pieces up to this length (the rest is dropped).
    static constexpr std::size_t ParameterValueLimit = 1024;
    // Parameters past this many are not recorded (a header is read as it
    // comes, so a hostile one must not make memory grow without end).
    static constexpr std::size_t ParameterLimit = 64;

    std::int32_t bytesRemaining = 0;  // estimate for the progress display
    std::vector<MimeParameter> parameters;
    std::string contentType;     // default "text"
    std::string contentSubtype;  // default "plain"
    std::string transferEncoding;
    std::string statusValue, subjectValue, fromValue;
    std::int64_t headerStart = 0;  // sink position of the header's first byte
    std::int64_t headerEnd = 0;    // sink position just after the blank line
    // The Content-Transfer-Encoding field left out of the stored header
    // because the body was to be stored decoded, as received: a part that is
    // stored encoded after all gets it back.
    std::string leftOutFields;
    bool onlyMimeFields = true;
    bool isMime = false;
    bool isPartial = false;

    // The first parameter whose name equals `name` ignoring ASCII case.
    [[nodiscard]] const MimeParameter* findParameter(std::string_view name) const;
    [[nodiscard]] const MimeParameter* findParameter(Str name) const;
    void addParameter(std::string_view name, std::string_view value);
    // Replaces the first parameter of that name, or adds it.
    void setParameter(std::string_view name, std::string_view value);
};

// The parameter that names an attached file: "name", else "filename"; but a
// "filename" sent the modern way (RFC 2231) wins over a plain "name", which
// is then most often an ASCII stand-in for old readers. None when neither
// has a value.
[[nodiscard]] const MimeParameter* AttachmentNameParameter(const MimeHeader& header);

// A header with the defaults; headerStart and headerEnd at the sink's position.
[[nodiscard]] MimeHeader createMimeHeader(std::int32_t bytesRemaining, MessageSink& sink);

// Where the header stands: the message's own header, or the header of a
// body part (which is MIME whether or not it says so).
enum class HeaderPlace { Message, BodyPart };

// Parses one header. `receiveAsText` stores everything as received (the
// Content-Transfer-Encoding field is never left out). Returns EndOfHeader on
// success. EndOfMessage means the message ended before the blank line: what
// was read is stored, followed by a blank line, so the stored header is
// complete. EndOfInput means the source or the sink failed; what was written
// stays in the sink for the caller to cut.
[[nodiscard]] TokenKind parseMimeHeader(MimeHeader& header, LineSource& source, MessageSink& sink,
                                        bool receiveAsText,
                                        HeaderPlace place = HeaderPlace::Message);

// Keyword helpers shared by the decoder: `text` equals the string ignoring case.
[[nodiscard]] bool EqualsKeyword(std::string_view text, Str keyword);

}  // namespace nollex
