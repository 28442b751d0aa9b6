// links: nollex_ui nollex_core
// A dial-up script's send prompt in the window: the typed text with OK,
// the text and CR LF with "OK\r\n", nothing after Cancel; a hidden entry
// for the secret kind; the dialog's corner kept in InputDialogWindowPosition.

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "core/settings.h"
#include "ui/qt_front_end.h"
#include "ui/send_prompt_dialog.h"
#include "ui_test_helpers.h"

using nollex::SendPrompt;
using nollex::test::QtTestEnvironment;
using nollex::test::WhenModalShows;
using nollex::ui::SendPromptDialog;

namespace {

// Only hidden varies between the tests, so a difference in echo mode can come from nothing else in
// the request.
SendPrompt Prompt(bool hidden) {
    SendPrompt prompt;
    prompt.title = "Send Prompt Dialog";
    prompt.prompt = "Enter the code";
    prompt.hidden = hidden;
    return prompt;
}

// The label must match the button's text with its mnemonic mark, as in "&OK", because text() keeps
// the ampersand. A label that matches no button clicks nothing.
void Press(SendPromptDialog* dialog, const QString& label) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == label)
            button->click();
    }
}

}  // namespace

class SendPromptTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_env = std::make_unique<QtTestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void eachButtonGivesItsAnswer() {
        struct Case {
            QString button;
            std::optional<std::string> answer;
        };
        // The second button's caption shows backslashes and letters, while its answer ends in the
        // real CR and LF bytes. Cancel expects nullopt although "1234" was typed, which is not the
        // same as an empty text.
        const Case cases[] = {{QStringLiteral("&OK"), std::string("1234")},
                              {QStringLiteral("OK\\r\\n"), std::string("1234\r\n")},
                              {QStringLiteral("&Cancel"), std::nullopt}};
        for (const Case& c : cases) {
            // Starts at the wrong value, so the check below also fails if the dialog never came
            // up.
            bool hidden = true;
            // This has to be set up before promptSend, which returns only once the dialog has been
            // answered.
            WhenModalShows<SendPromptDialog>([&](SendPromptDialog* dialog) {
                hidden = dialog->entry()->echoMode() == QLineEdit::Password;
                QTest::keyClicks(dialog->entry(), QStringLiteral("1234"));
                Press(dialog, c.button);
            });
            QCOMPARE(m_env->frontEnd().promptSend(Prompt(false)), c.answer);
            QVERIFY(!hidden);
        }
    }

    void theSecretKindIsHiddenAndThePlaceIsKept() {
        (void)nollex::SetSetting(nollex::SettingId::InputDialogWindowPosition, "60,70,368,420");
        bool hidden = false;
        WhenModalShows<SendPromptDialog>([&](SendPromptDialog* dialog) {
            hidden = dialog->entry()->echoMode() == QLineEdit::Password;
            // The new corner differs from the stored 60,70, so finding 90,120 afterwards proves
            // that closing the dialog wrote the place.
            dialog->move(90, 120);
            QTest::keyClicks(dialog->entry(), QStringLiteral("tok"));
            QTest::keyClick(dialog->entry(), Qt::Key_Return);
        });
        QCOMPARE(m_env->frontEnd().promptSend(Prompt(true)), std::optional<std::string>("tok"));
        QVERIFY(hidden);
        nollex::Rect place;
        QVERIFY(nollex::GetSettingRect(nollex::SettingId::InputDialogWindowPosition, place));
        QCOMPARE(place.left, 90);
        QCOMPARE(place.top, 120);
        // The stored rectangle runs from 60 to 368, which is 308 wide; moving the dialog must not
        // change that.
        QCOMPARE(place.right - place.left, 308);
    }

private:
    std::unique_ptr<QtTestEnvironment> m_env;
};

QTEST_MAIN(SendPromptTest)
#include "test_send_prompt_dialog.moc"
