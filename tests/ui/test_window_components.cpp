// links: nollex_ui nollex_core
// The shared controls: a toggle button flips and reports a press on a click,
// Space or its shortcut, and ignores all three while the wait cursor is
// shown; a picture pop-up list shows a text and a picture per entry (a
// blank picture of the same room where an entry has none) and reports the
// entry chosen.

#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "core/notify.h"
#include "ui/window_components.h"
#include "ui_test_helpers.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::QtTestEnvironment;

class WindowComponentsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_env = std::make_unique<QtTestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void toggleButtonIgnoresInputWhileTheWaitCursorShows_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("click") << "click";
        QTest::newRow("space") << "space";
        QTest::newRow("shortcut") << "shortcut";
    }
    void toggleButtonIgnoresInputWhileTheWaitCursorShows() {
        QFETCH(QString, input);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* button = new ToggleButton(&window);
        button->setText(QStringLiteral("&Word Wrap"));
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        button->setFocus();
        QSignalSpy pressed(button, &QAbstractButton::clicked);
        auto use = [&] {
            if (input == "click") {
                QTest::mouseClick(button, Qt::LeftButton);
            } else if (input == "space") {
                QTest::keyClick(button, Qt::Key_Space);
            } else {
                QTest::keyClick(&window, Qt::Key_W, Qt::AltModifier);
            }
            QApplication::processEvents();
        };
        QVERIFY(button->isCheckable());
        use();
        QTRY_COMPARE(pressed.count(), 1);
        QVERIFY(button->isChecked());
        {
            WaitCursor busy;
            use();
            QTest::qWait(1);
            QCOMPARE(pressed.count(), 1);
            QVERIFY(button->isChecked());
            QVERIFY(!button->isDown());
        }
        use();
        QTRY_COMPARE(pressed.count(), 2);
        QVERIFY(!button->isChecked());
    }

    void picturePopupListReportsTheChosenEntry() {
        PicturePopupList list;
        QPixmap red(11, 11);
        red.fill(Qt::red);
        list.addEntry(red, QStringLiteral("Red"));
        list.addEntry(QPixmap(), QStringLiteral("None"));
        list.addEntry(red, QStringLiteral("Red again"));
        QCOMPARE(list.count(), 3);
        QCOMPARE(list.itemText(1), QStringLiteral("None"));
        QVERIFY(!list.itemIcon(0).isNull());
        QVERIFY(!list.itemIcon(1).isNull());  // room kept, so the texts line up
        const QImage blank = list.itemIcon(1).pixmap(list.iconSize()).toImage();
        QCOMPARE(qAlpha(blank.pixel(blank.width() / 2, blank.height() / 2)), 0);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.setFocus();
        QSignalSpy chosen(&list, &PicturePopupList::entryChosen);
        QTest::keyClick(&list, Qt::Key_Down);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).toInt(), 1);
        // A change made by the program is not a choice.
        list.setCurrentIndex(2);
        QCOMPARE(chosen.count(), 1);
    }

private:
    std::unique_ptr<QtTestEnvironment> m_env;
};

QTEST_MAIN(WindowComponentsTest)
#include "test_window_components.moc"
