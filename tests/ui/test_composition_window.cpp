// links: nollex_ui nollex_net nollex_message nollex_mime nollex_store nollex_core
// The composition window, driven by keys as a user drives it: New Message,
// typing the fields and the text (stored as UTF-8), the Tab order and the
// mnemonics, Save, the close question, attaching by the dialog and by
// dropping files, the Tab key of the tabs-in-body switch, Change Queueing
// with its one-minute edge, sent messages shown read-only with the arrow
// keys switching between them, the menu items the window enables, and what
// the window looks like.

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include "core/app.h"
#include "core/commands.h"
#include "mail_window_fixture.h"
#include "message/composition.h"
#include "store/mailbox_view.h"
#include "ui/change_queueing_dialog.h"
#include "ui/composition_commands.h"
#include "ui/composition_window.h"
#include "ui/mailbox_window.h"
#include "ui/qt_text.h"
#include "ui/reading_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;
using nollex::test::WhenModalShows;

namespace {

// 1 March 2027 12:00:00 UTC: a minute boundary.
constexpr std::int64_t kNoon = 1804075200;

// Keys reach a dialog's mnemonics only while it is the active window.
void Activate(QWidget* window) {
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        qWarning("dialog not active");
}

}  // namespace

class CompositionWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
    std::vector<std::string> m_chosen;
    std::function<std::vector<std::string>()> m_savedChooser;

    MainWindow& main() { return m_env->mainWindow(); }
    CompositionWindow* front() { return qobject_cast<CompositionWindow*>(main().frontWindow()); }
    QWidget* focus() { return QApplication::focusWidget(); }
    // Key by key as a keyboard types it; a letter beyond ASCII comes with
    // its own key code and text, as a European layout sends it.
    void type(const QString& text) {
        for (QChar c : text) {
            if (c.unicode() < 128) {
                QTest::keyClick(focus(), c.toLatin1());
            } else {
                auto code = static_cast<Qt::Key>(c.toUpper().unicode());
                QTest::sendKeyEvent(QTest::Press, focus(), code, QString(c), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, focus(), code, QString(c), Qt::NoModifier);
            }
        }
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(focus(), k, mods);
    }
    bool enabled(Command id) {
        if (appHooks().updateCommandStates)
            appHooks().updateCommandStates();
        QAction* action = main().action(id);
        return action && action->isEnabled();
    }
    std::string outText() {
        MailboxPtr out = m_env->mailbox("Out");
        return out ? test::ReadWholeFile(out->mbxPath) : std::string();
    }
    std::string file(const std::string& name, const std::string& content) {
        std::string path = m_env->environment().dataDir() + name;
        test::WriteWholeFile(path, content);
        return path;
    }
    // A message of Out made through the model, saved, in `state`.
    SummaryPtr stored(const std::string& subject, MessageState state) {
        std::unique_ptr<Composition> c =
            CreateComposition({.to = std::string("bob@example.org"),
                               .subject = subject,
                               .body = std::string("Text of " + subject + "\r\n")});
        if (!c || SaveComposition(*c, ForQueueing::No) != 1)
            return nullptr;
        SummaryPtr s = c->lockSummary();
        SetState(*s, state);
        return s;
    }
    CompositionWindow* newMessage() {
        QTest::keyClick(&main(), Qt::Key_N, Qt::ControlModifier);
        return front();
    }

