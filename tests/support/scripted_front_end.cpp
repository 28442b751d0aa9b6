#include "support/scripted_front_end.h"

namespace nollex::test {

int ScriptedFrontEnd::showAlert(const AlertRequest& request) {
    int answer = 1;
    if (!alertAnswers.empty()) {
        answer = alertAnswers.front();
        alertAnswers.pop_front();
    }
    alerts.push_back({request, answer});
    return answer;
}

void ScriptedFrontEnd::progressUpdate(const ProgressView& view) {
    if (progressTexts.empty() || progressTexts.back() != view.text) {
        progressTexts.push_back(view.text);
    }
    progressViews.push_back(view);
}

bool ScriptedFrontEnd::pumpMessages(bool /*all*/) {
    ++pumps;
    if (pumpEscapeAlways) return true;
    if (!escapeOnPump.empty()) {
        if (--escapeOnPump.front() <= 0) {
            escapeOnPump.pop_front();
            return true;
        }
    }
    return false;
}

void ScriptedFrontEnd::appendTraceWindowLine(const std::string& line, int maxLines) {
    traceWindowLines.push_back(line);
    while (maxLines > 0 && static_cast<int>(traceWindowLines.size()) > maxLines + 1) {
        traceWindowLines.erase(traceWindowLines.begin());
    }
}

std::vector<std::string> ScriptedFrontEnd::alertMessages() const {
    std::vector<std::string> messages;
    for (const auto& alert : alerts) messages.push_back(alert.request.message);
    return messages;
}

}  // namespace nollex::test
