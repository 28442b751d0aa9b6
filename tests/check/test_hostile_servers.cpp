// links: nollex_check nollex_net nollex_store nollex_mime nollex_core
// The mail check against servers that mean harm or lose replies: a lost
// "+OK" to QUIT followed by a reused unique id, repeated ids, a message too
// big for any mailbox, a server that trickles, refused deletions, a table of
// contents that cannot be written, a header longer than a mailbox entry.
// Each scenario plays in-process on the scripted dialogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/trace.h"
#include "net/pop_uids.h"
#include "pop3_test_support.h"
#include "support/recording_trace_sink.h"

namespace nollex::test {
namespace {

class PopHostile : public PopDialogue {
protected:
    // Greeting and log-in up to the STAT reply on any dialogue.
    static ScriptedDialogue& loginOn(ScriptedDialogue& server, const std::string& stat) {
        return server.server("+OK ready\r\n")
            .expectClient("CAPA\r\n")
            .server("-ERR unknown command\r\n")
            .expectClient("USER alice\r\n")
            .server("+OK\r\n")
            .expectClient("PASS secret\r\n")
            .server("+OK\r\n")
            .expectClient("STAT\r\n")
            .server(stat);
    }

    int checkReporting(CheckReport& report) {
        return CheckMail(CheckKind::Manual, transport, &report);
    }

