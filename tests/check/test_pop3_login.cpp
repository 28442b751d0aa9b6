// links: nollex_check nollex_net nollex_store nollex_mime nollex_core
// How the mail check logs in to a scripted server that is not reached over
// TLS: the way chosen from what the server offers (AUTH with each SASL
// mechanism, APOP, USER/PASS), the exact lines of each exchange, the
// plain-text policy, a required STLS that is missing, an STLS refused, and
// servers that are out of step inside an AUTH exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/trace.h"
#include "net/tls.h"
#include "net/trace_log.h"
#include "pop3_test_support.h"

namespace nollex::test {
namespace {

// Plays the server's half of each login from a script and checks what the mail check says, stores
// and reveals. A test queues server lines and the client lines expected in between on the fake,
// runs check(), and then finish() tells whether the talk went as scripted. After that it looks at
// the alerts, the remembered password or the trace log. The whole script must be queued, in order,
// before the check runs. The trace log opens after the base set-up and closes before the base
// tear-down.
class PopLogin : public PopDialogue {
protected:
    void SetUp() override {
        PopDialogue::SetUp();
        (void)SetSetting(SettingId::LogLevel, "65535");
        // The level is set first, so that the log opens with it in place. A negative result is
        // fatal here, and the test body is then skipped.
        ASSERT_GE(OpenTraceLog(), 0);
    }
    void TearDown() override {
        CloseTraceLog();
        PopDialogue::TearDown();
    }
    // Closes the log before reading its file and opens it again afterwards, so the fixture is left
    // with an open log, as TearDown expects.
    std::string traceLog() {
        CloseTraceLog();
        std::string text = env.readFile("nollex.log");
        (void)OpenTraceLog();
        return text;
    }
    // The rest of a check on an empty mailbox.
    void emptyMailbox() {
        // Queue this after the login exchange, because the script is played in order. With 0
        // messages there is nothing to list or fetch, so the session goes straight to its end.
        fake.expectClient("STAT\r\n").server("+OK 0 0\r\n");
        quit();
    }
};

struct WayCase {
    const char* name;
    const char* greeting;
    // Sent unchanged, so it carries its own line ends and, when it has several lines, the closing
    // dot. The greeting and the exchange lines are written without line ends and get them in the
    // test.
    const char* capa;  // the whole reply to CAPA
    const char* allowPlainText;
    const char* user;
    const char* password;
    // The client's lines and the server's answers, in turn.
    std::vector<std::pair<std::string, std::string>> exchange;
    // The log is searched for this as a substring, so it must be text that no harmless log line
    // contains. It covers digests and encoded forms, which a search for the plain password would
    // miss.
    const char* secret;  // what must not reach the log (besides the password)
};

class PopLoginWays : public PopLogin, public ::testing::WithParamInterface<WayCase> {};

TEST_P(PopLoginWays, ChoosesTheSafestWayAndMasksEveryLineThatCarriesASecret) {
    const WayCase& c = GetParam();
    pointAt(std::string(c.user) + "@127.0.0.1", fake.port(), c.password);
    (void)SetSetting(SettingId::AllowPlainTextPasswords, c.allowPlainText);
    fake.server(std::string(c.greeting) + "\r\n").expectClient("CAPA\r\n").server(c.capa);
    // One client line and one answer per pair. A way of logging in other than the expected one
    // sends a line the script does not have, and the dialogue reports a mismatch.
    for (const auto& [client, server] : c.exchange)
        fake.expectClient(client + "\r\n").server(server + "\r\n");
    emptyMailbox();
    EXPECT_EQ(check(CheckKind::Manual), 0) << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(alertsWith("Sorry, you don't have any new mail."), 1);
    const std::string log = traceLog();
    EXPECT_EQ(log.find(c.password), std::string::npos) << log;
    EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
    // The user name has to be there. Without this, an empty log would pass both searches above.
    EXPECT_NE(log.find("POP: logging in as " + std::string(c.user)), std::string::npos) << log;
}

// APOP hashes the bracketed timestamp together with the password, so a fixed greeting gives a
// fixed digest that the cases can spell out.
const char* const kRfcGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
// A server without CAPA answers with this single line. The client then has just the greeting to go
// by, and must still manage APOP or USER/PASS.
const char* const kNoCapa = "-ERR unknown command\r\n";

// The cases fix the order of preference: CRAM-MD5 before APOP, APOP before any plain-text way,
// PLAIN before LOGIN even when the server lists LOGIN first, and USER/PASS when CAPA is refused.
// In the last case the greeting has angle brackets, but what they hold is no timestamp, so APOP
// must not be tried.
INSTANTIATE_TEST_SUITE_P(
    Each, PopLoginWays,
    ::testing::Values(
        // Without TLS, the ways that keep the password here come first.
        WayCase{"ApopBeforePlainText",
                kRfcGreeting,
                "+OK\r\nUSER\r\nSASL PLAIN LOGIN\r\n.\r\n",
                "1",
                "mrose",
                "tanstaaf",
                {{"APOP mrose c4c9334bac560ecc979e58001b3e22fb", "+OK maildrop locked"}},
                "c4c9334bac560ecc979e58001b3e22fb"},
        WayCase{"CramMd5BeforeApop",
                kRfcGreeting,
                "+OK\r\nSASL PLAIN CRAM-MD5\r\n.\r\n",
                "0",
                "tim",
                "tanstaaftanstaaf",
                {{"AUTH CRAM-MD5", "+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"},
                 {"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "+OK"}},
                "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"},
        WayCase{"ApopWithPlainTextRefused",
                kRfcGreeting,
                kNoCapa,
                "0",
                "mrose",
                "tanstaaf",
                {{"APOP mrose c4c9334bac560ecc979e58001b3e22fb", "+OK"}},
                "c4c9334bac560ecc979e58001b3e22fb"},
        // Plain text allowed and nothing better offered.
        WayCase{"AuthPlainInOneLine",
                "+OK ready",
                "+OK\r\nUSER\r\nSASL LOGIN PLAIN\r\n.\r\n",
                "1",
                "tim",
                "tanstaaf",
                {{"AUTH PLAIN AHRpbQB0YW5zdGFhZg==", "+OK"}},
                "AHRpbQB0YW5zdGFhZg=="},
        WayCase{
            "AuthLoginAnswersBothChallenges",
            "+OK ready",
            "+OK\r\nSASL LOGIN\r\n.\r\n",
            "1",
            "tim",
            "tanstaaf",
            {{"AUTH LOGIN", "+ VXNlcm5hbWU6"}, {"dGlt", "+ UGFzc3dvcmQ6"}, {"dGFuc3RhYWY=", "+OK"}},
            "dGFuc3RhYWY="},
        WayCase{"UserAndPassWithoutCapa",
                "+OK ready <no timestamp>",
                kNoCapa,
                "1",
                "tim",
                "tanstaaf",
                {{"USER tim", "+OK"}, {"PASS tanstaaf", "+OK"}},
                "PASS tanstaaf"}),
    [](const auto& info) { return std::string(info.param.name); });

// The greeting has no timestamp and the server lists no challenge mechanism, so with plain text
// forbidden no way is left. The client still ends the session with QUIT, and the check returns -1
// where an empty mailbox gives 0.
TEST_F(PopLogin, PlainTextRefusedSendsNoPasswordAndSaysWhy) {
    (void)SetSetting(SettingId::AllowPlainTextPasswords, "0");
    fake.server("+OK ready\r\n")
        .expectClient("CAPA\r\n")
        .server("+OK\r\nUSER\r\nSASL PLAIN LOGIN\r\n.\r\n");
    quit();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find(
                  "The POP server 127.0.0.1 offers no TLS, and your settings do not allow"),
              std::string::npos)
        << env.ui().alerts[0].request.message;
    // This finds the password as it stands. An encoded one would fail in finish(), since the
    // script expects no AUTH line.
    EXPECT_EQ(fake.received().find("secret"), std::string::npos);
    EXPECT_FALSE(PopPassword().empty());  // nothing wrong with it
}

// A settings file from before the switch: the check goes on in plain text,
// with one warning, and the switch is on from then on.
TEST_F(PopLogin, OldSettingsWarnOnceAndKeepWorking) {
    (void)SetSetting(SettingId::AllowPlainTextPasswords, "");
    // An empty setting means that no choice was made yet, which is different from "0": there the
    // check stops, here it warns and goes on.
    login("+OK 0 0\r\n");
    quit();
    EXPECT_EQ(check(CheckKind::Automatic), 0);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(alertsWith("is sent over the network in plain text"), 1);
    EXPECT_TRUE(GetSettingBool(SettingId::AllowPlainTextPasswords));

    // The first script is used up, so the second check gets a dialogue and transport of its own.
    // Its lines are written out because login() and quit() queue on the fixture's fake.
    ScriptedDialogue again;
    ScriptedTransport second{again};
    again.server("+OK ready\r\n")
        .expectClient("CAPA\r\n")
        .server("-ERR unknown command\r\n")
        .expectClient("USER alice\r\n")
        .server("+OK\r\n")
        .expectClient("PASS secret\r\n")
        .server("+OK\r\n")
        .expectClient("STAT\r\n")
        .server("+OK 0 0\r\n")
        .expectClient("QUIT\r\n")
        .server("+OK\r\n");
    EXPECT_EQ(CheckMail(CheckKind::Automatic, second), 0);
    EXPECT_TRUE(again.finish()) << ::testing::PrintToString(again.mismatches());
    // The alerts were not cleared in between, so 1 is the total for both checks: the second added
    // none.
    EXPECT_EQ(env.ui().alerts.size(), 1u) << ::testing::PrintToString(env.ui().alertMessages());
}

// The greeting carries a timestamp, so APOP would be possible, but a required STLS is settled
// before any login: after CAPA the client may send nothing but QUIT.
TEST_F(PopLogin, RequiredStlsThatIsNotOfferedIsADowngradeAndThePasswordStays) {
    (void)SetSetting(SettingId::POPSecurity, "2");
    fake.server("+OK ready <1.2@example.org>\r\n")
        .expectClient("CAPA\r\n")
        .server("+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n");
    quit();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("does not offer STLS"), std::string::npos);
}

TEST_F(PopLogin, RefusedStlsEndsTheCheckInsteadOfFallingBackToPlainText) {
    fake.server("+OK ready\r\n")
        .expectClient("CAPA\r\n")
        .server("+OK\r\nSTLS\r\nUSER\r\n.\r\n")
        .expectClient("STLS\r\n")
        .server("-ERR not today\r\n");
    quit();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    // received() holds the client's side alone. The server's CAPA reply names USER too, and would
    // otherwise be found here.
    EXPECT_EQ(fake.received().find("USER"), std::string::npos);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("not today"), std::string::npos);
}

// Inside an AUTH exchange a server must answer with a challenge or the end;
// anything else breaks the conversation without another word, and an extra
// challenge is cancelled with "*".
struct OutOfStepCase {
    const char* name;
    const char* capa;
    std::vector<std::pair<std::string, std::string>> exchange;
    // True where the server's last line was a challenge the client cannot answer, so the exchange
    // is still open. After "+OK" or noise there is nothing to cancel.
    bool cancels;
};

class PopLoginOutOfStep : public PopLogin, public ::testing::WithParamInterface<OutOfStepCase> {};

// No QUIT is queued, unlike in the refused logins: once the two sides disagree about whose turn it
// is, another command could be taken for an answer.
TEST_P(PopLoginOutOfStep, IsNonsenseAndNothingMoreIsSaid) {
    const OutOfStepCase& c = GetParam();
    fake.server("+OK ready\r\n").expectClient("CAPA\r\n").server(c.capa);
    for (const auto& [client, server] : c.exchange)
        fake.expectClient(client + "\r\n").server(server + "\r\n");
    if (c.cancels)
        fake.expectClient("*\r\n").server("-ERR cancelled\r\n");
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(fake.received().find("QUIT"), std::string::npos);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("AUTH"), std::string::npos)
        << env.ui().alerts[0].request.message;
    // A muddled exchange says nothing about the password, so it is kept. A clear refusal, as in
    // the last test, clears it.
    EXPECT_FALSE(PopPassword().empty());
}

