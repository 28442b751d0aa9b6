// links: nollex_store nollex_core
// Mailbox speed on large mailboxes: scanning a message file into summaries,
// opening a mailbox from its table of contents and rebuilding the table, each
// beside `cat FILE > /dev/null` of the same file.
//
// The message files are generated on first use into $NOLLEX_BENCH_DIR
// (default /tmp/nollex-bench-store/): Bench.MBX with $NOLLEX_BENCH_MESSAGES
// messages (default 100000; bodies of 2-20 KB, so about 1.2 GB) for the scan,
// and Full.MBX with the first 65535 of them, the most a table of contents can
// list, for the open and the rebuild. They are kept for later runs.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "store/mailbox_file.h"
#include "store/summary.h"
#include "store/toc_recovery.h"

namespace {

using namespace nollex;

// Answers every alert at once so that no benchmark waits for a user, and prints the text to stderr
// so that an unexpected alert is still noticed.
class QuietFrontEnd : public FrontEnd {
public:
    int showAlert(const AlertRequest& request) override {
        std::fprintf(stderr, "alert: %s\n", request.message.c_str());
        return 2;  // "&Use Old" to the stale-table question
    }
    bool pumpMessages(bool) override { return false; }
    EventPoll dispatchOneEvent() override { return {}; }
    void waitForEvents() override {}
    bool exitRequested() override { return false; }
    void requestExit() override {}
};

// A variable that is set but empty counts as unset. Generated() relies on this when it looks at
// the last character of the directory name.
std::string Environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

const char* const Names[] = {"Ann Other",   "Bob Jones",    "Carol Smith", "Dave Brown",
                             "Erin Miller", "Frank Wilson", "Grace Lee",   "Heidi Clark"};
const char* const Words[] = {"meeting", "report",  "budget", "the",  "a",     "project",
                             "review",  "minutes", "and",    "for",  "draft", "schedule",
                             "please",  "see",     "update", "team", "next",  "week"};
// Indexed by tm_wday and tm_mon, which count from Sunday and January as 0, so the order of both
// tables must stay.
const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Sentence(std::mt19937& random, std::size_t words) {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
        if (i != 0)
            text += ' ';
        text += Words[random() % std::size(Words)];
    }
    return text;
}

