// links: nollex_ui nollex_store nollex_core
// The command set as the program wires it (the hooks of src/app, compiled in
// here): a table of window kinds against the menu items, each item's state
// checked against the rules; the Edit items following the focused field;
// no item enabled that nothing carries out; and every enabled item of the
// menus, chosen in turn, doing something the user can see.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>
#include <map>
#include <set>

#include "app/hooks.cpp"
#include "app/window_hooks.cpp"
#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "ui/alert_dialog.h"
#include "ui/command_states.h"
#include "ui/composition_window.h"
#include "ui/help_window.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/menu_table.h"
#include "ui/reading_window.h"
#include "ui/text_window.h"
#include "ui_test_helpers.h"

using namespace nollex;
using namespace nollex::ui;

namespace {

// The situations of the table: which window is in front.
enum class Front {
    None,
    Mailbox,
    // In holds the one received message that initTestCase() stores, and it is selected.
    MailboxSelection,
    // The selected message is in the state Sendable, so the items for queued mail apply here and
    // those for answering do not.
    OutSelection,
    Reading,
    Composition,
    Signature,
    Trace,
    TextFile
};

// One row of the table. A situation missing from the set is a claim too: the item must be gray
// there.
struct Rule {
    Command command;
    std::set<Front> enabled;  // where the rules enable it (if something carries it out)
};

// The table is built on the first call and kept. Commands without a row are not checked against
// it. As an example, Reply lists MailboxSelection and Reading, so it must be gray for a selection
// in Out, while Forward lists OutSelection as well and must be enabled there.
const std::vector<Rule>& Rules() {
    using F = Front;
    static const std::vector<Rule> rules = {
        {Command::Close,
         {F::Mailbox, F::MailboxSelection, F::OutSelection, F::Reading, F::Composition,
          F::Signature, F::Trace, F::TextFile}},
        {Command::SaveAs,
         {F::MailboxSelection, F::OutSelection, F::Reading, F::Composition, F::Signature, F::Trace,
          F::TextFile}},
        // The text windows here are empty: nothing to print.
        {Command::Print, {F::MailboxSelection, F::OutSelection, F::Reading, F::Composition}},
        {Command::SortMenu, {F::Mailbox, F::MailboxSelection, F::OutSelection}},
        {Command::SelectAll,
         {F::Mailbox, F::MailboxSelection, F::OutSelection, F::Reading, F::Composition,
          F::Signature, F::Trace, F::TextFile}},
        {Command::Reply, {F::MailboxSelection, F::Reading}},
        {Command::Redirect, {F::MailboxSelection, F::Reading}},
        {Command::SetStatusMenu, {F::MailboxSelection, F::Reading}},
        {Command::Forward, {F::MailboxSelection, F::OutSelection, F::Reading, F::Composition}},
        {Command::SendAgain, {F::MailboxSelection, F::OutSelection, F::Reading, F::Composition}},
        {Command::Delete, {F::MailboxSelection, F::OutSelection, F::Reading, F::Composition}},
        {Command::TransferMenu, {F::MailboxSelection, F::OutSelection, F::Reading, F::Composition}},
        {Command::FilterMessages,
         {F::MailboxSelection, F::OutSelection, F::Reading, F::Composition}},
        {Command::MakeNickname, {F::MailboxSelection, F::OutSelection, F::Reading, F::Composition}},
        {Command::SendImmediately, {F::OutSelection, F::Composition}},
        {Command::ChangeQueueing, {F::OutSelection, F::Composition}},
        {Command::AttachDocument, {F::Composition}},
        // Arranging needs a window (Arrange Icons a minimized one).
        {Command::Cascade,
         {F::Mailbox, F::MailboxSelection, F::OutSelection, F::Reading, F::Composition,
          F::Signature, F::Trace, F::TextFile}},
        {Command::ArrangeIcons, {}},
        // Always there, whatever the front window.
        {Command::NewTextFile,
         {F::None, F::Mailbox, F::MailboxSelection, F::OutSelection, F::Reading, F::Composition,
          F::Signature, F::Trace, F::TextFile}},
        {Command::Configuration,
         {F::None, F::Mailbox, F::MailboxSelection, F::OutSelection, F::Reading, F::Composition,
          F::Signature, F::Trace, F::TextFile}},
        {Command::Contents,
         {F::None, F::Mailbox, F::MailboxSelection, F::OutSelection, F::Reading, F::Composition,
          F::Signature, F::Trace, F::TextFile}},
    };
    return rules;
}

// Whether anything carries the item out (for a submenu, one of its items).
bool CarriedOut(Command command) {
    // Held in a std::function, captured by reference, so that the lambda can call itself for
    // nested menus.
    std::function<bool(std::span<const MenuItem>)> any = [&](std::span<const MenuItem> items) {
        for (const MenuItem& item : items) {
            if (item.command == command) {
                if (item.submenu.empty())
                    return HasCommand(command);
                // The title of a submenu has no handler of its own. It counts as carried out as
                // soon as one of its direct children has a handler.
                for (const MenuItem& child : item.submenu) {
                    if (!child.separator() && HasCommand(child.command))
                        return true;
                }
                // The title was found and none of its children has a handler, so searching the
                // other menus would be of no use.
                return false;
            }
            if (any(item.submenu))
                return true;
        }
        return false;
    };
    // A command that is in no menu gives false, even if a handler is registered for it.
    return any(MenuBar());
}

// Every leaf item of the menus, with its action.
void LeafActions(QMenu* menu, std::vector<QAction*>& out) {
    // Walks depth first in menu order, so menus in the same state give the same positions. The
    // test that tries every item depends on this, because it finds an item again by its index.
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        if (action->menu()) {
            // A grayed submenu cannot be opened: its items are out of reach.
            if (action->isEnabled())
                LeafActions(action->menu(), out);
        } else {
            // Gray leaves are collected too; the caller tests isEnabled() when an item's turn
            // comes.
            out.push_back(action);
        }
    }
}

}  // namespace

