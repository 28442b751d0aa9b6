// links: nollex_ui nollex_core
// The progress window: its bar, when it is shown at all, and that Escape
// still reaches the pump of the operation it reports on.

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "core/notify.h"
#include "core/settings.h"
#include "ui/main_window.h"
#include "ui/progress_window.h"
#include "ui/qt_front_end.h"
#include "ui_test_helpers.h"

using nollex::SettingId;
using nollex::test::QtTestEnvironment;
using nollex::ui::ProgressWindow;

// Drives the progress display through nollex::ProgressMessage and ProgressHide, then inspects the
// ProgressWindow that the front end holds as a result. init() gives each test a fresh
// QtTestEnvironment, and cleanup() ends the progress before that environment goes away. Tests that
// need a visible window call showActiveMainWindow() first, because otherwise the progress window
// exists but stays hidden. The cancel tests queue a key or a click and then let PumpMessages
// deliver it, reading the cancel from its result.
class ProgressTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_env = std::make_unique<QtTestEnvironment>(); }
    void cleanup() {
        // Runs while m_env still holds the front end. A failed check returns from its test at
        // once, so progress left up by such a test is ended here.
        nollex::ProgressHide();
        m_env.reset();
    }

    void barFollowsDoneAndTotal_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("bar");
        QTest::addColumn<int>("value");
        // With no bar expected, the value column is not compared; the 0 is only a filler.
        QTest::newRow("no total: no bar") << -1 << -1 << false << 0;
        QTest::newRow("total 0: full bar") << 0 << 0 << true << 100;
        QTest::newRow("half") << 5 << 10 << true << 50;
        // 30 of 10 would be 300 percent, so the result has to be held at 100.
        QTest::newRow("done past total") << 30 << 10 << true << 100;
        // 2000000000 times 100 does not fit in a 32-bit int, so the percentage needs wider
        // arithmetic. The exact quotient is about 95.2 percent, expected as 95.
        QTest::newRow("large counts") << 2000000000 << 2100000000 << true << 95;
    }
    void barFollowsDoneAndTotal() {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(bool, bar);
        QFETCH(int, value);
        nollex::ProgressMessage("Working", done, total);
        ProgressWindow* window = m_env->frontEnd().progressWindow();
        QVERIFY(window);
        QCOMPARE(window->text(), QStringLiteral("Working"));
        QCOMPARE(window->barShown(), bar);
        if (bar)
            QCOMPARE(window->barValue(), value);
    }

    void viewWithoutPercentHidesTheBar() {
        ProgressWindow window;
        // Here the percentage is given directly, without a front end or a done and total pair; -1
        // stands for no percentage.
        window.setView({"Counting", 40});
        QVERIFY(window.barShown());
        window.setView({"Thinking", -1});
        QVERIFY(!window.barShown());
        QCOMPARE(window.text(), QStringLiteral("Thinking"));
    }

    void shownOnlyWhileOneOfOurWindowsIsActive() {
        // No window of ours is active: the state is kept, nothing is shown.
        nollex::ProgressMessage("Quietly", -1, -1);
        QVERIFY(m_env->frontEnd().progressWindow());
        QVERIFY(!m_env->frontEnd().progressWindow()->isVisible());
        nollex::ProgressHide();
        QVERIFY(!m_env->frontEnd().progressWindow());

        showActiveMainWindow();
        nollex::ProgressMessage("Visibly", 1, 2);
        ProgressWindow* window = m_env->frontEnd().progressWindow();
        QVERIFY(window && window->isVisible());
        QVERIFY(!window->isModal());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(window->width() >= 560 && window->width() <= 640);
    }

    void showProgressOffKeepsItHidden() {
        QVERIFY(nollex::SetSettingInt(SettingId::ShowProgress, 0));
        showActiveMainWindow();
        nollex::ProgressMessage("Hidden", 1, 2);
        // The main window is active, so only the setting can account for the hidden window.
        QVERIFY(!m_env->frontEnd().progressWindow()->isVisible());
    }

    void escapeInTheProgressWindowCancels() {
        showActiveMainWindow();
        nollex::ProgressMessage("Cancel me", 1, 3);
        ProgressWindow* window = m_env->frontEnd().progressWindow();
        // The event is queued, not sent, so that it arrives while PumpMessages is running.
        // postEvent takes ownership of the event, which is why it must be allocated with new.
        QCoreApplication::postEvent(
            window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        QVERIFY(nollex::PumpMessages(true));
    }

    void stopButtonCancelsAndNothingIsClipped() {
        showActiveMainWindow();
        nollex::ProgressMessage("Receiving message 3 of 12", 3, 12);
        ProgressWindow* window = m_env->frontEnd().progressWindow();
        QVERIFY(window && window->isVisible());
        QPushButton* stop = window->stopButton();
        QVERIFY(stop && stop->isVisible());
        QVERIFY(!stop->toolTip().isEmpty());
        // The bar is a real one, as high as the style makes it, with its
        // percentage; the text has a whole line.
        auto* bar = window->findChild<QProgressBar*>();
        QVERIFY(bar);
        QVERIFY(bar->height() >= bar->sizeHint().height());
        QVERIFY(bar->isTextVisible());
        auto* text = window->findChild<QLabel*>();
        QVERIFY(text->height() >= text->fontMetrics().height());
        nollex::test::KeepScreenshot(window->grab().toImage(), "progress");
        // Stop is the Escape key of the operation that pumps; outside a pump it does nothing.
        QTimer::singleShot(0, stop, [stop] { QTest::mouseClick(stop, Qt::LeftButton); });
        // The click waits in a zero timer so that it happens inside a pump. The second call covers
        // a timer that is not served in the first pass, and is skipped if the first already
        // returned true.
        QVERIFY(nollex::PumpMessages(true) || nollex::PumpMessages(true));
        // A cancel is reported once; the next pump must start clean.
        QVERIFY(!nollex::PumpMessages(true));
    }

    void hideDestroysTheWindowAndPopsTheCursor() {
        nollex::ProgressMessage("Busy", -1, -1);
        QVERIFY(QApplication::overrideCursor());
        nollex::ProgressHide();
        QVERIFY(!m_env->frontEnd().progressWindow());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

private:
    // Activation is up to the window system and takes time, hence the wait. A failed QVERIFY here
    // marks the test as failed but returns only from this helper.
    void showActiveMainWindow() {
        m_env->frontEnd().showMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_env->frontEnd().mainWindow()));
    }

    std::unique_ptr<QtTestEnvironment> m_env;
};

QTEST_MAIN(ProgressTest)
#include "test_progress.moc"
