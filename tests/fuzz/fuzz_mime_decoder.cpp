// links: nollex_mime nollex_core
// The whole incoming decoder (header, body, attachments into files) on
// arbitrary bytes, fed whole, a byte at a time and with runs of lines handed
// out at once: all must store the same and write the same files, decoded
// and received as text.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// Appends the files written (their names in order of creation and their
// bytes) to `out` and removes them.
void TakeAttachments(const std::vector<std::string>& written, std::string& out) {
    for (const std::string& path : written) {
        out += '\0';
        out += path;
        out += '\0';
        std::ifstream file(path, std::ios::binary);
        out.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(AttachmentDirectory(), error)) {
        std::filesystem::remove_all(entry.path(), error);
    }
}

std::string Receive(std::string_view message, std::size_t piece, bool asText,
                    nollex::MemoryLineSource::Bulk bulk) {
    nollex::MemoryLineSource source(message, piece, bulk);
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
        std::string stored = sink.data + "\0" + std::to_string(state.decodeErrors);
        TakeAttachments(state.filesWritten, stored);
        return stored;
    }
    TakeAttachments({}, sink.data);
    return sink.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    using Bulk = nollex::MemoryLineSource::Bulk;
    for (bool asText : {false, true}) {
        const std::string whole = Receive(message, 0, asText, Bulk::Refused);
        if (whole != Receive(message, 1, asText, Bulk::Refused) ||
            whole != Receive(message, 0, asText, Bulk::Offered) ||
            whole != Receive(message, 5, asText, Bulk::Offered)) {
            __builtin_trap();
        }
    }
    return 0;
}
