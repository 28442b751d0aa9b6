#include "ui/qt_front_end.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QStyle>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "core/settings.h"
#include "ui/about_box.h"
#include "ui/alert_dialog.h"
#include "ui/event_numbers.h"
#include "ui/main_window.h"
#include "ui/password_dialog.h"
#include "ui/progress_window.h"
#include "ui/qt_text.h"
#include "ui/send_prompt_dialog.h"
#include "ui/sound_player.h"
#include "ui/trace_window.h"

namespace nollex::ui {

namespace {

// The wake timer's period: a wait for events never lasts longer.
constexpr int kWakeMilliseconds = 5000;
// PumpMessages(all) serves at most this many passes, so a timer that fires
// all the time cannot keep a long operation from going on.
constexpr int kPumpPasses = 64;

// Sets a flag for a scope and puts the old value back.
class FlagScope {
public:
    FlagScope(bool& flag, bool value) : m_flag(flag), m_old(flag) { m_flag = value; }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

// Test-only: NOLLEX_TEST_ALERT_ANSWER=N closes every alert at once with button
// N and writes its message to standard error, so a test can drive the real
// program through an alert without a person at the screen.
int TestAlertAnswer() {
    const char* answer = std::getenv("NOLLEX_TEST_ALERT_ANSWER");
    return answer && *answer ? std::atoi(answer) : 0;
}

}  // namespace

class QtFrontEnd::ModalScope {
public:
    explicit ModalScope(QtFrontEnd& frontEnd)
        : m_frontEnd(frontEnd),
          m_ownEscape(frontEnd.m_takeEscape, false),
          m_notMainLoop(frontEnd.m_recordInput, false) {
        ++m_frontEnd.m_modals;
    }
    ~ModalScope() { --m_frontEnd.m_modals; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    QtFrontEnd& m_frontEnd;
    FlagScope m_ownEscape;
    FlagScope m_notMainLoop;
};

QtFrontEnd::QtFrontEnd() {
    m_wake.setSingleShot(true);
    m_wake.setInterval(kWakeMilliseconds);
    qApp->installEventFilter(this);
}

QtFrontEnd::~QtFrontEnd() {
    qApp->removeEventFilter(this);
    while (m_cursorDepth > 0) {
        QApplication::restoreOverrideCursor();
        --m_cursorDepth;
    }
}

int QtFrontEnd::showAlert(const AlertRequest& request) {
    ModalScope modal(*this);
    AlertDialog dialog(request, dialogParent());
    if (int answer = TestAlertAnswer(); answer > 0) {
        std::fprintf(stderr, "NOLLEX_TEST_ALERT_ANSWER: %s\n", request.message.c_str());
        QTimer::singleShot(0, &dialog, [&dialog, answer] { dialog.done(answer); });
    }
    // The user answers with the ordinary pointer, not the wait cursor.
    bool waiting = m_cursorDepth > 0;
    if (waiting)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    int result = dialog.run();
    if (waiting)
        QApplication::restoreOverrideCursor();
    return result;
}

QWidget* QtFrontEnd::dialogParent() const {
    return m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow.get() : nullptr;
}

std::optional<std::string> QtFrontEnd::promptPassword(const PasswordPrompt& prompt) {
    ModalScope modal(*this);
    PasswordDialog dialog(prompt, dialogParent());
    return dialog.run();
}

std::optional<std::string> QtFrontEnd::promptSend(const SendPrompt& prompt) {
    ModalScope modal(*this);
    SendPromptDialog dialog(prompt, dialogParent());
    return dialog.run();
}

std::optional<std::string> QtFrontEnd::chooseSaveFile(const std::string& title,
                                                      const std::string& defaultName,
                                                      const std::string& initialDirectory) {
    ModalScope modal(*this);
    // Paths are bytes in the file system's encoding, not display text.
    QString start = QFile::decodeName(QByteArray::fromStdString(initialDirectory));
    if (!defaultName.empty()) {
        start = QDir(start).filePath(QFile::decodeName(QByteArray::fromStdString(defaultName)));
    }
    // The dialog asks before it replaces an existing file.
    QString chosen = QFileDialog::getSaveFileName(dialogParent(), ToQt(title), start);
    if (chosen.isEmpty())
        return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
}

bool QtFrontEnd::openWithDesktop(const std::string& path) {
    // Without a desktop session this returns false at once: that is a failure
    // for the caller to report, not a file that opened.
    QUrl url = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)));
    return QDesktopServices::openUrl(url);
}

