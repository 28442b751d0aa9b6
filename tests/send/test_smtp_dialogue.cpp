// links: nollex_send nollex_check nollex_net nollex_message nollex_store nollex_mime nollex_core
// The SMTP conversation and the send run against a scripted server, for the
// replies a real server will not give on demand: EHLO refused, multi-line
// replies, 5xx on RCPT, 4xx on DATA, a close after the data, silence, and
// the POP server's XTND XMIT path. Also the Date line in several zones.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "check/mail_check.h"
#include "core/app.h"
#include "core/settings.h"
#include "message/address.h"
#include "message/composition.h"
#include "net/connection.h"
#include "net/passwords.h"
#include "net/smtp.h"
#include "net/transport.h"
#include "send/send_queue.h"
#include "store/dates.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "support/fake_server.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::FakeServer;
using test::TestEnvironment;

// Tests queue messages, write the server's half of the dialogue into a FakeServer and then run the
// send. The helpers are public because the script lambdas in one test call them through a plain
// SmtpDialogue reference, which protected access would not allow even from the derived test class.
class SmtpDialogue : public ::testing::Test {
public:
    SmtpDialogue() {
        setenv("TZ", "UTC", 1);
        tzset();
        ForgetLocalZone();
        ResetAppState();
        ScanMailboxTree(env.dataDir());
        SetSetting(SettingId::ReturnAddress, "me@example.org");
        SetSetting(SettingId::RealName, "Me");
        SetSetting(SettingId::POPAccount, "me@127.0.0.1");
        SetSetting(SettingId::SMTPServer, "127.0.0.1");
        SetSetting(SettingId::NetworkTimeout, "2");
        SetSetting(SettingId::KeepCopies, "0");
        SetSetting(SettingId::UseSignature, "0");
        SetSetting(SettingId::SendMIME, "1");
        // The scripts compare the EHLO line exactly, so the name is taken from the code under test
        // and matches on whichever machine this runs.
        helo = HeloName();
    }
    // The body of the destructor runs before the members go, so the connection is released and the
    // mailboxes are unloaded while env still exists.
    ~SmtpDialogue() override {
        ReleaseConnection();
        UnloadAllMailboxes();
        ForgetUserFromLine();
    }

    // The summary is returned so that a test can look at the message's state after the run, when
    // the composition is long gone.
    SummaryPtr queue(const std::string& to, const std::string& subject,
                     const std::string& body = "Hello.\r\n") {
        auto composition = CreateComposition({.to = to, .subject = subject, .body = body});
        EXPECT_EQ(QueueComposition(*composition, QueueEvent::Internal), 1);
        return composition->lockSummary();
    }
    // A hyphen after the code means more lines follow and a space marks the last one. As the hello
    // line uses a hyphen, extensions must end with a line of the form "250 NAME", or the client
    // would go on waiting for the rest of the reply.
    void greetWithEhlo(FakeServer& fake, const std::string& extensions = "250 8BITMIME\r\n") {
        fake.server("220-peer.example ESMTP\r\n220 ready\r\n")
            .expectClient("EHLO " + helo + "\r\n")
            .server("250-peer.example hello\r\n" + extensions);
    }
    void expectMessage(FakeServer& fake, const std::string& to, const std::string& dataReply,
                       const std::string& body = "BODY=8BITMIME") {
        fake.expectClient("RSET\r\n")
            .server("250 ok\r\n")
            .expectClient("MAIL FROM:<me@example.org>" + (body.empty() ? "" : " " + body) + "\r\n")
            .server("250 ok\r\n")
            .expectClient("RCPT TO:<" + to + ">\r\n")
            .server("250 ok\r\n")
            .expectClient("DATA\r\n")
            .server("354 go on\r\n")
            .readUntil(".\r\n")
            .server(dataReply);
    }
    // Starting the server is the last step, so the script has to be complete before this is
    // called. The port is already known before start().
    void useFake(FakeServer& fake) {
        SetSetting(SettingId::SMTPPort, std::to_string(fake.port()));
        fake.start();
    }

