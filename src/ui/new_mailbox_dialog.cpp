/*
 * Asks for the name of a new or renamed mailbox or folder and runs the commands that lead there.
 * The dialogs do the work in their accept() and close only when the store reports success.
 * RunNewMailboxCommand repeats the dialog one level deeper for each folder made, and the
 * registered command then passes the mailbox to the transfer hook and rebuilds the menus. The hook
 * is shared state that stays empty until SetTransferIntoNewMailbox fills it.
 */
#include "ui/new_mailbox_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/paths.h"
#include "core/strings.h"
#include "ui/dialog_frame.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

TransferIntoHook& transferHook() {
    static TransferIntoHook hook;
    return hook;
}

// The folder's display name, or the last component of the data directory.
std::string FolderLabel(const std::string& directory) {
    if (std::optional<std::string> name = MapFileToName(directory, PathKind::Folder))
        return *name;
    std::string path = directory;
    // "/mail/Work/" reaches FileNameOf as "/mail/Work"; a path of nothing but slashes ends up
    // empty.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return FileNameOf(path);
}

QDialogButtonBox* Buttons(QDialog* dialog, Str okLabel) {
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QtString(Id(okLabel)), QDialogButtonBox::AcceptRole);
    buttons->addButton(QtString(Id(Str::Cancel)), QDialogButtonBox::RejectRole);
    // QDialog::accept is virtual, so this connection runs the override in NewMailboxDialog or
    // RenameDialog, which may refuse to close.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

NewMailboxDialog::NewMailboxDialog(const std::string& directory, MenuKind from, QWidget* parent)
    : QDialog(parent), m_directory(directory) {
    setWindowTitle(QtString(Id(Str::NewMailboxDialog)));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        ToQt(FormatString(Str::CreatingMailboxInFolder, FolderLabel(directory).c_str())), this));
    layout->addWidget(new QLabel(QtString(Id(Str::NameTheNewMailbox)), this));
    m_name = new QLineEdit(this);
    m_name->setMaxLength(static_cast<int>(MaxDisplayName));
    layout->addWidget(m_name);
    m_folder = new QCheckBox(QtString(Id(Str::MakeItAFolder)), this);
    layout->addWidget(m_folder);
    if (from == MenuKind::Transfer) {
        m_justCreate = new QCheckBox(QtString(Id(Str::DontTransferJustCreate)), this);
        layout->addWidget(m_justCreate);
        // A new folder cannot be a transfer target, so ticking the folder box forces "just create"
        // on and locks it. Unticking unlocks the box but leaves it ticked.
        connect(m_folder, &QCheckBox::toggled, this, [this](bool folder) {
            if (folder)
                m_justCreate->setChecked(true);
            m_justCreate->setEnabled(!folder);
        });
    }
    layout->addWidget(Buttons(this, Str::OK));
    FrameDialog(*this);
}

// Without the Transfer menu's extra box m_justCreate is null and the answer is false.
bool NewMailboxDialog::transferRequested() const {
    return m_justCreate && !m_justCreate->isChecked() && !m_createdFolder;
}

void NewMailboxDialog::accept() {
    std::string name = FromQt(m_name->text());
    bool folder = m_folder->isChecked();
    // A negative result leaves the dialog open with the typed name still in the field.
    if (CreateMailboxOrFolder(m_directory, name,
                              folder ? CreateKind::Folder : CreateKind::Mailbox) < 0) {
        return;
    }
    // The cleaned form is kept because RunNewMailboxCommand looks the new entry up in the folder's
    // map by this name.
    m_created = CleanDisplayName(name);
    m_createdFolder = folder;
    QDialog::accept();
}

// Making folder A in D opens a second dialog for A's directory, and so on until a mailbox is made
// or the user cancels. A cancel returns nothing, yet folders made on the way remain.
std::optional<CreatedMailbox> RunNewMailboxCommand(QWidget* parent, const std::string& directory,
                                                   MenuKind from) {
    std::string where = directory;
    for (;;) {
        NewMailboxDialog dialog(where, from, parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        if (!dialog.createdFolder()) {
            return CreatedMailbox{where, dialog.createdName(), dialog.transferRequested()};
        }
        std::optional<MapEntry> folder = FindMapEntry(where, dialog.createdName());
        if (!folder)
            return std::nullopt;
        where = FolderDirectory(where, *folder);
    }
}

RenameDialog::RenameDialog(const std::string& directory, const std::string& name, QWidget* parent)
    : QDialog(parent), m_directory(directory), m_oldName(name) {
    setWindowTitle(QtString(Id(Str::RenameDialog)));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(ToQt(FormatString(Str::RenameSTo, name.c_str())), this));
    m_name = new QLineEdit(ToQt(name), this);
    m_name->setMaxLength(static_cast<int>(MaxDisplayName));
    layout->addWidget(m_name);
    layout->addWidget(Buttons(this, Str::RenameButton));
    FrameDialog(*this);
}

// The store is given the old name from the constructor, since the field starts with it but may
// have been edited.
void RenameDialog::accept() {
    if (RenameMailboxOrFolder(m_directory, m_oldName, FromQt(m_name->text())) < 0)
        return;
    QDialog::accept();
}

void SetTransferIntoNewMailbox(TransferIntoHook hook) {
    transferHook() = std::move(hook);
}

void RegisterMailboxTreeCommands(QWidget* parent, std::function<void()> openMailboxesWindow) {
    RegisterCommand(Command::NewMailbox, [parent](bool shift, int value) {
        NewMailboxRequest request = NewMailboxTarget(value);
        std::optional<CreatedMailbox> created =
            RunNewMailboxCommand(parent, request.directory, request.from);
        if (created && created->transfer && transferHook()) {
            transferHook()(created->directory, created->name, shift);
        }
        // This runs whatever the dialog returned, because a cancelled command may still have left
        // new folders in the tree.
        if (appState().mailboxTreeChanged)
            RebuildMailboxMenus();
    });
    RegisterCommand(Command::Mailboxes, [open = std::move(openMailboxesWindow)](bool, int) {
        if (open)
            open();
    });
}

}  // namespace nollex::ui