// One main window serves the whole run. arrange() closes what the last check left behind and sets
// up one situation of Front, after which the actions are compared with Rules(), or triggered one
// at a time with a Snapshot() before and after. The two stored messages stay in In and Out from
// test to test, so a command that would move or remove them for good would spoil the later
// arrangements.
class CommandStatesTest : public QObject {
    Q_OBJECT

private:
    // Dereferences the front end's pointer, so it may be called only after initTestCase() has run
    // createMainWindow().
    MainWindow& main() { return *m_env->frontEnd().mainWindow(); }

    void closeAll() {
        // subWindowList() returns a list of its own, so frames can be deleted while the loop walks
        // it.
        for (QMdiSubWindow* frame : main().mdiArea()->subWindowList()) {
            // Deleting the frame also deletes the document inside it. The flag is cleared first,
            // so that no document counts as unsaved when it goes.
            if (auto* document = qobject_cast<DocumentWindow*>(frame->widget()))
                document->setModified(false);
            delete frame;
        }
        // Handled separately, because the loop above reaches only the frames in the MDI area.
        if (HelpWindow* help = CurrentHelpWindow())
            delete help;
        // Lets the events caused by the deletions run before the next situation is built.
        QApplication::processEvents();
    }

    // Opened by name on each call, so the test class holds no mailbox handle from one test to the
    // next.
    MailboxPtr in() { return OpenMailbox(dataDirectory(), "In", OpenScope::Full); }
    MailboxPtr out() { return OpenMailbox(dataDirectory(), "Out", OpenScope::Full); }

