// links: nollex_core
// The life cycle: start-up order and build constants, the main loop's idle
// work (housekeeping and automatic checks), the Check Mail label, the quit
// questions and shut-down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/notify.h"
#include "core/settings.h"
#include "support/recording_trace_sink.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::ScriptedFrontEnd;
using test::TestEnvironment;

constexpr std::int64_t kStart = 1000000000;  // Sun Sep  9 01:46:40 UTC 2001

// One mouse click or key press in the classic numbering.
EventPoll Input(std::uint16_t number = 0x0102) {
    return {true, true, number};
}

class AppTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ScriptedFrontEnd& ui = env.ui();
    std::int64_t now = kStart;
    std::vector<std::string> calls;  // hooks in the order they ran
    std::vector<SendScope> sends;
    bool sendSucceeds = true;
    int checks = 0, housekeepings = 0;

    AppTest() {
        setClock([this] { return now; });
        ResetAppState();
        AppHooks& hooks = appHooks();
        hooks = AppHooks{};
        hooks.checkMail = [this](CheckKind kind) {
            EXPECT_EQ(kind, CheckKind::Automatic);
            ++checks;
        };
        hooks.housekeeping = [this] { ++housekeepings; };
        hooks.sendQueuedMessages = [this](SendScope scope) {
            sends.push_back(scope);
            return sendSucceeds;
        };
        hooks.formatTimeOfDay = [](std::int64_t when) { return std::to_string(when); };
    }
    ~AppTest() override {
        appHooks() = AppHooks{};
        setClock({});
        ResetAppState();
    }

    void record(AppHooks& hooks) {
        auto note = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        hooks.startUpExtra = note("startUpExtra");
        hooks.openTraceLog = note("openTraceLog");
        hooks.scanMailboxTree = note("scanMailboxTree");
        hooks.rebuildMailboxMenus = note("rebuildMailboxMenus");
        hooks.rebuildRecipientMenus = note("rebuildRecipientMenus");
        hooks.updateCommandStates = note("updateCommandStates");
        hooks.restoreOpenWindows = note("restoreOpenWindows");
        hooks.computeQueueFlags = note("computeQueueFlags");
        hooks.onSavedPasswordPresent = note("onSavedPasswordPresent");
        hooks.emptyTrash = note("emptyTrash");
        hooks.saveRecipientList = note("saveRecipientList");
        hooks.unloadAllMailboxes = note("unloadAllMailboxes");
        hooks.closeTraceLog = note("closeTraceLog");
        hooks.shutDownExtra = note("shutDownExtra");
        hooks.recordOpenWindows = [this](bool close) {
            calls.push_back(close ? "recordOpenWindows(close)" : "recordOpenWindows(keep)");
            return windowsClose;
        };
    }
    bool windowsClose = true;

    // Idle passes of the main loop, each woken 5 seconds after the last,
    // up to and including `until`.
    void idleUntil(std::int64_t until) {
        ui.onWait = [this] { now += 5; };
        while (now <= until)
            ASSERT_TRUE(MainLoopPass());
        ui.onWait = {};
    }
};

