// links: nollex_ui nollex_nicknames nollex_check nollex_net nollex_message nollex_mime nollex_store
// nollex_core Answering from the windows: Reply, Reply to All by the toolbar's button and Forward
// on a mailbox window's selection open composition windows built from the message; the recipient
// submenus list the recipient list and Reply To answers to the chosen name; Finish Nickname and
// Insert Recipient in the To field; the menu states.

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QtTest>

#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "mail_window_fixture.h"
#include "message/composition.h"
#include "nicknames/nicknames.h"
#include "ui/answer_commands.h"
#include "ui/composition_commands.h"
#include "ui/composition_window.h"
#include "ui/mailbox_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;

// Each test runs the menu commands through RunCommand and reads the result back from the fields of
// the composition window that comes to the front. The commands are installed once for the whole
// run, while init() makes a fresh environment for each test and resets the nickname database and
// the recipient list, which are reached through global functions and outlive a single test.
// Commands work on the front window and its selection, so a test brings the mailbox window forward
// and selects rows before it runs one, and calls updateMenus() before it reads whether an action
// is enabled.
class AnswerWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;

    // Does nothing when no hook is installed; the enabled flags read afterwards would then be
    // whatever they were before.
    void updateMenus() {
        if (appHooks().updateCommandStates)
            appHooks().updateCommandStates();
    }
    QAction* action(Command command) { return m_env->mainWindow().action(command); }
    // Clears first, so the rows given become the whole selection and an empty list leaves nothing
    // selected. Rows count from 0, and the Select flag adds to what is selected, which lets the
    // loop build up several rows.
    static void select(MailboxWindow& window, std::initializer_list<int> rows) {
        QItemSelectionModel* selection = window.view().selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(window.model().index(row), QItemSelectionModel::Select);
    }
    // Null when no window is in front or the front one is of another kind, so callers check the
    // result before they use it.
    CompositionWindow* frontComposition() {
        return qobject_cast<CompositionWindow*>(m_env->mainWindow().frontWindow());
    }
    static std::string text(QLineEdit* field) { return field->text().toStdString(); }

