/*
 * Stands in for the user interface in tests: each call is recorded in public fields, and answers
 * come from queues the test fills beforehand. Callbacks run inside the calls, before the result is
 * settled, so a test can inspect or change state at that moment.
 */
#include "support/scripted_front_end.h"

namespace nollex::test {

int ScriptedFrontEnd::showAlert(const AlertRequest& request) {
    // Runs before the queue is read, so the callback can still supply the answer; this alert is
    // not yet in alerts.
    if (onAlert)
        onAlert(request);
    int answer = 1;
    if (!alertAnswers.empty()) {
        answer = alertAnswers.front();
        alertAnswers.pop_front();
    }
    if (answer == kEscape)
        answer = request.escapeButton;
    alerts.push_back({request, answer});
    return answer;
}

void ScriptedFrontEnd::progressUpdate(const ProgressView& view) {
    // Repeats of the same text in a row are stored once, while progressViews keeps every update.
    if (progressTexts.empty() || progressTexts.back() != view.text) {
        progressTexts.push_back(view.text);
    }
    progressViews.push_back(view);
}

bool ScriptedFrontEnd::pumpMessages(bool /*all*/) {
    ++pumps;
    if (onPump)
        onPump();
    if (pumpEscapeAlways)
        return true;
    if (!escapeOnPump.empty()) {
        // Only the front number counts down, so later ones count from the previous Escape: {3, 2}
        // reports Escape on pumps 3 and 5.
        if (--escapeOnPump.front() <= 0) {
            escapeOnPump.pop_front();
            return true;
        }
    }
    return false;
}

EventPoll ScriptedFrontEnd::dispatchOneEvent() {
    if (events.empty())
        return {};
    EventPoll event = events.front();
    // Removed before onDispatch runs, so the callback may queue further events.
    events.pop_front();
    event.handled = true;
    ++dispatches;
    if (onDispatch)
        onDispatch(event);
    return event;
}

void ScriptedFrontEnd::waitForEvents() {
    ++waits;
    if (onWait)
        onWait();
}

void ScriptedFrontEnd::appendTraceWindowLine(const std::string& line, int maxLines) {
    traceWindowLines.push_back(line);
    // Keeps up to maxLines + 1 lines: with maxLines 2, the fourth line pushes out the first. Zero
    // or less means no limit.
    while (maxLines > 0 && static_cast<int>(traceWindowLines.size()) > maxLines + 1) {
        traceWindowLines.erase(traceWindowLines.begin());
    }
}

std::optional<std::string> ScriptedFrontEnd::promptPassword(const PasswordPrompt& prompt) {
    passwordPrompts.push_back(prompt);
    if (passwordAnswers.empty())
        return std::nullopt;
    // A queued nullopt acts as a cancel, just like an empty queue.
    std::optional<std::string> answer = passwordAnswers.front();
    passwordAnswers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedFrontEnd::promptSend(const SendPrompt& prompt) {
    sendPrompts.push_back(prompt);
    if (sendAnswers.empty())
        return std::nullopt;
    std::optional<std::string> answer = sendAnswers.front();
    sendAnswers.pop_front();
    return answer;
}

std::vector<std::string> ScriptedFrontEnd::alertMessages() const {
    std::vector<std::string> messages;
    for (const auto& alert : alerts)
        messages.push_back(alert.request.message);
    return messages;
}

}  // namespace nollex::test
