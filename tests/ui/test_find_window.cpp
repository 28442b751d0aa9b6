// links: nollex_core
// The Find and Ph windows in the windowed front end: a search from the Find
// window opens the message and selects the hit (also past the reading
// window's display cap), the options go to the settings when it closes, and
// the Ph window runs its look-ups against the scripted Ph server.

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "core/commands.h"
#include "find/find.h"
#include "mail_window_fixture.h"
#include "support/ph_server.h"
#include "ui/find_window.h"
#include "ui/ph_window.h"
#include "ui/reading_window.h"

using namespace nollex;

namespace {

// The tests work the windows through commands, key presses and clicks, then read the outcome from
// the windows, the settings and the alerts kept by the test front end. Each test makes its own
// MailWindowEnvironment, while the installing is done once for the whole process: init calls this
// before every test and the static flag turns later calls into nothing. Tests that switch on an
// option or make Finger the default set it back to 0 at their end, so that the next test starts
// from the same settings.
void InstallOnce() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    test::InstallMailWindowsOnce();
    ui::InstallFindWindows();
    ui::InstallPhWindow();
}

// Null when no window is in front or the front one is of another kind, so callers check the result
// before using it.
ui::ReadingWindow* FrontReadingWindow(test::MailWindowEnvironment& env) {
    return qobject_cast<ui::ReadingWindow*>(env.mainWindow().frontWindow());
}

test::MailWindowEnvironment::Message Letter(std::string subject, std::string body) {
    test::MailWindowEnvironment::Message message;
    message.subject = std::move(subject);
    message.body = std::move(body);
    return message;
}

}  // namespace

class FindWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() { InstallOnce(); }

    void aSearchOpensTheMessageAndSelectsTheHit() {
        test::MailWindowEnvironment env;
        MailboxPtr in = env.mailbox();
        QVERIFY(env.append(*in, Letter("first", "nothing here\r\n")));
        QVERIFY(env.append(*in, Letter("second", "the Kiosk by the sea\r\n")));

        QVERIFY(RunCommand(Command::Find));
        ui::FindWindow* find = ui::CurrentFindWindow();
        QVERIFY(find);
        QCOMPARE(env.mainWindow().frontWindow(), find);
        // Find Again depends on there being a text to look for: it is off while the field is empty
        // and comes on as soon as the text is set, before any search has run.
        QVERIFY(!env.mainWindow().action(Command::FindAgain)->isEnabled());
        find->textField()->setText("kiosk");
        QVERIFY(env.mainWindow().action(Command::FindAgain)->isEnabled());
        QTest::keyClick(find->textField(), Qt::Key_Return);

        ui::ReadingWindow* reading = FrontReadingWindow(env);
        QVERIFY(reading);
        // The second message appended is summaries[1]. The first one does not hold the word, so
        // the search has to pass over it. Typing "kiosk" and selecting "Kiosk" also shows that
        // case is ignored by default.
        QCOMPARE(reading->summary(), in->summaries[1]);
        QCOMPARE(reading->textView()->textCursor().selectedText(), QStringLiteral("Kiosk"));

        // Next from the reading window: no more, and the window of the last
        // hit is closed.
        QVERIFY(RunCommand(Command::NextMenu));
        // The word occurs once in the mailbox, so going on from the hit runs out of messages and
        // ends in this alert.
        QCOMPARE(env.frontEnd().alerts.back(), std::string("No more instances of 'kiosk' found."));
        QVERIFY(!ui::FindReadingWindow(*in->summaries[1]));
    }

    void aHitPastTheDisplayCapIsShownAndSelected() {
        test::MailWindowEnvironment env;
        MailboxPtr in = env.mailbox();
        std::string body;
        // Each line is 61 bytes with its line break, so the loop stops after 1312 lines, at 80032
        // bytes. Counting a line break as one position, as the text view does, the needle still
        // lies near 78720, well past the 63488 tested below.
        while (body.size() < 80000)
            body += "a line of hay in a long message, nothing to see here at all\r\n";
        QVERIFY(env.append(*in, Letter("long", body + "the far needle\r\n")));
        QVERIFY(RunCommand(Command::Find));
        ui::CurrentFindWindow()->textField()->setText("far needle");
        // The search is started here by the Next command while the Find window is in front, not by
        // Enter in its field.
        QVERIFY(RunCommand(Command::NextMenu));
        ui::ReadingWindow* reading = FrontReadingWindow(env);
        QVERIFY(reading);
        QCOMPARE(reading->textView()->textCursor().selectedText(), QStringLiteral("far needle"));
        // The selected text alone would not tell where the hit was found. The position shows that
        // the view holds text from beyond the cap.
        QVERIFY(reading->textView()->textCursor().position() > 63488);
    }

    void closingStoresTheOptions() {
        test::MailWindowEnvironment env;
        QVERIFY(RunCommand(Command::Find));
        ui::FindWindow* find = ui::CurrentFindWindow();
        find->matchCase()->setChecked(true);
        find->summariesOnly()->setChecked(true);
        // The settings are read only after the close, which is the step that stores the two boxes.
        QVERIFY(find->requestClose());
        QVERIFY(GetSettingBool(SettingId::FindMatchCase));
        QVERIFY(GetSettingBool(SettingId::FindSummariesOnly));
        // The window opened now takes its boxes from the settings, so the choice outlives the
        // window it was made in.
        QVERIFY(RunCommand(Command::Find));
        QVERIFY(ui::CurrentFindWindow()->matchCase()->isChecked());
        QVERIFY(ui::CurrentFindWindow()->requestClose());
        (void)SetSettingInt(SettingId::FindMatchCase, 0);
        (void)SetSettingInt(SettingId::FindSummariesOnly, 0);
    }

    void thePhWindowRunsTheLastUsedLookUpOnEnter() {
        test::MailWindowEnvironment env;
        test::PhServer ph(std::vector<test::PhServer::Entry>{{{"name", "Ann Example"}}});
        // The server's port is known only once it has been made, so the settings are filled in
        // after it and before the window opens, which shows the server from them.
        QVERIFY(SetSettingLong(SettingId::PHPort, ph.port()));
        QVERIFY(SetSetting(SettingId::PhServer, std::string_view("127.0.0.1")));
        QVERIFY(SetSettingInt(SettingId::NetworkTimeout, 2));

        QVERIFY(RunCommand(Command::Ph));
        auto* window = qobject_cast<ui::PhWindow*>(env.mainWindow().frontWindow());
        QVERIFY(window);
        QCOMPARE(window->title(), std::string("Ph"));
        QCOMPARE(window->serverField()->text(), QStringLiteral("127.0.0.1"));
        window->commandField()->setText("query ann");
        QTest::mouseClick(window->phButton(), Qt::LeftButton);
        // The title joins the kind of look-up and the command. It is checked straight after the
        // click, with no waiting, so the look-up has to be finished when the click returns.
        QCOMPARE(window->title(), std::string("Ph:query ann"));
        QVERIFY2(window->response()->toPlainText().contains("name: Ann Example"),
                 qPrintable(window->response()->toPlainText()));
        QVERIFY(!GetSettingBool(SettingId::FingerDefault));

        // Finger chosen once: Enter runs Finger again (here refused: nothing listens).
        QVERIFY(SetSettingLong(SettingId::FingerPort, 1));
        window->commandField()->setText("ann");
        QTest::mouseClick(window->fingerButton(), Qt::LeftButton);
        QVERIFY(GetSettingBool(SettingId::FingerDefault));
        QCOMPARE(window->title(), std::string("Finger:ann"));
        // The refused Finger above may have left an alert already, so the count is taken here and
        // the next look-up is expected to add exactly one.
        std::size_t alerts = env.frontEnd().alerts.size();
        window->commandField()->setText("bob");
        QTest::keyClick(window->commandField(), Qt::Key_Return);
        QCOMPARE(window->title(), std::string("Finger:bob"));
        QCOMPARE(env.frontEnd().alerts.size(), alerts + 1);
        // A refused look-up leaves the response empty, so no earlier answer stays under the new
        // title.
        QVERIFY(window->response()->toPlainText().isEmpty());
        // The Ph server still has just the first query: Enter went to Finger and did not fall back
        // to Ph.
        QCOMPARE(ph.received().size(), std::size_t{1});

        // The window is brought up again, not made twice.
        QVERIFY(RunCommand(Command::Ph));
        int count = 0;
        for (ui::DocumentWindow* document : env.mainWindow().documentWindows())
            count += document->kind() == ui::KindPh ? 1 : 0;
        QCOMPARE(count, 1);
        (void)SetSettingInt(SettingId::FingerDefault, 0);
    }
};

QTEST_MAIN(FindWindowTest)
#include "test_find_window.moc"