// In OkBeforeThePassword the "+OK" comes while the client still has the password to send, so it
// must not count as a login. The bad CRAM-MD5 challenge has the right "+ " form but cannot be
// decoded, so it is cancelled instead of answered.
INSTANTIATE_TEST_SUITE_P(
    Each, PopLoginOutOfStep,
    ::testing::Values(OutOfStepCase{"ChallengeAfterPlain",
                                    "+OK\r\nSASL PLAIN\r\n.\r\n",
                                    {{"AUTH PLAIN AGFsaWNlAHNlY3JldA==", "+ more?"}},
                                    true},
                      OutOfStepCase{"OkBeforeThePassword",
                                    "+OK\r\nSASL LOGIN\r\n.\r\n",
                                    {{"AUTH LOGIN", "+ VXNlcm5hbWU6"}, {"YWxpY2U=", "+OK welcome"}},
                                    false},
                      OutOfStepCase{"NoiseForAChallenge",
                                    "+OK\r\nSASL LOGIN\r\n.\r\n",
                                    {{"AUTH LOGIN", "hello there"}},
                                    false},
                      OutOfStepCase{"ChallengeThatIsNoBase64",
                                    "+OK\r\nSASL CRAM-MD5\r\n.\r\n",
                                    {{"AUTH CRAM-MD5", "+ !!!"}},
                                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PopLogin, RefusedAuthForgetsAWrongPassword) {
    fake.server("+OK ready\r\n")
        .expectClient("CAPA\r\n")
        .server("+OK\r\nSASL PLAIN\r\n.\r\n")
        .expectClient("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n")
        .server("-ERR [AUTH] Authentication failed.\r\n");
    quit();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    // The server answered the AUTH command itself with -ERR, so the remembered password is
    // dropped. The conversation is still in step, which is why QUIT is expected here.
    EXPECT_TRUE(PopPassword().empty());
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("Authentication failed"), std::string::npos);
}

}  // namespace
}  // namespace nollex::test