    TestEnvironment env;
    std::string helo;
};

TEST_F(SmtpDialogue, HeloWhenEhloIsRefusedAndQuotedPrintableWithout8BitMime) {
    SummaryPtr message = queue("bob@example.org", "Caf\xC3\xA9", "caf\xC3\xA9 au lait\r\n");
    SetSetting(SettingId::UseQP, "0");
    FakeServer fake;
    fake.server("220 old server\r\n")
        .expectClient("EHLO " + helo + "\r\n")
        .server("500 Command unrecognized\r\n")
        .expectClient("HELO " + helo + "\r\n")
        .server("250 hello\r\n");
    // The server answered HELO and so announced no extensions; the empty last argument expects
    // MAIL FROM without BODY=8BITMIME.
    expectMessage(fake, "bob@example.org", "250 queued\r\n", "");
    fake.expectClient("QUIT\r\n").server("221 bye\r\n");
    useFake(fake);
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.sent, 1);
    const std::string wire = fake.received();
    // No 8BITMIME: the 8-bit text goes quoted-printable although the switch is off.
    EXPECT_NE(wire.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    // The two UTF-8 bytes of the accented letter, C3 and A9, each become an equals sign with two
    // hex digits.
    EXPECT_NE(wire.find("caf=C3=A9 au lait\r\n"), std::string::npos);
    EXPECT_NE(wire.find("Subject: =?utf-8?B?"), std::string::npos);
    EXPECT_TRUE(env.ui().alerts.empty()) << ::testing::PrintToString(env.ui().alertMessages());
    // Sent, keep copy off: it left Out for the Trash with state 8.
    EXPECT_EQ(OpenOutMailbox()->summaries.size(), 0u);
    MailboxPtr trash = OpenMailbox(env.dataDir(), "Trash");
    ASSERT_EQ(trash->summaries.size(), 1u);
    EXPECT_EQ(trash->summaries[0]->state, MessageState::Sent);
    EXPECT_EQ(appState().queueFlags, 0u);
}

// Four messages share one connection, and the second and third fail in different ways. The script
// shows that a failure costs no reconnect: the next message simply begins with RSET, which clears
// the envelope left behind.
TEST_F(SmtpDialogue, ARefusedRecipientInTheMiddleLeavesTheOthersGoing) {
    SummaryPtr first = queue("one@example.org", "first");
    SummaryPtr refused = queue("nobody@example.org", "second");
    SummaryPtr soon = queue("two@example.org", "third, failing 4xx");
    SummaryPtr last = queue("three@example.org", "fourth");
    FakeServer fake;
    greetWithEhlo(fake, "250-SIZE 10000000\r\n250-PIPELINING\r\n250 8BITMIME\r\n");
    expectMessage(fake, "one@example.org", "250 ok\r\n");
    // These two are written out because they break off early. After the 550 to RCPT the client
    // goes straight to RSET without DATA, and after the 451 to DATA it sends no text.
    fake.expectClient("RSET\r\n")
        .server("250 ok\r\n")
        .expectClient("MAIL FROM:<me@example.org> BODY=8BITMIME\r\n")
        .server("250 ok\r\n")
        .expectClient("RCPT TO:<nobody@example.org>\r\n")
        .server("550-5.1.1 No such user\r\n550 5.1.1 really not\r\n")
        .expectClient("RSET\r\n")
        .server("250 ok\r\n")
        .expectClient("MAIL FROM:<me@example.org> BODY=8BITMIME\r\n")
        .server("250 ok\r\n")
        .expectClient("RCPT TO:<two@example.org>\r\n")
        .server("250 ok\r\n")
        .expectClient("DATA\r\n")
        .server("451 4.3.0 try later\r\n");
    expectMessage(fake, "three@example.org", "250 ok\r\n");
    fake.expectClient("QUIT\r\n").server("221 bye\r\n");
    useFake(fake);
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    // Two of the four due messages were sent, so the status is 0, not 1.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.due, 4);
    EXPECT_EQ(result.sent, 2);
    // The first digit of the reply decides: 550 is permanent and makes the message NotSendable,
    // while 451 is temporary and leaves it Queued for another run.
    EXPECT_EQ(refused->state, MessageState::NotSendable);
    EXPECT_EQ(soon->state, MessageState::Queued);
    EXPECT_EQ(first->state, MessageState::Sent);
    EXPECT_EQ(last->state, MessageState::Sent);
    std::vector<std::string> alerts = env.ui().alertMessages();
    ASSERT_EQ(alerts.size(), 2u) << ::testing::PrintToString(alerts);
    EXPECT_NE(alerts[0].find("The recipient \"nobody@example.org\" is not acceptable"),
              std::string::npos);
    // The refusal had two lines, and the text looked for here comes from the last one.
    EXPECT_NE(alerts[0].find("550 5.1.1 really not"), std::string::npos);
    EXPECT_NE(alerts[1].find("451 4.3.0 try later"), std::string::npos);
    // Out keeps the two unsent ones; the queue still has one due.
    EXPECT_EQ(OpenOutMailbox()->summaries.size(), 2u);
    // The flag comes from the message that met the 451; the NotSendable one no longer counts as
    // due.
    EXPECT_EQ(appState().queueFlags, unsigned{QueueDueNow});
}

