// links: nollex_store nollex_core
// Scanning any message file: the summaries tile the file in order, begin
// exactly where a plain line-by-line reading finds separator lines (the
// first 512 bytes of a line tested, at real line starts only), and keep
// their texts within the record widths. The first byte picks the mailbox
// type and the mode.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/settings.h"
#include "store/dates.h"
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

// Where messages begin, read the plain way: every line start whose line
// (one trailing CR removed, cut to 512 bytes) is a separator line; a
// message holding nothing but its separator line at the end of the file is
// not one.
std::vector<std::int64_t> ReferenceStarts(std::string_view text) {
    std::vector<std::int64_t> starts;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t lf = text.find('\n', at);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = line.substr(0, std::min<std::size_t>(line.size(), 512));
        if (at == 0 || nollex::ParseSeparator(line) != 0)
            starts.push_back(static_cast<std::int64_t>(at));
        at = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    if (!starts.empty()) {
        std::string_view last = text.substr(static_cast<std::size_t>(starts.back()));
        std::size_t lf = last.find('\n');
        if (lf == std::string_view::npos || lf + 1 == last.size())
            starts.pop_back();
    }
    return starts;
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
    // The same file mapped whole, read alongside: the same summaries.
    BufferedFile mappedFile(4096, ReportErrors::No);
    Require(mappedFile.Open(path, ModeRead) >= 0);
    MessageScanner mappedScanner(mappedFile, 0, MessageScanner::Source::Mapped);
    std::int64_t end = 0;
    std::vector<std::int64_t> starts;
    int result;
    do {
        Summary summary;
        summary.mailbox = &mailbox;
        result = ParseNextMessage(scanner, rebuild, summary);
        Require(result >= 0);
        Summary mapped;
        mapped.mailbox = &mailbox;
        Require(ParseNextMessage(mappedScanner, rebuild, mapped) == result);
        Require(mapped.offset == summary.offset && mapped.length == summary.length &&
                mapped.seconds == summary.seconds && mapped.state == summary.state &&
                mapped.flags == summary.flags && mapped.priority == summary.priority &&
                mapped.dateText == summary.dateText && mapped.sender == summary.sender &&
                mapped.subject == summary.subject);
        if (summary.length != 0) {
            Require(summary.offset == end);
            starts.push_back(summary.offset);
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
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    Require(starts == ReferenceStarts(text));
    return 0;
}
