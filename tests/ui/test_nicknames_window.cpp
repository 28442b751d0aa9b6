// links: nollex_ui nollex_nicknames nollex_check nollex_net nollex_message nollex_mime nollex_store
// nollex_core The Nicknames window driven by keys as a user drives it: Window > Nicknames, the
// buttons following the selection, type-ahead, the name dialog's rules, Rename, Remove by the
// Delete key, the recipient-list marks with the menus following, To/Cc/Bcc into the composition
// behind, Save, the close question, the window's rectangle; Make Nickname from a composition, a
// mailbox selection and the window itself; a damaged database found while showing a nickname.

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/settings.h"
#include "mail_window_fixture.h"
#include "message/composition.h"
#include "nicknames/nicknames.h"
#include "ui/answer_commands.h"
#include "ui/composition_commands.h"
#include "ui/composition_window.h"
#include "ui/mailbox_window.h"
#include "ui/nicknames_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;
using nollex::test::WhenModalShows;

namespace {

// Keyboard focus and mnemonics depend on the active window, so tests call this before sending
// keys. A timeout gives just a warning: the test goes on and fails at its next check of focus or
// text.
void Activate(QWidget* window) {
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        qWarning("window not active");
}

// Answers the next name dialog: the name typed key by key, the box set or
// not, then Enter (or Escape when `name` is null). The flag turns true once
// the dialog has closed.
std::shared_ptr<bool> AnswerNameDialog(const char* name, bool onRecipientList = false) {
    // Copied because the callback runs after this function has returned. A std::string must not be
    // built from a null pointer, so null becomes "" here and `cancel` keeps it apart from a name
    // that is really empty.
    std::string typed = name ? name : "";
    const bool cancel = name == nullptr;
    // Shared ownership: the callback, the signal connection and the caller each hold the flag, so
    // it outlives this call whichever of them lets go first.
    auto done = std::make_shared<bool>(false);
    // This merely arms the answer. The caller must do so before the key or command that opens the
    // dialog, since the dialog may run its own event loop and not return until it is closed.
    WhenModalShows<NicknameNameDialog>(
        [typed, cancel, onRecipientList, done](NicknameNameDialog* d) {
            // Connected before the first key so that Escape and Enter both set the flag.
            QObject::connect(d, &QDialog::finished, [done] { *done = true; });
            Activate(d);
            if (cancel) {
                QTest::keyClick(d->nameField(), Qt::Key_Escape);
                return;
            }
            // Rename opens the dialog with the old name in the field. Emptying it first makes the
            // result the typed name alone, whatever the field held.
            d->nameField()->selectAll();
            QTest::keyClick(d->nameField(), Qt::Key_Delete);
            QTest::keyClicks(d->nameField(), QString::fromStdString(typed));
            // The key toggles the box, so it is pressed only when the state differs from the
            // wanted one; pressing it regardless would turn a box that is already right the wrong
            // way. The wait's result is dropped, as a box left wrong shows up in the caller's own
            // checks.
            if (d->recipientBox()->isChecked() != onRecipientList) {
                QTest::keyClick(d, Qt::Key_P, Qt::AltModifier);
                (void)QTest::qWaitFor(
                    [&] { return d->recipientBox()->isChecked() == onRecipientList; });
            }
            QTest::keyClick(d->nameField(), Qt::Key_Return);
        });
    return done;
}

// Waits for the dialog to close; the main window is active again then, as
// it is when a real dialog goes.
bool Closed(const std::shared_ptr<bool>& done) {
    // Two conditions: the dialog has reported its end, and no other modal widget is still up to
    // take the keys that follow.
    const bool closed =
        QTest::qWaitFor([done] { return *done && !QApplication::activeModalWidget(); });
    // The conditional gives null when some window is already active, so the main window is
    // activated only if none is and one exists.
    if (QWidget* main = QApplication::activeWindow() ? nullptr : nollex::ui::CurrentMainWindow())
        Activate(main);
    return closed;
}

}  // namespace

