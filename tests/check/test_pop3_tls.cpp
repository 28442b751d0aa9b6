// links: nollex_check nollex_net nollex_store nollex_mime nollex_core
// The mail check over TLS against a private Dovecot with a certificate from a
// test authority made here: STLS on the plain port and implicit TLS on a
// second one, every log-in mechanism Dovecot offers, the certificate
// refusals with their reasons, trusting a certificate once, a required STLS
// the server does not offer, plain text that the client (and Dovecot) refuse
// on a connection neither counts as secure, and a server that drops the
// connection right after STLS. No password, and nothing of an AUTH exchange,
// may reach the log (every category on), the progress texts or the alerts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/trace.h"
#include "net/sasl.h"
#include "net/tls.h"
#include "net/trace_log.h"
#include "pop3_test_support.h"
#include "support/dovecot.h"
#include "support/fake_server.h"
#include "support/test_ca.h"

namespace nollex::test {
namespace {

// Serves as Dovecot's password, as the one the client saves, and as the text the leak checks
// search for. It has to stay a string that turns up in a log for no other reason, so a common word
// would not do.
constexpr const char* kPassword = "s3cret-Pa55";

// Fixture for a real check against Dovecot. A test issues a certificate, calls start, then use
// with a port of the running server, delivers mail, runs CheckMail and reads the result from the
// mailbox, the alerts and the trace log. The settings begin strict, so a test that wants plain
// text to another address has to allow it itself.
class PopTls : public PopCheckTest {
protected:
    void SetUp() override {
        // The skip leaves SetUp before the base fixture is set up, yet GoogleTest still calls
        // TearDown. Whatever TearDown does must therefore work with nothing opened.
        if (!DovecotServer::available())
            GTEST_SKIP() << "needs root and dovecot-pop3d";
        PopCheckTest::SetUp();
        // A new settings file: plain text is not allowed.
        (void)SetSetting(SettingId::AllowPlainTextPasswords, "0");
        (void)SetSetting(SettingId::LogLevel, "65535");
        // Asserted because the leak checks pass on an empty text: without an open log they would
        // prove nothing.
        ASSERT_GE(OpenTraceLog(), 0);
    }
    void TearDown() override {
        CloseTraceLog();
        PopCheckTest::TearDown();
    }

    // A null certificate starts Dovecot without certificate files, which gives the tests a server
    // with no TLS. The options are taken by value, so the caller's copy stays as it was.
    bool start(DovecotOptions options, const TestCa::Issued* certificate) {
        if (certificate) {
            options.certFile = certificate->certFile;
            options.keyFile = certificate->keyFile;
        }
        return dovecot.start(options);
    }
    void use(const std::string& security, int port, const std::string& host = "127.0.0.1") {
        (void)SetSetting(SettingId::POPSecurity, security);
        pointAt(dovecot.user() + "@" + host, port, kPassword);
    }
    // Returns the messages in the order of delivery, so that a test can compare them directly with
    // what In holds afterwards.
    std::vector<std::string> deliverTwo() {
        std::vector<std::string> messages = {PlainMessage(1), PlainMessage(2)};
        for (const std::string& message : messages)
            dovecot.deliver(message);
        return messages;
    }
    // Everything the user or the log could show.
    std::string shown() {
        // The log is closed before it is read, so that lines still buffered are in the file, and
        // opened again afterwards because a test may run another check.
        CloseTraceLog();
        std::string all = env.readFile("nollex.log");
        (void)OpenTraceLog();
        for (const std::string& text : env.ui().progressTexts)
            all += text + "\n";
        for (const std::string& text : env.ui().alertMessages())
            all += text + "\n";
        return all;
    }
    // Looks for the password in clear, for its base64 form as LOGIN sends it, and for the whole
    // PLAIN response. The last needs its own search because base64 depends on position: alice
    // alone encodes to YWxpY2U=, but after the leading zero byte of PLAIN it reads AGFsaWNl. The
    // user name in clear is allowed, since the log names who logs in.
    void expectNoSecrets() {
        const std::string all = shown();
        EXPECT_EQ(all.find(kPassword), std::string::npos) << all;
        EXPECT_EQ(all.find(SaslBase64(kPassword)), std::string::npos);
        EXPECT_EQ(all.find(PlainResponse(dovecot.user(), kPassword)), std::string::npos);
        EXPECT_EQ(all.find(SaslBase64(dovecot.user())), std::string::npos);
    }
    std::string alerts() { return ::testing::PrintToString(env.ui().alertMessages()); }

