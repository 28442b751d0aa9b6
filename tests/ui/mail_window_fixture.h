#pragma once
// Shared by the mailbox and reading window tests: a private data directory
// with In, Out and Trash, the windowed front end with a main window (alerts
// recorded and answered from a queue instead of shown), and messages
// appended to a mailbox as the mail check stores them.

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QtTest>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/directories.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "support/test_env.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"
#include "ui/qt_front_end.h"
#include "ui_test_helpers.h"

namespace nollex::test {

class RecordingFrontEnd : public ui::QtFrontEnd {
public:
    int showAlert(const AlertRequest& request) override {
        alerts.push_back(request.message);
        if (answers.empty())
            return 1;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void beep() override { ++beeps; }
    void progressUpdate(const ProgressView& view) override {
        ui::QtFrontEnd::progressUpdate(view);
        if (onProgress)
            onProgress(view);
    }

    std::vector<std::string> alerts;
    // Runs at each change of the progress window, after it was shown.
    std::function<void(const ProgressView&)> onProgress;
    std::deque<int> answers;
    int beeps = 0;
};

class MailWindowEnvironment {
public:
    MailWindowEnvironment() : m_frontEnd(std::make_unique<RecordingFrontEnd>()) {
        setenv("TZ", "UTC", 1);
        tzset();
        setFrontEnd(m_frontEnd.get());
        ScanMailboxTree(dataDirectory());
        m_frontEnd->createMainWindow();
        ui::MainWindow* main = m_frontEnd->mainWindow();
        main->resize(1000, 700);
        main->show();
        main->activateWindow();
        if (!QTest::qWaitForWindowActive(main))
            qWarning("main window not active");
    }
    ~MailWindowEnvironment() {
        ui::MainWindow* main = m_frontEnd->mainWindow();
        for (QMdiSubWindow* frame : main->mdiArea()->subWindowList())
            delete frame;
        UnloadAllMailboxes();
        setFrontEnd(&m_environment.ui());
        m_frontEnd.reset();
    }
    MailWindowEnvironment(const MailWindowEnvironment&) = delete;
    MailWindowEnvironment& operator=(const MailWindowEnvironment&) = delete;

    RecordingFrontEnd& frontEnd() { return *m_frontEnd; }
    ui::MainWindow& mainWindow() { return *m_frontEnd->mainWindow(); }
    TestEnvironment& environment() { return m_environment; }

    MailboxPtr mailbox(const std::string& name = "In") {
        return OpenMailbox(dataDirectory(), name, OpenScope::Full);
    }

    struct Message {
        std::string from = "Joe <joe@example.com>";
        std::string subject = "Hello";
        std::string date = "Mon, 3 Jan 1994 21:05:00 +0000";
        std::string extraHeader;  // whole lines, CR LF ended
        std::string body = "Hello there.\r\n";
    };
    SummaryPtr append(Mailbox& mailbox, const Message& message) {
        std::string text = "From: " + message.from + "\r\nSubject: " + message.subject +
                           "\r\nDate: " + message.date + "\r\n" + message.extraHeader + "\r\n" +
                           message.body;
        SummaryPtr added;
        if (AppendMessage(mailbox, text, 757631100 + static_cast<std::int64_t>(++m_appended),
                          &added) != 1) {
            return nullptr;
        }
        return added;
    }

private:
    TestEnvironment m_environment;  // first: the data directory and settings
    std::unique_ptr<RecordingFrontEnd> m_frontEnd;
    int m_appended = 0;
};

// Installs the mail windows' commands and hooks once per test program.
inline void InstallMailWindowsOnce() {
    static bool installed = false;
    if (!installed)
        ui::InstallMailWindows();
    installed = true;
}

}  // namespace nollex::test
