/*
 * Connects the Qt windows to the rest of the program in three steps, which RunWindowed takes in
 * order. The hooks go in before StartUp, the mailbox tree command and the first-start
 * configuration offer follow only once StartUp has succeeded, and mailto: links from the command
 * line are opened last, before the main loop runs.
 */
#include "app/hooks.h"
#include "message/mailto.h"
#include "ui/answer_commands.h"
#include "ui/command_states.h"
#include "ui/composition_commands.h"
#include "ui/composition_window.h"
#include "ui/filter_windows.h"
#include "ui/filters_window.h"
#include "ui/find_window.h"
#include "ui/help_window.h"
#include "ui/import_export_commands.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_menus.h"
#include "ui/mailboxes_window.h"
#include "ui/main_window.h"
#include "ui/new_mailbox_dialog.h"
#include "ui/nicknames_window.h"
#include "ui/ph_window.h"
#include "ui/print_commands.h"
#include "ui/save_as.h"
#include "ui/screen_font.h"
#include "ui/settings_dialogs.h"
#include "ui/text_window.h"
#include "ui/transfer_commands.h"
#include "ui/window_restore.h"

namespace nollex::app {

void InstallWindowHooks() {
    ui::InstallScreenFont();
    ui::InstallMailWindows();
    ui::InstallFindWindows();
    ui::InstallPhWindow();
    ui::InstallMailboxMenus();
    ui::InstallCompositionWindows();
    ui::InstallAnswerCommands();
    ui::InstallSettingsDialogs();
    ui::InstallTransferCommands();
    ui::InstallFilterWindows();
    ui::InstallFiltersWindow();
    ui::InstallNicknamesWindow();
    ui::InstallTextWindows();
    ui::InstallSaveAs();
    ui::InstallPrintCommands();
    ui::InstallImportExportCommands();
    ui::InstallHelp();
    ui::InstallWindowRestore();
    // Last: its rules have the last word on the menu states.
    ui::InstallEditCommands();
}

void InstallWindowCommands() {
    ui::MainWindow* main = ui::CurrentMainWindow();
    // The callback looks the main window up again on each call instead of capturing `main`, so it
    // holds no pointer that could outlive the window.
    ui::RegisterMailboxTreeCommands(main, [] {
        ui::MainWindow* window = ui::CurrentMainWindow();
        if (!window)
            return;
        // The first mailboxes window found is raised and ends the search; a new one is created
        // only when none is in the list.
        for (ui::DocumentWindow* document : window->documentWindows()) {
            if (auto* mailboxes = qobject_cast<ui::MailboxesWindow*>(document)) {
                window->bringToFront(mailboxes);
                return;
            }
        }
        window->addDocumentWindow(new ui::MailboxesWindow);
    });
    ui::OfferConfigurationOnFirstStart();
}

void OpenMailtoArguments(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        // A URL that does not parse is skipped and the result of opening is ignored, so one bad
        // link does not stop those after it.
        if (std::optional<CompositionFields> fields = ParseMailtoUrl(url))
            (void)ui::OpenNewComposition(*fields);
    }
}

}  // namespace nollex::app
