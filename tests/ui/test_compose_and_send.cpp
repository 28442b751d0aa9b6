// links: nollex_ui nollex_send nollex_net nollex_message nollex_mime nollex_store nollex_core
// From Ctrl+N to a real SMTP server: a message typed into the composition
// window by keys, with a file attached through Attach Document, sent with
// the Send button and the main loop's idle pass, arrives at a private
// aiosmtpd with the right envelope, header (with the priority chosen by
// Ctrl+2), text and attachment (decoded by Python's email package and
// compared byte for byte), and its copy ends in the Trash as sent. Skips
// when python3-aiosmtpd is missing.

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>
#include <random>

#include "core/app.h"
#include "core/commands.h"
#include "mail_window_fixture.h"
#include "message/composition.h"
#include "send/send_queue.h"
#include "support/smtp_peer.h"
#include "ui/composition_commands.h"
#include "ui/composition_window.h"
#include "ui/reading_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;

// Plays one scenario in which every stage builds on the state left by the one before: hooks are
// installed, a local SMTP peer starts, the settings point at its port, and keys go to whichever
// widget has focus. The Send click records a request, and a hand-called IdlePass() then does the
// sending. The result is checked in the peer's raw bytes, in the decoded parts and in the two
// mailboxes. A failed check returns from the slot, so later stages never run on a broken earlier
// one.
class ComposeAndSendTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;

    // Looked up again for every key, because Tab, Return and the mnemonics move the focus between
    // calls.
    QWidget* focus() { return QApplication::focusWidget(); }
    void type(const QString& text) {
        for (QChar c : text) {
            if (c.unicode() < 128) {
                QTest::keyClick(focus(), c.toLatin1());
            } else {
                // Qt's key codes for Latin-1 letters equal their upper-case code points: U+00FC
                // becomes 0xDC, while U+00DF has no single upper-case form and stays 0xDF. The
                // text passed along is still the original letter, so lower case is what gets
                // typed.
                auto code = static_cast<Qt::Key>(c.toUpper().unicode());
                QTest::sendKeyEvent(QTest::Press, focus(), code, QString(c), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, focus(), code, QString(c), Qt::NoModifier);
            }
        }
    }

