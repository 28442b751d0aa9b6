// links: nollex_ui nollex_store nollex_core
// The Mailboxes window and the New Mailbox and Rename dialogs: what the
// lists show, moving between two folders, the Remove questions, and a
// dialog that stays open when its name is refused.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QtTest>

#include "core/directories.h"
#include "core/strings.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "ui/alert_dialog.h"
#include "ui/mailbox_window.h"
#include "ui/mailboxes_window.h"
#include "ui/main_window.h"
#include "ui/new_mailbox_dialog.h"
#include "ui_test_helpers.h"

using nollex::test::WhenModalShows;
using namespace nollex;
using nollex::ui::MailboxesWindow;

namespace {

// Reads the rows from top to bottom, so one QCOMPARE checks both the entries and their order.
QStringList Rows(QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

// The old selection goes first, so only rows whose text equals `text` stay selected. A folder has
// to be named with its slash, as the list shows it: "Archive/".
void Select(QListWidget* list, const QString& text) {
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text)
            list->item(i)->setSelected(true);
    }
}

// The label is compared with its ampersand, so "&OK" matches and "OK" does not. The search ends at
// the first match, because the click may close the dialog that owns the buttons.
void ClickButton(QWidget* dialog, const QString& label) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == label) {
            button->click();
            return;
        }
    }
    QFAIL("no such button");
}

}  // namespace

class MailboxesWindowTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function. The environment has to exist before
    // dataDirectory() is scanned, and every test starts from the same three entries.
    void init() {
        m_env = std::make_unique<test::QtTestEnvironment>();
        ScanMailboxTree(dataDirectory());
        QCOMPARE(CreateMailboxOrFolder(dataDirectory(), "Alpha", CreateKind::Mailbox), 1);
        QCOMPARE(CreateMailboxOrFolder(dataDirectory(), "Beta", CreateKind::Mailbox), 1);
        QCOMPARE(CreateMailboxOrFolder(dataDirectory(), "Archive", CreateKind::Folder), 1);
    }
    // The mailboxes are unloaded while the environment they were opened in still exists.
    void cleanup() {
        UnloadAllMailboxes();
        m_env.reset();
    }

    void listsShowTheTreeAndMoveBetweenFolders() {
        MailboxesWindow window;
        QCOMPARE(window.kind(), 6);
        QCOMPARE(Rows(window.list(MailboxesWindow::Left)),
                 (QStringList{"In", "Out", "Trash", "Alpha", "Beta", "Archive/"}));
        // Into the folder on the right, then move Alpha there.
        auto* right = window.list(MailboxesWindow::Right);
        // Row 5 is "Archive/". Emitting the signal stands in for the double click. The folder is
        // empty, so only the ".." row is left.
        emit right->itemDoubleClicked(right->item(5));
        QCOMPARE(Rows(right), (QStringList{".."}));
        Select(window.list(MailboxesWindow::Left), "Alpha");
        window.moveRightButton()->click();
        QCOMPARE(Rows(right), (QStringList{"..", "Alpha"}));
        QCOMPARE(Rows(window.list(MailboxesWindow::Left)),
                 (QStringList{"In", "Out", "Trash", "Beta", "Archive/"}));
        // Checks the store as well as the lists: the right list now stands for Archive, so Alpha
        // has to open from that directory.
        QVERIFY(OpenMailbox(window.directory(MailboxesWindow::Right), "Alpha"));
        // In, Out and Trash never move.
        Select(window.list(MailboxesWindow::Left), "In");
        // The right list still shows Archive, so a move that went through would add "In" as a
        // third row.
        window.moveRightButton()->click();
        QCOMPARE(Rows(right), (QStringList{"..", "Alpha"}));
        // ".." goes back up.
        emit right->itemDoubleClicked(right->item(0));
        // The six rows of the start without Alpha, which stayed in Archive.
        QCOMPARE(Rows(right).size(), 5);
    }

    void doubleClickOpensAMailbox() {
        m_env->frontEnd().showMainWindow();
        ui::MainWindow* main = m_env->frontEnd().mainWindow();
        auto* window = new MailboxesWindow;
        main->addDocumentWindow(window);
        QListWidget* left = window->list(MailboxesWindow::Left);
        QListWidgetItem* beta = left->findItems("Beta", Qt::MatchExactly).value(0);
        // value(0) gives null when nothing matches, so the test stops here before the item is
        // used.
        QVERIFY(beta);
        // A real double click: the press that selects, then the second one.
        const QPoint at = left->visualItemRect(beta).center();
        QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(left->viewport(), Qt::LeftButton, {}, at);
        MailboxPtr mailbox = OpenMailbox(dataDirectory(), "Beta");
        QVERIFY(mailbox);
        // The lookup takes the mailbox itself, which is why the test opens Beta from the store
        // first.
        ui::MailboxWindow* opened = ui::FindMailboxWindow(*mailbox);
        QVERIFY(opened);
        QCOMPARE(main->frontWindow(), static_cast<ui::DocumentWindow*>(opened));
        // The list of the Mailboxes window is as it was.
        QCOMPARE(Rows(left), (QStringList{"In", "Out", "Trash", "Alpha", "Beta", "Archive/"}));
    }

    void removeAsksForEachEntry() {
        MailboxesWindow window;
        auto* left = window.list(MailboxesWindow::Left);
        Select(left, "Beta");
        left->item(0)->setSelected(false);
        QStringList shown;
        // Set up before the click, because the click returns only after the modal dialog has
        // closed. The labels are read before the button ends the dialog.
        WhenModalShows<QDialog>([&](QDialog* dialog) {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                shown << label->text();
            ClickButton(dialog, "&Remove It");
        });
        window.removeButton()->click();
        QVERIFY(shown.contains("Remove 'Beta'?"));  // empty: the short question
        QCOMPARE(Rows(left), (QStringList{"In", "Out", "Trash", "Alpha", "Archive/"}));
        QVERIFY(!FindMapEntry(dataDirectory(), "Beta"));

        // Cancel keeps the entry.
        Select(left, "Alpha");
        WhenModalShows<QDialog>([](QDialog* dialog) { ClickButton(dialog, "&Cancel"); });
        window.removeButton()->click();
        QVERIFY(FindMapEntry(dataDirectory(), "Alpha"));
    }

    void removeAllAsksOnceAboutAMailboxWithMessages() {
        MailboxPtr alpha = OpenMailbox(dataDirectory(), "Alpha");
        QVERIFY(alpha);
        // One message is enough to make Alpha count as not empty, which brings up the long
        // question.
        QCOMPARE(AppendMessage(*alpha, "Subject: kept?\r\n\r\ntext\r\n", 757631100), 1);
        // The path is copied because the handle is given up on the next line, and the file is
        // looked for after the removal.
        const std::string alphaFile = alpha->mbxPath;
        alpha.reset();
        MailboxesWindow window;
        auto* left = window.list(MailboxesWindow::Left);
        left->clearSelection();
        for (int row = 0; row < left->count(); ++row) {
            QString text = left->item(row)->text();
            // Sets every row one way or the other, so In, Out and Trash are left out of the
            // removal.
            left->item(row)->setSelected(text == "Alpha" || text == "Beta" || text == "Archive/");
        }
        QStringList questions;
        // One handler serves three selected entries: the answer given for Alpha has to cover Beta
        // and Archive too.
        WhenModalShows<QDialog>([&](QDialog* dialog) {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                questions << label->text();
            ClickButton(dialog, "Remove &All");
        });
        window.removeButton()->click();
        // The first entry has messages: the long question, asked once.
        QVERIFY(questions.contains(
            "'Alpha' has stuff in it.  You can't undo the removal.  Messages will NOT be put in "
            "the Trash.  Remove it anyway?"));
        QCOMPARE(Rows(left), (QStringList{"In", "Out", "Trash"}));
        // The slash belongs to the list only; the directory map knows the folder as "Archive".
        for (const char* name : {"Alpha", "Beta", "Archive"})
            QVERIFY(!FindMapEntry(dataDirectory(), name));
        QVERIFY(!QFile::exists(QString::fromStdString(alphaFile)));
    }

    void newMailboxDialogStaysOpenOnARefusedName() {
        ui::NewMailboxDialog dialog(dataDirectory(), ui::MenuKind::Transfer);
        QVERIFY(dialog.justCreateBox());
        // The folder box switches the just-create box on and locks it, so a new folder comes
        // without a transfer.
        dialog.folderBox()->setChecked(true);
        QVERIFY(dialog.justCreateBox()->isChecked());
        QVERIFY(!dialog.justCreateBox()->isEnabled());
        dialog.folderBox()->setChecked(false);
        // With this box off, the accepted dialog has to report a requested transfer below.
        dialog.justCreateBox()->setChecked(false);
        dialog.nameField()->setText("Alpha");  // exists: the alert, and the dialog stays
        WhenModalShows<QDialog>([](QDialog* alert) { ClickButton(alert, "&OK"); });
        dialog.accept();
        // Rejected is also the result a QDialog starts with, so this shows that the refused
        // accept() did not finish the dialog.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        dialog.nameField()->setText("Gamma");
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.createdName(), std::string("Gamma"));
        QVERIFY(dialog.transferRequested());
        QVERIFY(FindMapEntry(dataDirectory(), "Gamma"));
    }

    void renameDialogRenames() {
        ui::RenameDialog dialog(dataDirectory(), "Beta");
        dialog.nameField()->setText("Bravo");
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Both checks are needed: the new name alone would also be there after a copy.
        QVERIFY(FindMapEntry(dataDirectory(), "Bravo"));
        QVERIFY(!FindMapEntry(dataDirectory(), "Beta"));
    }

private:
    std::unique_ptr<test::QtTestEnvironment> m_env;
};

// Supplies main() with the application object the widgets need. The .moc include follows because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(MailboxesWindowTest)
#include "test_mailboxes_window.moc"
