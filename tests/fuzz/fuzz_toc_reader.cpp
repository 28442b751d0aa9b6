// links: nollex_store nollex_core
// Reading any table of contents beside any message file: either the read
// fails cleanly or every summary lies inside the message file, and writing
// the table again and reading it back gives the same records.
//
// Input: two bytes of message-file length, one byte of answers to the
// questions asked, then the table of contents; the message file is made of
// the table's own bytes repeated, so recovery has separators to find when
// the input holds them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "store/mailbox_file.h"

namespace {

void Check(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define Require(condition) Check((condition), __LINE__)

class AnsweringFrontEnd : public nollex::FrontEnd {
public:
    int answer = 1;
    int showAlert(const nollex::AlertRequest& request) override {
        return std::min<int>(answer, static_cast<int>(request.labels.size()));
    }
    bool pumpMessages(bool) override { return false; }
    nollex::EventPoll dispatchOneEvent() override { return {}; }
    void waitForEvents() override {}
    bool exitRequested() override { return false; }
    void requestExit() override {}
};

AnsweringFrontEnd& answeringUi() {
    static AnsweringFrontEnd ui;
    return ui;
}

const std::string& WorkDirectory() {
    static const std::string directory = [] {
        char pattern[] = "/tmp/nollex-fuzz-toc.XXXXXX";
        Require(mkdtemp(pattern) != nullptr);
        std::string path = std::string(pattern) + "/";
        nollex::SetDirectoriesForTest(path, path, path);
        nollex::SetSettingsFile(std::nullopt);
        nollex::setFrontEnd(&answeringUi());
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nollex;
    if (size < 3)
        return 0;
    const std::string& directory = WorkDirectory();
    std::size_t messageSize = data[0] | (data[1] << 8);
    answeringUi().answer = 1 + data[2] % 3;
    std::string toc(reinterpret_cast<const char*>(data + 3), size - 3);
    std::string messages;
    while (!toc.empty() && messages.size() < messageSize) {
        messages += toc;
    }
    messages.resize(toc.empty() ? 0 : messageSize);
    WriteFile(directory + "Fuzz.MBX", messages);
    WriteFile(directory + "Fuzz.toc", toc);

    {
        auto mailbox = std::make_shared<Mailbox>();
        mailbox->name = "Fuzz";
        mailbox->mbxPath = directory + "Fuzz.MBX";
        mailbox->tocPath = directory + "Fuzz.toc";
        if (ReadToc(*mailbox, TocPart::All)) {
            Require(mailbox->count == mailbox->summaries.size());
            for (const SummaryPtr& summary : mailbox->summaries) {
                Require(summary->offset >= 0 && summary->length > 0);
                Require(summary->offset + summary->length <=
                        static_cast<std::int64_t>(messages.size()));
                Require((summary->flags & FlagsInMemoryOnly) == 0);
            }
            std::vector<SummaryPtr> before = mailbox->summaries;
            Require(WriteToc(*mailbox, TocPart::All));
            Mailbox again;
            again.mbxPath = mailbox->mbxPath;
            again.tocPath = mailbox->tocPath;
            answeringUi().answer = 2;  // "&Use Old" should the clock make it look stale
            Require(ReadToc(again, TocPart::All));
            Require(again.summaries.size() == before.size());
            for (std::size_t i = 0; i < before.size(); ++i) {
                const Summary& a = *before[i];
                const Summary& b = *again.summaries[i];
                Require(a.offset == b.offset && a.length == b.length && a.seconds == b.seconds);
                Require(a.state == b.state && a.flags == b.flags && a.priority == b.priority);
                Require(a.sender == b.sender && a.subject == b.subject && a.dateText == b.dateText);
            }
            UnloadMailbox(again);
        }
        UnloadMailbox(*mailbox);
    }
    return 0;
}
