// links: nollex_store nollex_core
// A mapped file that another program cuts short while it is read: the
// reader sees the failure instead of the program ending on SIGBUS, and a
// fault outside any guarded mapping still ends the program as before.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "core/buffered_file.h"
#include "store/mailbox.h"
#include "store/mapping_guard.h"
#include "store/summary.h"
#include "store_fixture.h"

namespace nollex::test {
namespace {

class MappingGuardTest : public StoreTest {
protected:
    // A mailbox file of `count` messages of about 1 KB each.
    std::string Messages(int count) {
        std::string content;
        for (int i = 0; i < count; ++i) {
            content += Message("From: a" + std::to_string(i) + "@example.org\r\nSubject: s" +
                                   std::to_string(i) + "\r\n",
                               std::string(1000, 'x') + "\r\n");
        }
        return content;
    }
};

TEST_F(MappingGuardTest, AScanOfAFileCutShortMidwayFailsWithAnAlert) {
    env.writeFile("Cut.MBX", Messages(400));
    BufferedFile file;
    ASSERT_GE(file.Open(env.path("Cut.MBX"), ModeRead), 0);
    Mailbox mailbox;
    MessageScanner scanner(file, 0, MessageScanner::Source::Mapped);
    Summary first;
    first.mailbox = &mailbox;
    ASSERT_EQ(ParseNextMessage(scanner, true, first), 1);

    // Another program cuts the file to its first page.
    ASSERT_EQ(truncate(env.path("Cut.MBX").c_str(), 4096), 0);
    int result;
    int read = 1;
    do {
        Summary summary;
        summary.mailbox = &mailbox;
        result = ParseNextMessage(scanner, true, summary);
        read += result == 1 ? 1 : 0;
    } while (result == 1);
    EXPECT_LT(result, 0);
    EXPECT_LE(read, 400);
    ASSERT_FALSE(env.ui().alerts.empty());
    EXPECT_NE(env.ui().alerts.back().request.message.find("Cut.MBX"), std::string::npos);
}

TEST_F(MappingGuardTest, AnUncutFileReadsToTheEndWithoutComplaint) {
    env.writeFile("Whole.MBX", Messages(50));
    BufferedFile file;
    ASSERT_GE(file.Open(env.path("Whole.MBX"), ModeRead), 0);
    Mailbox mailbox;
    MessageScanner scanner(file, 0, MessageScanner::Source::Mapped);
    int count = 0;
    int result;
    do {
        Summary summary;
        summary.mailbox = &mailbox;
        result = ParseNextMessage(scanner, true, summary);
        count += result == 1 ? 1 : 0;
    } while (result == 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count, 50);
    EXPECT_TRUE(env.ui().alerts.empty());
}

// Maps `path` whole (three pages) and cuts the file to one page.
const char* MapThenCut(const std::string& path) {
    WriteWholeFile(path, std::string(3 * 4096, 'a'));
    int fd = open(path.c_str(), O_RDONLY);
    void* at = mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (at == MAP_FAILED || truncate(path.c_str(), 4096) != 0)
        return nullptr;
    return static_cast<const char*>(at);
}

TEST_F(MappingGuardTest, PagesPastTheNewEndReadAsZerosInsideAGuard) {
    const char* data = MapThenCut(env.path("pages"));
    ASSERT_NE(data, nullptr);
    {
        MappingGuard guard(data, 3 * 4096);
        EXPECT_EQ(data[10], 'a');
        EXPECT_FALSE(guard.cutShort());
        EXPECT_EQ(data[2 * 4096 + 7], '\0');
        EXPECT_TRUE(guard.cutShort());
        EXPECT_EQ(data[4096], '\0');  // every page after the fault is covered
    }
    munmap(const_cast<char*>(data), 3 * 4096);
}

TEST_F(MappingGuardTest, AFaultOutsideEveryGuardStillEndsTheProgram) {
    const char* data = MapThenCut(env.path("outside"));
    ASSERT_NE(data, nullptr);
    { MappingGuard installed(data, 1); }  // the handler is in place, the slot free again
    pid_t child = fork();
    if (child == 0) {
        volatile char c = data[2 * 4096];
        (void)c;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // SIGBUS itself, or the sanitizers' report of it: never a quiet read.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    munmap(const_cast<char*>(data), 3 * 4096);
}

}  // namespace
}  // namespace nollex::test
