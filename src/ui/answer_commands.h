#pragma once
// Answering mail and the address book from the windows: Reply (and Reply to
// All), Forward, Redirect and Send Again on the front window's messages;
// the recipient submenus (Insert Recipient, New Message To, Reply To,
// Forward To, Redirect To, Remove Recipient) and Add as Recipient; Finish
// Nickname and Paste As Quotation in the focused field.

namespace nollex::ui {

// Registers the commands and plugs the menu rebuild in.
void InstallAnswerCommands();
// The commands follow the front window and the focused field.
void UpdateAnswerCommands();

}  // namespace nollex::ui
