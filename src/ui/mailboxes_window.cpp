/*
 * Drives two list panes over one directory tree, each pane pairing its visible rows with the map
 * entries read from its directory. Navigation goes through showDirectory, which sets a pane's
 * directory and has fill rebuild its label, rows and entries together. Buttons act on the selected
 * entries, change the store, then rebuild the mailbox menus and refresh both panes. Messages
 * dropped on a row are handled by an event filter that finds its entry by the same row mapping.
 * The window also refreshes whenever the tree-changed hook fires, so entries must not be held by
 * pointer or reference across calls that may change the tree.
 */
#include "ui/mailboxes_window.h"

#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "ui/mail_windows.h"
#include "ui/new_mailbox_dialog.h"
#include "ui/qt_text.h"
#include "ui/transfer_commands.h"

namespace nollex::ui {

namespace {

constexpr char kParent[] = "..";

}  // namespace

namespace {

// Messages dragged from a mailbox window onto a mailbox of a list are moved
// there (Shift copies); folders and ".." take no drop.
class MessageDropTarget : public QObject {
public:
    // The list is the QObject parent and so deletes the filter with itself; it must therefore
    // already be stored in the pane when this runs.
    MessageDropTarget(MailboxesWindow& window, MailboxesWindow::Side side)
        : QObject(window.list(side)), m_window(window), m_side(side) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return QObject::eventFilter(watched, event);
        // Drag-enter and drag-move events both derive from QDropEvent in Qt, so one cast serves
        // all three types.
        auto* drop = static_cast<QDropEvent*>(event);
        QListWidget* list = m_window.list(m_side);
        QListWidgetItem* item = list->itemAt(drop->position().toPoint());
        const MapEntry* entry = item ? m_window.entryAtRow(m_side, list->row(item)) : nullptr;
        if (!entry || entry->type == EntryType::Folder || !HoldsDraggedMessages(drop->mimeData())) {
            drop->ignore();
            // Returning true even for a refused drop keeps the list widget's own drag handling
            // from seeing the event.
            return true;
        }
        // Shift is read again on every event, so pressing or releasing it during the drag changes
        // the action offered.
        const bool copy = (drop->modifiers() & Qt::ShiftModifier) != 0;
        drop->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
        drop->accept();
        if (type == QEvent::Drop) {
            MapEntry target = *entry;  // the drop may refresh the lists
            (void)DropMessages(drop->mimeData(), m_window.directory(m_side), target.name, copy);
        }
        return true;
    }

private:
    MailboxesWindow& m_window;
    MailboxesWindow::Side m_side;
};

}  // namespace

// The pointer refers into the pane's entries and is valid only until the next fill of that side.
const MapEntry* MailboxesWindow::entryAtRow(Side side, int row) const {
    const Pane& pane = m_panes[side];
    // With ".." shown, row 3 is entry 2 and row 0 gives -1; at the top of the tree, row 3 is entry
    // 3.
    int index = row - (pane.hasParent ? 1 : 0);
    // The negative test has to come first, because -1 cast to size_t would become a huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= pane.entries.size())
        return nullptr;
    return &pane.entries[static_cast<std::size_t>(index)];
}

