// links: nollex_ui nollex_core
// Text-file and signature windows: files of every form saved byte for byte
// after editing by real keys, no size limit, untitled numbering and the
// name asked for at the first save, the close question, and the two
// signature files created when missing.

#include <QFileDialog>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "core/commands.h"
#include "core/settings.h"
#include "core/strings.h"
#include "support/test_env.h"
#include "ui/alert_dialog.h"
#include "ui/main_window.h"
#include "ui/qt_front_end.h"
#include "ui/text_window.h"
#include "ui_test_helpers.h"

using nollex::test::QtTestEnvironment;
using nollex::test::ReadWholeFile;
using nollex::test::WhenModalShows;
using nollex::test::WriteWholeFile;
using namespace nollex::ui;

namespace {

// Answers the next alert with button `answer` (1-based) and keeps its text.
void AnswerAlert(int answer, std::string* text = nullptr) {
    // The handler must be in place before the call that raises the alert, because that call does
    // not return until the dialog is answered. `text` is captured as a pointer, so the caller's
    // string must still exist when the alert shows. Label texts are appended to it, not assigned.
    WhenModalShows<AlertDialog>([answer, text](AlertDialog* alert) {
        if (text) {
            for (QLabel* label : alert->findChildren<QLabel*>())
                *text += label->text().toStdString();
        }
        alert->done(answer);
    });
}

}  // namespace

