// links: nollex_mime nollex_core
// The MIME header parser on arbitrary bytes, fed whole and a byte at a time.
// What it stores must be the input as received (with the transfer-encoding
// rule off), and both feeds must agree. The texts made from it for people
// (encoded words decoded, RFC 2231 names put together, attachment names
// made safe) must be bounded, valid where promised and never a path.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/encoded_words.h"
#include "mime/attachment_files.h"
#include "mime/mime_header.h"

namespace {

struct Result {
    nollex::TokenKind kind;
    std::string stored;
    nollex::MimeHeader header;
};

Result Parse(std::string_view input, std::size_t piece, bool receiveAsText) {
    nollex::MemoryLineSource source(input, piece);
    nollex::StringMessageSink sink;
    Result r{nollex::TokenKind::EndOfInput, {}, nollex::createMimeHeader(0, sink)};
    r.kind = nollex::parseMimeHeader(r.header, source, sink, receiveAsText);
    r.stored = sink.data;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (bool asText : {true, false}) {
        Result whole = Parse(input, 0, asText);
        Result bytewise = Parse(input, 1, asText);
        if (whole.kind != bytewise.kind ||
            whole.header.contentType != bytewise.header.contentType ||
            whole.header.parameters.size() != bytewise.header.parameters.size()) {
            __builtin_trap();
        }
        if (whole.header.contentType.size() > nollex::MimeHeader::FieldLimit)
            __builtin_trap();
        for (const nollex::MimeParameter& parameter : whole.header.parameters) {
            if (parameter.value.size() > nollex::MimeHeader::ParameterValueLimit * 4 + 16)
                __builtin_trap();
        }
        if (const nollex::MimeParameter* name = nollex::AttachmentNameParameter(whole.header)) {
            std::string safe = nollex::SafeAttachmentName(name->value);
            if (safe.empty() || safe.size() > 255 || safe.find('/') != std::string::npos ||
                safe.find('\0') != std::string::npos || safe.front() == '.') {
                __builtin_trap();
            }
        }
        std::string readable = nollex::ReadableHeaderText(input, 63);
        if (readable.size() > 63 || readable.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
        if (!asText)
            continue;
        // Stored as received: the header is a prefix of the input; a header
        // the message ended in is the whole input and a closing blank line.
        if (whole.kind == nollex::TokenKind::EndOfHeader &&
            input.substr(0, whole.stored.size()) != whole.stored) {
            __builtin_trap();
        }
        if (whole.kind == nollex::TokenKind::EndOfMessage &&
            std::string_view(whole.stored).substr(0, input.size()) != input) {
            __builtin_trap();
        }
    }
    return 0;
}
