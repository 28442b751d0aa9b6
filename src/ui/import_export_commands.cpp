/*
 * Puts file dialogs and alerts in front of the store's ImportMail and ExportMailbox. Import asks
 * for the kind of source, then for a path, and rebuilds the mailbox menus afterwards; export works
 * on the mailbox of the front mailbox window. InstallImportExportCommands registers both commands
 * and appends the enabling of Export to the shared updateCommandStates hook, so that hook must run
 * for the menu item to follow the front window.
 */
#include "ui/import_export_commands.h"

#include <QFileDialog>

#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/strings.h"
#include "store/import_export.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

MailboxWindow* FrontMailboxWindow() {
    // Null both without a main window and when the front window is of another kind or there is
    // none.
    MainWindow* main = CurrentMainWindow();
    return main ? qobject_cast<MailboxWindow*>(main->frontWindow()) : nullptr;
}

// File > Import Mail...: an mbox file, or (the second button) a Maildir or
// a directory tree of them.
void ImportMailCommand() {
    MainWindow* main = CurrentMainWindow();
    // The result counts the buttons in the order their labels are passed: 2 is the directory
    // button and 3 the file button. Any other result opens no dialog and leaves `chosen` empty.
    const int kind = Alert(GetString(Str::ImportWhatKind), GetString(Str::Cancel),
                           GetString(Str::ImportDirectoryButton), GetString(Str::ImportFileButton));
    QString chosen;
    if (kind == 3)
        chosen = QFileDialog::getOpenFileName(main, QtString(Id(Str::ImportChooseTitle)));
    else if (kind == 2)
        chosen = QFileDialog::getExistingDirectory(main, QtString(Id(Str::ImportChooseDirectory)));
    // A cancelled file dialog ends here too, since it returns an empty string.
    if (chosen.isEmpty())
        return;
    ImportTotals totals;
    const int result = ImportMail(FromQt(chosen), ImportOptions{}, totals);
    // Done whatever ImportMail returned and before the report appears. Only a positive result is
    // reported here.
    appState().mailboxTreeChanged = true;
    if (appHooks().rebuildMailboxMenus)
        appHooks().rebuildMailboxMenus();
    if (result > 0) {
        (void)Alert(
            FormatString(Str::ImportReport, totals.messages, totals.mailboxes, totals.duplicates),
            GetString(Str::OK));
    }
}

// Mailbox > Export...: the front mailbox window's mailbox, as an mbox file
// (or, when the name chosen ends in '/', a Maildir directory).
void ExportMailboxCommand() {
    MailboxWindow* list = FrontMailboxWindow();
    MailboxPtr mailbox = list ? list->mailbox() : nullptr;
    if (!mailbox)
        return;
    MainWindow* main = CurrentMainWindow();
    QFileDialog dialog(main, QtString(Id(Str::ExportChooseTitle)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(ToQt(mailbox->name + ".mbox"));
    const QString maildirFilter = QStringLiteral("Maildir (*)");
    dialog.setNameFilters({QtString(Id(Str::ExportFormatMbox)), maildirFilter});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string path = FromQt(dialog.selectedFiles().front());
    // The name filter picked in the dialog decides the format, so the comparison needs the same
    // `maildirFilter` string that was offered.
    const ExportFormat format =
        dialog.selectedNameFilter() == maildirFilter ? ExportFormat::Maildir : ExportFormat::Mboxrd;
    // The file dialog has asked before a file is written over.
    const long long written = ExportMailbox(*mailbox, format, path, ReplaceExisting::Yes);
    // Zero messages written still gives a report; a negative count gives none here.
    if (written >= 0)
        (void)Alert(FormatString(Str::ExportReport, written), GetString(Str::OK));
}

void UpdateImportExportCommands() {
    frontEnd().setCommandEnabled(Command::ExportMailbox, FrontMailboxWindow() != nullptr);
}

}  // namespace

void InstallImportExportCommands() {
    RegisterCommand(Command::ImportMail, [](bool, int) { ImportMailCommand(); });
    RegisterCommand(Command::ExportMailbox, [](bool, int) { ExportMailboxCommand(); });
    AppHooks& app = appHooks();
    // The earlier hook is copied before it is replaced and runs first, so the Export state set
    // here is the last word. Each further call of this function would add another layer.
    std::function<void()> previous = app.updateCommandStates;
    app.updateCommandStates = [previous] {
        if (previous)
            previous();
        UpdateImportExportCommands();
    };
}

}  // namespace nollex::ui