    // QVERIFY in a helper returns from the helper only. A failure here is recorded, but the
    // calling test goes on with whatever window is in front.
    void arrange(Front front) {
        closeAll();
        switch (front) {
            case Front::None:
                break;
            case Front::Mailbox:
            case Front::MailboxSelection: {
                MailboxWindow* window = OpenMailboxWindow(in());
                QVERIFY(window);
                // Both cases start from no selection, whatever opening the window may have
                // selected.
                window->view().clearSelection();
                if (front == Front::MailboxSelection)
                    window->view().selectAll();
                break;
            }
            case Front::OutSelection: {
                MailboxWindow* window = OpenMailboxWindow(out());
                QVERIFY(window);
                window->view().selectAll();
                break;
            }
            case Front::Reading:
                // Needs a message in In, since front() on an empty list is undefined;
                // initTestCase() stores one.
                QVERIFY(OpenMessageWindow(*in()->summaries.front(), false));
                break;
            case Front::Composition:
                QVERIFY(OpenNewComposition({}));
                break;
            case Front::Signature:
                QVERIFY(OpenSignatureWindow(1));
                break;
            case Front::Trace:
                m_env->frontEnd().openTraceWindow();
                break;
            case Front::TextFile:
                QVERIFY(OpenTextFile(std::string()));
                break;
        }
        main().activateWindow();
        // The Edit items follow the focused field, and there is one only while the window is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(&main()));
        // Comes last, so that the states are worked out for the final front window and focus.
        appHooks().updateCommandStates();
    }

private slots:
    void initTestCase() {
        m_env = std::make_unique<test::QtTestEnvironment>();
        // Not a first start: no Configuration dialog over the tests.
        SetSetting(SettingId::POPAccount, "fred@pop.example.com");
        // The order matters: the calls through appHooks() further down need these hooks, and the
        // window commands are installed only once the main window exists.
        app::InstallSubsystemHooks();
        app::InstallWindowHooks();
        m_env->frontEnd().createMainWindow();
        app::InstallWindowCommands();
        appHooks().scanMailboxTree();
        appHooks().rebuildMailboxMenus();
        IndexItems(MenuBar());
        main().resize(900, 700);
        main().show();
        QVERIFY(QTest::qWaitForWindowExposed(&main()));

        const std::string received =
            "From: Joe <joe@example.com>\r\nSubject: Hello\r\nDate: Mon, 3 Jan 1994 21:05:00 "
            "+0000\r\n\r\nHello there.\r\n";
        // Used for both messages, but only the second result is needed, to set its state.
        SummaryPtr added;
        QCOMPARE(AppendMessage(*in(), received, 757631100, &added), 1);
        const std::string outgoing =
            "To: ann@example.org\r\nFrom: fred@pop.example.com\r\n"
            "Subject: Queued\r\n\r\nText.\r\n";
        QCOMPARE(AppendMessage(*out(), outgoing, 757631200, &added), 1);
        // Without this state, the Out situation would not stand for a message waiting to be sent,
        // which the rules for SendImmediately and ChangeQueueing assume.
        SetState(*added, MessageState::Sendable);
    }
    void cleanupTestCase() {
        // The windows go before the mailboxes they show, and the environment goes last.
        closeAll();
        UnloadAllMailboxes();
        m_env.reset();
    }

    void eachItemFollowsTheFrontWindow_data() {
        // The enumerator travels as an int, a type that QFETCH handles without any registration,
        // and is cast back in the test.
        QTest::addColumn<int>("front");
        QTest::newRow("no window") << int(Front::None);
        QTest::newRow("mailbox") << int(Front::Mailbox);
        QTest::newRow("mailbox with selection") << int(Front::MailboxSelection);
        QTest::newRow("Out with a sendable message") << int(Front::OutSelection);
        QTest::newRow("reading") << int(Front::Reading);
        QTest::newRow("composition") << int(Front::Composition);
        QTest::newRow("signature") << int(Front::Signature);
        QTest::newRow("trace") << int(Front::Trace);
        QTest::newRow("text file") << int(Front::TextFile);
    }
    void eachItemFollowsTheFrontWindow() {
        QFETCH(int, front);
        arrange(static_cast<Front>(front));
        for (const Rule& rule : Rules()) {
            // Both conditions must hold. An item that nothing carries out is therefore expected to
            // be gray everywhere, even in the situations its row lists.
            const bool expected =
                rule.enabled.count(static_cast<Front>(front)) > 0 && CarriedOut(rule.command);
            QAction* action = main().action(rule.command);
            QVERIFY(action);
            QVERIFY2(action->isEnabled() == expected,
                     qPrintable(action->text() +
                                (expected ? " should be enabled" : " should be grayed")));
        }
    }

