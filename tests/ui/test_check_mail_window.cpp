// links: nollex_ui nollex_check nollex_net nollex_message nollex_mime nollex_store nollex_core
// File > Check Mail in the windowed program against a private Dovecot on
// 127.0.0.1: Ctrl+M stores the new mail in In, says so, and opens In with
// the first new message selected; a minimized main window shows the
// have-mail icon until it is opened again.

#include <QAction>
#include <QListView>
#include <QtTest>

#include "check/mail_check.h"
#include "core/commands.h"
#include "core/settings.h"
#include "mail_window_fixture.h"
#include "net/credential_store.h"
#include "net/passwords.h"
#include "net/transport.h"
#include "store/mailbox_tree.h"
#include "support/dovecot.h"
#include "ui/mailbox_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::DovecotServer;
using nollex::test::MailWindowEnvironment;

namespace {

// Takes the mail check from end to end: messages are delivered to a local POP server, a check
// fetches them into In, and the alerts, summaries, selection and window icon are read back. init()
// gives each test its own environment and server and points the account settings at that server,
// and cleanup() releases the connection before both are destroyed. The delivered messages are
// numbered, so a stored summary can be matched to its delivery by its subject.
std::string Message(int number) {
    return "From: Sender <sender@example.com>\r\nSubject: New " + std::to_string(number) +
           "\r\nDate: Mon, 21 Dec 2026 10:00:00 +0000\r\n\r\nBody " + std::to_string(number) +
           "\r\n";
}

}  // namespace

class CheckMailWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
    std::unique_ptr<DovecotServer> m_dovecot;

private slots:
    void initTestCase() {
        nollex::test::InstallMailWindowsOnce();
        InstallMailCheckHooks();
        // The handler drops the item number, since a check has nothing to choose from.
        RegisterCommand(Command::CheckMail, [](bool shift, int) { CheckMailCommand(shift); });
    }

    void init() {
        // QSKIP leaves init() at once and the test is not run, so both pointers stay null on this
        // path.
        if (!DovecotServer::available())
            QSKIP("needs root and dovecot-pop3d");
        m_env = std::make_unique<MailWindowEnvironment>();
        m_dovecot = std::make_unique<DovecotServer>();
        QVERIFY2(m_dovecot->start(), m_dovecot->log().c_str());
        SetCredentialBackend(CredentialBackend::FileOnly);
        QVERIFY(SetSetting(SettingId::POPAccount, m_dovecot->account()));
        QVERIFY(SetSetting(SettingId::POPPort, std::to_string(m_dovecot->port())));
        QVERIFY(SetSetting(SettingId::NetworkTimeout, "5"));
        QVERIFY(SetSetting(SettingId::Sound, "0"));
        // The first test relies on this when it looks for an In window it never opened itself.
        QVERIFY(SetSetting(SettingId::OpenInMailbox, "1"));
        // Handed over before any check runs. It is kept outside the environment, which is why
        // cleanup() clears it separately.
        SetPopPassword(m_dovecot->password());
    }

    void cleanup() {
        // Given up first, while the server at the other end still exists.
        ReleaseConnection();
        SetPopPassword("");
        m_env.reset();
        m_dovecot.reset();
    }

    void ctrlMStoresTheMailSaysSoAndOpensInAtTheFirstNewMessage() {
        // One message read before: the new ones come after it.
        MailboxPtr in = m_env->mailbox("In");
        QVERIFY(in);
        SummaryPtr old = m_env->append(*in, {});
        QVERIFY(old);
        SetState(*old, MessageState::Read);
        in.reset();
        // The test's own handle was dropped just before, so it does not keep In loaded and the
        // check has to open the mailbox again.
        UnloadAllMailboxes();
        m_dovecot->deliver(Message(1));
        m_dovecot->deliver(Message(2));

        QAction* check = m_env->mainWindow().action(Command::CheckMail);
        QVERIFY(check);
        QCOMPARE(check->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
        QTest::keyClick(&m_env->mainWindow(), Qt::Key_M, Qt::ControlModifier);

        // Read directly after the key press, without waiting: the check runs to its end inside
        // keyClick().
        QCOMPARE(m_env->frontEnd().alerts, std::vector<std::string>{"You have new mail."});
        // Both messages are gone from the server once they are stored.
        QCOMPARE(m_dovecot->messageCount(), std::size_t{0});
        in = m_env->mailbox("In");
        QVERIFY(in);
        QCOMPARE(in->summaries.size(), std::size_t{3});
        QCOMPARE(in->summaries[1]->subject, std::string("New 1"));
        QCOMPARE(in->summaries[2]->subject, std::string("New 2"));
        MailboxWindow* window = FindMailboxWindow(*in);
        QVERIFY(window);
        QModelIndexList selected = window->view().selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), 1);
        // Row 0 is the message already read, so the first of the two new ones is row 1, and it
        // alone is selected.
        QCOMPARE(selected[0].row(), 1);
        QVERIFY(!m_env->frontEnd().haveMailIconShown());

        // Again with nothing new, typed into the In window that now has the
        // keyboard: the check says so and stores nothing.
        m_env->frontEnd().alerts.clear();
        QTRY_VERIFY(QApplication::focusWidget() != nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_M, Qt::ControlModifier);
        QCOMPARE(m_env->frontEnd().alerts,
                 std::vector<std::string>{"Sorry, you don't have any new mail."});
        QCOMPARE(in->summaries.size(), std::size_t{3});
    }

    void aMinimizedMainWindowShowsTheHaveMailIconUntilOpened() {
        MainWindow& main = m_env->mainWindow();
        // Icons cannot be compared directly. This copy shares its cacheKey() with the window's
        // icon, so an equal key at the end means the same icon is back.
        const QIcon own = main.windowIcon();
        main.showMinimized();
        QTRY_VERIFY(main.isMinimized());
        m_dovecot->deliver(Message(1));
        QCOMPARE(CheckMail(CheckKind::Automatic), 1);
        QVERIFY(m_env->frontEnd().haveMailIconShown());
        QVERIFY(main.windowIcon().cacheKey() != own.cacheKey());

        main.showNormal();
        // The change of window state arrives as an event, so the icon may be put back a little
        // after showNormal() returns.
        QTRY_VERIFY(!m_env->frontEnd().haveMailIconShown());
        QCOMPARE(main.windowIcon().cacheKey(), own.cacheKey());
    }
};

QTEST_MAIN(CheckMailWindowTest)
#include "test_check_mail_window.moc"
