#pragma once
// The New Mailbox and Rename dialogs of the mailbox tree. The logic is the
// store's (CreateMailboxOrFolder, RenameMailboxOrFolder); these only ask for
// the name. A failed creation or rename keeps its dialog open.

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "store/mailbox_tree.h"
#include "ui/mailbox_menus.h"

class QCheckBox;
class QLineEdit;

namespace nollex::ui {

class NewMailboxDialog : public QDialog {
    Q_OBJECT
public:
    // `from`: the Transfer menu adds "Don't transfer, just create mailbox".
    NewMailboxDialog(const std::string& directory, MenuKind from, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    [[nodiscard]] QCheckBox* folderBox() const { return m_folder; }
    [[nodiscard]] QCheckBox* justCreateBox() const { return m_justCreate; }  // may be null

    // After acceptance: what was created.
    [[nodiscard]] const std::string& createdName() const { return m_created; }
    [[nodiscard]] bool createdFolder() const { return m_createdFolder; }
    [[nodiscard]] bool transferRequested() const;

    void accept() override;  // creates; stays open when that fails

private:
    std::string m_directory;
    QLineEdit* m_name;
    QCheckBox* m_folder;
    QCheckBox* m_justCreate = nullptr;
    std::string m_created;
    bool m_createdFolder = false;
};

// The whole New... command: creating a folder opens the dialog again inside
// it, so the user names a mailbox for it. Returns the mailbox created last
// (none when the user cancelled before creating one).
struct CreatedMailbox {
    std::string directory;
    std::string name;
    bool transfer = false;  // from a Transfer menu with the box unchecked
};
std::optional<CreatedMailbox> RunNewMailboxCommand(QWidget* parent, const std::string& directory,
                                                   MenuKind from);

class RenameDialog : public QDialog {
    Q_OBJECT
public:
    RenameDialog(const std::string& directory, const std::string& name, QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    void accept() override;  // renames; stays open when that fails

private:
    std::string m_directory;
    std::string m_oldName;
    QLineEdit* m_name;
};

// What "New..." does after creating a mailbox from a Transfer menu (the
// transfer subsystem installs it): transfer the front window's messages into
// it, copying with `shift`.
using TransferIntoHook =
    std::function<void(const std::string& directory, const std::string& name, bool shift)>;
void SetTransferIntoNewMailbox(TransferIntoHook hook);

// Registers 304 "&New..." and 706 "&Mailboxes" (the latter opens the
// Mailboxes window through `openMailboxesWindow`).
void RegisterMailboxTreeCommands(QWidget* parent, std::function<void()> openMailboxesWindow);

}  // namespace nollex::ui