    void everyEnabledItemDoesSomethingVisible() {
        // Items that would leave the program, go to the network or change
        // every mailbox are tried by their own tests.
        // Sorting one message changes nothing to see; the mailbox window's
        // tests sort real lists.
        const std::set<Command> elsewhere = {
            Command::Exit, Command::CheckMail, Command::SendQueuedMessages, Command::ChangePassword,
            Command::CompactMailboxes, Command::EmptyTrash, Command::ForgetPassword, Command::Close,
            Command::SortByStatus, Command::SortByPriority, Command::SortBySender,
            Command::SortByDate, Command::SortBySubject, Command::Cascade, Command::Tile,
            Command::ArrangeIcons,
            // A no-op while the caret is in sight;
            // tested below with one out of sight.
            Command::ShowInsertionPoint,
            // With no filters there is nothing to apply; the filters' tests run real ones.
            Command::FilterMessages,
            // With no nicknames there is nothing to finish; the nickname tests finish real ones.
            Command::FinishNickname};
        // These four cover no window, a list, a composition with its fields, and a plain editor.
        for (Front front : {Front::None, Front::Mailbox, Front::Composition, Front::TextFile}) {
            arrange(front);
            // This first pass only tells how many items there are to try. The actions triggered
            // later are collected anew, since menus may be rebuilt between two items.
            std::vector<QAction*> leaves;
            for (QAction* top : main().menuBar()->actions()) {
                if (top->isEnabled())
                    LeafActions(top->menu(), leaves);
            }
            QStringList tried;
            for (int i = 0; i < static_cast<int>(leaves.size()); ++i) {
                // The item before may have opened, closed or changed windows, so each one starts
                // from a newly built situation.
                arrange(front);
                std::vector<QAction*> now;
                for (QAction* top : main().menuBar()->actions()) {
                    if (top->isEnabled())
                        LeafActions(top->menu(), now);
                }
                // The menus can be shorter than on the first pass, and the index would then run
                // past the end.
                if (i >= static_cast<int>(now.size()))
                    break;
                // Some text in the focused field, so selecting it shows.
                if (auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
                    line->setText("joe@example.com");
                if (auto* text = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget()))
                    text->setPlainText("Some text");
                // The text just put in can change which Edit items apply, so the states are worked
                // out again before they are read.
                appHooks().updateCommandStates();
                QAction* action = now[static_cast<std::size_t>(i)];
                if (!action->isEnabled() || !action->isVisible())
                    continue;
                // Entries that come in at run time, such as recipients or mailboxes, need not be
                // in the index. They are then tried like any other item.
                auto item = m_itemOf.find(action->text());
                if (item != m_itemOf.end() && elsewhere.count(item->second))
                    continue;
                // In is the front window already: bringing it forward shows nothing new.
                if (front == Front::Mailbox && item != m_itemOf.end() &&
                    item->second == Command::In)
                    continue;
                // Taken after the field was filled, so that this preparation does not count as an
                // effect of the item.
                const QString before = Snapshot();
                // Has to exist before trigger(): a modal dialog keeps control inside that call
                // until something closes it.
                ModalCloser modals;
                action->trigger();
                QApplication::processEvents();
                // A dialog that was opened and dismissed can leave the snapshot unchanged, so the
                // count of dialogs is accepted as a visible effect as well.
                QVERIFY2(modals.count > 0 || Snapshot() != before,
                         qPrintable(action->text() + " did nothing visible"));
                // The key follows a tab in the label, so section 0 is the name alone.
                tried << action->text().section('\t', 0, 0);
            }
            // Keeps the loop from passing with next to nothing tried, for example if almost all
            // items were gray.
            QVERIFY(tried.size() > 10);
        }
        QStringList grayForGood;
        // This list is printed for information and not checked.
        WalkMenu(MenuBar(), grayForGood);
        qInfo("Grayed, nothing carries them out: %s", qPrintable(grayForGood.join(", ")));
    }

