// links: nollex_ui nollex_store nollex_core
// Nothing is cut off: the date column holds the widest date of the format,
// dialogs are as wide as their titles and have no minimize or maximize
// buttons, the priority choices show whole, and every toolbar button says
// what it does. Pictures go to NOLLEX_SCREENSHOT_DIR for a person to look at.

#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QtTest>

#include "core/front_end.h"
#include "core/strings.h"
#include "mail_window_fixture.h"
#include "store/dates.h"
#include "ui/about_box.h"
#include "ui/alert_dialog.h"
#include "ui/dialog_frame.h"
#include "ui/display_text.h"
#include "ui/mailbox_window.h"
#include "ui/new_mailbox_dialog.h"
#include "ui/password_dialog.h"
#include "ui/reading_window.h"
#include "ui/select_window_dialog.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::KeepScreenshot;
using nollex::test::MailWindowEnvironment;

namespace {

void ExpectFramed(QDialog& dialog, const char* picture) {
    dialog.show();
    QApplication::processEvents();
    const Qt::WindowFlags flags = dialog.windowFlags();
    QVERIFY2(!(flags & Qt::WindowMinimizeButtonHint), picture);
    QVERIFY2(!(flags & Qt::WindowMaximizeButtonHint), picture);
    QVERIFY2(dialog.width() >= TitleWidth(dialog), picture);
    KeepScreenshot(dialog.grab().toImage(), picture);
    dialog.close();
}

}  // namespace

class NothingClippedTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { nollex::test::InstallMailWindowsOnce(); }
    void init() { m_env = std::make_unique<MailWindowEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void dateColumnHoldsTheWidestDate() {
        MailboxPtr in = m_env->mailbox();
        QVERIFY(in);
        MailWindowEnvironment::Message message;
        message.date = "Fri, 31 Dec 2010 23:59:00 -0800";
        SummaryPtr s = m_env->append(*in, message);
        QVERIFY(s);
        MailboxWindow* window = OpenMailboxWindow(in);
        QVERIFY(window);
        const ColumnPositions& at = window->positions();
        QFontMetrics fm(ScreenFont());
        // The text is drawn from two pixels after the column's start to two
        // before the next one.
        const int room = at[2] - at[1] - 4;
        QVERIFY2(fm.horizontalAdvance(DisplayText(s->dateText)) <= room,
                 qPrintable(DisplayText(s->dateText)));
        QVERIFY(window->metrics().dateWidth >= fm.horizontalAdvance(DisplayText(s->dateText)));
        KeepScreenshot(window->grab().toImage(), "mailbox_window");

        // Every toolbar button says what it does.
        for (QToolButton* button : window->findChildren<QToolButton*>())
            QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->text()));
    }

    void priorityChoicesShowWhole() {
        PriorityControl control;
        control.show();
        QApplication::processEvents();
        const int icon = control.iconSize().width();
        for (int i = 0; i < control.count(); ++i) {
            const int text = control.fontMetrics().horizontalAdvance(control.itemText(i));
            QVERIFY2(control.width() >= text + icon, qPrintable(control.itemText(i)));
        }
    }

    void dialogsShowTheirWholeTitle() {
        AboutBox about(AboutBox::Mode::About);
        ExpectFramed(about, "about_box");
        AlertRequest request;
        request.message = "Short.";
        request.labels = {"&OK"};
        AlertDialog alert(request);
        ExpectFramed(alert, "alert");
        PasswordPrompt prompt;
        prompt.title = GetString(Str::EnterPassword);
        prompt.prompt = GetString(Str::PleaseEnterThePasswordFor);
        prompt.account = "fred@pop.example.com";
        PasswordDialog password(prompt);
        ExpectFramed(password, "password");
        SelectWindowDialog select({});
        ExpectFramed(select, "select_window");
    }

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
};

QTEST_MAIN(NothingClippedTest)
#include "test_nothing_clipped.moc"
