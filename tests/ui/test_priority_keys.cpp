// links: nollex_ui nollex_message nollex_store nollex_core
// Ctrl+1 to Ctrl+5 typed into the front window: the selected messages of a
// mailbox window, the message of a reading window (kept in the table of
// contents on disk) and a composition take the priority, and the priority
// control shows it; windows of other kinds change nothing; the control takes
// the keys itself while it has the focus.

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QtTest>

#include "mail_window_fixture.h"
#include "store/summary.h"
#include "ui/composition_commands.h"
#include "ui/composition_window.h"
#include "ui/mailbox_window.h"
#include "ui/reading_window.h"
#include "ui/text_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;

namespace {

// A real key event to whatever has the focus, as a user's typing arrives.
void CtrlDigit(int digit) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, static_cast<Qt::Key>(Qt::Key_0 + digit), Qt::ControlModifier);
}

std::vector<int> Priorities(const Mailbox& mailbox) {
    std::vector<int> priorities;
    for (const SummaryPtr& s : mailbox.summaries)
        priorities.push_back(s->priority);
    return priorities;
}

}  // namespace

class PriorityKeysTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        test::InstallMailWindowsOnce();
        InstallCompositionWindows();
        InstallTextWindows();
    }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        m_in = m_env->mailbox();
        QVERIFY(m_in);
        for (int priority : {1, 4, 5, 2}) {
            SummaryPtr s = m_env->append(*m_in, {});
            QVERIFY(s);
            SetPriority(*s, static_cast<std::uint16_t>(priority));
        }
        m_list = OpenMailboxWindow(m_in);
        QVERIFY(m_list);
    }
    void cleanup() {
        m_list = nullptr;
        m_in.reset();
        m_env.reset();
    }

    // Ctrl+3 with three messages selected makes all three "(Normal)".
    void theSelectedMessagesOfAMailboxWindow() {
        m_list->selectOnly(*m_in->summaries[0]);
        m_list->view().setFocus();
        QTest::keyClick(&m_list->view(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(&m_list->view(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(m_list->kind(), int(KindMailboxWithSelection));
        CtrlDigit(3);
        QCOMPARE(Priorities(*m_in), (std::vector<int>{3, 3, 3, 2}));
        CtrlDigit(5);
        QCOMPARE(Priorities(*m_in), (std::vector<int>{5, 5, 5, 2}));
    }

    // The reading window's message keeps the priority in the table of contents.
    void theMessageOfAReadingWindow() {
        m_list->selectOnly(*m_in->summaries[3]);
        m_list->openSelected();
        auto* reading = qobject_cast<ReadingWindow*>(m_env->mainWindow().frontWindow());
        QVERIFY(reading);
        QCOMPARE(reading->priorityControl()->currentText(), QStringLiteral("(High)"));
        reading->findChild<QPlainTextEdit*>()->setFocus();
        m_in->dirty = false;
        CtrlDigit(1);
        QCOMPARE(Priorities(*m_in), (std::vector<int>{1, 4, 5, 1}));
        QCOMPARE(reading->priorityControl()->currentText(), QStringLiteral("(Highest)"));
        QVERIFY(m_in->dirty);
        // While the control has the focus it takes the keys itself.
        reading->priorityControl()->setFocus();
        CtrlDigit(4);
        QCOMPARE(reading->priorityControl()->currentText(), QStringLiteral("(Low)"));
        QCOMPARE(Priorities(*m_in), (std::vector<int>{1, 4, 5, 4}));

        // Closed and unloaded, the table is read again from the disk.
        for (QMdiSubWindow* frame : m_env->mainWindow().mdiArea()->subWindowList())
            delete frame;
        m_list = nullptr;
        m_in.reset();
        UnloadAllMailboxes();
        MailboxPtr again = m_env->mailbox();
        QVERIFY(again);
        QCOMPARE(Priorities(*again), (std::vector<int>{1, 4, 5, 4}));
    }

    void aComposition() {
        CompositionWindow* window = OpenNewComposition({});
        QVERIFY(window);
        window->field(Field::Subject)->setFocus();
        CtrlDigit(2);
        QCOMPARE(int(window->composition().switches.priority), 2);
        QCOMPARE(int(window->summary()->priority), 2);
        QCOMPARE(window->priorityControl()->currentIndex(), 1);
        // The mailbox window behind it is not touched.
        QCOMPARE(Priorities(*m_in), (std::vector<int>{1, 4, 5, 2}));
    }

    // A window of another kind in front: nothing changes anywhere.
    void otherKindsChangeNothing() {
        m_list->selectAll();
        TextWindow* text = OpenTextFile(std::string());
        QVERIFY(text);
        QCOMPARE(m_env->mainWindow().frontWindow(), text);
        text->editor()->setFocus();
        for (int digit = 1; digit <= 5; ++digit)
            CtrlDigit(digit);
        QCOMPARE(Priorities(*m_in), (std::vector<int>{1, 4, 5, 2}));
        QVERIFY(text->editor()->toPlainText().isEmpty());
    }

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
    MailboxPtr m_in;
    MailboxWindow* m_list = nullptr;
};

QTEST_MAIN(PriorityKeysTest)
#include "test_priority_keys.moc"
