#include "core/app.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/front_end.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"

namespace nollex {

namespace {

// nextCheckTime when automatic checking is off (the largest 32-bit time).
constexpr std::int64_t kNever = 2147483647;
// Housekeeping runs once per this many seconds of idle time.
constexpr std::int64_t kHousekeepingInterval = 16;
// An automatic check needs more than this many seconds without input.
constexpr std::int64_t kCheckIdleSeconds = 60;

Clock g_clock;
int g_nesting = 0;

template <typename Hook, typename... Args>
void Call(const Hook& hook, Args&&... args) {
    if (hook)
        hook(std::forward<Args>(args)...);
}

std::string FallbackTimeOfDay(std::int64_t when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return {};
    return FormatText("%02d:%02d", local.tm_hour, local.tm_min);
}

// Automatic checking is on for a positive interval; start-up turns a
// negative one into 0, and one set negative later counts as off too.
std::int32_t CheckInterval() {
    return GetSettingLong(SettingId::CheckForMailEvery);
}

bool SendQueued(SendScope scope) {
    // With nothing registered to send, the messages stay queued: that is a
    // failure, never a silent success.
    const auto& send = appHooks().sendQueuedMessages;
    return send && send(scope);
}

}  // namespace

AppHooks& appHooks() {
    static AppHooks hooks;
    return hooks;
}

AppState& appState() {
    static AppState state;
    return state;
}

void ResetAppState() {
    appState() = AppState{};
}

NestedLoopScope::NestedLoopScope() {
    ++g_nesting;
}
NestedLoopScope::~NestedLoopScope() {
    --g_nesting;
}
int NestedLoopDepth() {
    return g_nesting;
}

void setClock(Clock clock) {
    g_clock = std::move(clock);
}

std::int64_t Now() {
    if (g_clock)
        return g_clock();
    return static_cast<std::int64_t>(std::time(nullptr));
}

BusyScope::BusyScope() : m_acquired(!appState().busy) {
    if (m_acquired)
        appState().busy = true;
}

BusyScope::~BusyScope() {
    if (m_acquired)
        appState().busy = false;
}

bool StartUp() {
    AppHooks& hooks = appHooks();
    FrontEnd& ui = frontEnd();

    if (GetSettingInt(SettingId::NoSplashScreen) == 0)
        ui.showSplash();

    Call(hooks.startUpExtra);
    Call(hooks.openTraceLog);

    // Build constants: string 1 forbids saving the password, string 2 is the
    // shortest automatic check interval.
    if (std::atoi(GetString(Str::BuildForgetSavedPassword).c_str()) != 0) {
        SetSettingInt(SettingId::SavePassword, 0);
    }
    std::int32_t every = CheckInterval();
    if (every < 0) {
        SetSettingLong(SettingId::CheckForMailEvery, 0);
    } else if (every != 0) {
        const std::int32_t minimum = std::atoi(GetString(Str::BuildMinimumCheckInterval).c_str());
        if (every < minimum)
            SetSettingLong(SettingId::CheckForMailEvery, minimum);
    }

    ui.createMainWindow();
    Call(hooks.scanMailboxTree);
    Call(hooks.rebuildMailboxMenus);
    Call(hooks.rebuildRecipientMenus);
    ui.showMainWindow();
    Call(hooks.updateCommandStates);
    Call(hooks.restoreOpenWindows);
    Call(hooks.computeQueueFlags);

    if (GetSettingInt(SettingId::SavePassword) != 0 && hooks.savedPasswordExists &&
        hooks.savedPasswordExists()) {
        Call(hooks.onSavedPasswordPresent);
    }

    ui.closeSplash();

    // The first automatic check is due at the first idle pass (lastActivity
    // and nextCheckTime start at 0); housekeeping waits for 16 idle seconds.
    AppState& state = appState();
    state.lastActivity = 0;
    state.nextCheckTime = 0;
    state.lastHousekeeping = Now();
    return true;
}

void IdlePass() {
    AppHooks& hooks = appHooks();
    AppState& state = appState();

    if (state.sendNowRequested) {
        // Cleared first, so a send that fails is not retried on every pass.
        state.sendNowRequested = false;
        (void)SendQueued(SendScope::DueNow);
    }

    std::int64_t now = Now();
    const std::int64_t idle = now - state.lastActivity;

    // Every 16 seconds of idle time, counted from the later of the last input
    // and the last housekeeping: a loop woken every 5 seconds still gets it.
    if (now - std::max(state.lastActivity, state.lastHousekeeping) >= kHousekeepingInterval) {
        state.lastHousekeeping = now;
        Call(hooks.housekeeping);
        Call(hooks.saveRecipientList);
    }

    if (idle > kCheckIdleSeconds && now >= state.nextCheckTime && frontEnd().mainWindowInFront()) {
        if (CheckInterval() > 0 && GetSettingInt(SettingId::Offline) == 0) {
            Call(hooks.checkMail, CheckKind::Automatic);
        }
        ScheduleNextCheck();
        state.lastActivity = Now();
    }
}

bool MainLoopPass() {
    AppHooks& hooks = appHooks();
    AppState& state = appState();
    FrontEnd& ui = frontEnd();

    if (state.quitRequested && g_nesting == 0) {
        state.quitRequested = false;
        ui.requestMainWindowClose();
        if (ui.exitRequested())
            return false;
    }
    if (state.mailboxTreeChanged) {
        state.mailboxTreeChanged = false;
        Call(hooks.rebuildMailboxMenus);
    }
    if (state.recipientListChanged) {
        state.recipientListChanged = false;
        Call(hooks.rebuildRecipientMenus);
    }

    EventPoll poll;
    {
        NestedLoopScope nested;
        poll = ui.dispatchOneEvent();
    }
    if (poll.handled) {
        if (poll.userInput) {
            if (TraceWanted(TraceEvents)) {
                Trace(TraceEvents, FormatString(Str::EventInMainLoop, unsigned{poll.eventNumber}));
            }
            state.lastActivity = Now();
        }
    } else if (g_nesting == 0) {
        // The idle work belongs to the outermost loop only; a pass made from
        // inside an alert or a pump just dispatches.
        IdlePass();
        if (!ui.exitRequested())
            ui.waitForEvents();
    }
    return !ui.exitRequested();
}

void RunMainLoop() {
    while (MainLoopPass()) {
    }
    ShutDown();
}

void ScheduleNextCheck() {
    AppState& state = appState();
    const std::int32_t every = CheckInterval();
    std::string label;
    if (every > 0) {
        state.nextCheckTime = Now() + std::int64_t{every} * 60;
        const auto& format = appHooks().formatTimeOfDay;
        const std::string when =
            format ? format(state.nextCheckTime) : FallbackTimeOfDay(state.nextCheckTime);
        label = FormatString(Str::MenuCheckMailAt, when.c_str());
    } else {
        state.nextCheckTime = kNever;
        label = GetString(Str::MenuCheckMail);
    }
    frontEnd().setCheckMailLabel(label);
}

void RequestQuit() {
    if (frontEnd().shiftHeld()) {
        // Shift+Exit only records the open windows; the program keeps running.
        const auto& record = appHooks().recordOpenWindows;
        if (record)
            (void)record(false);
        return;
    }
    frontEnd().requestMainWindowClose();
}

void RequestQuitWhenIdle() {
    appState().quitRequested = true;
}

bool QuitChecks() {
    AppHooks& hooks = appHooks();
    AppState& state = appState();

    // Quitting from inside a running check or send (its progress window
    // keeps the windows alive) would unload the mailboxes it is writing.
    if (state.busy) {
        (void)ErrorAlert(GetString(Str::BusyCannotQuit));
        return false;
    }

    // Time moves on while the program runs: a message that was due in two
    // days at start-up may be due within 12 hours by now.
    Call(hooks.computeQueueFlags);
    const unsigned flags = state.queueFlags;

    if (flags & QueueDueSoon) {
        switch (Alert(GetString(Str::DelayedMessagesDueSoon), GetString(Str::Cancel),
                      GetString(Str::JustQuit), GetString(Str::SendAllDelayedThenQuit),
                      GetString(Str::SendThemThenQuit))) {
            case 1:
                return false;
            case 3:
                if (!SendQueued(SendScope::All))
                    return false;
                break;
            case 4:
                if (!SendQueued(SendScope::DueSoon))
                    return false;
                break;
            default:
                break;
        }
    } else if (flags & QueueDueNow) {
        switch (Alert(GetString(Str::MessagesWaitingToBeSent), GetString(Str::Cancel),
                      GetString(Str::JustQuit), GetString(Str::SendThemThenQuit))) {
            case 1:
                return false;
            case 3:
                if (!SendQueued(SendScope::DueNow))
                    return false;
                break;
            default:
                break;
        }
    }

    if (hooks.recordOpenWindows && !hooks.recordOpenWindows(true))
        return false;
    if (GetSettingInt(SettingId::EmptyTrashOnQuit) != 0)
        Call(hooks.emptyTrash);
    Call(hooks.saveRecipientList);
    Call(hooks.unloadAllMailboxes);
    return true;
}

void ShutDown() {
    WaitCursor wait;
    Call(appHooks().closeTraceLog);
    FreeSettings();
    Call(appHooks().shutDownExtra);
}

}  // namespace nollex