TEST_F(SmtpDialogue, FailuresThatEndTheRunLeaveTheMessageQueued) {
    struct Case {
        const char* what;
        std::function<void(SmtpDialogue&, FakeServer&)> script;
        // The expected status is 0 when the run broke off after the session was set up, and -1
        // when it did not get past the greeting.
        int status;
    } cases[] = {
        {"close after the data",
         [](SmtpDialogue& t, FakeServer& fake) {
             t.greetWithEhlo(fake);
             fake.expectClient("RSET\r\n")
                 .server("250 ok\r\n")
                 .expectClient("MAIL FROM:<me@example.org> BODY=8BITMIME\r\n")
                 .server("250 ok\r\n")
                 .expectClient("RCPT TO:<bob@example.org>\r\n")
                 .server("250 ok\r\n")
                 .expectClient("DATA\r\n")
                 .server("354 go\r\n")
                 .readUntil(".\r\n")
                 .closeEarly();
         },
         0},
        {"a silent server", [](SmtpDialogue&, FakeServer& fake) { fake.stall(4000); }, -1},
        {"greeting refused",
         [](SmtpDialogue&, FakeServer& fake) { fake.server("554 go away\r\n"); }, -1},
    };
    // The rounds share one fixture, so each must leave nothing behind for the next. The stall of
    // 4000 in the silent case has to outlast the NetworkTimeout of 2 set in the constructor, so
    // that the client gives up first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.ui().alerts.clear();
        SummaryPtr message = queue("bob@example.org", c.what);
        FakeServer fake;
        c.script(*this, fake);
        useFake(fake);
        SendRunResult result = SendQueuedMessages(SendScope::DueNow);
        (void)fake.finish();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.sent, 0);
        // Even the 554 leaves the message Queued, because that refusal came in the greeting and
        // says nothing about this message.
        EXPECT_EQ(message->state, MessageState::Queued);
        EXPECT_EQ(message->mailbox, OpenOutMailbox().get());
        EXPECT_EQ(env.ui().alerts.size(), 1u) << ::testing::PrintToString(env.ui().alertMessages());
        // Taken off the queue, the message stays in Out but is no longer due. Otherwise the next
        // round would try it again beside its own message.
        ChangeQueueing(std::vector<SummaryPtr>{message}, QueueChoice::DontSend, 0);
    }
}

