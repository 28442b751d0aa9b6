#pragma once
// The windowed front end: alerts, the progress window, the wait cursor, the
// event pump with its Escape cancel, the main loop's event dispatch, the
// splash window, the trace window and the main window's menus, in Qt.
//
// The main loop of the core never calls exec(): it dispatches through a
// QEventLoop that is never started, whose processEvents tells whether
// anything was waiting. An application-wide event filter sees every key
// and mouse event first: it records input for the main loop's trace, and
// while PumpMessages runs it takes the Escape key away from the windows.

#include <QEventLoop>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <memory>

#include "core/front_end.h"

class QWidget;

namespace nollex::ui {

class AboutBox;
class MainWindow;
class ProgressWindow;
class TraceWindow;

class QtFrontEnd : public QObject, public FrontEnd {
    Q_OBJECT
public:
    // Needs the QApplication to exist.
    QtFrontEnd();
    ~QtFrontEnd() override;

    int showAlert(const AlertRequest& request) override;
    void beep() override;
    void playSound(const std::string& path) override;
    void showHaveMailIcon() override;

    void progressOpen() override;
    void progressUpdate(const ProgressView& view) override;
    void progressClose() override;

    void waitCursorChanged(int depth) override;

    bool pumpMessages(bool all) override;
    EventPoll dispatchOneEvent() override;
    void waitForEvents() override;
    bool exitRequested() override { return m_exit; }
    void requestExit() override { m_exit = true; }

    bool shiftHeld() override;
    bool mainWindowInFront() override;

    void showSplash() override;
    void closeSplash() override;

    void createMainWindow() override;
    void showMainWindow() override;
    void requestMainWindowClose() override;

    bool traceWindowExists() override;
    void openTraceWindow() override;
    void appendTraceWindowLine(const std::string& line, int maxLines) override;

    void setCheckMailLabel(const std::string& label) override;
    void setMenuEntries(Command menu, const std::vector<MenuEntry>& entries) override;
    void setCommandEnabled(Command command, bool enabled) override;
    bool openWithDesktop(const std::string& path) override;

    std::optional<std::string> promptPassword(const PasswordPrompt& prompt) override;
    std::optional<std::string> promptSend(const SendPrompt& prompt) override;
    std::optional<std::string> chooseSaveFile(const std::string& title,
                                              const std::string& defaultName,
                                              const std::string& initialDirectory) override;

    [[nodiscard]] MainWindow* mainWindow() const { return m_mainWindow.get(); }
    [[nodiscard]] ProgressWindow* progressWindow() const { return m_progress.get(); }
    [[nodiscard]] TraceWindow* traceWindow() const;
    [[nodiscard]] QWidget* splashWindow() const;
    // Whether the minimized main window shows the have-mail icon.
    [[nodiscard]] bool haveMailIconShown() const { return m_haveMailIcon; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createProgressWindow();
    // A dialog of ours runs its own loop: its keys are its own, and the main
    // window is not in front while it is shown.
    class ModalScope;

    [[nodiscard]] QWidget* dialogParent() const;
    void recordInput(const QEvent& event, const QObject* receiver);

    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<ProgressWindow> m_progress;
    std::unique_ptr<AboutBox> m_splash;
    QPointer<TraceWindow> m_trace;
    QPointer<QWidget> m_activeBeforeProgress;  // given back its activation when the progress goes

    QEventLoop m_loop;  // never started: its processEvents serves the main loop and the pump
    QTimer m_wake;      // ends a wait for events after 5 seconds
    int m_cursorDepth = 0;
    bool m_exit = false;
    // The main window's own icon, kept while the have-mail icon shows.
    QIcon m_mainIcon;
    bool m_haveMailIcon = false;

    // While a pump runs (and no window opened inside it is modal), Escape
    // is taken from the windows and reported to the pump.
    bool m_takeEscape = false;
    QPointer<QWidget> m_modalAtPump;
    bool m_escapeSeen = false;
    // While the main loop dispatches, input is recorded for its trace.
    bool m_recordInput = false;
    std::deque<std::uint16_t> m_inputEvents;
    int m_modals = 0;  // alerts and dialogs of ours on the screen
};

}  // namespace nollex::ui
