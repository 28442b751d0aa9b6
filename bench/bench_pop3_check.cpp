// links: nollex_check nollex_net nollex_store nollex_mime nollex_core nollex_test_support
// A profiling aid, not a comparison: a full mail check into an empty In,
// in this process, against a private Dovecot holding 2,000 messages (about
// 99 MB: most 2-10 KB of text, some with base64 attachments of 100 KB to
// 1 MB, every attachment decoded to a file), mail left on the server so
// every iteration fetches the same. Wall time and this process's CPU time
// per check; run it under perf to see where the client spends it. The fair
// comparison with mpop, whole process against whole process, is
// bench/bench_check_processes.sh. Needs root and dovecot-pop3d.
//
//   build/<dir>/bench/bench_pop3_check --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "check/mail_check.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "mime/base64.h"
#include "net/connection.h"
#include "net/credential_store.h"
#include "net/passwords.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "support/dovecot.h"
#include "support/test_env.h"

namespace {

using namespace nollex;

constexpr int kMessages = 2000;

struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    int between(int low, int high) { return low + static_cast<int>(next() % (high - low + 1)); }
};

std::string Base64Lines(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 57) {
        out += encodeBase64Text(data.substr(i, 57));
        out += "\r\n";
    }
    return out;
}

std::string MakeMessage(int number, Random& random) {
    static const char* const kWords[] = {"mail",  "server", "the",   "message", "of",
                                         "check", "a",      "quick", "brown",   "letter",
                                         "and",   "to",     "in",    "reply",   "today"};
    std::string text;
    const int size = random.between(2000, 10000);
    std::string line;
    while (static_cast<int>(text.size()) < size) {
        line += kWords[random.next() % std::size(kWords)];
        line += ' ';
        if (line.size() > 66) {
            text += line + "\r\n";
            line.clear();
        }
    }
    std::string head = "From: Sender " + std::to_string(number) +
                       " <sender@example.com>\r\nTo: alice@example.com\r\nSubject: Benchmark " +
                       std::to_string(number) + "\r\nDate: Mon, 21 Dec 2026 10:00:00 +0000\r\n";
    // One message in 17 carries an attachment of 100 KB to 1 MB.
    if (number % 17 != 0)
        return head + "\r\n" + text;
    std::string data(static_cast<std::size_t>(random.between(100'000, 1'000'000)), '\0');
    for (char& c : data)
        c = static_cast<char>(random.next() >> 24);
    return head +
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\n" +
           text + "--b\r\nContent-Type: application/octet-stream; name=\"data" +
           std::to_string(number) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(data) + "--b--\r\n";
}

// The server and its mailbox, made once for the whole run.
struct Mailstore {
    std::unique_ptr<test::DovecotServer> server;
    std::int64_t bytes = 0;
    bool ok = false;
};

Mailstore& Store() {
    static Mailstore store = [] {
        Mailstore made;
        if (!test::DovecotServer::available())
            return made;
        made.server = std::make_unique<test::DovecotServer>();
        if (!made.server->start())
            return made;
        Random random;
        for (int i = 1; i <= kMessages; ++i) {
            std::string message = MakeMessage(i, random);
            made.bytes += static_cast<std::int64_t>(message.size());
            made.server->deliver(message);
        }
        made.ok = true;
        return made;
    }();
    return store;
}

// The front end of a windowless run that shows nothing: the scripted one
// of the tests records every progress update, which is not what is measured.
class QuietFrontEnd final : public FrontEnd {
public:
    int showAlert(const AlertRequest&) override { return 1; }
    bool pumpMessages(bool) override { return false; }
    EventPoll dispatchOneEvent() override { return {}; }
    void waitForEvents() override {}
    bool exitRequested() override { return false; }
    void requestExit() override {}
};

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_NollexCheck(benchmark::State& state) {
    Mailstore& store = Store();
    if (!store.ok) {
        state.SkipWithError("needs root and dovecot-pop3d");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto env = std::make_unique<test::TestEnvironment>();
        QuietFrontEnd quiet;
        setFrontEnd(&quiet);
        SetCredentialBackend(CredentialBackend::FileOnly);
        ScanMailboxTree(env->dataDir());
        (void)SetSetting(SettingId::POPAccount, store.server->account());
        (void)SetSetting(SettingId::POPPort, std::to_string(store.server->port()));
        (void)SetSetting(SettingId::LeaveMailOnServer, "1");
        (void)SetSetting(SettingId::AutoReceiveAttachments, "1");
        (void)SetSetting(SettingId::Alert, "0");
        SetPopPassword(store.server->password());
        state.ResumeTiming();

        double before = CpuSeconds(RUSAGE_SELF);
        int stored = CheckMail(CheckKind::Manual);
        cpu += CpuSeconds(RUSAGE_SELF) - before;

        state.PauseTiming();
        if (stored < kMessages)
            state.SkipWithError("the check did not store every message");
        UnloadAllMailboxes();
        env.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    // No memory figure: this process also made the test mail, so its peak
    // says nothing about the check (bench_check_processes.sh measures it).
    state.SetBytesProcessed(store.bytes * state.iterations());
}

BENCHMARK(BM_NollexCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
