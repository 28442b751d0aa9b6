// links: nollex_core
// Alerts, the fixed questions, the progress stack, the cursor stack and the
// console front end of batch mode.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/console_front_end.h"
#include "core/notify.h"
#include "core/settings.h"
#include "support/recording_trace_sink.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::RecordingTraceSink;
using test::ScriptedFrontEnd;
using test::TestEnvironment;

// Every call goes through a scripted front end that records what it was asked, while a trace sink
// records the trace lines. Members are built in the order they are declared, so env has to come
// before the reference taken from it.
class NotifyTest : public ::testing::Test {
protected:
    TestEnvironment env;
    RecordingTraceSink trace;
    ScriptedFrontEnd& ui = env.ui();

    // Progress state belongs to the program, not to the fixture, so a test that leaves a record up
    // would affect the next one. This body runs before the members are destroyed, while the
    // scripted front end still exists.
    ~NotifyTest() override { ProgressHide(); }
};

// One row per set of buttons. Button numbers start at 1, so an escapeButton of 0 means that no
// button stands for Escape.
struct EscapeCase {
    std::vector<std::string> labels;
    int escapeButton;
    bool question;
};

// The match ignores case but takes the whole label with its ampersand. With "&Cancel", "&Discard",
// "&cancel", "&Save" the later match wins and gives 3. A lone button is its own escape button
// whatever it says, and such an alert is not a question.
TEST_F(NotifyTest, EscapeButtonIsTheLastCancelOrTheOnlyButton) {
    const EscapeCase cases[] = {
        {{"&OK"}, 1, false},
        {{"Whatever"}, 1, false},
        {{"&Cancel", "Just &Quit", "Send &Them, Then Quit"}, 1, true},
        {{"&Yes", "&No"}, 0, true},
        {{"&Save", "&CANCEL"}, 2, true},
        {{"&Cancel", "&Discard", "&cancel", "&Save"}, 3, true},
        {{"Cancel", "&OK"}, 0, true},  // the mnemonic is part of the label
    };
    for (const EscapeCase& c : cases) {
        // Clearing the record makes alerts[0] the alert of this row.
        ui.alerts.clear();
        // Slots beyond the row's labels stay empty, and an empty label ends the list, so one call
        // with four arguments serves rows of one to four buttons.
        std::string_view b[4];
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            b[i] = c.labels[i];
        (void)Alert("Message", b[0], b[1], b[2], b[3]);
        ASSERT_EQ(ui.alerts.size(), 1u);
        const AlertRequest& request = ui.alerts[0].request;
        EXPECT_EQ(request.labels, c.labels);
        EXPECT_EQ(request.escapeButton, c.escapeButton) << c.labels[0];
        EXPECT_EQ(request.question, c.question) << c.labels[0];
    }
}

// The scripted Escape is turned into the number of the Cancel button, which is the first label
// here, so the caller gets 1 and no special value.
TEST_F(NotifyTest, EscapeOnTheQuitQuestionAnswersCancel) {
    ui.alertAnswers = {ScriptedFrontEnd::kEscape};
    EXPECT_EQ(Alert("You have some message(s) waiting to be sent.", "&Cancel", "Just &Quit",
                    "Send &Them, Then Quit"),
              1);
}

// An empty label cuts off everything after it: "&Yes", "", "&No" leaves only "&Yes". When the very
// first label is empty, the alert still needs a way out and gets "&OK".
TEST_F(NotifyTest, LabelsEndAtTheFirstOneLeftOut) {
    (void)Alert("Message", "&Yes", "", "&No");
    EXPECT_EQ(ui.alerts.at(0).request.labels, std::vector<std::string>{"&Yes"});
    (void)Alert("No buttons given", "");
    EXPECT_EQ(ui.alerts.at(1).request.labels, std::vector<std::string>{"&OK"});
}

TEST_F(NotifyTest, OnlyANoticeClosesByItself) {
    // The expected value is in seconds, and 0 means that the alert waits for an answer.
    struct Case {
        int autoOK, timeout, buttons, expected;
    };
    const Case cases[] = {
        {1, 5, 1, 5},    // ErrorAlert with AutoOK: closes after five seconds
        {1, 120, 3, 0},  // a three-button question never closes by itself
        {1, 5, 2, 0},   {0, 5, 1, 0},
        {1, 0, 1, 1},  // a timeout of 0 still leaves a second to read it
    };
    // Two conditions must hold before an alert gets a time limit: AutoOK is on and there is one
    // button. The row 1, 5, 2 therefore gives 0 although a timeout is set, and 0, 5, 1 gives 0
    // because AutoOK is off.
    for (const Case& c : cases) {
        SetSettingInt(SettingId::AutoOK, static_cast<std::int16_t>(c.autoOK));
        SetSettingLong(SettingId::AutoOKTimeout, c.timeout);
        ui.alerts.clear();
        if (c.buttons == 1) {
            EXPECT_EQ(ErrorAlert("Could not write"), 1);
        } else if (c.buttons == 2) {
            (void)Alert("Sure?", "&Cancel", "&Yes");
        } else {
            (void)Alert("Quit?", "&Cancel", "Just &Quit", "Send &Them, Then Quit");
        }
        EXPECT_EQ(ui.alerts.at(0).request.autoDismissSeconds, c.expected)
            << c.autoOK << " " << c.timeout << " " << c.buttons;
    }
}

