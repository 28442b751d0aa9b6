// links: nollex_find nollex_message nollex_store nollex_core
// Find with Summaries Only over 100,000 summaries (two mailboxes of 50,000,
// a table of contents holds at most 65,535): one whole round of the tree
// for a text that is in none of them, the mailboxes already loaded as they
// are after the first search. The message files are made on first use in
// $NOLLEX_BENCH_DIR (default /tmp/nollex-bench-find/) and kept.
//
// The text search over message files is measured end to end, beside ripgrep
// and grep, by bench/bench_find.sh.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "core/directories.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "find/find.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"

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

class SummariesHost : public FindHost {
public:
    FrontContext front() override { return {}; }
    FindOptions options() override { return {false, true}; }
    void showHit(const FindHit&) override { ++hits; }
    void reportEnd(Str, const std::string&) override { ++ends; }
    int hits = 0, ends = 0;
};

constexpr int kPerMailbox = 50000;
const char* const Names[] = {"Ann Other",   "Bob Jones",    "Carol Smith", "Dave Brown",
                             "Erin Miller", "Frank Wilson", "Grace Lee",   "Heidi Clark"};
const char* const Words[] = {"meeting", "report", "budget",   "project", "review",
                             "minutes", "draft",  "schedule", "update",  "team"};

void WriteMailbox(const std::string& path, int seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < kPerMailbox; ++i) {
        out << "From ???@??? Mon Jan 03 21:05:00 1994\r\nFrom: " << Names[random() % 8] << " <x"
            << i << "@example.org>\r\nSubject: " << Words[random() % 10] << ' '
            << Words[random() % 10] << " number " << i
            << "\r\nDate: Mon, 3 Jan 1994 21:05:00 +0000\r\n\r\nA short body.\r\n";
    }
}

std::string& DataDirectory() {
    static std::string directory;
    return directory;
}

void Prepare() {
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    const char* given = std::getenv("NOLLEX_BENCH_DIR");
    std::string directory = given && *given ? given : "/tmp/nollex-bench-find/";
    if (directory.back() != '/')
        directory += '/';
    mkdir(directory.c_str(), 0700);
    DataDirectory() = directory;
    struct stat info {};
    if (stat((directory + "BIG1.MBX").c_str(), &info) != 0) {
        std::ofstream(directory + "descmap.pce", std::ios::binary)
            << "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n"
               "Big one,BIG1.MBX,M\r\nBig two,BIG2.MBX,M\r\n";
        for (const char* name : {"In.MBX", "Out.MBX", "Trash.MBX"})
            std::ofstream(directory + name, std::ios::binary);
        WriteMailbox(directory + "BIG1.MBX", 1);
        WriteMailbox(directory + "BIG2.MBX", 2);
    }
}

void BM_SummariesOnly100k(benchmark::State& state) {
    Prepare();
    QuietFrontEnd ui;
    setFrontEnd(&ui);
    if (!SetUpDirectories({DataDirectory()})) {
        state.SkipWithError("no data directory");
        return;
    }
    SummariesHost host;
    SetFindHost(&host);
    FindEngine& engine = *CurrentFindEngine();
    // The first round loads the tables of contents.
    engine.setSearchText("zeppelin");
    (void)engine.next();
    std::size_t summaries = 0;
    for (const MailboxPtr& mailbox : loadedMailboxes())
        summaries += mailbox->summaries.size();
    for (auto _ : state) {
        engine.setSearchText("zeppelin");
        benchmark::DoNotOptimize(engine.next());
    }
    state.counters["summaries"] = static_cast<double>(summaries);
    state.counters["rounds"] = host.ends;
    SetFindHost(nullptr);
    UnloadAllMailboxes();
    ReleaseDirectories();
    setFrontEnd(nullptr);
}
BENCHMARK(BM_SummariesOnly100k)->Unit(benchmark::kMillisecond);

}  // namespace