// QtTest runs the private slots as tests, with initTestCase() once and init() and cleanup() around
// each test; the plain private helpers are not run by themselves. The nickname database and the
// recipient list are reached through global functions and would carry over from test to test, so
// init() resets both.
class NicknamesWindowTest : public QObject {
    Q_OBJECT

private:
    // Made in init() and destroyed in cleanup(), so main() and the helpers that use it are valid
    // only in between.
    std::unique_ptr<MailWindowEnvironment> m_env;

    MainWindow& main() { return m_env->mainWindow(); }
    NicknameDatabase& database() { return nicknameDatabase(); }
    // Opens the window through the command, as the menu would. Returns null when the command fails
    // or no window is found, so callers check the result before using it. The main window is what
    // gets activated, because the nicknames window sits in a frame inside it.
    NicknamesWindow* open() {
        if (!RunCommand(Command::Nicknames))
            return nullptr;
        NicknamesWindow* window = FindNicknamesWindow();
        if (window)
            Activate(&main());
        return window;
    }
    // Call this before open(). It writes the nicknames to the files and then unloads them, so the
    // window has to read them back from disk. A failing check in here returns from this helper
    // only; the calling test is marked as failed but goes on.
    void seed(std::initializer_list<std::pair<const char*, const char*>> nicknames) {
        for (auto [name, addresses] : nicknames)
            QVERIFY(database().Add(name, addresses));
        QCOMPARE(database().Save(), 1);
        database().Unload();
    }
    // Texts in row order, so comparing the result checks the sorting as well as the contents.
    static QStringList names(const NicknamesWindow* window) {
        QStringList out;
        for (int row = 0; row < window->list()->count(); ++row)
            out << window->list()->item(row)->text();
        return out;
    }
    // Selects exactly the given rows through the current row, which ends on the last one given.
    // With no rows the selection is emptied but the current row stays where it was.
    static void select(NicknamesWindow* window, std::initializer_list<int> rows) {
        window->list()->clearSelection();
        bool first = true;
        for (int row : rows) {
            window->list()->setCurrentRow(
                row, first ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select);
            first = false;
        }
    }
    // Qt's plain text has "\n" between lines, so addresses kept with "\r\n" in a record compare
    // with "\n" when read from the field.
    static std::string plain(QPlainTextEdit* field) { return field->toPlainText().toStdString(); }
    bool enabled(NicknamesWindow* window, NicknameButton which) {
        return window->button(which)->isEnabled();
    }
    // An absent menu and an empty one both give an empty list, so a check for emptiness does not
    // tell them apart.
    QStringList menuNames(Command menu) {
        QStringList out;
        if (QMenu* m = main().menu(menu)) {
            for (QAction* action : m->actions())
                out << action->text();
        }
        return out;
    }
    void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(target, key, mods);
    }

