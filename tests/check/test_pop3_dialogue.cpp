// links: nollex_check nollex_net nollex_store nollex_mime nollex_core
// The mail check against scripted servers, for what a real server will not
// do: banners before the greeting, refused passwords, a close in the middle
// of a message, silence, absurd numbers, endless chatter, old servers.
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/commands.h"
#include "net/pop_uids.h"
#include "pop3_test_support.h"
#include "support/fake_server.h"
#include "support/recording_trace_sink.h"
#include "support/scripted_dialogue.h"

namespace nollex::test {
namespace {

// The script plays in the order it is built, so the banners must be queued before login() adds the
// greeting. None of the three lines starts with a status word. With "+OK 0 0" the check goes from
// STAT straight to QUIT, returns 0 and, being manual, tells the user there is no mail.
TEST_F(PopDialogue, BannersBeforeTheGreetingAreSkipped) {
    fake.server("Trying 127.0.0.1...\r\nConnected to mail.\r\nEscape character is '^]'.\r\n");
    login("+OK 0 0\r\n");
    quit();
    fake.start();
    EXPECT_EQ(check(CheckKind::Manual), 0);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Sorry, you don't have any new mail."});
}

// One refused PASS: the BadPasswordString setting, the server's reply, and whether the stored POP
// password must be gone afterwards.
struct Refusal {
    const char* badPasswordString;
    // Needs a leading "-", because the test looks for the reply in the alert without its first
    // character.
    const char* reply;
    bool forgets;
};

class PopPassRefused : public PopDialogue, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PopPassRefused, ForgetsThePopPasswordOnlyWhenTheReplySaysSo) {
    const Refusal& refusal = GetParam();
    (void)SetSetting(SettingId::BadPasswordString, refusal.badPasswordString);
    // A different value from the POP password, so that clearing the wrong one shows. It also
    // contains "secret", which lets the trace search below catch either password.
    SetDialupPassword("dialup-secret");
    RecordingTraceSink trace;
    // Written out instead of using login(), since PASS has to be refused here. QUIT is still
    // expected after the refusal.
    fake.server("+OK ready\r\n")
        .expectClient("CAPA\r\n")
        .server("-ERR unknown command\r\n")
        .expectClient("USER alice\r\n")
        .server("+OK\r\n")
        .expectClient("PASS secret\r\n")
        .server(std::string(refusal.reply) + "\r\n");
    quit();
    fake.start();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());

    // Compares both ways: a password kept when it should go fails as surely as one lost to a
    // temporary error.
    EXPECT_EQ(PopPassword().empty(), refusal.forgets);
    EXPECT_EQ(DialupPassword(), "dialup-secret");
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    const std::string& alert = env.ui().alerts[0].request.message;
    // The alert quotes the command with the password replaced, then the reply from its second
    // character on: "-ERR Invalid password" is looked for as "ERR Invalid password".
    EXPECT_NE(alert.find("I said:\r\n    PASS <shhhh!  Don't tell anyone.>\r\nand then the POP "
                         "server said:\r\n    " +
                         std::string(refusal.reply + 1)),
              std::string::npos)
        << alert;
    for (const auto& entry : trace.entries) {
        EXPECT_EQ(entry.text.find("secret"), std::string::npos) << entry.text;
    }
}

// With no setting, the [AUTH] code in either case and "Invalid password" make the check forget,
// while [IN-USE], [LOGIN-DELAY], [SYS/PERM] and [SYS/TEMP] keep the password. With a setting, a
// reply that does not contain its text keeps it, as "Server busy" does against "Invalid password".
INSTANTIATE_TEST_SUITE_P(
    Replies, PopPassRefused,
    ::testing::Values(Refusal{"", "-ERR [AUTH] Authentication failed.", true},
                      Refusal{"Authentication failed", "-ERR [AUTH] Authentication failed.", true},
                      Refusal{"Authentication failed", "-ERR [SYS/TEMP] Try again later", false},
                      Refusal{"", "-ERR [IN-USE] Mailbox locked by another session", false},
                      Refusal{"", "-ERR [LOGIN-DELAY] Wait five minutes", false},
                      Refusal{"", "-ERR [SYS/PERM] Disk quota exceeded", false},
                      Refusal{"", "-ERR [SYS/TEMP] Try again later", false},
                      Refusal{"", "-ERR [auth] Authentication failed.", true},
                      Refusal{"", "-ERR Invalid password", true},
                      Refusal{"Invalid password", "-ERR Server busy", false}));