// The tests drive real windows with key events and then read the files back from disk, so a check
// does not depend on what the editor believes it holds. TextWindow pointers are plain pointers
// into the current environment and must not be kept from one test to the next.
class TextWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Done once for the whole run and before the first init(), since the tests open their windows
    // through what this installs.
    void initTestCase() { InstallTextWindows(); }
    void init() {
        // QtTest calls init() before each test and again for each data row, so a row never sees
        // files or windows of the row before. The main window is created before it is shown.
        m_env = std::make_unique<QtTestEnvironment>();
        m_env->frontEnd().createMainWindow();
        m_env->frontEnd().showMainWindow();
    }
    void cleanup() { m_env.reset(); }

    // The windows-1252 row is not valid UTF-8 (E9 is followed by a space), and 81 has no character
    // in that code page, so a plain decode and encode could lose it. In the last row toPlainText()
    // would turn the no-break space into a normal one. Its literal is split because the `a` would
    // otherwise be read as another hex digit of \xA0.
    void editedFilesKeepTheirFormByteForByte_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("crlf") << QByteArray("first line\r\nsecond\r\n");
        QTest::newRow("lf") << QByteArray("first line\nsecond\n");
        QTest::newRow("no final end") << QByteArray("first line\r\nsecond");
        QTest::newRow("windows-1252") << QByteArray("caf\xE9 \x93q\x94\r\n\x81\xA0\xFF\r\n");
        QTest::newRow("lone cr") << QByteArray("a\rb\r\nsecond\r\n");
        QTest::newRow("tab and nbsp utf-8") << QByteArray(
            "\tcol\xC2\xA0"
            "a\r\n");
    }
    void editedFilesKeepTheirFormByteForByte() {
        QFETCH(QByteArray, bytes);
        const std::string path = m_env->environment().path("file.txt");
        WriteWholeFile(path, bytes.toStdString());
        TextWindow* window = OpenTextFile(path);
        QVERIFY(window);
        QCOMPARE(window->kind(), int(KindTextFile));
        QCOMPARE(window->title(), path);
        QVERIFY(!window->modified());
        // A key typed and taken back again marks the window; Save writes
        // the very bytes that were read.
        window->editor()->setFocus();
        // Ctrl+End puts the cursor after the last character, so the `x` and the Backspace cancel
        // out there and touch no line end.
        QTest::keyClick(window->editor(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(window->editor(), "x");
        QVERIFY(window->modified());
        QTest::keyClick(window->editor(), Qt::Key_Backspace);
        // Set by hand so that the save, and the check that it clears the flag, start from a
        // modified window whatever the Backspace left behind.
        window->setModified(true);
        QVERIFY(window->saveDocument());
        QVERIFY(!window->modified());
        QCOMPARE(QByteArray::fromStdString(ReadWholeFile(path)), bytes);

        // A changed first line leaves every other byte as it was.
        QTest::keyClick(window->editor(), Qt::Key_Home, Qt::ControlModifier);
        // Typed at the very top, so the expected file is the old bytes with four more in front:
        // the lf row becomes "new first line\nsecond\n".
        QTest::keyClicks(window->editor(), "new ");
        QVERIFY(window->saveDocument());
        QCOMPARE(QByteArray::fromStdString(ReadWholeFile(path)), "new " + bytes);
    }

    // Lines are 18 bytes, so the loop stops at 10582 lines or 190476 bytes, the first multiple not
    // below 190464. With "end" the file has 190479 bytes, and its last line has no line end.
    void bigFilesOpenWhole() {
        std::string big;
        while (big.size() < 63488 * 3)
            big += "0123456789abcdef\r\n";
        big += "end";
        const std::string path = m_env->environment().path("big.txt");
        WriteWholeFile(path, big);
        m_env->environment().ui().alerts.clear();
        TextWindow* window = OpenTextFile(path);
        QVERIFY(window);
        QCOMPARE(window->fileBytes(), big);
        QVERIFY(window->saveDocument());
        QCOMPARE(ReadWholeFile(path), big);
    }

    void aMissingFileOpensNoWindow() {
        std::string alert;
        // Armed first: OpenTextFile raises the alert itself and returns null after it is answered.
        AnswerAlert(1, &alert);
        QVERIFY(!OpenTextFile(m_env->environment().path("missing.txt")));
        QVERIFY(alert.find("missing.txt") != std::string::npos);
        QVERIFY(m_env->frontEnd().mainWindow()->documentWindows().empty());
    }

    void untitledWindowsAreNumberedAndAskForANameOnSave() {
        QVERIFY(nollex::RunCommand(nollex::Command::NewTextFile));
        QVERIFY(nollex::RunCommand(nollex::Command::NewTextFile));
        std::vector<TextWindow*> windows = TextWindows();
        QVERIFY(windows.size() >= 2);
        // Taken from the back of the list, where the two newest windows stand in the order they
        // were made.
        TextWindow* first = windows[windows.size() - 2];
        TextWindow* second = windows.back();
        const std::string untitled(nollex::StringText(nollex::Id(nollex::Str::Untitled)));
        QVERIFY(first->title().starts_with(untitled + " "));
        // The count need not start at 1, so it is read from the first title, past the word and one
        // space. If that title ends in 4, the second must end in 5.
        const int n = std::stoi(first->title().substr(untitled.size() + 1));
        QCOMPARE(second->title(), untitled + " " + std::to_string(n + 1));

        QTest::keyClicks(first->editor(), "typed");
        // Cancel in the file chooser: nothing written, still modified.
        WhenModalShows<QFileDialog>([](QFileDialog* chooser) { chooser->reject(); });
        QVERIFY(!first->saveDocument());
        QVERIFY(first->modified());
        const std::string path = m_env->environment().path("named.txt");
        WhenModalShows<QFileDialog>([&](QFileDialog* chooser) {
            chooser->selectFile(QString::fromStdString(path));
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(chooser)->accept();
        });
        QVERIFY(first->saveDocument());
        QCOMPARE(first->title(), path);
        QCOMPARE(ReadWholeFile(path), "typed");
    }

    void closingAModifiedWindowAsks() {
        const std::string path = m_env->environment().path("ask.txt");
        WriteWholeFile(path, "text\n");
        TextWindow* window = OpenTextFile(path);
        QVERIFY(window);
        // A QPointer turns null when its object is destroyed, which lets the test see the window
        // go without touching a dead pointer.
        QPointer<TextWindow> alive(window);
        QTest::keyClicks(window->editor(), "more ");
        std::string question;
        AnswerAlert(1, &question);  // Cancel
        QVERIFY(!window->requestClose());
        QVERIFY(question.find("ask.txt") != std::string::npos);
        AnswerAlert(3);  // Save
        QVERIFY(window->requestClose());
        QCOMPARE(ReadWholeFile(path), "more text\n");
        // The window may be deleted after requestClose() has returned, so this runs the event loop
        // until the pointer is null or the wait times out.
        QTRY_VERIFY(!alive);

        window = OpenTextFile(path);
        alive = window;
        QTest::keyClicks(window->editor(), "gone ");
        AnswerAlert(2);  // Discard
        QVERIFY(window->requestClose());
        // "gone " was typed but discarded, so the file still holds what the earlier Save wrote.
        QCOMPARE(ReadWholeFile(path), "more text\n");
    }

    void signaturesAreCreatedAndOpenOnce() {
        const std::string alternate = m_env->environment().path("signatur.alt");
        QVERIFY(!QFile::exists(QString::fromStdString(alternate)));
        // The last argument picks the signature: 2 is the alternate in signatur.alt, 1 the
        // standard one in signatur.pce.
        QVERIFY(nollex::RunCommand(nollex::Command::AlternateSignature, false, 2));
        TextWindow* window = TextWindows().back();
        QCOMPARE(window->kind(), int(KindSignature));
        QCOMPARE(window->title(), "Alternate Signature");
        QVERIFY(QFile::exists(QString::fromStdString(alternate)));
        QVERIFY(window->editor()->toPlainText().isEmpty());
        // Opening it again brings up the same window.
        QCOMPARE(OpenSignatureWindow(2), window);

        // A signature longer than any old limit is kept whole.
        std::string long_signature;
        // The text added is 29 bytes long, so the loop ends after 345 rounds with 10005 bytes.
        while (long_signature.size() < 10000)
            long_signature += "-- \r\nFred, who writes a lot\r\n";
        WriteWholeFile(m_env->environment().path("signatur.pce"), long_signature);
        TextWindow* standard = OpenSignatureWindow(1);
        QVERIFY(standard && standard != window);
        QCOMPARE(standard->title(), "Signature");
        QTest::keyClicks(standard->editor(), "x");
        QTest::keyClick(standard->editor(), Qt::Key_Backspace);
        QVERIFY(standard->saveDocument());
        QCOMPARE(ReadWholeFile(m_env->environment().path("signatur.pce")), long_signature);
    }

    void theWindowsPaint() {
        const std::string path = m_env->environment().path("shown.txt");
        WriteWholeFile(path, "Some text\r\nto look at\r\n");
        TextWindow* window = OpenTextFile(path);
        QVERIFY(window);
        MainWindow* main = m_env->frontEnd().mainWindow();
        main->resize(640, 480);
        // Waits until the window is really on screen before the picture is taken.
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QImage picture = main->grab().toImage();
        nollex::test::KeepScreenshot(picture, "text_window");
        QVERIFY(nollex::test::ColourCount(picture) > 8);
    }

private:
    std::unique_ptr<QtTestEnvironment> m_env;
};

// Makes a QApplication before the test object, which widgets need.
QTEST_MAIN(TextWindowTest)
#include "test_text_windows.moc"
