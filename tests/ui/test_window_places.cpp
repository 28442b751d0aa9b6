// links: nollex_ui nollex_net nollex_message nollex_mime nollex_store nollex_core
// The tool and text windows reopen where the user left them: each kind
// opens at the rectangle its setting holds, and moving or resizing it
// keeps the new rectangle there, but not while it is minimized or
// maximized.

#include <QMdiSubWindow>
#include <QtTest>

#include "mail_window_fixture.h"
#include "ui/document_window.h"
#include "ui/ph_window.h"
#include "ui/text_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;

namespace {

// Gives null when the window has no parent or its parent is not an MDI frame, so call it only
// after the window was added to the main window.
QMdiSubWindow* FrameOf(QWidget* window) {
    return qobject_cast<QMdiSubWindow*>(window->parentWidget());
}

// An unreadable setting gives an empty QRect, which matches no real frame.
QRect RectOf(SettingId id) {
    Rect rect;
    if (!GetSettingRect(id, rect))
        return {};
    // A setting's right and bottom lie one past the edge, while QRect counts its second corner as
    // inside, hence the - 1: "40,50,360,290" becomes 320 by 240 at (40, 50).
    return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
}

}  // namespace

class WindowPlacesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;

    void closeAll() {
        // subWindowList() returns a list of its own, so frames that leave the area as they close
        // do not disturb the loop.
        for (QMdiSubWindow* frame : m_env->mainWindow().mdiArea()->subWindowList())
            frame->close();
        // Carries out pending deleteLater() calls now, so no closed window lingers when the next
        // one of its kind is made.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase() { test::InstallMailWindowsOnce(); }
    // Runs before each data row too, so no kind sees a rectangle left by another.
    void init() { m_env = std::make_unique<MailWindowEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void eachKindKeepsItsRectangle_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("settingNumber");
        const std::pair<int, SettingId> rows[] = {
            {KindFind, SettingId::FindWindowPosition},
            {KindMailboxes, SettingId::MailboxesWindowPosition},
            {KindNicknames, SettingId::NicknamesWindowPosition},
            {KindPh, SettingId::PhWindowPosition},
            {KindFilters, SettingId::FiltersWindowPosition},
            {KindFilterReport, SettingId::FilterReportWindowPosition},
            {KindTrace, SettingId::DebugTraceWindowPosition},
            {KindTextFile, SettingId::TextFileWindowPosition},
        };
        // The setting travels as a plain int, to fit its column, and is cast back in the test.
        for (const auto& [kind, setting] : rows)
            QTest::newRow(std::to_string(kind).c_str()) << kind << static_cast<int>(setting);
    }
    void eachKindKeepsItsRectangle() {
        QFETCH(int, kind);
        QFETCH(int, settingNumber);
        const auto setting = static_cast<SettingId>(settingNumber);
        // Must be set before the window is added, which is when the frame takes its place: 415 -
        // 15 = 400 wide, 325 - 25 = 300 high.
        QVERIFY(SetSetting(setting, "15,25,415,325"));
        auto* window = new DocumentWindow(kind);
        m_env->mainWindow().addDocumentWindow(window);
        QMdiSubWindow* frame = FrameOf(window);
        QCOMPARE(frame->geometry(), QRect(15, 25, 400, 300));

        frame->setGeometry(40, 50, 320, 240);
        // 40 + 320 = 360 and 50 + 240 = 290.
        QCOMPARE(GetSetting(setting), std::string("40,50,360,290"));
        frame->showMaximized();
        QCoreApplication::processEvents();
        QCOMPARE(GetSetting(setting), std::string("40,50,360,290"));
        // Back to the normal state first, so that minimizing is tested apart from maximizing.
        frame->showNormal();
        frame->showMinimized();
        QCoreApplication::processEvents();
        QCOMPARE(GetSetting(setting), std::string("40,50,360,290"));
        closeAll();

        auto* again = new DocumentWindow(kind);
        m_env->mainWindow().addDocumentWindow(again);
        QCOMPARE(FrameOf(again)->geometry(), RectOf(setting));
        // Fixed numbers as well, since the check against the setting alone would pass if both were
        // wrong alike.
        QCOMPARE(FrameOf(again)->geometry(), QRect(40, 50, 320, 240));
    }

    void realWindowsUseTheirOwnSetting() {
        QVERIFY(SetSetting(SettingId::PhWindowPosition, "5,6,405,306"));
        auto* ph = new PhWindow;
        m_env->mainWindow().addDocumentWindow(ph);
        QCOMPARE(FrameOf(ph)->geometry(), QRect(5, 6, 400, 300));

        // The alternate signature has a setting of its own.
        QVERIFY(SetSetting(SettingId::Signature2WindowPosition, "7,8,307,208"));
        // Taken before the window opens, so that a write to the first signature's setting on
        // opening or on moving would show below.
        const std::string before = GetSetting(SettingId::SignatureWindowPosition);
        TextWindow* signature = OpenSignatureWindow(2);
        QVERIFY(signature);
        QCOMPARE(FrameOf(signature)->geometry(), QRect(7, 8, 300, 200));
        FrameOf(signature)->setGeometry(9, 10, 200, 150);
        QCOMPARE(GetSetting(SettingId::Signature2WindowPosition), std::string("9,10,209,160"));
        QCOMPARE(GetSetting(SettingId::SignatureWindowPosition), before);
    }
};

QTEST_MAIN(WindowPlacesTest)
#include "test_window_places.moc"
