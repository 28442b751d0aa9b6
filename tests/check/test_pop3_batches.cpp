// links: nollex_check nollex_net nollex_store nollex_mime nollex_core
// A long check makes what it stored durable in batches, and the deletions
// of a batch go to the server only once its messages, In's table of
// contents and the ids are on disk.
#include <gtest/gtest.h>

#include "net/pop_uids.h"
#include "pop3_test_support.h"
#include "store/toc_format.h"
#include "support/scripted_dialogue.h"

namespace nollex::test {
namespace {

TEST_F(PopDialogue, TheFirstBatchIsOnDiskBeforeItsDeletionsGoOut) {
    constexpr int count = 1001;  // one more than a batch holds
    std::string uidl = "+OK\r\n";
    std::string list = "+OK\r\n";
    for (int i = 1; i <= count; ++i) {
        uidl += std::to_string(i) + " id-" + std::to_string(i) + "\r\n";
        list += std::to_string(i) + " " + std::to_string(PlainMessage(i).size()) + "\r\n";
    }
    login("+OK " + std::to_string(count) + " 200000\r\n")
        .expectClient("UIDL\r\n")
        .server(uidl + ".\r\n")
        .expectClient("LIST\r\n")
        .server(list + ".\r\n");
    for (int i = 1; i < count; ++i) {
        fake.expectClient("RETR " + std::to_string(i) + "\r\n")
            .server("+OK\r\n" + Wire(PlainMessage(i)));
    }

    // What the disk holds when the first deletion arrives.
    std::size_t tocSize = 0;
    std::size_t storedBefore = 0;
    UidFile ids;
    fake.expectClient("DELE 1\r\n").then([&] {
        tocSize = env.readFile("In.toc").size();
        storedBefore = env.readFile("In.MBX").size();
        ids = ParseUidFileText(env.readFile("popuidl.pce"));
    });
    fake.server("+OK\r\n");
    for (int i = 2; i < count; ++i) {
        fake.expectClient("DELE " + std::to_string(i) + "\r\n").server("+OK\r\n");
    }
    fake.expectClient("RETR " + std::to_string(count) + "\r\n")
        .server("+OK\r\n" + Wire(PlainMessage(count)))
        .expectClient("DELE " + std::to_string(count) + "\r\n")
        .server("+OK\r\n");
    quit();

    EXPECT_EQ(check(CheckKind::Manual), count);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());

    EXPECT_EQ(tocSize, toc::RecordPosition(count - 1));
    EXPECT_GT(storedBefore, 0u);
    EXPECT_EQ(ids.marks.count("id-" + std::to_string(count - 1)), 1u);
    EXPECT_EQ(ids.marks.count("id-" + std::to_string(count)), 0u);
    std::vector<std::string> stored = storedMessages();
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(stored.front(), PlainMessage(1));
    EXPECT_EQ(stored.back(), PlainMessage(count));
}

}  // namespace
}  // namespace nollex::test
