/*
 * Turns the mailbox tree into entries for the Mailbox and Transfer menus and turns an entry's
 * value back into a mailbox or folder. While entries are built, AddMenuEntries appends to two
 * tables shared by both menus, and each value encodes a position in one of them.
 * RebuildMailboxMenus therefore clears both tables and builds both menus in one go;
 * MailboxMenuTarget and NewMailboxTarget decode against the tables of the last build.
 */
#include "ui/mailbox_menus.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/strings.h"
#include "store/mailbox_tree.h"
#include "store/store_commands.h"

namespace nollex::ui {

std::string MailboxMenuLabel(std::string_view name, MenuKind kind) {
    std::string label;
    for (char c : name) {
        // A menu reads a single '&' as the mark of a shortcut letter, so "A&B" becomes "A&&B".
        label += c;
        if (c == '&')
            label += '&';
    }
    if (kind == MenuKind::Mailbox)
        return label;
    // "-> %s" filled by hand: a name is bytes, and a formatted C string
    // would end at a NUL in it.
    std::string format = GetString(Str::TransferToS);
    std::size_t slot = format.find("%s");
    // Without a slot the name is appended, so it shows even if the string has lost its "%s".
    if (slot == std::string::npos)
        return format + label;
    return format.substr(0, slot) + label + format.substr(slot + 2);
}

namespace {

std::vector<MenuTarget> g_menuTargets;   // value - 1 of a mailbox item
std::vector<std::string> g_menuFolders;  // slot - 1 of a folder's "New..." item

std::string WithoutMnemonic(std::string_view label) {
    std::string plain;
    for (char c : label) {
        if (c != '&')
            plain += c;
    }
    return plain;
}

// Goes depth first and keeps the tree's order, filling the two tables as it goes.
void AddMenuEntries(const std::vector<MailboxMenuNode>& nodes, MenuKind kind,
                    std::vector<MenuEntry>& out) {
    for (const MailboxMenuNode& node : nodes) {
        MenuEntry entry;
        if (node.type == EntryType::Folder) {
            entry.name = node.name;
            entry.folder = true;
            std::string folder = FolderDirectory(node.directory, {node.name, node.file, node.type});
            g_menuFolders.push_back(folder);
            MenuEntry create;
            create.name = WithoutMnemonic(GetString(Str::MenuNew));
            create.command = Command::NewMailbox;
            // The low two bits tell the menu and the rest the folder's place, counted from 1. The
            // third folder, in the Transfer menu, gets 2 + 4 * 3 = 14. This must come after the
            // push and before the recursion, which adds the subfolders and changes the size.
            create.value =
                (kind == MenuKind::Mailbox ? 1 : 2) + 4 * static_cast<int>(g_menuFolders.size());
            entry.children.push_back(std::move(create));
            AddMenuEntries(node.children, kind, entry.children);
        } else {
            std::string label = GetString(Str::TransferToS);
            std::size_t slot = label.find("%s");
            entry.name = kind == MenuKind::Transfer && slot != std::string::npos
                             ? label.substr(0, slot) + node.name + label.substr(slot + 2)
                             : node.name;
            entry.command =
                kind == MenuKind::Mailbox ? Command::MailboxMenu : Command::TransferMenu;
            g_menuTargets.push_back({node.directory, node.name});
            // Taken after the push, so the first mailbox has value 1 and 0 stands for none.
            entry.value = static_cast<int>(g_menuTargets.size());
        }
        out.push_back(std::move(entry));
    }
}

}  // namespace

std::vector<MenuEntry> MailboxMenuEntries(MenuKind kind) {
    std::vector<MenuEntry> entries;
    AddMenuEntries(MailboxMenuTree(), kind, entries);
    return entries;
}

void RebuildMailboxMenus() {
    // Cleared once for both menus, not between them: with five mailboxes in the tree, the Mailbox
    // menu takes values 1 to 5 and the Transfer menu 6 to 10.
    g_menuTargets.clear();
    g_menuFolders.clear();
    frontEnd().setMenuEntries(Command::MailboxMenu, MailboxMenuEntries(MenuKind::Mailbox));
    frontEnd().setMenuEntries(Command::TransferMenu, MailboxMenuEntries(MenuKind::Transfer));
    appState().mailboxTreeChanged = false;
}

std::optional<MenuTarget> MailboxMenuTarget(int value) {
    if (value < 1 || static_cast<std::size_t>(value) > g_menuTargets.size())
        return std::nullopt;
    // Returned as a copy, so the target outlives a menu rebuild that happens while the mailbox is
    // being opened.
    return g_menuTargets[static_cast<std::size_t>(value - 1)];
}

NewMailboxRequest NewMailboxTarget(int value) {
    NewMailboxRequest request{dataDirectory(),
                              (value & 3) == 2 ? MenuKind::Transfer : MenuKind::Mailbox};
    // 14 gives slot 3 and, from its low bits, the Transfer menu. The fixed items' 1 and 2 give
    // slot 0 and keep the data directory, as does a slot beyond the table.
    int slot = value / 4;
    if (slot >= 1 && static_cast<std::size_t>(slot) <= g_menuFolders.size()) {
        request.directory = g_menuFolders[static_cast<std::size_t>(slot - 1)];
    }
    return request;
}

void InstallMailboxMenus() {
    appHooks().rebuildMailboxMenus = [] { RebuildMailboxMenus(); };
    RegisterCommand(Command::CompactMailboxes,
                    [](bool, int) { (void)CompactAll(dataDirectory()); });
}

}  // namespace nollex::ui