// The message is traced before the answer, so each alert leaves two entries in that order. The
// count over all entries shows that nothing is traced under another category.
TEST_F(NotifyTest, AlertIsTracedWithItsAnswer) {
    ui.alertAnswers = {2};
    EXPECT_EQ(Alert("Save it?", "&Cancel", "&Save"), 2);
    (void)ErrorAlert("Disk full");
    const std::vector<std::string> expected = {"Save it?", "Dismissed with 2.", "Disk full",
                                               "Dismissed with 1."};
    EXPECT_EQ(trace.texts(TraceAlert), expected);
    EXPECT_EQ(trace.entries.size(), expected.size());
}

TEST_F(NotifyTest, AlertClosesTheSplashAndRunsNested) {
    // Starting at -1 tells a callback that never ran apart from one that saw depth 0.
    int depthDuringAlert = -1;
    ui.onAlert = [&](const AlertRequest&) { depthDuringAlert = NestedLoopDepth(); };
    (void)Alert("Hello", "&OK");
    EXPECT_EQ(ui.splashCloses, 1);
    // The alert counts as one nested loop while it is open, and the count must be back at 0 once
    // it returns.
    EXPECT_EQ(depthDuringAlert, 1);
    EXPECT_EQ(NestedLoopDepth(), 0);
}

// The three scripted answers are used up in order: 7 is above the last button, 0 is below the
// first, and Escape finds no Cancel label. Callers can thus rely on a result that names a button
// they offered.
TEST_F(NotifyTest, AnAnswerOutsideTheButtonsCountsAsButtonOne) {
    ui.alertAnswers = {7, 0, ScriptedFrontEnd::kEscape};
    EXPECT_EQ(Alert("a", "&Yes", "&No"), 1);
    EXPECT_EQ(Alert("b", "&Yes", "&No"), 1);
    EXPECT_EQ(Alert("c", "&Yes", "&No"), 1);  // Escape with no Cancel button
}

TEST_F(NotifyTest, ErrorAlertBeepsAndOffersOK) {
    EXPECT_EQ(ErrorAlert("Something failed"), 1);
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_EQ(ui.alerts.at(0).request.labels, std::vector<std::string>{"&OK"});
    EXPECT_FALSE(ui.alerts.at(0).request.question);
}

// The results follow the label order, so 1 is Cancel, 2 is Discard and 3 is Save. The percent sign
// in the name must come out unchanged, which would fail if the name were used as a format string.
TEST_F(NotifyTest, AskSaveChangesNamesTheDocument) {
    ui.alertAnswers = {1, 2, 3};
    EXPECT_EQ(AskSaveChanges("Re: 100% done"), 1);
    EXPECT_EQ(AskSaveChanges("x"), 2);
    EXPECT_EQ(AskSaveChanges("x"), 3);
    const AlertRequest& request = ui.alerts.at(0).request;
    EXPECT_EQ(request.message, "Save changes to 'Re: 100% done'?");
    EXPECT_EQ(request.labels, (std::vector<std::string>{"&Cancel", "&Discard", "&Save"}));
    EXPECT_EQ(request.escapeButton, 1);
}

TEST_F(NotifyTest, RefuseEditExplainsEveryFourthTime) {
    // The counter runs for the whole program; find the first explanation.
    int calls = 0;
    // Earlier tests in the same process may have moved the counter, so the starting phase is
    // unknown. With one explanation in every four calls, at most four are needed to reach one.
    while (ui.alerts.empty() && calls < 4) {
        RefuseEdit();
        ++calls;
    }
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].request.message, "That text cannot be modified.");
    // The fifth to seventh only beep, the eighth explains again.
    for (int i = 0; i < 3; ++i) {
        // The beep count is compared with its value just before the call, because the search above
        // made a varying number of beeps.
        const int beeps = ui.beeps;
        RefuseEdit();
        EXPECT_EQ(ui.beeps, beeps + 1);
        EXPECT_EQ(ui.alerts.size(), 1u);
    }
    RefuseEdit();
    EXPECT_EQ(ui.alerts.size(), 2u);
}

