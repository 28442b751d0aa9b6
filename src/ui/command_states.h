#pragma once
// The command set's last word on which menu items are enabled: the rules by
// the kind of the front window, the Edit items that follow the focused text
// field, and the rule that an item whose command nothing carries out (its
// feature is not part of this build) is always grayed. Also the commands
// that act on the focused text field.

#include <string>

class QWidget;

namespace nollex::ui {

// Runs after every other part's rules (it is chained last).
void UpdateShellCommands();

// The text field the edit commands act on: the focus widget when it is a
// line edit or plain-text edit inside the main window's front window (or
// in a dialog); none otherwise.
[[nodiscard]] QWidget* FocusedTextField();

// The quoting of Paste As Quotation: ">" before every line, and before the
// piece after the last line feed even when it is empty.
[[nodiscard]] std::string QuoteForPaste(const std::string& text);

// Undo, Cut, Copy, Paste, Paste As Quotation, Clear, Show Insertion Point
// and Wrap Selection on the focused field.
void UndoFocusedField();
void InstallEditCommands();

}  // namespace nollex::ui
