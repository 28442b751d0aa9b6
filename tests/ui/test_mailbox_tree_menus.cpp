// links: nollex_ui nollex_store nollex_core
// The Mailbox and Transfer menus of the windowed program, wired the way the
// program wires them (the hooks of src/app/hooks.cpp and window_hooks.cpp, compiled in here): the
// tree with folders as submenus to any depth, each beginning with "New...",
// rebuilt when the tree changes, and a mailbox item that still opens its
// mailbox after a window of the tree rebuilt the menus.

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "app/hooks.cpp"
#include "app/window_hooks.cpp"
#include "core/app.h"
#include "core/directories.h"
#include "core/strings.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "ui/mailbox_menus.h"
#include "ui/mailbox_window.h"
#include "ui/mailboxes_window.h"
#include "ui/main_window.h"
#include "ui/new_mailbox_dialog.h"
#include "ui_test_helpers.h"

using namespace nollex;

namespace {

// The items a menu got from the tree (after its fixed ones: three
// mailboxes, a separator and "New..."), as "label" or "label/" with the
// submenu's items indented below it.
void Describe(QMenu* menu, int skip, const QString& indent, QStringList& out) {
    // skip counts for this menu alone. The call for a submenu passes 0, so its "New..." is part of
    // the list.
    const QList<QAction*> items = menu->actions();
    for (int i = skip; i < items.size(); ++i) {
        QAction* item = items[i];
        if (item->menu()) {
            out << indent + item->text() + "/";
            Describe(item->menu(), 0, indent + "  ", out);
        } else {
            out << indent + item->text();
        }
    }
}

// The folder is looked up in the tree at each call. The entry is used without a check, so Archive
// has to exist, which initTestCase sees to.
std::string ArchiveDirectory() {
    return FolderDirectory(dataDirectory(), *FindMapEntry(dataDirectory(), "Archive"));
}

// The tree after the fixed items: In, Out, Trash, a separator and New...,
// and in the Mailbox menu Export... too.
QStringList TreeOf(QMenu* menu, int fixed = 5) {
    QStringList out;
    Describe(menu, fixed, {}, out);
    return out;
}

// Follows the path one menu at a time and compares whole texts, so a mailbox in the Transfer menu
// has to be asked for with its "-> ". Null when a step is missing, or when a step before the last
// has no submenu. The tests look items up again after the tree has changed and do not keep old
// pointers.
QAction* FindItem(QMenu* menu, const QStringList& path) {
    QMenu* at = menu;
    for (int i = 0; i < path.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* item : at->actions()) {
            // The loop runs to the end of the menu, so of two items with the same text the last
            // one counts.
            if (item->text() == path[i])
                found = item;
        }
        if (!found)
            return nullptr;
        // The last step is returned as it is, whether mailbox, folder or "New...".
        if (i + 1 == path.size())
            return found;
        at = found->menu();
        if (!at)
            return nullptr;
    }
    // Reached only with an empty path.
    return nullptr;
}

}  // namespace

