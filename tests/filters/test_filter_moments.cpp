// links: nollex_filters nollex_send nollex_check nollex_net nollex_message nollex_store nollex_mime
// nollex_core The filters at the moments the program runs them, against real servers: incoming
// rules after a mail check from a private Dovecot, outgoing rules after a send to a private
// aiosmtpd.

#include <gtest/gtest.h>

#include <cstdlib>

#include "check/pop3_test_support.h"
#include "core/app.h"
#include "filters/filters.h"
#include "message/address.h"
#include "message/composition.h"
#include "send/send_queue.h"
#include "store/transfer.h"
#include "support/dovecot.h"
#include "support/smtp_peer.h"

namespace nollex::test {
namespace {

// The program's wiring of the three moments.
void PlugFilters() {
    // The hooks are shared by the whole process, so what is set here stays in force until
    // UnplugFilters runs, also across tests.
    popHooks().filterIncoming = FilterIncomingMail;
    sendHooks().beginFilterPass = BeginOutgoingFilters;
    sendHooks().filterOutgoing = FilterSentMessage;
    sendHooks().endFilterPass = EndOutgoingFilters;
}
// Only the filter entry of popHooks is cleared, since the base fixture's TearDown comes later; the
// other two hook sets are emptied whole. The tests hang lambdas on filterHooks that refer to their
// local vectors, so none may outlast its test.
void UnplugFilters() {
    popHooks().filterIncoming = nullptr;
    sendHooks() = {};
    filterHooks() = {};
    DiscardFilters();
}

// A mailbox that does not open gives the same empty list as one without messages.
std::vector<std::string> Subjects(const std::string& directory, const std::string& name) {
    std::vector<std::string> list;
    if (MailboxPtr m = OpenMailbox(directory, name)) {
        for (const SummaryPtr& s : m->summaries)
            list.push_back(s->subject);
    }
    return list;
}

class IncomingFilters : public PopCheckTest {
protected:
    void SetUp() override {
        // A skip returns from this function at once, but googletest still runs TearDown, so
        // UnplugFilters must also work when nothing was plugged in.
        if (!DovecotServer::available())
            GTEST_SKIP() << "needs root and dovecot-pop3d";
        PopCheckTest::SetUp();
        ASSERT_TRUE(dovecot.start()) << dovecot.log();
        pointAt(dovecot.account(), dovecot.port(), dovecot.password());
        // The rules name this mailbox by its file, LISTS.MBX, so it has to exist before a check
        // can transfer mail to it.
        ASSERT_EQ(CreateMailboxOrFolder(env.dataDir(), "Lists", CreateKind::Mailbox), 1);
        PlugFilters();
    }
    void TearDown() override {
        UnplugFilters();
        PopCheckTest::TearDown();
    }
    DovecotServer dovecot;
};

TEST_F(IncomingFilters, ACheckFilesListMailAndReportsWhereItWent) {
    // The first rule is for incoming mail and its second test is empty and ignored. The second
    // rule would move "Personal" to Lists, but it is marked manual only, so that message has to
    // stay in In after a check.
    env.writeFile("filters.pce",
                  "rule List-Id:team\r\ntransfer LISTS.MBX\r\nsubject [team] &\r\nincoming\r\n"
                  "header List-Id:\r\nverb contains\r\nvalue team.example.net\r\n"
                  "conjunction ignore\r\nheader \r\nverb contains\r\nvalue \r\n"
                  "rule manual only\r\ntransfer LISTS.MBX\r\nmanual\r\n"
                  "header Subject:\r\nverb contains\r\nvalue Personal\r\n");
    (void)SetSetting(SettingId::OpenInMailbox, "0");
    std::vector<std::string> reports;
    filterHooks().reportAdded = [&](const std::string& added) { reports.push_back(added); };
    dovecot.deliver(
        "From: a@example.org\r\nSubject: Monday\r\nList-Id: <team.example.net>\r\n\r\nx\r\n");
    dovecot.deliver("From: b@example.org\r\nSubject: Personal\r\n\r\nhello\r\n");
    // The header name is in other capitals, and the address stands on a folded second line, also
    // in capitals. The rule's lower-case value must still match.
    dovecot.deliver(
        "From: c@example.org\r\nSubject: Tuesday\r\nList-ID: Team\r\n "
        "<TEAM.example.net>\r\n\r\ny\r\n");

    // The count is of messages fetched, so it includes the two that the filters then move out of
    // In.
    EXPECT_EQ(CheckMail(CheckKind::Manual), 3);
    EXPECT_EQ(dovecot.messageCount(), 0u);
    // With everything unloaded, Subjects has to open the mailboxes anew instead of seeing those
    // the check left in memory.
    UnloadAllMailboxes();
    EXPECT_EQ(Subjects(env.dataDir(), "In"), (std::vector<std::string>{"Personal"}));
    EXPECT_EQ(Subjects(env.dataDir(), "Lists"),
              (std::vector<std::string>{"[team] Monday", "[team] Tuesday"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].ends_with(":\r\n\r\n    Lists\r\n")) << reports[0];
    // Something stayed in In: the user is told of new mail.
    EXPECT_EQ(alertsWith("You have new mail."), 1);
}

class OutgoingFilters : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SmtpPeer::available())
            GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed";
        ASSERT_TRUE(peer.start()) << peer.log();
        // A fixed zone keeps dates independent of the machine; tzset makes the C library take up
        // the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        ResetAppState();
        ScanMailboxTree(env.dataDir());
        SetSetting(SettingId::ReturnAddress, "me@example.org");
        SetSetting(SettingId::POPAccount, "me@127.0.0.1");
        SetSetting(SettingId::SMTPServer, "127.0.0.1");
        SetSetting(SettingId::SMTPPort, std::to_string(peer.port()));
        // With no copies kept, a sent message that no rule moves ends in the Trash, which is where
        // the test looks for "Lunch".
        SetSetting(SettingId::KeepCopies, "0");
        SetSetting(SettingId::UseSignature, "0");
        SetSetting(SettingId::OpenInMailbox, "0");
        ASSERT_EQ(CreateMailboxOrFolder(env.dataDir(), "Billing", CreateKind::Mailbox), 1);
        PlugFilters();
    }
    void TearDown() override {
        UnplugFilters();
        UnloadAllMailboxes();
        ForgetUserFromLine();
    }
    // The ASSERT lines return from this helper only; the calling test goes on after a failure
    // here.
    void queue(const std::string& to, const std::string& subject) {
        auto composition =
            CreateComposition({.to = to, .subject = subject, .body = "Dear customer\r\n"});
        ASSERT_TRUE(composition);
        ASSERT_EQ(QueueComposition(*composition, QueueEvent::Internal), 1);
    }
    TestEnvironment env;
    SmtpPeer peer;
};

