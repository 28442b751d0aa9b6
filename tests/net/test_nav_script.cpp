// links: nollex_net nollex_mime nollex_core
// The navigation script language: expansion, the check before the link
// opens, and the run over a scripted link.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/trace.h"
#include "net/connection.h"
#include "net/credential_store.h"
#include "net/nav_script.h"
#include "net/passwords.h"
#include "support/recording_trace_sink.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::RecordingTraceSink;
using test::TestEnvironment;

// A link that records what a script sends and answers reads from a queue;
// when the queue runs dry the read times out, as a silent modem would.
class FakeLink final : public ScriptLink {
public:
    bool flood = false;  // endless input that never matches
    // One send call: the bytes for the line, the text meant for display, and which of the two send
    // functions was used.
    struct Sent {
        std::string bytes;
        std::string display;
        bool paced = false;
        // Lets a test compare the complete vector of sends in one expectation.
        bool operator==(const Sent&) const = default;
    };
    // Reads take bytes off the front, so what is left after a run shows how far the script read.
    std::string input;
    std::vector<Sent> sent;
    // Only the identifier is recorded, because the call carries no value; tests look up the new
    // value in the settings.
    std::vector<SettingId> applied;
    int breaks = 0;

    int sendDirect(std::string_view bytes, std::string_view display) override {
        sent.push_back({std::string(bytes), std::string(display), false});
        return 1;
    }
    int sendPaced(std::string_view bytes, std::string_view display) override {
        sent.push_back({std::string(bytes), std::string(display), true});
        return 1;
    }
    // Flood is tested before the queue, so a flooding link never runs dry and never reports a
    // time-out by itself.
    int readByte(char& byte) override {
        if (flood) {
            byte = 'x';
            return 1;
        }
        if (input.empty()) {
            // The result -1 does not say why a read failed. This flag does, and with it the
            // script's message says "timed out" instead of "error".
            transportState().timedOut = true;
            return -1;
        }
        byte = input.front();
        input.erase(0, 1);
        return 1;
    }
    // Success is 0 here and in applyPortSetting, unlike the two send functions, which answer 1.
    int sendBreak(int) override {
        ++breaks;
        return 0;
    }
    int applyPortSetting(SettingId id) override {
        applied.push_back(id);
        return 0;
    }
};

class NavScript : public ::testing::Test {
protected:
    void SetUp() override {
        SetCredentialBackend(CredentialBackend::FileOnly);
        (void)SetSetting(SettingId::DialupUsername, "dave");
        (void)SetSetting(SettingId::DialupPhoneNumber, "5551234");
        (void)SetSetting(SettingId::POPAccount, "alice@pop.example");
        (void)SetSetting(SettingId::NetworkTimeout, "45");
        (void)SetSetting(SettingId::DialupTimeout, "60");
        // The script wait limit, the telnet target and the transport state are kept outside the
        // fixture. A timeout command outlasts its script on purpose, so without these calls one
        // test would change the waits of the next.
        ResetScriptWaitLimit();
        ClearTelnetTarget();
        transportState() = TransportState{};
    }
    void TearDown() override {
        SetDialupPassword("");
        SetPopPassword("");
    }

    // Writes serial.nav with `text` and runs it.
    int run(const std::string& text) {
        // The script is run without a CheckScript call before it, so tests can also see how a
        // faulty line fails at run time.
        env.writeFile("serial.nav", text);
        return RunScript(link, SettingId::StartupScript, Report::Yes);
    }
    int check(const std::string& text) {
        // No link takes part in a check: the text is examined from the file alone.
        env.writeFile("serial.nav", text);
        return CheckScript(SettingId::StartupScript, MustExist::Yes);
    }
    std::string path() const { return env.path("serial.nav"); }

    TestEnvironment env;
    FakeLink link;
};