MailboxesWindow::MailboxesWindow(QWidget* parent) : DocumentWindow(KindMailboxes, parent) {
    setTitle(GetString(Str::MailboxesWindowTitle));
    auto* grid = new QGridLayout(this);
    for (Side side : {Left, Right}) {
        Pane& pane = m_panes[side];
        pane.label = new QLabel(this);
        pane.list = new QListWidget(this);
        pane.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        int column = side == Left ? 0 : 2;
        grid->addWidget(pane.label, 0, column);
        grid->addWidget(pane.list, 1, column);
        pane.list->setAcceptDrops(true);
        // Item views receive drag events on their viewport, and itemAt expects viewport
        // coordinates, so the filter goes there and not on the list.
        pane.list->viewport()->installEventFilter(new MessageDropTarget(*this, side));
        connect(pane.list, &QListWidget::itemDoubleClicked, this,
                [this, side](QListWidgetItem* item) { open(side, list(side)->row(item)); });
        // Remove, Rename and New have no side of their own; they work on the list whose selection
        // changed last, which starts as the left one.
        connect(pane.list, &QListWidget::itemSelectionChanged, this,
                [this, side] { m_lastUsed = side; });
    }
    auto* middle = new QVBoxLayout;
    m_moveRight = new QPushButton(QtString(Id(Str::MoveRight)), this);
    m_moveLeft = new QPushButton(QtString(Id(Str::MoveLeft)), this);
    m_remove = new QPushButton(QtString(Id(Str::Remove)), this);
    m_rename = new QPushButton(QtString(Id(Str::RenameButton)), this);
    m_new = new QPushButton(QtString(Id(Str::MenuNew)), this);
    for (QPushButton* button : {m_moveRight, m_moveLeft, m_remove, m_rename, m_new}) {
        middle->addWidget(button);
    }
    middle->addStretch();
    grid->addLayout(middle, 1, 1);
    connect(m_moveRight, &QPushButton::clicked, this, [this] { moveSelected(Left); });
    connect(m_moveLeft, &QPushButton::clicked, this, [this] { moveSelected(Right); });
    connect(m_remove, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(m_rename, &QPushButton::clicked, this, [this] { renameSelected(); });
    connect(m_new, &QPushButton::clicked, this, [this] { createInLastUsed(); });

    // The hook captures this window, so the destructor has to clear it before the window is gone.
    mailboxTreeHooks().treeChanged = [this] { refresh(); };
    showDirectory(Left, dataDirectory());
    showDirectory(Right, dataDirectory());
}

MailboxesWindow::~MailboxesWindow() {
    mailboxTreeHooks().treeChanged = nullptr;
}

void MailboxesWindow::showDirectory(Side side, const std::string& directory) {
    // The trailing separator is an invariant that open relies on when it strips one character to
    // go up.
    m_panes[side].directory = WithTrailingSeparator(directory);
    fill(side);
}

void MailboxesWindow::refresh() {
    for (Side side : {Left, Right}) {
        // A list whose folder is gone returns to the data directory.
        if (!IsDirectory(m_panes[side].directory))
            m_panes[side].directory = dataDirectory();
        fill(side);
    }
}

void MailboxesWindow::fill(Side side) {
    Pane& pane = m_panes[side];
    pane.list->clear();
    // Decides whether row 0 is "..", and every row-to-entry conversion depends on it, so it must
    // be set in the same pass that refills the rows and entries.
    pane.hasParent = NormalizePath(pane.directory) != NormalizePath(dataDirectory());
    std::optional<std::string> folder = MapFileToName(pane.directory, PathKind::Folder);
    // The folder's mapped name is used only below the top directory and only if one was found;
    // otherwise the label is the last part of the data directory's path.
    pane.label->setText(
        ToQt(pane.hasParent && folder ? *folder : FileNameOf(NormalizePath(dataDirectory()))));
    if (pane.hasParent)
        pane.list->addItem(QString::fromLatin1(kParent));
    // Rows are added in exactly the order of this vector; sorting or filtering one without the
    // other would make clicks act on the wrong entry.
    pane.entries = ReadMap(pane.directory);
    for (const MapEntry& entry : pane.entries) {
        QString text = ToQt(entry.name);
        if (entry.type == EntryType::Folder)
            text += QStringLiteral("/");
        pane.list->addItem(text);
    }
}

void MailboxesWindow::open(Side side, int row) {
    Pane& pane = m_panes[side];
    if (pane.hasParent && row == 0) {
        std::string path = pane.directory;
        // Drops the trailing separator so that DirectoryOf sees the folder itself as the last
        // component: "top/Work/" becomes "top/Work", whose directory is the parent.
        path.pop_back();
        showDirectory(side, DirectoryOf(path));
        return;
    }
    int index = row - (pane.hasParent ? 1 : 0);
    if (index < 0 || index >= static_cast<int>(pane.entries.size()))
        return;
    const MapEntry& entry = pane.entries[static_cast<std::size_t>(index)];
    if (entry.type == EntryType::Folder) {
        // The entry refers into the vector that showDirectory refills, so it must not be used
        // after this call.
        showDirectory(side, FolderDirectory(pane.directory, entry));
        return;
    }
    // A copy: opening may rescan the tree and refill the list.
    const std::string directory = pane.directory;
    const std::string name = entry.name;
    (void)OpenNamedMailbox(directory, name);
}

// Returns copies in row order, leaving out "..", so callers can loop over them while the lists are
// refilled.
std::vector<MapEntry> MailboxesWindow::selectedEntries(Side side) const {
    const Pane& pane = m_panes[side];
    std::vector<MapEntry> selected;
    for (int row = 0; row < pane.list->count(); ++row) {
        if (!pane.list->item(row)->isSelected())
            continue;
        int index = row - (pane.hasParent ? 1 : 0);
        if (index >= 0 && index < static_cast<int>(pane.entries.size())) {
            selected.push_back(pane.entries[static_cast<std::size_t>(index)]);
        }
    }
    return selected;
}

void MailboxesWindow::moveSelected(Side from) {
    Side to = from == Left ? Right : Left;
    // With both lists on the same directory there is nowhere to move to, so nothing is touched.
    if (NormalizePath(m_panes[from].directory) == NormalizePath(m_panes[to].directory))
        return;
    for (const MapEntry& entry : selectedEntries(from)) {
        if (entry.type != EntryType::Mailbox)
            continue;  // folders and In, Out, Trash stay
        (void)MoveMailbox(m_panes[from].directory, m_panes[to].directory, entry.name);
    }
    RebuildMailboxMenus();
    refresh();
}

void MailboxesWindow::removeSelected() {
    // Copied because the question below is asked in mid-loop, and a refresh meanwhile could change
    // the pane's directory.
    const std::string directory = m_panes[m_lastUsed].directory;
    bool askEach = true;
    for (const MapEntry& entry : selectedEntries(m_lastUsed)) {
        if (entry.type == EntryType::System)
            continue;
        if (askEach) {
            // The wording depends on whether the entry is empty, so the user is told before
            // contents are lost.
            std::string question = IsEntryEmpty(directory, entry)
                                       ? FormatString(Str::RemoveS, entry.name.c_str())
                                       : FormatString(Str::HasStuffInIt, entry.name.c_str());
            int answer = Alert(question, GetString(Str::Cancel), GetString(Str::RemoveAll),
                               GetString(Str::RemoveIt));
            // Answers follow the button order: 1 stops the loop but leaves earlier removals done,
            // 2 removes this entry and the rest without asking again, and any other answer removes
            // just this one.
            if (answer == 1)
                break;
            if (answer == 2)
                askEach = false;
        }
        // The name leaves the map only after the removal reports 0, so an entry that could not be
        // removed stays listed.
        if (RemoveMailboxOrFolder(directory, entry.name, entry.type) == 0) {
            (void)RemoveMapping(directory, entry.name);
        }
    }
    RebuildMailboxMenus();
    refresh();
}

void MailboxesWindow::renameSelected() {
    std::vector<MapEntry> selected = selectedEntries(m_lastUsed);
    // Exactly one entry must be selected; a selected ".." does not count, since selectedEntries
    // skips it.
    if (selected.size() != 1 || selected[0].type == EntryType::System)
        return;
    RenameDialog dialog(m_panes[m_lastUsed].directory, selected[0].name, this);
    if (dialog.exec() == QDialog::Accepted)
        RebuildMailboxMenus();
    // The lists are read again even after a cancelled dialog, while the menus are rebuilt only
    // after an accepted one.
    refresh();
}

void MailboxesWindow::createInLastUsed() {
    (void)RunNewMailboxCommand(this, m_panes[m_lastUsed].directory, MenuKind::Mailbox);
    // The command's result is ignored, so the menus and lists are rebuilt whether or not something
    // was created.
    RebuildMailboxMenus();
    refresh();
}

}  // namespace nollex::ui
