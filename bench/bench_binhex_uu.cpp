// links: nollex_mime nollex_core
// BinHex and uuencode, decoding and encoding, as the mail check and the
// sender use them: the scanners take the encoded text line by line, the
// encoders take the file in blocks. bench/codec_tools.sh runs the same work
// through Debian's tools for comparison. Bytes per second count file bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>

#include "mime/binhex.h"
#include "mime/codec_sink.h"
#include "mime/uuencode.h"

namespace {

using namespace nollex;

// Counts what a decoder writes; the stored message is only a length.
class CountingSink : public AttachmentSink {
public:
    // Kept apart from written: write() leaves it alone, so outputPosition() answers 0 until
    // cutOutput() sets another value.
    std::int64_t stored = 0;
    std::size_t written = 0;
    std::int64_t outputPosition() override { return stored; }
    int cutOutput(std::int64_t position) override {
        stored = position;
        return 1;
    }
    int open(const AttachmentRequest&) override { return 1; }
    int write(std::span<const char> bytes) override {
        written += bytes.size();
        return 1;
    }
    int keep() override { return 1; }
    void discard() override {}
    // The message is dropped, so a failed conversion shows up only through the byte count that the
    // decode benchmarks compare with the file size.
    void conversionError(std::string_view) override {}
};

// Built on the first call and shared by reference afterwards. The fixed seed gives every run the
// same 8 MiB, so encoders and decoders are measured on equal data.
const std::string& FileBytes() {
    static const std::string bytes = [] {
        std::mt19937 generator(42);
        std::string out(8 * 1024 * 1024, '\0');
        for (char& c : out)
            c = static_cast<char>(generator());
        return out;
    }();
    return bytes;
}

std::string EncodedBinHex() {
    BinHexEncoder encoder;
    std::string out;
    // If begin fails, the text stays empty; ScanLines then has nothing to feed, written remains 0
    // and BM_BinHexDecode reports the wrong size.
    if (encoder.begin("bench.bin", FileBytes().size(), "BINA", "mdos", BinHexText::No, out) != 1) {
        return {};
    }
    encoder.convert(FileBytes(), out);
    (void)encoder.finish(out);
    return out;
}

std::string EncodedUu() {
    UuencodeEncoder encoder;
    std::string out;
    encoder.begin("bench.bin", out);
    encoder.convert(FileBytes(), out);
    encoder.finish(out);
    return out;
}

// Feeds the text one line at a time, each with its line feed; "ab\ncd" arrives as "ab\n" and then
// "cd".
template <typename Scanner>
void ScanLines(Scanner& scanner, std::string_view text) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // A last line without a line feed needs its own case: npos + 1 would wrap to 0,
        // remove_prefix(0) would take nothing away and the loop would not end.
        end = end == std::string_view::npos ? text.size() : end + 1;
        benchmark::DoNotOptimize(scanner.scanLine(text.substr(0, end)));
        text.remove_prefix(end);
    }
}

void BM_BinHexDecode(benchmark::State& state) {
    const std::string text = EncodedBinHex();
    for (auto _ : state) {
        // The sink and scanner are new for each pass, so written starts at 0 and the check below
        // covers exactly one decoding.
        CountingSink sink;
        BinHexScanner scanner(sink);
        ScanLines(scanner, text);
        if (sink.written != FileBytes().size())
            state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes().size()));
}
BENCHMARK(BM_BinHexDecode)->Unit(benchmark::kMillisecond);

void BM_BinHexEncode(benchmark::State& state) {
    const std::string& bytes = FileBytes();
    // Declared outside the loop so that clear() can keep the capacity; after the first pass the
    // timing is hardly affected by the string growing.
    std::string out;
    for (auto _ : state) {
        BinHexEncoder encoder;
        out.clear();
        if (encoder.begin("bench.bin", bytes.size(), "BINA", "mdos", BinHexText::No, out) != 1) {
            state.SkipWithError("begin");
        }
        // 8 MiB makes 4096 full blocks of 2048 bytes. For other sizes substr would shorten the
        // last block by itself.
        for (std::size_t i = 0; i < bytes.size(); i += 2048) {
            encoder.convert(std::string_view(bytes).substr(i, 2048), out);
        }
        benchmark::DoNotOptimize(encoder.finish(out));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BinHexEncode)->Unit(benchmark::kMillisecond);

void BM_UuDecode(benchmark::State& state) {
    const std::string text = EncodedUu().substr(2);
    for (auto _ : state) {
        CountingSink sink;
        UudecodeScanner scanner(sink);
        ScanLines(scanner, text);
        if (sink.written != FileBytes().size())
            state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes().size()));
}
BENCHMARK(BM_UuDecode)->Unit(benchmark::kMillisecond);

void BM_UuEncode(benchmark::State& state) {
    const std::string& bytes = FileBytes();
    std::string out;
    for (auto _ : state) {
        UuencodeEncoder encoder;
        out.clear();
        encoder.begin("bench.bin", out);
        // 1024 is 3 * 341 + 1, so the three-byte groups of uuencoding run across block borders and
        // one encoder has to serve the whole file.
        for (std::size_t i = 0; i < bytes.size(); i += 1024) {
            encoder.convert(std::string_view(bytes).substr(i, 1024), out);
        }
        encoder.finish(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_UuEncode)->Unit(benchmark::kMillisecond);

}  // namespace
