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

using nollex::GetString;
using nollex::SettingId;
using nollex::test::QtTestEnvironment;
using nollex::test::WhenModalShows;
using namespace nollex::ui;

namespace {

constexpr int Sep = 0;

struct Call {
    std::uint16_t id;
    bool shift;
    int value;
    bool operator==(const Call&) const = default;
};

// Records every run of the given commands.
class CommandRecorder {
public:
    explicit CommandRecorder(std::initializer_list<std::uint16_t> ids) : m_ids(ids) {
        for (std::uint16_t id : m_ids) {
            nollex::RegisterCommand(id, [this, id](bool shift, int value) {
                calls.push_back({id, shift, value});
            });
        }
    }
    ~CommandRecorder() {
        for (std::uint16_t id : m_ids)
            nollex::RegisterCommand(id, nullptr);
    }
    std::vector<Call> calls;

private:
    std::vector<std::uint16_t> m_ids;
};

class StubbornWindow : public DocumentWindow {
public:
    StubbornWindow() : DocumentWindow(KindComposition) { setTitle("Draft"); }
    bool agree = false;

protected:
    bool queryClose() override { return agree; }
};

DocumentWindow* MakeWindow(int kind, const std::string& title) {
    auto* window = new DocumentWindow(kind);
    window->setTitle(title);
    return window;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_env = std::make_unique<QtTestEnvironment>();
        nollex::ResetAppState();
    }
    void cleanup() {
        nollex::ResetAppState();
        m_env.reset();
    }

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
        QTest::addColumn<int>("menu");
        QTest::addColumn<QList<int>>("items");
        QTest::newRow("File") << 100 << QList<int>{101, 102, 103, Sep, 104, 105, Sep,
                                                   106, 107, Sep, 109, 110, Sep, 111};
        QTest::newRow("Edit") << 200 << QList<int>{201, Sep, 202, 203, 204, 205, 206, Sep, 207,
                                                   208, 209, Sep, 210, 211, Sep, 212, 219};
        QTest::newRow("Find") << 212 << QList<int>{213, 214, 215, Sep, 216, 217, 218};
        QTest::newRow("Sort") << 219 << QList<int>{220, 221, 222, 223, 224};
        QTest::newRow("Mailbox") << 300 << QList<int>{301, 302, 303, Sep, 304};
        QTest::newRow("Message") << 400
                                 << QList<int>{401, 402, 404, 405, 406, Sep, 407, 408, 409, 410,
                                               Sep, 411, 413, Sep, 414, Sep, 415, Sep, 416};
        QTest::newRow("Set Status") << 416 << QList<int>{417, 418, 419, 420, 421};
        QTest::newRow("Transfer") << 500 << QList<int>{501, 502, 503, Sep, 304};
        QTest::newRow("Special") << 600 << QList<int>{601, 602, Sep, 603, 604, Sep, 605,
                                                      606, Sep, 607, 608, Sep, 609, 610};
        QTest::newRow("Window") << 700 << QList<int>{701, 702, 703, 704, Sep, 705,
                                                     706, 707, 708, 709, 710, CommandTraceWindow,
                                                     Sep};
        QTest::newRow("Help") << 800 << QList<int>{801, 802, 803, Sep, 804};
    }
    void menusHoldTheirItemsInOrder() {
        QFETCH(int, menu);
        QFETCH(QList<int>, items);
        MainWindow& window = mainWindow();
        QMenu* shown = window.menu(static_cast<std::uint16_t>(menu));
        QVERIFY(shown);
        const QList<QAction*> actions = shown->actions();
        QCOMPARE(actions.size(), items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i] == Sep) {
                QVERIFY2(actions[i]->isSeparator(), qPrintable(QString::number(i)));
                continue;
            }
            std::vector<QAction*> withId = window.actions(static_cast<std::uint16_t>(items[i]));
            QVERIFY2(std::find(withId.begin(), withId.end(), actions[i]) != withId.end(),
                     qPrintable(QString::number(items[i])));
        }
    }

    void everyItemHasItsLabelAndStartState() {
        // Items created grayed, from the command set's Start column.
        const std::set<int> grayed = {103, 104, 105, 106, 110, 201, 202, 203, 204, 205,
                                      206, 207, 208, 209, 210, 211, 214, 215, 216, 217,
                                      218, 219, 402, 404, 405, 406, 408, 409, 410, 411,
                                      413, 414, 415, 416, 500, 601, 603, 609, 704};
        MainWindow& window = mainWindow();
        int checked = 0;
        std::function<void(std::span<const MenuItem>)> walk = [&](std::span<const MenuItem> items) {
            for (const MenuItem& item : items) {
                if (item.separator())
                    continue;
                for (QAction* action : window.actions(item.id)) {
                    QCOMPARE(action->text(), QString::fromStdString(GetString(StartLabel(item))));
                    QCOMPARE(action->isEnabled(), grayed.count(item.id) == 0);
                    ++checked;
                }
                walk(item.submenu);
            }
        };
        walk(MenuBar());
        QVERIFY(checked > 90);
    }

    void switchLabelsFollowTheirSwitches() {
        MainWindow& window = mainWindow();
        // ReplyToAll off, ImmediateSend on by default.
        QCOMPARE(window.action(402)->text(), QStringLiteral("&Reply\tCtrl+R"));
        QCOMPARE(window.action(411)->text(), QStringLiteral("S&end Immediately\tCtrl+E"));
        QVERIFY(nollex::SetSettingInt(SettingId::ReplyToAll, 1));
        QVERIFY(nollex::SetSettingInt(SettingId::ImmediateSend, 0));
        MainWindow other;
        QCOMPARE(other.action(402)->text(), QStringLiteral("&Reply to All\tCtrl+R"));
        QCOMPARE(other.action(411)->text(), QStringLiteral("Qu&eue For Delivery\tCtrl+E"));
    }

    void keyMapOfTheCommandSet_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("Open") << 102 << QStringList{"Ctrl+O", "Ctrl+Shift+O"};
        QTest::newRow("Close") << 103 << QStringList{"Ctrl+W", "Ctrl+Shift+W"};
        QTest::newRow("Send Queued") << 106 << QStringList{"Ctrl+T"};
        QTest::newRow("Check Mail") << 107 << QStringList{"Ctrl+M", "Ctrl+Shift+M"};
        QTest::newRow("Exit") << 111 << QStringList{"Ctrl+Q", "Ctrl+Shift+Q"};
        QTest::newRow("Paste As Quotation") << 205 << QStringList{"Ctrl+'"};
        QTest::newRow("Finish Nickname") << 210 << QStringList{"Ctrl+,", "Ctrl+Shift+,"};
        QTest::newRow("Enter Selection") << 215 << QStringList{"Ctrl+="};
        QTest::newRow("Next") << 216 << QStringList{"Ctrl+;"};
        QTest::newRow("In") << 301 << QStringList{"Ctrl+I"};
        QTest::newRow("Reply") << 402 << QStringList{"Ctrl+R", "Ctrl+Shift+R"};
        QTest::newRow("Send Immediately") << 411 << QStringList{"Ctrl+E", "Ctrl+Shift+E"};
        QTest::newRow("Cascade") << 701 << QStringList{"Shift+F5"};
        QTest::newRow("Tile") << 702 << QStringList{"Shift+F4"};
        QTest::newRow("Send To Back is Ctrl+B") << 704 << QStringList{"Ctrl+B"};
        QTest::newRow("Contents") << 801 << QStringList{"F1", "Alt+F1"};
        // The editing keys belong to the text fields.
        QTest::newRow("Undo") << 201 << QStringList{};
        QTest::newRow("Cut") << 202 << QStringList{};
        QTest::newRow("Copy") << 203 << QStringList{};
        QTest::newRow("Paste") << 204 << QStringList{};
        QTest::newRow("Clear") << 206 << QStringList{};
    }
    void keyMapOfTheCommandSet() {
        QFETCH(int, id);
        QFETCH(QStringList, keys);
        MainWindow& window = mainWindow();
        QStringList bound;
        for (const QKeySequence& key : window.action(static_cast<std::uint16_t>(id))->shortcuts()) {
            bound << key.toString(QKeySequence::PortableText);
        }
        QCOMPARE(bound, keys);
    }

    void menuItemsRunTheirCommandWithItsValue() {
        MainWindow& window = mainWindow();
        CommandRecorder recorder({221, 419, 709});
        window.action(221)->setEnabled(true);
        window.action(221)->trigger();
        window.action(419)->trigger();
        window.action(709)->trigger();
        QCOMPARE(recorder.calls,
                 (std::vector<Call>{{221, false, 2}, {419, false, 2}, {709, false, 1}}));
    }

    void keysRunCommandsAndCtrlShiftIsTheShiftVariant() {
        MainWindow& window = activeMainWindow();
        CommandRecorder recorder({102, 1800});
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(&window, Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(
            recorder.calls,
            (std::vector<Call>{{102, false, 0}, {102, true, 0}, {CommandSetPriority, false, 3}}));
    }

    void grayedItemsAndBusyTimesIgnoreKeys() {
        MainWindow& window = activeMainWindow();
        CommandRecorder recorder({103, 102});
        QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);  // Close is grayed
        {
            nollex::WaitCursor busy;
            QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        }
        QVERIFY(recorder.calls.empty());
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(recorder.calls.size(), std::size_t{1});
    }

    void ctrlTOnlyAsksTheLoopToSend() {
        MainWindow& window = activeMainWindow();
        CommandRecorder recorder({CommandSendQueued});
        window.setCommandEnabled(CommandSendQueued, true);
        QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
        QVERIFY(nollex::appState().sendNowRequested);
        QVERIFY(recorder.calls.empty());
        // The menu item itself runs the command.
        window.action(CommandSendQueued)->trigger();
        QCOMPARE(recorder.calls.size(), std::size_t{1});
    }

    void sendToBackNeedsTwoWindowsAndCtrlBRunsIt() {
        MainWindow& window = activeMainWindow();
        window.addDocumentWindow(MakeWindow(KindMailbox, "In"));
        QVERIFY(!window.action(704)->isEnabled());
        window.addDocumentWindow(MakeWindow(KindMailbox, "Out"));
        QVERIFY(window.action(704)->isEnabled());
        QCOMPARE(window.frontWindow()->title(), std::string("Out"));
        QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(window.frontWindow()->title(), std::string("In"));
        QCOMPARE(window.documentWindows().back()->title(), std::string("Out"));
    }

    void windowCommandsArrangeTheChildren() {
        MainWindow& window = activeMainWindow();
        QMdiSubWindow* first = window.addDocumentWindow(MakeWindow(KindMailbox, "In"));
        QMdiSubWindow* second = window.addDocumentWindow(MakeWindow(KindReading, "Hello"));
        first->setGeometry(0, 0, 100, 100);
        second->setGeometry(0, 0, 100, 100);
        QVERIFY(nollex::RunCommand(702));  // Tile: side by side, no overlap
        QVERIFY(!first->geometry().intersects(second->geometry()));
        QVERIFY(nollex::RunCommand(701));  // Cascade: offset, overlapping
        QVERIFY(first->geometry().topLeft() != second->geometry().topLeft());
        first->showMinimized();
        second->showMinimized();
        QVERIFY(nollex::RunCommand(703));  // Arrange Icons: along the bottom, side by side
        QCOMPARE(first->geometry().bottom(), second->geometry().bottom());
        QVERIFY(!first->geometry().intersects(second->geometry()));
    }

    void windowListShowsNineAndMore() {
        MainWindow& window = mainWindow();
        for (int i = 1; i <= 11; ++i) {
            window.addDocumentWindow(MakeWindow(KindReading, "Message " + std::to_string(i)));
        }
        window.addDocumentWindow(MakeWindow(KindMailboxes, "Mailboxes"));  // not listed
        window.addDocumentWindow(MakeWindow(KindMailbox, "R&D"));
        window.rebuildWindowList();
        QStringList labels;
        const QList<QAction*> items = window.menu(700)->actions();
        for (qsizetype i = items.size() - 10; i < items.size(); ++i)
            labels << items[i]->text();
        QCOMPARE(labels, (QStringList{"&1 R&&D", "&2 Message 11", "&3 Message 10", "&4 Message 9",
                                      "&5 Message 8", "&6 Message 7", "&7 Message 6",
                                      "&8 Message 5", "&9 Message 4", "&0 More Windows..."}));
        QVERIFY(items[items.size() - 11]->isSeparator());

        // Rebuilding replaces the list; choosing an item brings its window forward.
        window.rebuildWindowList();
        QCOMPARE(window.menu(700)->actions().size(), items.size());
        window.menu(700)->actions()[items.size() - 9]->trigger();
        QCOMPARE(window.frontWindow()->title(), std::string("Message 11"));
    }

    void selectWindowDialogListsAndChooses() {
        MainWindow& window = mainWindow();
        for (int i = 1; i <= 10; ++i) {
            window.addDocumentWindow(MakeWindow(KindComposition, "Draft " + std::to_string(i)));
        }
        window.addDocumentWindow(MakeWindow(KindNicknames, "Nicknames"));
        int listed = 0;
        WhenModalShows<SelectWindowDialog>([&listed](SelectWindowDialog* dialog) {
            listed = dialog->list()->count();
            dialog->list()->setCurrentRow(9);
            dialog->accept();
        });
        QVERIFY(nollex::RunCommand(711));
        QCOMPARE(listed, 10);
        QCOMPARE(window.frontWindow()->title(), std::string("Draft 1"));
    }

    void mailboxMenusAreBuiltFromTheTree() {
        MainWindow& window = mainWindow();
        CommandRecorder recorder({305});
        nollex::MenuEntry work{"Work", 305, 7, false, {}};
        nollex::MenuEntry old{"Old", 0, 0, true, {{"2023", 305, 8, false, {}}}};
        nollex::MenuEntry research{"R&D", 305, 9, false, {}};
        m_env->frontEnd().createMainWindow();
        window.setMenuEntries(300, {work, old, research});
        QList<QAction*> items = window.menu(300)->actions();
        QCOMPARE(items.size(), 8);
        QCOMPARE(items[5]->text(), QStringLiteral("Work"));
        QVERIFY(items[6]->menu());
        QCOMPARE(items[6]->menu()->actions().front()->text(), QStringLiteral("2023"));
        QCOMPARE(items[7]->text(), QStringLiteral("R&&D"));
        items[7]->trigger();
        items[6]->menu()->actions().front()->trigger();
        QCOMPARE(recorder.calls, (std::vector<Call>{{305, false, 9}, {305, false, 8}}));

        // A rebuild replaces the tree and keeps the fixed items.
        window.setMenuEntries(300, {work});
        items = window.menu(300)->actions();
        QCOMPARE(items.size(), 6);
        QCOMPARE(items[4]->text(), QString::fromStdString(GetString(nollex::Str::MenuNew)));
        QCOMPARE(items[5]->text(), QStringLiteral("Work"));
    }

    void checkMailLabelFollowsTheSchedule() {
        m_env->frontEnd().createMainWindow();
        MainWindow* window = m_env->frontEnd().mainWindow();
        QVERIFY(nollex::SetSettingLong(SettingId::CheckForMailEvery, 5));
        nollex::ScheduleNextCheck();
        QVERIFY(window->action(107)->text().startsWith(QStringLiteral("Check &Mail (")));
        QVERIFY(window->action(107)->text().endsWith(QStringLiteral(")\tCtrl+M")));
        QVERIFY(nollex::SetSettingLong(SettingId::CheckForMailEvery, 0));
        nollex::ScheduleNextCheck();
        QCOMPARE(window->action(107)->text(), QStringLiteral("Check &Mail\tCtrl+M"));
    }

    void aDocumentWindowMayRefuseToClose() {
        MainWindow& window = mainWindow();
        auto* stubborn = new StubbornWindow;
        window.addDocumentWindow(stubborn);
        QVERIFY(!stubborn->requestClose());
        QCOMPARE(window.documentWindows().size(), std::size_t{1});
        stubborn->agree = true;
        QVERIFY(stubborn->requestClose());
    }

    void modifiedMarkShowsInTheTitle() {
        auto* window = MakeWindow(KindTextFile, "notes.txt");
        MainWindow& main = mainWindow();
        QMdiSubWindow* frame = main.addDocumentWindow(window);
        window->setModified(true);
        QVERIFY(window->modified());
        QCOMPARE(frame->windowTitle(), QStringLiteral("notes.txt*"));
        window->setModified(false);
        QCOMPARE(frame->windowTitle(), QStringLiteral("notes.txt"));
    }

    void traceWindowKeepsItsLinesAndItsRectangle() {
        m_env->frontEnd().createMainWindow();
        QVERIFY(!m_env->frontEnd().traceWindowExists());
        QVERIFY(nollex::RunCommand(CommandTraceWindow));
        TraceWindow* trace = m_env->frontEnd().traceWindow();
        QVERIFY(trace);
        QCOMPARE(trace->kind(), int(KindTrace));
        auto* frame = qobject_cast<QMdiSubWindow*>(trace->parentWidget());
        QCOMPARE(frame->geometry(), QRect(QPoint(109, 186), QPoint(633, 501)));
        QCOMPARE(frame->windowTitle(), QStringLiteral("Trace Window"));
        for (int i = 1; i <= 6; ++i) {
            m_env->frontEnd().appendTraceWindowLine("line " + std::to_string(i) + "\r\n", 3);
        }
        // At most the limit plus one line: the oldest go.
        QCOMPARE(trace->lineCount(), 4);
        QCOMPARE(trace->text(), QStringLiteral("line 3\nline 4\nline 5\nline 6"));

        frame->setGeometry(20, 30, 300, 200);
        QVERIFY(trace->requestClose());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!m_env->frontEnd().traceWindowExists());
        QCOMPARE(nollex::GetSetting(SettingId::DebugTraceWindowPosition),
                 std::string("20,30,320,230"));
    }

    void rectangleComesFromTheSettings() {
        QVERIFY(nollex::SetSetting(SettingId::MainWindowPosition, "10,20,610,420"));
        MainWindow window;
        QCOMPARE(window.geometry(), QRect(10, 20, 600, 400));
        QVERIFY(nollex::SetSetting(SettingId::MainWindowPosition, "99999,99999,100599,100399"));
        MainWindow lost;
        QCOMPARE(lost.size(), QSize(600, 400));
        QVERIFY(lost.geometry().intersects(QGuiApplication::primaryScreen()->availableGeometry()));
    }

    void closingIsRefusedWhenTheQuitQuestionsSaySo() {
        m_env->frontEnd().showMainWindow();
        MainWindow* window = m_env->frontEnd().mainWindow();
        // A mail check is running: quitting now is refused with a notice.
        nollex::appState().busy = true;
        WhenModalShows<AlertDialog>([](AlertDialog* dialog) { dialog->done(1); });
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        QVERIFY(!m_env->frontEnd().exitRequested());

        // Queued messages due now, and the user cancels the question.
        nollex::appState().busy = false;
        nollex::appState().queueFlags = nollex::QueueDueNow;
        WhenModalShows<AlertDialog>(
            [](AlertDialog* dialog) { QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape); });
        QVERIFY(!window->close());
        QVERIFY(!m_env->frontEnd().exitRequested());
    }

    void exitClosesTheWindowAndEndsTheLoop() {
        m_env->frontEnd().showMainWindow();
        MainWindow* window = m_env->frontEnd().mainWindow();
        window->move(30, 40);  // the corner of the frame
        window->resize(500, 300);
        QVERIFY(nollex::RunCommand(111));
        QVERIFY(!window->isVisible());
        QVERIFY(m_env->frontEnd().exitRequested());
        QVERIFY(!nollex::MainLoopPass());
        QCOMPARE(nollex::GetSetting(SettingId::MainWindowPosition), std::string("30,40,530,340"));
    }

    void aboutBoxOpensAndCloses() {
        MainWindow& window = mainWindow();
        QString title;
        WhenModalShows<QDialog>([&title](QDialog* about) {
            title = about->windowTitle();
            about->findChild<QPushButton*>()->click();
        });
        window.action(804)->trigger();
        QCOMPARE(title, QStringLiteral("About Nollex"));
    }

    void splashStaysOnTopUntilClosed() {
        m_env->frontEnd().showSplash();
        QWidget* splash = m_env->frontEnd().splashWindow();
        QVERIFY(splash && splash->isVisible());
        QVERIFY(splash->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(splash->findChildren<QPushButton*>().isEmpty());
        m_env->frontEnd().closeSplash();
        QVERIFY(!m_env->frontEnd().splashWindow());
    }

    void screenshotShowsMenusAndChildren() {
        MainWindow& window = activeMainWindow();
        window.resize(640, 480);
        window.addDocumentWindow(MakeWindow(KindMailbox, "In"));
        QImage picture = window.grab().toImage();
        nollex::test::KeepScreenshot(picture, "main_window");
        QCOMPARE(picture.size(), window.size() * picture.devicePixelRatio());
        QVERIFY(nollex::test::ColourCount(picture) > 8);
        // The menu bar holds text: its row is not one colour.
        int bar = window.menuBar()->height() / 2;
        QColor first = picture.pixelColor(1, bar);
        int differing = 0;
        for (int x = 0; x < picture.width() / 2; ++x) {
            if (picture.pixelColor(x, bar) != first)
                ++differing;
        }
        QVERIFY(differing > 5);
    }

private:
    MainWindow& mainWindow() {
        m_env->frontEnd().createMainWindow();
        return *m_env->frontEnd().mainWindow();
    }
    MainWindow& activeMainWindow() {
        m_env->frontEnd().showMainWindow();
        MainWindow* window = m_env->frontEnd().mainWindow();
        if (!QTest::qWaitForWindowActive(window))
            qWarning("main window not active");
        return *window;
    }

    std::unique_ptr<QtTestEnvironment> m_env;
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
