// links: nollex_store nollex_core
// Rebuilding a table of contents from a large message file, beside `cat` of
// the same file; and compacting it after every second message was removed,
// beside a plain copy of what remains (`cp`, and `cp` followed by `sync` of
// the copy, since compaction makes its files durable).
//
// A table of contents holds at most 65535 summaries, so the mailbox is the
// first 65,000 messages (about 780 MB) of the 100,000-message file that
// bench_store generates ($NOLLEX_BENCH_DIR, default
// /tmp/nollex-bench-store/Bench.MBX; run bench_store once first). This
// benchmark works on copies in $NOLLEX_BENCH_COMPACT_DIR (default
// /tmp/nollex-bench-compact/).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "core/directories.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "store/compaction.h"
#include "store/mailbox_file.h"
#include "store/toc_recovery.h"

namespace {

using namespace nollex;

class QuietFrontEnd : public FrontEnd {
public:
    int showAlert(const AlertRequest& request) override {
        std::fprintf(stderr, "alert: %s\n", request.message.c_str());
        return 1;
    }
    bool pumpMessages(bool) override { return false; }
    EventPoll dispatchOneEvent() override { return {}; }
    void waitForEvents() override {}
    bool exitRequested() override { return false; }
    void requestExit() override {}
};

std::int64_t FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

bool CopyFirstMessages(const std::string& from, const std::string& to);

struct Paths {
    std::string source;  // the generated message file
    std::string directory;
    std::string mbx, toc, remainder, copy;
};

const Paths& BenchPaths() {
    static const Paths paths = [] {
        static QuietFrontEnd ui;
        setFrontEnd(&ui);
        Paths p;
        const char* dir = std::getenv("NOLLEX_BENCH_DIR");
        std::string source = dir && *dir ? dir : "/tmp/nollex-bench-store/";
        if (source.back() != '/')
            source += '/';
        const char* work = std::getenv("NOLLEX_BENCH_COMPACT_DIR");
        p.directory = work && *work ? work : "/tmp/nollex-bench-compact/";
        if (p.directory.back() != '/')
            p.directory += '/';
        mkdir(p.directory.c_str(), 0700);
        p.source = p.directory + "source.MBX";
        if (FileSize(p.source) <= 0 && !CopyFirstMessages(source + "Bench.MBX", p.source)) {
            unlink(p.source.c_str());
        }
        p.mbx = p.directory + "Box.MBX";
        p.toc = p.directory + "Box.toc";
        p.remainder = p.directory + "remainder.bin";
        p.copy = p.directory + "copy.bin";
        SetDirectoriesForTest(p.directory, p.directory, p.directory);
        SetSettingsFile(std::nullopt);
        return p;
    }();
    return paths;
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

constexpr int kMessages = 65000;

// Copies the first kMessages messages of `from` (each begins with the
// generator's "From ???@??? " separator after a line end) to `to`.
bool CopyFirstMessages(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    constexpr std::string_view separator = "\nFrom ???@??? ";
    std::string buffer(8 << 20, '\0'), carry;
    int seen = 0;  // separators after the first message's
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::string chunk = carry + buffer.substr(0, static_cast<std::size_t>(in.gcount()));
        std::size_t keepUpTo =
            chunk.size() > separator.size() ? chunk.size() - separator.size() : 0;
        for (std::size_t at = chunk.find(separator); at != std::string::npos && at < keepUpTo;
             at = chunk.find(separator, at + 1)) {
            if (++seen == kMessages) {
                out.write(chunk.data(), static_cast<std::streamsize>(at + 1));
                return true;
            }
        }
        out.write(chunk.data(), static_cast<std::streamsize>(keepUpTo));
        carry = chunk.substr(keepUpTo);
    }
    out.write(carry.data(), static_cast<std::streamsize>(carry.size()));
    return true;
}

Mailbox FreshMailbox(const Paths& p) {
    Mailbox mailbox;
    mailbox.name = "Box";
    mailbox.mbxPath = p.mbx;
    mailbox.tocPath = p.toc;
    return mailbox;
}

void BM_CatMessageFile(benchmark::State& state) {
    const Paths& p = BenchPaths();
    if (FileSize(p.source) <= 0) {
        state.SkipWithError("run bench_store first to generate the message file");
        return;
    }
    Run("cp '" + p.source + "' '" + p.mbx + "'");
    for (auto _ : state) {
        if (!Run("cat '" + p.mbx + "' > /dev/null"))
            state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(state.iterations() * FileSize(p.mbx));
}
BENCHMARK(BM_CatMessageFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RebuildToc(benchmark::State& state) {
    const Paths& p = BenchPaths();
    std::size_t summaries = 0;
    for (auto _ : state) {
        Mailbox mailbox = FreshMailbox(p);
        if (!RebuildToc(mailbox)) {
            state.SkipWithError("rebuild failed");
            break;
        }
        summaries = mailbox.summaries.size();
    }
    state.counters["summaries"] = static_cast<double>(summaries);
    state.SetBytesProcessed(state.iterations() * FileSize(p.mbx));
}
BENCHMARK(BM_RebuildToc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Setup (untimed): a fresh copy of the message file and its table, every
// second message removed. Timed: the compaction alone.
void BM_CompactAfterRemovingEverySecond(benchmark::State& state) {
    const Paths& p = BenchPaths();
    std::int64_t remaining = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!Run("cp '" + p.source + "' '" + p.mbx + "'")) {
            state.SkipWithError("copy failed");
            break;
        }
        unlink(p.toc.c_str());
        MailboxPtr mailbox = OpenMailboxFile(p.directory, "Box.MBX", "Box");
        if (!mailbox) {
            state.SkipWithError("open failed");
            break;
        }
        std::size_t index = 0;
        RemoveSummaries(*mailbox, [&](const Summary&) { return index++ % 2 == 1; });
        mailbox->needsCompaction = true;
        remaining = mailbox->usedSize;
        Run("sync");
        state.ResumeTiming();
        if (CompactMailbox(*mailbox) != CompactDone) {
            state.SkipWithError("compaction failed");
            break;
        }
        state.PauseTiming();
        mailbox.reset();
        UnloadAllMailboxes();
        state.ResumeTiming();
    }
    state.counters["remaining_MB"] = static_cast<double>(remaining) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * remaining);
}
BENCHMARK(BM_CompactAfterRemovingEverySecond)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void CopyRemainder(benchmark::State& state, bool synced) {
    const Paths& p = BenchPaths();
    // What a compaction leaves: about half of the file.
    std::int64_t remaining = FileSize(p.source) / 2;
    Run("head -c " + std::to_string(remaining) + " '" + p.source + "' > '" + p.remainder + "'");
    for (auto _ : state) {
        std::string command = "cp '" + p.remainder + "' '" + p.copy + "'";
        if (synced)
            command += " && sync '" + p.copy + "'";
        if (!Run(command))
            state.SkipWithError("cp failed");
        state.PauseTiming();
        unlink(p.copy.c_str());
        Run("sync");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * remaining);
}
void BM_CopyOfWhatRemains(benchmark::State& state) {
    CopyRemainder(state, false);
}
void BM_CopyOfWhatRemainsSynced(benchmark::State& state) {
    CopyRemainder(state, true);
}
BENCHMARK(BM_CopyOfWhatRemains)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyOfWhatRemainsSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