TEST_F(SmtpDialogue, DotsAndLongLinesOnTheWire) {
    // With wrapping and quoted-printable both off, neither can shorten the long line first, so the
    // split seen on the wire is the sender's own.
    SetSetting(SettingId::WordWrap, "0");
    SetSetting(SettingId::UseQP, "0");
    const std::string longLine(1200, 'L');
    queue("bob@example.org", "dots", ".leading dot\r\n..two\r\n.\r\n" + longLine + "\r\nend");
    FakeServer fake;
    greetWithEhlo(fake);
    expectMessage(fake, "bob@example.org", "250 ok\r\n");
    fake.expectClient("QUIT\r\n").server("221 bye\r\n");
    useFake(fake);
    EXPECT_EQ(SendQueuedMessages(SendScope::DueNow).status, 1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    const std::string wire = fake.received();
    // A line starting with a dot gets one more: ".leading dot" becomes "..leading dot", "..two"
    // becomes "...two" and a lone "." becomes "..", so it cannot end the data early. The 1200
    // letters are cut into 995 and 205. The last line, "end", had no line break and gets one
    // before the closing dot.
    EXPECT_NE(wire.find("\r\n\r\n..leading dot\r\n...two\r\n..\r\n" + std::string(995, 'L') +
                        "\r\n" + std::string(205, 'L') + "\r\nend\r\n.\r\nQUIT\r\n"),
              std::string::npos)
        << wire;
    EXPECT_NE(wire.find("Content-Transfer-Encoding: 8bit"), std::string::npos);
}

TEST_F(SmtpDialogue, SizeLimitIsHonouredBeforeSending) {
    env.writeFile("big.bin", std::string(20000, '\x01'));
    auto composition = CreateComposition({.to = "bob@example.org",
                                          .subject = "big",
                                          .attachments = env.path("big.bin") + ";",
                                          .body = "x\r\n"});
    ASSERT_EQ(QueueComposition(*composition, QueueEvent::Internal), 1);
    FakeServer fake;
    // The limit of 10000 bytes is half the size of the attachment alone. The script goes from the
    // greeting directly to QUIT, so a MAIL FROM for the message would be a mismatch.
    greetWithEhlo(fake, "250-SIZE 10000\r\n250 8BITMIME\r\n");
    fake.expectClient("QUIT\r\n").server("221 bye\r\n");
    useFake(fake);
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(env.ui().alertMessages().size(), 1u);
    // The limit is shown in whole kilobytes, rounded down: 10000 / 1024 is about 9.77, hence 9.
    EXPECT_NE(env.ui().alertMessages()[0].find("more than the 9 KB your SMTP server accepts"),
              std::string::npos)
        << env.ui().alertMessages()[0];
    // The message is not marked NotSendable, unlike one refused with a 5xx reply.
    EXPECT_EQ(composition->lockSummary()->state, MessageState::Queued);
}

TEST_F(SmtpDialogue, ThroughThePopServerWithXtndXmit) {
    SetSetting(SettingId::UsePOPSend, "1");
    SummaryPtr message = queue("bob@example.org", "via pop");
    {
        // The second message has a Bcc, which has to be handled differently here because XTND XMIT
        // has no envelope to carry it.
        auto withBcc = CreateComposition({.to = "carol@example.org",
                                          .subject = "hidden",
                                          .bcc = "secret@example.org",
                                          .body = "b\r\n"});
        ASSERT_EQ(QueueComposition(*withBcc, QueueEvent::Internal), 1);
    }
    SetPopPassword("secret");
    FakeServer fake;
    // The user name is the part of POPAccount before the "@". STAT reports an empty mailbox, so
    // the dialogue has nothing to fetch. The server takes the first message and refuses the second
    // after reading all of it.
    fake.server("+OK pop ready\r\n")
        .expectClient("CAPA\r\n")
        .server("-ERR unknown command\r\n")
        .expectClient("USER me\r\n")
        .server("+OK\r\n")
        .expectClient("PASS secret\r\n")
        .server("+OK\r\n")
        .expectClient("STAT\r\n")
        .server("+OK 0 0\r\n")
        .expectClient("XTND XMIT\r\n")
        .server("+OK send it\r\n")
        .readUntil(".\r\n")
        .server("+OK sent\r\n")
        .expectClient("XTND XMIT\r\n")
        .server("+OK send it\r\n")
        .readUntil(".\r\n")
        .server("-ERR no relaying\r\n")
        .expectClient("QUIT\r\n")
        .server("+OK bye\r\n");
    // useFake() stores the port as the SMTP port, so the POP port is set by hand here.
    SetSetting(SettingId::POPPort, std::to_string(fake.port()));
    fake.start();
    // The mail check sends first, inside its POP conversation.
    SendRunResult result;
    // The lambda holds a reference to the local result and must be removed before this test
    // returns. It reports success for a status above 0; with one message refused the status is 0,
    // so it returns false.
    popHooks().sendThroughPop = [&] {
        result = SendThroughPop();
        return result.status > 0;
    };
    EXPECT_EQ(CheckMail(CheckKind::Manual), 0);
    popHooks().sendThroughPop = nullptr;
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.status, 0);
    const std::string wire = fake.received();
    // No recipient command is sent, so the server must find the addresses in the header. That is
    // why the Bcc line is written out here, whereas the SMTP path leaves it off.
    EXPECT_EQ(wire.find("RCPT"), std::string::npos);
    EXPECT_EQ(wire.find("X-Sender"), std::string::npos);
    EXPECT_NE(wire.find("Bcc: secret@example.org\r\n"), std::string::npos);
    // The refused one is not sendable until it is changed.
    MailboxPtr out = OpenOutMailbox();
    ASSERT_EQ(out->summaries.size(), 1u);
    // An -ERR after the message text counts as a permanent refusal, like a 5xx reply.
    EXPECT_EQ(out->summaries[0]->state, MessageState::NotSendable);
}

