#pragma once
// The Mailbox and Transfer menus drawn from the mailbox tree: their items
// after the fixed ones, and the way back from an item's value to its mailbox
// or folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/front_end.h"

namespace nollex::ui {

// A menu label that shows the name literally (ampersands doubled);
// the Transfer menu's "-> %s" form with `transfer`.
enum class MenuKind { Mailbox, Transfer };
[[nodiscard]] std::string MailboxMenuLabel(std::string_view name, MenuKind kind);

// The Mailbox and Transfer menus' items after their fixed ones, for
// FrontEnd::setMenuEntries. A mailbox item runs its menu's command
// (Command::MailboxMenu or Command::TransferMenu) with a value that
// MailboxMenuTarget turns back into the mailbox; each folder's submenu begins
// with "New..." running Command::NewMailbox with a value that
// NewMailboxTarget reads (1 and 2, as the fixed items carry, mean the data
// directory from the Mailbox and the Transfer menu).
struct MenuTarget {
    std::string directory;  // ending in '/'
    std::string name;
};
[[nodiscard]] std::vector<MenuEntry> MailboxMenuEntries(MenuKind kind);
// Rebuilds both menus through the front end and clears mailboxTreeChanged.
void RebuildMailboxMenus();
[[nodiscard]] std::optional<MenuTarget> MailboxMenuTarget(int value);
struct NewMailboxRequest {
    std::string directory;  // where the new mailbox goes, ending in '/'
    MenuKind from = MenuKind::Mailbox;
};
[[nodiscard]] NewMailboxRequest NewMailboxTarget(int value);

// Makes the Compact Mailboxes command run the store's whole-tree compaction
// and the life cycle's menu rebuild call RebuildMailboxMenus.
void InstallMailboxMenus();

}  // namespace nollex::ui