private slots:
    void initTestCase() {
        nollex::test::InstallMailWindowsOnce();
        InstallCompositionWindows();
        InstallAnswerCommands();
    }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        QVERIFY(SetSetting(SettingId::ReturnAddress, "me@example.org"));
        // Comes after the environment is made, because the database is reset on the data directory
        // in force at this moment.
        ResetNicknameDatabase(dataDirectory());
        recipientList().Clear();
    }
    void cleanup() {
        recipientList().Clear();
        m_env.reset();
    }

    void replyForwardAndTheMenuStates() {
        MailboxPtr in = m_env->mailbox();
        MailWindowEnvironment::Message message;
        // The sender Joe and the subject Hello expected below are not set here; they come from the
        // fixture's default message.
        message.extraHeader =
            "To: me@example.org, ann@example.org\r\nCc: bob@example.org\r\n"
            "Message-ID: <m1@example.com>\r\n";
        message.body = "First line.\r\n";
        SummaryPtr source = m_env->append(*in, message);
        QVERIFY(source);
        SetState(*source, MessageState::Read);
        MailboxWindow* window = OpenMailboxWindow(in);
        QVERIFY(window);
        select(*window, {});
        updateMenus();
        QVERIFY(!action(Command::Reply)->isEnabled());
        QVERIFY(!action(Command::Forward)->isEnabled());
        select(*window, {0});
        updateMenus();
        QVERIFY(action(Command::Reply)->isEnabled());
        QVERIFY(action(Command::Redirect)->isEnabled());
        QVERIFY(action(Command::SendAgain)->isEnabled());

        // With 0 a plain Reply goes to the sender alone, and the same value makes the shifted
        // Reply further down go to everybody.
        QVERIFY(SetSetting(SettingId::ReplyToAll, "0"));
        QVERIFY(RunCommand(Command::Reply, false, 0));
        CompositionWindow* reply = frontComposition();
        QVERIFY(reply);
        QCOMPARE(text(reply->field(Field::To)), std::string("Joe <joe@example.com>"));
        QCOMPARE(text(reply->field(Field::Subject)), std::string("Re: Hello"));
        QCOMPARE(reply->composition().inReplyTo, std::string("<m1@example.com>"));
        QVERIFY(reply->bodyView()->toPlainText().contains(">First line."));
        QCOMPARE(source->state, MessageState::Read);  // answered only once queued
        // The front window is a composition now: Reply is gray, Forward is not.
        updateMenus();
        QVERIFY(!action(Command::Reply)->isEnabled());
        QVERIFY(action(Command::Forward)->isEnabled());
        // Queuing marks the source as answered: its state is still Read before this call and
        // Replied after it.
        reply->queue(false);
        QCOMPARE(source->state, MessageState::Replied);

        // Shift inverts ReplyToAll: to all, own address left out.
        m_env->mainWindow().bringToFront(window);
        select(*window, {0});
        QVERIFY(RunCommand(Command::Reply, true, 0));
        CompositionWindow* all = frontComposition();
        QVERIFY(all);
        QCOMPARE(text(all->field(Field::To)),
                 std::string("Joe <joe@example.com>, ann@example.org"));
        QCOMPARE(text(all->field(Field::Cc)), std::string("bob@example.org"));
        all->closeWithoutAsking();

        m_env->mainWindow().bringToFront(window);
        select(*window, {0});
        QVERIFY(RunCommand(Command::Forward, false, 0));
        CompositionWindow* forward = frontComposition();
        QVERIFY(forward);
        // A forwarded message has no recipient yet, and its subject is taken over without a
        // prefix.
        QCOMPARE(text(forward->field(Field::To)), std::string());
        QCOMPARE(text(forward->field(Field::Subject)), std::string("Hello"));
        forward->closeWithoutAsking();
    }

    void recipientMenusFinishNicknameAndInsertRecipient() {
        NicknameDatabase& database = nicknameDatabase();
        (void)database.CheckFiles();
        // Both names begin with "jo" but only this one with "joh", which the completion cases
        // below rest on. It stands for two addresses, so expanding it must put a list in its
        // place.
        QVERIFY(database.Add("johnny", "john@example.org, jr@example.org"));
        QVERIFY(database.Add("joan", "joan@example.org"));
        QCOMPARE(database.Save(), 1);
        QCOMPARE(recipientList().Add("zed@example.org"), 1);
        QCOMPARE(recipientList().Add("alice@example.org"), 1);
        appHooks().rebuildRecipientMenus();
        QMenu* replyTo = m_env->mainWindow().menu(Command::ReplyTo);
        QVERIFY(replyTo);
        QStringList names;
        for (QAction* item : replyTo->actions()) {
            if (!item->text().isEmpty())
                names << item->text();
        }
        // The order differs from the order of adding: alice is item 1 and zed item 2, the numbers
        // passed to the commands below.
        QCOMPARE(names, QStringList({"alice@example.org", "zed@example.org"}));

        // Reply To answers to the chosen name.
        MailboxPtr in = m_env->mailbox();
        SummaryPtr source = m_env->append(*in, {});
        QVERIFY(source);
        MailboxWindow* window = OpenMailboxWindow(in);
        select(*window, {0});
        QVERIFY(RunCommand(Command::ReplyTo, false, 2));
        CompositionWindow* reply = frontComposition();
        QVERIFY(reply);
        QCOMPARE(text(reply->field(Field::To)), std::string("zed@example.org"));

        // In the To field: Insert Recipient adds a comma after an address;
        // Finish Nickname completes, and with Shift expands.
        QLineEdit* to = reply->field(Field::To);
        to->setFocus();
        // A field has the keyboard focus only in an active window, and the commands that follow
        // work on the focused field.
        QVERIFY(QTest::qWaitForWindowActive(&m_env->mainWindow()));
        to->setCursorPosition(to->text().size());
        updateMenus();
        QVERIFY(action(Command::FinishNickname)->isEnabled());
        QVERIFY(RunCommand(Command::InsertRecipient, false, 1));
        QCOMPARE(text(to), std::string("zed@example.org, alice@example.org"));
        // Only the piece after the last comma is completed: "joh" becomes "johnny" and "x@y"
        // stays.
        to->setText("x@y, joh");
        to->setCursorPosition(to->text().size());
        QVERIFY(RunCommand(Command::FinishNickname, false, 0));
        QCOMPARE(text(to), std::string("x@y, johnny"));
        to->setText("x@y, jo");
        to->setCursorPosition(to->text().size());
        // The count runs on through the test, so the one expected beep is measured as a
        // difference.
        const int beeps = m_env->frontEnd().beeps;
        QVERIFY(RunCommand(Command::FinishNickname, false, 0));
        QCOMPARE(text(to), std::string("x@y, jo"));  // johnny and joan share nothing more
        QCOMPARE(m_env->frontEnd().beeps, beeps + 1);
        // "johnn" fits one nickname only, so Shift completes and expands it in one step.
        to->setText("x@y, johnn");
        to->setCursorPosition(to->text().size());
        QVERIFY(RunCommand(Command::FinishNickname, true, 0));
        QCOMPARE(text(to), std::string("x@y, john@example.org, jr@example.org"));
        reply->closeWithoutAsking();

        // Remove Recipient takes the name off the list and its menus.
        QVERIFY(RunCommand(Command::RemoveRecipient, false, 1));
        // Item 1 was alice, so zed alone remains.
        QCOMPARE(recipientList().names(), std::vector<std::string>({"zed@example.org"}));
    }
};

QTEST_MAIN(AnswerWindowTest)
#include "test_answer_window.moc"
