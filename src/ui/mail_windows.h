#pragma once
// Wiring the mailbox and reading windows into the program: the Mailbox
// menu's commands (In, Out, Trash and every mailbox of the tree), Select
// All, the Sort menu and the priority keys for these windows, opening In
// after a mail check, and the store's redraw and close requests.

#include <cstdint>
#include <string>

namespace nollex {
struct Mailbox;
}

namespace nollex::ui {

class MainWindow;

// The main window of the windowed front end, or none (console, some tests).
[[nodiscard]] MainWindow* CurrentMainWindow();

// Registers the commands and plugs the hooks in (before StartUp).
void InstallMailWindows();
// Opens (or brings up) the window of the mailbox `name` in `directory`.
// False after an alert when it cannot be opened.
bool OpenNamedMailbox(const std::string& directory, const std::string& name);
// After a mail check: In's window with the first of the unread messages at
// its end selected and scrolled into view.
void OpenInMailbox(Mailbox& in);
// Ctrl+1 to Ctrl+5 on a mailbox or reading window.
void SetPriorityFromKey(int priority);
// The Select All and Sort items follow the front window's kind.
void UpdateMailWindowCommands();

}  // namespace nollex::ui