private slots:
    // Installed once for the whole run, while init() makes a new environment for each test.
    void initTestCase() {
        nollex::test::InstallMailWindowsOnce();
        InstallCompositionWindows();
        InstallAnswerCommands();
        InstallNicknamesWindow();
    }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        QVERIFY(SetSetting(SettingId::ReturnAddress, "me@example.org"));
        // Has to follow the making of the environment, so that the database is reset for the data
        // directory of this test and not of the one before.
        ResetNicknameDatabase(dataDirectory());
        recipientList().Clear();
    }
    void cleanup() {
        if (NicknamesWindow* window = FindNicknamesWindow()) {
            // Clearing the mark first keeps requestClose() from asking about edits that a test
            // left unsaved, a question for which no answer has been prepared.
            window->setModified(false);
            (void)window->requestClose();
        }
        recipientList().Clear();
        // Goes last: the window closed above lives inside the main window that this environment
        // provides.
        m_env.reset();
    }

    void opensSortedWithTheButtonsFollowingTheSelection() {
        // Neither in order nor in one case. The expected alice, Bob, zed shows sorting that
        // ignores case; by character code Bob would come first.
        seed({{"zed", "z@example.org"}, {"Bob", "bob@example.org"}, {"alice", "a@example.org"}});
        // Marked as "bob" while the nickname is "Bob", so the check mark expected on row 1 also
        // shows that the recipient list is matched without regard to case.
        QVERIFY(recipientList().Add("bob") == 1);
        NicknamesWindow* window = open();
        QVERIFY(window);
        QCOMPARE(window->kind(), int(KindNicknames));
        QCOMPARE(names(window), QStringList({"alice", "Bob", "zed"}));
        QCOMPARE(window->list()->item(1)->checkState(), Qt::Checked);
        QCOMPARE(window->list()->item(0)->checkState(), Qt::Unchecked);
        // Opening shows no nickname until one is chosen, and setting the check marks while filling
        // the list must not count as an edit.
        QVERIFY(window->list()->selectedItems().isEmpty());
        QVERIFY(plain(window->addressesField()).empty());
        QVERIFY(!window->modified());

        struct Case {
            std::vector<int> rows;
            bool rename, others;
        };
        // Rename needs exactly one name; Remove, To, Cc and Bcc need at least one; New is
        // available throughout. So rows 0 and 2 together turn Rename off and leave the others on.
        const Case cases[] = {{{}, false, false}, {{1}, true, true}, {{0, 2}, false, true}};
        for (const Case& c : cases) {
            window->list()->clearSelection();
            for (int row : c.rows)
                window->list()->item(row)->setSelected(true);
            QVERIFY(enabled(window, NicknameButton::New));
            QCOMPARE(enabled(window, NicknameButton::Rename), c.rename);
            for (NicknameButton b : {NicknameButton::Remove, NicknameButton::To, NicknameButton::Cc,
                                     NicknameButton::Bcc})
                QCOMPARE(enabled(window, b), c.others);
        }
        // Select All in the list selects every name.
        window->list()->setFocus();
        // The list was given the focus just before, so that the general Select All command acts on
        // it and not on a text field.
        QVERIFY(RunCommand(Command::SelectAll));
        QCOMPARE(window->selectedRecords().size(), std::size_t{3});
        QVERIFY(!enabled(window, NicknameButton::Rename));
        // A second Window > Nicknames brings the same window forward.
        QCOMPARE(open(), window);
        QCOMPARE(main().frontWindow(), window);
        // Brings the actions up to date now, so the two checks below do not depend on when that
        // would next happen by itself.
        appHooks().updateCommandStates();
        QVERIFY(main().action(Command::Nicknames)->isEnabled());
        QVERIFY(main().action(Command::MakeNickname)->isEnabled());
    }

    void keysWalkTheWindow() {
        seed({{"ann", "ann@example.org"},
              {"bert", "bert@example.org"},
              {"Bill", "bill@example.org"},
              {"carl", "carl@example.org"}});
        NicknamesWindow* window = open();
        QVERIFY(window);
        QListWidget* list = window->list();
        list->setFocus();
        // Type-ahead: the next name after the current one with that letter.
        press(list, Qt::Key_B);
        QCOMPARE(list->currentItem()->text(), QStringLiteral("bert"));
        QCOMPARE(plain(window->addressesField()), std::string("bert@example.org"));
        // The order is ann, bert, Bill, carl. From bert the next B is Bill, whose capital does not
        // matter; from Bill the search passes carl and ann, wraps round and comes back to bert.
        press(list, Qt::Key_B);
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Bill"));
        press(list, Qt::Key_B);
        QCOMPARE(list->currentItem()->text(), QStringLiteral("bert"));
        press(list, Qt::Key_Z);  // no match: the selection stays
        QCOMPARE(list->currentItem()->text(), QStringLiteral("bert"));
        // A letter without a match must neither clear the selection nor add to it.
        QCOMPARE(list->selectedItems().size(), 1);

        // Tab: list, addresses, notes, then the buttons.
        QCOMPARE(QApplication::focusWidget(), list);
        press(list, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->addressesField());
        press(window->addressesField(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->notesField());
        press(window->notesField(), Qt::Key_Tab);
        // One name is selected, so Rename is enabled and can take the focus; Tab passes over
        // disabled buttons.
        QCOMPARE(QApplication::focusWidget(), window->button(NicknameButton::Rename));
        // Alt+A is the addresses field, Alt+I the list; the notes come
        // after the addresses.
        press(window->notesField(), Qt::Key_A, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), window->addressesField());
        // The caret starts at the beginning of the text.
        QCOMPARE(window->addressesField()->textCursor().position(), 0);
        // The caret is at position 0, so without this the new text would go in front of the old
        // address.
        press(window->addressesField(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(window->addressesField(), ", more@example.org");
        QVERIFY(window->modified());
        press(window->addressesField(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->notesField());
        QTest::keyClicks(window->notesField(), "met at the fair");
        press(window->notesField(), Qt::Key_I, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), list);
        // Leaving the fields put the texts into the record.
        NicknamePtr bert = database().Find("bert");
        QVERIFY(bert);
        // The record is held in `bert` from here on, and the steps below read it again to see that
        // the window changes the record itself and not just the list.
        QCOMPARE(*bert->addresses, std::string("bert@example.org, more@example.org"));
        QCOMPARE(*bert->notes, std::string("met at the fair"));

        // Enter marks the name for the recipient list, and again takes it off.
        press(list, Qt::Key_Return);
        // One key has to reach four places: the record, the check mark, the recipient list and the
        // menus built from it. The second press must undo the same four.
        QVERIFY(bert->onRecipientList);
        QCOMPARE(list->currentItem()->checkState(), Qt::Checked);
        QCOMPARE(menuNames(Command::InsertRecipient), QStringList({"bert"}));
        QCOMPARE(menuNames(Command::ReplyTo), QStringList({"bert"}));
        press(list, Qt::Key_Return);
        QVERIFY(!bert->onRecipientList);
        QVERIFY(menuNames(Command::InsertRecipient).isEmpty());
        QVERIFY(!recipientList().contains("bert"));

        // Delete removes the selected nickname without a question; the next
        // name is shown.
        press(list, Qt::Key_Return);  // on the list again: Remove takes it off
        // Emptied first, so that the check after Delete speaks for that key alone.
        m_env->frontEnd().alerts.clear();
        press(list, Qt::Key_Delete);
        QVERIFY(m_env->frontEnd().alerts.empty());
        QCOMPARE(names(window), QStringList({"ann", "Bill", "carl"}));
        // bert was row 1. With it gone Bill moves up to row 1 and is selected, and the address
        // field changes with it.
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Bill"));
        QCOMPARE(plain(window->addressesField()), std::string("bill@example.org"));
        QVERIFY(!database().Find("bert"));
        QVERIFY(!recipientList().contains("bert"));
        // The last one removed hands over to the one before it.
        list->setCurrentRow(2, QItemSelectionModel::ClearAndSelect);
        // Backspace removes just as Delete does. carl was row 2 of three; with two left there is
        // no row 2, so the selection falls back to row 1, Bill.
        press(list, Qt::Key_Backspace);
        QCOMPARE(names(window), QStringList({"ann", "Bill"}));
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Bill"));
        // Two at once by Remove's mnemonic, then none left: the fields are empty.
        select(window, {0, 1});
        press(list, Qt::Key_V, Qt::AltModifier);
        QVERIFY(QTest::qWaitFor([&] { return names(window).isEmpty(); }));
        QVERIFY(plain(window->addressesField()).empty());
        QVERIFY(!enabled(window, NicknameButton::Remove));
    }

    void newAndRenameKeepTheNameRules() {
        seed({{"Bob", "bob@example.org"}});
        NicknamesWindow* window = open();
        QVERIFY(window);
        m_env->frontEnd().alerts.clear();
        // Alt+N is New. A name with a blank at an end or a comma, an empty
        // one and one that exists (in other letters) keep the dialog open.
        struct Refused {
            const char* name;
            Str message;
        };
        const Refused refused[] = {
            {" lead", Str::NicknamesCannotContainLeadingOr},
            {"trail ", Str::NicknamesCannotContainLeadingOr},
            {"a,b", Str::NicknamesCannotContainLeadingOr},
            {"", Str::NoNicknameSelectedToModify},
            {"BOB", Str::ANicknameByThisName},
        };
        // AnswerNameDialog() does not fit here because it expects Enter to close the dialog. These
        // names must leave it open, and Escape then ends each round.
        for (const Refused& r : refused) {
            m_env->frontEnd().alerts.clear();
            bool stayed = false;
            auto done = std::make_shared<bool>(false);
            std::string name = r.name;
            // `stayed` is a local captured by reference, so the dialog must be finished before
            // this round of the loop ends; waiting in Closed() sees to that. `done` is captured by
            // value because the signal connection keeps it too.
            WhenModalShows<NicknameNameDialog>([&stayed, name, done](NicknameNameDialog* d) {
                QObject::connect(d, &QDialog::finished, [done] { *done = true; });
                Activate(d);
                QTest::keyClicks(d->nameField(), QString::fromStdString(name));
                QTest::keyClick(d->nameField(), Qt::Key_Return);
                // Taken before Escape hides the dialog. The refused text has to be still in the
                // field as well, so that the user can correct it.
                stayed = d->isVisible() && d->nameField()->text().toStdString() == name;
                QTest::keyClick(d->nameField(), Qt::Key_Escape);
            });
            Activate(&main());
            press(window->list(), Qt::Key_N, Qt::AltModifier);
            QVERIFY(Closed(done));
            QVERIFY2(stayed, r.name);
            // Comparing the whole list shows that the refusal gave one message, the right one, and
            // that Escape added none.
            QCOMPARE(m_env->frontEnd().alerts, std::vector<std::string>{GetString(r.message)});
            QCOMPARE(names(window), QStringList({"Bob"}));
        }
        QVERIFY(!window->modified());

        // A good name: in the list at its place, selected, the focus in the
        // addresses; on the recipient list when the box is set.
        auto amy = AnswerNameDialog("amy", true);
        press(window->list(), Qt::Key_N, Qt::AltModifier);
        QVERIFY(Closed(amy));
        // amy sorts before Bob, so the new name takes row 0 and is not put at the end.
        QCOMPARE(names(window), QStringList({"amy", "Bob"}));
        QCOMPARE(window->list()->currentRow(), 0);
        QVERIFY(window->list()->item(0)->isSelected());
        QCOMPARE(window->list()->item(0)->checkState(), Qt::Checked);
        QVERIFY(recipientList().contains("amy"));
        QCOMPARE(QApplication::focusWidget(), window->addressesField());
        QVERIFY(window->modified());
        // The list takes the focus next, which moves this text into the record. The rename below
        // must then carry it along, as the check of zoe's addresses shows.
        QTest::keyClicks(window->addressesField(), "amy@example.org");

        // Rename to the same name in other letters is refused; to another
        // name it moves in the list and on the recipient list.
        window->list()->setFocus();
        window->list()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        m_env->frontEnd().alerts.clear();
        auto renamed = std::make_shared<bool>(false);
        // A check that fails inside this callback returns from the callback only, leaving the
        // dialog open; Closed() then reports the failure by timing out.
        WhenModalShows<NicknameNameDialog>([renamed](NicknameNameDialog* d) {
            QObject::connect(d, &QDialog::finished, [renamed] { *renamed = true; });
            Activate(d);
            QCOMPARE(d->nameField()->text(), QStringLiteral("amy"));
            QVERIFY(d->recipientBox()->isChecked());
            // Typed without emptying the field, so the old name has to come up selected. Otherwise
            // the text would be a mixture such as "amyAMY", which clashes with nothing and would
            // be accepted.
            QTest::keyClicks(d->nameField(), "AMY");
            QTest::keyClick(d->nameField(), Qt::Key_Return);
            QVERIFY(d->isVisible());
            // The refused "AMY" is still in the field and would otherwise become part of the new
            // name.
            d->nameField()->clear();
            QTest::keyClicks(d->nameField(), "zoe");
            QTest::keyClick(d->nameField(), Qt::Key_Return);
        });
        press(window->list(), Qt::Key_R, Qt::AltModifier);
        QVERIFY(Closed(renamed));
        // One message, for "AMY"; "zoe" went through without any.
        QCOMPARE(m_env->frontEnd().alerts,
                 std::vector<std::string>{GetString(Str::ANicknameByThisName)});
        QCOMPARE(names(window), QStringList({"Bob", "zoe"}));
        QVERIFY(recipientList().contains("zoe"));
        QVERIFY(!recipientList().contains("amy"));
        NicknamePtr zoe = database().Find("zoe");
        QVERIFY(zoe);
        QCOMPARE(*zoe->addresses, std::string("amy@example.org"));
        QCOMPARE(menuNames(Command::NewMessageTo), QStringList({"zoe"}));

        // Escape cancels without a change.
        auto cancelled = AnswerNameDialog(nullptr);
        press(window->list(), Qt::Key_N, Qt::AltModifier);
        QVERIFY(Closed(cancelled));
        QCOMPARE(names(window), QStringList({"Bob", "zoe"}));

        // Save writes both files in the window's order.
        QVERIFY(RunCommand(Command::Save));
        QVERIFY(!window->modified());
        const std::string text = m_env->environment().readFile("NNDBASE.TXT");
        // Each nickname is a "<name>" line followed by a ">" line with its addresses, ended by CR
        // LF. Neither nickname has notes, and nothing is written for them.
        QCOMPARE(text, std::string("<Bob>\r\n>bob@example.org\r\n<zoe>\r\n>amy@example.org\r\n"));
        // The second file holds just the names on the recipient list, so Bob is not in it.
        QCOMPARE(m_env->environment().readFile("RCPDBASE.TXT"), std::string("zoe\r\n"));
    }

    void toCcAndBccFillTheCompositionBehind() {
        seed({{"team", "ann@example.org, bob@example.org"}, {"solo", "solo@example.org"}});
        CompositionWindow* composition = OpenNewComposition({.to = std::string("x@example.org,")});
        QVERIFY(composition);
        NicknamesWindow* window = open();
        QVERIFY(window);
        QCOMPARE(main().frontWindow(), window);
        struct Case {
            NicknameButton button;
            Field field;
            std::vector<int> rows;
            Qt::KeyboardModifiers mods;
            const char* result;
        };
        // Sorted, solo is row 0 and team row 1. A plain click inserts the nicknames' names, joined
        // by a comma and a space; with Shift the addresses behind the name go in instead, as in
        // the Bcc case.
        const Case cases[] = {
            {NicknameButton::To, Field::To, {1}, Qt::NoModifier, "x@example.org, team"},
            {NicknameButton::Cc, Field::Cc, {0, 1}, Qt::NoModifier, "solo, team"},
            {NicknameButton::Bcc,
             Field::Bcc,
             {1},
             Qt::ShiftModifier,
             "ann@example.org, bob@example.org"},
        };
        for (const Case& c : cases) {
            // The click in the round before brought the composition to the front, so the nicknames
            // window has to be put over it again.
            main().bringToFront(window);
            select(window, {});
            for (int row : c.rows)
                window->list()->setCurrentRow(row, QItemSelectionModel::Select);
            QTest::mouseClick(window->button(c.button), Qt::LeftButton, c.mods);
            QCOMPARE(main().frontWindow(), composition);
            // Both the message data and the visible field are compared, since either could change
            // without the other.
            QCOMPARE(composition->composition().field(c.field), std::string(c.result));
            QCOMPARE(composition->field(c.field)->text().toStdString(), std::string(c.result));
            QVERIFY(composition->modified());
        }
        // With no composition behind, a new message takes the name.
        composition->setModified(false);
        composition->closeWithoutAsking();
        main().bringToFront(window);
        select(window, {0});
        press(window->list(), Qt::Key_O, Qt::AltModifier);  // "T&o:"
        QVERIFY(QTest::qWaitFor(
            [&] { return qobject_cast<CompositionWindow*>(main().frontWindow()); }));
        // The wait above ended on this same cast giving a window, so the pointer is not null here.
        auto* fresh = qobject_cast<CompositionWindow*>(main().frontWindow());
        QCOMPARE(fresh->composition().field(Field::To), std::string("solo"));
        // Closed here because cleanup() closes just the nicknames window.
        fresh->setModified(false);
        fresh->closeWithoutAsking();
    }

    void closingAsksAndDiscardLeavesTheFilesAlone() {
        seed({{"ann", "ann@example.org"}});
        // The file as seed() saved it, to be compared after Discard.
        const std::string saved = m_env->environment().readFile("NNDBASE.TXT");
        NicknamesWindow* window = open();
        QVERIFY(window);
        select(window, {0});
        window->addressesField()->setFocus();
        QTest::keyClicks(window->addressesField(), "x");
        QVERIFY(window->modified());
        // Answers are prepared before the call that asks, and stand for the buttons by number: 1
        // cancels, 2 discards, 3 saves.
        m_env->frontEnd().answers = {1};  // Cancel: it stays
        QVERIFY(!window->requestClose());
        QVERIFY(FindNicknamesWindow());
        m_env->frontEnd().answers = {2};  // Discard
        QVERIFY(window->requestClose());
        // A true result from requestClose() means the closing was agreed to; the window itself may
        // go a little later, hence the wait.
        QVERIFY(QTest::qWaitFor([] { return !FindNicknamesWindow(); }));
        QCOMPARE(m_env->environment().readFile("NNDBASE.TXT"), saved);
        window = open();
        QVERIFY(window);
        select(window, {0});
        // The discarded "x" must be gone from memory too, not just kept out of the file.
        QCOMPARE(plain(window->addressesField()), std::string("ann@example.org"));

        // Save in the question writes the edit, and the list stays loaded.
        window->addressesField()->setFocus();
        QTest::keyClick(window->addressesField(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(window->addressesField(), ", extra@example.org");
        // The focus is still in the addresses field, so the text has not been handed over by
        // leaving it. Saving from the question must collect it, or the file would lack the second
        // address.
        m_env->frontEnd().answers = {3};
        QVERIFY(window->requestClose());
        QVERIFY(QTest::qWaitFor([] { return !FindNicknamesWindow(); }));
        QCOMPARE(m_env->environment().readFile("NNDBASE.TXT"),
                 std::string("<ann>\r\n>ann@example.org, extra@example.org\r\n"));
    }

    void theRectangleIsRemembered() {
        NicknamesWindow* window = open();
        QVERIFY(window);
        QWidget* frame = window->parentWidget();
        QVERIFY(frame);
        frame->setGeometry(30, 40, 400, 300);
        Rect rect;
        // Read before the window is closed: moving the frame is enough to store the rectangle.
        QVERIFY(GetSettingRect(SettingId::NicknamesWindowPosition, rect));
        QCOMPARE(rect.left, 30);
        QCOMPARE(rect.top, 40);
        // The setting keeps edges and not sizes: 30 + 400 = 430 and 40 + 300 = 340. QRect::right()
        // would give 429, one less.
        QCOMPARE(rect.right, 430);
        QCOMPARE(rect.bottom, 340);
        QVERIFY(window->requestClose());
        QVERIFY(QTest::qWaitFor([] { return !FindNicknamesWindow(); }));
        window = open();
        QVERIFY(window);
        QCOMPARE(window->parentWidget()->geometry(), QRect(30, 40, 400, 300));
    }

    void makeNicknameFromACompositionAndAMailbox() {
        // The second address's comment holds a comma; it stays whole.
        CompositionWindow* composition = OpenNewComposition(
            {.to = std::string("ann@example.org, bob@example.org (Bob, the builder)")});
        QVERIFY(composition);
        // Emptied so that the two To addresses are what remains to be collected.
        composition->composition().fromField.clear();
        AnswerNameDialog("builders");
        QVERIFY(RunCommand(Command::MakeNickname));
        NicknamePtr made = database().Find("builders");
        QVERIFY(made);
        // Addresses are joined by CR LF. A split at every comma would have cut the second one in
        // two after "Bob".
        QCOMPARE(*made->addresses,
                 std::string("ann@example.org\r\nbob@example.org (Bob, the builder)"));
        // Without the window open the files are written at once.
        QVERIFY(m_env->environment().readFile("NNDBASE.TXT").find("<builders>") !=
                std::string::npos);
        composition->setModified(false);
        composition->closeWithoutAsking();

        // Two selected messages: To, From, Cc of each, the user left out.
        MailboxPtr in = m_env->mailbox();
        MailWindowEnvironment::Message first;
        first.from = "Joe <joe@example.com>";
        first.extraHeader = "To: me@example.org, \"Doe, Jane\" <jane@example.com>\r\n";
        MailWindowEnvironment::Message second;
        second.from = "kim@example.com";
        second.extraHeader = "Cc: lee@example.com\r\n";
        QVERIFY(m_env->append(*in, first));
        QVERIFY(m_env->append(*in, second));
        MailboxWindow* list = OpenMailboxWindow(in);
        QVERIFY(list);
        list->selectAll();
        // The name exists: Different Name asks again, then Add To It.
        m_env->frontEnd().answers = {3, 2};
        WhenModalShows<NicknameNameDialog>([](NicknameNameDialog* d) {
            Activate(d);
            // The capital B still finds "builders", and the addresses are added to that record.
            QTest::keyClicks(d->nameField(), "Builders");
            QTest::keyClick(d->nameField(), Qt::Key_Return);
            QVERIFY(d->isVisible());
            QTest::keyClick(d->nameField(), Qt::Key_Return);
        });
        QVERIFY(RunCommand(Command::MakeNickname));
        QCOMPARE(QString::fromStdString(*database().Find("builders")->addresses),
                 QString("ann@example.org\r\nbob@example.org (Bob, the builder)\r\n"
                         "\"Doe, Jane\" <jane@example.com>\r\nJoe <joe@example.com>\r\n"
                         "kim@example.com\r\nlee@example.com"));
        // Replace It.
        list->selectOnly(*in->summaries.at(1));
        m_env->frontEnd().answers = {1};
        AnswerNameDialog("builders");
        QVERIFY(RunCommand(Command::MakeNickname));
        QCOMPARE(*database().Find("builders")->addresses,
                 std::string("kim@example.com\r\nlee@example.com"));
    }

    void makeNicknameFromTheWindowsSelection() {
        seed({{"ann", "ann@example.org"}, {"bob", "bob@example.org"}, {"cy", "cy@example.org"}});
        NicknamesWindow* window = open();
        QVERIFY(window);
        select(window, {0, 2});
        auto pair = AnswerNameDialog("pair");
        press(window->list(), Qt::Key_K, Qt::ControlModifier);
        QVERIFY(Closed(pair));
        QCOMPARE(names(window), QStringList({"ann", "bob", "cy", "pair"}));
        QCOMPARE(window->list()->currentItem()->text(), QStringLiteral("pair"));
        // Made from the nicknames window, the new entry holds the chosen names, rows 0 and 2, and
        // not their addresses.
        QCOMPARE(plain(window->addressesField()), std::string("ann\ncy"));
        QVERIFY(window->modified());
        // Not saved yet: the window is open.
        QVERIFY(m_env->environment().readFile("NNDBASE.TXT").find("pair") == std::string::npos);
    }

    void aDamagedTextFileClosesTheWindow() {
        seed({{"ann", "ann@example.org"}, {"bob", "bob@example.org"}});
        NicknamesWindow* window = open();
        QVERIFY(window);
        // The text file changes under the index: the offsets no longer fit.
        m_env->environment().writeFile("NNDBASE.TXT", "<bob>\r\n>b@example.org\r\n");
        m_env->frontEnd().alerts.clear();
        // Row 0 is ann, but the place where her text began now holds bob's entry. The texts are
        // read when a name is shown, so the damage comes to light here and not at opening.
        select(window, {0});
        QCOMPARE(m_env->frontEnd().alerts,
                 std::vector<std::string>{GetString(Str::ErrorReadingNicknameNicknameDatabase)});
        // After this `window` points to a window that is gone, and must be set again before use.
        QVERIFY(QTest::qWaitFor([] { return !FindNicknamesWindow(); }));
        // The rebuilt database is what the next opening shows.
        window = open();
        QVERIFY(window);
        // ann's entry was lost with the old text, so a list built anew from the file has bob
        // alone.
        QCOMPARE(names(window), QStringList({"bob"}));
    }
};

// Supplies main() with a QApplication and runs the class. The moc file is included below because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(NicknamesWindowTest)
#include "test_nicknames_window.moc"
