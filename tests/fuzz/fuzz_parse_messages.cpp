// links: nollex_store nollex_core
// Scanning any message file: the summaries come in file order, never
// overlap, never reach past the end of the file, and keep their texts within
// the record widths. The first byte picks the mailbox type and the mode.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/settings.h"
#include "store/mailbox.h"
#include "store/summary.h"

namespace {

void Check(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define Require(condition) Check((condition), __LINE__)

const std::string& WorkDirectory() {
    static const std::string directory = [] {
        char pattern[] = "/tmp/nollex-fuzz-parse.XXXXXX";
        Require(mkdtemp(pattern) != nullptr);
        std::string path = std::string(pattern) + "/";
        nollex::SetDirectoriesForTest(path, path, path);
        nollex::SetSettingsFile(std::nullopt);
        return path;
    }();
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nollex;
    if (size == 0)
        return 0;
    std::string path = WorkDirectory() + "Fuzz.MBX";
    {
        BufferedFile out(4096, ReportErrors::No);
        Require(out.Open(path, ModeWriteCreateTruncate) >= 0);
        Require(out.WriteBytes(data + 1, size - 1) == static_cast<std::int64_t>(size - 1));
        Require(out.Close() >= 0);
    }
    Mailbox mailbox;
    mailbox.type = static_cast<MailboxType>(data[0] % 4);
    bool rebuild = (data[0] & 4) != 0;

    BufferedFile file(4096, ReportErrors::No);
    Require(file.Open(path, ModeRead) >= 0);
    MessageScanner scanner(file, 0);
    std::int64_t end = 0;
    int result;
    do {
        Summary summary;
        summary.mailbox = &mailbox;
        result = ParseNextMessage(scanner, rebuild, summary);
        Require(result >= 0);
        if (summary.length != 0) {
            Require(summary.offset == end);
            Require(summary.length > 0);
            end = summary.offset + summary.length;
            Require(end <= static_cast<std::int64_t>(size - 1));
            Require(summary.sender.size() < SenderWidth);
            Require(summary.subject.size() < SubjectWidth);
            Require(summary.dateText.size() < DateTextWidth);
            Require(summary.priority >= 1 && summary.priority <= 5);
            (void)DescribeMessage(summary);
        }
    } while (result == 1);
    return 0;
}
