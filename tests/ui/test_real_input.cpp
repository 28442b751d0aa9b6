// links: nollex_ui nollex_core
// Real keyboard input: a private X server (Xvfb) and xdotool typing at it.
// The offscreen platform delivers test keys synchronously, so only a real
// server shows that an Escape typed while a long operation pumps is seen by
// PumpMessages exactly once and never reaches the window. Skips when Xvfb
// or xdotool is missing.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <cstdlib>
#include <string>

#include "core/notify.h"
#include "ui/qt_front_end.h"
#include "ui_test_helpers.h"

namespace {

// An Xvfb of our own; it picks a free display number and tells us which.
class XServer {
public:
    XServer() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        std::string fd = std::to_string(pipeFds[1]);
        m_pid = fork();
        if (m_pid == 0) {
            close(pipeFds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "800x600x24", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        if (m_pid < 0) {
            close(pipeFds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        pollfd ready{pipeFds[0], POLLIN, 0};
        while (poll(&ready, 1, 10000) > 0) {
            char c;
            if (read(pipeFds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(pipeFds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~XServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    [[nodiscard]] const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

class KeyRecorder : public QLineEdit {
public:
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape)
            ++escapes;
        QLineEdit::keyPressEvent(event);
    }
};

}  // namespace

class RealInputTest : public QObject {
    Q_OBJECT

public:
    explicit RealInputTest(bool haveServer) : m_haveServer(haveServer) {}

private slots:
    void init() {
        if (!m_haveServer)
            QSKIP("Xvfb is not installed or did not start");
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed");
        m_env = std::make_unique<nollex::test::QtTestEnvironment>();
        m_field = std::make_unique<KeyRecorder>();
        m_field->resize(300, 40);
        m_field->show();
        m_field->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_field.get()));
        m_field->setFocus();
    }
    void cleanup() {
        m_field.reset();
        m_env.reset();
    }

    void escapeTypedDuringAPumpIsSeenOnce() {
        QProcess typist;
        typist.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(typist.waitForStarted());
        // The operation keeps pumping, as a network wait does, until the
        // typist is done and the server has had time to deliver.
        int seen = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && (seen == 0 || typist.state() != QProcess::NotRunning)) {
            if (nollex::PumpMessages(false))
                ++seen;
            usleep(1000);
        }
        QCOMPARE(typist.exitCode(), 0);
        // A second report would come within this time if the key were seen twice.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300) {
            if (nollex::PumpMessages(true))
                ++seen;
            usleep(1000);
        }
        QCOMPARE(seen, 1);
        QCOMPARE(m_field->escapes, 0);
    }

    void otherKeysReachTheWindowDuringAPump() {
        QProcess typist;
        typist.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("mail")});
        QVERIFY(typist.waitForStarted());
        bool cancelled = false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && m_field->text() != QStringLiteral("mail")) {
            cancelled |= nollex::PumpMessages(false);
            usleep(1000);
        }
        typist.waitForFinished();
        QCOMPARE(m_field->text(), QStringLiteral("mail"));
        QVERIFY(!cancelled);
    }

    void escapeOutsideAPumpReachesTheWindow() {
        QProcess typist;
        typist.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(typist.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && m_field->escapes == 0) {
            (void)m_env->frontEnd().dispatchOneEvent();
            usleep(1000);
        }
        typist.waitForFinished();
        QCOMPARE(m_field->escapes, 1);
    }

private:
    bool m_haveServer;
    std::unique_ptr<nollex::test::QtTestEnvironment> m_env;
    std::unique_ptr<KeyRecorder> m_field;
};

// On a real X display the toolkit talks to the session bus, and the bus
// library keeps one buffer until the process ends; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    XServer server;
    bool haveServer = !server.display().empty();
    if (haveServer) {
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int status = 0;
    {
        QApplication application(argc, argv);
        RealInputTest test(haveServer);
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "test_real_input.moc"