void QtFrontEnd::beep() {
    QApplication::beep();
}

void QtFrontEnd::playSound(const std::string& path) {
    PlaySoundAsync(path);
}

void QtFrontEnd::showHaveMailIcon() {
    if (!m_mainWindow || !m_mainWindow->isMinimized() || m_haveMailIcon)
        return;
    m_mainIcon = m_mainWindow->windowIcon();
    m_mainWindow->setWindowIcon(
        m_mainWindow->style()->standardIcon(QStyle::SP_MessageBoxInformation));
    m_haveMailIcon = true;
}

void QtFrontEnd::createProgressWindow() {
    if (m_progress)
        return;
    m_progress = std::make_unique<ProgressWindow>();
    // Stop is the Escape key of the operation that pumps.
    connect(m_progress.get(), &ProgressWindow::stopRequested, this, [this] {
        if (m_takeEscape)
            m_escapeSeen = true;
    });
}

void QtFrontEnd::progressOpen() {
    createProgressWindow();
    // Shown only when wanted and while the user works with one of our windows.
    if (GetSettingInt(SettingId::ShowProgress) != 0 && QApplication::activeWindow() != nullptr) {
        m_activeBeforeProgress = QApplication::activeWindow();
        m_progress->show();
        m_progress->repaint();
    }
}

void QtFrontEnd::progressUpdate(const ProgressView& view) {
    createProgressWindow();
    m_progress->setView(view);
}

void QtFrontEnd::progressClose() {
    m_progress.reset();
    // Some window systems activate the progress window all the same and
    // leave no window active when it goes: the keys go back to where they were.
    if (m_activeBeforeProgress && QApplication::activeWindow() == nullptr)
        m_activeBeforeProgress->activateWindow();
    m_activeBeforeProgress.clear();
}

void QtFrontEnd::waitCursorChanged(int depth) {
    while (m_cursorDepth < depth) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++m_cursorDepth;
    }
    while (m_cursorDepth > depth) {
        QApplication::restoreOverrideCursor();
        --m_cursorDepth;
    }
}

bool QtFrontEnd::pumpMessages(bool all) {
    FlagScope takeEscape(m_takeEscape, true);
    FlagScope notMainLoop(m_recordInput, false);
    QPointer<QWidget> outerModal = m_modalAtPump;
    m_modalAtPump = QApplication::activeModalWidget();
    bool outerEscape = m_escapeSeen;
    m_escapeSeen = false;

    for (int pass = 0; pass < (all ? kPumpPasses : 1); ++pass) {
        bool any = m_loop.processEvents(QEventLoop::AllEvents);
        if (m_escapeSeen || !any)
            break;
    }

    bool escape = m_escapeSeen;
    m_escapeSeen = outerEscape;
    m_modalAtPump = outerModal;
    return escape;
}

EventPoll QtFrontEnd::dispatchOneEvent() {
    EventPoll poll;
    if (m_inputEvents.empty()) {
        FlagScope record(m_recordInput, true);
        poll.handled = m_loop.processEvents(QEventLoop::AllEvents);
    }
    // Several input events may arrive in one pass; each is reported on its own.
    if (!m_inputEvents.empty()) {
        poll.handled = true;
        poll.userInput = true;
        poll.eventNumber = m_inputEvents.front();
        m_inputEvents.pop_front();
    }
    if (!poll.handled) {
        // Nothing waiting: objects given to deleteLater go now (there is no exec()).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return poll;
}

void QtFrontEnd::waitForEvents() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FlagScope record(m_recordInput, true);
    m_wake.start();
    m_loop.processEvents(QEventLoop::WaitForMoreEvents);
    m_wake.stop();
}

