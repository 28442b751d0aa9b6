#pragma once
// The front end of `nollex --batch`: no windows. Alerts are written to
// standard error with their buttons and answered at once with the safe
// default; progress is a bar on a terminal and plain lines elsewhere; Ctrl+C
// plays the Escape key. It works with no terminal at all.

#include <string>
#include <string_view>

#include "core/front_end.h"

namespace nollex {

class ConsoleFrontEnd : public FrontEnd {
public:
    // `fd`: where alerts and progress go (standard error by default).
    explicit ConsoleFrontEnd(int fd = 2);

    // The default answer of an alert: the button Escape would press (the
    // "&Cancel" of a question, the only button of a notice), otherwise
    // button 1. Questions put their cautious choice there, so a batch run
    // never discards, deletes or quits without sending on its own.
    [[nodiscard]] static int defaultAnswer(const AlertRequest& request);

    int showAlert(const AlertRequest& request) override;
    void beep() override;
    void progressOpen() override;
    void progressUpdate(const ProgressView& view) override;
    void progressClose() override;
    bool pumpMessages(bool all) override;
    EventPoll dispatchOneEvent() override;
    void waitForEvents() override;
    bool exitRequested() override;
    void requestExit() override { m_exit = true; }
    bool canAskForFiles() const override { return false; }
    // Reads from the terminal with echo off (console_prompts.cpp).
    std::optional<std::string> promptPassword(const PasswordPrompt& prompt) override;
    std::optional<std::string> promptSend(const SendPrompt& prompt) override;

    // Makes Ctrl+C (SIGINT) an Escape press that the next PumpMessages
    // reports once. A second Ctrl+C before any pump saw the first ends the
    // program as usual. Installed by the first pump, or earlier by main().
    static void catchInterrupts();

protected:
    // Writes the alert and the answer given (a button number).
    int showAnswered(const AlertRequest& request, int answer);
    void write(std::string_view text) const;

private:
    void clearBar();

    int m_fd;
    bool m_terminal;
    bool m_exit = false;
    bool m_progressShown = false;  // ShowProgress allowed it
    bool m_barDrawn = false;       // a bar is on the terminal's current line
    std::string m_lastText;
};

}  // namespace nollex