    TestCa ca;
    DovecotServer dovecot{"alice", kPassword};
};

struct WayCase {
    const char* name;
    // As the rows use it: "0" is plain text, "1" STLS when offered, "2" STLS required and "3" TLS
    // from the first byte. Only "3" goes with implicitPort, as the other three begin in plain text
    // on the normal port.
    const char* security;  // POPSecurity
    bool implicitPort;
    const char* mechanisms;
    const char* way;  // as the trace names it
    // Completes the expected log line and also decides whether the handshake lines are looked for.
    const char* over;
};

class PopTlsWays : public PopTls, public ::testing::WithParamInterface<WayCase> {};

// One full check for each way in: both messages must be stored unchanged and gone from the server.
// The log must also name the mechanism and the transport, because a check that quietly fell back
// to another way would deliver the mail just as well.
TEST_P(PopTlsWays, ChecksMailAndNeverShowsThePassword) {
    const WayCase& c = GetParam();
    TrustOnly trust(ca.caFile());
    TestCa::Issued certificate = ca.issue({});
    DovecotOptions options;
    options.mechanisms = c.mechanisms;
    // Dovecot then takes plain-text log-ins only on connections it counts as secure. The plain row
    // still passes because both ends are 127.0.0.1.
    options.plainTextAnywhere = false;
    ASSERT_TRUE(start(options, &certificate)) << dovecot.log();
    use(c.security, c.implicitPort ? dovecot.tlsPort() : dovecot.port());
    const std::vector<std::string> messages = deliverTwo();
    EXPECT_EQ(CheckMail(CheckKind::Manual), 2) << alerts() << dovecot.log();
    EXPECT_EQ(storedMessages(), messages);
    EXPECT_EQ(dovecot.messageCount(), 0u);
    const std::string all = shown();
    EXPECT_NE(all.find("POP: logging in as alice at 127.0.0.1 with " + std::string(c.way) +
                       " over " + c.over),
              std::string::npos)
        << all;
    // The plain row has no handshake to look for. For the others the word "verified" matters: a
    // certificate accepted by the user's choice is logged as "trusted by the user" instead.
    if (std::string(c.over) == "TLS") {
        EXPECT_NE(all.find("TLS: TLSv1.3, cipher "), std::string::npos) << all;
        EXPECT_NE(all.find(certificate.fingerprint + ": verified"), std::string::npos) << all;
    }
    expectNoSecrets();
}

// With all four on offer the rows expect PLAIN, so they also pin down which one the client picks.
// The rows offering a single mechanism force it to use the others.
constexpr const char* kEvery = "plain login apop cram-md5";

// The two APOP rows differ in where the timestamp comes from. After STLS the server sends no
// second greeting, so the client must keep the one it read before TLS; with implicit TLS the
// greeting arrives inside the encrypted connection.
INSTANTIATE_TEST_SUITE_P(
    Each, PopTlsWays,
    ::testing::Values(WayCase{"StlsWhenOffered", "1", false, kEvery, "PLAIN", "TLS"},
                      WayCase{"StlsRequired", "2", false, kEvery, "PLAIN", "TLS"},
                      WayCase{"Implicit", "3", true, kEvery, "PLAIN", "TLS"},
                      WayCase{"LoginOverStls", "2", false, "login", "LOGIN", "TLS"},
                      WayCase{"CramMd5OverStls", "2", false, "cram-md5", "CRAM-MD5", "TLS"},
                      WayCase{"ApopOverImplicit", "3", true, "apop", "APOP", "TLS"},
                      WayCase{"ApopOverStls", "2", false, "apop", "APOP", "TLS"},
                      // This machine to itself, as Dovecot sees it too.
                      WayCase{"PlainToItself", "0", false, kEvery, "PLAIN", "plain text"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    CertificateOptions options;
    // True has an authority outside the trusted file issue the certificate, so with default
    // options the issuer is the only thing wrong with it.
    bool otherCa;
    const char* reason;
};

class PopTlsRefusals : public PopTls, public ::testing::WithParamInterface<RefusalCase> {};

// Each bad certificate is tried over STLS and over implicit TLS, and both must end in one alert
// that gives the reason, the fingerprint and the host with its port. The mail stays on the server
// and In stays empty.
TEST_P(PopTlsRefusals, RefusesWithTheReasonAndSendsNoPassword) {
    const RefusalCase& c = GetParam();
    TestCa other("Somebody Else's CA");
    TrustOnly trust(ca.caFile());
    TestCa::Issued certificate = (c.otherCa ? other : ca).issue(c.options);
    ASSERT_TRUE(start({}, &certificate)) << dovecot.log();
    for (const bool implicit : {false, true}) {
        // Cleared for each round, so that alerts[0] below belongs to this connection and not to
        // the one before.
        env.ui().alerts.clear();
        use(implicit ? "3" : "1", implicit ? dovecot.tlsPort() : dovecot.port());
        dovecot.deliver(PlainMessage(1));
        EXPECT_EQ(CheckMail(CheckKind::Manual), -1);
        ASSERT_EQ(env.ui().alerts.size(), 1u) << alerts();
        const std::string& message = env.ui().alerts[0].request.message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find("SHA-256 fingerprint: " + certificate.fingerprint),
                  std::string::npos)
            << message;
        const int port = implicit ? dovecot.tlsPort() : dovecot.port();
        EXPECT_NE(message.find("127.0.0.1:" + std::to_string(port)), std::string::npos);
        // An alert that was not answered with trust must leave no pin, or the next check would
        // accept the certificate silently.
        EXPECT_FALSE(PinnedFingerprint("127.0.0.1", port));
    }
    // One message was delivered in each of the two rounds and none was fetched, hence two. The
    // server's own log then confirms that no log-in succeeded.
    EXPECT_EQ(dovecot.messageCount(), 2u);
    EXPECT_EQ(inText(), "");
    EXPECT_EQ(dovecot.log().find("Login: user=<alice>"), std::string::npos) << dovecot.log();
    expectNoSecrets();
}

CertificateOptions WrongName() {
    CertificateOptions options;
    options.dnsNames = {"mail.example.net"};
    options.addresses = {"192.0.2.7"};
    options.commonName = "mail.example.net";
    return options;
}
// Times are offsets from now in seconds, 86400 to a day: valid from 30 days ago until yesterday.
// NotYetValid mirrors this, from tomorrow until 30 days ahead.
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
CertificateOptions SelfSigned() {
    CertificateOptions options;
    options.selfSigned = true;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Each, PopTlsRefusals,
    ::testing::Values(RefusalCase{"WrongHostName", WrongName(), false, "made out for another name"},
                      RefusalCase{"Expired", Expired(), false, "expired on"},
                      RefusalCase{"NotYetValid", NotYetValid(), false, "not valid before"},
                      RefusalCase{"SelfSigned", SelfSigned(), false, "self-signed"},
                      RefusalCase{"WrongCa", CertificateOptions{}, true,
                                  "issued by an authority that is not trusted here"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two automatic checks with one queued answer. The first asks and stores the fingerprint for this
// host and port; the second has no answer to draw on and must get through on the stored pin.
TEST_F(PopTls, TrustedOnceTheCertificateIsNotAskedAboutAgain) {
    TrustOnly trust(ca.caFile());
    TestCa::Issued certificate = ca.issue(SelfSigned());
    ASSERT_TRUE(start({}, &certificate)) << dovecot.log();
    use("2", dovecot.port());
    dovecot.deliver(PlainMessage(1));
    (void)SetSetting(SettingId::Alert, "0");
    env.ui().alertAnswers.push_back(2);  // Trust This Certificate
    EXPECT_EQ(CheckMail(CheckKind::Automatic), 1) << alerts();
    ASSERT_EQ(env.ui().alerts.size(), 1u) << alerts();
    EXPECT_NE(env.ui().alerts[0].request.message.find("self-signed"), std::string::npos);
    EXPECT_EQ(PinnedFingerprint("127.0.0.1", dovecot.port()), certificate.fingerprint);
    struct stat info {};
    ASSERT_EQ(::stat(TrustFilePath().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: only the owner may read or
    // write the trust file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    dovecot.deliver(PlainMessage(2));
    EXPECT_EQ(CheckMail(CheckKind::Automatic), 1) << alerts();
    // The alerts are not cleared between the checks, so a count of one covers both and shows that
    // the second did not ask.
    EXPECT_EQ(alertsWith("self-signed"), 1) << alerts();
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Message 1", "Message 2"}));
    EXPECT_NE(shown().find("trusted by the user"), std::string::npos);
}

// Before TLS, on a connection it does not count secure, Dovecot offers no
// plain-text log-in at all; what it offers after STLS is what counts.
TEST_F(PopTls, CapabilitiesAreAskedForAgainOverTls) {
    TrustOnly trust(ca.caFile());
    CertificateOptions forSecondAddress;
    forSecondAddress.addresses = {"127.0.0.2"};
    TestCa::Issued certificate = ca.issue(forSecondAddress);
    DovecotOptions options;
    options.secondAddress = true;
    options.plainTextAnywhere = false;
    options.mechanisms = "plain login";
    ASSERT_TRUE(start(options, &certificate)) << dovecot.log();
    use("1", dovecot.port(), "127.0.0.2");
    dovecot.deliver(PlainMessage(1));
    EXPECT_EQ(CheckMail(CheckKind::Manual), 1) << alerts();
    const std::string all = shown();
    EXPECT_NE(all.find("POP: logging in as alice at 127.0.0.2 with PLAIN over TLS"),
              std::string::npos)
        << all;
    expectNoSecrets();
}

TEST_F(PopTls, RequiredStlsFromAServerWithoutTlsIsRefusedBeforeThePassword) {
    ASSERT_TRUE(start({}, nullptr)) << dovecot.log();
    use("2", dovecot.port());
    dovecot.deliver(PlainMessage(1));
    EXPECT_EQ(CheckMail(CheckKind::Manual), -1);
    ASSERT_EQ(env.ui().alerts.size(), 1u) << alerts();
    EXPECT_NE(env.ui().alerts[0].request.message.find(
                  "The POP server 127.0.0.1 does not offer STLS, which your settings require"),
              std::string::npos);
    EXPECT_EQ(dovecot.messageCount(), 1u);
    // Searched without the "Login:" prefix, so that a failed attempt under this name would be
    // found too, not just a successful one.
    EXPECT_EQ(dovecot.log().find("user=<alice>"), std::string::npos) << dovecot.log();
}

// Dovecot counts a connection secure without TLS only when both ends have
// one address; from 127.0.0.1 to 127.0.0.2 neither it nor the client does.
TEST_F(PopTls, PlainTextToAnotherAddressIsRefusedByTheClientAndTheServer) {
    DovecotOptions options;
    options.secondAddress = true;
    options.plainTextAnywhere = false;
    options.mechanisms = "plain login";
    ASSERT_TRUE(start(options, nullptr)) << dovecot.log();
    use("1", dovecot.port(), "127.0.0.2");
    dovecot.deliver(PlainMessage(1));
    EXPECT_EQ(CheckMail(CheckKind::Manual), -1);
    ASSERT_EQ(env.ui().alerts.size(), 1u) << alerts();
    EXPECT_NE(env.ui().alerts[0].request.message.find(
                  "The POP server 127.0.0.2 offers no TLS, and your settings do not allow"),
              std::string::npos)
        << alerts();

    // Allowed by the user: the password goes, and Dovecot refuses it.
    (void)SetSetting(SettingId::AllowPlainTextPasswords, "1");
    EXPECT_EQ(CheckMail(CheckKind::Manual), -1);
    // The alerts add up over the two checks: the first is the client's own refusal, the second
    // carries Dovecot's words after the setting let the password go out.
    ASSERT_EQ(env.ui().alerts.size(), 2u) << alerts();
    EXPECT_NE(env.ui().alerts[1].request.message.find("Plaintext authentication disallowed"),
              std::string::npos)
        << alerts();
    EXPECT_EQ(dovecot.messageCount(), 1u);
    EXPECT_FALSE(PopPassword().empty());  // the refusal says nothing against it
    expectNoSecrets();
}

// The first check sends the password, warns once and leaves the setting at "1". That stored value
// is why the second check fetches its message without another alert.
TEST_F(PopTls, OldSettingsKeepWorkingInPlainTextWithOneWarning) {
    DovecotOptions options;
    options.secondAddress = true;
    ASSERT_TRUE(start(options, nullptr)) << dovecot.log();
    (void)SetSetting(SettingId::AllowPlainTextPasswords, "");
    (void)SetSetting(SettingId::Alert, "0");
    use("1", dovecot.port(), "127.0.0.2");
    dovecot.deliver(PlainMessage(1));
    EXPECT_EQ(CheckMail(CheckKind::Automatic), 1) << alerts();
    ASSERT_EQ(env.ui().alerts.size(), 1u) << alerts();
    EXPECT_NE(env.ui().alerts[0].request.message.find(
                  "Your password for 127.0.0.2 is sent over the network in plain text"),
              std::string::npos);
    dovecot.deliver(PlainMessage(2));
    EXPECT_EQ(CheckMail(CheckKind::Automatic), 1) << alerts();
    EXPECT_EQ(env.ui().alerts.size(), 1u) << alerts();
    EXPECT_EQ(GetSetting(SettingId::AllowPlainTextPasswords), "1");
}

// A scripted server stands in for Dovecot, which is never started here; the fixture's Dovecot
// object only supplies the user name for the account.
TEST_F(PopTls, AServerThatDropsRightAfterStlsFailsTheCheckWithAReason) {
    FakeServer server;
    server.server("+OK ready\r\n")
        .expectClient("CAPA\r\n")
        .server("+OK\r\nSTLS\r\nUSER\r\n.\r\n")
        .expectClient("STLS\r\n")
        .server("+OK begin TLS\r\n")
        .closeEarly();
    server.start();
    use("1", server.port());
    EXPECT_EQ(CheckMail(CheckKind::Manual), -1);
    EXPECT_TRUE(server.finish()) << ::testing::PrintToString(server.mismatches());
    ASSERT_EQ(env.ui().alerts.size(), 1u) << alerts();
    EXPECT_NE(env.ui().alerts[0].request.message.find("Could not start TLS with 127.0.0.1:" +
                                                      std::to_string(server.port())),
              std::string::npos)
        << alerts();
    // The exact text shows there was no fallback: although the setting is STLS when offered and
    // the server lists USER, the client sends no log-in in plain text once the handshake fails.
    EXPECT_EQ(server.received(), "CAPA\r\nSTLS\r\n");
}

}  // namespace
}  // namespace nollex::test
