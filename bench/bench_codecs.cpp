// links: nollex_mime nollex_core
// Throughput of the base64 and quoted-printable codecs over in-memory data,
// fed in 64 KiB chunks as a body decoder would. bench_codecs.sh runs this
// next to the command-line base64 tool over the same data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "mime/base64.h"
#include "mime/quoted_printable.h"

namespace {

// Divisible by 8, so the filling loop in RandomBytes leaves no zero bytes at the end, and by
// kChunk, which gives 768 full chunks.
constexpr std::size_t kDataSize = 48 << 20;
constexpr std::size_t kChunk = 64 << 10;

// Filled once, on the first call, from a fixed seed. The benchmarks fetch the reference before
// their timed loop, so generating the data is not measured.
const std::string& RandomBytes() {
    static const std::string data = [] {
        std::string bytes(kDataSize, '\0');
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t v = random();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        return bytes;
    }();
    return data;
}

const std::string& Base64Text() {
    static const std::string text = [] {
        const std::string& data = RandomBytes();
        nollex::Base64Encoder encoder;
        // The six bytes beyond MaxOutput are room for the tail, which finishBase64 writes directly
        // behind the converted text.
        std::string out(nollex::Base64Encoder::MaxOutput(data.size()) + 6, '\0');
        std::size_t written = 0, tail = 0;
        encoder.convert(data.data(), data.size(), out.data(), written);
        encoder.finishBase64(out.data() + written, tail);
        // Cuts off the unused zero bytes, which the decoder would otherwise be given as input.
        out.resize(written + tail);
        return out;
    }();
    return text;
}

// Mostly plain text with a few bytes that need encoding, in 72-byte lines.
const std::string& TextLines() {
    static const std::string text = [] {
        std::string lines;
        std::mt19937 random(3);
        const char* words[] = {"the", "mail",   "message", "caf\xc3\xa9",
                               "=",   "server", "a",       "quoted"};
        std::string line;
        // The size only grows when a line is completed and cleared, so no partial line is left
        // over when the loop ends and the text always finishes with a line feed.
        while (lines.size() < kDataSize / 2) {
            line += words[random() % 8];
            line += ' ';
            // Checked after a word and its space were added, so a line has 73 to 80 bytes before
            // its CRLF: at most 72 from before, plus "message" and a space.
            if (line.size() > 72) {
                lines += line;
                lines += "\r\n";
                line.clear();
            }
        }
        return lines;
    }();
    return text;
}

void BM_Base64Decode(benchmark::State& state) {
    const std::string& text = Base64Text();
    // One chunk of base64 text decodes to about three quarters of its length, so a buffer of the
    // input's size is enough. Each chunk overwrites the result of the one before.
    std::string out(kChunk, '\0');
    for (auto _ : state) {
        // One decoder per pass: a chunk border may fall inside a group of four characters, so the
        // state has to last from chunk to chunk.
        nollex::Base64Decoder decoder;
        for (std::size_t at = 0; at < text.size(); at += kChunk) {
            std::size_t n = std::min(kChunk, text.size() - at), written = 0;
            benchmark::DoNotOptimize(decoder.convert(text.data() + at, n, out.data(), written));
        }
        benchmark::ClobberMemory();
    }
    // Counts the encoded text that was read, while BM_Base64Encode counts the binary input; the
    // two rates have different bases.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_Base64Encode(benchmark::State& state) {
    const std::string& data = RandomBytes();
    std::string out(nollex::Base64Encoder::MaxOutput(kChunk), '\0');
    for (auto _ : state) {
        nollex::Base64Encoder encoder;
        // 65536 is 3 * 21845 + 1, so a three-byte group straddles the chunk border and the encoder
        // must not be replaced between chunks.
        for (std::size_t at = 0; at < data.size(); at += kChunk) {
            std::size_t n = std::min(kChunk, data.size() - at), written = 0;
            benchmark::DoNotOptimize(encoder.convert(data.data() + at, n, out.data(), written));
        }
        std::size_t tail = 0;
        // The tail may go to the start of the buffer because the converted chunks are not kept;
        // unlike Base64Text, this needs no extra room.
        encoder.finishBase64(out.data(), tail);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintableEncodeLines(benchmark::State& state) {
    const std::string& text = TextLines();
    // Sized for input lines of up to 512 bytes; those from TextLines have at most 82, CRLF
    // included.
    std::string out(nollex::QuotedPrintableEncoder::MaxOutput(512), '\0');
    for (auto _ : state) {
        nollex::QuotedPrintableEncoder encoder;
        std::size_t at = 0;
        while (at < text.size()) {
            // Relies on the text ending with a line feed. Without one, find would return npos, end
            // would wrap to 0 and the length passed on would be wrong.
            std::size_t end = text.find('\n', at) + 1, written = 0;
            encoder.convert(text.data() + at, end - at, out.data(), written);
            benchmark::DoNotOptimize(written);
            at = end;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QuotedPrintableEncodeLines)->Unit(benchmark::kMillisecond);

// TextLines encoded, line by line.
const std::string& QuotedPrintableText() {
    static const std::string encoded = [] {
        const std::string& text = TextLines();
        nollex::QuotedPrintableEncoder encoder;
        std::string all, out(nollex::QuotedPrintableEncoder::MaxOutput(512), '\0');
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at) + 1, written = 0;
            encoder.convert(text.data() + at, end - at, out.data(), written);
            // Only the first written bytes belong to this line; whatever follows in the buffer is
            // left from earlier lines.
            all.append(out, 0, written);
            at = end;
        }
        return all;
    }();
    return encoded;
}

void BM_QuotedPrintableDecodeLines(benchmark::State& state) {
    const std::string& encoded = QuotedPrintableText();
    std::string line;
    for (auto _ : state) {
        nollex::QuotedPrintableDecoder decoder;
        std::size_t at = 0;
        while (at < encoded.size()) {
            // As in the encoding loop, the encoded text has to end with a line feed, or npos + 1
            // would wrap to 0.
            std::size_t end = encoded.find('\n', at) + 1, written = 0;
            // Decoding in place overwrites its input, so each line is copied first to keep the
            // shared text intact for the next pass. The copy is part of the measured time.
            line.assign(encoded, at, end - at);
            decoder.convert(line.data(), line.size(), line.data(), written);  // in place
            benchmark::DoNotOptimize(written);
            at = end;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_QuotedPrintableDecodeLines)->Unit(benchmark::kMillisecond);

// The same text in 64 KiB chunks, the codecs' own speed without the cost
// of cutting lines.
void BM_QuotedPrintableEncode(benchmark::State& state) {
    const std::string& text = TextLines();
    std::string out(nollex::QuotedPrintableEncoder::MaxOutput(kChunk), '\0');
    for (auto _ : state) {
        nollex::QuotedPrintableEncoder encoder;
        // The text size need not be a multiple of the chunk, so std::min shortens the last one to
        // what remains.
        for (std::size_t at = 0; at < text.size(); at += kChunk) {
            std::size_t n = std::min(kChunk, text.size() - at), written = 0;
            encoder.convert(text.data() + at, n, out.data(), written);
            benchmark::DoNotOptimize(written);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QuotedPrintableEncode)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintableDecode(benchmark::State& state) {
    const std::string& encoded = QuotedPrintableText();
    // Needs no more than the input's size, since decoding shrinks an escape such as =C3 from three
    // characters to one byte.
    std::string out(kChunk, '\0');
    for (auto _ : state) {
        // Chunks are cut without regard to content and may split an escape, so the same decoder
        // must see all of them in order.
        nollex::QuotedPrintableDecoder decoder;
        for (std::size_t at = 0; at < encoded.size(); at += kChunk) {
            std::size_t n = std::min(kChunk, encoded.size() - at), written = 0;
            decoder.convert(encoded.data() + at, n, out.data(), written);
            benchmark::DoNotOptimize(written);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_QuotedPrintableDecode)->Unit(benchmark::kMillisecond);

}  // namespace
