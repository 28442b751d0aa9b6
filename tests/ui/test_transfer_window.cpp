// links: nollex_ui nollex_check nollex_net nollex_message nollex_mime nollex_store nollex_core
// Filing from the windows: the Transfer menu on a mailbox window's selection
// (Shift copies) and on a reading window's message, Delete by menu and by
// key, the Undo label and Undo, Empty Trash, a composition window that will
// not close during a move, the menu states, and messages dropped onto a
// mailbox window and onto a mailbox of the Mailboxes window.

#include <QAction>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QtTest>

#include <QPlainTextEdit>
#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "filters/filters.h"
#include "mail_window_fixture.h"
#include "message/composition.h"
#include "store/mailbox_tree.h"
#include "store/transfer.h"
#include "ui/composition_window.h"
#include "ui/filter_windows.h"
#include "ui/mailbox_menus.h"
#include "ui/mailbox_window.h"
#include "ui/mailboxes_window.h"
#include "ui/reading_window.h"
#include "ui/transfer_commands.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;

// Most tests fill In with numbered messages, select rows in its window, run a command and compare
// the subjects left in the mailboxes. Menu states are refreshed by hand with updateMenus(), and
// settle() lets queued window work finish before the next check.
class TransferWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
    // Set by fillIn(), so it stays null in a test that does not call it. It is let go in cleanup()
    // before the environment.
    MailboxPtr m_in;

    // Subjects count from 0, so at the start "Number 2" is also row 2. Once messages have been
    // moved, row and number no longer agree.
    void fillIn(int count) {
        m_in = m_env->mailbox();
        QVERIFY(m_in);
        for (int i = 0; i < count; ++i) {
            MailWindowEnvironment::Message message;
            message.subject = "Number " + std::to_string(i);
            SummaryPtr s = m_env->append(*m_in, message);
            QVERIFY(s);
            SetState(*s, MessageState::Read);
        }
    }
    // Replaces the old selection: it is cleared once, then the rows are added one by one, since
    // the Select flag leaves other rows alone. An empty list leaves nothing selected.
    static void select(MailboxWindow& window, std::initializer_list<int> rows) {
        QItemSelectionModel* selection = window.view().selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(window.model().index(row), QItemSelectionModel::Select);
    }
    // Keeps the mailbox's own order, so comparing two lists checks the position of the messages as
    // well as which ones are there.
    static QStringList subjects(const Mailbox& mailbox) {
        QStringList list;
        for (const SummaryPtr& s : mailbox.summaries)
            list << QString::fromStdString(s->subject);
        return list;
    }
    // The Transfer menu's value for a mailbox of the data directory.
    static int transferValue(const std::string& name) {
        for (const MenuEntry& entry : MailboxMenuEntries(MenuKind::Transfer)) {
            // An entry may have no target, so the optional is tested before its name is read. The
            // command is compared too, which keeps out entries of this menu that do something
            // else. With no match the result is -1, and callers check for that before using the
            // value.
            std::optional<MenuTarget> target = MailboxMenuTarget(entry.value);
            if (entry.command == Command::TransferMenu && target && target->name == name)
                return entry.value;
        }
        return -1;
    }
    // The hook may be unset, so it is tested first. Call this after changing the selection and
    // before reading an action's text or enabled state.
    void updateMenus() {
        if (appHooks().updateCommandStates)
            appHooks().updateCommandStates();
    }
    QAction* action(Command command) { return m_env->mainWindow().action(command); }
    // Handles the events waiting now and returns; it does not wait for later ones.
    static void settle() { QCoreApplication::processEvents(); }

