// links: nollex_net nollex_mime nollex_core
// The Change Password dialogue against a scripted password service on
// 127.0.0.1, one row per way it can go.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/settings.h"
#include "core/trace.h"
#include "net/credential_store.h"
#include "net/password_change.h"
#include "net/passwords.h"
#include "net/trace_log.h"
#include "net/transport.h"
#include "support/fake_server.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::FakeServer;
using test::TestEnvironment;

// Every test gets its own environment and scripted server, with the settings pointing at that
// server. A test scripts and starts the fake, queues the prompt answers, calls ChangePassword()
// and then checks the return value, the alerts and what is left in memory or on disk.
class PasswordChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Chosen before anything touches a saved password, so ForgetPassword() below and the tests
        // themselves all work on the credential file.
        SetCredentialBackend(CredentialBackend::FileOnly);
        ASSERT_TRUE(SetSetting(SettingId::POPAccount, std::string_view("alice@127.0.0.1")));
        // The port is read here although the tests call start() later, so it has to be fixed as
        // soon as the FakeServer is constructed.
        ASSERT_TRUE(SetSettingLong(SettingId::NollexPassPort, fake.port()));
        // This limit must run out before the silentServer row's stall(4000) does, or that row
        // would not end in a timeout.
        ASSERT_TRUE(SetSettingInt(SettingId::NetworkTimeout, 2));
        // The known password outlives a single test. One left in memory would be compared with the
        // first answer and could end the dialogue after one prompt.
        ForgetPassword();
        // The flag is shared by the whole process. If it stayed set, ChangePassword() would answer
        // -1 without prompting.
        appState().busy = false;
    }
    void TearDown() override { ForgetPassword(); }

    // Holds one entry per prompt, in the order asked: nullopt is a cancel and an empty string is
    // an entry left blank. Assigning replaces the queue, so answers unused by an earlier run
    // cannot slip into the next one.
    void answers(std::vector<std::optional<std::string>> entries) {
        env.ui().passwordAnswers.assign(entries.begin(), entries.end());
    }

    // Declared before the server, so it is constructed first and destroyed last.
    TestEnvironment env;
    FakeServer fake;
};