const std::string kFirst = PlainMessage(1);
const std::string kSecond = PlainMessage(2, "First line of two.\r\nSecond line.\r\n");

// A close in the middle of the second message: the first stays stored and
// is announced, nothing is deleted, and the next check deletes the first
// without storing it again.
TEST_F(PopDialogue, CloseMidMessageKeepsWhatWasStored) {
    // The second message stops twenty bytes short and has no closing dot line, so the client can't
    // take it for complete.
    login("+OK 2 300\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 uid-one\r\n2 uid-two\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 150\r\n2 150\r\n.\r\n")
        .expectClient("RETR 1\r\n")
        .server("+OK\r\n" + Wire(kFirst))
        .expectClient("RETR 2\r\n")
        .server("+OK\r\n" + kSecond.substr(0, kSecond.size() - 20))
        .closeEarly();
    fake.start();
    // The check as a whole failed, so it returns -1 although one message was stored; the alerts
    // below tell the user both things.
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(fake.received().find("DELE"), std::string::npos);
    EXPECT_EQ(storedMessages(), std::vector<std::string>{kFirst});
    EXPECT_EQ(alertsWith("closed the connection in the middle of message 2"), 1);
    EXPECT_EQ(alertsWith("You have new mail."), 1);
    UidFile uids = ParseUidFileText(env.readFile("popuidl.pce"));
    // The id file carries the first message over to the next check, with its size from LIST.
    // uid-two must be absent, or its half-received message would not be fetched again.
    EXPECT_EQ(uids.marks, (std::map<std::string, UidEntry>{{"uid-one", {UidMark::Stored, 150}}}));

    ScriptedDialogue again;
    // Points the fixture's transport at the second script; without this the next check would talk
    // to the finished one.
    transport.use(again);
    // Message 1 is not fetched again, but its DELE still comes after RETR 2: deletions wait until
    // the new message has been stored.
    again.server("+OK ready\r\n")
        .expectClient("CAPA\r\n")
        .server("-ERR unknown command\r\n")
        .expectClient("USER alice\r\n")
        .server("+OK\r\n")
        .expectClient("PASS secret\r\n")
        .server("+OK\r\n")
        .expectClient("STAT\r\n")
        .server("+OK 2 300\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 uid-one\r\n2 uid-two\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK 2 messages\r\n1 150\r\n2 150\r\n.\r\n")
        .expectClient("RETR 2\r\n")
        .server("+OK\r\n" + Wire(kSecond))
        .expectClient("DELE 1\r\n")
        .server("+OK\r\n")
        .expectClient("DELE 2\r\n")
        .server("+OK\r\n")
        .expectClient("QUIT\r\n")
        .server("+OK\r\n");
    again.start();
    // Counts what this check stored, not what it deleted: two DELEs, one new message.
    EXPECT_EQ(check(CheckKind::Manual), 1);
    EXPECT_TRUE(again.finish()) << ::testing::PrintToString(again.mismatches());
    EXPECT_EQ(storedMessages(), (std::vector<std::string>{kFirst, kSecond}));
    // Both deleted at QUIT: their ids are forgotten.
    EXPECT_TRUE(ParseUidFileText(env.readFile("popuidl.pce")).marks.empty());
}

TEST_F(PopDialogue, SilentServerTimesOut) {
    (void)SetSetting(SettingId::NetworkTimeout, "1");
    // The stall has to outlast the timeout set above, or the script would move on before the
    // client gave up.
    fake.stall(3000);
    fake.start();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_EQ(alertsWith("connection timed out (10060)"), 1);
    // A check that failed must not also tell the user that there is no new mail.
    EXPECT_EQ(alertsWith("Sorry"), 0);
}