// All tests share one environment and one tree, and Qt Test runs them in the order they are
// written. The two listing tests expect the tree exactly as initTestCase built it, so they have to
// stand before those that change it: one adds Newest to Deep, another moves Alpha into Archive.
class MailboxTreeMenusTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The order of the steps counts. The hooks are installed before appHooks() is used to scan
        // the tree, and the main window exists before its commands are installed and its menus are
        // filled.
        m_env = std::make_unique<test::QtTestEnvironment>();
        app::InstallSubsystemHooks();
        app::InstallWindowHooks();
        m_env->frontEnd().createMainWindow();
        app::InstallWindowCommands();
        appHooks().scanMailboxTree();

        const std::string root = dataDirectory();
        // Builds Alpha at the top and Archive beside it, holding Old and the folder Deep, which
        // holds Oldest. The result 1 means that the entry was made, so the look-ups of Archive and
        // Deep below can use their entries without a check.
        QCOMPARE(CreateMailboxOrFolder(root, "Alpha", CreateKind::Mailbox), 1);
        QCOMPARE(CreateMailboxOrFolder(root, "Archive", CreateKind::Folder), 1);
        std::string archive = FolderDirectory(root, *FindMapEntry(root, "Archive"));
        QCOMPARE(CreateMailboxOrFolder(archive, "Old", CreateKind::Mailbox), 1);
        QCOMPARE(CreateMailboxOrFolder(archive, "Deep", CreateKind::Folder), 1);
        std::string deep = FolderDirectory(archive, *FindMapEntry(archive, "Deep"));
        QCOMPARE(CreateMailboxOrFolder(deep, "Oldest", CreateKind::Mailbox), 1);
        // As the main loop does once the tree changed.
        QVERIFY(appState().mailboxTreeChanged);
        // The new entries have left the flag set; this call brings the menus into line with the
        // tree.
        appHooks().rebuildMailboxMenus();
    }
    // The mailboxes that tests opened are unloaded while the environment still exists.
    void cleanupTestCase() {
        UnloadAllMailboxes();
        m_env.reset();
    }

    void transferMenuListsTheNestedTree() {
        QMenu* transfer = m_env->frontEnd().mainWindow()->menu(Command::TransferMenu);
        QVERIFY(transfer);
        // Only mailboxes carry the "-> ". Folders and "New..." look the same as in the Mailbox
        // menu.
        QCOMPARE(TreeOf(transfer), (QStringList{"-> Alpha", "Archive/", "  New...", "  -> Old",
                                                "  Deep/", "    New...", "    -> Oldest"}));
    }

    void menuEntriesLeadBackToTheirMailboxesAndFolders() {
        // Qt takes a single "&" in a menu text as the mark of a shortcut letter, so one that
        // belongs to the name is doubled.
        QCOMPARE(ui::MailboxMenuLabel("R&D", ui::MenuKind::Mailbox), std::string("R&&D"));
        QCOMPARE(ui::MailboxMenuLabel("R&D", ui::MenuKind::Transfer), std::string("-> R&&D"));
        std::vector<MenuEntry> transfer = ui::MailboxMenuEntries(ui::MenuKind::Transfer);
        // Two entries, Alpha and Archive: the fixed items are not among them, and what Archive
        // holds is found in its children.
        QCOMPARE(transfer.size(), std::size_t{2});
        QCOMPARE(transfer[0].name, std::string("-> Alpha"));
        QVERIFY(transfer[0].command == Command::TransferMenu);
        // An entry carries just a number. This leads it back to the directory and name of the
        // mailbox, and NewMailboxTarget below does the same for a "New..." entry.
        std::optional<ui::MenuTarget> alpha = ui::MailboxMenuTarget(transfer[0].value);
        QVERIFY(alpha);
        QCOMPARE(alpha->directory, dataDirectory());
        QCOMPARE(alpha->name, std::string("Alpha"));
        QVERIFY(transfer[1].folder);
        QCOMPARE(transfer[1].children[0].name, std::string("New..."));
        QVERIFY(transfer[1].children[0].command == Command::NewMailbox);
        ui::NewMailboxRequest request = ui::NewMailboxTarget(transfer[1].children[0].value);
        QCOMPARE(request.directory, ArchiveDirectory());
        // The number of a "New..." entry also tells which menu it stood in. That matters later,
        // because the dialog opened from a Transfer menu has a box of its own.
        QVERIFY(request.from == ui::MenuKind::Transfer);
        // The value 1 stands for "New..." at the top of the tree.
        QCOMPARE(ui::NewMailboxTarget(1).directory, dataDirectory());
        ui::RebuildMailboxMenus();
        // Rebuilding clears the flag, so the menus count as up to date until the tree changes
        // again.
        QVERIFY(!appState().mailboxTreeChanged);
    }

    void mailboxMenuListsTheNestedTree() {
        QMenu* mailbox = m_env->frontEnd().mainWindow()->menu(Command::MailboxMenu);
        QVERIFY(mailbox);
        // Six items are passed over here instead of five, because this menu has Export... as well.
        QCOMPARE(TreeOf(mailbox, 6), (QStringList{"Alpha", "Archive/", "  New...", "  Old",
                                                  "  Deep/", "    New...", "    Oldest"}));
        // A mailbox item opens its mailbox.
        QAction* oldest = FindItem(mailbox, {"Archive", "Deep", "Oldest"});
        QVERIFY(oldest);
        oldest->trigger();
        std::string deep =
            FolderDirectory(ArchiveDirectory(), *FindMapEntry(ArchiveDirectory(), "Deep"));
        MailboxPtr opened = OpenMailbox(deep, "Oldest", OpenScope::LookupOnly);
        QVERIFY(opened);
        // The item was triggered without any waiting, so its window has to be there by the time
        // trigger returns.
        QVERIFY(ui::FindMailboxWindow(*opened));
    }

    void newInAFolderCreatesThereAndTheMenusFollow() {
        QMenu* transfer = m_env->frontEnd().mainWindow()->menu(Command::TransferMenu);
        QAction* create = FindItem(transfer, {"Archive", "Deep", "New..."});
        QVERIFY(create);
        QStringList labels;
        // This has to be set up before the item is triggered: the dialog is modal, so trigger does
        // not return until it has been answered. The label texts are copied out because the dialog
        // cannot be asked once it is closed.
        test::WhenModalShows<ui::NewMailboxDialog>([&](ui::NewMailboxDialog* dialog) {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                labels << label->text();
            QVERIFY(dialog->justCreateBox());  // opened from a Transfer menu
            dialog->justCreateBox()->setChecked(true);
            dialog->nameField()->setText("Newest");
            dialog->accept();
        });
        create->trigger();
        QVERIFY(labels.contains("Creating a mailbox in folder \"Deep\""));
        std::string deep =
            FolderDirectory(ArchiveDirectory(), *FindMapEntry(ArchiveDirectory(), "Deep"));
        // The new mailbox is in the map of Deep, not at the top, and both menus show it with no
        // rebuild called for by the test.
        QVERIFY(FindMapEntry(deep, "Newest"));
        QVERIFY(FindItem(m_env->frontEnd().mainWindow()->menu(Command::TransferMenu),
                         {"Archive", "Deep", "-> Newest"}));
        QVERIFY(FindItem(m_env->frontEnd().mainWindow()->menu(Command::MailboxMenu),
                         {"Archive", "Deep", "Newest"}));
    }

    void aMailboxItemOpensItsMailboxAfterAWindowRebuiltTheMenus() {
        // Alpha moves into Archive through the Mailboxes window, which
        // rebuilds the menus itself.
        {
            ui::MailboxesWindow window;
            QListWidget* right = window.list(ui::MailboxesWindow::Right);
            QListWidget* left = window.list(ui::MailboxesWindow::Left);
            // Opens Archive in the right list as a double click would. That can refill the list,
            // so the count is read again on each turn.
            for (int row = 0; row < right->count(); ++row) {
                if (right->item(row)->text() == "Archive/")
                    emit right->itemDoubleClicked(right->item(row));
            }
            left->clearSelection();
            // Leaves Alpha as the one selected row, since the button moves what is selected on the
            // left into the folder shown on the right.
            for (int row = 0; row < left->count(); ++row)
                left->item(row)->setSelected(left->item(row)->text() == "Alpha");
            window.moveRightButton()->click();
        }
        QMenu* mailbox = m_env->frontEnd().mainWindow()->menu(Command::MailboxMenu);
        // Alpha has to be gone from the top as well as present in Archive, or it would have been
        // copied and not moved.
        QVERIFY(!FindItem(mailbox, {"Alpha"}));
        QAction* item = FindItem(mailbox, {"Archive", "Alpha"});
        QVERIFY(item);
        item->trigger();
        const std::string archive = ArchiveDirectory();
        MailboxPtr alpha = OpenMailbox(archive, "Alpha", OpenScope::LookupOnly);
        QVERIFY(alpha);
        QVERIFY(ui::FindMailboxWindow(*alpha));
    }

    void compactMailboxesCompactsTheWholeTree() {
        // A mailbox deep in the tree with one of its two messages removed.
        std::string deep =
            FolderDirectory(ArchiveDirectory(), *FindMapEntry(ArchiveDirectory(), "Deep"));
        QCOMPARE(CreateMailboxOrFolder(deep, "Waste", CreateKind::Mailbox), 1);
        MailboxPtr waste = OpenMailbox(deep, "Waste");
        QVERIFY(waste);
        // Both messages get the same time value, and SeparatorLine below is given it too;
        // otherwise the expected separator line would not match the one in the file.
        QCOMPARE(AppendMessage(*waste, "Subject: gone\r\n\r\nwasted bytes\r\n", 757631100), 1);
        QCOMPARE(AppendMessage(*waste, "Subject: kept\r\n\r\nkept\r\n", 757631100), 1);
        const std::string keptText = SeparatorLine(757631100) + "Subject: kept\r\n\r\nkept\r\n";
        // Takes the message out of the list, but its text stays in the mailbox file until the
        // mailbox is compacted.
        QVERIFY(RemoveSummary(*waste, *waste->summaries.front()));
        // The removal is written to disk before the unloading, so that it is still known when the
        // command opens the mailbox again.
        QVERIFY(WriteToc(*waste, TocPart::All));
        const std::string mbxPath = waste->mbxPath;
        // With the mailbox unloaded, the command has to find it by walking the tree, two folders
        // down. The path was copied beforehand because the reference is given up here.
        UnloadMailbox(*waste);
        waste.reset();

        QAction* compact = m_env->frontEnd().mainWindow()->action(Command::CompactMailboxes);
        QVERIFY(compact);
        QCOMPARE(compact->text(), QStringLiteral("Compac&t Mailboxes"));
        compact->trigger();
        QFile file(QString::fromStdString(mbxPath));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte for byte: the removed message is gone together with its separator line,
        // and the kept one is unchanged.
        QCOMPARE(file.readAll().toStdString(), keptText);
        waste = OpenMailbox(deep, "Waste");
        QVERIFY(waste);
        // Opened afresh, the mailbox has to agree with the shortened file: one summary, the right
        // one, and nothing left to compact.
        QCOMPARE(waste->summaries.size(), std::size_t{1});
        QCOMPARE(waste->summaries.front()->subject, std::string("kept"));
        QVERIFY(!waste->needsCompaction);
    }

private:
    std::unique_ptr<test::QtTestEnvironment> m_env;
};

QTEST_MAIN(MailboxTreeMenusTest)
#include "test_mailbox_tree_menus.moc"
