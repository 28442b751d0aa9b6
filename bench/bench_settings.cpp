// links: nollex_core
// The settings store: cached reads (many per command), the first read of a
// key (parses the settings file), and a save with N changed values.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/directories.h"
#include "core/settings.h"

namespace {

using nollex::SettingId;

// A data directory with a settings file of every section, some 120 keys.
class Fixture {
public:
    Fixture() {
        char pattern[] = "/tmp/nollex-bench.XXXXXX";
        m_directory = std::string(mkdtemp(pattern)) + "/";
        std::ofstream out(m_directory + "NOLLEX.INI", std::ios::binary);
        out << "[Configurations]\r\nPOPAccount=ann@example.org\r\nSMTPPort=587\r\n"
               "RealName=Ann Smith\r\n";
        for (int i = 0; i < 100; ++i)
            out << "Unknown" << i << "=some value " << i << "\r\n";
        out << "\r\n[Switches]\r\nUseQP=0\r\n\r\n[Mappings]\r\nin=doc,MSWD,WDBN,application,"
               "msword\r\n";
        out.close();
        nollex::SetDirectoriesForTest(m_directory, m_directory, m_directory);
        nollex::SetSettingsFile(std::nullopt);
    }
    ~Fixture() {
        nollex::SetSettingsFile(std::nullopt);
        std::filesystem::remove_all(m_directory);
    }

private:
    std::string m_directory;
};

void BM_GetSettingCached(benchmark::State& state) {
    Fixture fixture;
    (void)nollex::GetSetting(SettingId::POPAccount);
    for (auto _ : state)
        benchmark::DoNotOptimize(nollex::GetSetting(SettingId::POPAccount));
}
BENCHMARK(BM_GetSettingCached);

void BM_GetSettingIntCached(benchmark::State& state) {
    Fixture fixture;
    (void)nollex::GetSettingInt(SettingId::SMTPPort);
    for (auto _ : state)
        benchmark::DoNotOptimize(nollex::GetSettingInt(SettingId::SMTPPort));
}
BENCHMARK(BM_GetSettingIntCached);

// The first read after start-up: stat, read and parse the file, look the key up.
void BM_FirstRead(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        state.PauseTiming();
        nollex::SetSettingsFile(std::nullopt);
        state.ResumeTiming();
        benchmark::DoNotOptimize(nollex::GetSettingInt(SettingId::SMTPPort));
    }
}
BENCHMARK(BM_FirstRead);

// Reading every setting once, as a start-up and the dialogs together do.
void BM_FirstReadOfEverySetting(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        state.PauseTiming();
        nollex::SetSettingsFile(std::nullopt);
        state.ResumeTiming();
        for (unsigned id = 10001; id <= 10603; ++id) {
            benchmark::DoNotOptimize(nollex::GetSetting(static_cast<SettingId>(id)));
        }
    }
}
BENCHMARK(BM_FirstReadOfEverySetting);

// A save with N changed values: one read of the file, one atomic rewrite (fsync included).
void BM_SaveSettings(benchmark::State& state) {
    Fixture fixture;
    const int changed = static_cast<int>(state.range(0));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        int n = 0;
        for (unsigned id = 10001; id <= 10603 && n < changed; ++id) {
            if (nollex::SetSetting(static_cast<SettingId>(id), std::to_string(round) + "x"))
                ++n;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(nollex::SaveSettings());
    }
}
BENCHMARK(BM_SaveSettings)->Arg(1)->Arg(10)->Arg(120)->Unit(benchmark::kMicrosecond);

}  // namespace