// Numbers a server cannot mean end the check with a clear message; nothing
// is fetched on their say-so.
struct Nonsense {
    // The whole status line sent for STAT. When `list` is set this one must be valid, or the check
    // would end before LIST.
    const char* stat;
    const char* list;  // nullptr: the STAT reply is the bad one
    // The command the alert has to name, which is the one whose answer was bad.
    const char* command;
};

class PopNonsense : public PopDialogue, public ::testing::WithParamInterface<Nonsense> {};

TEST_P(PopNonsense, EndsTheCheckWithAClearMessage) {
    const Nonsense& bad = GetParam();
    login(std::string(bad.stat) + "\r\n");
    // For a bad STAT reply the script ends right there, so any further command from the client
    // would show up as a mismatch.
    if (bad.list) {
        // A server that lists no sizes for the whole mailbox is asked
        // message by message.
        fake.expectClient("UIDL\r\n")
            .server("-ERR no\r\n")
            .expectClient("LIST\r\n")
            .server("-ERR no\r\n")
            .expectClient("LIST 1\r\n")
            .server(std::string(bad.list) + "\r\n");
    }
    // Nothing more is said to such a server, not even QUIT.
    fake.start();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(
        alertsWith(std::string("The POP server's answer to ") + bad.command + " made no sense"), 1)
        << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_EQ(inText(), "");
}

// The cases are a count too large for 32 bits, a word instead of a number, a negative count, and a
// LIST answer that gives the message number but no size.
INSTANTIATE_TEST_SUITE_P(Replies, PopNonsense,
                         ::testing::Values(Nonsense{"+OK 99999999999 1", nullptr, "STAT"},
                                           Nonsense{"+OK lots", nullptr, "STAT"},
                                           Nonsense{"+OK -3 10", nullptr, "STAT"},
                                           Nonsense{"+OK 1 10", "+OK 1", "LIST"}));

// About 200 KB of lines that are neither +OK nor -ERR. A few such lines are skipped as banners, as
// the first test shows, but there has to be a limit or the check would read for as long as the
// server talks.
TEST_F(PopDialogue, EndlessNoiseBeforeAStatusLineIsCutOff) {
    std::string noise;
    while (noise.size() < 200 * 1024)
        noise += "* this is not a status line\r\n";
    fake.server(noise);
    fake.start();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_EQ(alertsWith("kept talking without answering"), 1);
}

// STAT announces one message and UIDL then lists forty ids, all for number 1. The listing is
// refused as a whole instead of one id being picked.
TEST_F(PopDialogue, MoreIdsThanMessagesIsNonsense) {
    std::string listing = "+OK\r\n";
    for (int i = 1; i <= 40; ++i)
        listing += "1 uid" + std::to_string(i) + "\r\n";
    login("+OK 1 10\r\n").expectClient("UIDL\r\n").server(listing + ".\r\n");
    fake.start();
    EXPECT_EQ(check(CheckKind::Manual), -1);
    EXPECT_EQ(alertsWith("The POP server's answer to UIDL made no sense"), 1);
}

// An old server without UIDL and with mail left on it: "Status:" headers
// mark what was read, and a right hint costs two probes.
TEST_F(PopDialogue, OldServerIsProbedFromTheHint) {
    (void)SetSetting(SettingId::LeaveMailOnServer, "1");
    (void)SetSetting(SettingId::LastReadMessage, "3");
    const std::string fourth = PlainMessage(4);
    const std::string fifth = PlainMessage(5);
    // The hint is 3, so TOP 3 comes first: "Status: RO" marks it read. TOP 4 has no Status header
    // and is new, so fetching starts at 4. LIST leaves out the first three messages, which must
    // not disturb this. No DELE is scripted because mail stays on the server.
    login("+OK 5 1000\r\n")
        .expectClient("UIDL\r\n")
        .server("-ERR unknown command\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n4 100\r\n5 100\r\n.\r\n")
        .expectClient("TOP 3 1\r\n")
        .server("+OK\r\nSubject: three\r\nStatus: RO\r\n\r\nbody\r\n.\r\n")
        .expectClient("TOP 4 1\r\n")
        .server("+OK\r\nSubject: four\r\n\r\nbody\r\n.\r\n")
        .expectClient("RETR 4\r\n")
        .server("+OK\r\n" + Wire(fourth))
        .expectClient("RETR 5\r\n")
        .server("+OK\r\n" + Wire(fifth));
    quit();
    fake.start();
    EXPECT_EQ(check(CheckKind::Automatic), 2);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(storedMessages(), (std::vector<std::string>{fourth, fifth}));
    // The hint moves to the last message fetched, so the next check can start probing from there.
    EXPECT_EQ(GetSettingLong(SettingId::LastReadMessage), 5);
}