    [[nodiscard]] UidFile uidFile() const { return ParseUidFileText(env.readFile("popuidl.pce")); }
};

const std::string kFirst = PlainMessage(1);
const std::string kSecond = PlainMessage(2, "A different message, of another size.\r\n");

// The server deletes at QUIT but its "+OK" is lost; later a new message
// comes under the same id. Its size differs from the one recorded with the
// mark, so it is fetched, never deleted unread.
TEST_F(PopHostile, AReusedIdAfterALostQuitReplyIsFetched) {
    const std::string firstSize = std::to_string(kFirst.size());
    const std::string secondSize = std::to_string(kSecond.size());
    loginOn(fake, "+OK 1 " + firstSize + "\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 uid-a\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 " + firstSize + "\r\n.\r\n")
        .expectClient("RETR 1\r\n")
        .server("+OK\r\n" + Wire(kFirst))
        .expectClient("DELE 1\r\n")
        .server("+OK\r\n")
        .expectClient("QUIT\r\n")
        .closeEarly();
    CheckReport report;
    EXPECT_EQ(checkReporting(report), 1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_TRUE(report.deletionsUncertain);
    // Unconfirmed: the mark stays until a listing shows the message gone.
    EXPECT_EQ(
        uidFile().marks,
        (std::map<std::string, UidEntry>{{"uid-a", {UidMark::Stored, std::stoll(firstSize)}}}));

    ScriptedDialogue later;
    transport.use(later);
    loginOn(later, "+OK 1 " + secondSize + "\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 uid-a\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 " + secondSize + "\r\n.\r\n")
        .expectClient("RETR 1\r\n")
        .server("+OK\r\n" + Wire(kSecond))
        .expectClient("DELE 1\r\n")
        .server("+OK\r\n")
        .expectClient("QUIT\r\n")
        .server("+OK\r\n");
    EXPECT_EQ(checkReporting(report), 1);
    EXPECT_TRUE(later.finish()) << ::testing::PrintToString(later.mismatches());
    EXPECT_FALSE(report.deletionsUncertain);
    EXPECT_EQ(storedMessages(), (std::vector<std::string>{kFirst, kSecond}));
    EXPECT_TRUE(uidFile().marks.empty());
}

// A mark of the same size still means the stored message: it is deleted
// without being fetched again, as before.
TEST_F(PopHostile, AMarkOfTheSameSizeIsDeletedWithoutAFetch) {
    UidFile earlier;
    earlier.account = "alice@127.0.0.1";
    earlier.marks = {{"uid-a", {UidMark::Stored, 150}}, {"gone", {UidMark::Stored, 10}}};
    ASSERT_TRUE(WriteUidFile(env.path("popuidl.pce"), earlier));
    login("+OK 1 150\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 uid-a\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 150\r\n.\r\n")
        .expectClient("DELE 1\r\n")
        .server("+OK\r\n");
    quit();
    EXPECT_EQ(check(CheckKind::Manual), 0);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_TRUE(storedMessages().empty());
    EXPECT_TRUE(uidFile().marks.empty());
}

// One id listed for two messages (and one line repeated) spoils only those
// two: the others keep their marks, the one whose size matches its mark is
// left alone, never deleted on the mark, and the other is fetched.
TEST_F(PopHostile, ARepeatedIdCostsOnlyTheMessagesThatShareIt) {
    UidFile earlier;
    earlier.account = "alice@127.0.0.1";
    earlier.marks = {{"a", {UidMark::Stored, 100}},
                     {"b", {UidMark::Stored, 100}},
                     {"c", {UidMark::Stored, 100}}};
    ASSERT_TRUE(WriteUidFile(env.path("popuidl.pce"), earlier));
    const std::string third = PlainMessage(3);
    const std::string thirdSize = std::to_string(third.size());
    login("+OK 4 500\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 a\r\n2 b\r\n3 b\r\n3 b\r\n4 c\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 100\r\n2 100\r\n3 " + thirdSize + "\r\n4 100\r\n.\r\n")
        .expectClient("RETR 3\r\n")
        .server("+OK\r\n" + Wire(third))
        .expectClient("DELE 1\r\n")
        .server("+OK\r\n")
        .expectClient("DELE 4\r\n")
        .server("+OK\r\n")
        .expectClient("DELE 3\r\n")
        .server("+OK\r\n");
    quit();
    EXPECT_EQ(check(CheckKind::Manual), 1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(storedMessages(), std::vector<std::string>{third});
    // Message 2 was never deleted on its mark, so the mark stays.
    EXPECT_EQ(uidFile().marks, (std::map<std::string, UidEntry>{{"b", {UidMark::Stored, 100}}}));
}

// A message no mailbox can hold is left on the server with a warning that
// names its size; the messages after it still come.
TEST_F(PopHostile, AMessageOfTwoGigabytesIsLeftAndTheCheckGoesOn) {
    const std::string size = std::to_string(kFirst.size());
    login("+OK 2 2147483748\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 huge\r\n2 small\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 2147483648\r\n2 " + size + "\r\n.\r\n")
        .expectClient("RETR 2\r\n")
        .server("+OK\r\n" + Wire(kFirst))
        .expectClient("DELE 2\r\n")
        .server("+OK\r\n");
    quit();
    EXPECT_EQ(check(CheckKind::Manual), 1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(alertsWith("Message 1 on the POP server is 2147483648 bytes long"), 1)
        << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_EQ(storedMessages(), std::vector<std::string>{kFirst});
}

// A server that sends a byte now and then never lets a single read time
// out; the minimum rate ends the conversation all the same.
TEST_F(PopHostile, ATricklingServerIsCutOffByTheMinimumRate) {
    (void)SetSetting(SettingId::NetworkTimeout, "1");
    fake.trickle(1, 100).server("+OK " + std::string(60, 'x') + "\r\n");
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_EQ(alertsWith("connection timed out (10060)"), 1)
        << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_EQ(fake.received().find("USER"), std::string::npos);
}

// What the server does with the DELEs decides the report: every one
// confirmed and the QUIT answered, or not.
struct DeletionCase {
    const char* name;
    const char* deleReply;  // nullptr: the server closes instead
    bool quitAnswered;
    bool uncertain;
};

class PopDeletions : public PopHostile, public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(PopDeletions, AreCertainOnlyWhenTheServerConfirmedThem) {
    const DeletionCase& c = GetParam();
    const std::string size = std::to_string(kFirst.size());
    login("+OK 1 " + size + "\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 only\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 " + size + "\r\n.\r\n")
        .expectClient("RETR 1\r\n")
        .server("+OK\r\n" + Wire(kFirst))
        .expectClient("DELE 1\r\n");
    if (!c.deleReply) {
        fake.closeEarly();
    } else {
        fake.server(std::string(c.deleReply) + "\r\n").expectClient("QUIT\r\n");
        if (c.quitAnswered) {
            fake.server("+OK\r\n");
        } else {
            fake.closeEarly();
        }
    }
    CheckReport report;
    EXPECT_EQ(checkReporting(report), 1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(report.deletionsUncertain, c.uncertain);
    EXPECT_EQ(storedMessages(), std::vector<std::string>{kFirst});
    // Only a confirmed deletion forgets the id.
    EXPECT_EQ(uidFile().marks.empty(), !c.uncertain);
}

INSTANTIATE_TEST_SUITE_P(Servers, PopDeletions,
                         ::testing::Values(DeletionCase{"Confirmed", "+OK", true, false},
                                           DeletionCase{"Refused", "-ERR cannot delete", true,
                                                        true},
                                           DeletionCase{"ClosedDuringDele", nullptr, false, true},
                                           DeletionCase{"QuitUnanswered", "+OK", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The commit step writes In's table of contents; when that fails the check
// has failed, whatever was received, and nothing is deleted.
TEST_F(PopHostile, AFailedWriteOfInsTableOfContentsFailsTheCheck) {
    const std::string size = std::to_string(kFirst.size());
    const std::string toc = env.path("In.toc");
    login("+OK 1 " + size + "\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 only\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 " + size + "\r\n.\r\n")
        .expectClient("RETR 1\r\n")
        .then([&] {
            // A directory where the table goes: the rename over it fails.
            std::filesystem::remove(toc);
            std::filesystem::create_directory(toc);
        })
        .server("+OK\r\n" + Wire(kFirst));
    CheckReport report;
    EXPECT_EQ(checkReporting(report), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(fake.received().find("DELE"), std::string::npos) << fake.received();
    EXPECT_GE(env.ui().alerts.size(), 1u);
    std::filesystem::remove(toc);
}

// A header longer than a whole mailbox entry is never cut: it stays whole
// in the first part, the body is split across the parts, and every part's
// summary comes from that header.
TEST_F(PopHostile, AHeaderLongerThanAnEntryStaysWhole) {
    std::string received;
    for (int i = 0; received.size() < 60 * 1024; ++i) {
        received += "Received: from relay" + std::to_string(i) +
                    ".example.com by mx.example.com; Mon, 21 Dec 2026 10:00:00 +0000\r\n";
    }
    const std::string header = received +
                               "From: Long Header <long@example.com>\r\n"
                               "Subject: Long header\r\n"
                               "Date: Mon, 21 Dec 2026 10:00:00 +0000\r\n";
    std::string body;
    for (int i = 0; body.size() < 120 * 1024; ++i)
        body += "Body line " + std::to_string(i) + " of a long message.\r\n";
    const std::string message = header + "\r\n" + body;
    const std::string size = std::to_string(message.size());
    login("+OK 1 " + size + "\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 long\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 " + size + "\r\n.\r\n")
        .expectClient("RETR 1\r\n")
        .server("+OK\r\n" + Wire(message))
        .expectClient("DELE 1\r\n")
        .server("+OK\r\n");
    quit();
    const int parts = check(CheckKind::Manual);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    ASSERT_GE(parts, 2);

    std::vector<std::string> stored = storedMessages();
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(parts));
    ASSERT_TRUE(stored[0].starts_with(header + "\r\n")) << stored[0].substr(0, 200);
    std::string reassembled = stored[0].substr(header.size() + 2);
    for (std::size_t k = 1; k < stored.size(); ++k) {
        ASSERT_TRUE(stored[k].starts_with("\r\n")) << stored[k].substr(0, 100);
        reassembled += stored[k].substr(2);
    }
    EXPECT_EQ(reassembled, body);
    std::vector<std::string> titles = subjects();
    for (int k = 1; k <= parts; ++k) {
        EXPECT_EQ(titles[static_cast<std::size_t>(k - 1)],
                  "Long header " + std::to_string(k) + "/" + std::to_string(parts));
    }
    MailboxPtr in = openIn();
    ASSERT_TRUE(in);
    for (const SummaryPtr& summary : in->summaries)
        EXPECT_EQ(summary->sender, "Long Header");
}

// A first check has no id file yet: that is how it starts, not a fault.
TEST_F(PopHostile, AFirstCheckWithoutAnIdFileRaisesNoAlert) {
    RecordingTraceSink trace;
    OneNewMessage(fake, kFirst);
    EXPECT_EQ(check(CheckKind::Manual), 1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    for (const std::string& text : trace.texts(TraceAlert))
        EXPECT_EQ(text.find("popuidl.pce"), std::string::npos) << text;
}

}  // namespace
}  // namespace nollex::test
