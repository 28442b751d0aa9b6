// links: nollex_send nollex_check nollex_net nollex_message nollex_store nollex_mime nollex_core
// Sending over TLS to a real server (Debian's aiosmtpd with a certificate
// from a test authority made here): STARTTLS and implicit TLS, every AUTH
// mechanism, the certificate refusals with their reasons, trusting a
// certificate once (and again after a restart), a pinned certificate that
// changed, a downgrade, and a server that drops the connection right after
// STARTTLS. No password, and no base64 of an AUTH exchange, may reach the
// log (every category on), the progress texts or the alerts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/app.h"
#include "core/settings.h"
#include "message/address.h"
#include "message/composition.h"
#include "net/passwords.h"
#include "net/sasl.h"
#include "net/tls.h"
#include "net/trace_log.h"
#include "send/send_queue.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "support/fake_server.h"
#include "support/smtp_peer.h"
#include "support/test_ca.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::CertificateOptions;
using test::SmtpPeer;
using test::SmtpPeerOptions;
using test::TestCa;
using test::TestEnvironment;

// SetUp stores this as the POP password and startPeer gives it to the server as alice's, so a
// login needs no prompt. expectNoSecrets searches for the same text, so it has to be a string that
// cannot turn up in a log by chance.
constexpr const char* kPassword = "s3cret-Pa55";

// Runs real sends against a server on the loopback address. A test starts the peer, sets SMTPPort
// from the port it got, queues one message, calls SendQueuedMessages, and then judges the result
// by the peer's records, the alerts of the test UI and the trace log.
class SmtpTls : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does,
        // without a log having been opened.
        if (!SmtpPeer::available())
            GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed";
        ResetAppState();
        ScanMailboxTree(env.dataDir());
        SetSetting(SettingId::ReturnAddress, "me@example.org");
        SetSetting(SettingId::POPAccount, "alice@127.0.0.1");
        SetSetting(SettingId::SMTPServer, "127.0.0.1");
        SetSetting(SettingId::KeepCopies, "0");
        SetSetting(SettingId::UseSignature, "0");
        // All sixteen low bits are set, so a secret written under one of these categories ends up
        // in the file that expectNoSecrets searches.
        SetSetting(SettingId::LogLevel, "65535");
        SetPopPassword(kPassword);
        // Without an open log the searches for secrets would pass on missing text, so a failure
        // here stops the test before its body.
        ASSERT_GE(OpenTraceLog(), 0);
    }
    void TearDown() override {
        CloseTraceLog();
        UnloadAllMailboxes();
        ForgetUserFromLine();
        ForgetPassword();
    }

    // Fills in the certificate files, and alice's login only when the test named no user of its
    // own. The options come by value, so the caller's copy stays as it was.
    bool startPeer(const TestCa::Issued& certificate, SmtpPeerOptions options = {}) {
        options.certFile = certificate.certFile;
        options.keyFile = certificate.keyFile;
        if (options.authUser.empty()) {
            options.authUser = "alice";
            options.authPassword = kPassword;
        }
        return peer.start(options);
    }
    void queue() {
        auto composition =
            CreateComposition({.to = "bob@example.com", .subject = "over TLS", .body = "hi\r\n"});
        // A failed ASSERT leaves only this helper, not the test that called it, which then goes on
        // to send with nothing queued.
        ASSERT_TRUE(composition);
        ASSERT_EQ(QueueComposition(*composition, QueueEvent::Internal), 1);
    }
    // Everything the user or the log could show.
    std::string shown() {
        // The log is closed while its file is read and opened again afterwards, so the test can go
        // on logging and call this more than once.
        CloseTraceLog();
        std::string all = env.readFile("nollex.log");
        (void)OpenTraceLog();
        for (const std::string& text : env.ui().progressTexts)
            all += text + "\n";
        for (const std::string& text : env.ui().alertMessages())
            all += text + "\n";
        return all;
    }
    // Each form needs its own search, because base64 works in groups of three bytes. In a PLAIN
    // response of NUL, alice, NUL and the password, the password begins at byte 7, which is no
    // multiple of three, so its own base64 does not appear in that of the whole.
    void expectNoSecrets() {
        const std::string all = shown();
        EXPECT_EQ(all.find(kPassword), std::string::npos);
        EXPECT_EQ(all.find(SaslBase64(kPassword)), std::string::npos);
        EXPECT_EQ(all.find(PlainResponse("alice", kPassword)), std::string::npos);
        EXPECT_EQ(all.find(SaslBase64("alice")), std::string::npos);
    }

    // Members are destroyed in reverse order: the peer goes first, while the authority that issued
    // its certificate and the data directory still exist.
    TestEnvironment env;
    TestCa ca;
    SmtpPeer peer;
};

