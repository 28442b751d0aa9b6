// links: nollex_mime nollex_core
// Decoding throughput of the incoming MIME decoder: a text message, and a
// multipart message whose base64 attachment becomes a file, at several
// sizes. The stored text goes to memory, the attachment to a file in a
// temporary directory (synced on close, as in a real check).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mime/decoder.h"

namespace {

// Writes whole groups of four random characters with no "=" padding, so the decoded size is the
// request rounded up to a multiple of 3: 102,400 bytes asked for give 136,536 characters, which
// decode to 102,402 bytes. The fixed seed gives the same text on every run.
std::string Base64Lines(std::size_t bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(7);
    std::string out;
    std::size_t chars = (bytes + 2) / 3 * 4;
    for (std::size_t i = 0; i < chars; ++i) {
        out += alphabet[random() % 64];
        // When the total is a multiple of 76, as it is for 57 bytes, the last line is already
        // ended here and the return adds an empty one.
        if (i % 76 == 75)
            out += "\r\n";
    }
    return out + "\r\n";
}

std::string TextMessage(std::size_t bytes) {
    std::string message =
        "From: a@example.org\r\nSubject: text\r\nMime-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    while (message.size() < bytes) {
        message += "The quick brown fox jumps over the lazy dog, and From here on it goes.\r\n";
    }
    return message;
}

// The boundary cannot turn up inside the attachment, as "-" is not in the alphabet of Base64Lines.
// That text ends in a line break, which puts the closing boundary at the start of a line.
std::string AttachmentMessage(std::size_t bytes) {
    return "From: a@example.org\r\nSubject: attachment\r\nMime-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b0undary\"\r\n\r\n--b0undary\r\n"
           "Content-Type: text/plain\r\n\r\nSee the attached file.\r\n--b0undary\r\n"
           "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(bytes) + "--b0undary--\r\n";
}

void Decode(benchmark::State& state, const std::string& message) {
    char pattern[] = "/tmp/nollex-bench-mime-XXXXXX";
    std::string directory = std::string(mkdtemp(pattern)) + "/";
    for (auto _ : state) {
        nollex::MemoryLineSource source(message);
        nollex::StringMessageSink sink;
        sink.setSeparatorTest([](std::string_view line) { return line.size() > 40; });
        nollex::MimeHeader header =
            nollex::createMimeHeader(static_cast<std::int32_t>(message.size()), sink);
        // The header must be read first: it leaves the source at the first body line and fills the
        // header that decodeBody works from.
        if (nollex::parseMimeHeader(header, source, sink, false) !=
            nollex::TokenKind::EndOfHeader) {
            state.SkipWithError("header");
        }
        nollex::ReceiveState receive;
        receive.attachments = {true, directory, {}};
        if (nollex::decodeBody(header, source, sink, receive) == nollex::BodyResult::BodyFailed) {
            state.SkipWithError("body");
        }
        benchmark::DoNotOptimize(sink.data.data());
        // Deleting the decoded files is kept out of the measured time, and each iteration starts
        // with an empty directory.
        state.PauseTiming();
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            std::filesystem::remove(entry.path());
        }
        state.ResumeTiming();
    }
    std::filesystem::remove_all(directory);
    // Counts the encoded message, not the decoded bytes: a 1,048,576-byte attachment comes to
    // about 1.43 million bytes here.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void BM_TextMessage(benchmark::State& state) {
    Decode(state, TextMessage(static_cast<std::size_t>(state.range(0))));
}
void BM_Base64Attachment(benchmark::State& state) {
    Decode(state, AttachmentMessage(static_cast<std::size_t>(state.range(0))));
}

// A message made up line by line as it is read, so that nothing but the
// decoder holds memory: the peak resident size must not follow the size.
class GeneratedSource : public nollex::LineSource {
public:
    explicit GeneratedSource(std::size_t dataLines) : m_dataLines(dataLines) {}
    // The line number alone selects the text: with 7 head lines and D data lines, 0 to 6 are the
    // head, 7 to 6 + D the data, 7 + D the closing boundary, and after that 0 reports the end. The
    // number advances even when the line is cut to fit, so the buffer needs room for 78 bytes. No
    // terminating null is written; the length is the return value.
    int readLine(char* buffer, std::size_t room) override {
        std::string line;
        if (m_line < m_head.size()) {
            line = m_head[m_line];
        } else if (m_line < m_head.size() + m_dataLines) {
            line = m_data;
        } else if (m_line == m_head.size() + m_dataLines) {
            line = "--b--\r\n";
        } else {
            return 0;
        }
        ++m_line;
        std::size_t n = std::min(room, line.size());
        line.copy(buffer, n);
        return static_cast<int>(n);
    }

private:
    std::vector<std::string> m_head = {"Mime-Version: 1.0\r\n",
                                       "Content-Type: multipart/mixed; boundary=b\r\n",
                                       "\r\n",
                                       "--b\r\n",
                                       "Content-Type: application/octet-stream; name=big.bin\r\n",
                                       "Content-Transfer-Encoding: base64\r\n",
                                       "\r\n"};
    // 76 characters decode to 57 bytes without padding, so every data line stands alone. With its
    // line break it takes the 78 bytes that the benchmark divides by.
    std::string m_data = std::string(76, 'Q') + "\r\n";
    std::size_t m_dataLines;
    std::size_t m_line = 0;
};

void BM_PeakMemoryOfAGeneratedMessage(benchmark::State& state) {
    char pattern[] = "/tmp/nollex-bench-mime-XXXXXX";
    std::string directory = std::string(mkdtemp(pattern)) + "/";
    auto lines = static_cast<std::size_t>(state.range(0)) / 78;
    for (auto _ : state) {
        GeneratedSource source(lines);
        nollex::StringMessageSink sink;
        nollex::MimeHeader header = nollex::createMimeHeader(0, sink);
        (void)nollex::parseMimeHeader(header, source, sink, false);
        nollex::ReceiveState receive;
        receive.attachments = {true, directory, {}};
        (void)nollex::decodeBody(header, source, sink, receive);
        state.PauseTiming();
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            std::filesystem::remove(entry.path());
        }
        state.ResumeTiming();
    }
    std::filesystem::remove_all(directory);
    // The peak is that of the whole process and never falls, so a size also shows whatever ran
    // before it.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines * 78));
}
// Registered ahead of the other benchmarks and in rising order, so that their large in-memory
// messages do not raise the peak first.
BENCHMARK(BM_PeakMemoryOfAGeneratedMessage)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Arg(256 << 20)
    ->Iterations(1);

BENCHMARK(BM_TextMessage)->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64Attachment)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20);

}  // namespace