// Follows one record through a push and a pop. 5 of 10 shows 50, adding 100 stops at the total and
// shows 100, and the push shows an empty record with no bar. In the new record 1 of 4 shows 25 and
// 3 of 4 shows 75; the pop then draws the old record again at 100.
TEST_F(NotifyTest, ProgressStackShowsTheTopRecord) {
    ProgressMessage("Checking Mail", 0, 10);
    EXPECT_TRUE(ProgressActive());
    EXPECT_EQ(ui.progressOpens, 1);
    EXPECT_EQ(WaitCursorDepth(), 1);
    ProgressAdvance(5);
    ProgressAdvance(100);  // never past the total

    ProgressPush();
    ProgressMessage("Getting message 1 of 4", 1, 4);
    ProgressMessage(nullptr, 3, -1);  // the bar only, the total kept
    ProgressPop();

    ProgressShow();  // already shown: nothing happens
    ProgressHide();
    EXPECT_FALSE(ProgressActive());
    // The window opens once and closes once however many records were stacked in between, and the
    // wait cursor goes with it.
    EXPECT_EQ(ui.progressOpens, 1);
    EXPECT_EQ(ui.progressCloses, 1);
    EXPECT_EQ(WaitCursorDepth(), 0);

    const std::vector<std::pair<std::string, int>> expected = {
        {"Checking Mail", 0},           {"Checking Mail", 50},
        {"Checking Mail", 100},         {"", -1},
        {"Getting message 1 of 4", 25}, {"Getting message 1 of 4", 75},
        {"Checking Mail", 100},
    };
    std::vector<std::pair<std::string, int>> shown;
    for (const ProgressView& view : ui.progressViews)
        shown.emplace_back(view.text, view.percent);
    EXPECT_EQ(shown, expected);
    // Only a new text is traced. Moving the bar, or going back to an older record, adds no line.
    EXPECT_EQ(trace.texts(TraceProgress),
              (std::vector<std::string>{"Checking Mail", "Getting message 1 of 4"}));
}

// The percentage is done x 100 / total, rounded down: 2000000000 of 2100000000 is 95.2 and shows
// 95. A percent of -1 tells the front end to draw no bar.
TEST_F(NotifyTest, ProgressPercentRules) {
    struct Case {
        std::int32_t done, total;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 100},                   // total 0: a full bar
        {5, -1, -1},                   // no total: no bar
        {-1, 10, 0},                   // done not set yet
        {2000000000, 2100000000, 95},  // done x 100 would overflow 32 bits
        {INT32_MAX, INT32_MAX, 100},
        {7, 3, 100},  // done is cut to the total
    };
    for (const Case& c : cases) {
        ProgressMessage("Working", c.done, c.total);
        EXPECT_EQ(ui.progressViews.back().percent, c.percent) << c.done << "/" << c.total;
        // A total of -1 keeps the total already set, so each row needs a fresh record. Without
        // this, the second row would inherit the 0 of the first and show 100 where -1 is expected.
        ProgressHide();
    }
}

// With no text and both numbers at -1 there is nothing to change, so the front end is not called.
// A null text and an empty one count the same here.
TEST_F(NotifyTest, ProgressMessageWithoutTextOrNumbersDrawsNothing) {
    ProgressMessage("Sending", 1, 2);
    const std::size_t views = ui.progressViews.size();
    ProgressMessage(nullptr, -1, -1);
    EXPECT_EQ(ui.progressViews.size(), views);
    ProgressMessage("", -1, -1);
    EXPECT_EQ(ui.progressViews.size(), views);
}

// With no total set there is no upper limit to cut the sum to, and INT32_MAX - 1 plus INT32_MAX
// does not fit in 32 bits. The later 3 of 10 shows that the record is still usable and gives 30.
TEST_F(NotifyTest, ProgressAdvanceNeverOverflows) {
    ProgressMessage("Big", INT32_MAX - 1, -1);
    ProgressAdvance(INT32_MAX);
    ProgressMessage(nullptr, 0, 10);
    ProgressAdvance(3);
    EXPECT_EQ(ui.progressViews.back().percent, 30);
}