    void editItemsFollowTheFocusedField() {
        arrange(Front::TextFile);
        auto* window = qobject_cast<TextWindow*>(main().frontWindow());
        QVERIFY(window);
        window->editor()->setFocus();
        // Typed rather than set, because setPlainText() clears the undo history and Undo would
        // have nothing to take back.
        QTest::keyClicks(window->editor(), "some words to select");
        appHooks().updateCommandStates();
        QVERIFY(main().action(Command::Undo)->isEnabled());
        QVERIFY(!main().action(Command::Copy)->isEnabled());
        QVERIFY(!main().action(Command::Cut)->isEnabled());
        QVERIFY(main().action(Command::ShowInsertionPoint)->isEnabled());
        // The caret is behind the typed words, so Shift+Home selects back to the start of the
        // line, which is the whole text.
        QTest::keyClick(window->editor(), Qt::Key_Home, Qt::ShiftModifier);
        appHooks().updateCommandStates();
        for (Command command :
             {Command::Copy, Command::Cut, Command::Clear, Command::WrapSelection})
            QVERIFY(main().action(command)->isEnabled());

        // Copy, Clear and Paste through the commands.
        QVERIFY(RunCommand(Command::Copy));
        QCOMPARE(QApplication::clipboard()->text(), "some words to select");
        QVERIFY(RunCommand(Command::Clear));
        QCOMPARE(window->editor()->toPlainText(), "");
        appHooks().updateCommandStates();
        // The clipboard still holds the words copied above, although the editor is empty by now.
        QVERIFY(main().action(Command::Paste)->isEnabled());
        QVERIFY(RunCommand(Command::PasteAsQuotation));
        QCOMPARE(window->editor()->toPlainText(), ">some words to select");
        // One Undo takes back the whole quotation, mark and text together.
        QVERIFY(RunCommand(Command::Undo));
        QCOMPARE(window->editor()->toPlainText(), "");

        // Wrap Selection breaks a long line; with Shift it joins it again.
        const QString line = QString("word ").repeated(20).trimmed();
        // Twenty words of four letters with 19 spaces between them: 99 characters on a single
        // line.
        window->editor()->setPlainText(line);
        window->editor()->selectAll();
        QVERIFY(RunCommand(Command::WrapSelection));
        QVERIFY(window->editor()->toPlainText().count('\n') == 2);
        // Selected anew, so that the command covers the whole wrapped text.
        window->editor()->selectAll();
        QVERIFY(RunCommand(Command::WrapSelection, true));
        // Only the first 70 characters, 14 words with their spaces, are compared; the end of the
        // joined text is left open.
        QVERIFY(window->editor()->toPlainText().startsWith(line.left(70)));

        // Show Insertion Point scrolls to a caret out of sight.
        QStringList lines;
        for (int i = 0; i < 300; ++i)
            lines << QString("line %1").arg(i);
        window->editor()->setPlainText(lines.join('\n'));
        QTextCursor caret(window->editor()->document()->findBlockByNumber(200));
        window->editor()->setTextCursor(caret);
        // Done after the caret is placed, because placing it can itself scroll the view.
        window->editor()->verticalScrollBar()->setValue(0);
        QVERIFY(RunCommand(Command::ShowInsertionPoint));
        QCOMPARE(window->editor()->verticalScrollBar()->value(), 200);

        // A read-only field with a selection: copy yes, cut no.
        arrange(Front::Reading);
        auto* reading = qobject_cast<ReadingWindow*>(main().frontWindow());
        QVERIFY(reading);
        reading->textView()->setFocus();
        reading->textView()->selectAll();
        appHooks().updateCommandStates();
        QVERIFY(main().action(Command::Copy)->isEnabled());
        QVERIFY(!main().action(Command::Cut)->isEnabled());
        QVERIFY(!main().action(Command::Clear)->isEnabled());
        QVERIFY(!main().action(Command::WrapSelection)->isEnabled());
        // The clipboard still has text from the steps above, so Paste is gray because of the
        // read-only field and not for want of something to paste.
        QVERIFY(!main().action(Command::Paste)->isEnabled());
    }

