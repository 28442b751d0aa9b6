// links: nollex_net nollex_core
// The log file's bytes (date lines, prefixes, labels, escapes, line
// splitting), its rotation, and when the trace window opens and what it shows.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/settings.h"
#include "core/trace.h"
#include "net/trace_log.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

// Tue Mar 05 09:07:03 1996 UTC.
constexpr std::int64_t kStart = 826016823;
// The text is 24 characters and the line end makes it 26 bytes, a figure the rotation test counts
// with.
const std::string kDateLine = "Tue Mar 05 09:07:03 1996\r\n";

// Runs the trace code on a clock that the tests move by hand through now, so elapsed times in the
// expected text are exact and no test has to wait.
class TraceLogTest : public ::testing::Test {
protected:
    TestEnvironment env;
    std::int64_t now = kStart;

    // The expected dates are written in UTC while date lines follow the local zone. tzset makes
    // the C library take up the new TZ value.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    TraceLogTest() {
        setClock([this] { return now; });
    }
    // The log is closed while env still exists, since members are destroyed after this body. The
    // clock function holds a pointer to this fixture and must be taken out before the fixture
    // goes.
    ~TraceLogTest() override {
        CloseTraceLog();
        setClock({});
    }

    // Both settings have to be in place before OpenTraceLog reads them. The tests below expect 0
    // for success, -1 when the level is zero and -2 when the file cannot be opened.
    int open(std::int32_t level, std::int32_t sizeKB = 100) {
        SetSettingLong(SettingId::LogLevel, level);
        SetSettingLong(SettingId::LogFileSize, sizeKB);
        return OpenTraceLog();
    }
    std::string log() const { return env.readFile("nollex.log"); }
};

TEST_F(TraceLogTest, DateText) {
    EXPECT_EQ(TraceDateText(kStart), "Tue Mar 05 09:07:03 1996");
    EXPECT_EQ(TraceDateText(0), "Thu Jan 01 00:00:00 1970");
    // The last second of 2099 lies beyond a signed 32-bit count, so this fails if the time is
    // narrowed on the way.
    EXPECT_EQ(TraceDateText(4102444799), "Thu Dec 31 23:59:59 2099");
    EXPECT_EQ(TraceDateText(kStart).size(), 24u);
}

TEST_F(TraceLogTest, EscapeTable) {
    // The length is given because the text holds a zero byte, which would otherwise end it early.
    // Bytes without a letter of their own become three octal digits, as 0xe9 = 233 becomes \351;
    // 0x7f passes unchanged, and the bell is written \g, not \a as in C.
    const std::string bytes("A~\x7f\r\n\t\b\f\a\x1b\xe9\x01\x00z", 14);
    EXPECT_EQ(EscapeTraceText(bytes), "A~\x7f\\r\\n\\t\\b\\f\\g\\033\\351\\001\\000z");
}

TEST_F(TraceLogTest, SentLineSixtyFiveSecondsAfterTheStamp) {
    ASSERT_EQ(open(0x7F), 0);
    Trace(TraceLogin, "pop.example.com (3)");
    // The prefix is the category's number, then minutes and seconds since the last date line. 65
    // seconds give 1.5, because the seconds are not padded to two digits.
    now += 65;
    Trace(TraceSent, "USER fred\r\n");
    EXPECT_EQ(log(), kDateLine +
                         "2:0.0 pop.example.com (3)\r\n"
                         "32:1.5 Sent: \"USER fred\\r\\n\"\r\n");
}

TEST_F(TraceLogTest, LineSplitting) {
    struct Case {
        std::uint32_t mask;
        std::string text;
        std::string lines;
    };
    // Each piece gets a prefix and, where the category has one, a label of its own. The break
    // comes after an LF, or after a CR that no LF follows: "ATZ\r\r\n" splits into "ATZ\r" and
    // "\r\n". The line ends of the text are shown escaped, and a real CR LF closes every log line.
    const Case cases[] = {
        // A CR without LF ends a line; the next byte opens a new one.
        {TraceSent, "a\rb", "32:0.0 Sent: \"a\\r\"\r\n32:0.0 Sent: \"b\"\r\n"},
        // CR LF at the end: one line, no empty one after it.
        {TraceReceived, "+OK ready\r\n", "64:0.0 Rcvd: \"+OK ready\\r\\n\"\r\n"},
        {TraceReceived, "one\r\ntwo\r\n",
         "64:0.0 Rcvd: \"one\\r\\n\"\r\n64:0.0 Rcvd: \"two\\r\\n\"\r\n"},
        {TraceAlert, "x\ny", "8:0.0 Alert: \"x\\n\"\r\n8:0.0 Alert: \"y\"\r\n"},
        {TraceDialup, "ATZ\r\r\n", "4:0.0 ATZ\\r\r\n4:0.0 \\r\\n\r\n"},
        {TraceProgress, "Checking Mail", "16:0.0 Checking Mail\r\n"},
        {TraceEvents, "Event in main loop: 0x0102", "256:0.0 Event in main loop: 0x0102\r\n"},
        {TraceSent, "\r", "32:0.0 Sent: \"\\r\"\r\n"},
        {TraceSent, std::string("\0", 1), "32:0.0 Sent: \"\\000\"\r\n"},
    };
    // 0x1FF sets the nine lowest bits, so even the events category, 256, is written. The clock
    // stands still, so one date line serves all the cases.
    ASSERT_EQ(open(0x1FF), 0);
    std::string expected = kDateLine;
    for (const Case& c : cases) {
        Trace(c.mask, c.text);
        expected += c.lines;
    }
    Trace(TraceSent, "");  // an empty entry writes nothing
    EXPECT_EQ(log(), expected);
}

