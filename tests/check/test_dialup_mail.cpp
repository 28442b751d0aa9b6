// links: nollex_send nollex_check nollex_net nollex_message nollex_store nollex_mime nollex_core
// A whole mail check and a send over the dial-up link: a fake modem on a
// pseudo-terminal logs in and relays, through its telnet command, to the
// test's real Dovecot and SMTP server on 127.0.0.1. What is stored and
// what the server receives must be the same bytes as over TCP.
#include <gtest/gtest.h>

#include "core/app.h"
#include "message/address.h"
#include "message/composition.h"
#include "net/dialup_connection.h"
#include "pop3_test_support.h"
#include "send/send_queue.h"
#include "support/dovecot.h"
#include "support/fake_modem.h"
#include "support/smtp_peer.h"

namespace nollex::test {
namespace {

class DialupMail : public PopCheckTest {
protected:
    void SetUp() override {
        if (!DovecotServer::available() || !SmtpPeer::available())
            GTEST_SKIP() << "needs root, dovecot-pop3d and python3-aiosmtpd";
        PopCheckTest::SetUp();
        ASSERT_TRUE(dovecot.start()) << dovecot.log();
        ASSERT_TRUE(peer.start()) << peer.log();
        modem = std::make_unique<FakeModem>(modemOptions());
        ASSERT_TRUE(modem->start());
        pointAt(dovecot.account(), dovecot.port(), dovecot.password());
        (void)SetSetting(SettingId::UseWinSock, "0");
        (void)SetSetting(SettingId::UseDialup, "1");
        (void)SetSetting(SettingId::ComPortName, modem->device());
        (void)SetSetting(SettingId::DialupUsername, "dave");
        (void)SetSetting(SettingId::DialupPhoneNumber, "5551234");
        (void)SetSetting(SettingId::ATSendDelay, "0");
        (void)SetSetting(SettingId::DialupTimeout, "10");
        (void)SetSetting(SettingId::NetworkTimeout, "10");
        (void)SetSetting(SettingId::SMTPServer, "127.0.0.1");
        (void)SetSetting(SettingId::SMTPPort, std::to_string(peer.port()));
        (void)SetSetting(SettingId::ReturnAddress, "me@example.org");
        (void)SetSetting(SettingId::RealName, "Me");
        (void)SetSetting(SettingId::KeepCopies, "0");
        (void)SetSetting(SettingId::UseSignature, "0");
        env.writeFile("serial.mod", "send ATZ\\r\r\nwaitfor OK\r\n");
        env.writeFile("serial.nav",
                      "cancelon |NO CARRIER|BUSY|\r\nsend ATDT{DialNumber}\\r\r\n"
                      "waitfor CONNECT\r\nwaitfor login:\r\nsend {DialLogin}\\r\r\n"
                      "waitfor Password:\r\nsend {DialPass}\\r\r\nwaitfor |$ |\r\n");
        env.writeFile("serial.mid", "waitfor |$ |\r\n");
        env.writeFile("serial.end", "send exit\\r\r\nwaitfor NO CARRIER\r\n");
        SetDialupPassword("modem-pw");
        InstallDialupLink();
    }
    void TearDown() override {
        SetDialupFactory(nullptr);
        ForgetUserFromLine();
        PopCheckTest::TearDown();
    }

    DovecotServer dovecot;
    SmtpPeer peer;
    virtual FakeModemOptions modemOptions() const { return {}; }

    std::unique_ptr<FakeModem> modem;
};

// A remote terminal that echoes everything sent to the server.
class DialupMailEchoed : public DialupMail {
protected:
    FakeModemOptions modemOptions() const override { return {.echoRelay = true}; }
};

TEST_F(DialupMail, ACheckStoresTheMessagesByteForByte) {
    const std::vector<std::string> messages = {
        PlainMessage(1),
        PlainMessage(2, "A line with a dot:\r\n.\r\n..two dots\r\n.leading\r\n\r\nend\r\n"),
        PlainMessage(3, std::string(5000, 'x') + "\r\n" + std::string(2047, 'y') + ".\r\nlast\r\n"),
    };
    for (const auto& message : messages)
        dovecot.deliver(message);

    EXPECT_EQ(CheckMail(CheckKind::Manual), 3)
        << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_EQ(storedMessages(), messages);
    EXPECT_EQ(dovecot.messageCount(), 0u);
    EXPECT_EQ(modem->telnets(),
              std::vector<std::string>{"127.0.0.1 " + std::to_string(dovecot.port())});
    EXPECT_EQ(modem->logins(), 1);
    EXPECT_EQ(modem->hangUps(), 1);
    EXPECT_EQ(alertsWith("You have new mail."), 1);
    EXPECT_EQ(env.ui().alerts.size(), 1u) << ::testing::PrintToString(env.ui().alertMessages());
}

TEST_F(DialupMail, ASendReachesTheServerWithTheMessageAsWritten) {
    std::string body = "Hello over the modem.\r\n.a dot line\r\n";
    for (int i = 0; i < 60; ++i)
        body += "Line " + std::to_string(i) + " " +
                std::string(60, static_cast<char>('a' + i % 26)) + "\r\n";
    body += "end\r\n";
    auto composition =
        CreateComposition({.to = "friend@example.com", .subject = "By modem", .body = body});
    ASSERT_TRUE(composition);
    ASSERT_EQ(QueueComposition(*composition, QueueEvent::Internal), 1);

    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    EXPECT_EQ(result.status, 1) << ::testing::PrintToString(env.ui().alertMessages());
    ASSERT_TRUE(peer.waitForMessages(1));
    const std::vector<ReceivedMessage> received = peer.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "me@example.org");
    EXPECT_EQ(received[0].rcptTo, std::vector<std::string>{"friend@example.com"});
    const std::string& bytes = received[0].bytes;
    const std::size_t headerEnd = bytes.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(bytes.substr(headerEnd + 4), body);
    EXPECT_NE(bytes.find("Subject: By modem\r\n"), std::string::npos);
    EXPECT_EQ(modem->telnets(),
              std::vector<std::string>{"127.0.0.1 " + std::to_string(peer.port())});
    EXPECT_EQ(modem->hangUps(), 1);
}

// With IgnoreEcho the echo of the message is thrown away as it is written:
// 40 KB echoed back unread would fill the line's receive queue, the remote
// terminal would stop, and the send would stall until the time-out. The
// echo of each command is passed over as talk before its reply.
TEST_F(DialupMailEchoed, IgnoreEchoSendsAMessageThroughAnEchoingTerminal) {
    (void)SetSetting(SettingId::IgnoreEcho, "1");
    std::string body = "250 this line is no reply\r\n";
    for (int i = 0; i < 600; ++i)
        body += "Line " + std::to_string(i) + " " + std::string(60, 'q') + "\r\n";
    auto composition =
        CreateComposition({.to = "friend@example.com", .subject = "Echoed", .body = body});
    ASSERT_TRUE(composition);
    ASSERT_EQ(QueueComposition(*composition, QueueEvent::Internal), 1);
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    EXPECT_EQ(result.status, 1) << ::testing::PrintToString(env.ui().alertMessages());
    ASSERT_TRUE(peer.waitForMessages(1));
    const std::string bytes = peer.messages()[0].bytes;
    EXPECT_EQ(bytes.substr(bytes.find("\r\n\r\n") + 4), body);
}

}  // namespace
}  // namespace nollex::test