bool QtFrontEnd::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            // Escape cancels the operation that pumps, unless a window opened
            // since (a dialog, a menu) is the one it was typed into.
            if (m_takeEscape && key->key() == Qt::Key_Escape &&
                QApplication::activeModalWidget() == m_modalAtPump.data() &&
                QApplication::activePopupWidget() == nullptr) {
                m_escapeSeen = true;
                return true;
            }
            recordInput(*event, watched);
            break;
        }
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
            recordInput(*event, watched);
            break;
        case QEvent::WindowStateChange:
            // The have-mail icon lasts until the main window is opened again.
            if (m_haveMailIcon && m_mainWindow && watched == m_mainWindow.get() &&
                !m_mainWindow->isMinimized()) {
                m_haveMailIcon = false;
                m_mainWindow->setWindowIcon(m_mainIcon);
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void QtFrontEnd::recordInput(const QEvent& event, const QObject* receiver) {
    // Input reaches the top-level window first and is then passed on to a
    // widget (and up to its parents); counting it at the window counts it once.
    if (!m_recordInput || !receiver || !receiver->isWindowType())
        return;
    std::uint16_t number = ClassicEventNumber(event, receiver);
    if (CountsAsUserInput(number))
        m_inputEvents.push_back(number);
    std::uint16_t character = CharacterNumber(event);
    if (character != 0)
        m_inputEvents.push_back(character);
}

bool QtFrontEnd::shiftHeld() {
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
}

bool QtFrontEnd::mainWindowInFront() {
    return m_modals == 0 && QApplication::activeModalWidget() == nullptr &&
           QApplication::activePopupWidget() == nullptr;
}

void QtFrontEnd::showSplash() {
    if (!m_splash)
        m_splash = std::make_unique<AboutBox>(AboutBox::Mode::Splash);
    m_splash->show();
    m_splash->raise();
    // The slow start-up steps follow without serving events: draw it now.
    m_loop.processEvents(QEventLoop::ExcludeUserInputEvents);
    m_splash->repaint();
}

void QtFrontEnd::closeSplash() {
    m_splash.reset();
}

QWidget* QtFrontEnd::splashWindow() const {
    return m_splash.get();
}

void QtFrontEnd::createMainWindow() {
    if (m_mainWindow)
        return;
    m_mainWindow = std::make_unique<MainWindow>();
    m_mainWindow->setClosedHandler([this] { m_exit = true; });
}

void QtFrontEnd::showMainWindow() {
    if (!m_mainWindow)
        createMainWindow();
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void QtFrontEnd::requestMainWindowClose() {
    // The window's close handler asks the quit questions and ends the loop.
    if (m_mainWindow && m_mainWindow->isVisible()) {
        m_mainWindow->close();
        return;
    }
    FrontEnd::requestMainWindowClose();
}

bool QtFrontEnd::traceWindowExists() {
    return !m_trace.isNull();
}

TraceWindow* QtFrontEnd::traceWindow() const {
    return m_trace;
}

void QtFrontEnd::openTraceWindow() {
    if (!m_mainWindow)
        return;
    // Window > Trace Window on an open one brings it to the front.
    if (m_trace) {
        m_mainWindow->bringToFront(m_trace);
        return;
    }
    auto* window = new TraceWindow;
    m_trace = window;
    m_mainWindow->addDocumentWindow(window);
}

void QtFrontEnd::appendTraceWindowLine(const std::string& line, int maxLines) {
    if (m_trace)
        m_trace->appendLine(line, maxLines);
}

void QtFrontEnd::setCheckMailLabel(const std::string& label) {
    if (m_mainWindow)
        m_mainWindow->setCommandLabel(Command::CheckMail, label);
}

void QtFrontEnd::setMenuEntries(Command menu, const std::vector<MenuEntry>& entries) {
    if (m_mainWindow)
        m_mainWindow->setMenuEntries(menu, entries);
}

void QtFrontEnd::setCommandEnabled(Command command, bool enabled) {
    if (m_mainWindow)
        m_mainWindow->setCommandEnabled(command, enabled);
}

}  // namespace nollex::ui
