// links: nollex_ui nollex_core
// The prompts of the windowed front end: the password prompt and the
// save-file chooser, and that the main window counts as not in front while
// one of them (or an alert) is shown, so no automatic check starts under it.

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/notify.h"
#include "ui/alert_dialog.h"
#include "ui/password_dialog.h"
#include "ui/qt_front_end.h"
#include "ui_test_helpers.h"

using nollex::PasswordPrompt;
using nollex::test::QtTestEnvironment;
using nollex::test::WhenModalShows;
using nollex::ui::PasswordDialog;

namespace {

// Both password tests share this request. Its maxLength of 8 decides where
// passwordTypedIsTheAnswer expects the typed text to end, so the two must change together.
PasswordPrompt Prompt() {
    PasswordPrompt prompt;
    prompt.title = "Enter Password";
    prompt.prompt = "Please enter the password for";
    prompt.account = "fred@pop.example.com";
    prompt.maxLength = 8;
    return prompt;
}

}  // namespace

// The tests arm WhenModalShows before the call that opens the dialog, because that call comes back
// only once the dialog is answered. The handler plays the user from inside it, and the checks on
// what it noted wait until the call has returned.
class DialogTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init before and cleanup after each test function, so no test inherits front end
    // state from the one before it.
    void init() { m_env = std::make_unique<QtTestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void passwordTypedIsTheAnswer() {
        // Both flags start at the value the test must not end with, so a handler that never ran
        // fails the checks below.
        bool hidden = false;
        bool inFront = true;
        WhenModalShows<PasswordDialog>([&](PasswordDialog* dialog) {
            hidden = dialog->entry()->echoMode() == QLineEdit::Password;
            inFront = m_env->frontEnd().mainWindowInFront();
            // These are two characters in three UTF-8 bytes. They use up two of the eight places,
            // which leaves six for the typed text: "cret-a" stays and "nd-more" is lost.
            dialog->entry()->insert(QString::fromUtf8("s\xC3\xA9"));
            QTest::keyClicks(dialog->entry(), QStringLiteral("cret-and-more"));
            QTest::keyClick(dialog->entry(), Qt::Key_Return);
        });
        std::optional<std::string> answer = m_env->frontEnd().promptPassword(Prompt());
        // QVERIFY leaves the test function when it fails, so the empty optional is not
        // dereferenced below.
        QVERIFY(answer);
        // UTF-8, cut at the entry's limit of eight characters.
        QCOMPARE(*answer, std::string("s\xC3\xA9"
                                      "cret-a"));
        QVERIFY(hidden);
        QVERIFY(!inFront);
        // The main window must count as in front again once the prompt has closed, or automatic
        // checks would stay held back.
        QVERIFY(m_env->frontEnd().mainWindowInFront());
    }

    void cancelOrEscapeGivesNoPassword() {
        WhenModalShows<PasswordDialog>([](PasswordDialog* dialog) {
            // Text is entered first to show that Escape drops it: the result is no value at all,
            // not the typed text and not an empty password.
            QTest::keyClicks(dialog->entry(), QStringLiteral("typed"));
            QTest::keyClick(dialog->entry(), Qt::Key_Escape);
        });
        QVERIFY(!m_env->frontEnd().promptPassword(Prompt()));
        WhenModalShows<PasswordDialog>([](PasswordDialog* dialog) {
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                // The button is found by its label, mnemonic ampersand included. If the label
                // changes, nothing is clicked and the prompt stays open.
                if (button->text() == QStringLiteral("&Cancel"))
                    button->click();
            }
        });
        QVERIFY(!m_env->frontEnd().promptPassword(Prompt()));
    }

    void theMainWindowIsNotInFrontOfAnAlert() {
        bool inFront = true;
        WhenModalShows<nollex::ui::AlertDialog>([&](nollex::ui::AlertDialog* dialog) {
            inFront = m_env->frontEnd().mainWindowInFront();
            // Closes the alert from code so that Alert returns; the answer itself does not matter
            // here and is thrown away.
            dialog->done(1);
        });
        (void)nollex::Alert("Wait.", "&OK");
        QVERIFY(!inFront);
    }

    void saveFileChooserGivesThePathOrNothing() {
        QTemporaryDir directory;
        // Dismissing the chooser must give an empty optional, not the suggested name.
        WhenModalShows<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        QVERIFY(!m_env->frontEnd().chooseSaveFile("Save Attachment", "report.pdf",
                                                  directory.path().toStdString()));

        // QFileDialog makes accept protected while QDialog has it public, hence the cast. The
        // function is virtual, so the file dialog's own accept still runs.
        WhenModalShows<QFileDialog>(
            [](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        std::optional<std::string> chosen = m_env->frontEnd().chooseSaveFile(
            "Save Attachment", "report.pdf", directory.path().toStdString());
        QVERIFY(chosen);
        // The handler accepts without touching the selection, so the path has to come from the
        // starting directory and the suggested name alone.
        QCOMPARE(*chosen, (directory.path() + "/report.pdf").toStdString());
    }

private:
    std::unique_ptr<QtTestEnvironment> m_env;
};

QTEST_MAIN(DialogTest)
#include "test_dialogs.moc"