// One message as the mail check stores it.
void AppendMessage(std::string& out, std::mt19937& random, int index) {
    // Messages lie ten minutes apart, so index 6 is an hour after index 0. The time is broken down
    // as UTC, which keeps the files the same in every time zone.
    std::time_t when = 1700000000 + index * 600;
    std::tm t{};
    gmtime_r(&when, &t);
    char line[256];
    std::snprintf(line, sizeof line, "From ???@??? %s %s %02d %02d:%02d:%02d %4d\r\n",
                  Days[t.tm_wday], Months[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    out += line;
    const char* name = Names[random() % std::size(Names)];
    // Three Received headers, each folded onto a second line that starts with a tab, give the
    // parser continuation lines to handle. The longest text formatted here is about 140
    // characters, well within the buffer.
    for (int hop = 0; hop < 3; ++hop) {
        std::snprintf(line, sizeof line,
                      "Received: from mx%d.example.org (mx%d.example.org [192.0.2.%d])\r\n"
                      "\tby mail.example.com with ESMTP id %08X; %s, %d %s %d %02d:%02d:%02d "
                      "+0000\r\n",
                      hop, hop, hop + 10, static_cast<unsigned>(random()), Days[t.tm_wday],
                      t.tm_mday, Months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        out += line;
    }
    std::snprintf(line, sizeof line, "Date: %s, %d %s %d %02d:%02d:%02d -0500\r\n", Days[t.tm_wday],
                  t.tm_mday, Months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    out += line;
    out += std::string("From: \"") + name + "\" <user" + std::to_string(index % 97) +
           "@example.org>\r\n";
    out += "To: Reader <reader@example.com>\r\n";
    out += "Subject: " + Sentence(random, 3 + random() % 8) + "\r\n";
    out += "Message-ID: <" + std::to_string(index) + "." + std::to_string(random()) +
           "@example.org>\r\n";
    out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n";
    if (index % 5 == 0)
        out += "X-Priority: 2\r\n";
    out += "\r\n";
    // The body is at least 2,048 to 20,479 bytes and ends with the first line that reaches the
    // chosen size. It is measured from its own start because the string may already hold earlier
    // messages.
    std::size_t body = 2048 + random() % (18 * 1024);
    std::size_t start = out.size();
    while (out.size() - start < body) {
        if (random() % 40 == 0) {
            out += "From the desk of " + std::string(name) + ":\r\n";  // not a separator
        }
        out += Sentence(random, 8 + random() % 6) + "\r\n";
    }
}

struct BenchMailbox {
    std::string directory;
    std::string allPath;  // every generated message
    std::int64_t allBytes = 0;
    int messages = 0;
    // The first 65535 of them: the most a table of contents can list.
    std::string fullPath;
    std::string fullTocPath;
    std::int64_t fullBytes = 0;
};

// Gives -1 when the file cannot be examined; Generated() takes a negative size to mean that the
// file has yet to be made.
std::int64_t FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Does all its work on the first call and hands out the same object afterwards. The benchmarks
// call it before their loops, so making the files is not timed.
const BenchMailbox& Generated() {
    static const BenchMailbox mailbox = [] {
        // Static because its address is handed to setFrontEnd and is needed long after this
        // initializer has returned.
        static QuietFrontEnd ui;
        setFrontEnd(&ui);
        BenchMailbox m;
        m.directory = Environment("NOLLEX_BENCH_DIR", "/tmp/nollex-bench-store/");
        if (m.directory.back() != '/')
            m.directory += '/';
        m.messages = std::atoi(Environment("NOLLEX_BENCH_MESSAGES", "100000").c_str());
        m.allPath = m.directory + "Bench.MBX";
        m.fullPath = m.directory + "Full.MBX";
        m.fullTocPath = m.directory + "Full.toc";
        mkdir(m.directory.c_str(), 0700);
        SetDirectoriesForTest(m.directory, m.directory, m.directory);
        SetSettingsFile(std::nullopt);
        std::string stamp = m.directory + "messages.txt";
        std::ifstream in(stamp);
        int made = 0;
        // The files are reused when the stamp holds the requested count and Full.MBX exists. The
        // stamp knows nothing of the contents, so after a change to the message generator
        // messages.txt has to be deleted to get new files.
        if (!(in >> made) || made != m.messages || FileSize(m.fullPath) < 0) {
            std::fprintf(stderr, "generating %d messages into %s ...\n", m.messages,
                         m.directory.c_str());
            std::ofstream all(m.allPath, std::ios::binary | std::ios::trunc);
            std::ofstream full(m.fullPath, std::ios::binary | std::ios::trunc);
            std::mt19937 random(12345);
            std::string chunk;
            const int fullCount = static_cast<int>(MaxSummaries);
            for (int i = 0; i < m.messages; ++i) {
                AppendMessage(chunk, random, i);
                // Besides limiting the chunk to about 8 MB, this writes it out exactly at the last
                // message meant for Full.MBX. A chunk goes to that file whole or not at all,
                // judged by its last message: one running from 65530 to 65540 would be left out
                // entirely, and Full.MBX would lose its last few messages.
                if (chunk.size() > (8u << 20) || i + 1 == fullCount || i + 1 == m.messages) {
                    all.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                    if (i < fullCount) {
                        full.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                    }
                    chunk.clear();
                }
            }
            all.close();
            full.close();
            // An old table describes the previous Full.MBX. Removing it makes the check further
            // down open the mailbox and build a new one.
            unlink(m.fullTocPath.c_str());
            // Written only after both message files are closed, so a first run that is cut short
            // leaves no stamp and the next one starts over.
            std::ofstream(stamp) << m.messages;
        }
        m.allBytes = FileSize(m.allPath);
        m.fullBytes = FileSize(m.fullPath);
        // The table of contents the open benchmark reads, built once.
        if (FileSize(m.fullTocPath) < 0) {
            MailboxPtr built = OpenMailboxFile(m.directory, "Full.MBX", "Full");
            if (!built)
                std::abort();
        }
        // Drops the mailbox that was just built, so that the open benchmark has to read the table
        // from disk.
        UnloadAllMailboxes();
        return m;
    }();
    return mailbox;
}

// Reads the first word of each line and skips the rest until VmRSS, whose value is in kilobytes.
// Returns 0 if the file or the entry is absent.
long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// The time includes starting a shell and cat. That work happens in child processes, which is why
// the benchmarks are registered with real time rather than this process's CPU time. The path
// stands in single quotes and so must not contain one.
void Cat(benchmark::State& state, const std::string& path) {
    std::string command = "cat '" + path + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}

void BM_CatAllMessages(benchmark::State& state) {
    Cat(state, Generated().allPath);
}
BENCHMARK(BM_CatAllMessages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Every message of Bench.MBX parsed into a summary (the rebuild's parse loop).
void BM_ScanAllMessages(benchmark::State& state) {
    const BenchMailbox& m = Generated();
    // Stays empty: it only serves as the mailbox that the new summaries are made for.
    Mailbox mailbox;
    std::size_t found = 0;
    for (auto _ : state) {
        BufferedFile file(4096);
        if (file.Open(m.allPath, ModeRead) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        MessageScanner scanner(file, 0);
        // Reset on each pass, so the counter shows the messages of one scan and not the sum of all
        // iterations.
        found = 0;
        int result;
        do {
            SummaryPtr summary = NewSummary(&mailbox);
            result = ParseNextMessage(scanner, true, *summary);
            // Counted before the result is tested, because the call that ends the loop may still
            // have filled in a last message. A length of 0 means that it found none.
            if (summary->length != 0)
                ++found;
        } while (result == 1);
    }
    state.counters["summaries"] = static_cast<double>(found);
    state.SetBytesProcessed(state.iterations() * m.allBytes);
}
BENCHMARK(BM_ScanAllMessages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CatFullMessageFile(benchmark::State& state) {
    Cat(state, Generated().fullPath);
}
BENCHMARK(BM_CatFullMessageFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The rebuild of Full.MBX's table from the message file, table written.
void BM_RebuildFullToc(benchmark::State& state) {
    const BenchMailbox& m = Generated();
    std::size_t found = 0;
    for (auto _ : state) {
        // A new mailbox for each iteration, so no summaries are left from the one before. It is
        // not opened through OpenMailboxFile, so the name and both paths are set by hand.
        Mailbox mailbox;
        mailbox.name = "Full";
        mailbox.mbxPath = m.fullPath;
        mailbox.tocPath = m.fullTocPath;
        if (!RebuildToc(mailbox)) {
            state.SkipWithError("rebuild failed");
            break;
        }
        found = mailbox.summaries.size();
    }
    state.counters["summaries"] = static_cast<double>(found);
    state.SetBytesProcessed(state.iterations() * m.fullBytes);
}
BENCHMARK(BM_RebuildFullToc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CatFullToc(benchmark::State& state) {
    Cat(state, Generated().fullTocPath);
}
BENCHMARK(BM_CatFullToc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Opening Full from its table: 65535 summaries in memory. `heap_MB` is what
// the loaded mailbox holds on the heap; `resident_MB` the growth of the
// resident set on the first open (meaningful when the benchmark runs alone,
// in a fresh process: --benchmark_filter=OpenFull).
void BM_OpenFullFromToc(benchmark::State& state) {
    const BenchMailbox& m = Generated();
    long residentGrowth = 0;
    double heapBytes = 0;
    std::size_t summaries = 0;
    for (auto _ : state) {
        long before = ResidentKilobytes();
        // Both starting figures are taken just before the open, so that the differences below
        // cover the loaded mailbox and not what the process held already.
        std::size_t heapBefore = mallinfo2().uordblks;
        MailboxPtr mailbox = OpenMailboxFile(m.directory, "Full.MBX", "Full");
        if (!mailbox) {
            state.SkipWithError("open failed");
            break;
        }
        summaries = mailbox->summaries.size();
        // The figures must be read while the mailbox is still loaded. It is then released and
        // unloaded, still off the clock; otherwise the next iteration could find it in memory
        // instead of reading the table.
        state.PauseTiming();
        heapBytes = static_cast<double>(mallinfo2().uordblks - heapBefore);
        // Later opens can reuse memory that the process kept after the first, and then show little
        // or no growth. The maximum preserves the first figure.
        residentGrowth = std::max(residentGrowth, ResidentKilobytes() - before);
        mailbox.reset();
        UnloadAllMailboxes();
        state.ResumeTiming();
    }
    state.counters["summaries"] = static_cast<double>(summaries);
    state.counters["heap_MB"] = heapBytes / (1 << 20);
    // The check avoids a division by zero when the open failed and there are no summaries.
    state.counters["heap_bytes_per_summary"] = summaries ? heapBytes / summaries : 0;
    state.counters["resident_MB"] = static_cast<double>(residentGrowth) / 1024.0;
}
BENCHMARK(BM_OpenFullFromToc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
