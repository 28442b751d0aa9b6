// links: nollex_mime nollex_core
// Base64 decoding must give the same bytes and errors whether the input comes
// at once or in pieces, in place or not; encoding then decoding gives the
// input back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/base64.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nollex::Base64Decoder;
    using nollex::Base64Encoder;
    const std::string input(reinterpret_cast<const char*>(data), size);

    Base64Decoder whole;
    std::string out(size, '\0');
    std::size_t written = 0;
    int errors = whole.convert(input.data(), size, out.data(), written);
    Require(written <= size);
    out.resize(written);

    // Pieces whose sizes come from the input itself.
    Base64Decoder pieces;
    std::string joined;
    int pieceErrors = 0;
    std::size_t at = 0;
    std::size_t step = size ? 1 + data[0] % 7 : 1;
    while (at < size) {
        std::size_t chunk = std::min(step, size - at);
        std::string piece = input.substr(at, chunk);
        std::size_t n = 0;
        pieceErrors += pieces.convert(piece.data(), chunk, piece.data(), n);
        Require(n <= chunk);
        joined.append(piece, 0, n);
        at += chunk;
        step = step % 5 + 1;
    }
    Require(joined == out);
    Require(pieceErrors == errors);

    Base64Encoder encoder;
    std::string encoded(Base64Encoder::MaxOutput(size) + 6, '\0');
    std::size_t e = 0, tail = 0;
    encoder.convert(input.data(), size, encoded.data(), e);
    Require(e <= Base64Encoder::MaxOutput(size));
    encoder.finishBase64(encoded.data() + e, tail);
    encoded.resize(e + tail);
    Require(nollex::decodeBase64Text(encoded) == input);
    return 0;
}
