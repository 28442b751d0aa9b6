// links: nollex_mime nollex_core
// The BinHex scanner and decoder on hostile input. The first byte chooses
// the form: the rest as text lines, or as the decoded bytes of a stream
// (run-length codes included) that are encoded here, optionally with the
// header and data CRCs made right so the decoder gets past them. The
// decoder fed all at once and a byte at a time must agree.
#include <cstdint>
#include <string>
#include <string_view>

#include "codec_fuzz_support.h"
#include "mime/binhex.h"

namespace {

using nollex::fuzz::CheckingSink;
using nollex::fuzz::Require;

constexpr std::string_view kAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

std::string Stream(std::string_view bytes) {
    std::string chars = ":";
    unsigned bits = 0;
    int count = 0;
    for (char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            chars.push_back(kAlphabet[(bits >> count) & 63]);
        }
    }
    if (count > 0)
        chars.push_back(kAlphabet[(bits << (6 - count)) & 63]);
    chars.push_back(':');
    std::string text = "(This file must be converted with BinHex 4.0)\r\n";
    for (std::size_t i = 0; i < chars.size(); i += 64)
        text += chars.substr(i, 64) + "\r\n";
    return text;
}

void PatchCrc(std::string& bytes, std::size_t from, std::size_t to) {
    if (to + 2 > bytes.size())
        return;
    const std::uint16_t crc = nollex::binHexCrc(0, std::string_view(bytes).substr(from, to - from));
    bytes[to] = static_cast<char>(crc >> 8);
    bytes[to + 1] = static_cast<char>(crc & 0xFF);
}

std::string DecodeRaw(std::string_view chars, std::size_t chunk) {
    CheckingSink sink;
    std::string result;
    {
        nollex::BinHexDecoder decoder(sink);
        decoder.reset();
        for (std::size_t i = 0; i < chars.size(); i += chunk)
            decoder.feed(chars.substr(i, chunk));
        result = std::to_string(static_cast<int>(decoder.status())) + decoder.errorMessage() +
                 decoder.header().name;
    }
    return result + "|" + sink.file + "|" + std::to_string(sink.discards);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text = rest;
    if (flags & 1) {
        if ((flags & 2) && !rest.empty()) {
            const std::size_t headerEnd = 1 + static_cast<unsigned char>(rest[0]) + 1 + 18;
            PatchCrc(rest, 0, headerEnd);
            if ((flags & 4) && headerEnd + 2 <= rest.size()) {
                const auto* length =
                    reinterpret_cast<const unsigned char*>(rest.data()) + headerEnd - 8;
                const std::size_t dataLength =
                    std::size_t{length[0]} << 24 | length[1] << 16 | length[2] << 8 | length[3];
                if (dataLength <= rest.size())
                    PatchCrc(rest, headerEnd + 2, headerEnd + 2 + dataLength);
            }
        }
        text = Stream(rest);
    }
    const std::size_t piece = (flags >> 3) == 0 ? 0 : 28 + (flags >> 3) * 4;

    CheckingSink sink;
    nollex::fuzz::ScanLines(sink, text, piece);

    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const std::string_view chars = std::string_view(text).substr(colon + 1);
        const std::string whole = DecodeRaw(chars, chars.size() + 1);
        Require(DecodeRaw(chars, 1) == whole);
    }
    return 0;
}