// Long lines come in pieces: a "." or a "From " inside a line is data, and
// no byte is lost.
TEST_F(PopDialogue, LongLinesArriveWhole) {
    // The runs of 2048 letters put "." and "From " right behind them. If a line is read in pieces
    // of that length, the next piece begins with what looks like the end of the message or the
    // start of another one in the mailbox. The 10000 c's make a line that needs several pieces.
    const std::string message = PlainMessage(
        1, std::string(2048, 'a') + ".\r\n" + std::string(2048, 'b') +
               "From x Mon Jan  5 10:00:00 2026\r\n" + std::string(10000, 'c') + "\r\n");
    login("+OK 1 20000\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 u1\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 20000\r\n.\r\n")
        .expectClient("RETR 1\r\n")
        .server("+OK\r\n" + Wire(message))
        .expectClient("DELE 1\r\n")
        .server("+OK\r\n");
    quit();
    fake.start();
    EXPECT_EQ(check(CheckKind::Manual), 1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(storedMessages(), std::vector<std::string>{message});
}

// Conversion errors: the user's three answers.
struct Answer {
    // 1 fetches the message again and stores it raw, 2 drops it and deletes it from the server, 3
    // stores nothing and leaves it there.
    int button;
    bool deleted;
    const char* stored;  // "" or "raw"
};

class PopConversionErrors : public PopDialogue, public ::testing::WithParamInterface<Answer> {};

TEST_P(PopConversionErrors, TheUserDecides) {
    const Answer& answer = GetParam();
    // The "*" in "AA*A" is not in the base64 alphabet, which is what makes the conversion fail.
    const std::string message =
        "From: x@example.com\r\nSubject: bad\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: application/x\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AA*A\r\n--b--\r\n";
    login("+OK 1 200\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 u1\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 200\r\n.\r\n")
        .expectClient("RETR 1\r\n")
        .server("+OK\r\n" + Wire(message));
    // The raw text comes from a second RETR, so this answer costs another full transfer before the
    // message may be deleted.
    if (answer.button == 1) {
        fake.expectClient("RETR 1\r\n").server("+OK\r\n" + Wire(message));
    }
    if (answer.deleted)
        fake.expectClient("DELE 1\r\n").server("+OK\r\n");
    quit();
    fake.start();
    // The answer is queued when the conversion alert appears, not beforehand, so that another
    // alert in the same check cannot use it up.
    env.ui().onAlert = [&](const AlertRequest& request) {
        if (request.message.starts_with("There were errors converting"))
            env.ui().alertAnswers.push_front(answer.button);
    };
    (void)check(CheckKind::Manual);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    std::vector<std::string> stored = storedMessages();
    if (std::string(answer.stored) == "raw") {
        // Raw means byte for byte as sent, with the broken base64 still in it.
        EXPECT_EQ(stored, std::vector<std::string>{message});
    } else {
        EXPECT_TRUE(stored.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, PopConversionErrors,
                         ::testing::Values(Answer{1, true, "raw"}, Answer{2, true, ""},
                                           Answer{3, false, ""}));

// One value of the NewMailSound setting, whether the file it names exists, and the sound expected.
struct SoundCase {
    const char* setting;  // NewMailSound
    bool fileExists;
    const char* played;  // relative to the data directory, "" for the built-in sound
};

class PopNewMailSound : public PopDialogue, public ::testing::WithParamInterface<SoundCase> {};

// A setting that names a missing file must fall back to the built-in sound, just as an empty
// setting does; the third case covers that.
TEST_P(PopNewMailSound, PlaysTheFileOrTheBuiltInSound) {
    const SoundCase& c = GetParam();
    (void)SetSetting(SettingId::NewMailSound, c.setting);
    if (c.fileExists)
        env.writeFile("ding.wav", "RIFF");
    OneNewMessage(fake, PlainMessage(1));
    fake.start();
    EXPECT_EQ(check(CheckKind::Automatic), 1);
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    // The name is joined to the data directory without a separator, so dataDir() has to end in
    // one. An empty string stands for the built-in sound.
    std::string expected = *c.played ? env.dataDir() + c.played : "";
    EXPECT_EQ(env.ui().soundsPlayed, std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(Settings, PopNewMailSound,
                         ::testing::Values(SoundCase{"", false, ""},
                                           SoundCase{"ding.wav", true, "ding.wav"},
                                           SoundCase{"ding.wav", false, ""}));

// The hooks are shared state outside the fixture, and these lambdas refer to locals of the test.
// They must be reset before the test returns, or a later check would call into variables that no
// longer exist.
TEST_F(PopDialogue, NewMailRunsTheFiltersThenOpensIn) {
    std::vector<std::string> calls;
    popHooks().filterIncoming = [&](Mailbox& in, const std::vector<SummaryPtr>& added) {
        calls.push_back("filter " + in.name + " " + std::to_string(added.size()) + " " +
                        added[0]->subject);
        // True lets In be opened afterwards; the next test returns false and expects it to stay
        // closed.
        return true;
    };
    popHooks().openInMailbox = [&](Mailbox& in) { calls.push_back("open " + in.name); };
    (void)SetSetting(SettingId::Sound, "0");
    OneNewMessage(fake, PlainMessage(1));
    fake.start();
    EXPECT_EQ(check(CheckKind::Automatic), 1);
    popHooks() = PopHooks{};
    // The order matters: the filters see the new message before In is opened.
    EXPECT_EQ(calls, (std::vector<std::string>{"filter In 1 Message 1", "open In"}));
    // Turning Sound off silences the check but does not suppress the alert.
    EXPECT_TRUE(env.ui().soundsPlayed.empty());
    EXPECT_EQ(env.ui().alertMessages(), std::vector<std::string>{"You have new mail."});
}

TEST_F(PopDialogue, FilteredAwayMailLeavesInClosed) {
    bool opened = false;
    popHooks().filterIncoming = [](Mailbox&, const std::vector<SummaryPtr>&) { return false; };
    popHooks().openInMailbox = [&](Mailbox&) { opened = true; };
    OneNewMessage(fake, PlainMessage(1));
    fake.start();
    // The count is still 1: mail the filters took away was received all the same.
    EXPECT_EQ(check(CheckKind::Manual), 1);
    popHooks() = PopHooks{};
    EXPECT_FALSE(opened);
}

// The command goes through the program's own transport: a real socket.
TEST_F(PopDialogue, CheckMailCommandReschedulesWithShift) {
    // A listening server in place of the scripted transport, since the command is run without the
    // fixture's check(). It has to be started before the command runs.
    FakeServer server;
    pointAt("alice@127.0.0.1", server.port());
    (void)SetSetting(SettingId::CheckForMailEvery, "10");
    OneNewMessage(server, PlainMessage(1));
    server.start();
    // Shift reschedules the automatic check first.
    CheckMailCommand(true);
    EXPECT_TRUE(server.finish()) << ::testing::PrintToString(server.mismatches());
    // The opening bracket after the menu text appears once a next check is scheduled, so it shows
    // that Shift took effect.
    EXPECT_NE(env.ui().checkMailLabel.find("Check &Mail ("), std::string::npos);
    EXPECT_EQ(storedMessages().size(), 1u);
}

TEST_F(PopDialogue, EscapeCancelsWithoutAMessage) {
    // The server goes quiet after UIDL has been sent, so Escape arrives while the client is
    // waiting for an answer.
    login("+OK 1 100\r\n").expectClient("UIDL\r\n").stall(2000);
    fake.start();
    env.ui().escapeOnPump = {40};
    // -2 sets a cancel apart from the -1 of a failed check. The user asked for it, so there is no
    // alert, and nothing has been stored.
    EXPECT_EQ(check(CheckKind::Manual), -2);
    EXPECT_TRUE(env.ui().alerts.empty()) << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_EQ(inText(), "");
}

}  // namespace
}  // namespace nollex::test
