#pragma once
// A front end for tests: records every alert, progress text and prompt, and
// answers from queues the test fills. Unanswered alerts take the default
// button (1); an unexpected prompt fails cleanly.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/front_end.h"

namespace nollex::test {

class ScriptedFrontEnd : public FrontEnd {
public:
    struct RecordedAlert {
        AlertRequest request;
        int answer = 1;
    };

    // An answer that presses the Escape key: the alert's escape button, or
    // nothing (result 0, which the alert turns into 1) when it has none.
    static constexpr int kEscape = -1;

    // Answers for the next alerts, in order; when empty, button 1.
    std::deque<int> alertAnswers;
    // Runs inside showAlert before it answers (to look at the state then).
    std::function<void(const AlertRequest&)> onAlert;
    // Events for dispatchOneEvent, in order; when empty, nothing is waiting.
    std::deque<EventPoll> events;
    // Runs in dispatchOneEvent for each event handed out, and in
    // waitForEvents (a test advances its clock there).
    std::function<void(const EventPoll&)> onDispatch;
    std::function<void()> onWait;
    // Escape presses to report from pumpMessages, by call number (1-based)
    // counted from now; pumpEscapeAlways makes every pump report Escape.
    std::deque<int> escapeOnPump;
    bool pumpEscapeAlways = false;
    // Runs in pumpMessages before it answers (code that a pumped event reaches).
    std::function<void()> onPump;
    bool shift = false;
    bool inFront = true;

    std::vector<RecordedAlert> alerts;
    std::vector<std::string> progressTexts;
    std::vector<ProgressView> progressViews;
    int progressOpens = 0, progressCloses = 0;
    int beeps = 0;
    int pumps = 0;
    int waitCursorDepth = 0;
    bool exit = false;
    std::vector<std::string> traceWindowLines;
    bool traceWindowOpen = false;
    std::string checkMailLabel;
    int dispatches = 0, waits = 0;
    int splashShows = 0, splashCloses = 0;
    int mainWindowCreates = 0, mainWindowShows = 0;
    int closeRequests = 0;
    int traceWindowOpens = 0;

    int showAlert(const AlertRequest& request) override;
    void beep() override { ++beeps; }
    void progressOpen() override { ++progressOpens; }
    void progressUpdate(const ProgressView& view) override;
    void progressClose() override { ++progressCloses; }
    void waitCursorChanged(int depth) override { waitCursorDepth = depth; }
    bool pumpMessages(bool all) override;
    EventPoll dispatchOneEvent() override;
    void waitForEvents() override;
    bool exitRequested() override { return exit; }
    void requestExit() override { exit = true; }
    bool shiftHeld() override { return shift; }
    bool mainWindowInFront() override { return inFront; }
    bool traceWindowExists() override { return traceWindowOpen; }
    void openTraceWindow() override {
        traceWindowOpen = true;
        ++traceWindowOpens;
        traceWindowLines.clear();
    }
    void showSplash() override { ++splashShows; }
    void closeSplash() override { ++splashCloses; }
    void createMainWindow() override { ++mainWindowCreates; }
    void showMainWindow() override { ++mainWindowShows; }
    // Counts the request, then behaves like a main window whose close runs QuitChecks.
    void requestMainWindowClose() override {
        ++closeRequests;
        FrontEnd::requestMainWindowClose();
    }
    void appendTraceWindowLine(const std::string& line, int maxLines) override;
    void setCheckMailLabel(const std::string& label) override { checkMailLabel = label; }
    // Sounds asked for (the path, or "" for the built-in one) and have-mail icons.
    std::vector<std::string> soundsPlayed;
    int haveMailIcons = 0;
    void playSound(const std::string& path) override { soundsPlayed.push_back(path); }
    void showHaveMailIcon() override { ++haveMailIcons; }
    // Password prompts: answered from passwordAnswers in order (none when the
    // queue is empty, like a cancel); every prompt is recorded.
    std::deque<std::optional<std::string>> passwordAnswers;
    std::vector<PasswordPrompt> passwordPrompts;
    std::optional<std::string> promptPassword(const PasswordPrompt& prompt) override;

    // Send prompts of the dial-up scripts, answered the same way.
    std::deque<std::optional<std::string>> sendAnswers;
    std::vector<SendPrompt> sendPrompts;
    std::optional<std::string> promptSend(const SendPrompt& prompt) override;

    // The messages of all alerts so far, for compact assertions.
    [[nodiscard]] std::vector<std::string> alertMessages() const;
};

}  // namespace nollex::test