TEST_F(TraceLogTest, DateLineAtStartAndAfterTwentyMinutes) {
    ASSERT_EQ(open(TraceSent), 0);
    Trace(TraceSent, "first");
    now += 1200;  // exactly 20 minutes: the same stamp
    Trace(TraceSent, "second");
    // 1201 seconds after the stamp the limit is passed: a new date line is written and the count
    // starts again from it, so the entry 59 seconds later reads 0.59.
    now += 1;
    Trace(TraceSent, "third");
    now += 59;
    Trace(TraceSent, "fourth");
    EXPECT_EQ(log(), kDateLine + "32:0.0 Sent: \"first\"\r\n32:20.0 Sent: \"second\"\r\n" +
                         "Tue Mar 05 09:27:04 1996\r\n32:0.0 Sent: \"third\"\r\n" +
                         "32:0.59 Sent: \"fourth\"\r\n");
}

TEST_F(TraceLogTest, ClockSetBackStartsANewDateLine) {
    ASSERT_EQ(open(TraceSent), 0);
    Trace(TraceSent, "a");
    // Time since the stamp would be negative here. A fresh date line gives the later entries a
    // base they can count up from.
    now -= 30;
    Trace(TraceSent, "b");
    EXPECT_EQ(log(), kDateLine + "32:0.0 Sent: \"a\"\r\nTue Mar 05 09:06:33 1996\r\n" +
                         "32:0.0 Sent: \"b\"\r\n");
}

