// links: nollex_ui nollex_net nollex_message nollex_mime nollex_store nollex_core
// A second start on the same mail directory hands its mailto: links to the
// running program: each becomes a new message there. The socket is the
// owner's alone, a peer that sends too much or never finishes is dropped,
// and with no program listening the hand-over fails at once.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QMdiSubWindow>
#include <QtTest>
#include <cstring>
#include <future>

#include "core/directories.h"
#include "mail_window_fixture.h"
#include "ui/composition_commands.h"
#include "ui/composition_window.h"
#include "ui/instance_link.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;

class InstanceLinkTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
    std::unique_ptr<InstanceListener> m_listener;
    std::string m_path;

    std::vector<std::string> compositionRecipients() {
        std::vector<std::string> to;
        for (QMdiSubWindow* frame : m_env->mainWindow().mdiArea()->subWindowList()) {
            if (auto* window = qobject_cast<CompositionWindow*>(frame->widget()))
                to.push_back(window->composition().toField);
        }
        return to;
    }

    // The hand-over blocks as a second program would, so it runs beside
    // the event loop that serves it.
    bool handOver(const std::vector<std::string>& urls) {
        auto done = std::async(std::launch::async,
                               [this, urls] { return HandOverToRunningProgram(m_path, urls); });
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
        return done.get();
    }

private slots:
    void initTestCase() {
        test::InstallMailWindowsOnce();
        InstallCompositionWindows();
    }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        m_path = InstanceSocketPath(dataDirectory());
        QVERIFY(!m_path.empty());
        m_listener = std::make_unique<InstanceListener>();
        QVERIFY(m_listener->listen(m_path));
    }
    void cleanup() {
        m_listener.reset();
        m_env.reset();
    }

    void linksBecomeNewMessages() {
        QVERIFY(handOver(
            {"mailto:joe@example.com?subject=Hi", "MAILTO:ann@example.org", "not a link"}));
        std::vector<std::string> to = compositionRecipients();
        std::sort(to.begin(), to.end());
        QCOMPARE(to, (std::vector<std::string>{"ann@example.org", "joe@example.com"}));
        // Without links the running program only comes to the front.
        QVERIFY(handOver({}));
        QCOMPARE(compositionRecipients().size(), std::size_t{2});
    }

    void socketIsTheOwnersAlone() {
        struct stat status = {};
        QCOMPARE(stat(m_path.c_str(), &status), 0);
        QVERIFY(S_ISSOCK(status.st_mode));
        QCOMPARE(status.st_mode & 077, 0u);
    }

    // A line break inside a link cannot smuggle a second request line.
    void aLinkWithALineBreakIsNotSent() {
        QVERIFY(handOver({"mailto:a@example.com\nmailto:b@example.com"}));
        QVERIFY(compositionRecipients().empty());
    }

    void aFloodingPeerIsDroppedAndTheNextOneServed() {
        QLocalSocket flood;
        flood.connectToServer(QString::fromStdString(m_path));
        QVERIFY(flood.waitForConnected(5000));
        flood.write(QByteArray(300 * 1024, 'x'));
        QTRY_COMPARE(flood.state(), QLocalSocket::UnconnectedState);
        QVERIFY(compositionRecipients().empty());
        QVERIFY(handOver({"mailto:joe@example.com"}));
        QCOMPARE(compositionRecipients(), (std::vector<std::string>{"joe@example.com"}));
    }

    void withNoProgramListeningTheHandOverFails() {
        m_listener.reset();
        QVERIFY(!handOver({"mailto:joe@example.com"}));
        // A socket file a crashed program left is replaced by the next one.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
        QVERIFY(!handOver({"mailto:joe@example.com"}));
        m_listener = std::make_unique<InstanceListener>();
        QVERIFY(m_listener->listen(m_path));
        QVERIFY(handOver({"mailto:joe@example.com"}));
    }

    void aPathTooLongForASocketGivesNoHandOver() {
        QVERIFY(InstanceSocketPath("/" + std::string(200, 'd') + "/").empty());
        QVERIFY(!HandOverToRunningProgram("", {"mailto:joe@example.com"}));
    }
};

QTEST_MAIN(InstanceLinkTest)
#include "test_instance_link.moc"
