// links: nollex_nicknames nollex_message nollex_store nollex_core
// The address book at 10,000 nicknames of 20 addresses each: loading the
// index (against rebuilding it from the text file, what a stale index
// costs), expanding a message addressed to 50 of them, and completing a
// prefix whose matches lie at the end of the list (the whole list is walked).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "nicknames/expansion.h"
#include "nicknames/nicknames.h"

namespace {

using namespace nollex;

constexpr int kNicknames = 10000;
constexpr int kAddressesEach = 20;

// A database on disk, made once for every benchmark.
const std::string& DatabaseDirectory() {
    static const std::string directory = [] {
        std::string pattern = "/tmp/nollex-bench-nicknames.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::string dir = pattern + "/";
        NicknameDatabase database(dir);
        database.SetList({});
        for (int i = 0; i < kNicknames; ++i) {
            std::string addresses;
            for (int j = 0; j < kAddressesEach; ++j) {
                if (j > 0)
                    addresses += j % 4 == 0 ? "\r\n" : ", ";
                addresses += "Person " + std::to_string(j) + " <user" + std::to_string(i) + "." +
                             std::to_string(j) + "@example.org>";
            }
            (void)database.Add("n" + std::to_string(i), addresses, i % 10 == 0 ? "a note" : "");
        }
        if (database.Save() != 1)
            std::abort();
        return dir;
    }();
    return directory;
}

void BM_LoadIndex(benchmark::State& state) {
    const std::string& dir = DatabaseDirectory();
    for (auto _ : state) {
        NicknameDatabase database(dir);
        benchmark::DoNotOptimize(database.LoadIndex());
        benchmark::DoNotOptimize(database.list().size());
    }
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond);

// The other side: what the same list costs when it must come from the text
// file (a stale or damaged index), the index written again included.
void BM_RebuildIndex(benchmark::State& state) {
    const std::string& dir = DatabaseDirectory();
    for (auto _ : state) {
        NicknameDatabase database(dir);
        database.RebuildIndex();
        benchmark::DoNotOptimize(database.list().size());
    }
}
BENCHMARK(BM_RebuildIndex)->Unit(benchmark::kMillisecond);

// 50 nicknames, each read from the text file on first use, as a send run
// started afresh does it.
void BM_Expand50Nicknames(benchmark::State& state) {
    const std::string& dir = DatabaseDirectory();
    std::string to;
    for (int i = 0; i < 50; ++i)
        to += (i > 0 ? ", n" : "n") + std::to_string(i * 197);
    std::size_t length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NicknameDatabase database(dir);
        (void)database.LoadIndex();
        state.ResumeTiming();
        std::optional<std::string> expanded = ExpandNicknames(to, database);
        length = expanded ? expanded->size() : 0;
        benchmark::DoNotOptimize(length);
    }
    state.counters["bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_Expand50Nicknames)->Unit(benchmark::kMillisecond);

void BM_FinishNickname(benchmark::State& state) {
    NicknameDatabase database(DatabaseDirectory());
    (void)database.LoadIndex();
    // One match, found last: the whole list is walked.
    const std::string field = "alice@example.org, N999";
    for (auto _ : state) {
        FieldEdit edit = FinishNicknameEdit(database, field, field.size(), field.size(), false);
        benchmark::DoNotOptimize(edit);
    }
}
BENCHMARK(BM_FinishNickname)->Unit(benchmark::kMicrosecond);

}  // namespace
