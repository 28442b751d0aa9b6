// links: nollex_ui nollex_core
// The help window: every page is shipped and every link inside the pages
// leads to a page and anchor that exist; the contents, the index and the
// search work from the keyboard; F1's command opens the window and Escape
// closes it.

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBrowser>
#include <QtTest>

#include "core/commands.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui_test_helpers.h"

using nollex::test::QtTestEnvironment;
using namespace nollex::ui;

// The first test reads the pages straight from the program's resources; the others open the window
// by a command and work it through its widgets. InstallHelp runs once for the process, while each
// test gets a fresh QtTestEnvironment. The window is found through CurrentHelpWindow and not kept
// by the tests, so cleanup has to remove one that is still open. The tabs are addressed by number,
// 1 for the index and 2 for the search, so these tests depend on their order.
class HelpWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InstallHelp(); }
    void init() { m_env = std::make_unique<QtTestEnvironment>(); }
    void cleanup() {
        // A window that is still open is deleted before the environment it was opened in. The
        // result is null for a test that opened none.
        if (HelpWindow* window = CurrentHelpWindow())
            delete window;
        m_env.reset();
    }

    void everyPageAndLinkExists() {
        const std::vector<HelpTopic> pages = HelpPages();
        QVERIFY(pages.size() >= 6);
        // The first group is the part before "#", the second the anchor with its "#". "a.html#top"
        // gives "a.html" and "#top", while "#top" alone gives an empty first group.
        static const QRegularExpression link(QStringLiteral("href=\"([^\"#]*)(#[^\"]*)?\""));
        for (const HelpTopic& page : pages) {
            QVERIFY2(!page.title.isEmpty(), qPrintable(page.url));
            QFile file(QString(page.url).remove(0, 3));  // "qrc:/help/x" as ":/help/x"
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(page.url));
            const QString html = QString::fromUtf8(file.readAll());
            for (const QRegularExpressionMatch& match : link.globalMatch(html)) {
                // An empty file part means the page itself. Anything else is looked up under
                // :/help/, so a link that leads out of the help pages fails this test.
                const QString target = match.captured(1).isEmpty()
                                           ? file.fileName()
                                           : QStringLiteral(":/help/") + match.captured(1);
                QFile linked(target);
                QVERIFY2(linked.open(QIODevice::ReadOnly),
                         qPrintable(page.url + " links to " + match.captured(0)));
                if (!match.captured(2).isEmpty()) {
                    // "#top" becomes id="top". The search is for that exact text, so an anchor in
                    // a page has to be written as an id in double quotes.
                    const QString anchor =
                        QStringLiteral("id=\"%1\"").arg(match.captured(2).mid(1));
                    QVERIFY2(QString::fromUtf8(linked.readAll()).contains(anchor),
                             qPrintable(page.url + " links to " + match.captured(0)));
                }
            }
        }
    }

    void contentsCommandOpensTheWindowAndEscapeClosesIt() {
        QVERIFY(nollex::RunCommand(nollex::Command::Contents));
        HelpWindow* window = CurrentHelpWindow();
        QVERIFY(window);
        // The window has to be on the screen before keys are sent to it and its picture is taken.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->browser()->toPlainText().contains(QStringLiteral("Nollex Help")));
        QCOMPARE(window->contents()->count(), int(HelpPages().size()));
        // Down and Enter in the contents open the second page.
        window->contents()->setFocus();
        window->contents()->setCurrentRow(0);
        QTest::keyClick(window->contents(), Qt::Key_Down);
        QTest::keyClick(window->contents(), Qt::Key_Return);
        // The second row must open the second entry of HelpPages, so the list has to keep the
        // order of that vector.
        QCOMPARE(window->browser()->source().toString(), HelpPages()[1].url);
        QImage picture = window->grab().toImage();
        nollex::test::KeepScreenshot(picture, "help_window");
        // A window that painted nothing would show hardly any colours; more than eight means that
        // text and controls were drawn.
        QVERIFY(nollex::test::ColourCount(picture) > 8);
        // QPointer turns null when the window is deleted. That may happen only once events are
        // processed, so the check below keeps trying for a while.
        QPointer<HelpWindow> alive(window);
        QTest::keyClick(window->contents(), Qt::Key_Escape);
        QTRY_VERIFY(!alive);
    }

    void theIndexNarrowsAsTheUserTypes() {
        QVERIFY(nollex::RunCommand(nollex::Command::Contents));
        HelpWindow* window = CurrentHelpWindow();
        // The full count is taken before typing. The filter has to leave fewer entries than this,
        // but at least one.
        const int all = window->index()->count();
        QVERIFY(all > 20);
        window->tabs()->setCurrentIndex(1);
        window->indexFilter()->setFocus();
        QTest::keyClicks(window->indexFilter(), "switch");
        QVERIFY(window->index()->count() > 0 && window->index()->count() < all);
        // Enter in the filter opens an entry directly, without moving to the list first.
        QTest::keyClick(window->indexFilter(), Qt::Key_Return);
        QVERIFY(window->browser()->source().toString().contains("settings.html"));
    }

    void searchFindsThePagesHoldingEveryWord() {
        QVERIFY(nollex::RunCommand(nollex::Command::SearchForHelpOn));
        HelpWindow* window = CurrentHelpWindow();
        QCOMPARE(window->tabs()->currentIndex(), 2);
        QTest::keyClicks(window->searchField(), "mailto link");
        QTest::keyClick(window->searchField(), Qt::Key_Return);
        QVERIFY(window->searchResults()->count() >= 1);
        QTest::keyClick(window->searchResults(), Qt::Key_Return);
        QVERIFY(window->browser()->toPlainText().contains("mailto:"));
        QVERIFY(window->search("nosuchwordanywhere").empty());
        // A text of blanks holds no word. Taken literally, every page holds all of no words, so
        // this case must give nothing instead of the whole help.
        QVERIFY(window->search("   ").empty());
    }

    void howToUseHelpShowsItsPage() {
        QVERIFY(nollex::RunCommand(nollex::Command::HowToUseHelp));
        QVERIFY(CurrentHelpWindow()->browser()->source().toString().endsWith("help.html"));
    }

private:
    std::unique_ptr<QtTestEnvironment> m_env;
};

QTEST_MAIN(HelpWindowTest)
#include "test_help_window.moc"
