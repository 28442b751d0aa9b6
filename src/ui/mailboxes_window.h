#pragma once
// The Mailboxes window (kind 6): two lists, each showing one directory of
// the mailbox tree, with buttons that move mailboxes from one to the other,
// and Remove, Rename and New. Double-clicking a folder shows its contents;
// ".." goes back up. The work is the store's (mailbox_tree.h).

#include <string>
#include <vector>

#include "store/mailbox_tree.h"
#include "ui/document_window.h"
#include "ui/mailbox_menus.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace nollex::ui {

class MailboxesWindow : public DocumentWindow {
    Q_OBJECT
public:
    explicit MailboxesWindow(QWidget* parent = nullptr);
    ~MailboxesWindow() override;

    enum Side { Left = 0, Right = 1 };
    [[nodiscard]] QListWidget* list(Side side) const { return m_panes[side].list; }
    [[nodiscard]] const std::string& directory(Side side) const { return m_panes[side].directory; }
    [[nodiscard]] QPushButton* moveRightButton() const { return m_moveRight; }
    [[nodiscard]] QPushButton* moveLeftButton() const { return m_moveLeft; }
    [[nodiscard]] QPushButton* removeButton() const { return m_remove; }

    // The entry a row of a list shows, or none ("..", or no such row).
    [[nodiscard]] const MapEntry* entryAtRow(Side side, int row) const;

    // Shows a directory of the tree in one list.
    void showDirectory(Side side, const std::string& directory);
    // Reads both directories' maps again.
    void refresh();
    // Moves the selected mailboxes of `from` to the other list's directory.
    void moveSelected(Side from);
    // Asks about each selected entry of the list last used, then removes.
    void removeSelected();
    void renameSelected();
    void createInLastUsed();

private:
    struct Pane {
        std::string directory;
        std::vector<MapEntry> entries;  // parallel to the list's rows (after "..")
        bool hasParent = false;
        QLabel* label = nullptr;
        QListWidget* list = nullptr;
    };
    void fill(Side side);
    void open(Side side, int row);
    [[nodiscard]] std::vector<MapEntry> selectedEntries(Side side) const;

    Pane m_panes[2];
    Side m_lastUsed = Left;
    QPushButton* m_moveRight;
    QPushButton* m_moveLeft;
    QPushButton* m_remove;
    QPushButton* m_rename;
    QPushButton* m_new;
};

}  // namespace nollex::ui