// The rows are brace-initialised by position, so a new field has to go at the end or be added to
// every row.
struct Scenario {
    const char* name;
    // Runs before fake.start(), so the whole exchange is queued before a client can connect.
    std::function<void(FakeServer&)> script;
    // 1 means the password was changed and -1 that the attempt failed with an alert. The -2 of a
    // cancelled prompt has a test of its own, because it never gets as far as a server.
    int result;
    // Compared as a whole list, so an extra alert fails the row just as a missing one does.
    std::vector<std::string> alerts;
    // "newpw" after a change and empty after a failure. Even when the server accepted "pass
    // oldpw", as in newpassRefusedThenQuit, the typed old password is not kept.
    std::string popPasswordAfter;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing row is reported by its
// name and not as a dump of the struct's bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// WithParamInterface adds GetParam() to the ordinary fixture, so the rows share the set-up of the
// TEST_F cases.
class PasswordChangeScenarios : public PasswordChangeTest,
                                public ::testing::WithParamInterface<Scenario> {};

TEST_P(PasswordChangeScenarios, PlaysOut) {
    const Scenario& s = GetParam();
    s.script(fake);
    fake.start();
    answers({"oldpw", "newpw", "newpw"});
    EXPECT_EQ(ChangePassword(), s.result);
    EXPECT_EQ(env.ui().alertMessages(), s.alerts);
    EXPECT_EQ(PopPassword(), s.popPasswordAfter);
    // Checks the client's side of the exchange: the right commands in the right order. The
    // mismatches are printed because a bare false would not say which line differed.
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(CurrentConnection(), nullptr);  // always released
    // Compared as a pair, so the row holds however many progress windows were opened, provided
    // each was closed on the failure paths too.
    EXPECT_EQ(env.ui().progressCloses, env.ui().progressOpens);
    EXPECT_FALSE(appState().busy);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PasswordChangeScenarios,
    ::testing::Values(
        Scenario{"success",
                 [](FakeServer& f) {
                     f.server("200 npass server ready\r\n")
                         .expectClient("user alice\r\n")
                         .server("200 Hello alice\r\n")
                         .expectClient("pass oldpw\r\n")
                         .server("200 Password ok\r\n")
                         .expectClient("newpass newpw\r\n")
                         .server("200 Password changed\r\n")
                         .expectClient("quit\r\n")
                         .server("200 Bye\r\n");
                 },
                 1,
                 {"Your password has been changed."},
                 "newpw"},
        Scenario{"continuationLinesAndLfOnlyReplies",
                 [](FakeServer& f) {
                     // A hyphen after the code marks a line with more to follow, and "noise",
                     // having no code, is skipped, so the greeting ends only at "200 ready". The
                     // later replies show that a bare "200" is complete, that 250 counts as
                     // success like 200, and that an unanswered quit does not undo the result.
                     f.server("200-Welcome\n200-to the service\nnoise\n200 ready\n")
                         .expectClient("user alice\r\n")
                         .server("200\r\n")
                         .expectClient("pass oldpw\r\n")
                         .server("250 ok\n")
                         .expectClient("newpass newpw\r\n")
                         .server("200 done\n")
                         .expectClient("quit\r\n");
                 },
                 1,
                 {"Your password has been changed."},
                 "newpw"},
        // A 5xx refusal of "pass ": its text in the alert, then the server goes.
        Scenario{"passRefused",
                 [](FakeServer& f) {
                     // The code and all three spaces after it are dropped, so the alert shows just
                     // "Old password is incorrect".
                     f.server("200 ready\r\n")
                         .expectClient("user alice\r\n")
                         .server("200 ok\r\n")
                         .expectClient("pass oldpw\r\n")
                         .server("500   Old password is incorrect\r\n")
                         .closeEarly();
                 },
                 -1,
                 {"Sorry, I couldn't change your password\r\n\r\nOld password is incorrect"},
                 ""},
        Scenario{"newpassRefusedThenQuit",
                 [](FakeServer& f) {
                     // A 4xx reply refuses the change as a 5xx does. The session is still open
                     // here, so the client must say quit before it leaves.
                     f.server("200 ready\r\n")
                         .expectClient("user alice\r\n")
                         .server("200 ok\r\n")
                         .expectClient("pass oldpw\r\n")
                         .server("200 ok\r\n")
                         .expectClient("newpass newpw\r\n")
                         .server("421 Password too short\r\n")
                         .expectClient("quit\r\n");
                 },
                 -1,
                 {"Sorry, I couldn't change your password\r\n\r\nPassword too short"},
                 ""},
        Scenario{"greetingRefused",
                 [](FakeServer& f) { f.server("521 Service not available\r\n"); },
                 -1,
                 {"Sorry, I couldn't change your password\r\n\r\nService not available"},
                 ""},
        Scenario{"closedBeforeTheGreeting",
                 [](FakeServer& f) { f.closeEarly(); },
                 -1,
                 {"Error in connecting to the password server"},
                 ""},
        Scenario{"closedMidReply",
                 [](FakeServer& f) {
                     // "200 Hel" starts with a success code but has no line end, so it must not be
                     // taken as a reply. The alert differs from the one for a connection lost
                     // before the greeting.
                     f.server("200 ready\r\n")
                         .expectClient("user alice\r\n")
                         .server("200 Hel")
                         .closeEarly();
                 },
                 -1,
                 {"Error getting password server response."},
                 ""},
        Scenario{"silentServer",
                 [](FakeServer& f) { f.stall(4000); },
                 -1,
                 {"Error reading from network\r\n\r\nCause: connection timed out (10060)"},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasswordChangeTest, AVerifyMismatchNeverReachesTheNetwork) {
    // The server listens although no connection is expected. Otherwise accepted() would be false
    // whatever the client did.
    fake.start();
    answers({"oldpw", "newpw", "newpX"});
    EXPECT_EQ(ChangePassword(), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Sorry, you did not re-enter your new password correctly."});
    (void)fake.finish();
    EXPECT_FALSE(fake.accepted());
}

TEST_F(PasswordChangeTest, ThePromptsAskForCurrentNewAndVerify) {
    fake.start();
    // The wrong third answer ends the dialogue right after the last prompt, so all three are
    // recorded without any script for the server.
    answers({"oldpw", "newpw", "other"});
    (void)ChangePassword();
    (void)fake.finish();
    ASSERT_EQ(env.ui().passwordPrompts.size(), 3u);
    std::vector<std::string> prompts;
    for (const PasswordPrompt& p : env.ui().passwordPrompts) {
        EXPECT_EQ(p.title, "Change Password");
        EXPECT_EQ(p.account, "alice@127.0.0.1");
        EXPECT_EQ(p.maxLength, 32);
        prompts.push_back(p.prompt);
    }
    EXPECT_EQ(prompts, (std::vector<std::string>{"Please enter the current password for",
                                                 "Please enter the new password for",
                                                 "Please verify the new password for"}));
}

TEST_F(PasswordChangeTest, ACancelledOrEmptyPromptEndsSilentlyBeforeTheNetwork) {
    fake.start();
    // The rows stop at the first prompt (cancelled, then blank), the second and the third. In the
    // last, a blank verify entry counts as a cancel and gives -2, not the -1 of a mismatch.
    for (auto entries : std::vector<std::vector<std::optional<std::string>>>{
             {std::nullopt}, {std::string()}, {"oldpw", std::nullopt}, {"oldpw", "newpw", ""}}) {
        answers(entries);
        EXPECT_EQ(ChangePassword(), -2);
    }
    // Alerts are not cleared between the rows, so this one check covers all four runs.
    EXPECT_TRUE(env.ui().alerts.empty());
    (void)fake.finish();
    EXPECT_FALSE(fake.accepted());
}

TEST_F(PasswordChangeTest, TheCurrentPasswordMustMatchTheKnownOne) {
    fake.start();
    SetPopPassword("Known");
    answers({"known", "newpw", "newpw"});  // case matters
    EXPECT_EQ(ChangePassword(), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Password entered does not match the current POP password"});
    // The comparison comes straight after the first entry, so the user is not asked for a new
    // password that could not be used.
    EXPECT_EQ(env.ui().passwordPrompts.size(), 1u);
    (void)fake.finish();
    EXPECT_FALSE(fake.accepted());
}

TEST_F(PasswordChangeTest, TheAccountMustNameAHost) {
    struct Case {
        const char* account;
        const char* alert;
    };
    // An empty account has its own message. "alice" has no @ and "alice@" has nothing after it, so
    // both get the other message with the account quoted.
    for (Case c :
         {Case{"",
               "No POP Account entered.  Please choose the Configuration item from the "
               "Special menu, and set the POP Account."},
          Case{"alice",
               "I can't tell where the machine name is in this POP Account\r\n\r\n    alice"},
          Case{"alice@",
               "I can't tell where the machine name is in this POP Account\r\n\r\n    alice@"}}) {
        // The alerts add up across runs, and each case is compared with a list of exactly one.
        env.ui().alerts.clear();
        ASSERT_TRUE(SetSetting(SettingId::POPAccount, std::string_view(c.account)));
        EXPECT_EQ(ChangePassword(), -1);
        EXPECT_EQ(env.ui().alertMessages(), std::vector<std::string>{c.alert});
        EXPECT_TRUE(env.ui().passwordPrompts.empty());
    }
}

TEST_F(PasswordChangeTest, ASecondConversationDoesNotStartWhileOneRuns) {
    // Holds the busy state until the test ends, standing in for a conversation already under way.
    BusyScope running;
    ASSERT_TRUE(running.acquired());
    EXPECT_EQ(ChangePassword(), -1);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_TRUE(env.ui().passwordPrompts.empty());
}

TEST_F(PasswordChangeTest, ASuccessfulChangeReplacesTheSavedCopy) {
    ASSERT_TRUE(SetSettingInt(SettingId::SavePassword, 1));
    // An older saved copy has to exist first, so that the final load proves replacement and not
    // just a first save.
    ASSERT_TRUE(StoreSavedPassword(SavedPassword::Pop, "oldpw"));
    fake.server("200 ready\r\n")
        .expectClient("user alice\r\n")
        .server("200 ok\r\n")
        .expectClient("pass oldpw\r\n")
        .server("200 ok\r\n")
        .expectClient("newpass newpw\r\n")
        .server("200 ok\r\n")
        .expectClient("quit\r\n");
    fake.start();
    answers({"oldpw", "newpw", "newpw"});
    EXPECT_EQ(ChangePassword(), 1);
    EXPECT_TRUE(fake.finish());
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::optional<std::string>("newpw"));
    // The store holds it; the settings file never does.
    ASSERT_TRUE(SaveSettings());
    // Read after SaveSettings(), so the check sees the settings as written out following the
    // change.
    const std::string ini = env.readFile("NOLLEX.INI");
    EXPECT_EQ(ini.find("newpw"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("SavePasswordText"), std::string::npos) << ini;
}

// An old settings file's copy of the password is moved before the change, so
// it cannot come back over the new password afterwards.
TEST_F(PasswordChangeTest, AnOldSettingsFilesCopyCannotComeBackAfterAChange) {
    ASSERT_TRUE(SetSettingInt(SettingId::SavePassword, 1));
    ASSERT_TRUE(WriteProfileString("Miscellaneous", "SavePasswordText", "b2xkcHc="));  // "oldpw"
    // Puts the old key on disk, as an old settings file would have it, before the change starts.
    ASSERT_TRUE(SaveSettings());
    fake.server("200 ready\r\n")
        .expectClient("user alice\r\n")
        .server("200 ok\r\n")
        .expectClient("pass oldpw\r\n")
        .server("200 ok\r\n")
        .expectClient("newpass newpw\r\n")
        .server("200 ok\r\n")
        .expectClient("quit\r\n");
    fake.start();
    answers({"oldpw", "newpw", "newpw"});
    EXPECT_EQ(ChangePassword(), 1);
    EXPECT_TRUE(fake.finish());
    // The file is checked before LoadSavedPassword(), since loading also moves an old key out and
    // would hide one that the change had left behind.
    EXPECT_EQ(env.readFile("NOLLEX.INI").find("SavePasswordText"), std::string::npos);
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::optional<std::string>("newpw"));
}

// The whole dialogue with every trace category logged and the trace window
// open: neither the log nor the trace shows either password.
TEST_F(PasswordChangeTest, PasswordsNeverReachTheTraceOrTheLog) {
    ASSERT_TRUE(SetSettingLong(SettingId::LogLevel, 0x7FFFFFFF));
    ASSERT_TRUE(SetSettingInt(SettingId::UseDialup, 1));  // the trace window exists only then
    ASSERT_TRUE(SetSettingInt(SettingId::EnableNavWindow, 1));
    ASSERT_TRUE(SetSettingInt(SettingId::TraceWindowMask, 31));
    ASSERT_GE(OpenTraceLog(), 0);
    // The window opens on the first traced line, so one is sent before the dialogue to have it
    // open from the start.
    Trace(TraceDialup, "opening the trace window");
    ASSERT_TRUE(env.ui().traceWindowOpen);

    // The passwords are distinctive strings, so a match below can only be a leak. Refusing newpass
    // also sends an alert through the log.
    fake.server("200 ready\r\n")
        .expectClient("user alice\r\n")
        .server("200 ok\r\n")
        .expectClient("pass Old-Secret-1\r\n")
        .server("200 ok\r\n")
        .expectClient("newpass New-Secret-2\r\n")
        .server("500 too weak\r\n")
        .expectClient("quit\r\n");
    fake.start();
    answers({"Old-Secret-1", "New-Secret-2", "New-Secret-2"});
    EXPECT_EQ(ChangePassword(), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    // Closed before the file is read back, so that the log is complete.
    CloseTraceLog();

    const std::string log = env.readFile("nollex.log");
    // These checks prove that something was recorded. Without them the searches for the secrets
    // would pass on an empty log.
    ASSERT_NE(log.find("user alice"), std::string::npos) << log;  // the traffic is logged
    // The command is logged up to its trailing space, with the password left out.
    ASSERT_NE(log.find("Sent: \"pass \""), std::string::npos) << log;
    ASSERT_NE(log.find("too weak"), std::string::npos) << log;  // the alert too
    ASSERT_FALSE(env.ui().traceWindowLines.empty());
    for (const char* secret : {"Old-Secret-1", "New-Secret-2"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        for (const std::string& line : env.ui().traceWindowLines) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
        for (const std::string& text : env.ui().progressTexts) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace nollex
