// links: nollex_store nollex_core
// Importing any bytes as an mbox file: the import either reports the input
// or stores it, and what it stores is a sound mailbox: the summaries tile
// the message file in order, the table read back from disk says the same,
// and importing the same source again adds nothing. The first byte picks
// how the source is read: mapped from a file, or through a pipe.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "store/import_export.h"
#include "store/mailbox_file.h"
#include "store/mailbox_tree.h"

namespace {

void Check(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define Require(condition) Check((condition), __LINE__)

// Answers every question with its default and records nothing.
class QuietFrontEnd : public nollex::FrontEnd {
public:
    int showAlert(const nollex::AlertRequest&) override { return 1; }
    bool pumpMessages(bool) override { return false; }
    nollex::EventPoll dispatchOneEvent() override { return {}; }
    void waitForEvents() override {}
    bool exitRequested() override { return false; }
    void requestExit() override {}
};

const std::string& WorkDirectory() {
    static const std::string directory = [] {
        static QuietFrontEnd ui;
        char pattern[] = "/tmp/nollex-fuzz-import.XXXXXX";
        Require(mkdtemp(pattern) != nullptr);
        std::string path = std::string(pattern) + "/";
        nollex::SetDirectoriesForTest(path, path, path);
        nollex::SetSettingsFile(std::nullopt);
        nollex::setFrontEnd(&ui);
        return path;
    }();
    return directory;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    nollex::BufferedFile out(4096, nollex::ReportErrors::No);
    Require(out.Open(path, nollex::ModeWriteCreateTruncate) >= 0);
    Require(out.WriteBytes(bytes) == static_cast<std::int64_t>(bytes.size()));
    Require(out.Close() >= 0);
}

// Imports `source` into `into`, from the file or through a pipe a child
// writes it into.
int Import(const std::string& path, const std::string& bytes, bool pipe, const std::string& into,
           nollex::ImportTotals& totals) {
    nollex::ImportOptions options;
    options.directory = into;
    options.name = "Fuzz";
    if (!pipe)
        return nollex::ImportMail(path, options, totals);
    const std::string fifo = path + ".pipe";
    (void)::unlink(fifo.c_str());
    Require(::mkfifo(fifo.c_str(), 0600) == 0);
    const pid_t child = ::fork();
    Require(child >= 0);
    if (child == 0) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    const int result = nollex::ImportMail(fifo, options, totals);
    // A writer still waiting for a reader (the import stopped before it
    // opened the pipe) is let go.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (release >= 0)
        ::close(release);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    Require(waited == child);
    (void)::unlink(fifo.c_str());
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nollex;
    if (size < 1)
        return 0;
    const std::string& work = WorkDirectory();
    const bool pipe = (data[0] & 1) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string source = work + "source.mbox";
    WriteFile(source, bytes);
    const std::string into = work + "into/";
    std::filesystem::remove_all(into);
    Require(::mkdir(into.c_str(), 0700) == 0);

    ImportTotals first;
    const int result = Import(source, bytes, pipe, into, first);
    Require(result == 1);
    std::optional<MapEntry> entry = FindMapEntry(into, "Fuzz");
    if (!entry) {
        Require(first.messages == 0 && first.problems > 0);
        return 0;
    }
    {
        MailboxPtr mailbox = OpenMailbox(into, "Fuzz");
        Require(mailbox != nullptr);
        Require(mailbox->summaries.size() >= static_cast<std::size_t>(first.messages));
        std::int64_t end = 0;
        for (const SummaryPtr& summary : mailbox->summaries) {
            Require(summary->offset == end && summary->length > 0);
            end += summary->length;
        }
        Require(end == mailbox->totalSize);
        UnloadAllMailboxes();
    }
    ImportTotals second;
    Require(Import(source, bytes, pipe, into, second) == 1);
    Require(second.messages == 0);
    Require(second.duplicates == first.messages + first.duplicates);
    UnloadAllMailboxes();
    return 0;
}