// With implicit set, TLS begins with the connection, on the peer's TLS port. Otherwise the session
// starts in plain text and switches with STARTTLS.
struct MechanismCase {
    const char* mechanism;
    bool implicit;
};

class SmtpTlsMechanisms : public SmtpTls, public ::testing::WithParamInterface<MechanismCase> {};

TEST_P(SmtpTlsMechanisms, SendsAfterLoggingInAndNeverShowsThePassword) {
    const MechanismCase& c = GetParam();
    // The object is named so that it lasts to the end of the test. The peer's certificate comes
    // from this authority, and the send has to succeed without a question.
    test::TrustOnly trust(ca.caFile());
    SmtpPeerOptions options;
    options.mechanisms = c.mechanism;
    options.authRequired = true;
    // With implicit TLS the session is encrypted before the first SMTP command, so there is no
    // STARTTLS for the server to insist on.
    options.requireTls = !c.implicit;
    ASSERT_TRUE(startPeer(ca.issue({}), options)) << peer.log();
    // Security and port have to agree: \"3\" speaks TLS at once and goes with tlsPort, \"2\"
    // demands STARTTLS and goes with the plain port.
    SetSetting(SettingId::SMTPSecurity, c.implicit ? "3" : "2");
    SetSetting(SettingId::SMTPPort, std::to_string(c.implicit ? peer.tlsPort() : peer.port()));
    queue();
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    EXPECT_EQ(result.status, 1) << ::testing::PrintToString(env.ui().alertMessages());
    // The server is a Python program running beside the test, so its record of the message is
    // waited for before its login log is compared.
    ASSERT_TRUE(peer.waitForMessages(1)) << peer.log();
    // The whole log is compared, so a second attempt or a fallback to another mechanism fails the
    // test as well.
    EXPECT_EQ(peer.authLog(), std::string(c.mechanism) + " alice ok\n");
    const std::string all = shown();
    EXPECT_NE(all.find("TLS: TLSv1.3"), std::string::npos) << all;
    EXPECT_NE(all.find("verified"), std::string::npos);
    expectNoSecrets();
}

INSTANTIATE_TEST_SUITE_P(
    Every, SmtpTlsMechanisms,
    ::testing::Values(MechanismCase{"PLAIN", false}, MechanismCase{"LOGIN", false},
                      MechanismCase{"CRAM-MD5", false}, MechanismCase{"PLAIN", true},
                      MechanismCase{"LOGIN", true}, MechanismCase{"CRAM-MD5", true}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so CRAM-MD5 with implicit TLS
        // becomes CRAMMD5Implicit.
        std::string name = info.param.mechanism;
        std::erase(name, '-');
        return name + (info.param.implicit ? "Implicit" : "StartTls");
    });

// The SMTP user differs from the POP user, so the stored POP password does not serve and the
// program has to ask. The first answer is wrong and the second right, each in a run of its own.
TEST_F(SmtpTls, SeparateSmtpUserIsAskedForAndAWrongPasswordForgotten) {
    test::TrustOnly trust(ca.caFile());
    SmtpPeerOptions options;
    options.authUser = "smtp-user";
    options.authPassword = "other-secret";
    options.authRequired = true;
    ASSERT_TRUE(startPeer(ca.issue({}), options)) << peer.log();
    SetSetting(SettingId::SMTPPort, std::to_string(peer.port()));
    SetSetting(SettingId::SMTPUserName, "smtp-user");
    queue();
    env.ui().passwordAnswers.push_back(std::string("wrong"));
    EXPECT_EQ(SendQueuedMessages(SendScope::DueNow).status, -1);
    ASSERT_EQ(env.ui().passwordPrompts.size(), 1u);
    EXPECT_EQ(env.ui().passwordPrompts[0].account, "smtp-user@127.0.0.1");
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("did not accept"), std::string::npos);
    // If the refused password were kept, the next run would offer it again instead of asking.
    EXPECT_TRUE(SmtpPassword().empty());

    // Nothing is queued again: the message from the failed run must still be waiting, and this run
    // sends it.
    env.ui().passwordAnswers.push_back(std::string("other-secret"));
    EXPECT_EQ(SendQueuedMessages(SendScope::DueNow).status, 1)
        << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_EQ(peer.authLog(), "PLAIN smtp-user bad\nPLAIN smtp-user ok\n");
    const std::string all = shown();
    // expectNoSecrets knows only kPassword, so the password of this login is searched for here.
    EXPECT_EQ(all.find("other-secret"), std::string::npos);
}

