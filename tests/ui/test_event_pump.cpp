// links: nollex_ui nollex_core
// The event pump and its Escape cancel, the main loop's dispatch and wait,
// the classic input numbers for the trace, and the wait cursor.

#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QtTest>

#include "core/app.h"
#include "core/notify.h"
#include "core/settings.h"
#include "support/recording_trace_sink.h"
#include "ui/alert_dialog.h"
#include "ui/document_window.h"
#include "ui/event_numbers.h"
#include "ui/main_window.h"
#include "ui/qt_front_end.h"
#include "ui_test_helpers.h"

using nollex::test::QtTestEnvironment;
using nollex::test::WhenModalShows;
using namespace nollex::ui;

namespace {

// A field that remembers the keys it received.
class KeyRecorder : public QLineEdit {
public:
    // Key codes in order of arrival. An empty list after a pump shows that the key was kept from
    // the widget.
    std::vector<int> keys;

protected:
    // Notes the key before the normal handling, then passes it on so the text is still entered;
    // the tests look at both.
    void keyPressEvent(QKeyEvent* event) override {
        keys.push_back(event->key());
        QLineEdit::keyPressEvent(event);
    }
};

// The event is queued, not delivered: nothing reaches the receiver until a pump or a dispatch
// serves the queue. Qt owns and deletes a posted event, so there is no matching delete.
void PostKey(QObject* receiver, Qt::Key key, const QString& text = {},
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QCoreApplication::postEvent(receiver, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
}

// The caller must hand the result to postEvent, which takes ownership. The last button argument is
// the set still held down, so for a release it is empty while the button that changed is still
// named.
QMouseEvent* MouseEvent(QEvent::Type type, QPointF position, Qt::MouseButton button) {
    return new QMouseEvent(type, position, position, button,
                           type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                           Qt::NoModifier);
}

// Serves whatever is waiting so a test starts from an empty queue.
void Drain(QtFrontEnd& frontEnd) {
    // Stops at the first poll that handled nothing. The limit of 100 keeps a source that goes on
    // producing events from hanging the test.
    for (int i = 0; i < 100 && frontEnd.dispatchOneEvent().handled; ++i) {
    }
}

}  // namespace

// The tests queue synthetic events, then serve them by one of three routes: PumpMessages, as a
// long operation does, dispatchOneEvent on the front end, or MainLoopPass. Which route takes an
// event decides what happens to it, Escape above all. Tests that count or compare polls call Drain
// first, since showing the field leaves events of its own in the queue.
class EventPumpTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_env = std::make_unique<QtTestEnvironment>();
        m_field = std::make_unique<KeyRecorder>();
        m_field->show();
        // Some tests post to the field's windowHandle, which is null until the widget has a native
        // window, so the field has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(m_field.get()));
    }
    void cleanup() {
        // Torn down in the reverse order of init, so the field does not outlive the environment it
        // was shown in.
        m_field.reset();
        m_env.reset();
    }

    void pumpTakesEscapeAwayFromTheWindow() {
        PostKey(m_field.get(), Qt::Key_Escape);
        // True is the pump's report that Escape was pressed. The empty key list below shows that
        // the key was consumed on the way and not merely noticed.
        QVERIFY(nollex::PumpMessages(false));
        QVERIFY(m_field->keys.empty());
        // Seen once: the next pump has nothing to report.
        QVERIFY(!nollex::PumpMessages(true));
    }

    void pumpDeliversOtherKeys() {
        PostKey(m_field.get(), Qt::Key_A, QStringLiteral("a"));
        // False means no cancel, although a key was served. The field's record and text show that
        // the key was delivered in full.
        QVERIFY(!nollex::PumpMessages(false));
        QCOMPARE(m_field->keys, std::vector<int>{Qt::Key_A});
        QCOMPARE(m_field->text(), QStringLiteral("a"));
    }

    void pumpAllServesEveryWaitingEvent() {
        PostKey(m_field.get(), Qt::Key_A, QStringLiteral("a"));
        PostKey(m_field.get(), Qt::Key_B, QStringLiteral("b"));
        PostKey(m_field.get(), Qt::Key_C, QStringLiteral("c"));
        // One call with true has to empty the queue: all three letters must have arrived, in the
        // order they were posted.
        QVERIFY(!nollex::PumpMessages(true));
        QCOMPARE(m_field->text(), QStringLiteral("abc"));
    }

    void escapeOutsideAPumpReachesTheWindow() {
        PostKey(m_field.get(), Qt::Key_Escape);
        // Drain goes through dispatchOneEvent and not through PumpMessages, so Escape is an
        // ordinary key here and reaches the field.
        Drain(m_env->frontEnd());
        QCOMPARE(m_field->keys, std::vector<int>{Qt::Key_Escape});
    }

    void anAlertInsideAPumpKeepsItsEscape() {
        // A dispatched event raises an alert while a long operation pumps:
        // Escape answers the alert and does not cancel the operation.
        int answer = 0;
        // A zero timer fires when events are next served, which puts the alert inside the
        // PumpMessages call below. The answer stays 0 until the alert has returned.
        QTimer::singleShot(0, [&answer] { answer = nollex::Alert("Inner?", "&OK", "&Cancel"); });
        WhenModalShows<AlertDialog>([](AlertDialog* dialog) {
            // The key goes to the widget with focus, as a real one would, or to the dialog itself
            // if none has it.
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        });
        bool cancelled = false;
        // The timer may need several pumps before it fires, so the loop runs until there is an
        // answer, 200 times at most. The |= keeps a cancel reported by any one pump from being
        // overwritten by the next.
        for (int i = 0; i < 200 && answer == 0; ++i)
            cancelled |= nollex::PumpMessages(true);
        // Answers count buttons from 1, so 2 is "&Cancel", the button Escape stands for in this
        // alert.
        QCOMPARE(answer, 2);
        QVERIFY(!cancelled);
    }

    void dispatchReportsNothingWhenIdle() {
        Drain(m_env->frontEnd());
        nollex::EventPoll poll = m_env->frontEnd().dispatchOneEvent();
        QVERIFY(!poll.handled);
        QVERIFY(!poll.userInput);
    }

    void dispatchReportsEachInputWithItsNumber() {
        QtFrontEnd& frontEnd = m_env->frontEnd();
        Drain(frontEnd);
        // Input is posted to the native window, where Qt's own input enters, and not to the widget
        // as in the pump tests.
        QWindow* window = m_field->windowHandle();
        PostKey(window, Qt::Key_A, QStringLiteral("a"));
        QCoreApplication::postEvent(window,
                                    MouseEvent(QEvent::MouseButtonPress, {5, 5}, Qt::RightButton));
        std::vector<std::uint16_t> numbers;
        // Two posted events give three numbers, because the key that types a character is reported
        // by one more poll. Handled events that are not input, such as repaints, are passed over,
        // and the first idle poll ends the loop.
        for (int i = 0; i < 20; ++i) {
            nollex::EventPoll poll = frontEnd.dispatchOneEvent();
            if (!poll.handled)
                break;
            if (poll.userInput)
                numbers.push_back(poll.eventNumber);
        }
        // The key press, the character it typed, the right button.
        QCOMPARE(numbers, (std::vector<std::uint16_t>{0x100, 0x102, 0x204}));
    }

    void mainLoopTracesInputEvents() {
        nollex::test::RecordingTraceSink trace;
        Drain(m_env->frontEnd());
        // Shift types no character, so this press has a key number but no character number to go
        // with it.
        PostKey(m_field->windowHandle(), Qt::Key_Shift);
        nollex::AppState& state = nollex::appState();
        // Zero serves as a marker: the loop below stops as soon as a pass has recorded activity.
        // Up to five passes are allowed, as other events may be served before the key.
        state.lastActivity = 0;
        for (int i = 0; i < 5 && state.lastActivity == 0; ++i)
            (void)nollex::MainLoopPass();
        QVERIFY(state.lastActivity != 0);
        std::vector<std::string> events = trace.texts(nollex::TraceEvents);
        QVERIFY(!events.empty());
        // The trace pads the number to four hex digits, so 0x100 is written as 0x0100.
        QCOMPARE(events.front(), std::string("Event in main loop: 0x0100"));
    }

    void waitForEventsReturnsWhenSomethingArrives() {
        bool fired = false;
        QTimer::singleShot(20, [&fired] { fired = true; });
        // A wait may end for some other event before the 20 ms timer fires, so the test goes on
        // waiting until the flag is set, 50 times at most.
        for (int i = 0; i < 50 && !fired; ++i)
            m_env->frontEnd().waitForEvents();
        QVERIFY(fired);
    }

    void objectsGivenToDeleteLaterGoWhenIdle() {
        // A QPointer turns null when its object is destroyed, so the deletion can be checked
        // without touching freed memory.
        QPointer<QObject> doomed = new QObject;
        // This only queues the deletion. The object lives until the front end serves it, which
        // must have happened by the time the polls find nothing else to do.
        doomed->deleteLater();
        Drain(m_env->frontEnd());
        (void)m_env->frontEnd().dispatchOneEvent();
        QVERIFY(doomed.isNull());
    }

    void exitFlagIsTheLoopsOwn() {
        QVERIFY(!m_env->frontEnd().exitRequested());
        m_env->frontEnd().requestExit();
        QVERIFY(m_env->frontEnd().exitRequested());
        // Once exit has been requested a pass returns false, which is what ends the main loop.
        QVERIFY(!nollex::MainLoopPass());
    }

    // QtTest calls this before inputNumbers and then runs that test once for each row. Each button
    // has three numbers in a row, for down, up and double click: left starts at 0x201, right at
    // 0x204 and middle at 0x207.
    void inputNumbers_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("expected");
        QTest::newRow("left down") << int(QEvent::MouseButtonPress) << int(Qt::LeftButton) << 0x201;
        QTest::newRow("left up") << int(QEvent::MouseButtonRelease) << int(Qt::LeftButton) << 0x202;
        QTest::newRow("left double")
            << int(QEvent::MouseButtonDblClick) << int(Qt::LeftButton) << 0x203;
        QTest::newRow("right down")
            << int(QEvent::MouseButtonPress) << int(Qt::RightButton) << 0x204;
        QTest::newRow("right double")
            << int(QEvent::MouseButtonDblClick) << int(Qt::RightButton) << 0x206;
        QTest::newRow("middle down")
            << int(QEvent::MouseButtonPress) << int(Qt::MiddleButton) << 0x207;
        QTest::newRow("middle up")
            << int(QEvent::MouseButtonRelease) << int(Qt::MiddleButton) << 0x208;
        QTest::newRow("move") << int(QEvent::MouseMove) << int(Qt::NoButton) << 0x200;
        // Frame numbers follow the same order, 0x160 lower than those inside the window: left down
        // is 0x201 - 0x160 = 0xA1.
        QTest::newRow("frame left down")
            << int(QEvent::NonClientAreaMouseButtonPress) << int(Qt::LeftButton) << 0xA1;
        QTest::newRow("frame right up")
            << int(QEvent::NonClientAreaMouseButtonRelease) << int(Qt::RightButton) << 0xA5;
        QTest::newRow("frame middle double")
            << int(QEvent::NonClientAreaMouseButtonDblClick) << int(Qt::MiddleButton) << 0xA9;
        // Zero is the answer for a button that has no classic number.
        QTest::newRow("back button is no input")
            << int(QEvent::MouseButtonPress) << int(Qt::BackButton) << 0;
    }
    void inputNumbers() {
        // The names and types fetched here must match the columns added in inputNumbers_data,
        // which is why the Qt enums travel as plain ints.
        QFETCH(int, type);
        QFETCH(int, button);
        QFETCH(int, expected);
        auto eventType = static_cast<QEvent::Type>(type);
        auto mouseButton = static_cast<Qt::MouseButton>(button);
        // This event is classified directly and never posted, so it can live on the stack.
        QMouseEvent event(eventType, QPointF(1, 1), QPointF(1, 1), mouseButton,
                          eventType == QEvent::MouseButtonRelease ? Qt::NoButton : mouseButton,
                          Qt::NoModifier);
        QCOMPARE(int(ClassicEventNumber(event, m_field.get())), expected);
    }

    void keyNumbers() {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent altDown(QEvent::KeyPress, Qt::Key_F, Qt::AltModifier, QStringLiteral("f"));
        QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_F, Qt::AltModifier);
        QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        // Holding Alt adds 4 to a key's number: press 0x100 becomes 0x104, release 0x101 becomes
        // 0x105, and the character 0x102 becomes 0x106.
        QCOMPARE(int(ClassicEventNumber(down, nullptr)), 0x100);
        QCOMPARE(int(ClassicEventNumber(up, nullptr)), 0x101);
        QCOMPARE(int(ClassicEventNumber(altDown, nullptr)), 0x104);
        QCOMPARE(int(ClassicEventNumber(altUp, nullptr)), 0x105);
        QCOMPARE(int(CharacterNumber(down)), 0x102);
        QCOMPARE(int(CharacterNumber(altDown)), 0x106);
        // Shift has no text and so no character. The release below does carry "a", yet gives 0,
        // because characters come from presses.
        QCOMPARE(int(CharacterNumber(shift)), 0);
        QCOMPARE(int(CharacterNumber(up)), 0);
        QVERIFY(CountsAsUserInput(0x100) && CountsAsUserInput(0x209) && CountsAsUserInput(0xA1));
        // Plain mouse movement, inside the window or on its frame, has a number but does not count
        // as the user doing something.
        QVERIFY(!CountsAsUserInput(0x200) && !CountsAsUserInput(0xA0));
    }

    void aClickOnADocumentFrameIsNonClient() {
        MainWindow window;
        auto* document = new DocumentWindow(KindMailbox);
        QMdiSubWindow* frame = window.addDocumentWindow(document);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With a set size the two points are well apart: the title point is 150 pixels across,
        // half of 300, and 4 down from the frame's top edge. Both are mapped to the main window,
        // against whose native window the events are classified.
        frame->setGeometry(10, 10, 300, 200);
        QPoint title = frame->mapTo(&window, QPoint(frame->width() / 2, 4));
        QPoint inside = document->mapTo(&window, document->rect().center());
        QWindow* top = window.windowHandle();
        QMouseEvent onTitle(QEvent::MouseButtonPress, title, title, Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
        QMouseEvent onClient(QEvent::MouseButtonPress, inside, inside, Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier);
        // Both presses go to the same native window with the same button. Position alone makes the
        // first a frame click and the second a client click.
        QCOMPARE(int(ClassicEventNumber(onTitle, top)), 0xA1);
        QCOMPARE(int(ClassicEventNumber(onClient, top)), 0x201);
    }

    void waitCursorFollowsTheStack() {
        // The cursor stack has to be empty at the start, or the final check for no override cursor
        // would mean nothing.
        QVERIFY(QApplication::overrideCursor() == nullptr);
        nollex::PushWaitCursor();
        nollex::PushWaitCursor();
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Two pushes need two pops: after the first, the wait cursor must still be showing.
        nollex::PopCursor();
        QVERIFY(QApplication::overrideCursor());
        nollex::PopCursor();
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void anAlertShowsTheArrowOverTheWaitCursor() {
        // Holds the wait cursor for the rest of the function. The alert has to put its arrow on
        // top and take it off again, which the two checks at the end confirm.
        nollex::WaitCursor wait;
        Qt::CursorShape during = Qt::WaitCursor;
        WhenModalShows<AlertDialog>([&during](AlertDialog* dialog) {
            during = QApplication::overrideCursor()->shape();
            dialog->done(1);
        });
        (void)nollex::Alert("Look.", "&OK");
        QCOMPARE(during, Qt::ArrowCursor);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }

private:
    // Declared before m_field so that default destruction, which runs in reverse, also lets the
    // field go first.
    std::unique_ptr<QtTestEnvironment> m_env;
    std::unique_ptr<KeyRecorder> m_field;
};

QTEST_MAIN(EventPumpTest)
#include "test_event_pump.moc"
