// links: nollex_ui nollex_store nollex_core
// Save As from the mailbox, text and signature windows: the default names,
// the bodies back to back, Include Headers, Guess Paragraphs, the options
// kept even when the chooser is cancelled, and Unread messages marked Read.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QtTest>

#include "core/settings.h"
#include "mail_window_fixture.h"
#include "store/mailbox.h"
#include "ui/file_choosers.h"
#include "ui/mailbox_window.h"
#include "ui/save_as.h"
#include "ui/text_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;
using nollex::test::WhenModalShows;

namespace {

struct ChooserSeen {
    QString proposed;  // the file name the chooser proposed
    bool guessShown = false;
};

// Answers the Save As chooser: sets the two boxes and picks `path` (or
// cancels when it is empty).
void AnswerChooser(ChooserSeen& seen, const std::string& path, bool guess, bool headers) {
    WhenModalShows<QFileDialog>([&seen, path, guess, headers](QFileDialog* chooser) {
        seen.proposed = chooser->selectedFiles().value(0).section('/', -1);
        auto* guessBox = chooser->findChild<QCheckBox*>(kGuessParagraphsBox);
        auto* headersBox = chooser->findChild<QCheckBox*>(kIncludeHeadersBox);
        seen.guessShown = guessBox && headersBox;
        if (guessBox)
            guessBox->setChecked(guess);
        if (headersBox)
            headersBox->setChecked(headers);
        if (path.empty()) {
            chooser->reject();
            return;
        }
        // The name is typed into the chooser's name field, as a user does:
        // the selection in its list changes as it reads its directory in the
        // background, the typed name does not.
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QString::fromStdString(path));
        static_cast<QDialog*>(chooser)->accept();
    });
}

}  // namespace

class SaveAsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        nollex::test::InstallMailWindowsOnce();
        InstallTextWindows();
    }
    void init() { m_env = std::make_unique<MailWindowEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void defaultNamesAreMadeSafe() {
        QCOMPARE(SaveAsDefaultName("No Subject"), "NoSubjec");
        QCOMPARE(SaveAsDefaultName("notes.txt"), "notestxt");
        QCOMPARE(SaveAsDefaultName("Re: a/b"), "Reab");
        // Cut by characters: the name never ends inside one.
        QCOMPARE(SaveAsDefaultName("\xC3\xA9t\xC3\xA9 \xC3\xA0 Paris!"),
                 "\xC3\xA9t\xC3\xA9\xC3\xA0Pari");
    }

    void selectedMessagesAreWrittenBackToBack() {
        MailboxPtr in = m_env->mailbox();
        QVERIFY(in);
        std::vector<SummaryPtr> messages;
        for (int i = 1; i <= 3; ++i) {
            MailWindowEnvironment::Message message;
            message.subject = i == 1 ? "" : "Number " + std::to_string(i);
            message.body = "Body " + std::to_string(i) + "\r\n";
            messages.push_back(m_env->append(*in, message));
            QVERIFY(messages.back());
        }
        SetState(*messages[1], MessageState::Replied);
        MailboxWindow* window = OpenMailboxWindow(in);
        QVERIFY(window);
        window->view().selectAll();
        QCOMPARE(window->kind(), int(KindMailboxWithSelection));

        const std::string path = m_env->environment().path("saved.txt");
        ChooserSeen seen;
        AnswerChooser(seen, path, false, false);
        SaveAsCommand();
        QCOMPARE(seen.proposed, "NoSubjec");  // the first message has no subject
        QVERIFY(seen.guessShown);
        QCOMPARE(test::ReadWholeFile(path), "Body 1\r\nBody 2\r\nBody 3\r\n");
        QCOMPARE(messages[0]->state, MessageState::Read);
        QCOMPARE(messages[1]->state, MessageState::Replied);
        QCOMPARE(messages[2]->state, MessageState::Read);

        // With Include Headers the header lines come too.
        const std::string second = m_env->environment().path("headers.txt");
        AnswerChooser(seen, second, false, true);
        SaveAsCommand();
        const std::string withHeaders = test::ReadWholeFile(second);
        QVERIFY(withHeaders.starts_with("From: Joe <joe@example.com>\r\n"));
        QVERIFY(withHeaders.find("Subject: Number 3\r\n") != std::string::npos);
        QVERIFY(GetSettingBool(SettingId::IncludeHeaders));
    }

    void cancellingStillKeepsTheOptions() {
        const std::string path = m_env->environment().path("notes.txt");
        test::WriteWholeFile(path, "x\r\n");
        TextWindow* window = OpenTextFile(path);
        QVERIFY(window);
        QVERIFY(!GetSettingBool(SettingId::GuessParagraphs));
        ChooserSeen seen;
        AnswerChooser(seen, "", true, false);
        SaveAsCommand();
        QCOMPARE(seen.proposed, "notestxt");
        QVERIFY(GetSettingBool(SettingId::GuessParagraphs));
        QCOMPARE(test::ReadWholeFile(path), "x\r\n");
    }

    void guessParagraphsJoinsTheLinesOfAText() {
        const std::string line = std::string(50, 'w') + " end";
        const std::string path = m_env->environment().path("wrapped.txt");
        test::WriteWholeFile(path, line + "\n" + line + ".\n\nnext\n");
        TextWindow* window = OpenTextFile(path);
        QVERIFY(window);
        const std::string out = m_env->environment().path("joined.txt");
        ChooserSeen seen;
        AnswerChooser(seen, out, true, false);
        SaveAsCommand();
        // The window's text is written with CR LF line ends, then unwrapped.
        QCOMPARE(test::ReadWholeFile(out), line + " " + line + ".\r\n\r\nnext\r\n");
    }

    void aSignatureIsSavedUnderItsTitle() {
        test::WriteWholeFile(m_env->environment().path("signatur.pce"), "-- \r\nFred\r\n");
        QVERIFY(OpenSignatureWindow(1));
        const std::string out = m_env->environment().path("copy.txt");
        ChooserSeen seen;
        AnswerChooser(seen, out, false, false);
        SaveAsCommand();
        QCOMPARE(seen.proposed, "Signatur");
        QCOMPARE(test::ReadWholeFile(out), "-- \r\nFred\r\n");
    }

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
};

QTEST_MAIN(SaveAsTest)
#include "test_save_as.moc"
