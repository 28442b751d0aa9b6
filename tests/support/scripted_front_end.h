#pragma once
// A front end for tests: records every alert, progress text and prompt, and
// answers from queues the test fills. Unanswered alerts take the default
// button (1); an unexpected prompt fails cleanly.

#include <deque>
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

    // Answers for the next alerts, in order; when empty, button 1.
    std::deque<int> alertAnswers;
    // Escape presses to report from pumpMessages, by call number (1-based)
    // counted from now; pumpEscapeAlways makes every pump report Escape.
    std::deque<int> escapeOnPump;
    bool pumpEscapeAlways = false;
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

    int showAlert(const AlertRequest& request) override;
    void beep() override { ++beeps; }
    void progressOpen() override { ++progressOpens; }
    void progressUpdate(const ProgressView& view) override;
    void progressClose() override { ++progressCloses; }
    void waitCursorChanged(int depth) override { waitCursorDepth = depth; }
    bool pumpMessages(bool all) override;
    EventPoll dispatchOneEvent() override { return {}; }
    void waitForEvents() override {}
    bool exitRequested() override { return exit; }
    void requestExit() override { exit = true; }
    bool shiftHeld() override { return shift; }
    bool mainWindowInFront() override { return inFront; }
    bool traceWindowExists() override { return traceWindowOpen; }
    void openTraceWindow() override { traceWindowOpen = true; }
    void appendTraceWindowLine(const std::string& line, int maxLines) override;
    void setCheckMailLabel(const std::string& label) override { checkMailLabel = label; }

    // The messages of all alerts so far, for compact assertions.
    [[nodiscard]] std::vector<std::string> alertMessages() const;
};

}  // namespace nollex::test