private slots:
    void initTestCase() {
        nollex::test::InstallMailWindowsOnce();
        InstallTransferCommands();
        InstallFilterWindows();
    }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        // A result of 1 means the mailbox was made. The menus are rebuilt afterwards so that they
        // are built with Box in place, where transferValue() can look for it.
        QCOMPARE(CreateMailboxOrFolder(dataDirectory(), "Box", CreateKind::Mailbox), 1);
        RebuildMailboxMenus();
    }
    void cleanup() {
        // The mailbox handle goes first, so that none is held here while the environment is taken
        // down.
        m_in.reset();
        m_env.reset();
    }

    void theTransferMenuMovesOrCopiesTheSelectionAndUndoBringsItBack() {
        fillIn(4);
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        select(*window, {});
        updateMenus();
        QVERIFY(!action(Command::Delete)->isEnabled());
        select(*window, {1, 2});
        updateMenus();
        QVERIFY(action(Command::Delete)->isEnabled());
        QVERIFY(m_env->mainWindow().menu(Command::TransferMenu)->isEnabled());
        QVERIFY(!action(Command::Undo)->isEnabled());

        const int box = transferValue("Box");
        QVERIFY(box >= 0);
        // The second argument stands for the Shift key. The copy leaves all four rows in In, so
        // the same rows can be selected again below for the move.
        QVERIFY(RunCommand(Command::TransferMenu, true, box));  // Shift: copy
        MailboxPtr boxMailbox = m_env->mailbox("Box");
        QCOMPARE(subjects(*boxMailbox), QStringList({"Number 1", "Number 2"}));
        QCOMPARE(window->model().rowCount(), 4);

        select(*window, {1, 2});
        QVERIFY(RunCommand(Command::TransferMenu, false, box));
        settle();
        QCOMPARE(subjects(*m_in), QStringList({"Number 0", "Number 3"}));
        QCOMPARE(window->model().rowCount(), 2);
        // The message after the moved ones is selected.
        QVERIFY(m_in->summaries[1]->selected);
        updateMenus();
        QCOMPARE(action(Command::Undo)->text(),
                 QStringLiteral("&Undo Transfer from In to Box\tCtrl+Z"));
        QVERIFY(action(Command::Undo)->isEnabled());

        QVERIFY(RunCommand(Command::Undo));
        settle();
        // Undo puts the messages back at the end, not at their old places: 0, 3 and then 1, 2.
        // That is why rows 2 and 3 are the ones expected to be selected.
        QCOMPARE(subjects(*m_in), QStringList({"Number 0", "Number 3", "Number 1", "Number 2"}));
        QCOMPARE(window->model().rowCount(), 4);
        QVERIFY(window->view().selectionModel()->isRowSelected(2, {}));
        QVERIFY(window->view().selectionModel()->isRowSelected(3, {}));
        // After the move Box held both messages twice, as copies and as moved ones. Undo takes
        // back the moved pair and leaves the copies.
        QCOMPARE(subjects(*boxMailbox), QStringList({"Number 1", "Number 2"}));  // the copies
        updateMenus();
        // There is nothing left to undo after one Undo, so the label also returns to its plain
        // text.
        QVERIFY(!action(Command::Undo)->isEnabled());
        QCOMPARE(action(Command::Undo)->text(), QString::fromStdString(GetString(Str::MenuUndo)));
    }

    void deleteGoesToTheTrashByMenuByKeyAndFromAReadingWindow() {
        fillIn(4);
        MailboxWindow* window = OpenMailboxWindow(m_in);
        select(*window, {0});
        updateMenus();
        QVERIFY(RunCommand(Command::Delete));
        MailboxPtr trash = m_env->mailbox("Trash");
        QCOMPARE(subjects(*trash), QStringList({"Number 0"}));

        // The Delete key in the list.
        settle();
        // Row 0 is now "Number 1", since "Number 0" has gone and the rows moved up.
        select(*window, {0});
        window->view().setFocus();
        QTest::keyClick(&window->view(), Qt::Key_Delete);
        QCOMPARE(subjects(*trash), QStringList({"Number 0", "Number 1"}));

        // From a reading window: the message goes without a question, and
        // its window closes.
        SummaryPtr s = m_in->summaries[0];
        // Two messages are in the Trash by now, so the first summary in In is "Number 2".
        QVERIFY(OpenMessageWindow(*s, false));
        settle();
        ReadingWindow* reading = FindReadingWindow(*s);
        QVERIFY(reading);
        // The mailbox window is open as well. The reading window must be in front for Delete to
        // act on its message.
        m_env->mainWindow().bringToFront(reading);
        // Alerts are counted before and after, so the check does not depend on how many earlier
        // steps raised.
        std::size_t alerts = m_env->frontEnd().alerts.size();
        QVERIFY(RunCommand(Command::Delete));
        settle();
        QCOMPARE(m_env->frontEnd().alerts.size(), alerts);
        QCOMPARE(subjects(*trash), QStringList({"Number 0", "Number 1", "Number 2"}));
        QVERIFY(!FindReadingWindow(*s));

        // Empty Trash.
        QVERIFY(RunCommand(Command::EmptyTrash));
        // `trash` was fetched before the command, so this also shows that emptying works on the
        // mailbox object already in use.
        QVERIFY(trash->summaries.empty());
    }

    void aCompositionThatWillNotCloseStaysInOut() {
        std::unique_ptr<Composition> made = CreateComposition({.to = "bob@example.org"});
        QVERIFY(made);
        made->subjectField = "Draft";
        QCOMPARE(SaveComposition(*made, ForQueueing::No), 1);
        // Taken before the composition is moved into its window, because `made` is empty from then
        // on.
        SummaryPtr draft = made->lockSummary();
        QVERIFY(draft);
        auto* composition = new CompositionWindow(std::move(made), false);
        composition->showWindow();
        settle();
        // Marks the composition as having unsaved changes, which makes closing it ask a question.
        composition->composition().changed = true;

        MailboxPtr out = m_env->mailbox("Out");
        MailboxWindow* window = OpenMailboxWindow(out);
        QVERIFY(window);
        settle();
        // The row is looked up from the summary, so the test does not rely on where the draft
        // stands in Out.
        select(*window, {window->model().rowOf(*draft)});
        m_env->frontEnd().answers = {1};  // "Save changes?": Cancel
        std::size_t alerts = m_env->frontEnd().alerts.size();
        TransferFromFrontWindow(dataDirectory(), "Box", false);
        settle();
        QCOMPARE(draft->mailbox, out.get());
        QCOMPARE(FindCompositionWindow(*draft), composition);
        QVERIFY(m_env->mailbox("Box")->summaries.empty());
        // Two alerts are expected: the question about saving, answered with Cancel, and then one
        // that names the mailbox 'Out', where the draft stays.
        QCOMPARE(m_env->frontEnd().alerts.size(), alerts + 2);
        QVERIFY(QString::fromStdString(m_env->frontEnd().alerts.back()).contains("'Out'"));
        // Clears the mark set by hand above, so that the window has no unsaved changes when the
        // environment is taken down.
        composition->composition().changed = false;
    }

    void filterMessagesFilesTheSelectionAndReportsIt() {
        fillIn(3);
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        FilterRule rule;
        rule.applies = FilterManual;
        // The text is in lower case while the subject is "Number 1", so the rule matches only if
        // case is ignored. Of the two selected messages, "Number 0" does not match and stays in
        // In.
        rule.tests[0] = {"Subject:", FilterVerb::Contains, "number 1"};
        rule.transfer = FilterTransfer::Move;
        rule.destination = FilterDestinationFor(dataDirectory(), "Box");
        // The rules go straight into the shared list, with no filter file written. `loaded` is set
        // with them so that the list counts as already read.
        filterList().rules = {rule};
        filterList().loaded = true;
        (void)SetSetting(SettingId::OpenInMailbox, "0");
        select(*window, {0, 1});
        updateMenus();
        QVERIFY(action(Command::FilterMessages)->isEnabled());
        QVERIFY(RunCommand(Command::FilterMessages));
        settle();
        QCOMPARE(subjects(*m_in), QStringList({"Number 0", "Number 2"}));
        QCOMPARE(subjects(*m_env->mailbox("Box")), QStringList({"Number 1"}));
        FilterReportWindow* report = FindFilterReportWindow();
        QVERIFY(report);
        QCOMPARE(report->title(), std::string("Filter Report"));
        // Only the end of the report is compared; what comes before this sentence is left open.
        QVERIFY(report->text()->toPlainText().endsWith(
            " Messages have been filtered into the following mailboxes:\n\n    Box\n"));
        // The list is shared by the whole program, so the rule is dropped here and does not reach
        // the next test.
        DiscardFilters();
    }

    void droppedMessagesMoveAndWithShiftCopy() {
        fillIn(3);
        MailboxWindow* source = OpenMailboxWindow(m_in);
        MailboxPtr box = m_env->mailbox("Box");
        MailboxWindow* target = OpenMailboxWindow(box);
        QVERIFY(source && target);
        settle();
        select(*source, {0});
        QMimeData data;
        // The data carries the path of In's table of contents, not the messages. The same object
        // serves all the drops below, and the selection in the source window decides which
        // messages go.
        data.setData(MessageDragFormat(), QByteArray::fromStdString(m_in->tocPath));
        QWidget* viewport = target->view().viewport();
        auto drop = [&](Qt::KeyboardModifiers modifiers) {
            // Sent straight to the viewport, where an item view gets its drag events, so no mouse
            // drag is needed. The enter event comes first because Qt delivers a drop only to a
            // widget that accepted the drag. The point just has to lie inside the viewport.
            QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, &data,
                                  Qt::LeftButton, modifiers);
            QApplication::sendEvent(viewport, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent event(QPointF(5, 5), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                             modifiers);
            QApplication::sendEvent(viewport, &event);
            settle();
        };
        drop(Qt::ShiftModifier);
        QCOMPARE(subjects(*box), QStringList({"Number 0"}));
        QCOMPARE(m_in->summaries.size(), std::size_t{3});
        // Row 0 is still "Number 0", as the copy took nothing out of In. Moving it now gives Box
        // the same subject twice, which shows that duplicates are kept.
        select(*source, {0});
        drop(Qt::NoModifier);
        QCOMPARE(subjects(*box), QStringList({"Number 0", "Number 0"}));
        QCOMPARE(subjects(*m_in), QStringList({"Number 1", "Number 2"}));

        // A mailbox's own window takes no drop of its own messages.
        QDragEnterEvent own(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(source->view().viewport(), &own);
        QVERIFY(!own.isAccepted());

        // Onto the Trash entry of the Mailboxes window: deleted.
        auto* mailboxes = new MailboxesWindow;
        m_env->mainWindow().addDocumentWindow(mailboxes);
        settle();
        QListWidget* list = mailboxes->list(MailboxesWindow::Left);
        int trashRow = -1;
        for (int row = 0; row < list->count(); ++row) {
            // A row may have no entry, so the pointer is tested before its name is read.
            const MapEntry* entry = mailboxes->entryAtRow(MailboxesWindow::Left, row);
            if (entry && entry->name == "Trash")
                trashRow = row;
        }
        QVERIFY(trashRow >= 0);
        // visualItemRect() gives viewport coordinates, the ones the events need. Here the point
        // matters, because the row under it chooses the mailbox.
        QPoint at = list->visualItemRect(list->item(trashRow)).center();
        // In holds "Number 1" and "Number 2" by now, so row 1 is "Number 2", the one expected in
        // the Trash.
        select(*source, {1});
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent event(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
        settle();
        QCOMPARE(subjects(*m_in), QStringList({"Number 1"}));
        QCOMPARE(subjects(*m_env->mailbox("Trash")), QStringList({"Number 2"}));
    }
};

// Widgets and their views need a QApplication, which this makes before the test object.
QTEST_MAIN(TransferWindowTest)
#include "test_transfer_window.moc"
