// links: nollex_mime nollex_core
// Quoted-printable decoding is the same at once and in pieces; encoding any
// line and decoding it gives the line back, in lines of at most 76 characters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/quoted_printable.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nollex::QuotedPrintableDecoder;
    using nollex::QuotedPrintableEncoder;
    const std::string input(reinterpret_cast<const char*>(data), size);

    QuotedPrintableDecoder whole;
    std::string out(size, '\0');
    std::size_t written = 0;
    int errors = whole.convert(input.data(), size, out.data(), written);
    Require(written <= size);
    out.resize(written);

    QuotedPrintableDecoder bytewise;
    std::string joined;
    int byteErrors = 0;
    for (char c : input) {
        char o = 0;
        std::size_t n = 0;
        byteErrors += bytewise.convert(&c, 1, &o, n);
        joined.append(&o, n);
    }
    Require(joined == out);
    Require(byteErrors == errors);

    // The encoder takes one line at a time: strip line breaks from the input
    // and send it as one line.
    std::string line;
    for (char c : input) {
        if (c != '\r' && c != '\n')
            line += c;
    }
    line += "\r\n";
    QuotedPrintableEncoder encoder;
    std::string encoded(QuotedPrintableEncoder::MaxOutput(line.size()), '\0');
    std::size_t e = 0;
    encoder.convert(line.data(), line.size(), encoded.data(), e);
    Require(e <= encoded.size());
    encoded.resize(e);
    std::size_t start = 0;
    while (start < encoded.size()) {
        std::size_t end = encoded.find("\r\n", start);
        Require(end != std::string::npos && end - start <= 76);
        start = end + 2;
    }
    QuotedPrintableDecoder back;
    std::string decoded(encoded.size(), '\0');
    std::size_t d = 0;
    Require(back.convert(encoded.data(), encoded.size(), decoded.data(), d) == 0);
    decoded.resize(d);
    Require(decoded == line);
    return 0;
}