// The front end is told of at most 32 levels, while the count goes on to 40. The first eight pops
// only bring the count back to 32; from there both fall together, so after 39 pops each stands at
// 1.
TEST_F(NotifyTest, CursorStackIsBalancedBeyondItsDepth) {
    for (int i = 0; i < 40; ++i)
        PushWaitCursor();
    EXPECT_EQ(ui.waitCursorDepth, 32);
    EXPECT_EQ(WaitCursorDepth(), 40);
    for (int i = 0; i < 39; ++i)
        PopCursor();
    EXPECT_EQ(ui.waitCursorDepth, 1);
    PopCursor();
    PopCursor();  // one pop too many is ignored
    EXPECT_EQ(ui.waitCursorDepth, 0);
    EXPECT_EQ(WaitCursorDepth(), 0);
    {
        // The object pushes when it is built and pops when its scope ends, so an early return
        // cannot leave the cursor waiting.
        WaitCursor wait;
        EXPECT_EQ(ui.waitCursorDepth, 1);
    }
    EXPECT_EQ(ui.waitCursorDepth, 0);
}

TEST_F(NotifyTest, PumpMessagesReportsEscapeFromTheFrontEnd) {
    // The script makes the second pump see Escape. It is reported by that call alone, and the
    // third pump is back to false.
    ui.escapeOnPump = {2};
    EXPECT_FALSE(PumpMessages());
    EXPECT_TRUE(PumpMessages(true));
    EXPECT_FALSE(PumpMessages());
    EXPECT_EQ(ui.pumps, 3);
}

// A log whose every write fails and says so, as a full disk would.
class FailingSink : public TraceSink {
public:
    // Counts how often the sink is entered, which is what shows whether tracing came back into
    // itself.
    int writes = 0;
    // The alert raised here traces its own message and answer, and without a guard those lines
    // would lead straight back into this method.
    void write(std::uint32_t, std::string_view) override {
        ++writes;
        (void)ErrorAlert("Could not write to file");
    }
    // Accepting every category keeps the alert's own trace lines from being filtered out before
    // they could recurse.
    bool wants(std::uint32_t) const override { return true; }
};

TEST(TraceTest, ASinkThatAlertsDoesNotRecurse) {
    TestEnvironment env;
    FailingSink sink;
    setTraceSink(&sink);
    Trace(TraceSent, "USER fred\r\n");
    // Detaching the sink first keeps later alerts and traces away from it; it is a local that ends
    // with the test.
    setTraceSink(nullptr);
    EXPECT_EQ(sink.writes, 1);
    EXPECT_EQ(env.ui().alerts.size(), 1u);
    // Afterwards tracing works again.
    RecordingTraceSink trace;
    // The length is given because the text starts with a NUL byte; built from the bare literal,
    // the view would be empty.
    Trace(TraceSent, std::string_view("\0+OK", 4));
    Trace(TraceSent, "");
    // Two calls but one entry: the empty text is dropped.
    ASSERT_EQ(trace.entries.size(), 1u);
    EXPECT_EQ(trace.entries[0].text, std::string("\0+OK", 4));
}

// The console front end writes to a file here; a terminal is tested below.
class ConsoleTest : public ::testing::Test {
protected:
    // The path is built from env and the descriptor from the path, so these three must stay in
    // this order.
    TestEnvironment env;
    std::string outputPath = env.path("console.txt");
    int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    ~ConsoleTest() override {
        if (fd >= 0)
            ::close(fd);
    }
    std::string output() const { return test::ReadWholeFile(outputPath); }
};

// Nobody can be asked in batch mode, so the console answers by itself: the Cancel button if there
// is one, otherwise button 1. Ampersands are removed, later lines of a message are indented, and
// control bytes are printed as octal, so ESC becomes \033 and cannot drive the terminal.
TEST_F(ConsoleTest, AlertsGoOutWithTheirButtonsAndTheSafeAnswer) {
    ConsoleFrontEnd console(fd);
    setFrontEnd(&console);
    EXPECT_EQ(Alert("You have some message(s) waiting to be sent.\r\nSend them now?", "Just &Quit",
                    "&Cancel", "Send &Them, Then Quit"),
              2);
    EXPECT_EQ(Alert("Hostile \x1b]0;title\x07 reply", "&OK"), 1);
    EXPECT_EQ(Alert("Pick one", "&Yes", "&No"), 1);
    // The current front end is kept by address and the console is a local, so it is swapped out
    // before it goes out of scope.
    setFrontEnd(&env.ui());
    EXPECT_EQ(output(),
              "Nollex: You have some message(s) waiting to be sent.\n"
              "    Send them now?\n"
              "    [1] Just Quit [2] Cancel [3] Send Them, Then Quit\n"
              "    Answered 2 (Cancel).\n"
              "Nollex: Hostile \\033]0;title\\007 reply\n"
              "    [1] OK\n"
              "    Answered 1 (OK).\n"
              "Nollex: Pick one\n"
              "    [1] Yes [2] No\n"
              "    Answered 1 (Yes).\n");
}