// One faulty certificate and the words the alert must contain. otherCa has it issued by an
// authority outside the trusted set.
struct RefusalCase {
    const char* name;
    CertificateOptions options;
    bool otherCa;
    const char* reason;
};

class SmtpTlsRefusals : public SmtpTls, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SmtpTlsRefusals, RefusesWithTheReasonAndSendsNothing) {
    const RefusalCase& c = GetParam();
    TestCa other("Somebody Else's CA");
    test::TrustOnly trust(ca.caFile());
    ASSERT_TRUE(startPeer((c.otherCa ? other : ca).issue(c.options))) << peer.log();
    SetSetting(SettingId::SMTPPort, std::to_string(peer.port()));
    queue();
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    // Any status below 1 will do; what matters is that the run does not report success.
    EXPECT_LT(result.status, 1);
    ASSERT_EQ(env.ui().alerts.size(), 1u) << ::testing::PrintToString(env.ui().alertMessages());
    const std::string& message = env.ui().alerts[0].request.message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find("SHA-256 fingerprint: "), std::string::npos) << message;
    EXPECT_NE(message.find("127.0.0.1:" + std::to_string(peer.port())), std::string::npos);
    // No message, no login attempt and no stored pin: the refusal has to come before AUTH, and a
    // question left unanswered must not count as trust.
    EXPECT_TRUE(peer.messages().empty());
    EXPECT_EQ(peer.authLog(), "");
    EXPECT_FALSE(PinnedFingerprint("127.0.0.1", peer.port()));
    expectNoSecrets();
}

CertificateOptions WrongName() {
    CertificateOptions options;
    options.dnsNames = {"mail.example.net"};
    options.addresses = {"192.0.2.7"};
    options.commonName = "mail.example.net";
    return options;
}
// Times are in seconds relative to now, and 86400 is one day: valid from 30 days ago until
// yesterday.
CertificateOptions Expired() {
    CertificateOptions options;
    options.notBeforeSeconds = -30L * 86400;
    options.notAfterSeconds = -86400;
    return options;
}
CertificateOptions NotYetValid() {
    CertificateOptions options;
    options.notBeforeSeconds = 86400;
    options.notAfterSeconds = 30L * 86400;
    return options;
}
// Signed with its own key rather than by the test authority, so only a pin can make it acceptable.
CertificateOptions SelfSigned() {
    CertificateOptions options;
    options.selfSigned = true;
    return options;
}

