// links: nollex_ui nollex_check nollex_net nollex_message nollex_mime nollex_store nollex_core
// The Filters window: new rules named from their first test, every field
// stored into the rule, Up, Down and Remove, Save writing filters.pce, and
// the question when a changed window closes.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

#include "core/commands.h"
#include "core/directories.h"
#include "filters/filters.h"
#include "mail_window_fixture.h"
#include "store/mailbox_tree.h"
#include "ui/filters_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;

// One long scenario: the tests work the window's widgets as a user would and read the outcome from
// the global filterList(), which follows every edit at once. The file changes only on
// saveDocument, so memory and file can differ, and the closing question depends on that
// difference. The steps build on one another and cannot be reordered.
class FiltersWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;

    // Goes through the command, as the menu would, then looks for the window among the open
    // documents. Null means that the command was refused or that no Filters window appeared, so
    // callers must check.
    FiltersWindow* open() {
        if (!RunCommand(Command::Filters))
            return nullptr;
        for (DocumentWindow* window : m_env->mainWindow().documentWindows()) {
            if (auto* filters = qobject_cast<FiltersWindow*>(window))
                return filters;
        }
        return nullptr;
    }
    // Sends real key presses after emptying the field, because QLineEdit emits textEdited for
    // typing but not for setText.
    static void type(QLineEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }

private slots:
    // Runs once for the whole class, before the first init, while the environment is rebuilt for
    // each test.
    void initTestCase() {
        nollex::test::InstallMailWindowsOnce();
        InstallFiltersWindow();
    }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        // The mailbox must exist before the window opens, since the test later looks for "Lists"
        // among the transfer destinations.
        QCOMPARE(CreateMailboxOrFolder(dataDirectory(), "Lists", CreateKind::Mailbox), 1);
        // The rule list is global and outlives the environment. Dropping it here and again in
        // cleanup keeps rules from one data directory out of the next.
        DiscardFilters();
    }
    void cleanup() {
        m_env.reset();
        DiscardFilters();
    }

    void rulesAreMadeEditedOrderedAndSaved() {
        FiltersWindow* window = open();
        QVERIFY(window);
        QCOMPARE(window->list()->count(), 0);
        window->newRule();
        QCOMPARE(window->list()->item(0)->text(), QStringLiteral("Untitled"));
        QVERIFY(window->modified());
        window->applies(FilterIncoming)->setChecked(true);
        window->test(0).header->setEditText(QStringLiteral("List-Id:"));
        type(window->test(0).value, QStringLiteral("team"));
        // The name is made from the first test, header then value: "List-Id:" and "team" give
        // "List-Id:team". It replaces "Untitled" while the user is still typing.
        QCOMPARE(window->list()->item(0)->text(), QStringLiteral("List-Id:team"));
        window->conjunction()->setCurrentIndex(3);  // unless
        window->test(1).header->setEditText(QString::fromStdString(BodyChoice()));
        window->test(1).verb->setCurrentIndex(1);  // doesn't contain
        type(window->test(1).value, QStringLiteral("urgent"));
        type(window->makeSubject(), QStringLiteral("[team] &"));
        window->lower()->setChecked(true);
        window->transfer()->setChecked(true);
        window->transferMode()->setCurrentIndex(1);  // Copy to:
        int lists = window->destination()->findText(QStringLiteral("Lists"));
        // findText gives -1 for a missing entry, and selecting -1 would quietly clear the box, so
        // the index is checked first.
        QVERIFY(lists >= 0);
        window->destination()->setCurrentIndex(lists);

        // Nothing has been saved yet, so these checks prove that the widgets write straight into
        // the rule. Later checks fetch the rule again by index, because adding and moving rules
        // changes what stands there.
        const FilterRule& rule = filterList().rules.at(0);
        QCOMPARE(rule.applies, std::uint8_t{FilterIncoming});
        QCOMPARE(rule.tests[0].header, std::string("List-Id:"));
        QCOMPARE(rule.tests[0].value, std::string("team"));
        QCOMPARE(rule.conjunction, FilterConjunction::Unless);
        QCOMPARE(rule.tests[1].header, BodyChoice());
        QCOMPARE(rule.tests[1].verb, FilterVerb::DoesNotContain);
        QCOMPARE(rule.makeSubject, std::string("[team] &"));
        QCOMPARE(rule.priority, std::uint16_t{2});
        QCOMPARE(rule.transfer, FilterTransfer::Copy);
        QCOMPARE(rule.destination, FilterDestinationFor(dataDirectory(), "Lists"));
        window->raise()->setChecked(true);
        // Raise and Lower exclude each other: checking one clears the other, and the stored
        // priority goes from 2 to 1.
        QVERIFY(!window->lower()->isChecked());
        QCOMPARE(filterList().rules.at(0).priority, std::uint16_t{1});

        // A second rule, moved up, then the first removed.
        window->newRule();
        // The new rule is the one being edited, so the typing lands in row 1. No header is chosen,
        // which leaves the name as ":second".
        type(window->test(0).value, QStringLiteral("second"));
        QCOMPARE(window->list()->item(1)->text(), QStringLiteral(":second"));
        // Moves the current rule up one row, from 1 to 0, and the list's current row moves with
        // it.
        window->moveRule(-1);
        QCOMPARE(filterList().rules.at(0).name, std::string(":second"));
        QCOMPARE(window->list()->currentRow(), 0);

        QVERIFY(window->saveDocument());
        QVERIFY(!window->modified());
        std::string saved = m_env->environment().readFile("filters.pce");
        // The file keeps the list's order, so the rule moved up comes first. Lines end in CR LF.
        QVERIFY(saved.starts_with("rule :second\r\n"));
        // The text holds "raise" and not "lower", since the last choice before saving is the one
        // written. The saved file is printed if the match fails.
        QVERIFY2(saved.find("rule List-Id:team\r\ncopyInstead Lists.MBX\r\nsubject [team] &\r\n"
                            "raise\r\nincoming\r\nheader List-Id:\r\n") != std::string::npos,
                 saved.c_str());

        // The row is made both current and selected, so the removal hits the first rule whichever
        // of the two it goes by.
        window->list()->setCurrentRow(0);
        window->list()->item(0)->setSelected(true);
        window->removeRules();
        QCOMPARE(filterList().rules.size(), std::size_t{1});
        QVERIFY(window->modified());

        // Closing asks: Cancel keeps it open, Discard forgets the edits.
        m_env->frontEnd().answers = {1};
        // Answer 1 is Cancel: requestClose returns false and the window can still be used for the
        // second try.
        QVERIFY(!window->requestClose());
        m_env->frontEnd().answers = {2};
        QVERIFY(window->requestClose());
        // Discard has to drop the rules from memory too. If they stayed loaded, the edits the user
        // gave up would come back with the next use.
        QVERIFY(!FiltersLoaded());
        QCOMPARE(LoadFilters(), 1);
        QCOMPARE(filterList().rules.size(), std::size_t{2});  // the file as saved
    }
};

QTEST_MAIN(FiltersWindowTest)
#include "test_filters_window.moc"