TEST_F(AppTest, StartUpRunsItsStepsInOrder) {
    record(appHooks());
    SetSettingInt(SettingId::SavePassword, 1);
    appHooks().savedPasswordExists = [] { return true; };
    ASSERT_TRUE(StartUp());
    const std::vector<std::string> expected = {
        "startUpExtra",        "openTraceLog",          "scanMailboxTree",
        "rebuildMailboxMenus", "rebuildRecipientMenus", "updateCommandStates",
        "restoreOpenWindows",  "computeQueueFlags",     "onSavedPasswordPresent"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(ui.splashShows, 1);
    EXPECT_GE(ui.splashCloses, 1);
    EXPECT_EQ(ui.mainWindowCreates, 1);
    EXPECT_EQ(ui.mainWindowShows, 1);
    EXPECT_EQ(appState().lastActivity, 0);
    EXPECT_EQ(appState().nextCheckTime, 0);
}

TEST_F(AppTest, StartUpWithoutSplashOrSavedPassword) {
    record(appHooks());
    SetSettingInt(SettingId::NoSplashScreen, 1);
    SetSettingInt(SettingId::SavePassword, 1);
    appHooks().savedPasswordExists = [] { return false; };
    ASSERT_TRUE(StartUp());
    EXPECT_EQ(ui.splashShows, 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onSavedPasswordPresent"), 0);

    SetSettingInt(SettingId::SavePassword, 0);
    appHooks().savedPasswordExists = [] {
        ADD_FAILURE() << "asked although SavePassword is off";
        return true;
    };
    ASSERT_TRUE(StartUp());
}

TEST_F(AppTest, CheckIntervalAtStartUp) {
    struct Case {
        std::int32_t stored, expected;
    };
    // Both build constants are "0": a positive interval stays as it is.
    for (const Case& c : {Case{-3, 0}, Case{0, 0}, Case{5, 5}, Case{70000, 70000}}) {
        SetSettingLong(SettingId::CheckForMailEvery, c.stored);
        ASSERT_TRUE(StartUp());
        EXPECT_EQ(GetSettingLong(SettingId::CheckForMailEvery), c.expected) << c.stored;
    }
}

TEST_F(AppTest, NegativeIntervalIsWrittenBackAtShutDown) {
    env.writeFile("NOLLEX.INI",
                  "; my settings\r\n[Configurations]\r\nCheckForMailEvery=-5\r\n"
                  "POPAccount=fred@pop.example.com\r\n");
    SetSettingsFile(std::nullopt);
    ASSERT_TRUE(StartUp());
    ShutDown();
    EXPECT_EQ(env.readFile("NOLLEX.INI"),
              "; my settings\r\n[Configurations]\r\nCheckForMailEvery=0\r\n"
              "POPAccount=fred@pop.example.com\r\n");
}

TEST_F(AppTest, ShutDownWritesOnlyChangedSettings) {
    const std::string original =
        "[Configurations]\r\nPOPAccount=fred@pop.example.com\r\n"
        "CheckForMailEvery=10\r\n\r\n[Unknown]\r\nkeep=this\r\n";
    env.writeFile("NOLLEX.INI", original);
    SetSettingsFile(std::nullopt);
    record(appHooks());
    ASSERT_TRUE(StartUp());
    calls.clear();
    ShutDown();
    EXPECT_EQ(env.readFile("NOLLEX.INI"), original);
    EXPECT_EQ(calls, (std::vector<std::string>{"closeTraceLog", "shutDownExtra"}));
    EXPECT_EQ(ui.waitCursorDepth, 0);
}

struct ScheduleCase {
    std::int32_t every;
    int offline;
    int checks;
    std::int64_t nextCheck;  // after the pass, relative to kStart + 61
    const char* label;
};

TEST_F(AppTest, AutomaticCheckFollowsTheInterval) {
    const ScheduleCase cases[] = {
        // Off: no check, never due again, the label without a time.
        {0, 0, 0, 2147483647 - (kStart + 61), "Check &Mail\tCtrl+M"},
        // Offline: the schedule moves on, but no check runs.
        {5, 1, 0, 300, "Check &Mail (1000000361)\tCtrl+M"},
        {5, 0, 1, 300, "Check &Mail (1000000361)\tCtrl+M"},
        // Set negative after start-up: off as well.
        {-2, 0, 0, 2147483647 - (kStart + 61), "Check &Mail\tCtrl+M"},
    };
    for (const ScheduleCase& c : cases) {
        SetSettingLong(SettingId::CheckForMailEvery, c.every);
        SetSettingInt(SettingId::Offline, static_cast<std::int16_t>(c.offline));
        ResetAppState();
        checks = 0;
        now = kStart;
        appState().lastActivity = kStart;
        IdlePass();  // not yet 60 idle seconds
        now = kStart + 60;
        IdlePass();  // exactly 60: still not more than 60
        EXPECT_EQ(checks, 0);
        EXPECT_EQ(appState().nextCheckTime, 0);
        now = kStart + 61;
        IdlePass();
        EXPECT_EQ(checks, c.checks) << c.every;
        EXPECT_EQ(appState().nextCheckTime, kStart + 61 + c.nextCheck) << c.every;
        EXPECT_EQ(appState().lastActivity, kStart + 61);
        EXPECT_EQ(ui.checkMailLabel, c.label);
    }
}

TEST_F(AppTest, OfflineScheduleAdvancesEveryTimeItIsDue) {
    SetSettingLong(SettingId::CheckForMailEvery, 5);
    SetSettingInt(SettingId::Offline, 1);
    appState().lastActivity = kStart;
    std::vector<std::int64_t> schedule;
    for (int round = 0; round < 3; ++round) {
        now = std::max(appState().nextCheckTime, appState().lastActivity + 61);
        IdlePass();
        schedule.push_back(appState().nextCheckTime);
    }
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(schedule,
              (std::vector<std::int64_t>{kStart + 61 + 300, kStart + 61 + 600, kStart + 61 + 900}));
}

TEST_F(AppTest, CheckMailLabelFallsBackToHoursAndMinutes) {
    appHooks().formatTimeOfDay = {};
    SetSettingLong(SettingId::CheckForMailEvery, 15);
    ScheduleNextCheck();
    std::time_t due = static_cast<std::time_t>(kStart + 15 * 60);
    std::tm local{};
    ASSERT_NE(localtime_r(&due, &local), nullptr);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Check &Mail (%02d:%02d)\tCtrl+M", local.tm_hour,
                  local.tm_min);
    EXPECT_EQ(ui.checkMailLabel, expected);
}

TEST_F(AppTest, FirstCheckRunsAtTheFirstIdlePass) {
    SetSettingLong(SettingId::CheckForMailEvery, 10);
    ASSERT_TRUE(StartUp());
    ASSERT_TRUE(MainLoopPass());
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(appState().nextCheckTime, kStart + 600);
    EXPECT_EQ(ui.waits, 1);
}

TEST_F(AppTest, ContinuousTypingPostponesCheckAndHousekeeping) {
    SetSettingLong(SettingId::CheckForMailEvery, 1);
    ASSERT_TRUE(StartUp());
    appState().lastActivity = now;
    appState().nextCheckTime = now;
    // A key every 10 seconds for ten minutes, with idle passes in between.
    ui.onWait = [this] { now += 5; };
    for (int i = 0; i < 60; ++i) {
        ui.events.push_back(Input());
        ASSERT_TRUE(MainLoopPass());  // the key press
        ASSERT_TRUE(MainLoopPass());  // idle, wakes 5 s later
        ASSERT_TRUE(MainLoopPass());  // idle, wakes 5 s later
    }
    EXPECT_EQ(ui.dispatches, 60);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(housekeepings, 0);

    // The user stops typing: housekeeping after 16 idle seconds, the check
    // after more than 60.
    const std::int64_t stopped = appState().lastActivity;
    idleUntil(stopped + 20);
    EXPECT_EQ(housekeepings, 1);
    EXPECT_EQ(checks, 0);
    idleUntil(stopped + 65);
    EXPECT_EQ(checks, 1);
}

TEST_F(AppTest, HousekeepingRunsEverySixteenIdleSecondsWithAFiveSecondTimer) {
    ASSERT_TRUE(StartUp());
    appState().lastActivity = now;
    appState().nextCheckTime = 2147483647;  // no check resets the idle time
    idleUntil(now + 200);
    // Passes at 5, 10, 15, ... seconds: housekeeping at 20, 40, ..., 200
    // (never at an exact multiple of 16 before 80).
    EXPECT_EQ(housekeepings, 10);
}

TEST_F(AppTest, ADialogInFrontPostponesTheCheck) {
    SetSettingLong(SettingId::CheckForMailEvery, 5);
    ui.inFront = false;
    now = kStart + 1000;
    IdlePass();
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(appState().nextCheckTime, 0);
    ui.inFront = true;
    IdlePass();
    EXPECT_EQ(checks, 1);
}

TEST_F(AppTest, NestedLoopsDoNoIdleWork) {
    SetSettingLong(SettingId::CheckForMailEvery, 5);
    now = kStart + 1000;
    // An alert's loop that happens to run main loop passes.
    ui.onAlert = [this](const AlertRequest&) {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(MainLoopPass());
    };
    (void)Alert("Busy", "&OK");
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(housekeepings, 0);
    EXPECT_EQ(ui.waits, 0);
    // A pass made from inside a dispatched event is nested too.
    ui.onAlert = {};
    ui.onDispatch = [this](const EventPoll&) { ASSERT_TRUE(MainLoopPass()); };
    ui.events.push_back({true, false, 0x000F});
    ASSERT_TRUE(MainLoopPass());
    EXPECT_EQ(checks, 0);
    ui.onDispatch = {};
    ASSERT_TRUE(MainLoopPass());
    EXPECT_EQ(checks, 1);
}

TEST_F(AppTest, UserInputIsTracedOnlyWhenWanted) {
    test::RecordingTraceSink trace;
    trace.wanted = TraceEvents;
    ui.events = {Input(0x0201), {true, false, 0x000F}};
    ASSERT_TRUE(MainLoopPass());
    now += 7;
    ASSERT_TRUE(MainLoopPass());  // not input: lastActivity stays
    EXPECT_EQ(trace.texts(TraceEvents), std::vector<std::string>{"Event in main loop: 0x0201"});
    EXPECT_EQ(appState().lastActivity, kStart);

    trace.wanted = 0;
    trace.entries.clear();
    ui.events = {Input(0x0100)};
    ASSERT_TRUE(MainLoopPass());
    EXPECT_TRUE(trace.entries.empty());
    EXPECT_EQ(appState().lastActivity, kStart + 7);
}

TEST_F(AppTest, ChangedListsRebuildTheirMenusOnce) {
    record(appHooks());
    appState().mailboxTreeChanged = true;
    appState().recipientListChanged = true;
    ui.events = {Input(), Input()};
    ASSERT_TRUE(MainLoopPass());
    ASSERT_TRUE(MainLoopPass());
    EXPECT_EQ(calls, (std::vector<std::string>{"rebuildMailboxMenus", "rebuildRecipientMenus"}));
    EXPECT_FALSE(appState().mailboxTreeChanged);
    EXPECT_FALSE(appState().recipientListChanged);
}

TEST_F(AppTest, SendNowRequestSendsWhatIsDueOnce) {
    appState().sendNowRequested = true;
    sendSucceeds = false;
    IdlePass();
    IdlePass();
    EXPECT_EQ(sends, std::vector<SendScope>{SendScope::DueNow});
    EXPECT_FALSE(appState().sendNowRequested);
}

TEST_F(AppTest, LoopEndsWhenExitIsRequestedAndShutsDown) {
    record(appHooks());
    ui.onWait = [this] { ui.exit = true; };
    RunMainLoop();
    EXPECT_EQ(calls.back(), "shutDownExtra");
}

struct QuitCase {
    const char* name;
    unsigned queueFlags;
    int answer;
    bool sendSucceeds;
    bool accepted;
    std::vector<SendScope> sends;
    const char* question;  // nullptr: no question
};

TEST_F(AppTest, QuitQuestions) {
    const char* soon =
        "You have some delayed message(s) due to be sent soon (in the next 12 hours).  "
        "Do you want to send them now?";
    const char* waiting =
        "You have some message(s) waiting to be sent.  Do you want to send them now?";
    const QuitCase cases[] = {
        // Due in 3 hours and in 2 days: "Send Them" sends only those due soon.
        {"them", QueueDueSoon | QueueDueLater, 4, true, true, {SendScope::DueSoon}, soon},
        {"all delayed", QueueDueSoon | QueueDueLater, 3, true, true, {SendScope::All}, soon},
        {"cancel", QueueDueSoon, 1, true, false, {}, soon},
        {"escape", QueueDueSoon | QueueDueNow, ScriptedFrontEnd::kEscape, true, false, {}, soon},
        {"just quit", QueueDueSoon, 2, true, true, {}, soon},
        {"send fails", QueueDueSoon, 4, false, false, {SendScope::DueSoon}, soon},
        {"all fails", QueueDueSoon, 3, false, false, {SendScope::All}, soon},
        {"due now", QueueDueNow, 3, true, true, {SendScope::DueNow}, waiting},
        {"due now cancel", QueueDueNow, 1, true, false, {}, waiting},
        {"due now just quit", QueueDueNow | QueueDueLater, 2, true, true, {}, waiting},
        {"due now fails", QueueDueNow, 3, false, false, {SendScope::DueNow}, waiting},
        {"only later", QueueDueLater, 1, true, true, {}, nullptr},
        {"nothing queued", 0, 1, true, true, {}, nullptr},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui.alerts.clear();
        sends.clear();
        calls.clear();
        record(appHooks());
        appState().queueFlags = c.queueFlags;
        ui.alertAnswers = {c.answer};
        sendSucceeds = c.sendSucceeds;
        EXPECT_EQ(QuitChecks(), c.accepted);
        EXPECT_EQ(sends, c.sends);
        if (c.question) {
            ASSERT_EQ(ui.alerts.size(), 1u);
            EXPECT_EQ(ui.alerts[0].request.message, c.question);
            EXPECT_EQ(ui.alerts[0].request.labels.at(0), "&Cancel");
            EXPECT_EQ(ui.alerts[0].request.labels.at(1), "Just &Quit");
            EXPECT_EQ(ui.alerts[0].request.labels.back(), "Send &Them, Then Quit");
            EXPECT_EQ(ui.alerts[0].request.labels.size(), c.question == soon ? 4u : 3u);
        } else {
            EXPECT_TRUE(ui.alerts.empty());
            ui.alertAnswers.clear();
        }
        // A refused quit closes nothing and unloads nothing.
        const bool closed = std::count(calls.begin(), calls.end(), "recordOpenWindows(close)") == 1;
        EXPECT_EQ(closed, c.accepted);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "unloadAllMailboxes"), c.accepted ? 1 : 0);
    }
}

