#pragma once
// The filing commands of the windows: the Transfer menu (Shift copies),
// Delete, Undo Transfer, Empty Trash, and messages dragged from a mailbox
// window onto another mailbox window or a mailbox of the Mailboxes window.
// The work is the store's (store/transfer.h); this file picks the messages
// from the front window and keeps the windows up to date.

#include <string>

class QMimeData;

namespace nollex::ui {

// The front window's messages (a mailbox window's selection, or a reading
// or composition window's message) to the mailbox `name` of `directory`.
void TransferFromFrontWindow(const std::string& directory, const std::string& name, bool copy);

// Drag and drop: the format of dragged messages, whether data holds some,
// and the drop itself (the source mailbox's selection moved or copied).
[[nodiscard]] const char* MessageDragFormat();
[[nodiscard]] bool HoldsDraggedMessages(const QMimeData* data);
bool DropMessages(const QMimeData* data, const std::string& directory, const std::string& name,
                  bool copy);

// Registers the commands, the store's window hooks and the menu states.
void InstallTransferCommands();

}  // namespace nollex::ui