TEST_F(OutgoingFilters, ASentMessageThatARuleMovesStaysOutOfTheTrash) {
    env.writeFile("filters.pce",
                  "rule invoices\r\ntransfer BILLING.MBX\r\noutgoing\r\n"
                  "header Subject:\r\nverb starts\r\nvalue invoice\r\n"
                  "rule cc tag\r\nsubject (sent) &\r\noutgoing\r\n"
                  "header \xAB"
                  "Any Recipient\xBB\r\nverb contains\r\nvalue @example.net\r\n");
    std::vector<std::string> reports;
    filterHooks().reportAdded = [&](const std::string& added) { reports.push_back(added); };
    queue("buyer@example.net", "Invoice 42");
    queue("friend@example.com", "Lunch");
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    EXPECT_EQ(result.status, 1) << ::testing::PrintToString(env.ui().alertMessages());
    ASSERT_TRUE(peer.waitForMessages(2));
    UnloadAllMailboxes();
    EXPECT_EQ(Subjects(env.dataDir(), "Billing"), (std::vector<std::string>{"Invoice 42"}));
    EXPECT_EQ(Subjects(env.dataDir(), "Trash"), (std::vector<std::string>{"Lunch"}));
    EXPECT_TRUE(Subjects(env.dataDir(), "Out").empty());
    MailboxPtr billing = OpenMailbox(env.dataDir(), "Billing");
    ASSERT_EQ(billing->summaries.size(), 1u);
    // The state has to travel with the message when it is moved from Out to Billing.
    EXPECT_EQ(billing->summaries[0]->state, MessageState::Sent);
    ASSERT_EQ(reports.size(), 1u) << "one report for the whole send run";
    EXPECT_TRUE(reports[0].ends_with("    Billing\r\n")) << reports[0];
}

}  // namespace
}  // namespace nollex::test
