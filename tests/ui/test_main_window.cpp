// links: nollex_ui nollex_core
// The main window: its eight menus as the command set lays them out, the key
// map, the window commands and list, the menus built from data, the trace
// window, and closing through the quit questions.

#include <QAction>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include "core/app.h"
#include "core/commands.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "ui/alert_dialog.h"
#include "ui/document_window.h"
#include "ui/main_window.h"
#include "ui/menu_table.h"
#include "ui/qt_front_end.h"
#include "ui/select_window_dialog.h"
#include "ui/trace_window.h"
#include "ui_test_helpers.h"

// Lets a Command travel in a QVariant, which the addColumn and QFETCH tables below rely on. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(nollex::Command)

using nollex::Command;
using nollex::GetString;
using nollex::SettingId;
using nollex::test::QtTestEnvironment;
using nollex::test::WhenModalShows;
using namespace nollex::ui;

namespace {

// Stands for a separator in the expected tables. The order test asks isSeparator() at such a place
// and looks up no action.
constexpr Command Sep = Command::None;

// One recorded run. The defaulted comparison covers all three members, so a QCOMPARE of two
// vectors checks command, shift and value together with the order of the runs.
struct Call {
    Command command;
    bool shift;
    int value;
    bool operator==(const Call&) const = default;
};

// Records every run of the given commands.
class CommandRecorder {
public:
    // Each handler captures `this` and its own command, and all of them write to the one `calls`
    // vector. That keeps the order of runs across different commands. The recorder must stay where
    // it is while the handlers are registered.
    explicit CommandRecorder(std::initializer_list<Command> commands) : m_commands(commands) {
        for (Command command : m_commands) {
            nollex::RegisterCommand(command, [this, command](bool shift, int value) {
                calls.push_back({command, shift, value});
            });
        }
    }
    // Takes the handlers out again, because they would otherwise write into a recorder that is
    // gone. The commands are left with a null handler; whatever was registered for them before is
    // not put back.
    ~CommandRecorder() {
        for (Command command : m_commands)
            nollex::RegisterCommand(command, nullptr);
    }
    std::vector<Call> calls;

private:
    // Kept so the destructor unregisters exactly the commands the constructor registered.
    std::vector<Command> m_commands;
};

// A window whose answer to a close request is set by the test: it refuses until `agree` is turned
// on.
class StubbornWindow : public DocumentWindow {
public:
    StubbornWindow() : DocumentWindow(KindComposition) { setTitle("Draft"); }
    bool agree = false;

protected:
    bool queryClose() override { return agree; }
};

// Builds a plain document window; the kind decides, among other things, whether the window list
// shows it.
DocumentWindow* MakeWindow(int kind, const std::string& title) {
    auto* window = new DocumentWindow(kind);
    window->setTitle(title);
    return window;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function. The application state is reset so that a busy flag, queue
    // flags or a send request from one test cannot reach the next.
    void init() {
        m_env = std::make_unique<QtTestEnvironment>();
        nollex::ResetAppState();
    }
    // The reverse order of init(): the state is reset while the environment still exists, and the
    // environment goes last.
    void cleanup() {
        nollex::ResetAppState();
        m_env.reset();
    }

    // The titles are compared with their ampersands, so a changed mnemonic fails as well as a
    // changed order.
    void menuBarHasTheEightMenusInOrder() {
        MainWindow& window = mainWindow();
        QStringList titles;
        for (QAction* menu : window.menuBar()->actions())
            titles << menu->text();
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "Mailbo&x", "&Message", "&Transfer",
                                      "&Special", "&Window", "&Help"}));
        QCOMPARE(window.windowTitle(), QStringLiteral("Nollex"));
    }

    // The menu tree written out from the command set, item by item (0: a separator).
    void menusHoldTheirItemsInOrder_data() {
        // Each row pairs a menu with its full list of items. A submenu shows up twice: as one item
        // of its parent, as FindMenu does in Edit, and as a row of its own.
        QTest::addColumn<Command>("menu");
        QTest::addColumn<QList<Command>>("items");
        QTest::newRow("File") << Command::FileMenu
                              << QList<Command>{Command::NewTextFile,
                                                Command::OpenTextFile,
                                                Command::Close,
                                                Sep,
                                                Command::Save,
                                                Command::SaveAs,
                                                Sep,
                                                Command::SendQueuedMessages,
                                                Command::CheckMail,
                                                Command::ImportMail,
                                                Sep,
                                                Command::PrintSetup,
                                                Command::Print,
                                                Sep,
                                                Command::Exit};
        QTest::newRow("Edit") << Command::EditMenu
                              << QList<Command>{Command::Undo,
                                                Sep,
                                                Command::Cut,
                                                Command::Copy,
                                                Command::Paste,
                                                Command::PasteAsQuotation,
                                                Command::Clear,
                                                Sep,
                                                Command::SelectAll,
                                                Command::ShowInsertionPoint,
                                                Command::WrapSelection,
                                                Sep,
                                                Command::FinishNickname,
                                                Command::InsertRecipient,
                                                Sep,
                                                Command::FindMenu,
                                                Command::SortMenu};
        QTest::newRow("Find") << Command::FindMenu
                              << QList<Command>{Command::Find,           Command::FindAgain,
                                                Command::EnterSelection, Sep,
                                                Command::NextMenu,       Command::NextMessage,
                                                Command::NextMailbox};
        QTest::newRow("Sort") << Command::SortMenu
                              << QList<Command>{Command::SortByStatus, Command::SortByPriority,
                                                Command::SortBySender, Command::SortByDate,
                                                Command::SortBySubject};
        // Six fixed places, counted with the separator. The mailbox tree is appended after them,
        // so its first entry has index 6.
        QTest::newRow("Mailbox") << Command::MailboxMenu
                                 << QList<Command>{Command::In,         Command::Out,
                                                   Command::Trash,      Sep,
                                                   Command::NewMailbox, Command::ExportMailbox};
        QTest::newRow("Message") << Command::MessageMenu
                                 << QList<Command>{Command::NewMessage,
                                                   Command::Reply,
                                                   Command::Forward,
                                                   Command::Redirect,
                                                   Command::SendAgain,
                                                   Sep,
                                                   Command::NewMessageTo,
                                                   Command::ReplyTo,
                                                   Command::ForwardTo,
                                                   Command::RedirectTo,
                                                   Sep,
                                                   Command::SendImmediately,
                                                   Command::ChangeQueueing,
                                                   Sep,
                                                   Command::AttachDocument,
                                                   Sep,
                                                   Command::Delete,
                                                   Sep,
                                                   Command::SetStatusMenu};
        QTest::newRow("Set Status")
            << Command::SetStatusMenu
            << QList<Command>{Command::Unread, Command::Read, Command::Replied, Command::Forwarded,
                              Command::Redirected};
        QTest::newRow("Transfer") << Command::TransferMenu
                                  << QList<Command>{Command::TransferToIn, Command::TransferToOut,
                                                    Command::TransferToTrash, Sep,
                                                    Command::NewMailbox};
        QTest::newRow("Special") << Command::SpecialMenu
                                 << QList<Command>{
                                        Command::FilterMessages, Command::MakeNickname,     Sep,
                                        Command::AddAsRecipient, Command::RemoveRecipient,  Sep,
                                        Command::EmptyTrash,     Command::CompactMailboxes, Sep,
                                        Command::Configuration,  Command::Switches,         Sep,
                                        Command::ForgetPassword, Command::ChangePassword};
        // The last separator closes the fixed part; the list of open windows comes after it once
        // it is built.
        QTest::newRow("Window") << Command::WindowMenu
                                << QList<Command>{Command::Cascade,
                                                  Command::Tile,
                                                  Command::ArrangeIcons,
                                                  Command::SendToBack,
                                                  Sep,
                                                  Command::Filters,
                                                  Command::Mailboxes,
                                                  Command::Nicknames,
                                                  Command::Ph,
                                                  Command::Signature,
                                                  Command::AlternateSignature,
                                                  Command::TraceWindow,
                                                  Sep};
        QTest::newRow("Help") << Command::HelpMenu
                              << QList<Command>{Command::Contents, Command::SearchForHelpOn,
                                                Command::HowToUseHelp, Sep, Command::AboutNollex};
    }
    void menusHoldTheirItemsInOrder() {
        QFETCH(Command, menu);
        QFETCH(QList<Command>, items);
        MainWindow& window = mainWindow();
        QMenu* shown = window.menu(menu);
        QVERIFY(shown);
        const QList<QAction*> actions = shown->actions();
        // The sizes are compared first, so the loop can use one index for both lists.
        QCOMPARE(actions.size(), items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i] == Sep) {
                QVERIFY2(actions[i]->isSeparator(), qPrintable(QString::number(i)));
                continue;
            }
            // One command can have several actions: NewMailbox is in both the Mailbox and the
            // Transfer menu. It is therefore enough that the action at this place is one of those
            // the command has.
            std::vector<QAction*> withId = window.actions(items[i]);
            // On a failure the message gives the number of the expected command, since the
            // position alone would not tell which item is wrong.
            QVERIFY2(std::find(withId.begin(), withId.end(), actions[i]) != withId.end(),
                     qPrintable(QString::number(Id(items[i]))));
        }
    }

    void everyItemHasItsLabelAndStartState() {
        // Items created grayed, from the command set's Start column.
        const std::set<Command> grayed = {Command::Close,
                                          Command::Save,
                                          Command::SaveAs,
                                          Command::SendQueuedMessages,
                                          Command::Print,
                                          Command::Undo,
                                          Command::Cut,
                                          Command::Copy,
                                          Command::Paste,
                                          Command::PasteAsQuotation,
                                          Command::Clear,
                                          Command::SelectAll,
                                          Command::ShowInsertionPoint,
                                          Command::WrapSelection,
                                          Command::FinishNickname,
                                          Command::InsertRecipient,
                                          Command::FindAgain,
                                          Command::EnterSelection,
                                          Command::NextMenu,
                                          Command::NextMessage,
                                          Command::NextMailbox,
                                          Command::SortMenu,
                                          Command::Reply,
                                          Command::Forward,
                                          Command::Redirect,
                                          Command::SendAgain,
                                          Command::ReplyTo,
                                          Command::ForwardTo,
                                          Command::RedirectTo,
                                          Command::SendImmediately,
                                          Command::ChangeQueueing,
                                          Command::AttachDocument,
                                          Command::Delete,
                                          Command::SetStatusMenu,
                                          Command::TransferMenu,
                                          Command::FilterMessages,
                                          Command::AddAsRecipient,
                                          Command::ForgetPassword,
                                          Command::SendToBack,
                                          Command::ExportMailbox};
        MainWindow& window = mainWindow();
        // Counts the actions compared, so that a walk which finds nothing cannot pass. A command
        // in two menus is met twice, so this is not a count of distinct items.
        int checked = 0;
        // A std::function rather than a plain lambda, because the walk calls itself for each
        // submenu.
        std::function<void(std::span<const MenuItem>)> walk = [&](std::span<const MenuItem> items) {
            for (const MenuItem& item : items) {
                if (item.separator())
                    continue;
                for (QAction* action : window.actions(item.command)) {
                    // StartLabel() picks the label for the item and GetString() turns it into
                    // text, so the expected label comes from the same table the menus are
                    // described in.
                    QCOMPARE(action->text(), QString::fromStdString(GetString(StartLabel(item))));
                    // An item has to be enabled exactly when it is missing from the set above, so
                    // a command newly created grayed must be added there.
                    QCOMPARE(action->isEnabled(), grayed.count(item.command) == 0);
                    ++checked;
                }
                // For an item without a submenu the span is empty and the call does nothing.
                walk(item.submenu);
            }
        };
        walk(MenuBar());
        QVERIFY(checked > 90);
    }

    void switchLabelsFollowTheirSwitches() {
        MainWindow& window = mainWindow();
        // ReplyToAll off, ImmediateSend on by default.
        QCOMPARE(window.action(Command::Reply)->text(), QStringLiteral("&Reply\tCtrl+R"));
        QCOMPARE(window.action(Command::SendImmediately)->text(),
                 QStringLiteral("S&end Immediately\tCtrl+E"));
        QVERIFY(nollex::SetSettingInt(SettingId::ReplyToAll, 1));
        QVERIFY(nollex::SetSettingInt(SettingId::ImmediateSend, 0));
        // A second window, built after both settings have changed, so its labels are chosen from
        // the new values.
        MainWindow other;
        QCOMPARE(other.action(Command::Reply)->text(), QStringLiteral("&Reply to All\tCtrl+R"));
        QCOMPARE(other.action(Command::SendImmediately)->text(),
                 QStringLiteral("Qu&eue For Delivery\tCtrl+E"));
    }

    void keyMapOfTheCommandSet_data() {
        // The keys are listed in the order the action holds them. Where there are two with Ctrl,
        // the second is the Ctrl+Shift variant, which runs the same command with its shift flag
        // set.
        QTest::addColumn<Command>("command");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("Open") << Command::OpenTextFile << QStringList{"Ctrl+O", "Ctrl+Shift+O"};
        QTest::newRow("Close") << Command::Close << QStringList{"Ctrl+W", "Ctrl+Shift+W"};
        QTest::newRow("Send Queued") << Command::SendQueuedMessages << QStringList{"Ctrl+T"};
        QTest::newRow("Check Mail") << Command::CheckMail << QStringList{"Ctrl+M", "Ctrl+Shift+M"};
        QTest::newRow("Exit") << Command::Exit << QStringList{"Ctrl+Q", "Ctrl+Shift+Q"};
        QTest::newRow("Paste As Quotation") << Command::PasteAsQuotation << QStringList{"Ctrl+'"};
        QTest::newRow("Finish Nickname")
            << Command::FinishNickname << QStringList{"Ctrl+,", "Ctrl+Shift+,"};
        QTest::newRow("Enter Selection") << Command::EnterSelection << QStringList{"Ctrl+="};
        QTest::newRow("Next") << Command::NextMenu << QStringList{"Ctrl+;"};
        QTest::newRow("In") << Command::In << QStringList{"Ctrl+I"};
        QTest::newRow("Reply") << Command::Reply << QStringList{"Ctrl+R", "Ctrl+Shift+R"};
        QTest::newRow("Send Immediately")
            << Command::SendImmediately << QStringList{"Ctrl+E", "Ctrl+Shift+E"};
        QTest::newRow("Cascade") << Command::Cascade << QStringList{"Shift+F5"};
        QTest::newRow("Tile") << Command::Tile << QStringList{"Shift+F4"};
        QTest::newRow("Send To Back is Ctrl+B") << Command::SendToBack << QStringList{"Ctrl+B"};
        QTest::newRow("Contents") << Command::Contents << QStringList{"F1", "Alt+F1"};
        // The editing keys belong to the text fields.
        QTest::newRow("Undo") << Command::Undo << QStringList{};
        QTest::newRow("Cut") << Command::Cut << QStringList{};
        QTest::newRow("Copy") << Command::Copy << QStringList{};
        QTest::newRow("Paste") << Command::Paste << QStringList{};
        QTest::newRow("Clear") << Command::Clear << QStringList{};
    }
    void keyMapOfTheCommandSet() {
        QFETCH(Command, command);
        QFETCH(QStringList, keys);
        MainWindow& window = mainWindow();
        QStringList bound;
        // PortableText spells the keys the same on every platform and in every language, so they
        // can be compared with the fixed strings of the table.
        for (const QKeySequence& key : window.action(command)->shortcuts()) {
            bound << key.toString(QKeySequence::PortableText);
        }
        QCOMPARE(bound, keys);
    }

    void menuItemsRunTheirCommandWithItsValue() {
        MainWindow& window = mainWindow();
        CommandRecorder recorder({Command::SortByPriority, Command::Replied, Command::Signature});
        // This item starts grayed, and trigger() does nothing on a disabled action. Replied and
        // Signature start enabled and need no such step.
        window.action(Command::SortByPriority)->setEnabled(true);
        window.action(Command::SortByPriority)->trigger();
        window.action(Command::Replied)->trigger();
        window.action(Command::Signature)->trigger();
        // The last member is the value that belongs to the menu item: triggering Replied passes 2,
        // Signature passes 1. The shift flag is false for a run from the menu.
        QCOMPARE(recorder.calls, (std::vector<Call>{{Command::SortByPriority, false, 2},
                                                    {Command::Replied, false, 2},
                                                    {Command::Signature, false, 1}}));
    }

    void keysRunCommandsAndCtrlShiftIsTheShiftVariant() {
        // Key shortcuts work only in the active window, so this test needs the shown window and
        // not just a created one.
        MainWindow& window = activeMainWindow();
        CommandRecorder recorder({Command::OpenTextFile, Command::SetPriority});
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        // One command serves the digit keys: the digit becomes the value, so Ctrl+3 arrives as
        // SetPriority with 3.
        QTest::keyClick(&window, Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(recorder.calls, (std::vector<Call>{{Command::OpenTextFile, false, 0},
                                                    {Command::OpenTextFile, true, 0},
                                                    {Command::SetPriority, false, 3}}));
    }

    void grayedItemsAndBusyTimesIgnoreKeys() {
        MainWindow& window = activeMainWindow();
        // Both commands are recorded, though neither may run at first: Close because it is grayed,
        // OpenTextFile because of the wait cursor.
        CommandRecorder recorder({Command::Close, Command::OpenTextFile});
        QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);  // Close is grayed
        {
            // The wait cursor lasts as long as this block, and the key has to arrive while it is
            // alive.
            nollex::WaitCursor busy;
            QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        }
        QVERIFY(recorder.calls.empty());
        // The same key now runs the command. This shows that the wait cursor held it back before,
        // not a missing shortcut or an inactive window.
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(recorder.calls.size(), std::size_t{1});
    }

    void ctrlTOnlyAsksTheLoopToSend() {
        MainWindow& window = activeMainWindow();
        CommandRecorder recorder({Command::SendQueuedMessages});
        // The command starts grayed, and the key of a grayed item is ignored, so the request below
        // would never be set.
        window.setCommandEnabled(Command::SendQueuedMessages, true);
        QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
        // The key only leaves a request in the application state; the handler is not called from
        // the key press.
        QVERIFY(nollex::appState().sendNowRequested);
        QVERIFY(recorder.calls.empty());
        // The menu item itself runs the command.
        window.action(Command::SendQueuedMessages)->trigger();
        QCOMPARE(recorder.calls.size(), std::size_t{1});
    }

    void sendToBackNeedsTwoWindowsAndCtrlBRunsIt() {
        MainWindow& window = activeMainWindow();
        // With a single window there is nothing to go behind, so the command has to stay grayed
        // until the second one is added.
        window.addDocumentWindow(MakeWindow(KindMailbox, "In"));
        QVERIFY(!window.action(Command::SendToBack)->isEnabled());
        window.addDocumentWindow(MakeWindow(KindMailbox, "Out"));
        QVERIFY(window.action(Command::SendToBack)->isEnabled());
        // The window added last is in front.
        QCOMPARE(window.frontWindow()->title(), std::string("Out"));
        QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(window.frontWindow()->title(), std::string("In"));
        // documentWindows() runs from front to back, so the window that was sent away is the last
        // one.
        QCOMPARE(window.documentWindows().back()->title(), std::string("Out"));
    }

    void windowCommandsArrangeTheChildren() {
        MainWindow& window = activeMainWindow();
        QMdiSubWindow* first = window.addDocumentWindow(MakeWindow(KindMailbox, "In"));
        QMdiSubWindow* second = window.addDocumentWindow(MakeWindow(KindReading, "Hello"));
        // Both children get the same rectangle, so they overlap fully and the check after Tile
        // would fail if the command did nothing.
        first->setGeometry(0, 0, 100, 100);
        second->setGeometry(0, 0, 100, 100);
        QVERIFY(nollex::RunCommand(Command::Tile));  // Tile: side by side, no overlap
        QVERIFY(!first->geometry().intersects(second->geometry()));
        QVERIFY(nollex::RunCommand(Command::Cascade));  // Cascade: offset, overlapping
        QVERIFY(first->geometry().topLeft() != second->geometry().topLeft());
        // Arrange Icons places minimized children, so both have to be minimized before it runs.
        first->showMinimized();
        second->showMinimized();
        QVERIFY(nollex::RunCommand(
            Command::ArrangeIcons));  // Arrange Icons: along the bottom, side by side
        // Equal bottom edges show one row; the next check shows that the two icons do not cover
        // each other.
        QCOMPARE(first->geometry().bottom(), second->geometry().bottom());
        QVERIFY(!first->geometry().intersects(second->geometry()));
    }

    void windowListShowsNineAndMore() {
        MainWindow& window = mainWindow();
        // Eleven windows here and "R&D" below make twelve that can be listed, more than the nine
        // numbered places.
        for (int i = 1; i <= 11; ++i) {
            window.addDocumentWindow(MakeWindow(KindReading, "Message " + std::to_string(i)));
        }
        window.addDocumentWindow(MakeWindow(KindMailboxes, "Mailboxes"));  // not listed
        window.addDocumentWindow(MakeWindow(KindMailbox, "R&D"));
        window.rebuildWindowList();
        QStringList labels;
        const QList<QAction*> items = window.menu(Command::WindowMenu)->actions();
        // The last ten items are the nine windows and "More Windows...". The list runs from the
        // front window back: "R&D" was added last and gets 1, Message 11 gets 2, and so on down to
        // Message 4 at 9. Messages 1 to 3 are left out.
        for (qsizetype i = items.size() - 10; i < items.size(); ++i)
            labels << items[i]->text();
        // The ampersand in "R&D" is doubled, because a single one would mark a mnemonic in a menu
        // label.
        QCOMPARE(labels, (QStringList{"&1 R&&D", "&2 Message 11", "&3 Message 10", "&4 Message 9",
                                      "&5 Message 8", "&6 Message 7", "&7 Message 6",
                                      "&8 Message 5", "&9 Message 4", "&0 More Windows..."}));
        // Counting ten items back from the end leads to the separator that closes the fixed part
        // of the menu.
        QVERIFY(items[items.size() - 11]->isSeparator());

        // Rebuilding replaces the list; choosing an item brings its window forward.
        window.rebuildWindowList();
        // An unchanged count shows that the old entries were taken out before the new ones went
        // in.
        QCOMPARE(window.menu(Command::WindowMenu)->actions().size(), items.size());
        // The actions are fetched again, because the rebuild replaced the ones in `items`; only
        // its size is still used. The first window entry is at size - 10, so size - 9 is the
        // second, Message 11.
        window.menu(Command::WindowMenu)->actions()[items.size() - 9]->trigger();
        QCOMPARE(window.frontWindow()->title(), std::string("Message 11"));
    }

    void selectWindowDialogListsAndChooses() {
        MainWindow& window = mainWindow();
        for (int i = 1; i <= 10; ++i) {
            window.addDocumentWindow(MakeWindow(KindComposition, "Draft " + std::to_string(i)));
        }
        // An eleventh window of a kind the dialog leaves out, which is why the count below is 10.
        window.addDocumentWindow(MakeWindow(KindNicknames, "Nicknames"));
        int listed = 0;
        // Runs while RunCommand() waits for the modal dialog, so the reference to `listed` is
        // still valid and the value is set when the command returns.
        WhenModalShows<SelectWindowDialog>([&listed](SelectWindowDialog* dialog) {
            listed = dialog->list()->count();
            // The rows run from the front window back: Draft 10 is row 0 and Draft 1 is row 9, the
            // last.
            dialog->list()->setCurrentRow(9);
            dialog->accept();
        });
        QVERIFY(nollex::RunCommand(Command::MoreWindows));
        QCOMPARE(listed, 10);
        QCOMPARE(window.frontWindow()->title(), std::string("Draft 1"));
    }

    void mailboxMenusAreBuiltFromTheTree() {
        MainWindow& window = mainWindow();
        CommandRecorder recorder({Command::MailboxMenu});
        // The three entries that can be chosen share one command and differ by their value, 7, 8
        // or 9. The value alone tells the recorder which one was run.
        nollex::MenuEntry work{"Work", Command::MailboxMenu, 7, false, {}};
        // "Old" has no command of its own. It carries a child entry and becomes a submenu.
        nollex::MenuEntry old{
            "Old", Command::None, 0, true, {{"2023", Command::MailboxMenu, 8, false, {}}}};
        nollex::MenuEntry research{"R&D", Command::MailboxMenu, 9, false, {}};
        m_env->frontEnd().createMainWindow();
        window.setMenuEntries(Command::MailboxMenu, {work, old, research});
        QList<QAction*> items = window.menu(Command::MailboxMenu)->actions();
        // Six fixed places and the three entries of the tree. The child "2023" is not counted,
        // because it sits in the submenu.
        QCOMPARE(items.size(), 9);
        QCOMPARE(items[6]->text(), QStringLiteral("Work"));
        QVERIFY(items[7]->menu());
        QCOMPARE(items[7]->menu()->actions().front()->text(), QStringLiteral("2023"));
        QCOMPARE(items[8]->text(), QStringLiteral("R&&D"));
        // The later entry is triggered first, so the expected order is 9 and then 8; a recording
        // in menu order would not match.
        items[8]->trigger();
        items[7]->menu()->actions().front()->trigger();
        QCOMPARE(recorder.calls, (std::vector<Call>{{Command::MailboxMenu, false, 9},
                                                    {Command::MailboxMenu, false, 8}}));

        // A rebuild replaces the tree and keeps the fixed items.
        window.setMenuEntries(Command::MailboxMenu, {work});
        // The list is read anew, since the actions held from before belong to the replaced tree.
        items = window.menu(Command::MailboxMenu)->actions();
        // Six fixed places and "Work" alone. Entries that were added without taking out the old
        // ones would give ten.
        QCOMPARE(items.size(), 7);
        QCOMPARE(items[4]->text(), QString::fromStdString(GetString(nollex::Str::MenuNew)));
        QCOMPARE(items[6]->text(), QStringLiteral("Work"));
    }

    void checkMailLabelFollowsTheSchedule() {
        m_env->frontEnd().createMainWindow();
        MainWindow* window = m_env->frontEnd().mainWindow();
        // With an interval set, the label gets an addition in parentheses as soon as the next
        // check is scheduled; changing the setting alone is not what the test relies on.
        QVERIFY(nollex::SetSettingLong(SettingId::CheckForMailEvery, 5));
        nollex::ScheduleNextCheck();
        // Only the start and the end of the label are compared, because the part between the
        // parentheses depends on when the test runs.
        QVERIFY(
            window->action(Command::CheckMail)->text().startsWith(QStringLiteral("Check &Mail (")));
        QVERIFY(window->action(Command::CheckMail)->text().endsWith(QStringLiteral(")\tCtrl+M")));
        // An interval of 0 turns the scheduled check off, and the label goes back to its plain
        // form.
        QVERIFY(nollex::SetSettingLong(SettingId::CheckForMailEvery, 0));
        nollex::ScheduleNextCheck();
        QCOMPARE(window->action(Command::CheckMail)->text(), QStringLiteral("Check &Mail\tCtrl+M"));
    }

    void aDocumentWindowMayRefuseToClose() {
        MainWindow& window = mainWindow();
        auto* stubborn = new StubbornWindow;
        window.addDocumentWindow(stubborn);
        // A refusal has to leave the window in the main window's list, which the next check
        // counts.
        QVERIFY(!stubborn->requestClose());
        QCOMPARE(window.documentWindows().size(), std::size_t{1});
        stubborn->agree = true;
        // The pointer is not used after this, because a window that agreed to close may be
        // deleted.
        QVERIFY(stubborn->requestClose());
    }

    void modifiedMarkShowsInTheTitle() {
        auto* window = MakeWindow(KindTextFile, "notes.txt");
        MainWindow& main = mainWindow();
        // The title is checked on the frame in the MDI area, which shows the window's title with
        // the mark added.
        QMdiSubWindow* frame = main.addDocumentWindow(window);
        window->setModified(true);
        QVERIFY(window->modified());
        // The mark is a star after the title and goes away again with the flag, so the stored
        // title itself must stay without it.
        QCOMPARE(frame->windowTitle(), QStringLiteral("notes.txt*"));
        window->setModified(false);
        QCOMPARE(frame->windowTitle(), QStringLiteral("notes.txt"));
    }

    void traceWindowKeepsItsLinesAndItsRectangle() {
        m_env->frontEnd().createMainWindow();
        // Creating the main window does not create the trace window; the command does that.
        QVERIFY(!m_env->frontEnd().traceWindowExists());
        QVERIFY(nollex::RunCommand(Command::TraceWindow));
        TraceWindow* trace = m_env->frontEnd().traceWindow();
        QVERIFY(trace);
        QCOMPARE(trace->kind(), int(KindTrace));
        // The document window sits inside a subwindow, and that frame is what has the position and
        // the title.
        auto* frame = qobject_cast<QMdiSubWindow*>(trace->parentWidget());
        // This QRect form takes two corner points that both belong to the rectangle: 109 to 633 is
        // a width of 525, and 186 to 501 is a height of 316.
        QCOMPARE(frame->geometry(), QRect(QPoint(109, 186), QPoint(633, 501)));
        QCOMPARE(frame->windowTitle(), QStringLiteral("Trace Window"));
        for (int i = 1; i <= 6; ++i) {
            // The limit of 3 is passed with each line, so the trimming happens while lines arrive.
            m_env->frontEnd().appendTraceWindowLine("line " + std::to_string(i) + "\r\n", 3);
        }
        // At most the limit plus one line: the oldest go.
        QCOMPARE(trace->lineCount(), 4);
        // After six lines the first two are gone and four remain. The "\r\n" of each line shows as
        // one line break, and none is left at the end.
        QCOMPARE(trace->text(), QStringLiteral("line 3\nline 4\nline 5\nline 6"));

        // A rectangle unlike the one at the start, so the setting checked below can only come from
        // this change.
        frame->setGeometry(20, 30, 300, 200);
        QVERIFY(trace->requestClose());
        // A closed window is destroyed by a deferred delete event, which waits for the event loop.
        // Sending these events by hand lets the next line see the window gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!m_env->frontEnd().traceWindowExists());
        // The position is stored as left, top, right and bottom, with right as left plus width: 20
        // + 300 = 320 and 30 + 200 = 230.
        QCOMPARE(nollex::GetSetting(SettingId::DebugTraceWindowPosition),
                 std::string("20,30,320,230"));
    }

    void rectangleComesFromTheSettings() {
        // The setting has to be in place before the window is built. Its four numbers are edges
        // and not a size: 610 - 10 gives a width of 600, and 420 - 20 a height of 400.
        QVERIFY(nollex::SetSetting(SettingId::MainWindowPosition, "10,20,610,420"));
        MainWindow window;
        QCOMPARE(window.geometry(), QRect(10, 20, 600, 400));
        // The same size, 600 by 400, at a place far off any usual screen.
        QVERIFY(nollex::SetSetting(SettingId::MainWindowPosition, "99999,99999,100599,100399"));
        MainWindow lost;
        QCOMPARE(lost.size(), QSize(600, 400));
        // The size is kept and the window is brought back to where it can be seen. Only an overlap
        // with the screen is asked for, as the exact place is left open.
        QVERIFY(lost.geometry().intersects(QGuiApplication::primaryScreen()->availableGeometry()));
    }

    void closingIsRefusedWhenTheQuitQuestionsSaySo() {
        m_env->frontEnd().showMainWindow();
        MainWindow* window = m_env->frontEnd().mainWindow();
        // A mail check is running: quitting now is refused with a notice.
        nollex::appState().busy = true;
        // The handler is set up before close(), which does not return until the notice has been
        // answered.
        WhenModalShows<AlertDialog>([](AlertDialog* dialog) { dialog->done(1); });
        // A refused close has to leave three things as they were: close() returns false, the
        // window stays visible, and no exit is requested.
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        QVERIFY(!m_env->frontEnd().exitRequested());

        // Queued messages due now, and the user cancels the question.
        nollex::appState().busy = false;
        nollex::appState().queueFlags = nollex::QueueDueNow;
        // Under load the dialog may not have taken the focus yet when it shows.
        WhenModalShows<AlertDialog>([](AlertDialog* dialog) {
            // The key goes to the focused widget if there is one, and to the dialog itself
            // otherwise. Escape answers the question with cancel.
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        });
        QVERIFY(!window->close());
        QVERIFY(!m_env->frontEnd().exitRequested());
    }

    void exitClosesTheWindowAndEndsTheLoop() {
        m_env->frontEnd().showMainWindow();
        MainWindow* window = m_env->frontEnd().mainWindow();
        // move() sets the corner with the frame, while resize() sets the inner size without it.
        // The stored setting combines the two: 30 + 500 = 530 and 40 + 300 = 340.
        window->move(30, 40);  // the corner of the frame
        window->resize(500, 300);
        QVERIFY(nollex::RunCommand(Command::Exit));
        QVERIFY(!window->isVisible());
        QVERIFY(m_env->frontEnd().exitRequested());
        // Once the exit has been requested, the loop pass returns false, which tells its caller to
        // stop.
        QVERIFY(!nollex::MainLoopPass());
        QCOMPARE(nollex::GetSetting(SettingId::MainWindowPosition), std::string("30,40,530,340"));
    }

    void aboutBoxOpensAndCloses() {
        MainWindow& window = mainWindow();
        QString title;
        // The title is read into a local string while the box is open, since the click closes it
        // before the check is made.
        WhenModalShows<QDialog>([&title](QDialog* about) {
            title = about->windowTitle();
            about->findChild<QPushButton*>()->click();
        });
        window.action(Command::AboutNollex)->trigger();
        QCOMPARE(title, QStringLiteral("About Nollex"));
    }

    void splashStaysOnTopUntilClosed() {
        m_env->frontEnd().showSplash();
        QWidget* splash = m_env->frontEnd().splashWindow();
        QVERIFY(splash && splash->isVisible());
        QVERIFY(splash->windowFlags() & Qt::WindowStaysOnTopHint);
        // The splash offers no button, so closeSplash() is what takes it down in this test.
        QVERIFY(splash->findChildren<QPushButton*>().isEmpty());
        m_env->frontEnd().closeSplash();
        QVERIFY(!m_env->frontEnd().splashWindow());
    }

    void screenshotShowsMenusAndChildren() {
        MainWindow& window = activeMainWindow();
        window.resize(640, 480);
        window.addDocumentWindow(MakeWindow(KindMailbox, "In"));
        // grab() draws the window with its children into a pixmap, so the picture does not depend
        // on other windows lying over it.
        QImage picture = window.grab().toImage();
        nollex::test::KeepScreenshot(picture, "main_window");
        // The picture is measured in device pixels and the window in logical ones. With a ratio of
        // 2, a window of 640 by 480 gives 1280 by 960.
        QCOMPARE(picture.size(), window.size() * picture.devicePixelRatio());
        // A window that was not painted would have one colour or very few.
        QVERIFY(nollex::test::ColourCount(picture) > 8);
        // The menu bar holds text: its row is not one colour.
        int bar = window.menuBar()->height() / 2;
        // The pixel close to the left edge serves as the background colour the rest of the row is
        // compared with.
        QColor first = picture.pixelColor(1, bar);
        int differing = 0;
        // The left half is enough, because the menu titles start at the left.
        for (int x = 0; x < picture.width() / 2; ++x) {
            if (picture.pixelColor(x, bar) != first)
                ++differing;
        }
        // More than five pixels have to differ, so that a stray border pixel is not taken for
        // text.
        QVERIFY(differing > 5);
    }

private:
    // Creates the main window without waiting for it to become active. That is enough for tests
    // that look at menus or trigger actions directly.
    MainWindow& mainWindow() {
        m_env->frontEnd().createMainWindow();
        return *m_env->frontEnd().mainWindow();
    }
    // Shows the window and waits until it is active, as simulated keys need. A timeout only gives
    // a warning, so a test that sends no keys can still pass on a display that never activates
    // windows.
    MainWindow& activeMainWindow() {
        m_env->frontEnd().showMainWindow();
        MainWindow* window = m_env->frontEnd().mainWindow();
        if (!QTest::qWaitForWindowActive(window))
            qWarning("main window not active");
        return *window;
    }

    // Made new in init() and released in cleanup(), so settings and windows do not carry over from
    // one test to the next.
    std::unique_ptr<QtTestEnvironment> m_env;
};

// Supplies main() and runs all private slots of the class, with the _data slots feeding their
// tables to the tests of the same name.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
