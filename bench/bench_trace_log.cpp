// links: nollex_net nollex_core
// The cost of Trace: with nothing selected (the usual case), and with the log
// file taking protocol traffic, where every entry is escaped, stamped, written
// and flushed. The log goes to a private directory under the temporary
// directory and rotates at 1 MB.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/directories.h"
#include "core/settings.h"
#include "core/trace.h"
#include "net/trace_log.h"

namespace {

using namespace nollex;

// The three Trace benchmarks each hold a LogDirectory while they run: its constructor redirects
// the program's directories, sets the log level and opens the log, so the timed loop contains only
// the Trace call. The level passed in decides which path is measured. The last benchmark needs no
// log and times the escaping on its own.
class LogDirectory {
public:
    explicit LogDirectory(std::int32_t level) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nollex-bench.XXXXXX";
        // mkdtemp fills in the X's in place and needs them last, so the buffer is writable and the
        // slash is added afterwards.
        m_path = mkdtemp(pattern.data()) ? pattern + "/" : std::string();
        SetDirectoriesForTest(m_path, m_path, m_path);
        SetSettingsFile(std::nullopt);
        SetSettingLong(SettingId::LogLevel, level);
        SetSettingLong(SettingId::LogFileSize, 1024);
        (void)OpenTraceLog();
    }
    ~LogDirectory() {
        CloseTraceLog();
        SetSettingsFile(std::nullopt);
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    LogDirectory(const LogDirectory&) = delete;
    LogDirectory& operator=(const LogDirectory&) = delete;

private:
    std::string m_path;
};

void BM_TraceNotSelected(benchmark::State& state) {
    LogDirectory log(TraceAlert);
    const std::string line = "+OK 1 messages (1234 octets)\r\n";
    for (auto _ : state)
        Trace(TraceReceived, line);
}
BENCHMARK(BM_TraceNotSelected);

void BM_TraceReceivedLine(benchmark::State& state) {
    LogDirectory log(TraceSent | TraceReceived);
    const std::string line = "Received: from mail.example.com by pop.example.com; Tue\r\n";
    for (auto _ : state)
        Trace(TraceReceived, line);
    // Counts the bytes before escaping and stamping, not those that reach the file.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_TraceReceivedLine);

void BM_TraceSentBlock(benchmark::State& state) {
    LogDirectory log(TraceSent | TraceReceived);
    std::string block;
    // Whole lines of 65 bytes are added until the size is reached, so 4096 gives 64 lines, 4160
    // bytes.
    while (block.size() < static_cast<std::size_t>(state.range(0))) {
        block += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do\r\n";
    }
    for (auto _ : state)
        Trace(TraceSent, block);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_TraceSentBlock)->Arg(4096)->Arg(64 << 10);

void BM_EscapeTraceText(benchmark::State& state) {
    std::string text(4096, '\0');
    // 7 is odd, so i * 7 modulo 256 takes every byte value, each 16 times in 4096 bytes.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(EscapeTraceText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EscapeTraceText);

}  // namespace