TEST_F(TraceLogTest, LogLevelZeroCreatesNoFile) {
    // The -1 only says that no file is in use. It is no failure to report, so the alert list stays
    // empty.
    EXPECT_EQ(open(0), -1);
    // Doubling the mask visits each single category from 1 up to TraceEvents.
    for (std::uint32_t mask = 1; mask <= TraceEvents; mask <<= 1)
        Trace(mask, "text");
    EXPECT_FALSE(TraceWanted(TraceSent));
    struct stat info {};
    EXPECT_NE(::stat(env.path("nollex.log").c_str(), &info), 0);
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(TraceLogTest, ProtocolLevelKeepsOnlySentAndReceived) {
    // 96 is 32 + 64, the bits for sent and received text. The loop offers every category and only
    // these two leave a line.
    ASSERT_EQ(open(96), 0);
    for (std::uint32_t mask = 1; mask <= TraceEvents; mask <<= 1)
        Trace(mask, "entry");
    EXPECT_EQ(log(), kDateLine + "32:0.0 Sent: \"entry\"\r\n64:0.0 Rcvd: \"entry\"\r\n");
    EXPECT_TRUE(TraceWanted(TraceSent));
    EXPECT_FALSE(TraceWanted(TraceEvents));
}

TEST_F(TraceLogTest, AppendsToTheLogCreatedPrivate) {
    env.writeFile("nollex.log", "earlier run\r\n");
    ASSERT_EQ(open(TraceSent), 0);
    Trace(TraceSent, "x");
    EXPECT_EQ(log(), "earlier run\r\n" + kDateLine + "32:0.0 Sent: \"x\"\r\n");

    // The first file was made by the test itself, so its mode says nothing about the logger. A
    // second name makes the logger create the file, which must then be readable and writable by
    // its owner alone.
    CloseTraceLog();
    SetSetting(SettingId::LogFileName, "other.log");
    ASSERT_EQ(open(TraceSent), 0);
    Trace(TraceSent, "y");
    struct stat info {};
    ASSERT_EQ(::stat(env.path("other.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TraceLogTest, EmptyNameMeansNoFile) {
    SetSetting(SettingId::LogFileName, "");
    // Opening succeeds with nothing to open. TraceWanted still answers false although the level
    // selects this category, as there is no file and no window to take the entry.
    EXPECT_EQ(open(TraceSent), 0);
    Trace(TraceSent, "x");
    EXPECT_FALSE(TraceWanted(TraceSent));
}

TEST_F(TraceLogTest, OpenFailureIsReportedOnce) {
    SetSetting(SettingId::LogFileName, "no/such/dir/nollex.log");
    // The alert comes from the failed open. The entry after it must neither try again nor add a
    // second alert.
    EXPECT_EQ(open(TraceSent), -2);
    Trace(TraceSent, "x");
    EXPECT_EQ(env.ui().alerts.size(), 1u);
}

TEST_F(TraceLogTest, RotationAfterTheEntryThatCrossesTheLimit) {
    ASSERT_EQ(open(TraceSent, 1), 0);
    const std::string entry(90, 'x');  // each line: "32:0.0 Sent: \"" + 90 + "\"\r\n" = 107 bytes
    std::string expected = kDateLine;
    // 26 + 9 x 107 = 989 bytes stay under 1024; the tenth line crosses.
    for (int i = 0; i < 10; ++i) {
        Trace(TraceSent, entry);
        expected += "32:0.0 Sent: \"" + entry + "\"\r\n";
        if (i < 9) {
            EXPECT_EQ(log(), expected);
        }
    }
    // The size is looked at after an entry is written, so the tenth line stays whole in the old
    // file: 989 + 107 = 1096 bytes. The new log exists at once but is empty.
    EXPECT_EQ(env.readFile("nollex.old"), expected);
    EXPECT_EQ(log(), "");

    // The next entry starts the new log with a date line of its own.
    Trace(TraceSent, "after");
    EXPECT_EQ(log(), kDateLine + "32:0.0 Sent: \"after\"\r\n");

    // A second rotation replaces the one old copy.
    Trace(TraceSent, std::string(2000, 'y'));
    // A single entry of 2000 bytes passes the limit on its own. It is neither cut nor spread over
    // two files.
    EXPECT_EQ(log(), "");
    const std::string old = env.readFile("nollex.old");
    EXPECT_EQ(old.substr(0, kDateLine.size() + 22), kDateLine + "32:0.0 Sent: \"after\"\r\n");
    // 22 bytes are the whole "after" line, 14 the prefix, label and opening quote, and 3 the
    // closing quote with CR LF. With the date line that is 2065 bytes, so nothing of the first old
    // copy is left.
    EXPECT_EQ(old.size(), kDateLine.size() + 22 + 14 + 2000 + 3);
    struct stat info {};
    ASSERT_EQ(::stat(env.path("nollex.log").c_str(), &info), 0);
    // The log made by a rotation must be as private as one made by opening.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

class TraceWindowTest : public TraceLogTest {
protected:
    test::ScriptedFrontEnd& ui = env.ui();

    // The default mask 23 is 16 + 4 + 2 + 1. It takes in progress, dial-up and login entries and
    // leaves out alerts (8), sent (32) and received (64).
    void dialup(bool useDialup, bool enabled, std::int32_t mask = 23) {
        SetSettingInt(SettingId::UseDialup, useDialup ? 1 : 0);
        SetSettingInt(SettingId::EnableNavWindow, enabled ? 1 : 0);
        SetSettingLong(SettingId::TraceWindowMask, mask);
    }
};

TEST_F(TraceWindowTest, OnlyTheDialupDialogueOpensIt) {
    dialup(true, true);
    EXPECT_EQ(open(0), -1);  // the window works without a log file
    Trace(TraceProgress, "Checking Mail");
    Trace(TraceLogin, "pop.example.com (2)");
    // Progress and login are both in the mask, but they only add to a window that is already open.
    // TraceWanted follows the same rule: it is true for a dial-up entry even now, because that
    // entry would open the window.
    EXPECT_FALSE(ui.traceWindowOpen);
    EXPECT_FALSE(TraceWanted(TraceProgress));
    EXPECT_TRUE(TraceWanted(TraceDialup));

    Trace(TraceDialup, "ATDT5551234\r");
    ASSERT_TRUE(ui.traceWindowOpen);
    Trace(TraceProgress, "Logging into POP server");
    Trace(TraceSent, "USER fred\r\n");  // not selected by the default mask
    Trace(TraceReceived, "+OK\r\n");
    Trace(TraceAlert, "Alerts are not selected by the default mask");
    // Window lines carry no date, prefix, label or quotes; the escapes and the closing CR LF are
    // the same as in the log.
    EXPECT_EQ(ui.traceWindowLines,
              (std::vector<std::string>{"ATDT5551234\\r\r\n", "Logging into POP server\r\n"}));
    EXPECT_TRUE(TraceWanted(TraceProgress));

    // The user closes it: the next dial-up entry makes a new, empty one.
    ui.traceWindowOpen = false;
    Trace(TraceProgress, "not shown");
    EXPECT_FALSE(ui.traceWindowOpen);
    Trace(TraceDialup, "FOUND: login:");
    // The count of two shows a new window and not the old one shown again, and the progress entry
    // sent in between was dropped rather than kept for it.
    EXPECT_EQ(ui.traceWindowOpens, 2);
    EXPECT_EQ(ui.traceWindowLines, std::vector<std::string>{"FOUND: login:\r\n"});
}

TEST_F(TraceWindowTest, SettingsThatKeepItClosed) {
    struct Case {
        bool useDialup, enabled;
        std::int32_t mask;
    };
    // The cases turn off one condition at a time: dial-up use, the window setting, then the
    // dial-up bit. 0x13 is the default mask without its 4, and 0x20 selects sent text only.
    for (const Case& c : {Case{false, true, 23}, Case{true, false, 23}, Case{true, true, 0x13},
                          Case{true, true, 0x20}}) {
        dialup(c.useDialup, c.enabled, c.mask);
        EXPECT_EQ(open(0), -1);
        Trace(TraceDialup, "ATZ\r");
        EXPECT_FALSE(ui.traceWindowOpen) << c.useDialup << c.enabled << c.mask;
    }
}

TEST_F(TraceWindowTest, AnOpenWindowShowsWhatItsMaskSelects) {
    dialup(true, true, -1);  // every category
    EXPECT_EQ(open(0), -1);
    Trace(TraceDialup, "CONNECT 9600");
    Trace(TraceSent, "PASS (hidden)\r\n");
    Trace(TraceReceived, "+OK\r\n");
    Trace(TraceTocCheck, "In: Off=0");
    EXPECT_EQ(ui.traceWindowLines,
              (std::vector<std::string>{"CONNECT 9600\r\n", "PASS (hidden)\\r\\n\r\n",
                                        "+OK\\r\\n\r\n", "In: Off=0\r\n"}));

    // Opened by the user (Window > Trace Window) over sockets: the whole
    // conversation shows while the mask selects it, as in the log.
    ui.traceWindowLines.clear();
    // The settings change while the window is open, and the very next entry must obey them without
    // the window being opened again.
    dialup(false, true, TraceSent | TraceReceived);
    Trace(TraceSent, "USER fred\r\n");
    Trace(TraceReceived, "+OK\r\n");
    Trace(TraceProgress, "not selected");
    EXPECT_TRUE(TraceWanted(TraceSent));
    EXPECT_FALSE(TraceWanted(TraceProgress));
    EXPECT_EQ(ui.traceWindowLines,
              (std::vector<std::string>{"USER fred\\r\\n\r\n", "+OK\\r\\n\r\n"}));
    // Closed, nothing but the dial-up dialogue opens it again.
    ui.traceWindowOpen = false;
    // Sent text is selected by the mask at this point, so it is the category that keeps the window
    // shut.
    Trace(TraceSent, "QUIT\r\n");
    EXPECT_FALSE(ui.traceWindowOpen);
}

TEST_F(TraceWindowTest, LineLimitIsHandedToTheWindow) {
    dialup(true, true);
    SetSettingInt(SettingId::NumberofTraceLines, 3);
    EXPECT_EQ(open(0), -1);
    for (int i = 0; i < 10; ++i)
        Trace(TraceDialup, "line " + std::to_string(i));
    // The window keeps the limit and one more line.
    EXPECT_EQ(ui.traceWindowLines,
              (std::vector<std::string>{"line 6\r\n", "line 7\r\n", "line 8\r\n", "line 9\r\n"}));
}

TEST_F(TraceWindowTest, BothSinksTakeTheSameEntry) {
    dialup(true, true);
    ASSERT_EQ(open(TraceDialup), 0);
    // One call feeds both places. The escape byte becomes \033 in each, while only the log adds
    // the date line and the "4:0.0" prefix.
    Trace(TraceDialup, "WF: ogin:\x1b");
    EXPECT_EQ(ui.traceWindowLines, std::vector<std::string>{"WF: ogin:\\033\r\n"});
    EXPECT_EQ(log(), kDateLine + "4:0.0 WF: ogin:\\033\r\n");
}

}  // namespace
}  // namespace nollex
