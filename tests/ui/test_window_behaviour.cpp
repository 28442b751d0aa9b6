// links: nollex_ui nollex_net nollex_core
// How the windows behave together: closing a window brings back the one
// used before it, Cascade and Tile leave every window in sight, the trace
// window comes to the front and shows what its mask selects, and Forget
// Password follows a known or saved password.

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QtTest>
#include <set>

#include "core/app.h"
#include "core/commands.h"
#include "core/settings.h"
#include "core/trace.h"
#include "net/credential_store.h"
#include "net/net_commands.h"
#include "net/passwords.h"
#include "net/trace_log.h"
#include "ui/document_window.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"
#include "ui/qt_front_end.h"
#include "ui/trace_window.h"
#include "ui_test_helpers.h"

using nollex::Command;
using nollex::SettingId;
using nollex::test::QtTestEnvironment;
using namespace nollex::ui;

namespace {

DocumentWindow* MakeWindow(const std::string& title) {
    auto* window = new DocumentWindow(KindReading);
    window->setTitle(title);
    return window;
}

QRect Visible(const QMdiArea& area) {
    return area.viewport()->rect();
}

}  // namespace

class WindowBehaviourTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_env = std::make_unique<QtTestEnvironment>();
        nollex::ResetAppState();
        m_env->frontEnd().showMainWindow();
        main().resize(900, 650);
        QVERIFY(QTest::qWaitForWindowActive(&main()));
    }
    void cleanup() {
        nollex::ForgetPassword();
        nollex::ResetAppState();
        m_env.reset();
    }

    void closingBringsBackTheWindowUsedBefore() {
        QMdiSubWindow* a = main().addDocumentWindow(MakeWindow("A"));
        QMdiSubWindow* b = main().addDocumentWindow(MakeWindow("B"));
        QMdiSubWindow* c = main().addDocumentWindow(MakeWindow("C"));
        // Used in the order C, A, B: B in front, A used before it (C was
        // made after B, so the order of making would pick C).
        main().mdiArea()->setActiveSubWindow(c);
        main().mdiArea()->setActiveSubWindow(a);
        main().mdiArea()->setActiveSubWindow(b);
        QVERIFY(b->close());
        QTRY_COMPARE(main().mdiArea()->activeSubWindow(), a);
        QVERIFY(a->close());
        QTRY_COMPARE(main().mdiArea()->activeSubWindow(), c);
    }

    void cascadeAndTileKeepEveryWindowInSight() {
        std::vector<QMdiSubWindow*> frames;
        for (int i = 0; i < 14; ++i)
            frames.push_back(main().addDocumentWindow(MakeWindow("W" + std::to_string(i))));
        frames[3]->showMaximized();
        frames[5]->showMinimized();
        for (Command arrange : {Command::Cascade, Command::Tile}) {
            QVERIFY(nollex::RunCommand(arrange));
            QApplication::processEvents();
            const QRect area = Visible(*main().mdiArea());
            for (QMdiSubWindow* frame : frames) {
                QVERIFY2(!frame->isHidden(), qPrintable(frame->windowTitle()));
                if (frame->isMinimized())
                    continue;
                QVERIFY(!frame->isMaximized());
                // Whole inside the area, and big enough to read a few lines.
                QVERIFY2(area.contains(frame->geometry()),
                         qPrintable(frame->windowTitle() + " " +
                                    QString::number(frame->geometry().bottom())));
                QVERIFY(frame->height() >= 60);
                QVERIFY(frame->width() >= 120);
            }
            // After Cascade each title bar shows: no window hides another's.
            if (arrange == Command::Cascade) {
                std::set<int> tops;
                int arranged = 0;
                for (QMdiSubWindow* frame : frames) {
                    if (!frame->isMinimized()) {
                        tops.insert(frame->y() * 10000 + frame->x());
                        ++arranged;
                    }
                }
                QVERIFY(arranged >= 13);
                QCOMPARE(int(tops.size()), arranged);
            }
        }
    }

    void traceWindowComesToTheFrontAndShowsTheConversation() {
        nollex::SetSettingLong(SettingId::TraceWindowMask, 0x7F);
        (void)nollex::OpenTraceLog();  // no log file (LogLevel 0); the window still works
        QVERIFY(nollex::RunCommand(Command::TraceWindow));
        TraceWindow* trace = m_env->frontEnd().traceWindow();
        QVERIFY(trace);
        main().addDocumentWindow(MakeWindow("Other"));
        QVERIFY(main().frontWindow() != trace);
        QVERIFY(nollex::RunCommand(Command::TraceWindow));
        QCOMPARE(main().frontWindow(), trace);
        QCOMPARE(m_env->frontEnd().traceWindow(), trace);  // still the one window

        nollex::Trace(nollex::TraceSent, "USER fred\r\n");
        nollex::Trace(nollex::TraceReceived, "+OK\r\n");
        QVERIFY2(trace->text().contains("USER fred\\r\\n"), qPrintable(trace->text()));
        QVERIFY(trace->text().contains("+OK"));
        nollex::CloseTraceLog();
    }

    void forgetPasswordFollowsAKnownOrSavedPassword() {
        nollex::InstallNetCommands();
        InstallMailWindows();
        QAction* forget = main().action(Command::ForgetPassword);
        QVERIFY(forget);
        nollex::appHooks().updateCommandStates();
        QVERIFY(!forget->isEnabled());

        // Saved in an earlier run: enabled once the start-up sees it.
        QVERIFY(nollex::StoreCredential("SavePasswordText", "secret"));
        nollex::SetSettingInt(SettingId::SavePassword, 1);
        QVERIFY(nollex::appHooks().savedPasswordExists());
        nollex::appHooks().onSavedPasswordPresent();
        QVERIFY(forget->isEnabled());
        forget->trigger();
        QVERIFY(!forget->isEnabled());
        QVERIFY(!nollex::LoadCredential("SavePasswordText"));

        // Entered at a prompt.
        nollex::EnableForgetPassword(true);
        QVERIFY(forget->isEnabled());
    }

private:
    MainWindow& main() { return *m_env->frontEnd().mainWindow(); }

    std::unique_ptr<QtTestEnvironment> m_env;
};

QTEST_MAIN(WindowBehaviourTest)
#include "test_window_behaviour.moc"