private slots:
    void initTestCase() {
        test::InstallMailWindowsOnce();
        InstallCompositionHooks();
        InstallSendHooks();
        InstallCompositionWindows();
    }

    void typedMessageArrivesAtTheServer() {
        if (!test::SmtpPeer::available())
            QSKIP("Debian's python3-aiosmtpd is not installed");
        // Must be started before the settings are written, since SMTPPort is taken from
        // peer.port().
        test::SmtpPeer peer;
        QVERIFY2(peer.start(), peer.log().c_str());
        m_env = std::make_unique<MailWindowEnvironment>();
        ResetAppState();
        (void)SetSetting(SettingId::ReturnAddress, "alice@example.org");
        (void)SetSetting(SettingId::RealName, "Alice Example");
        (void)SetSetting(SettingId::POPAccount, "alice@127.0.0.1");
        (void)SetSetting(SettingId::SMTPServer, "127.0.0.1");
        (void)SetSetting(SettingId::SMTPPort, std::to_string(peer.port()));
        (void)SetSetting(SettingId::KeepCopies, "0");
        (void)SetSetting(SettingId::UseSignature, "0");
        (void)SetSetting(SettingId::ImmediateSend, "1");

        // Random bytes include NUL, CR and LF, so a text conversion or line-ending change on the
        // way would show. The fixed seed gives the same 70000 bytes on each run.
        std::string attachment(70000, '\0');
        std::mt19937 random(7);
        for (char& c : attachment)
            c = static_cast<char>(random() & 0xFF);
        std::string path = m_env->environment().dataDir() + "picture.bin";
        test::WriteWholeFile(path, attachment);
        // Stands in for the file dialog, so Ctrl+H gets its answer without a modal window. The
        // lambda holds its own copy of the path.
        attachmentChooser() = [path] { return std::vector<std::string>{path}; };

        MainWindow& main = m_env->mainWindow();
        QTest::keyClick(&main, Qt::Key_N, Qt::ControlModifier);
        auto* window = qobject_cast<CompositionWindow*>(main.frontWindow());
        QVERIFY(window);
        QCOMPARE(focus(), window->field(Field::To));
        type("bob@example.org");
        QTest::keyClick(focus(), Qt::Key_U, Qt::AltModifier);
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // "e" would become part of \x9f.
        type(
            QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                              "e from the window"));
        // Return in a one-line field moves on to the next one, here from Subject to Cc.
        QTest::keyClick(focus(), Qt::Key_Return);
        type("carol@example.org");
        QTest::keyClick(focus(), Qt::Key_B, Qt::AltModifier);
        type("dave@example.org");
        // Two steps: from Bcc to the attachment list, then to the text.
        QTest::keyClick(focus(), Qt::Key_Tab);
        QTest::keyClick(focus(), Qt::Key_Tab);
        QCOMPARE(focus(), static_cast<QWidget*>(window->bodyView()));
        type("Hello Bob,");
        QTest::keyClick(focus(), Qt::Key_Return);
        type(QString::fromUtf8("the picture is attached. Sch\xc3\xb6n!"));
        QTest::keyClick(&main, Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(window->composition().attachmentsField, path + ";");
        // MIME for the attachment, chosen in the toolbar by keys.
        window->encodingChoice()->setFocus();
        QTest::keyClick(focus(), Qt::Key_Home);
        QCOMPARE(window->composition().switches.encoding, AttachmentEncoding::Mime);

        // The priority, chosen by key, goes out with the message.
        QTest::keyClick(focus(), Qt::Key_2, Qt::ControlModifier);
        // The index counts from zero, so priority 2 is entry 1.
        QCOMPARE(window->priorityControl()->currentIndex(), 1);

        // Becomes null when the window is destroyed; the raw pointer must not be used after the
        // click.
        QPointer<CompositionWindow> watch(window);
        QCOMPARE(window->sendButton()->text(), QString("Send"));
        QTest::mouseClick(window->sendButton(), Qt::LeftButton);
        // Keeps processing events while it waits, which lets a deferred deletion of the window
        // happen.
        QTRY_VERIFY(watch.isNull());
        QVERIFY(appState().sendNowRequested);
        IdlePass();  // the main loop sends what was queued for now
        QVERIFY(!appState().sendNowRequested);
        const std::vector<std::string>& alerts = m_env->frontEnd().alerts;
        // The description may be evaluated even when the check passes, and front() on an empty
        // vector is undefined, hence the guard.
        QVERIFY2(alerts.empty(), alerts.empty() ? "" : alerts.front().c_str());

        QVERIFY2(peer.waitForMessages(1), peer.log().c_str());
        std::vector<test::ReceivedMessage> received = peer.messages();
        // Three recipients still make one message with three envelope entries.
        QCOMPARE(received.size(), std::size_t{1});
        const test::ReceivedMessage& message = received[0];
        QCOMPARE(message.mailFrom, std::string("alice@example.org"));
        std::vector<std::string> recipients = message.rcptTo;
        std::sort(recipients.begin(), recipients.end());
        QCOMPARE(recipients, (std::vector<std::string>{"bob@example.org", "carol@example.org",
                                                       "dave@example.org"}));
        // Bcc is in the envelope only.
        QVERIFY(message.bytes.find("dave@example.org") == std::string::npos);

        test::DecodedMessage decoded = test::DecodeMessage(message.bytes);
        QVERIFY(decoded.ok);
        QVERIFY(decoded.defects.empty());
        QCOMPARE(decoded.header("To"), std::string("bob@example.org"));
        QCOMPARE(decoded.header("Cc"), std::string("carol@example.org"));
        // The +2 keeps the line break of the last header line, so a match ending in CRLF works
        // there too. Without a blank line, npos + 2 wraps to 1 and the search below fails instead
        // of reading the body.
        const std::string header = message.bytes.substr(0, message.bytes.find("\r\n\r\n") + 2);
        QVERIFY2(header.find("\r\nX-Priority: 2 (High)\r\n") != std::string::npos, header.c_str());
        QCOMPARE(decoded.header("Subject"), std::string("Gr\xc3\xbc\xc3\x9f"
                                                        "e from the window"));
        // Without these flags, a message lacking either part would pass the loop unnoticed.
        bool text = false, file = false;
        for (const test::DecodedPart& part : decoded.parts) {
            if (part.contentType == "text/plain" && part.filename.empty()) {
                text = true;
                QCOMPARE(part.charset, std::string("utf-8"));
                // Either line ending is accepted, and searching instead of comparing allows extra
                // text around the typed lines.
                QVERIFY2(
                    part.bytes.find("Hello Bob,\r\nthe picture is attached. Sch\xc3\xb6n!") !=
                            std::string::npos ||
                        part.bytes.find("Hello Bob,\nthe picture is attached. Sch\xc3\xb6n!") !=
                            std::string::npos,
                    part.bytes.c_str());
            } else if (part.filename == "picture.bin") {
                file = true;
                QVERIFY(part.bytes == attachment);
            }
        }
        QVERIFY(text);
        QVERIFY(file);

        // Sent, and without keep copy moved to the Trash.
        MailboxPtr out = m_env->mailbox("Out");
        MailboxPtr trash = m_env->mailbox("Trash");
        QVERIFY(out && trash);
        QVERIFY(out->summaries.empty());
        QCOMPARE(trash->summaries.size(), std::size_t{1});
        QCOMPARE(trash->summaries[0]->state, MessageState::Sent);
        QVERIFY(!(appState().queueFlags & QueueDueNow));

        // The chooser outlives this slot, so the lambda is removed from it.
        attachmentChooser() = {};
        m_env.reset();
    }
};

QTEST_MAIN(ComposeAndSendTest)
#include "test_compose_and_send.moc"
