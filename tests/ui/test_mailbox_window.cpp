// links: nollex_ui nollex_check nollex_net nollex_message nollex_mime nollex_store nollex_core
// The mailbox window: its columns and their dragging, sorting through the
// Sort menu's commands, opening the selected messages from the last to the
// first, the kinds, the size display and its compaction, the Mailbox menu's
// commands, opening In after a mail check, following a list that changes
// under it, and what the window looks like.

#include <QListView>
#include <QMenu>
#include <QToolButton>
#include <QtTest>

#include "check/mail_check.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "mail_window_fixture.h"
#include "store/mailbox_tree.h"
#include "store/mailbox_view.h"
#include "ui/mailbox_menus.h"
#include "ui/mailbox_window.h"
#include "ui/qt_text.h"
#include "ui/reading_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;

// Drives a mailbox window with mouse and key events, menu commands and direct calls, then checks
// the model, the mailbox, the menus and the painted pixels. QtTest runs init() and cleanup()
// around each test, so every test gets a new environment and shares no messages with another. Most
// tests call fillIn() first, which sets m_in and m_messages, and then open the window on m_in.
// Messages are appended in table order, so an index in m_messages is also the row in the list
// until a sort or a removal changes it. Where the window catches up through the event loop, the
// tests wait with the QTRY macros.
class MailboxWindowTest : public QObject {
    Q_OBJECT

private:
    // Built in init() and released last in cleanup(), after the message and mailbox pointers that
    // came from it.
    std::unique_ptr<MailWindowEnvironment> m_env;
    // Null until fillIn() or the test itself sets it. A test that unloads the mailboxes must reset
    // it and fetch it again.
    MailboxPtr m_in;
    // Kept in the order of appending, whatever the list does later. order() and the expected
    // results use its indexes as the names of the messages.
    std::vector<SummaryPtr> m_messages;

