// nollex_codec MODE: standard input to standard output through one of the
// program's codecs, 64 KiB at a time, for the whole-process comparison with
// other tools (bench_codec_tools.sh). MODE is qp-encode, qp-decode,
// base64-encode or base64-decode.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "mime/base64.h"
#include "mime/quoted_printable.h"

namespace {

// main picks the codec and passes Filter a lambda that refers to it. The codec object outlives the
// read loop, so what it holds back at the end of one chunk is still there for the next. Filter
// reads, converts and hands the result to WriteAll until input ends or a call fails, and its
// return value becomes the exit status.
constexpr std::size_t kChunk = 64 << 10;

// write may take fewer bytes than offered, as on a pipe, so the rest is offered again; zero or an
// error ends the attempt.
bool WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Calls `convert(input, size, output, written)` on every chunk read.
template <class Convert>
int Filter(std::size_t outputSize, Convert convert) {
    // The converter is not told how large the output buffer is, so outputSize must cover the most
    // that one full chunk can produce.
    std::vector<char> input(kChunk), output(outputSize);
    for (;;) {
        ssize_t n = read(STDIN_FILENO, input.data(), input.size());
        if (n < 0)
            return 1;
        if (n == 0)
            return 0;
        std::size_t written = 0;
        convert(input.data(), static_cast<std::size_t>(n), output.data(), written);
        if (!WriteAll(output.data(), written))
            return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode == "qp-encode") {
        nollex::QuotedPrintableEncoder encoder;
        return Filter(nollex::QuotedPrintableEncoder::MaxOutput(kChunk),
                      [&](const char* in, std::size_t n, char* out, std::size_t& written) {
                          encoder.convert(in, n, out, written);
                      });
    }
    if (mode == "qp-decode") {
        nollex::QuotedPrintableDecoder decoder;
        return Filter(kChunk, [&](const char* in, std::size_t n, char* out, std::size_t& written) {
            decoder.convert(in, n, out, written);
        });
    }
    if (mode == "base64-encode") {
        nollex::Base64Encoder encoder;
        int status = Filter(nollex::Base64Encoder::MaxOutput(kChunk),
                            [&](const char* in, std::size_t n, char* out, std::size_t& written) {
                                encoder.convert(in, n, out, written);
                            });
        // Base64 works on groups of three bytes and 65536 leaves a remainder of one, so the
        // encoder can still hold input when reading ends; this writes that last group.
        char tail[8];
        std::size_t written = 0;
        encoder.finishBase64(tail, written);
        return WriteAll(tail, written) ? status : 1;
    }
    if (mode == "base64-decode") {
        nollex::Base64Decoder decoder;
        return Filter(kChunk, [&](const char* in, std::size_t n, char* out, std::size_t& written) {
            decoder.convert(in, n, out, written);
        });
    }
    // Status 2 tells a wrong call from a failed read or write, which gives 1.
    std::fputs("usage: nollex_codec qp-encode|qp-decode|base64-encode|base64-decode\n", stderr);
    return 2;
}