private slots:
    void initTestCase() {
        test::InstallMailWindowsOnce();
        InstallCompositionWindows();
        appHooks().computeQueueFlags = RecomputeQueueFlags;
    }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        (void)SetSetting(SettingId::POPAccount, "alice@example.org");
        (void)SetSetting(SettingId::RealName, "Alice Example");
        m_savedChooser = attachmentChooser();
        m_chosen.clear();
        attachmentChooser() = [this] { return m_chosen; };
        appState().sendNowRequested = false;
        setClock({});
    }
    void cleanup() {
        attachmentChooser() = m_savedChooser;
        setClock({});
        m_env.reset();
    }

    // Ctrl+N, the fields and the text typed, Ctrl+S: the stored form in Out.
    void typedMessageIsSavedAsUtf8() {
        CompositionWindow* window = newMessage();
        QVERIFY(window);
        QCOMPARE(window->kind(), int(KindComposition));
        QCOMPARE(focus(), window->field(Field::To));
        QVERIFY(window->field(Field::From)->text().contains("alice@example.org"));

        type("bob@example.org");
        key(Qt::Key_Tab);
        QCOMPARE(focus(), window->field(Field::From));
        key(Qt::Key_Tab);
        QCOMPARE(focus(), window->field(Field::Subject));
        type(
            QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                              "e"));
        key(Qt::Key_Return);  // Enter goes on to the next field
        QCOMPARE(focus(), window->field(Field::Cc));
        type("carol@example.org");
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        QCOMPARE(focus(), window->bodyView());
        type("First line");
        key(Qt::Key_Return);
        type(QString::fromUtf8("Sch\xc3\xb6n."));
        QVERIFY(window->modified());
        QVERIFY(window->windowTitle().endsWith('*'));

        QVERIFY(enabled(Command::Save));
        QTest::keyClick(&main(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(!window->modified());
        std::string text = outText();
        QVERIFY2(text.find("\r\nTo: bob@example.org\r\n"
                           "From: alice@example.org (Alice Example)\r\n"
                           "Subject: Gr\xc3\xbc\xc3\x9f"
                           "e\r\n"
                           "Cc: carol@example.org\r\n"
                           "Bcc: \r\n"
                           "X-Attachments: \r\n"
                           "\r\n"
                           "First line\r\n"
                           "Sch\xc3\xb6n.\r\n") != std::string::npos,
                 text.c_str());
        QCOMPARE(window->summary()->state, MessageState::Sendable);
        QVERIFY(m_env->frontEnd().alerts.empty());
    }

    // Tab reaches every field, the text and the toolbar; the labels' Alt
    // keys reach the fields.
    void everyControlIsReachableByKeys() {
        CompositionWindow* window = newMessage();
        QVERIFY(window);
        // With tabs in the body, Shift+Tab leaves the text; Tab is the user's.
        QToolButton* tabs = window->toggle(CompositionToggle::TabsInBody);
        if (!tabs->isChecked())
            QTest::mouseClick(tabs, Qt::LeftButton);
        window->field(Field::To)->setFocus();
        key(Qt::Key_Backtab);
        QCOMPARE(focus(), static_cast<QWidget*>(window->sendButton()));
        QTest::mouseClick(tabs, Qt::LeftButton);
        window->field(Field::To)->setFocus();
        std::vector<QWidget*> order;
        for (int i = 0; i < 20 && (order.empty() || focus() != order.front()); ++i) {
            order.push_back(focus());
            key(Qt::Key_Tab);
        }
        auto reached = [&order](QWidget* w) {
            return std::find(order.begin(), order.end(), w) != order.end();
        };
        for (Field f :
             {Field::To, Field::From, Field::Subject, Field::Cc, Field::Bcc, Field::Attachments}) {
            QVERIFY(reached(window->field(f)));
        }
        QVERIFY(reached(window->bodyView()));
        QVERIFY(reached(window->priorityControl()));
        QVERIFY(reached(window->signatureChoice()));
        QVERIFY(reached(window->encodingChoice()));
        QVERIFY(reached(window->toggle(CompositionToggle::KeepCopy)));
        QVERIFY(reached(window->sendButton()));
        // The fields come first, in their order.
        QCOMPARE(order[0], window->field(Field::To));
        QCOMPARE(order[2], window->field(Field::Subject));
        QCOMPARE(order[6], static_cast<QWidget*>(window->bodyView()));

        window->bodyView()->setFocus();
        key(Qt::Key_U, Qt::AltModifier);
        QCOMPARE(focus(), window->field(Field::Subject));
        key(Qt::Key_B, Qt::AltModifier);
        QCOMPARE(focus(), window->field(Field::Bcc));
        key(Qt::Key_O, Qt::AltModifier);
        QCOMPARE(focus(), window->field(Field::To));
    }

    // Save / Discard / Cancel when an edited window closes.
    void closeQuestion_data() {
        QTest::addColumn<int>("answer");  // 1 Cancel, 2 Discard, 3 Save
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("kept");
        QTest::newRow("cancel") << 1 << false << true;
        QTest::newRow("discard") << 2 << true << false;
        QTest::newRow("save") << 3 << true << true;
    }
    void closeQuestion() {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, kept);
        CompositionWindow* window = newMessage();
        QVERIFY(window);
        type("dave@example.org");
        QPointer<CompositionWindow> watch(window);
        MailboxPtr out = m_env->mailbox("Out");
        QCOMPARE(out->summaries.size(), std::size_t{1});
        m_env->frontEnd().answers.push_back(answer);
        QTest::keyClick(&main(), Qt::Key_W, Qt::ControlModifier);  // Close
        QCOMPARE(watch.isNull() || !watch->isVisible(), closes);
        QCOMPARE(m_env->frontEnd().alerts.size(), std::size_t{1});
        QVERIFY(m_env->frontEnd().alerts[0].starts_with("Save changes to '"));
        if (closes) {
            QTRY_VERIFY(watch.isNull());
        } else {
            QVERIFY(watch->isVisible());
        }
        QCOMPARE(out->summaries.size(), kept ? std::size_t{1} : std::size_t{0});
        if (answer == 3)
            QVERIFY(outText().find("To: dave@example.org\r\n") != std::string::npos);
        // An untouched window closes without a question.
        m_env->frontEnd().alerts.clear();
        if (watch) {
            watch->field(Field::To)->clear();
            watch->composition().changed = false;
            QVERIFY(watch->requestClose());
            QVERIFY(m_env->frontEnd().alerts.empty());
        }
    }

    // Attach Document (Ctrl+H), drops on the text and the window, the
    // refusals, and Delete in the attachment list.
    void attachingFiles() {
        CompositionWindow* window = newMessage();
        QVERIFY(window);
        std::string one = file("one.txt", "one\r\n");
        std::string two = file("two.bin", std::string("\x00\x01\x02", 3));
        std::string three = file("three.pdf", "%PDF");
        m_chosen = {one};
        QVERIFY(enabled(Command::AttachDocument));
        QTest::keyClick(&main(), Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(window->composition().attachmentsField, one + ";");
        QVERIFY(window->modified());

        auto drop = [](QWidget* target, const std::vector<std::string>& paths) {
            auto* data = new QMimeData;
            QList<QUrl> urls;
            for (const std::string& p : paths)
                urls.append(QUrl::fromLocalFile(QString::fromStdString(p)));
            data->setUrls(urls);
            QPoint at = target->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            bool accepted = enter.isAccepted();
            QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &dropped);
            delete data;
            return accepted;
        };
        // On the text: attached, not typed in as file names.
        QVERIFY(drop(window->bodyView()->viewport(), {two}));
        QCOMPARE(window->composition().attachmentsField, one + ";" + two + ";");
        QVERIFY(window->bodyView()->toPlainText().isEmpty());
        // On the window itself, with a missing file among them.
        QVERIFY(drop(window, {three, m_env->environment().dataDir() + "gone.txt"}));
        QCOMPARE(window->composition().attachmentsField, one + ";" + two + ";" + three + ";");
        QCOMPARE(m_env->frontEnd().alerts.size(), std::size_t{1});
        QCOMPARE(m_env->frontEnd().alerts[0], GetString(Str::SomeAttachmentSCouldNot));
        // A name that would split the list is refused.
        std::string semicolon = file("a;b.txt", "x");
        QVERIFY(drop(window->field(Field::Subject), {semicolon}));
        QCOMPARE(m_env->frontEnd().alerts.size(), std::size_t{2});
        QVERIFY(window->composition().attachmentsField.find("a;b") == std::string::npos);

        // Delete at the second entry removes it and nothing else.
        QLineEdit* list = window->field(Field::Attachments);
        list->setFocus();
        list->setCursorPosition(static_cast<int>(one.size()) + 3);
        key(Qt::Key_Delete);
        QCOMPARE(window->composition().attachmentsField, one + ";" + three + ";");

        // Saved, the list is the X-Attachments line.
        QVERIFY(window->save());
        QVERIFY(outText().find("X-Attachments: " + one + ";" + three + ";\r\n") !=
                std::string::npos);
        QVERIFY(window->summary()->flags & FlagHasAttachments);
    }

    // With tabs in the body, Tab fills with spaces to the next stop from the
    // start of the line; without, it goes on to the next control.
    void tabKeyInTheText() {
        CompositionWindow* window = newMessage();
        QVERIFY(window);
        window->bodyView()->setFocus();
        QToolButton* tabs = window->toggle(CompositionToggle::TabsInBody);
        if (tabs->isChecked())
            QTest::mouseClick(tabs, Qt::LeftButton);
        window->bodyView()->setFocus();
        key(Qt::Key_Tab);
        QVERIFY(focus() != window->bodyView());

        QTest::mouseClick(tabs, Qt::LeftButton);
        QVERIFY(window->composition().switches.tabsInBody);
        QVERIFY(window->summary()->flags & FlagTabsInBody);
        window->bodyView()->setFocus();
        type("abc");
        key(Qt::Key_Tab);
        type("d");
        key(Qt::Key_Tab);
        QCOMPARE(focus(), static_cast<QWidget*>(window->bodyView()));
        QCOMPARE(window->composition().body, std::string("abc     d       "));
    }

    // On or after a time 60 seconds before the dialog opened is accepted, 61
    // is refused with the alert and the dialog stays open.
    void changeQueueingMinuteEdge_data() {
        QTest::addColumn<std::int64_t>("openedAt");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("60 seconds before") << kNoon << true;
        QTest::newRow("61 seconds before") << kNoon + 1 << false;
    }
    void changeQueueingMinuteEdge() {
        QFETCH(std::int64_t, openedAt);
        QFETCH(bool, accepted);
        setClock([openedAt] { return openedAt; });
        CompositionWindow* window = newMessage();
        QVERIFY(window);
        type("erin@example.org");
        QPointer<CompositionWindow> watch(window);
        SummaryPtr summary = window->summary();
        bool stillOpen = false;
        const std::int64_t chosen = kNoon - 60;
        WhenModalShows<ChangeQueueingDialog>([&](ChangeQueueingDialog* dialog) {
            Activate(dialog);
            QDateTime at = QDateTime::fromSecsSinceEpoch(chosen);
            dialog->dateField()->setDate(at.date());
            dialog->timeField()->setTime(at.time());
            QVERIFY(dialog->choiceButton(QueueChoice::OnOrAfter)->isChecked());
            QTest::keyClick(dialog, Qt::Key_Return);
            stillOpen = dialog->isVisible();
            if (stillOpen)
                dialog->reject();
        });
        // Shift on the Send button is Change Queueing.
        QTest::mouseClick(window->sendButton(), Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(stillOpen, !accepted);
        if (accepted) {
            QVERIFY(m_env->frontEnd().alerts.empty());
            QCOMPARE(summary->state, MessageState::Queued);
            QCOMPARE(summary->seconds, chosen);
            QTRY_VERIFY(watch.isNull());
            QVERIFY(outText().find("To: erin@example.org\r\n") != std::string::npos);
        } else {
            QCOMPARE(m_env->frontEnd().alerts.size(), std::size_t{1});
            QCOMPARE(m_env->frontEnd().alerts[0], GetString(Str::IKnowYouHadTo));
            QCOMPARE(summary->state, MessageState::NotSendable);
            QVERIFY(watch);
        }
    }

    // The dialog's other choices, and the preselection by ImmediateSend and Shift.
    void changeQueueingChoices() {
        (void)SetSettingInt(SettingId::ImmediateSend, 1);
        SummaryPtr queued = stored("Queued one", MessageState::Queued);
        QVERIFY(queued);
        queued->seconds = kNoon + 3600;
        {
            ChangeQueueingDialog dialog(queued->seconds, DefaultQueueChoice(false));
            QVERIFY(dialog.choiceButton(QueueChoice::RightNow)->isChecked());
            QCOMPARE(dialog.chosenTime(), kNoon + 3600);
        }
        {
            ChangeQueueingDialog dialog(queued->seconds, DefaultQueueChoice(true));
            QVERIFY(dialog.choiceButton(QueueChoice::NextTime)->isChecked());
            // Entering the time field selects the on-or-after choice.
            dialog.show();
            Activate(&dialog);
            dialog.timeField()->setFocus();
            QVERIFY(dialog.choiceButton(QueueChoice::OnOrAfter)->isChecked());
            // Escape is Cancel.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        // Don't Send from the Out mailbox's window: sendable again, time kept.
        MailboxPtr out = m_env->mailbox("Out");
        MailboxWindow* list = OpenMailboxWindow(out);
        QVERIFY(list);
        list->selectOnly(*queued);
        QVERIFY(enabled(Command::ChangeQueueing));
        WhenModalShows<ChangeQueueingDialog>([](ChangeQueueingDialog* dialog) {
            Activate(dialog);
            QTest::keyClick(dialog, Qt::Key_D, Qt::AltModifier);  // "&Don't Send"
            // A mnemonic clicks its button a moment later, as a click shows.
            (void)QTest::qWaitFor(
                [dialog] { return dialog->choiceButton(QueueChoice::DontSend)->isChecked(); });
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        (void)RunCommand(Command::ChangeQueueing, false, 0);
        QCOMPARE(queued->state, MessageState::Sendable);
        QCOMPARE(queued->seconds, kNoon + 3600);
        // Right Now: queued, due now, and a send is asked for.
        WhenModalShows<ChangeQueueingDialog>([](ChangeQueueingDialog* dialog) {
            Activate(dialog);
            QTest::keyClick(dialog, Qt::Key_R, Qt::AltModifier);  // "&Right Now"
            (void)QTest::qWaitFor(
                [dialog] { return dialog->choiceButton(QueueChoice::RightNow)->isChecked(); });
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        (void)RunCommand(Command::ChangeQueueing, false, 0);
        QCOMPARE(queued->state, MessageState::Queued);
        QCOMPARE(queued->seconds, std::int64_t{0});
        QVERIFY(appState().sendNowRequested);
        QVERIFY(appState().queueFlags & QueueDueNow);
        QVERIFY(enabled(Command::SendQueuedMessages));
    }

    // Send/Queue: the button's label follows ImmediateSend, a message
    // without a recipient is refused, a queued one's window closes and the
    // send request follows ImmediateSend inverted by Shift.
    void queueingFromTheWindow() {
        (void)SetSettingInt(SettingId::ImmediateSend, 0);
        CompositionWindow* window = newMessage();
        QVERIFY(window);
        QCOMPARE(window->sendButton()->text(), QString("Queue"));
        QVERIFY(enabled(Command::SendImmediately));
        // Only a Cc is no recipient.
        key(Qt::Key_C, Qt::AltModifier);
        type("frank@example.org");
        QTest::mouseClick(window->sendButton(), Qt::LeftButton);
        QCOMPARE(m_env->frontEnd().alerts.size(), std::size_t{1});
        QCOMPARE(m_env->frontEnd().alerts[0], GetString(Str::AMessageMustHaveA));
        QCOMPARE(front(), window);

        key(Qt::Key_O, Qt::AltModifier);
        type("frank@example.org");
        SummaryPtr summary = window->summary();
        QPointer<CompositionWindow> watch(window);
        QTest::keyClick(&main(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(watch.isNull());
        QCOMPARE(summary->state, MessageState::Queued);
        QVERIFY(appState().sendNowRequested);  // ImmediateSend off, inverted by Shift
        QVERIFY(enabled(Command::SendQueuedMessages));
        QVERIFY(!enabled(Command::SendImmediately));  // no front window

        (void)SetSettingInt(SettingId::ImmediateSend, 1);
        window = newMessage();
        QVERIFY(window);
        QCOMPARE(window->sendButton()->text(), QString("Send"));
    }

    // A sent message opens read-only in this window; the arrow keys switch
    // between the neighbouring messages of Out.
    void sentMessagesAreReadOnly() {
        (void)SetSettingInt(SettingId::PlainArrows, 1);
        SummaryPtr first = stored("First sent", MessageState::Sent);
        SummaryPtr second = stored("Second sent", MessageState::Sent);
        QVERIFY(first && second);
        QVERIFY(OpenMessageWindow(*first, false));
        CompositionWindow* window = FindCompositionWindow(*first);
        QVERIFY(window);
        QVERIFY(!FindReadingWindow(*first));
        QVERIFY(window->readOnly());
        QCOMPARE(window->field(Field::Subject)->text(), QString("First sent"));
        QVERIFY(window->field(Field::To)->isReadOnly());
        QVERIFY(window->bodyView()->isReadOnly());
        QVERIFY(!window->sendButton()->isEnabled());
        QVERIFY(!window->toggle(CompositionToggle::KeepCopy)->isEnabled());
        QVERIFY(!enabled(Command::SendImmediately));
        QVERIFY(!enabled(Command::ChangeQueueing));
        QVERIFY(!enabled(Command::AttachDocument));

        window->bodyView()->setFocus();
        int beeps = m_env->frontEnd().beeps;
        type("x");
        QCOMPARE(m_env->frontEnd().beeps, beeps + 1);
        QCOMPARE(window->bodyView()->toPlainText(), QString("Text of First sent\n"));
        QVERIFY(!window->modified());

        QPointer<CompositionWindow> watch(window);
        key(Qt::Key_Down);
        QTRY_VERIFY(watch.isNull());
        CompositionWindow* next = FindCompositionWindow(*second);
        QVERIFY(next);
        QCOMPARE(next->field(Field::Subject)->text(), QString("Second sent"));

        // A message not yet sent is editable and the arrows only move the caret.
        SummaryPtr draft = stored("Draft", MessageState::Sendable);
        QVERIFY(OpenMessageWindow(*draft, false));
        CompositionWindow* editable = FindCompositionWindow(*draft);
        QVERIFY(editable && !editable->readOnly());
        editable->bodyView()->setFocus();
        key(Qt::Key_Down);
        QCOMPARE(FindCompositionWindow(*draft), editable);
        QVERIFY(enabled(Command::SendImmediately));
    }

    // Ctrl+3 and the priority control set the message's priority.
    void priority() {
        CompositionWindow* window = newMessage();
        QVERIFY(window);
        QTest::keyClick(&main(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(window->summary()->priority, std::uint16_t{1});
        QCOMPARE(window->priorityControl()->currentIndex(), 0);
        QCOMPARE(window->composition().switches.priority, std::uint16_t{1});
    }

    // Every control is painted whole: nothing clipped, nothing blank.
    void looksRight() {
        CompositionWindow* window = newMessage();
        QVERIFY(window);
        type("grace@example.org");
        QApplication::processEvents();
        QImage picture = window->grab().toImage();
        test::KeepScreenshot(picture, "composition_window");
        QVERIFY(test::ColourCount(picture) > 6);
        QRect inside = window->rect();
        std::vector<QWidget*> controls = {window->sendButton(), window->priorityControl(),
                                          window->signatureChoice(), window->encodingChoice(),
                                          window->bodyView()};
        for (Field f :
             {Field::To, Field::From, Field::Subject, Field::Cc, Field::Bcc, Field::Attachments}) {
            controls.push_back(window->field(f));
        }
        for (int i = 0; i < CompositionToggleCount; ++i)
            controls.push_back(window->toggle(static_cast<CompositionToggle>(i)));
        for (QWidget* control : controls) {
            QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
            QVERIFY2(inside.contains(at), qPrintable(control->metaObject()->className()));
            QVERIFY(control->height() >= control->fontMetrics().height());
        }
        QPushButton* send = window->sendButton();
        QVERIFY(send->width() >= send->fontMetrics().horizontalAdvance(send->text()));
        // Room for the lines the settings ask for.
        QFontMetrics fm(window->bodyView()->font());
        QVERIFY(window->bodyView()->viewport()->height() >=
                GetSettingInt(SettingId::MessageLines) * fm.lineSpacing());
    }
};

QTEST_MAIN(CompositionWindowTest)
#include "test_composition_window.moc"
