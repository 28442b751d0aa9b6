// links: nollex_mime nollex_core
// The uuencode scanner and decoder on hostile input: the input as the lines
// of a text part (after a begin line when the first byte is odd), and the
// decoder fed all at once and a byte at a time, which must agree.
#include <cstdint>
#include <string>
#include <string_view>

#include "codec_fuzz_support.h"
#include "mime/uuencode.h"

namespace {

using nollex::fuzz::CheckingSink;
using nollex::fuzz::Require;

std::string DecodeRaw(std::string_view text, std::size_t chunk) {
    CheckingSink sink;
    std::string result;
    {
        nollex::UuDecoder decoder(sink);
        Require(sink.open(nollex::AttachmentRequest{}) == 1);
        decoder.start();
        for (std::size_t i = 0; i < text.size(); i += chunk)
            decoder.feed(text.substr(i, chunk));
        result = std::to_string(static_cast<int>(decoder.endOfInput()));
        if (decoder.status() == nollex::UuDecoder::Status::Finished)
            sink.discard();
    }
    return result + "|" + sink.file + "|" + std::to_string(sink.discards);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text =
        (flags & 1) ? "begin 644 fuzz.bin\r\n" + std::string(rest) : std::string(rest);

    CheckingSink sink;
    nollex::fuzz::ScanLines(sink, text, 0);

    const std::string whole = DecodeRaw(rest, rest.size() + 1);
    Require(DecodeRaw(rest, 1) == whole);
    Require(DecodeRaw(rest, 1 + (flags >> 1)) == whole);
    return 0;
}
