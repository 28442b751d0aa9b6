#include "app/hooks.h"

#include "check/mail_check.h"
#include "core/app.h"
#include "core/commands.h"
#include "message/composition.h"
#include "net/net_commands.h"
#include "net/trace_log.h"
#include "send/send_queue.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "ui/composition_commands.h"
#include "ui/find_window.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_menus.h"
#include "ui/mailboxes_window.h"
#include "ui/main_window.h"
#include "ui/new_mailbox_dialog.h"
#include "ui/ph_window.h"

namespace nollex::app {

void InstallSubsystemHooks() {
    AppHooks& hooks = appHooks();
    hooks.openTraceLog = [] { (void)OpenTraceLog(); };
    hooks.closeTraceLog = [] { CloseTraceLog(); };
    // The store first: the windows chain their work onto its hooks.
    InstallStoreHooks();
    InstallMailboxTreeHooks();
    InstallNetCommands();
    InstallMailCheckHooks();
    RegisterCommand(Command::CheckMail, [](bool shift, int) { CheckMailCommand(shift); });
    InstallCompositionHooks();
    InstallSendHooks();
    popHooks().sendThroughPop = [] { return SendThroughPop().status > 0; };
}

void InstallWindowHooks() {
    ui::InstallMailWindows();
    ui::InstallFindWindows();
    ui::InstallPhWindow();
    ui::InstallMailboxMenus();
    ui::InstallCompositionWindows();
}

void InstallWindowCommands() {
    ui::MainWindow* main = ui::CurrentMainWindow();
    ui::RegisterMailboxTreeCommands(main, [] {
        ui::MainWindow* window = ui::CurrentMainWindow();
        if (!window)
            return;
        for (ui::DocumentWindow* document : window->documentWindows()) {
            if (auto* mailboxes = qobject_cast<ui::MailboxesWindow*>(document)) {
                window->bringToFront(mailboxes);
                return;
            }
        }
        window->addDocumentWindow(new ui::MailboxesWindow);
    });
}

}  // namespace nollex::app
