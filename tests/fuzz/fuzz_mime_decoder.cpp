// links: nollex_mime nollex_core
// The whole incoming decoder (header, body, attachments into files) on
// arbitrary bytes, fed whole and a byte at a time: both must store the same,
// decoded and received as text.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "mime/decoder.h"

namespace {

const std::string& AttachmentDirectory() {
    static const std::string directory = [] {
        char pattern[] = "/tmp/nollex-fuzz-mime-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();  // never clean a directory not made here
        return std::string(pattern) + "/";
    }();
    return directory;
}

void RemoveAttachments() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(AttachmentDirectory(), error)) {
        std::filesystem::remove_all(entry.path(), error);
    }
}

std::string Receive(std::string_view message, std::size_t piece, bool asText) {
    nollex::MemoryLineSource source(message, piece);
    nollex::StringMessageSink sink;
    sink.setSeparatorTest([](std::string_view line) { return line.starts_with("From ?"); });
    nollex::MimeHeader header =
        nollex::createMimeHeader(static_cast<std::int32_t>(message.size()), sink);
    nollex::TokenKind kind = nollex::parseMimeHeader(header, source, sink, asText);
    if (kind == nollex::TokenKind::EndOfHeader) {
        nollex::ReceiveState state;
        state.receiveAsText = asText;
        state.attachments = {true, AttachmentDirectory(), {}};
        (void)nollex::decodeBody(header, source, sink, state);
    }
    RemoveAttachments();
    return sink.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    for (bool asText : {false, true}) {
        if (Receive(message, 0, asText) != Receive(message, 1, asText))
            __builtin_trap();
    }
    return 0;
}
