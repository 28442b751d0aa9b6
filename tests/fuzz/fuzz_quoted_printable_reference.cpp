// links: nollex_mime nollex_core
// The quoted-printable codecs against the plain byte-at-a-time codecs they
// replaced (qp_reference.h): for any input, cut into chunks at any places,
// both give the same bytes, the same errors and the same state afterwards.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/quoted_printable.h"
#include "qp_reference.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the chunk sizes, the rest is the input.
    const unsigned seed = data[0];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto chunkAt = [&](std::size_t at) {
        return 1 + (seed * 31 + at * 7) % (seed % 2 == 0 ? 97 : 5);
    };

    nollex::QuotedPrintableDecoder fast;
    nollex::reference::QuotedPrintableDecoder slow;
    nollex::QuotedPrintableEncoder fastEncoder;
    nollex::reference::QuotedPrintableEncoder slowEncoder;
    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t n = std::min(chunkAt(at), input.size() - at);
        // Decoding in place, as the body decoder does.
        std::string inPlace(input, at, n);
        std::string expected(n, '\0');
        std::size_t a = 0, c = 0;
        int errorsA = fast.convert(inPlace.data(), n, inPlace.data(), a);
        int errorsC = slow.convert(input.data() + at, n, expected.data(), c);
        Require(errorsA == errorsC && a == c && inPlace.compare(0, a, expected, 0, c) == 0);

        std::string encoded(nollex::QuotedPrintableEncoder::MaxOutput(n), '\0');
        std::string reference(encoded.size(), '\0');
        std::size_t e = 0, r = 0;
        fastEncoder.convert(input.data() + at, n, encoded.data(), e);
        slowEncoder.convert(input.data() + at, n, reference.data(), r);
        Require(e == r && encoded.compare(0, e, reference, 0, r) == 0);
        at += n;
    }
    // The same into a separate buffer, all at once.
    nollex::QuotedPrintableDecoder whole;
    nollex::reference::QuotedPrintableDecoder wholeSlow;
    std::string out(input.size(), '\0'), expected(input.size(), '\0');
    std::size_t a = 0, c = 0;
    Require(whole.convert(input.data(), input.size(), out.data(), a) ==
            wholeSlow.convert(input.data(), input.size(), expected.data(), c));
    Require(a == c && out.compare(0, a, expected, 0, c) == 0);
    // And encoded all at once, where whole lines are in view.
    nollex::QuotedPrintableEncoder wholeEncoder;
    nollex::reference::QuotedPrintableEncoder wholeSlowEncoder;
    std::string encoded(nollex::QuotedPrintableEncoder::MaxOutput(input.size()), '\0');
    std::string reference(encoded.size(), '\0');
    std::size_t e = 0, r = 0;
    wholeEncoder.convert(input.data(), input.size(), encoded.data(), e);
    wholeSlowEncoder.convert(input.data(), input.size(), reference.data(), r);
    Require(e == r && encoded.compare(0, e, reference, 0, r) == 0);
    return 0;
}