// Without a terminal a line is printed only when the text changes, so the advance to 1 leaves no
// trace in the output. With ShowProgress at 0 not even the text is printed.
TEST_F(ConsoleTest, ProgressWithoutATerminalIsPlainLines) {
    ConsoleFrontEnd console(fd);
    setFrontEnd(&console);
    ProgressMessage("Checking Mail", 0, 3);
    ProgressAdvance(1);
    ProgressMessage("Getting message 1 of 3", 1, 3);
    ProgressHide();
    SetSettingInt(SettingId::ShowProgress, 0);
    ProgressMessage("Not shown", 0, 3);
    ProgressHide();
    setFrontEnd(&env.ui());
    EXPECT_EQ(output(), "Checking Mail\nGetting message 1 of 3\n");
}

// A pseudo-terminal stands in for the screen: the console writes to one end and the test reads the
// other. Systems that cannot provide one skip the test.
TEST_F(ConsoleTest, ProgressOnATerminalIsABar) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal";
    }
    int terminal = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        ConsoleFrontEnd console(terminal);
        setFrontEnd(&console);
        ProgressMessage("Sending", 1, 2);
        ProgressHide();
        setFrontEnd(&env.ui());
    }
    // The terminal may hand the output over in several pieces: read until it
    // has been quiet for a moment.
    std::string seen;
    char buffer[512];
    pollfd ready{master, POLLIN, 0};
    // A poll of 200 ms without data counts as the end of the output; a plain read would block once
    // everything has been taken.
    while (::poll(&ready, 1, 200) > 0) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(terminal);
    ::close(master);
    // A carriage return and the erase-line sequence come before each drawing, so a new bar
    // replaces the old one. 1 of 2 fills half the cells.
    EXPECT_NE(seen.find("\r\033[KSending [###############---------------] 50%"), std::string::npos)
        << seen;
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K");  // the bar is cleared at the end
}

// raise returns only after the handler has run, so no waiting is needed. The first pump after it
// takes the interrupt and the next finds nothing. That also clears the way for the second raise,
// which would otherwise count as one nobody took.
TEST_F(ConsoleTest, CtrlCIsOneEscape) {
    ConsoleFrontEnd console(fd);
    setFrontEnd(&console);
    EXPECT_FALSE(PumpMessages());  // installs the handler
    std::raise(SIGINT);
    EXPECT_TRUE(PumpMessages());
    EXPECT_FALSE(PumpMessages());
    // Outside any pump, Ctrl+C ends the batch loop.
    std::raise(SIGINT);
    EXPECT_TRUE(console.exitRequested());
    setFrontEnd(&env.ui());
}

// This has to run in a child process, because the expected result is death by SIGINT.
TEST_F(ConsoleTest, ASecondCtrlCNobodyTookEndsTheProgram) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ConsoleFrontEnd::catchInterrupts();
        std::raise(SIGINT);  // taken as Escape, but no pump looks
        std::raise(SIGINT);
        // Reached only if the child survives both signals. _exit leaves without running the test
        // framework's cleanup a second time in the copy.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The signal number means something only when the child was ended by a signal, so that is
    // checked first.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// A descriptor of -1 means there is nowhere to write. Alerts must still return an answer and
// progress must still work, and a requested exit is remembered.
TEST_F(ConsoleTest, WorksWithNoOutputAtAll) {
    ConsoleFrontEnd console(-1);
    setFrontEnd(&console);
    EXPECT_EQ(Alert("Nobody reads this", "&OK"), 1);
    ProgressMessage("Nor this", 1, 2);
    ProgressHide();
    EXPECT_FALSE(console.exitRequested());
    console.requestExit();
    EXPECT_TRUE(console.exitRequested());
    setFrontEnd(&env.ui());
}

// Null stands for the built-in console and does not leave the program without a front end. The
// cast on a pointer gives null for a different type, so a mismatch fails the check without
// throwing.
TEST(FrontEndTest, DefaultIsTheConsole) {
    setFrontEnd(nullptr);
    EXPECT_NE(dynamic_cast<ConsoleFrontEnd*>(&frontEnd()), nullptr);
    ScriptedFrontEnd scripted;
    setFrontEnd(&scripted);
    EXPECT_EQ(&frontEnd(), &scripted);
    setFrontEnd(nullptr);
    EXPECT_NE(dynamic_cast<ConsoleFrontEnd*>(&frontEnd()), nullptr);
}

}  // namespace
}  // namespace nollex