// WrongCa uses default options, so the issuer is the only thing wrong with that certificate.
INSTANTIATE_TEST_SUITE_P(
    Each, SmtpTlsRefusals,
    ::testing::Values(RefusalCase{"WrongHostName", WrongName(), false, "made out for another name"},
                      RefusalCase{"Expired", Expired(), false, "expired on"},
                      RefusalCase{"NotYetValid", NotYetValid(), false, "not valid before"},
                      RefusalCase{"SelfSigned", SelfSigned(), false, "self-signed"},
                      RefusalCase{"WrongCa", CertificateOptions{}, true,
                                  "issued by an authority that is not trusted here"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmtpTls, TrustOnceSurvivesARestartAndAChangedCertificateIsRefused) {
    test::TrustOnly trust(ca.caFile());
    TestCa::Issued first = ca.issue(SelfSigned());
    ASSERT_TRUE(startPeer(first)) << peer.log();
    const int port = peer.port();
    SetSetting(SettingId::SMTPPort, std::to_string(port));
    queue();
    env.ui().alertAnswers.push_back(2);  // Trust This Certificate
    EXPECT_EQ(SendQueuedMessages(SendScope::DueNow).status, 1)
        << ::testing::PrintToString(env.ui().alertMessages());
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(PinnedFingerprint("127.0.0.1", port), first.fingerprint);
    struct stat info {};
    ASSERT_EQ(::stat(TrustFilePath().c_str(), &info), 0);
    // The mask drops the file type bits; what remains must allow reading and writing to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(env.readFile("tlstrust.pce"),
              "127.0.0.1:" + std::to_string(port) + " " + first.fingerprint + "\r\n");

    // A restart: the settings and everything in memory start over.
    SaveSettings();
    SetSettingsFile(std::nullopt);
    ResetAppState();
    ScanMailboxTree(env.dataDir());
    queue();
    EXPECT_EQ(SendQueuedMessages(SendScope::DueNow).status, 1)
        << ::testing::PrintToString(env.ui().alertMessages());
    // The alerts add up over the whole test, so a count still at 1 means the stored pin answered.
    EXPECT_EQ(env.ui().alerts.size(), 1u);  // no question this time
    ASSERT_TRUE(peer.waitForMessages(2));

    // The server comes back with another certificate on the same port:
    // refused, with a warning that it changed, and the old pin stays.
    peer.stop();
    SmtpPeer again;
    SmtpPeerOptions options;
    TestCa::Issued second = ca.issue(SelfSigned());
    options.certFile = second.certFile;
    options.keyFile = second.keyFile;
    ASSERT_TRUE(again.start(options)) << again.log();
    SetSetting(SettingId::SMTPPort, std::to_string(again.port()));
    // The new peer has its own port and pins are kept by host and port. Storing the first
    // fingerprint under the new port gives the same situation as a server that changed its
    // certificate in place.
    ASSERT_TRUE(PinCertificate("127.0.0.1", again.port(), first.fingerprint));
    queue();
    EXPECT_LT(SendQueuedMessages(SendScope::DueNow).status, 1);
    ASSERT_EQ(env.ui().alerts.size(), 2u);
    EXPECT_NE(env.ui().alerts[1].request.message.find("has changed since you trusted it"),
              std::string::npos)
        << env.ui().alerts[1].request.message;
    EXPECT_EQ(PinnedFingerprint("127.0.0.1", again.port()), first.fingerprint);
    EXPECT_TRUE(again.messages().empty());
}

TEST_F(SmtpTls, RequiredStartTlsThatIsNotOfferedIsADowngradeAndNothingIsSent) {
    // The server offers AUTH in plain text and no STARTTLS.
    ASSERT_TRUE(peer.start()) << peer.log();
    SetSetting(SettingId::SMTPPort, std::to_string(peer.port()));
    // \"2\" makes STARTTLS a condition, so the run must fail instead of going on in plain text.
    SetSetting(SettingId::SMTPSecurity, "2");
    queue();
    EXPECT_EQ(SendQueuedMessages(SendScope::DueNow).status, -1);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("does not offer STARTTLS"),
              std::string::npos);
    EXPECT_TRUE(peer.messages().empty());
}

TEST_F(SmtpTls, AServerThatDropsRightAfterStartTlsFailsTheRunWithAReason) {
    test::FakeServer server;
    // The script is followed in order, and the EHLO line has to match HeloName() exactly. The
    // connection closes where the TLS handshake would begin.
    server.server("220 fake ESMTP\r\n")
        .expectClient("EHLO " + HeloName() + "\r\n")
        .server("250-fake\r\n250 STARTTLS\r\n")
        .expectClient("STARTTLS\r\n")
        .server("220 go ahead\r\n")
        .closeEarly();
    server.start();
    SetSetting(SettingId::SMTPPort, std::to_string(server.port()));
    queue();
    EXPECT_EQ(SendQueuedMessages(SendScope::DueNow).status, -1);
    // Checked before the alert, so that a client that strayed from the script shows up as that and
    // not as a wrong message.
    EXPECT_TRUE(server.finish()) << ::testing::PrintToString(server.mismatches());
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("Could not start TLS with 127.0.0.1"),
              std::string::npos)
        << env.ui().alerts[0].request.message;
}

}  // namespace
}  // namespace nollex