TEST_F(NavScript, ExpandsEscapesAndVariables) {
    // A password that is already set lets {DialPass} expand without a prompt, and the target below
    // supplies {System} and {Port}.
    SetDialupPassword("pw9");
    SetTelnetTarget("pop.example", 110);
    struct Case {
        std::string text;
        std::string bytes;
        std::string display;
    };
    // In the third row octal 101 is 65, the letter A; \q gives the plain q, a doubled backslash
    // gives one, and \B adds no byte. Blanks at the end are trimmed unless escaped, and a lone
    // backslash at the very end stays. Variable names ignore case. The password gives one star for
    // each character in the display text, while the bytes keep it whole.
    const Case cases[] = {
        {"ATDT{DialNumber}\\r", "ATDT5551234\r", "ATDT5551234\r"},
        {"{diallogin}\\n", "dave\n", "dave\n"},
        {"\\101\\q\\\\\\B!", "Aq\\!", "Aq\\!"},
        {"\\501", "A", "A"},  // 321 modulo 256
        // Every octal digit belongs to the escape: 01011 % 256.
        {"\\1011", "\t", "\t"},
        {"x\\ ", "x ", "x "},
        {"x \t ", "x", "x"},
        {"{DialPass}\\r", "pw9\r", "***\r"},
        {"{PopLogin} at {PopHost}", "alice at pop.example", "alice at pop.example"},
        {"telnet {System} {Port}\\r\\n", "telnet pop.example 110\r\n",
         "telnet pop.example 110\r\n"},
        {std::string(255, 'a'), std::string(255, 'a'), std::string(255, 'a')},
        {"end\\", "end\\", "end\\"},
    };
    for (const Case& c : cases) {
        Expanded expanded = ExpandText(c.text);
        EXPECT_TRUE(expanded.ok) << c.text;
        EXPECT_EQ(expanded.text, c.bytes) << c.text;
        EXPECT_EQ(expanded.display, c.display) << c.text;
    }
}

TEST_F(NavScript, ExpansionErrorsHaveTheirCodes) {
    struct Case {
        std::string text;
        ExpandError error;
        // Rows that name no mode are expanded as the argument of a command; only the delimiter row
        // needs the full line.
        ExpandMode mode = ExpandMode::Argument;
    };
    // Octal 400 is 256, which is 0 modulo 256 and so fails just as \0 does. The longest text
    // allowed is 255 characters: 256 letters are one too many, and 250 letters with the seven
    // digits of the phone number make 257.
    const Case cases[] = {
        {"", ExpandError::MissingParameter},
        {"   ", ExpandError::MissingParameter},
        {"\\0", ExpandError::NullOctal},
        {"a\\400", ExpandError::NullOctal},
        {"{Nope}", ExpandError::UnrecognizedVariable},
        {"{Dial Login}", ExpandError::UnrecognizedVariable},
        {"{DialLogin", ExpandError::UnrecognizedVariable},
        {"{}", ExpandError::UnrecognizedVariable},
        {std::string(256, 'a'), ExpandError::TooLong},
        {std::string(250, 'a') + "{DialNumber}", ExpandError::TooLong},
        {"waitfor |CONNECT|BUSY", ExpandError::MissingTrailingDelimiter, ExpandMode::DelimitedLine},
    };
    for (const Case& c : cases) {
        Expanded expanded = ExpandText(c.text, c.mode);
        EXPECT_FALSE(expanded.ok) << c.text;
        EXPECT_EQ(expanded.error, c.error) << c.text;
        // A failed expansion hands back no partial text that a caller could send by mistake.
        EXPECT_TRUE(expanded.text.empty());
    }
    // With a leading delimiter the closing one is required. The next line starts with a letter, so
    // its bar is plain text and there is nothing to close.
    EXPECT_TRUE(ExpandText("waitfor |CONNECT|BUSY|", ExpandMode::DelimitedLine).ok);
    EXPECT_TRUE(ExpandText("waitfor CONNECT|", ExpandMode::DelimitedLine).ok);

    (void)SetSetting(SettingId::DialupUsername, "");
    // The variable is known but its setting is empty, which has an error of its own, apart from an
    // unknown name.
    EXPECT_EQ(ExpandText("{DialLogin}").error, ExpandError::MissingDialupUserName);
}

