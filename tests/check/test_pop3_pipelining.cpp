// links: nollex_check nollex_net nollex_store nollex_mime nollex_core
// The mail check against a server that lists PIPELINING: the RETRs go out
// together and the replies are read as they come, the deletions follow the
// batch that made their messages durable, and a server that closes in the
// middle of the window, refuses a message in it or answers out of step
// costs nothing that was stored and deletes nothing unconfirmed.
#include <gtest/gtest.h>

#include "net/pop_uids.h"
#include "pop3_test_support.h"

namespace nollex::test {
namespace {

const std::string kMessages[] = {
    PlainMessage(1),
    PlainMessage(2, "Second.\r\n.\r\n..dots\r\nFrom here on\r\n"),
    PlainMessage(3, "Third, the last.\r\n"),
};

std::string Size(int i) {
    return std::to_string(kMessages[i].size());
}

class PopPipelining : public PopDialogue {
protected:
    // Greeting with PIPELINING, log-in, the ids and the sizes of three.
    ScriptedDialogue& loginPipelining() {
        return fake.server("+OK ready\r\n")
            .expectClient("CAPA\r\n")
            .server("+OK\r\nUSER\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n")
            .expectClient("USER alice\r\n")
            .server("+OK\r\n")
            .expectClient("PASS secret\r\n")
            .server("+OK\r\n")
            .expectClient("STAT\r\n")
            .server("+OK 3 300\r\n")
            .expectClient("UIDL\r\n")
            .server("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n")
            .expectClient("LIST\r\n")
            .server("+OK\r\n1 " + Size(0) + "\r\n2 " + Size(1) + "\r\n3 " + Size(2) + "\r\n.\r\n")
            // All three go out before any reply is read: a client that
            // waited for each reply would wait here for ever.
            .expectClient("RETR 1\r\n")
            .expectClient("RETR 2\r\n")
            .expectClient("RETR 3\r\n");
    }

    [[nodiscard]] UidFile uidFile() const { return ParseUidFileText(env.readFile("popuidl.pce")); }
};

TEST_F(PopPipelining, RetrievesAndDeletesInWindows) {
    loginPipelining()
        .server("+OK\r\n" + Wire(kMessages[0]) + "+OK\r\n" + Wire(kMessages[1]) + "+OK\r\n" +
                Wire(kMessages[2]))
        .expectClient("DELE 1\r\n")
        .expectClient("DELE 2\r\n")
        .expectClient("DELE 3\r\n")
        .server("+OK\r\n+OK\r\n+OK\r\n");
    quit();
    EXPECT_EQ(check(CheckKind::Manual), 3);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(storedMessages(),
              std::vector<std::string>(std::begin(kMessages), std::end(kMessages)));
    EXPECT_TRUE(uidFile().marks.empty());
}

// What went wrong in the window, and what the check must then do.
struct WindowFault {
    const char* name;
    std::string replies;  // everything the server says after the RETRs
    bool closes;          // then closes the connection
    const char* alert;
    int stored;  // messages kept in In
};

class PopWindowFaults : public PopPipelining, public ::testing::WithParamInterface<WindowFault> {};

TEST_P(PopWindowFaults, KeepWhatWasStoredAndDeleteNothing) {
    const WindowFault& c = GetParam();
    loginPipelining().server(c.replies);
    if (c.closes)
        fake.closeEarly();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    // No DELE and no QUIT: the server deletes nothing of this session.
    EXPECT_EQ(fake.received().find("DELE"), std::string::npos);
    EXPECT_EQ(fake.received().find("QUIT"), std::string::npos);
    EXPECT_EQ(alertsWith(c.alert), 1) << ::testing::PrintToString(env.ui().alertMessages());
    std::vector<std::string> stored = storedMessages();
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(c.stored));
    if (c.stored > 0) {
        EXPECT_EQ(stored[0], kMessages[0]);
    }
    // What was stored is marked, so the next check deletes it unfetched.
    std::map<std::string, UidEntry> marks;
    for (int i = 0; i < c.stored; ++i)
        marks["u" + std::to_string(i + 1)] = UidEntry{UidMark::Stored, std::stoll(Size(i))};
    EXPECT_EQ(uidFile().marks, marks);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PopWindowFaults,
    ::testing::Values(
        WindowFault{"ClosedMidWindow",
                    "+OK\r\n" + Wire(kMessages[0]) + "+OK\r\n" + kMessages[1].substr(0, 40), true,
                    "closed the connection in the middle of message 2", 1},
        WindowFault{"RefusedInTheWindow",
                    "+OK\r\n" + Wire(kMessages[0]) + "-ERR message 2 is gone\r\n+OK\r\n" +
                        Wire(kMessages[2]),
                    false, "message 2 is gone", 1},
        // An extra status line: the reply to RETR 2 would be taken for the
        // first line of message 2.
        WindowFault{"ReplyOutOfStep",
                    "+OK\r\n" + Wire(kMessages[0]) + "+OK\r\n+OK\r\n" + Wire(kMessages[1]) +
                        "+OK\r\n" + Wire(kMessages[2]),
                    false, "The POP server's answer to RETR made no sense", 1},
        // Text where a status line is due.
        WindowFault{"DataWhereAReplyIsDue",
                    "+OK\r\n" + Wire(kMessages[0]) + "stray text\r\n+OK\r\n" + Wire(kMessages[1]),
                    false, "The POP server's answer to RETR made no sense", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused DELE in the window is reported, the others stand, and only the
// confirmed ones forget their ids.
TEST_F(PopPipelining, ARefusedDeletionInTheWindowCostsOnlyItsOwnId) {
    loginPipelining()
        .server("+OK\r\n" + Wire(kMessages[0]) + "+OK\r\n" + Wire(kMessages[1]) + "+OK\r\n" +
                Wire(kMessages[2]))
        .expectClient("DELE 1\r\n")
        .expectClient("DELE 2\r\n")
        .expectClient("DELE 3\r\n")
        .server("+OK\r\n-ERR cannot delete\r\n+OK\r\n");
    quit();
    CheckReport report;
    EXPECT_EQ(CheckMail(CheckKind::Manual, transport, &report), 3);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_TRUE(report.deletionsUncertain);
    EXPECT_EQ(alertsWith("cannot delete"), 1);
    EXPECT_EQ(uidFile().marks,
              (std::map<std::string, UidEntry>{{"u2", {UidMark::Stored, std::stoll(Size(1))}}}));
}

// A reply nobody asked for after the last DELE: which reply answered which
// deletion cannot be told, so no QUIT confirms them.
TEST_F(PopPipelining, AnUnaskedReplyAfterTheDeletionsWithholdsTheQuit) {
    loginPipelining()
        .server("+OK\r\n" + Wire(kMessages[0]) + "+OK\r\n" + Wire(kMessages[1]) + "+OK\r\n" +
                Wire(kMessages[2]))
        .expectClient("DELE 1\r\n")
        .expectClient("DELE 2\r\n")
        .expectClient("DELE 3\r\n")
        .server("+OK\r\n+OK\r\n+OK\r\n+OK extra\r\n");
    CheckReport report;
    EXPECT_EQ(CheckMail(CheckKind::Manual, transport, &report), 3);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(fake.received().find("QUIT"), std::string::npos);
    EXPECT_TRUE(report.deletionsUncertain);
    EXPECT_EQ(storedMessages().size(), 3u);
    EXPECT_EQ(uidFile().marks.size(), 3u);
    EXPECT_EQ(alertsWith("made no sense"), 1) << ::testing::PrintToString(env.ui().alertMessages());
}

}  // namespace
}  // namespace nollex::test
