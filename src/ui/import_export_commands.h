#pragma once
// File > Import Mail... and Mailbox > Export...: the window's side of
// bringing mail in from mbox files and Maildirs and writing it out again
// (store/import_export.h does the work).

namespace nollex::ui {

// Registers the two commands; Export follows the front mailbox window.
void InstallImportExportCommands();

}  // namespace nollex::ui