TEST_F(NavScript, DialPassIsAskedOnceAndACancelFailsQuietly) {
    // A queued nullopt stands for the user cancelling the prompt.
    env.ui().passwordAnswers = {std::nullopt};
    Expanded cancelled = ExpandText("{DialPass}");
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, ExpandError::Cancelled);
    // The empty text is what keeps a cancel quiet: there is nothing to show.
    EXPECT_EQ(ExpandErrorText(cancelled.error), "");
    ASSERT_EQ(env.ui().passwordPrompts.size(), 1u);
    EXPECT_EQ(env.ui().passwordPrompts[0].title, "Enter Password");
    EXPECT_EQ(env.ui().passwordPrompts[0].prompt, "Dialup user login");
    EXPECT_EQ(env.ui().passwordPrompts[0].account, "alice@pop.example");

    env.ui().passwordAnswers = {std::string("s3cret")};
    EXPECT_EQ(ExpandText("{DialPass}").text, "s3cret");
    EXPECT_EQ(ExpandText("{DialPass}").text, "s3cret");
    // Two prompts for three expansions: the cancelled one and the answered one. The third
    // expansion used the password that was kept.
    EXPECT_EQ(env.ui().passwordPrompts.size(), 2u);

    ForgetDialupPassword();
    EXPECT_EQ(DialupPassword(), "");
}