// The same moment, 08:00 UTC, is written in three zones: 5:30 ahead gives 13:30 and 3:30 behind
// gives 04:30. The half-hour offsets would expose code that handles whole hours only, and the
// negative one checks that sign and minutes go together.
TEST(DateLine, CarriesTheRealOffsetOfTheZone) {
    TestEnvironment env;
    struct Case {
        const char* zone;
        const char* line;
    } cases[] = {
        {"Asia/Kolkata", "Date: Fri, 15 Jan 2027 13:30:00 +0530"},
        {"America/St_Johns", "Date: Fri, 15 Jan 2027 04:30:00 -0330"},
        {"UTC", "Date: Fri, 15 Jan 2027 08:00:00 +0000"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        // Each change of TZ takes all three steps: setenv, tzset() for the C library and
        // ForgetLocalZone() for the program's own idea of the zone.
        ForgetLocalZone();
        EXPECT_EQ(MakeDateLine(1'800'000'000), c.line) << c.zone;
    }
    // Summer in St. John's: daylight saving time, -0230.
    setenv("TZ", "America/St_Johns", 1);
    tzset();
    ForgetLocalZone();
    // Adding 180 days of 86400 seconds to 15 January leads to 14 July 2027, well inside daylight
    // saving time.
    const std::string summer = MakeDateLine(1'800'000'000 + 180 * 86400);
    EXPECT_EQ(summer.substr(summer.size() - 5), "-0230");
    // UTC is put back so that tests running later in this process do not inherit St. John's time.
    setenv("TZ", "UTC", 1);
    tzset();
    ForgetLocalZone();
}

TEST(MessageId, IsUniqueOnTheSendersDomain) {
    TestEnvironment env;
    std::string a = MakeMessageId(1'800'000'000, "me@example.org");
    std::string b = MakeMessageId(1'800'000'000, "me@example.org");
    // Time and address are the same in both calls, so the difference has to come from something
    // else in the identifier.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.front(), '<');
    // The tail "@example.org>" is 13 characters long, which fixes the domain and the closing
    // bracket.
    EXPECT_EQ(a.substr(a.size() - 13), "@example.org>");
}

}  // namespace
}  // namespace nollex