    // Five messages: senders, subjects and dates chosen for the sorts.
    void fillIn() {
        m_in = m_env->mailbox();
        QVERIFY(m_in);
        struct Row {
            const char* from;
            const char* subject;
            const char* date;
            MessageState state;
            std::uint16_t priority;
        };
        // The rows hold deliberate ties, so the sorts show what happens to equal keys: two Alices
        // that differ in case, two messages at 09:00, two budgets, and pairs with the same state
        // or priority. For example, sorting by date must leave messages 1 and 2 in the order they
        // already had.
        const Row rows[] = {
            {"bob@example.com", "Re: Lunch", "Mon, 3 Jan 1994 10:00:00 +0000", MessageState::Read,
             3},
            {"alice@example.com", "lunch", "Mon, 3 Jan 1994 09:00:00 +0000", MessageState::Unread,
             1},
            {"Carol <carol@example.com>", "Budget", "Mon, 3 Jan 1994 09:00:00 +0000",
             MessageState::Replied, 5},
            {"ALICE@example.com", "RE: re: lunch", "Mon, 3 Jan 1994 11:00:00 +0000",
             MessageState::Unread, 3},
            {"dave@example.com", "budget", "Mon, 3 Jan 1994 08:00:00 +0000", MessageState::Read, 1},
        };
        for (const Row& row : rows) {
            MailWindowEnvironment::Message message;
            message.from = row.from;
            message.subject = row.subject;
            message.date = row.date;
            SummaryPtr s = m_env->append(*m_in, message);
            QVERIFY(s);
            // State and priority are set on the summary after the append, because the fixture's
            // message is given just its sender, subject and date here.
            SetState(*s, row.state);
            SetPriority(*s, row.priority);
            m_messages.push_back(s);
        }
    }
    // The list order as indexes into m_messages.
    QList<int> order(MailboxWindow& window) {
        QList<int> ids;
        for (int row = 0; row < window.model().rowCount(); ++row) {
            SummaryPtr s = window.model().summaryAt(row);
            // A row whose summary is not in m_messages gives the size of m_messages, one past the
            // last index, so a stray row shows up as a wrong number in the comparison instead of
            // being dropped.
            auto found = std::find(m_messages.begin(), m_messages.end(), s);
            ids << static_cast<int>(found - m_messages.begin());
        }
        return ids;
    }
    // Replaces the selection with the given rows; an empty list leaves nothing selected. The
    // Select flag adds to what is there, which is why the old selection is cleared first. The
    // current index is not moved, so the caret and the selection can be on different lines.
    void select(MailboxWindow& window, std::initializer_list<int> rows) {
        QItemSelectionModel* selection = window.view().selectionModel();
        selection->clearSelection();
        for (int row : rows) {
            selection->select(window.model().index(row), QItemSelectionModel::Select);
        }
    }
    // The height is in viewport coordinates, as the simulated mouse events need it. The row must
    // be laid out, since visualRect() is empty for an invalid index.
    int rowY(MailboxWindow& window, int row) {
        return window.view().visualRect(window.model().index(row)).center().y();
    }

private slots:
    // Runs once before the first test, while init() and cleanup() run around each one.
    void initTestCase() { nollex::test::InstallMailWindowsOnce(); }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        m_messages.clear();
    }
    // QtTest calls this after a failed test too, so an early return from a QVERIFY leaves nothing
    // for the next test. The summaries and the mailbox are let go before the environment they
    // belong to.
    void cleanup() {
        m_messages.clear();
        m_in.reset();
        m_env.reset();
    }

    void columnsFollowTheStoredWidthsAndTheDrag() {
        fillIn();
        // One column of each sort: a mark area setting of 1, a sender width of 10 characters, a
        // date at its default (-1) and a subject column of width 0. The widths are set before the
        // window opens, so the first layout already uses them.
        m_in->columnWidths = {1, 10, -1, 0, -1, -1, -1, -1};
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        const ListMetrics& metrics = window->metrics();
        const int cw = metrics.characterWidth;
        QCOMPARE(window->positions()[0], metrics.statusWidth + 6);
        // A column of n characters takes n times the character width plus 7 pixels. With 8-pixel
        // characters the 10-character sender column adds 87.
        QCOMPARE(window->positions()[1], window->positions()[0] + 10 * cw + 7);
        // The date column at its default width holds the widest date.
        QVERIFY(metrics.dateWidth > 0);
        QCOMPARE(window->positions()[2],
                 window->positions()[1] + std::max(16 * cw, metrics.dateWidth) + 7);
        // A zero width still takes 4 pixels, so its separator stays apart from the one before it.
        QCOMPARE(window->positions()[3], window->positions()[2] + 4);

        // Drag the sender column's separator 5 characters to the right.
        QWidget* viewport = window->view().viewport();
        const int from = window->positions()[1];
        const int y = rowY(*window, 0);
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(from, y));
        QCOMPARE(window->view().draggedColumn(), 1);
        // The move is built by hand so that it carries the left button as held, with no button of
        // its own, as a real drag does.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + 5 * cw, y),
                         viewport->mapToGlobal(QPointF(from + 5 * cw, y)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        // Cleared just before the release, so the check below shows that the drop itself marks the
        // mailbox as changed, not the opening or the move.
        m_in->dirty = false;
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(from + 5 * cw, y));
        const int minimum = window->positions()[0] + 4;
        // The dropped width is measured from the column's minimum, 4 pixels past the separator on
        // its left, with 4 added before the whole-number division. With 8-pixel characters the old
        // width of 10 gives (87 + 40 - 4 + 4) / 8 = 127 / 8, so 15 characters are stored.
        QCOMPARE(int(m_in->columnWidths[1]), (from + 5 * cw - minimum + 4) / cw);
        QVERIFY(m_in->dirty);
        // The separator does not stay at the pixel where it was dropped: it is laid out again from
        // the whole number of characters that was stored.
        QCOMPARE(window->positions()[1], window->positions()[0] + m_in->columnWidths[1] * cw + 7);

        // Escape during a drag leaves the widths alone.
        std::int16_t before = m_in->columnWidths[1];
        const int at = window->positions()[1];
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(at, y));
        QTest::keyClick(&window->view(), Qt::Key_Escape);
        QCOMPARE(window->view().draggedColumn(), -1);
        // The release comes 40 pixels away from the press, so it would give another width if the
        // drag were still going on.
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(at + 40, y));
        QCOMPARE(m_in->columnWidths[1], before);
    }

    // The positions of each mark-area setting (the other columns at their
    // defaults of 16, 16 and 2 characters), and the separators painted there.
    void columnsOfEachMarkAreaSetting() {
        fillIn();
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        // Makes room for the separators in the grabbed viewport; a pixel outside the picture would
        // have no valid colour to compare.
        window->parentWidget()->resize(900, 200);
        const ListMetrics& metrics = window->metrics();
        const int sw = metrics.statusWidth, cw = metrics.characterWidth;
        struct Case {
            std::int16_t mark;
            int position0;
        };
        // The default of -1 gives the same mark area as 3. The settings 1, 2 and 3 are fixed pixel
        // amounts beyond the status width, while 6 is laid out like a text column, 6 characters
        // plus 7 pixels, and 0 leaves 4 pixels. Zero comes last because the check after the loop
        // needs it.
        const Case cases[] = {
            {-1, sw + 33}, {1, sw + 6}, {2, sw + 17}, {3, sw + 33}, {6, 6 * cw + 7}, {0, 4},
        };
        for (const Case& c : cases) {
            m_in->columnWidths = {c.mark, -1, -1, -1, -1, -1, -1, -1};
            // The widths were written straight into the mailbox, so the window has to be told to
            // compute its positions again before they are read.
            window->layoutColumns();
            const ColumnPositions& at = window->positions();
            QCOMPARE(at[0], c.position0);
            QCOMPARE(at[1], at[0] + 16 * cw + 7);
            QCOMPARE(at[2], at[1] + std::max(16 * cw, metrics.dateWidth) + 7);
            QCOMPARE(at[3], at[2] + 2 * cw + 7);
            // The entry after the last laid-out column is -1, which marks a column that has no
            // position.
            QCOMPARE(at[4], -1);
            QImage picture = window->view().viewport()->grab().toImage();
            QRect line = window->view().visualRect(window->model().index(0));
            for (int j = 0; j < UsedColumns; ++j) {
                // A separator is painted one pixel to the left of its column's position, and a
                // sample at the position itself would miss it.
                QCOMPARE(picture.pixelColor(at[std::size_t(j)] - 1, line.center().y()).rgb(),
                         window->view().palette().mid().color().rgb());
            }
        }
        // Laying out the columns must leave a stored zero as it is and not replace it with a
        // default.
        QCOMPARE(m_in->columnWidths[0], std::int16_t{0});
    }

    void columnWidthsAreKeptInTheTableOfContents() {
        fillIn();
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        // Calls the drop directly instead of sending mouse events, as the drag itself is covered
        // by another test.
        const int cw = window->metrics().characterWidth;
        // The date column dropped 5 characters right of its minimum.
        window->columnDropped(2, DragMinimum(window->positions(), 2) + 5 * cw);
        // With 8-pixel characters this is (40 + 4) / 8, which gives 5.
        QCOMPARE(int(m_in->columnWidths[2]), (5 * cw + 4) / cw);
        const std::int16_t width = m_in->columnWidths[2];
        QVERIFY(window->requestClose());
        // The window is still found for a while after it agrees to close, so the test waits for it
        // to go before unloading the mailbox.
        QTRY_VERIFY(!FindMailboxWindow(*m_in));
        // Copied out now, since the mailbox is dropped before the file is read.
        const std::string tocPath = m_in->tocPath;
        UnloadAllMailboxes();
        m_in.reset();

        // Eight signed 16-bit widths from byte 54 of the header.
        std::string toc = nollex::test::ReadWholeFile(tocPath);
        QVERIFY(toc.size() >= toc::HeaderSize);
        auto stored = [&](std::size_t j) {
            // Two bytes a column, low byte first. The casts to unsigned keep a byte such as 0xFF
            // from being widened as -1 and filling the high bits. The bytes FF FF become 0xFFFF
            // and then -1, and 05 00 becomes 5.
            std::size_t at = toc::ColumnWidthsOffset + 2 * j;
            return std::int16_t(std::uint8_t(toc[at]) | std::uint8_t(toc[at + 1]) << 8);
        };
        QCOMPARE(stored(2), width);
        QCOMPARE(stored(0), std::int16_t{3});  // the default mark area, made explicit
        // The sender column was not touched, so its default stays in the file as -1 and is not
        // turned into a width.
        QCOMPARE(stored(1), std::int16_t{-1});

        m_in = m_env->mailbox();
        QVERIFY(m_in);
        window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        // Opening the mailbox again must bring back the dropped width from the file, as the
        // earlier mailbox object has been let go.
        QCOMPARE(window->positions()[2], window->positions()[1] + width * cw + 7);
    }

    void sortCommandsOrderTheListAndKeepTheSelection() {
        fillIn();
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        QCOMPARE(order(*window), (QList<int>{0, 1, 2, 3, 4}));
        select(*window, {1, 4});  // alice (lunch) and dave
        // The caret on Carol's line, which the sorts move around.
        window->view().selectionModel()->setCurrentIndex(window->model().index(2),
                                                         QItemSelectionModel::NoUpdate);
        // Keys 1 to 5 are the ascending sorts and key 8 is a descending one. The expected order
        // lists indexes into m_messages from the top row down.
        struct Case {
            int key;
            QList<int> order;
        };
        // Each sort starts from the order the previous one left.
        const Case cases[] = {
            {1, {1, 3, 0, 4, 2}},  // status: Unread, Read, Replied
            {2, {1, 4, 3, 0, 2}},  // priority
            {3, {1, 3, 0, 2, 4}},  // sender, ignoring case
            {4, {4, 1, 2, 0, 3}},  // date
            {5, {4, 2, 1, 0, 3}},  // subject, every leading "Re: " skipped
            {8, {4, 2, 0, 3, 1}},  // sender descending: equal senders reversed
        };
        const Command sorts[] = {Command::SortByStatus, Command::SortByPriority,
                                 Command::SortBySender, Command::SortByDate,
                                 Command::SortBySubject};
        for (const Case& c : cases) {
            // Key 8 gives (8 - 1) % 5 = 2, the sender command, and being above 5 it is run with
            // Shift, which asks for descending order. Ascending sorts keep equal messages in their
            // previous order: after the status sort leaves 3 before 0, the priority sort gives 1,
            // 4, 3, 0, 2.
            QVERIFY(RunCommand(sorts[(c.key - 1) % 5], c.key > 5, c.key));
            QCOMPARE(order(*window), c.order);
            QCOMPARE(int(m_in->sortOrder), c.key);
            // The same two messages are still selected, wherever they went.
            QList<int> selected;
            for (const QModelIndex& index : window->view().selectionModel()->selectedIndexes()) {
                // Turns a selected row back into a message index. After the status sort the
                // selected rows are 0 and 3, which hold messages 1 and 4.
                selected << c.order[index.row()];
            }
            std::sort(selected.begin(), selected.end());
            QCOMPARE(selected, (QList<int>{1, 4}));
            // The caret is not part of the selection, so its line is checked on its own: it must
            // still be on message 2.
            QCOMPARE(window->model().summaryAt(window->view().currentIndex().row()), m_messages[2]);
        }

        // A message appended just before the sort, not yet shown, is sorted too.
        MailWindowEnvironment::Message early;
        early.from = "aaron@example.com";
        // Index 5 is the new message. The test goes straight on to the sort without letting the
        // event loop run, so the window has had no chance to add the row by itself.
        m_messages.push_back(m_env->append(*m_in, early));
        QVERIFY(RunCommand(Command::SortBySender, false, 3));
        // The Alices come out as 3 before 1 because the descending sort just before left them that
        // way round.
        QCOMPARE(order(*window), (QList<int>{5, 3, 1, 0, 2, 4}));
        // The window's rows and the mailbox's own list must agree line by line, or a row would act
        // on another message.
        for (int row = 0; row < window->model().rowCount(); ++row)
            QCOMPARE(window->model().summaryAt(row), m_in->summaries[std::size_t(row)]);
        QCOMPARE(window->model().summaryAt(window->view().currentIndex().row()), m_messages[2]);
    }

    // The model follows a sort by moving its rows; a permutation that does
    // not fit them is refused and leaves them alone.
    void modelRefusesAPermutationThatDoesNotFit() {
        fillIn();
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        const QList<int> before = order(*window);
        // The first is one entry short for five rows, the second names row 3 twice and leaves out
        // row 4, and the third names row 5 when the last is 4.
        const SortPermutation wrong[] = {{0, 1, 2, 3}, {0, 1, 2, 3, 3}, {0, 1, 2, 3, 5}};
        for (const SortPermutation& permutation : wrong) {
            QVERIFY(!window->model().followSort(permutation));
            QCOMPARE(order(*window), before);
        }
        // A full reversal is its own inverse, so the result is the same whether the entries are
        // read as old rows or as new ones.
        QVERIFY(window->model().followSort({4, 3, 2, 1, 0}));
        QCOMPARE(order(*window), (QList<int>{4, 3, 2, 1, 0}));
    }

    void enterOpensTheSelectedMessagesFromTheLast() {
        fillIn();
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        QCOMPARE(window->kind(), int(KindMailbox));
        select(*window, {1, 2, 3});
        QCOMPARE(window->kind(), int(KindMailboxWithSelection));
        // Selecting in the view also sets the selected flag on the summaries themselves, which is
        // what the mailbox's commands can look at.
        QVERIFY(m_messages[1]->selected && m_messages[3]->selected && !m_messages[0]->selected);

        QTest::keyClick(&window->view(), Qt::Key_Return);
        // The newest window comes first in this list, so the first entry is the one opened last.
        std::vector<ReadingWindow*> open = ReadingWindows();
        QCOMPARE(open.size(), std::size_t{3});
        // Opened from the lowest line up: the first line's window came last.
        QCOMPARE(open[0]->summary(), m_messages[1]);
        QCOMPARE(open[2]->summary(), m_messages[3]);
        // Opening marks an unread message as read, but a message that is already Replied keeps
        // that state.
        QCOMPARE(m_messages[1]->state, MessageState::Read);
        QCOMPARE(m_messages[3]->state, MessageState::Read);
        QCOMPARE(m_messages[2]->state, MessageState::Replied);
        QCOMPARE(m_messages[0]->state, MessageState::Read);
        // The first one opened starts a new cascade, the others continue it.
        const QPoint first = open[2]->parentWidget()->pos();
        // The step is taken from the windows themselves, so the test does not depend on its size
        // in pixels. The later positions must then be one and two steps from the corner.
        const int step = open[1]->parentWidget()->pos().x() - first.x();
        QCOMPARE(first, QPoint(0, 0));
        QVERIFY(step > 0);
        QCOMPARE(open[1]->parentWidget()->pos(), QPoint(step, step));
        QCOMPARE(open[0]->parentWidget()->pos(), QPoint(2 * step, 2 * step));
        // The list shows the new states.
        QVERIFY(window->model()
                    .data(window->model().index(1), Qt::DisplayRole)
                    .toString()
                    .startsWith(' '));

        // Enter again brings the open windows forward instead of opening more.
        QTest::keyClick(&window->view(), Qt::Key_Return);
        QCOMPARE(ReadingWindows().size(), std::size_t{3});

        // While the wait cursor shows, Enter and double click do nothing.
        select(*window, {0});
        {
            // The wait cursor lasts as long as this block; once it ends, the same double click
            // further down must open the message.
            WaitCursor busy;
            QTest::keyClick(&window->view(), Qt::Key_Return);
            // The click lands 20 pixels right of the last separator, clear of the places where a
            // press begins a column drag.
            QTest::mouseDClick(window->view().viewport(), Qt::LeftButton, {},
                               QPoint(window->positions()[3] + 20, rowY(*window, 0)));
        }
        QCOMPARE(ReadingWindows().size(), std::size_t{3});
        QTest::mouseDClick(window->view().viewport(), Qt::LeftButton, {},
                           QPoint(window->positions()[3] + 20, rowY(*window, 0)));
        QCOMPARE(ReadingWindows().size(), std::size_t{4});
        QCOMPARE(ReadingWindows()[0]->summary(), m_messages[0]);
    }

    void toolbarButtonsActAsTheirMenuItems() {
        fillIn();
        // The handlers hold a shared pointer because they stay registered if a failed check ends
        // the test early, and the vector must then outlive this function.
        auto runs = std::make_shared<std::vector<std::pair<Command, bool>>>();
        for (Command command : {Command::Delete, Command::Reply}) {
            RegisterCommand(
                command, [runs, command](bool shift, int) { runs->emplace_back(command, shift); });
        }
        // Set to 0 explicitly, as this setting decides which of the two reply buttons runs Reply
        // with Shift.
        QVERIFY(SetSettingInt(SettingId::ReplyToAll, 0));
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        window->refresh();
        // The size display, then trash, reply, reply to all, forward, redirect, print.
        QList<QToolButton*> buttons = window->findChildren<QToolButton*>();
        QCOMPARE(buttons.size(), 7);
        QToolButton* trash = buttons[1];
        QToolButton* reply = buttons[2];
        QToolButton* replyAll = buttons[3];
        QVERIFY(trash->isEnabled() && reply->isEnabled());
        QVERIFY(!buttons[4]->isEnabled());  // no Forward command yet

        // Grayed menu items: the buttons do nothing.
        frontEnd().setCommandEnabled(Command::Delete, false);
        frontEnd().setCommandEnabled(Command::Reply, false);
        QTest::mouseClick(trash, Qt::LeftButton);
        QTest::mouseClick(reply, Qt::LeftButton);
        QVERIFY(runs->empty());

        frontEnd().setCommandEnabled(Command::Delete, true);
        frontEnd().setCommandEnabled(Command::Reply, true);
        QTest::mouseClick(trash, Qt::LeftButton);
        QTest::mouseClick(reply, Qt::LeftButton);
        QTest::mouseClick(replyAll, Qt::LeftButton);
        // Reply's Shift inverts ReplyToAll: off, so reply to all is Reply with Shift.
        const std::vector<std::pair<Command, bool>> expected{
            {Command::Delete, false}, {Command::Reply, false}, {Command::Reply, true}};
        QCOMPARE(*runs, expected);
        // While a long operation runs, nothing.
        {
            WaitCursor busy;
            QTest::mouseClick(trash, Qt::LeftButton);
        }
        QCOMPARE(runs->size(), expected.size());
        // An empty handler takes the place of the test's own, so later tests do not run it.
        RegisterCommand(Command::Delete, {});
        RegisterCommand(Command::Reply, {});
    }

    // Names and texts that are not UTF-8 read as Windows-1252 in titles,
    // the Window menu and alerts, as they do in the list.
    void titlesShowBytesAsText() {
        struct Case {
            const char* bytes;
            QString shown;
        };
        // A lone E9 is not valid UTF-8 and reads as é, while the valid pairs in Grüße are kept.
        // The quoted text shows that one bad byte does not switch the whole text: its ï is still
        // read as UTF-8. Both CR LF and a lone CR become a single line feed. The string is split
        // before the e because a hex escape would take that letter as another digit.
        const Case cases[] = {
            {"Caf\xE9", QString::fromUtf8("Café")},
            {"Gr\xC3\xBC\xC3\x9F"
             "e",
             QString::fromUtf8("Grüße")},
            {"\x93quoted\x94\r\nna\xC3\xAFve", QString::fromUtf8("“quoted”\nnaïve")},
            {"a\rb\r\nc\n", QStringLiteral("a\nb\nc\n")},
        };
        for (const Case& c : cases)
            QCOMPARE(ToQt(c.bytes), c.shown);

        QCOMPARE(CreateMailboxOrFolder(dataDirectory(), "Caf\xE9", CreateKind::Mailbox), 1);
        QVERIFY(OpenNamedMailbox(dataDirectory(), "Caf\xE9"));
        MailboxWindow* window = MailboxWindows().back();
        QCOMPARE(window->windowTitle(), QString::fromUtf8("Café"));
        m_env->mainWindow().rebuildWindowList();
        bool listed = false;
        // Compares just the end of the item's text, which leaves room for whatever the menu puts
        // before the name.
        for (QAction* item : m_env->mainWindow().menu(Command::WindowMenu)->actions())
            listed = listed || item->text().endsWith(QString::fromUtf8("Café"));
        QVERIFY(listed);
    }

    void selectAllAndTheKind() {
        fillIn();
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        // The enabled states are brought up to date by hand before they are read.
        UpdateMailWindowCommands();
        QVERIFY(m_env->mainWindow().action(Command::SelectAll)->isEnabled());
        QVERIFY(m_env->mainWindow().action(Command::SortMenu)->isEnabled());
        QVERIFY(RunCommand(Command::SelectAll));
        QCOMPARE(window->view().selectionModel()->selectedIndexes().size(), 5);
        // The view's selection and the flags in the mailbox must change together, both when
        // everything is selected and when the selection is cleared.
        QCOMPARE(SelectedCount(*m_in), std::size_t{5});
        QCOMPARE(window->kind(), int(KindMailboxWithSelection));
        window->view().selectionModel()->clearSelection();
        QCOMPARE(SelectedCount(*m_in), std::size_t{0});
        QCOMPARE(window->kind(), int(KindMailbox));
    }

    void setStatusMarksTheLastSelectedAndSetsTheSelection() {
        fillIn();  // Read, Unread, Replied, Unread, Read
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        const Command items[] = {Command::Unread, Command::Read, Command::Replied,
                                 Command::Forwarded, Command::Redirected};
        // Gives one character for each item in the order of the list above, x for checked. It uses
        // the application's hook if one is installed and updates the mail window commands directly
        // if not, so the marks are fresh in both cases.
        auto checked = [&] {
            appHooks().updateCommandStates ? appHooks().updateCommandStates()
                                           : UpdateMailWindowCommands();
            QString marks;
            for (Command item : items)
                marks += m_env->mainWindow().action(item)->isChecked() ? "x" : ".";
            return marks;
        };
        const struct {
            std::initializer_list<int> rows;
            const char* marks;
        } cases[] = {
            {{}, "....."},     {{0}, ".x..."},
            {{0, 2}, "..x.."},  // the last selected one counts
            {{2, 3}, "x...."}, {{1, 2, 3, 4}, ".x..."},
        };
        for (const auto& c : cases) {
            // For rows 0 and 2 the states are Read and Replied, and the mark goes to Replied, the
            // third item. Rows 1 to 4 end with a Read message, so the second item is marked.
            select(*window, c.rows);
            QCOMPARE(checked(), QString(c.marks));
        }

        // Choosing an item sets it on every selected message, and the mark follows.
        select(*window, {0, 2, 3});
        QAction* forwarded = m_env->mainWindow().action(Command::Forwarded);
        QVERIFY(forwarded->isCheckable());
        forwarded->trigger();
        for (int row : {0, 2, 3})
            QCOMPARE(window->model().summaryAt(row)->state, MessageState::Forwarded);
        QCOMPARE(window->model().summaryAt(1)->state, MessageState::Unread);
        QCOMPARE(checked(), QString("...x."));
        // Choosing the item already checked keeps it checked.
        forwarded->trigger();
        QCOMPARE(checked(), QString("...x."));
        QVERIFY(m_in->dirty);

        // A reading window shows and sets its own message's state.
        QVERIFY(OpenMessageWindow(*m_messages[4], false));
        QCOMPARE(checked(), QString(".x..."));
        m_env->mainWindow().action(Command::Redirected)->trigger();
        QCOMPARE(m_messages[4]->state, MessageState::Redirected);
        QCOMPARE(checked(), QString("....x"));
    }

    void sizeDisplayCompacts() {
        fillIn();
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        QCOMPARE(window->sizeButton()->text(),
                 QString::fromStdString(
                     FormatString(Str::SizeDisplay, 5, long(m_in->usedSize / 1024), 0L)));
        QVERIFY(!window->sizeButton()->isEnabled());

        // A message removed leaves wasted bytes: the display can be pressed.
        SummaryPtr gone = m_messages[2];
        QVERIFY(RemoveSummary(*m_in, *gone));
        // The window follows the removal through the event loop, so the row count is waited for
        // before the display is read.
        QTRY_COMPARE(window->model().rowCount(), 4);
        QVERIFY(window->sizeButton()->isEnabled());
        QVERIFY(window->sizeButton()->text().startsWith("4/"));

        QTest::mouseClick(window->sizeButton(), Qt::LeftButton);
        // Pressing the display compacts the mailbox at once, and with no wasted bytes left the
        // button has nothing more to do and is disabled.
        QCOMPARE(m_in->wastedSize, std::int64_t{0});
        QVERIFY(!window->sizeButton()->isEnabled());
        QCOMPARE(window->model().rowCount(), 4);
    }

    void listFollowsChangesWithoutDanglingRows() {
        fillIn();
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        select(*window, {4});
        MailWindowEnvironment::Message later;
        later.subject = "Later";
        SummaryPtr added = m_env->append(*m_in, later);
        QTRY_COMPARE(window->model().rowCount(), 6);
        QCOMPARE(window->model().summaryAt(5), added);
        QCOMPARE(window->view().selectionModel()->selectedIndexes().size(), 1);  // kept

        // A summary deleted while the window still shows it draws as nothing.
        QVERIFY(RemoveSummary(*m_in, *m_messages[0]));
        // Drops the test's own hold on the summary, so that the row still in the window refers to
        // a message that no longer exists.
        m_messages[0].reset();
        // Both moments are accepted: the row is still there and gives a null summary, or the list
        // has already followed and is down to five rows.
        QVERIFY(!window->model().summaryAt(0) || window->model().rowCount() == 5);
        // Painting now, before the event loop has run, makes the view draw the row with the
        // missing summary.
        QImage picture = window->grab().toImage();
        QVERIFY(!picture.isNull());
        QTRY_COMPARE(window->model().rowCount(), 5);
        QCOMPARE(window->model().summaryAt(0), m_messages[1]);
    }

    void mailboxMenuOpensOrBringsForward() {
        QVERIFY(RunCommand(Command::In));
        std::vector<MailboxWindow*> windows = MailboxWindows();
        QCOMPARE(windows.size(), std::size_t{1});
        QCOMPARE(windows[0]->windowTitle(), QStringLiteral("In"));
        QVERIFY(RunCommand(Command::Out));
        QVERIFY(RunCommand(Command::Trash));
        QCOMPARE(MailboxWindows().size(), std::size_t{3});
        QVERIFY(RunCommand(Command::In));
        // Running In a second time must not open another window, so the count stays at three and
        // the first window comes to the front.
        QCOMPARE(MailboxWindows().size(), std::size_t{3});
        // The cast to the base class gives both sides of the comparison the same pointer type,
        // which QCOMPARE needs.
        QCOMPARE(m_env->mainWindow().frontWindow(), static_cast<DocumentWindow*>(windows[0]));

        // The tree's mailboxes follow In, Out, Trash and New... in the menu.
        QCOMPARE(CreateMailboxOrFolder(dataDirectory(), "Work", CreateKind::Mailbox), 1);
        // The menus are rebuilt before the items are searched, because the new mailbox was created
        // without going through them.
        ui::RebuildMailboxMenus();
        QAction* work = nullptr;
        for (QAction* item : m_env->mainWindow().menu(Command::MailboxMenu)->actions()) {
            if (item->text() == "Work")
                work = item;
        }
        QVERIFY(work);
        work->trigger();
        QCOMPARE(MailboxWindows().size(), std::size_t{4});
        QCOMPARE(m_env->mainWindow().frontWindow()->windowTitle(), QStringLiteral("Work"));
    }

    void newMailOpensInWithTheFirstNewMessageSelected() {
        m_in = m_env->mailbox();
        QVERIFY(m_in);
        // Sixty read messages make the list long enough that the new ones at its end have to be
        // scrolled into view.
        for (int i = 0; i < 60; ++i) {
            SummaryPtr s = m_env->append(*m_in, {});
            SetState(*s, MessageState::Read);
        }
        std::size_t firstNew = m_in->summaries.size();
        for (int i = 0; i < 3; ++i)
            QVERIFY(m_env->append(*m_in, {}));
        // The new messages are rows 60, 61 and 62. With row 60 read, the unread run at the end
        // begins at 61, which is the row expected below.
        SetState(*m_in->summaries[firstNew], MessageState::Read);  // read meanwhile
        QVERIFY(popHooks().openInMailbox);
        popHooks().openInMailbox(*m_in);
        MailboxWindow* window = FindMailboxWindow(*m_in);
        QVERIFY(window);
        // The first of the unread messages at the end of the list.
        QModelIndexList selected = window->view().selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected[0].row(), int(firstNew) + 1);
        // The scrolling may come after the selection, so the line's place in the viewport is
        // waited for.
        QTRY_VERIFY(
            window->view().viewport()->rect().contains(window->view().visualRect(selected[0])));
    }

    void outQueueingCommandsFollowTheSelection() {
        MailboxPtr out = m_env->mailbox("Out");
        QVERIFY(out);
        std::vector<SummaryPtr> messages;
        for (MessageState state :
             {MessageState::Sendable, MessageState::Queued, MessageState::Sent}) {
            SummaryPtr s = m_env->append(*out, {});
            QVERIFY(s);
            SetState(*s, state);
            messages.push_back(s);
        }
        MailboxWindow* window = OpenMailboxWindow(out);
        QVERIFY(window);
        QAction* queue = m_env->mainWindow().action(Command::SendImmediately);
        QAction* change = m_env->mainWindow().action(Command::ChangeQueueing);
        // Row 0 can be queued and row 1 is already queued, and both commands accept such a mix.
        // The actions are read right after the selection changes, with no update call in between.
        select(*window, {0, 1});
        QVERIFY(queue->isEnabled() && change->isEnabled());
        // One sent message is enough to disable both commands, even though the other selected
        // message is still queued.
        select(*window, {1, 2});  // a sent message among them
        QVERIFY(!queue->isEnabled() && !change->isEnabled());
        select(*window, {});
        QVERIFY(!queue->isEnabled());
        QCOMPARE(window->kind(), int(KindMailbox));
    }

    void windowRectangleIsKeptInTheMailbox() {
        fillIn();
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        QWidget* frame = window->parentWidget();
        QCOMPARE(frame->pos(), QPoint(0, 0));  // none saved: the top left corner
        // Lets the moves and resizes of the opening finish, so they cannot set the flag again
        // after it is cleared.
        QApplication::processEvents();
        m_in->dirty = false;
        frame->setGeometry(30, 40, 500, 300);
        // The stored rectangle holds the edges, not the size: 30 + 500 = 530 and 40 + 300 = 340.
        // These are one more than QRect's own right() and bottom().
        QCOMPARE(m_in->windowRect, (StoredRect{30, 40, 530, 340}));
        QVERIFY(m_in->dirty);
        QVERIFY(window->requestClose());
        QTRY_VERIFY(!FindMailboxWindow(*m_in));
        window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        QCOMPARE(window->parentWidget()->geometry(), QRect(30, 40, 500, 300));
    }

    void windowPicture() {
        fillIn();
        // Message 2 also has priority 5, so its line has two marks to draw. The flag is set before
        // the window opens and paints.
        m_messages[2]->flags |= FlagHasAttachments;
        MailboxWindow* window = OpenMailboxWindow(m_in);
        QVERIFY(window);
        window->parentWidget()->resize(700, 260);
        select(*window, {0});
        QApplication::processEvents();
        QImage picture = window->grab().toImage();
        // Saved before the checks on it, so a failing test still leaves the picture to look at.
        nollex::test::KeepScreenshot(picture, "mailbox_window");
        QVERIFY(!picture.isNull());
        QVERIFY(nollex::test::ColourCount(picture) > 6);

        // The view gives its line rectangles in viewport coordinates, while the picture covers the
        // whole window. This offset turns one into the other.
        const QPoint list = window->view().viewport()->mapTo(window, QPoint(0, 0));
        const QPalette palette = window->view().palette();
        // The selected line is highlighted right of the sender column.
        QRect line0 = window->view().visualRect(window->model().index(0)).translated(list);
        // The sample is taken near the right end and at the top edge of the line, away from the
        // text.
        QCOMPARE(picture.pixelColor(line0.right() - 3, line0.top() + 1),
                 palette.highlight().color());
        // The unread message's circle sits in the mark area, in the text colour.
        QRect line1 = window->view().visualRect(window->model().index(1)).translated(list);
        bool circle = false;
        // One row of pixels through the middle of the line is enough, since the circle is centred
        // there. The scan stays within the status cell and its margin, so the sender's text cannot
        // be taken for it.
        for (int x = line1.left(); x < line1.left() + window->metrics().statusWidth + 4; ++x) {
            if (picture.pixelColor(x, line1.center().y()) == palette.text().color())
                circle = true;
        }
        QVERIFY(circle);
        // A separator line at the subject column of an unselected line.
        QRect line2 = window->view().visualRect(window->model().index(2)).translated(list);
        QCOMPARE(
            picture.pixelColor(line2.left() + window->positions()[3] - 1, line2.center().y()).rgb(),
            palette.mid().color().rgb());
        // The attachment and priority marks draw something in the mark area.
        QColor base = palette.base().color();
        int marked = 0;
        // The strip lies between the status cell and the first separator. At the default mark
        // area, whose position is the status width plus 33, it is 29 pixels wide and stops short
        // of the separator, which would count as ink otherwise.
        for (int x = line2.left() + window->metrics().statusWidth + 2;
             x < line2.left() + window->positions()[0] - 2; ++x) {
            for (int y = line2.top(); y <= line2.bottom(); ++y) {
                if (picture.pixelColor(x, y) != base)
                    ++marked;
            }
        }
        QVERIFY(marked > 10);
        // The status cell: Carol's Replied line shows its character, dave's
        // Read line (a blank status) shows nothing there.
        auto inkInStatusCell = [&](const QRect& line) {
            int ink = 0;
            for (int x = line.left() + 2; x < line.left() + 2 + window->metrics().statusWidth;
                 ++x) {
                for (int y = line.top(); y <= line.bottom(); ++y)
                    ink += picture.pixelColor(x, y) != base ? 1 : 0;
            }
            return ink;
        };
        QRect line4 = window->view().visualRect(window->model().index(4)).translated(list);
        QVERIFY(inkInStatusCell(line2) > 5);
        // A blank status must leave the cell untouched, so even one stray pixel fails here, while
        // the Replied line needs more than five.
        QCOMPARE(inkInStatusCell(line4), 0);
    }
};

QTEST_MAIN(MailboxWindowTest)
#include "test_mailbox_window.moc"
