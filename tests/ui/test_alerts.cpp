// links: nollex_ui nollex_core
// The alert window: its size rule, which button Escape presses, automatic
// dismissal, closing by other means, and how it looks.

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "support/recording_trace_sink.h"
#include "ui/alert_dialog.h"
#include "ui/qt_front_end.h"
#include "ui_test_helpers.h"

using nollex::AlertRequest;
using nollex::GetString;
using nollex::SettingId;
using nollex::Str;
using nollex::test::QtTestEnvironment;
using nollex::test::WhenModalShows;
using nollex::ui::AlertDialog;

namespace {

// Sends the key to the widget that has the focus, as real typing would. A dialog without a focus
// widget gets it directly.
void PressKey(AlertDialog* dialog, Qt::Key key) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

std::string Repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

}  // namespace

// Qt Test runs each private slot as a test, except init and cleanup, which surround the tests, and
// the slots ending in _data, which supply rows to the test of the same name.
class AlertTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test and every data row, so settings changed by one do not reach the next.
    void init() { m_env = std::make_unique<QtTestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // "Hi" needs only 2 + 2 + 12 = 16 columns and 1 + 4 = 5 rows, so both minimums apply and the
    // result is 48 by 8.
    void sizeFollowsTheCellRule_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        // width = max(min(longest + 2, 66) + 12, 48); height = max(lines + 4, 8) (+1 with four
        // buttons)
        QTest::newRow("short line") << QByteArray("Hi") << 1 << 48 << 8;
        // 40 + 2 + 12 = 54, above the minimum and below the cap.
        QTest::newRow("40 characters") << QByteArray(Repeat("x", 40).c_str()) << 1 << 54 << 8;
        // 64 + 2 is exactly 66, the largest text width, and 66 + 12 = 78. The next row shows that
        // longer text adds nothing.
        QTest::newRow("64 characters reach the cap")
            << QByteArray(Repeat("x", 64).c_str()) << 1 << 78 << 8;
        QTest::newRow("200 characters stay at the cap")
            << QByteArray(Repeat("x", 200).c_str()) << 2 << 78 << 8;
        // The 50 characters of the middle line decide: 50 + 2 + 12 = 64. Counting its carriage
        // return would give 65.
        QTest::newRow("longest of several lines")
            << QByteArray("a\r\nbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\nc") << 1 << 64
            << 8;
        // 5 + 4 = 9 rows, the first line count to pass the minimum of 8.
        QTest::newRow("five lines") << QByteArray("1\n2\n3\n4\n5") << 1 << 48 << 9;
        // The extra row is added after the minimum is applied: max(1 + 4, 8) + 1 = 9.
        QTest::newRow("four buttons add a row") << QByteArray("Hi") << 4 << 48 << 9;
        // Each character here takes two bytes in UTF-8. Counting the 80 bytes would hit the cap
        // and give 78 columns instead of 54.
        QTest::newRow("characters, not bytes")
            << QByteArray(Repeat("\xC3\xA9", 40).c_str()) << 1 << 54 << 8;
    }
    void sizeFollowsTheCellRule() {
        QFETCH(QByteArray, message);
        QFETCH(int, buttons);
        QFETCH(int, columns);
        QFETCH(int, rows);
        nollex::ui::CellSize cells = nollex::ui::AlertCellSize(message.toStdString(), buttons);
        QCOMPARE(cells.columns, columns);
        QCOMPARE(cells.rows, rows);
    }

    void windowHasTheRuleSizeInCharacterCells() {
        AlertRequest request;
        request.message = "Short.";
        request.labels = {"&OK"};
        AlertDialog dialog(request);
        // Cells become pixels through the dialog's own font, so the expected size follows whatever
        // font the machine provides.
        QFontMetrics metrics = dialog.fontMetrics();
        QCOMPARE(dialog.width(), 48 * metrics.averageCharWidth());
        QCOMPARE(dialog.height(), 8 * metrics.height());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Nollex"));
    }

    void buttonsAreEquallyWideAtTheBottom() {
        AlertRequest request;
        request.message = "Which one?";
        request.labels = {"&Cancel", "Just &Quit", "Send &Them, Then Quit"};
        AlertDialog dialog(request);
        // The dialog is shown and exposed first, so that the layout has placed the buttons before
        // their geometry is read.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto& buttons = dialog.buttons();
        QCOMPARE(buttons.size(), std::size_t{3});
        for (QPushButton* button : buttons) {
            QCOMPARE(button->width(), buttons.back()->width());
            // Each button's lower edge has to lie in the bottom third of the window.
            QVERIFY(button->geometry().bottom() > dialog.height() * 2 / 3);
        }
        // Left to right order must match the label order, since answers are numbered by position.
        QVERIFY(buttons[0]->x() < buttons[1]->x());
        QVERIFY(buttons[1]->x() < buttons[2]->x());
        dialog.done(1);
    }

    void messageIsPlainTextSplitAtLineFeeds() {
        AlertRequest request;
        request.message = "<b>not bold</b>\r\nsecond line";
        request.labels = {"&OK"};
        AlertDialog dialog(request);
        QLabel* shown = nullptr;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            // Labels without text are passed over, so the one that is left holds the message.
            if (!label->text().isEmpty())
                shown = label;
        }
        QVERIFY(shown);
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        // The tags survive as typed, and the CR LF has become a single line feed.
        QCOMPARE(shown->text(), QStringLiteral("<b>not bold</b>\nsecond line"));
    }

    void aHugeMessageScrollsAndIsNotCut() {
        std::string message;
        // At one row per line this would be far taller than a screen, so the height must be
        // limited while the label keeps the whole text.
        for (int i = 1; i <= 2000; ++i)
            message += "line " + std::to_string(i) + "\r\n";
        message += "the end";
        AlertRequest request;
        request.message = message;
        request.labels = {"&OK"};
        AlertDialog dialog(request);
        QVERIFY(dialog.height() <= QGuiApplication::primaryScreen()->availableGeometry().height());
        QLabel* shown = nullptr;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("line 1")))
                shown = label;
        }
        QVERIFY(shown);
        // Checking the end of the text proves that nothing was cut off.
        QVERIFY(shown->text().endsWith(QStringLiteral("line 2000\nthe end")));
    }

    void aWrappedLineMakesTheWindowTaller() {
        AlertRequest request;
        // One line of 660 characters with no line feed. The size rule alone would give 78 columns
        // and 8 rows, so any extra height has to come from wrapping.
        request.message = Repeat("many words ", 60);
        request.labels = {"&OK"};
        AlertDialog dialog(request);
        QFontMetrics metrics = dialog.fontMetrics();
        QCOMPARE(dialog.width(), 78 * metrics.averageCharWidth());
        QVERIFY(dialog.height() > 8 * metrics.height());
    }

    // Escape through Alert(): the rule that picks the Escape button and the
    // window that obeys it.
    void escapePressesTheCancelButton_data() {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("expected");
        QTest::newRow("cancel first")
            << QStringList{"&Cancel", "Just &Quit", "Send &Them, Then Quit"} << 1;
        // Answers count from 1 in label order, so Cancel in third place gives 3.
        QTest::newRow("cancel last") << QStringList{"&Save", "&Discard", "&Cancel"} << 3;
        QTest::newRow("only button") << QStringList{"&OK"} << 1;
        // The label is matched without regard to case or to the & that marks the shortcut.
        QTest::newRow("cancel in other case") << QStringList{"&Yes", "&CANCEL"} << 2;
    }
    void escapePressesTheCancelButton() {
        QFETCH(QStringList, labels);
        QFETCH(int, expected);
        std::vector<std::string> texts;
        for (const QString& label : labels)
            texts.push_back(label.toStdString());
        // Pads the list to four, because the call below always passes four labels, even for rows
        // with fewer.
        texts.resize(4);
        // Set up before Alert(), which does not return until the dialog has been answered.
        WhenModalShows<AlertDialog>([](AlertDialog* dialog) { PressKey(dialog, Qt::Key_Escape); });
        int result = nollex::Alert("Question?", texts[0], texts[1], texts[2], texts[3]);
        QCOMPARE(result, expected);
    }

    void escapeDoesNothingWithoutCancel() {
        bool stillOpen = false;
        WhenModalShows<AlertDialog>([&stillOpen](AlertDialog* dialog) {
            PressKey(dialog, Qt::Key_Escape);
            stillOpen = dialog->isVisible();
            // Index 1 is the second button, hence the answer 2. The click also ends the alert,
            // which would otherwise wait forever after the ignored Escape.
            dialog->buttons()[1]->click();
        });
        int result = nollex::Alert("Keep it?", "&Yes", "&No");
        QVERIFY(stillOpen);
        QCOMPARE(result, 2);
    }

    // Closing the window differs from Escape: Cancel is button 3 here, yet the answer is 1.
    void closingByOtherMeansIsButtonOne() {
        WhenModalShows<AlertDialog>([](AlertDialog* dialog) { dialog->close(); });
        QCOMPARE(nollex::Alert("Keep it?", "&Yes", "&No", "&Cancel"), 1);
    }

    void enterPressesTheFirstButton() {
        WhenModalShows<AlertDialog>([](AlertDialog* dialog) { PressKey(dialog, Qt::Key_Return); });
        QCOMPARE(nollex::Alert("Keep it?", "&Yes", "&No"), 1);
    }

    void aNoticeDismissesItselfAfterAutoOkTimeout() {
        QVERIFY(nollex::SetSettingInt(SettingId::AutoOK, 1));
        QVERIFY(nollex::SetSettingInt(SettingId::AutoOKTimeout, 1));
        // The sink has to exist before the alert, so that it records the dismissal.
        nollex::test::RecordingTraceSink trace;
        // Nobody answers: the timer closes the alert with button 1.
        QCOMPARE(nollex::ErrorAlert("Closes by itself."), 1);
        std::vector<std::string> alerts = trace.texts(nollex::TraceAlert);
        QVERIFY(!alerts.empty());
        QCOMPARE(alerts.back(), std::string("Dismissed with 1."));
    }

    void aQuestionDoesNotStartTheTimer() {
        QVERIFY(nollex::SetSettingInt(SettingId::AutoOK, 1));
        QVERIFY(nollex::SetSettingInt(SettingId::AutoOKTimeout, 1));
        // Well past the timeout, the question is still waiting for its answer.
        bool stillOpen = false;
        WhenModalShows<AlertDialog>([&stillOpen](AlertDialog* dialog) {
            // The 1500 ms wait outlasts the timeout set above. Passing the dialog as context drops
            // the callback if the dialog is destroyed first, so it cannot touch a dead window.
            QTimer::singleShot(1500, dialog, [dialog, &stillOpen] {
                stillOpen = dialog->isVisible();
                dialog->buttons()[1]->click();
            });
        });
        // Automatic dismissal would answer 1, so a result of 2 shows that the click ended the
        // alert.
        QCOMPARE(nollex::Alert("Send now?", "&Cancel", "Just &Quit", "Send &Them, Then Quit"), 2);
        QVERIFY(stillOpen);
    }

    void screenshotShowsTextIconAndButtons() {
        QImage picture;
        WhenModalShows<AlertDialog>([&picture](AlertDialog* dialog) {
            // The picture is taken while the dialog is still open; done(1) then lets Alert()
            // return.
            picture = dialog->grab().toImage();
            dialog->done(1);
        });
        (void)nollex::Alert(GetString(Str::DelayedMessagesDueSoon), GetString(Str::Cancel),
                            GetString(Str::JustQuit), GetString(Str::SendAllDelayedThenQuit),
                            GetString(Str::SendThemThenQuit));
        QVERIFY(!picture.isNull());
        // Kept before the pixel checks, because a failing QVERIFY leaves the test at once and the
        // picture helps to explain the failure.
        nollex::test::KeepScreenshot(picture, "alert");
        QVERIFY(picture.width() > 100 && picture.height() > 50);
        // A blank window has one colour; text, icon and a button give many.
        QVERIFY(nollex::test::ColourCount(picture) > 8);
        // The top-left corner is background; the button row is not uniform.
        QColor background = picture.pixelColor(2, 2);
        int differing = 0;
        // Walks one pixel row, 20 above the bottom edge, and counts the pixels that differ from
        // the corner. More than 10 means something is drawn there.
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, picture.height() - 20) != background)
                ++differing;
        }
        QVERIFY(differing > 10);
    }

private:
    std::unique_ptr<QtTestEnvironment> m_env;
};

// Supplies main() with a QApplication. The moc file is included below because a class with
// Q_OBJECT defined in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(AlertTest)
#include "test_alerts.moc"