TEST_F(NavScript, AlternativesSplitOnALeadingDelimiter) {
    EXPECT_EQ(SplitAlternatives("|CONNECT|BUSY|"), (std::vector<std::string>{"CONNECT", "BUSY"}));
    // The first character sets the delimiter, here a slash. The empty piece between the two
    // slashes is dropped, and the last piece counts even without a closing slash.
    EXPECT_EQ(SplitAlternatives("/a//b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitAlternatives("CONNECT|BUSY|"), (std::vector<std::string>{"CONNECT|BUSY|"}));
    // A delimiter with nothing behind it is taken as the text to wait for, so the list does not
    // come out empty.
    EXPECT_EQ(SplitAlternatives("|"), (std::vector<std::string>{"|"}));
}

TEST_F(NavScript, CheckNamesTheLineAndTheReasonOfTheFirstError) {
    struct Case {
        std::string script;
        std::string alert;  // "" when the script passes
    };
    const std::string p = path();
    const Case cases[] = {
        {"# modem\r\n; set up\r\n\x1a\r\n    \r\nWAITFOR OK\r\nsend ATZ\\r\r\n", ""},
        {"timeout\r\n", ""},  // empty, but the line is not: fails only when run
        {"timeout 30\r\npause  2 \r\nsendbreak x\r\nSendPrompt Code?\r\n", ""},
        {"send ATZ\r\nbogus line\r\n", "Error in script file " + p + ", line 2."},
        {"\r\n#\r\ntimeout 5x\r\n", "'Bad time value' in script file " + p + ", line 3."},
        {"pause -1\r\n", "'Bad time value' in script file " + p + ", line 1."},
        {"send \\0\r\n",
         "'Illigal octal constant.  resolves to null' in script file " + p + ", line 1."},
        {"waitfor |a|b\r\n", "'Missing trailing delimiter' in script file " + p + ", line 1."},
        {"cancelon /NO CARRIER\r\n",
         "'Missing trailing delimiter' in script file " + p + ", line 1."},
        {"send {Phone}\r\n", "'Unrecognized variable' in script file " + p + ", line 1."},
        {"set Colour=blue\r\n", "'Unrecognized variable found' in script file " + p + ", line 1."},
        {"set BaudRate 9600\r\n",
         "'Equal sign required for variable' in script file " + p + ", line 1."},
        {"send ok\r\nsend " + std::string(130, 'x') + "\r\n",
         "'Line longer than 127 characters' in script file " + p + ", line 2."},
    };
    for (const Case& c : cases) {
        env.ui().alerts.clear();
        int result = check(c.script);
        if (c.alert.empty()) {
            EXPECT_EQ(result, 0) << c.script;
            EXPECT_TRUE(env.ui().alerts.empty()) << c.script;
        } else {
            EXPECT_EQ(result, -1) << c.script;
            // The list holds exactly one alert, so the check stops at the first error instead of
            // reporting each one.
            EXPECT_EQ(env.ui().alertMessages(), std::vector<std::string>{c.alert}) << c.script;
        }
    }
}

TEST_F(NavScript, CheckOfAMissingFile) {
    // MustExist decides whether a missing file counts: the same absent end script passes here and
    // fails with an alert two lines below.
    EXPECT_EQ(CheckScript(SettingId::EndScript, MustExist::No), 0);
    EXPECT_TRUE(env.ui().alerts.empty());
    EXPECT_EQ(CheckScript(SettingId::EndScript, MustExist::Yes), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Error opening script file " + env.path("serial.end")});
    // A full path is used as it is.
    (void)SetSetting(SettingId::EndScript, env.path("elsewhere.end"));
    EXPECT_EQ(ScriptPath(SettingId::EndScript), env.path("elsewhere.end"));
}

TEST_F(NavScript, CheckAsksForThePasswordBeforeTheLineOpens) {
    env.ui().passwordAnswers = {std::string("pw")};
    // The check expands the arguments just as a run would, and that is what brings up the prompt
    // while no line is open and no call is being paid for.
    EXPECT_EQ(check("send {DialPass}\\r\r\n"), 0);
    EXPECT_EQ(env.ui().passwordPrompts.size(), 1u);
    EXPECT_EQ(DialupPassword(), "pw");

    // The password from the first half has to go, or the second check would find it and not ask.
    SetDialupPassword("");
    env.ui().passwordAnswers = {std::nullopt};
    EXPECT_EQ(check("send {DialPass}\\r\r\n"), -1);
    EXPECT_TRUE(env.ui().alerts.empty());  // a cancel is not reported
}

TEST_F(NavScript, WaitForAnswersTheAlternativeThatArrived) {
    RecordingTraceSink trace;
    // The input starts with the modem's echo of the dial command, which the wait has to read past
    // before it meets BUSY.
    link.input = "ATDT5551234\r\r\nBUSY\r\n";
    EXPECT_EQ(run("waitfor |CONNECT|BUSY|\r\n"), 0);
    EXPECT_TRUE(env.ui().alerts.empty());
    std::vector<std::string> dialup = trace.texts(TraceDialup);
    ASSERT_GE(dialup.size(), 4u);
    EXPECT_EQ(dialup[0], "----Running the navigation script '" + path() + "' ----");
    EXPECT_EQ(dialup[1], "waitfor |CONNECT|BUSY|");
    // Received text is traced line by line, each with its own line end. The match cuts the last
    // piece short, so BUSY is traced without the CR LF that is still in the queue.
    EXPECT_EQ(dialup[2], "WF: ATDT5551234\r\r\n");
    EXPECT_EQ(dialup[3], "WF: BUSY");
    EXPECT_EQ(dialup[4], "FOUND: BUSY");
    EXPECT_EQ(link.input, "\r\n");  // nothing read past the match

    // A text that begins with a letter is one text, delimiters and all.
    link.input = "CONNECT|BUSY|";
    EXPECT_EQ(run("waitfor CONNECT|BUSY|\r\n"), 0);
    // Top bits are cleared before the comparison; case matters.
    link.input = std::string("\xcf\xcb");
    EXPECT_EQ(run("waitfor OK\r\n"), 0);
    link.input = "ok";
    // The lower-case text does not match, so the wait reads on until the queue is empty and then
    // fails.
    EXPECT_EQ(run("waitfor OK\r\n"), -1);
}

TEST_F(NavScript, CancelOnFailsTheScriptWithItsErrorMessage) {
    RecordingTraceSink trace;
    // CONNECT is in the input as well, but NO CARRIER comes first and ends the wait before it is
    // read.
    link.input = "NO CARRIER\r\nCONNECT 9600\r\n";
    EXPECT_EQ(run("cancelon |NO CARRIER|BUSY|\r\nwaitfor CONNECT\r\n"), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Dialup navigation script error on line 2"});
    std::vector<std::string> dialup = trace.texts(TraceDialup);
    EXPECT_EQ(dialup.back(), "CANCELING ON: NO CARRIER");
    // The cancel list lived for that script only.
    env.ui().alerts.clear();
    link.input = "NO CARRIER\r\nCONNECT";
    // The same NO CARRIER is now read over like other text, because this script has no cancelon of
    // its own.
    EXPECT_EQ(run("waitfor CONNECT\r\n"), 0);
}

TEST_F(NavScript, SendPacesModemCommandsAndTracesPasswordsMasked) {
    RecordingTraceSink trace;
    env.ui().passwordAnswers = {std::string("hunter2")};
    // The first text is a modem command and is sent paced; the login and the password are for the
    // remote host and go out directly.
    EXPECT_EQ(run("send ATDT{DialNumber}\\r\r\nsend {DialLogin}\\r\r\nsend {DialPass}\\r\r\n"), 0);
    // The link gets the real password as bytes, and beside it a display text with seven stars for
    // its seven characters.
    EXPECT_EQ(link.sent, (std::vector<FakeLink::Sent>{{"ATDT5551234\r", "ATDT5551234\r", true},
                                                      {"dave\r", "dave\r", false},
                                                      {"hunter2\r", "*******\r", false}}));
    for (const auto& entry : trace.entries)
        EXPECT_EQ(entry.text.find("hunter2"), std::string::npos) << entry.text;
    // The trace shows the script line after expansion, with the carriage return in place and the
    // password as stars.
    EXPECT_NE(std::find(trace.entries.begin(), trace.entries.end(),
                        RecordingTraceSink::Entry{TraceDialup, "send *******\r"}),
              trace.entries.end());
}

TEST_F(NavScript, RunFailuresNameTheLine) {
    struct Case {
        std::string script;
        std::string input;
        std::string alert;
    };
    // An empty timeout passes the check but fails here, and so does a pause of 0. The third row
    // runs out of input without seeing OK, so its message speaks of a time-out instead of an
    // error.
    const Case cases[] = {
        {"send ATZ\r\ntimeout\r\n", "", "Dialup navigation script error on line 2"},
        {"pause 0\r\n", "", "Dialup navigation script error on line 1"},
        {"\r\nwaitfor OK\r\n", "nothing here", "Dialup navigation script timed out on line 2"},
        {"set Colour=blue\r\n", "", "Dialup navigation script error on line 1"},
    };
    for (const Case& c : cases) {
        env.ui().alerts.clear();
        link.input = c.input;
        EXPECT_EQ(run(c.script), -1) << c.script;
        EXPECT_EQ(env.ui().alertMessages(), std::vector<std::string>{c.alert}) << c.script;
    }
    // The other scripts have messages of their own; a missing middle script
    // is an error when reported, the end script's is not.
    env.ui().alerts.clear();
    env.writeFile("serial.mod", "waitfor OK\r\n");
    // The last row left the input empty, so this wait times out at once.
    EXPECT_EQ(RunScript(link, SettingId::ModemConfScript, Report::Yes), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Modem configuration script timed out on line 1"});
    // The end script was never written. With Report::No its absence is no failure, and the result
    // is 0.
    EXPECT_EQ(RunScript(link, SettingId::EndScript, Report::No), 0);
}

TEST_F(NavScript, AFloodWithoutTheTextTimesOutTheWait) {
    link.flood = true;
    // Each read succeeds, so no read can report the time-out: the wait has to watch the clock
    // itself. The limit of 1 keeps the test short.
    EXPECT_EQ(run("timeout 1\r\nwaitfor login:\r\n"), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Dialup navigation script timed out on line 2"});
}

TEST_F(NavScript, EscapeDuringAPauseEndsTheScriptSilently) {
    env.ui().escapeOnPump = {2};
    // Escape has to cut the pause short; the send after it must not run, which the empty list of
    // sends confirms.
    EXPECT_EQ(run("pause 30\r\nsend never\r\n"), -1);
    EXPECT_TRUE(env.ui().alerts.empty());
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(NavScript, TimeoutCarriesOverToTheNextScript) {
    link.input = "OK";
    EXPECT_EQ(run("timeout 7\r\nwaitfor OK\r\n"), 0);
    // Two limits are in play: the one for scripts keeps the 7, while the transport's goes back so
    // that mail conversations are not held to a script's time.
    EXPECT_EQ(ScriptWaitLimit(), 7);
    EXPECT_EQ(transportState().waitLimitSeconds, 45);  // back to NetworkTimeout
    env.writeFile("serial.mid", "send x\r\n");
    EXPECT_EQ(RunScript(link, SettingId::MiddleScript, Report::Yes), 0);
    // The second script has no timeout command, so the 7 must come from the first.
    EXPECT_EQ(ScriptWaitLimit(), 7);
}

TEST_F(NavScript, SetChangesADialupSettingAndThePortAtOnce) {
    // Blanks around the equal sign are allowed, names ignore case, and the value is expanded, so
    // the escape at the end of the second line is stored as a real carriage return.
    EXPECT_EQ(run("set BaudRate = 19200\r\nset echocancelstring=x\\r\r\nsendbreak now\r\n"), 0);
    EXPECT_EQ(GetSetting(SettingId::BaudRate), "19200");
    EXPECT_EQ(GetSetting(SettingId::EchoCancelString), "x\r");
    // Only the baud rate belongs to the port. The echo string is stored as a setting and nothing
    // is passed to the link for it.
    EXPECT_EQ(link.applied, std::vector<SettingId>{SettingId::BaudRate});
    EXPECT_EQ(link.breaks, 1);
    // ModemConfScript is not among the settings a script may change.
    EXPECT_EQ(run("set ModemConfScript=x\r\n"), -1);
}

TEST_F(NavScript, PromptSendAsksAndSends) {
    RecordingTraceSink trace;
    // Answers are used in order, one for each prompt. The first brings its own line end, and
    // nothing is added to the second.
    env.ui().sendAnswers = {std::string("1234\r\n"), std::string("tok")};
    EXPECT_EQ(run("promptsend Enter the code\r\nspromptsend Token\r\n"), 0);
    ASSERT_EQ(env.ui().sendPrompts.size(), 2u);
    EXPECT_EQ(env.ui().sendPrompts[0].title, "Send Prompt Dialog");
    EXPECT_EQ(env.ui().sendPrompts[0].prompt, "Enter the code");
    EXPECT_FALSE(env.ui().sendPrompts[0].hidden);
    EXPECT_TRUE(env.ui().sendPrompts[1].hidden);
    // The hidden answer goes out as typed but is displayed as three stars; the open one is
    // displayed in full.
    EXPECT_EQ(link.sent, (std::vector<FakeLink::Sent>{{"1234\r\n", "1234\r\n", false},
                                                      {"tok", "***", false}}));
    // Cancel ends the script without a message.
    env.ui().sendAnswers = {std::nullopt};
    // The result is a failure although no alert appears, so the caller still learns that the
    // script did not finish.
    EXPECT_EQ(run("promptsend x\r\n"), -1);
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(NavScript, HostNamesOnlyHoldHostNameCharacters) {
    // Colons are allowed for IPv6 addresses, and so are square brackets as a pair around one. A
    // hyphen may stand inside a name.
    for (std::string_view host : {"pop.example.com", "127.0.0.1", "::1", "[::1]", "mail-1.example"})
        EXPECT_TRUE(HostNameAllowed(host)) << host;
    // An empty name, a hyphen at the start, half a pair of brackets, blanks, line breaks and shell
    // characters are each enough to refuse the name.
    for (std::string_view host : {"", "a;reboot", "a b", "$(id)", "x`id`", "a|b", "a&b", "-l root",
                                  "a\nb", "[::1", "a]", "a>b"})
        EXPECT_FALSE(HostNameAllowed(host)) << host;
}

TEST_F(NavScript, EchoedPasswordsAreMaskedInTheTrace) {
    RecordingTraceSink trace;
    SetDialupPassword("hunter2");
    // A remote terminal that echoes what it was sent, password included,
    // and a line long enough to be broken.
    link.input = std::string(74, '.') + "hunter2\r\n$ ";
    // The 74 dots push the password to the end of a long line, where the trace may break it in
    // two. Masking therefore has to happen before the break, or neither half would match the
    // password.
    EXPECT_EQ(run("waitfor |$ |\r\n"), 0);
    for (const auto& entry : trace.entries)
        EXPECT_EQ(entry.text.find("hunt"), std::string::npos) << entry.text;
    // The stars keep the password's length, and the text on both sides is left as it was.
    EXPECT_EQ(MaskPasswords("login hunter2 ok"), "login ******* ok");
}

}  // namespace
}  // namespace nollex