TEST_F(AppTest, QuitAfterTheQuestionsRecordsEmptiesSavesAndUnloads) {
    record(appHooks());
    SetSettingInt(SettingId::EmptyTrashOnQuit, 1);
    EXPECT_TRUE(QuitChecks());
    EXPECT_EQ(calls,
              (std::vector<std::string>{"computeQueueFlags", "recordOpenWindows(close)",
                                        "emptyTrash", "saveRecipientList", "unloadAllMailboxes"}));
    calls.clear();
    SetSettingInt(SettingId::EmptyTrashOnQuit, 0);
    EXPECT_TRUE(QuitChecks());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "emptyTrash"), 0);
}

TEST_F(AppTest, AWindowThatRefusesToCloseKeepsTheProgramRunning) {
    record(appHooks());
    windowsClose = false;
    EXPECT_FALSE(QuitChecks());
    EXPECT_EQ(calls, (std::vector<std::string>{"computeQueueFlags", "recordOpenWindows(close)"}));
}

TEST_F(AppTest, QuitIsRefusedWhileMailIsBeingCheckedOrSent) {
    record(appHooks());
    BusyScope busy;
    ASSERT_TRUE(busy.acquired());
    EXPECT_FALSE(QuitChecks());
    EXPECT_EQ(ui.alerts.size(), 1u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(AppTest, QuitWithNothingToSendWithIsRefused) {
    appHooks().sendQueuedMessages = {};
    appState().queueFlags = QueueDueNow;
    ui.alertAnswers = {3};
    EXPECT_FALSE(QuitChecks());
}

TEST_F(AppTest, ExitWithShiftRecordsTheWindowsAndKeepsRunning) {
    record(appHooks());
    ui.shift = true;
    RequestQuit();
    EXPECT_EQ(calls, std::vector<std::string>{"recordOpenWindows(keep)"});
    EXPECT_EQ(ui.closeRequests, 0);
    EXPECT_FALSE(ui.exit);

    calls.clear();
    ui.shift = false;
    RequestQuit();
    EXPECT_EQ(ui.closeRequests, 1);
    EXPECT_TRUE(ui.exit);
    EXPECT_EQ(calls.at(1), "recordOpenWindows(close)");
}

TEST_F(AppTest, ExitRefusedByTheQuestionKeepsRunning) {
    appState().queueFlags = QueueDueNow;
    ui.alertAnswers = {1};
    RequestQuit();
    EXPECT_EQ(ui.closeRequests, 1);
    EXPECT_FALSE(ui.exit);
}

// The end of the session (a signal) asks to quit: not inside a pump or an
// alert, but at the next outermost pass, with the quit questions, and never
// with the Shift variant even while Shift is held.
TEST_F(AppTest, AQuitFromOutsideWaitsForTheOutermostLoopAndAsksTheQuestions) {
    record(appHooks());
    ui.shift = true;
    appState().queueFlags = QueueDueNow;
    RequestQuitWhenIdle();
    {
        NestedLoopScope insideAPump;
        ASSERT_TRUE(MainLoopPass());
    }
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(ui.closeRequests, 0);

    ui.alertAnswers = {1};  // Cancel: the program keeps running
    EXPECT_TRUE(MainLoopPass());
    EXPECT_EQ(ui.closeRequests, 1);
    EXPECT_EQ(ui.alerts.size(), 1u);
    EXPECT_TRUE(MainLoopPass());  // asked once per request
    EXPECT_EQ(ui.alerts.size(), 1u);

    RequestQuitWhenIdle();
    ui.alertAnswers = {2};  // Just Quit
    EXPECT_FALSE(MainLoopPass());
    EXPECT_TRUE(ui.exit);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "recordOpenWindows(keep)"), 0);
}

TEST_F(AppTest, BusyScopeNests) {
    EXPECT_FALSE(appState().busy);
    {
        BusyScope outer;
        EXPECT_TRUE(outer.acquired());
        {
            BusyScope inner;
            EXPECT_FALSE(inner.acquired());
        }
        EXPECT_TRUE(appState().busy);
    }
    EXPECT_FALSE(appState().busy);
}

}  // namespace
}  // namespace nollex