    void theKeyOfAGrayedItemDoesNothing() {
        arrange(Front::None);
        QVERIFY(!main().action(Command::SaveAs)->isEnabled());
        bool dialog = false;
        {
            // Lives in a block of its own, so that it is gone before the file chooser opens;
            // otherwise it could dismiss the chooser before the handler below sees it.
            ModalCloser grayed;
            QTest::keyClick(&main(), Qt::Key_A, Qt::ControlModifier);  // Select All: gray here
            QApplication::processEvents();
            QCOMPARE(grayed.count, 0);
        }
        QVERIFY(main().documentWindows().empty());
        // And the key of an enabled one works: Ctrl+O asks for a file.
        test::WhenModalShows<QFileDialog>([&](QFileDialog* chooser) {
            dialog = true;
            chooser->reject();
        });
        // The handler has to be waiting already, since a modal chooser can hold control inside
        // keyClick() until it is dismissed.
        QTest::keyClick(&main(), Qt::Key_O, Qt::ControlModifier);
        QTRY_VERIFY(dialog);
    }

private:
    // What the user can see: the windows, their order, titles, places and
    // selections, the other top-level windows and the clipboard.
    QString Snapshot() {
        QStringList parts;
        for (DocumentWindow* window : main().documentWindows()) {
            // The frame is what moves in the MDI area; the document keeps its place inside it, so
            // its own geometry would not show a move.
            QWidget* frame = window->parentWidget() ? window->parentWidget() : window;
            parts << QString::fromStdString(window->title()) + QString::number(window->kind()) +
                         QString::number(frame->geometry().x()) +
                         QString::number(frame->geometry().width());
            // Caret and anchor are both recorded, so a new selection shows even though the text is
            // the same.
            if (auto* text = window->findChild<QPlainTextEdit*>())
                parts << text->toPlainText() + QString::number(text->textCursor().position()) +
                             QString::number(text->textCursor().anchor());
            for (QLineEdit* line : window->findChildren<QLineEdit*>())
                parts << line->text() + QString::number(line->selectionLength());
        }
        // Catches windows outside the MDI area, for example one that opens without being modal.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible())
                parts << top->metaObject()->className() + top->windowTitle();
        }
        parts << QApplication::clipboard()->text();
        return parts.join('|');
    }

    // Every modal window that shows while it lives is counted and closed.
    class ModalCloser {
    public:
        // The timer fires inside the event loop that a modal dialog runs, which is how a dialog
        // can be closed while the call that opened it has not yet returned.
        ModalCloser() {
            QObject::connect(&m_poll, &QTimer::timeout, [this] {
                QWidget* modal = QApplication::activeModalWidget();
                // Tested before the general dialog branch, so that an alert is ended with answer 1
                // and any other dialog is cancelled. With no modal window the pointer is null,
                // both casts fail and nothing is counted.
                if (auto* alert = qobject_cast<AlertDialog*>(modal)) {
                    ++count;
                    alert->done(1);
                } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                    ++count;
                    dialog->reject();
                }
            });
            // Keeps firing, so that an item showing several dialogs one after another has each of
            // them closed.
            m_poll.start(10);
        }
        int count = 0;

    private:
        // Destroyed together with the closer, which ends the connection, so the captured pointer
        // is not used afterwards.
        QTimer m_poll;
    };

    static void WalkMenu(std::span<const MenuItem> items, QStringList& gray) {
        for (const MenuItem& item : items) {
            if (item.separator())
                continue;
            if (!item.submenu.empty()) {
                // Only leaves are reported; a submenu is judged by its children, and items filled
                // in at run time are passed over.
                WalkMenu(item.submenu, gray);
            } else if (!item.filledLater && !HasCommand(item.command)) {
                // Cuts the label at the tab before the key. Without a tab, find() gives npos and
                // substr() keeps the whole label.
                gray << QString::fromStdString(
                    std::string(StringText(item.labelId()))
                        .substr(0, std::string(StringText(item.labelId())).find('\t')));
            }
        }
    }

    // The command of each fixed item, by its label.
    void IndexItems(std::span<const MenuItem> items) {
        for (const MenuItem& item : items) {
            if (item.separator())
                continue;
            // If two items share a label, the later one replaces the earlier. Titles of submenus
            // are entered as well.
            m_itemOf[QString::fromStdString(std::string(StringText(StartLabel(item))))] =
                item.command;
            // For an item without a submenu the span is empty, which ends the recursion.
            IndexItems(item.submenu);
        }
    }

    std::unique_ptr<test::QtTestEnvironment> m_env;
    // Keyed by label, because the walk over the menus yields actions with their text and not the
    // Command behind them.
    std::map<QString, Command> m_itemOf;
};

QTEST_MAIN(CommandStatesTest)
#include "test_command_states.moc"
