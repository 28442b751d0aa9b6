#pragma once
// The program's life cycle: start-up, the main loop with its idle work, the
// quit questions and shut-down. Later subsystems plug their work in through
// AppHooks, so the core depends on none of them.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace nollex {

// Queued-message state kept by the outgoing queue.
enum QueueFlag : unsigned {
    QueueDueLater = 1,  // due more than 12 hours from now
    QueueDueSoon = 2,   // due within 12 hours
    QueueDueNow = 4,
};

enum class SendScope : int { All = 1, DueSoon = 2, DueNow = 4 };
enum class CheckKind { Automatic, Manual };

// Work of later subsystems, registered at start-up. An empty hook does nothing.
struct AppHooks {
    std::function<void()> scanMailboxTree;  // In, Out and Trash exist afterwards
    std::function<void()> rebuildMailboxMenus;
    std::function<void()> rebuildRecipientMenus;
    std::function<void()> restoreOpenWindows;
    std::function<bool(bool close)> recordOpenWindows;  // false: a window refused to close
    std::function<void()> computeQueueFlags;
    std::function<bool(SendScope)> sendQueuedMessages;  // false: failed or cancelled
    std::function<void(CheckKind)> checkMail;
    std::function<void()> housekeeping;       // write dirty tables of contents, unload unused
    std::function<void()> saveRecipientList;  // writes only when changed
    std::function<void()> emptyTrash;
    std::function<void()> unloadAllMailboxes;
    std::function<void()> onSavedPasswordPresent;  // enable "Forget Password"
    std::function<void()> startUpExtra;            // load recipient list, check nickname files, ...
    std::function<void()> shutDownExtra;           // release the tree, print and find state, ...
    // Whether a saved POP password exists (asked only when SavePassword is on);
    // when it does, onSavedPasswordPresent runs.
    std::function<bool()> savedPasswordExists;
    std::function<void()> openTraceLog;         // right after startUpExtra
    std::function<void()> closeTraceLog;        // first thing at shut-down
    std::function<void()> updateCommandStates;  // enable or gray the menu items
    // The time of day for the Check Mail label; empty: HH:MM in local time.
    std::function<std::string(std::int64_t)> formatTimeOfDay;
};

AppHooks& appHooks();

// Program-wide state of the main loop.
struct AppState {
    std::int64_t lastActivity = 0;
    std::int64_t nextCheckTime = 0;
    std::int64_t lastHousekeeping = 0;
    bool mailboxTreeChanged = false;
    bool recipientListChanged = false;
    bool sendNowRequested = false;
    unsigned queueFlags = 0;
    bool busy = false;           // a mail check, send, transfer or compaction is running
    bool quitRequested = false;  // RequestQuitWhenIdle: quit at the next outermost pass
};

AppState& appState();

// The main loop's idle work runs only at the outermost level: alerts, pumps
// and dispatched events hold a NestedLoopScope, and a MainLoopPass made
// inside one only dispatches.
class NestedLoopScope {
public:
    NestedLoopScope();
    ~NestedLoopScope();
    NestedLoopScope(const NestedLoopScope&) = delete;
    NestedLoopScope& operator=(const NestedLoopScope&) = delete;
};
[[nodiscard]] int NestedLoopDepth();

// The clock the loop uses; tests replace it.
using Clock = std::function<std::int64_t()>;
void setClock(Clock clock);  // empty: the system clock
[[nodiscard]] std::int64_t Now();

// Start-up after the data directory and settings are known (front end set).
bool StartUp();
// One pass of the main loop: dispatch an event or do the idle work.
// Returns false when the loop must end.
bool MainLoopPass();
void RunMainLoop();  // until exit, then ShutDown()
void IdlePass();     // the idle work alone (tests)
// Puts the loop state back to its start (lastActivity and nextCheckTime 0, flags clear).
void ResetAppState();
void ScheduleNextCheck();
void RequestQuit();
// A quit asked for from outside the program (the session ends, Ctrl+C in the
// terminal it was started from): the main loop closes the main window, with
// the quit questions, at its next pass at the outermost level, never inside
// a pump or an alert. A refusal keeps the program running.
void RequestQuitWhenIdle();
[[nodiscard]] bool QuitChecks();  // false: refuse, keep running
void ShutDown();

// RAII "busy" state: a second mail check, send, transfer or compaction
// refuses to start while one runs.
class BusyScope {
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    [[nodiscard]] bool acquired() const { return m_acquired; }

private:
    bool m_acquired;
};

}  // namespace nollex
