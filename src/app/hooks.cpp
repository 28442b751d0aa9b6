/*
 * Fills the hook tables of the core, the mail check, sending and the mailbox tree with functions
 * of other subsystems, which ties them together at run time. RunBatch calls it after the
 * directories are set up and before it uses the scanMailboxTree hook.
 */
#include "app/hooks.h"

#include "check/mail_check.h"
#include "core/app.h"
#include "core/commands.h"
#include "filters/filters.h"
#include "message/composition.h"
#include "message/outgoing_copy.h"
#include "net/dialup_connection.h"
#include "net/net_commands.h"
#include "net/trace_log.h"
#include "nicknames/expansion.h"
#include "nicknames/nicknames.h"
#include "send/send_queue.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"

namespace nollex::app {

void InstallSubsystemHooks() {
    AppHooks& hooks = appHooks();
    hooks.openTraceLog = [] { (void)OpenTraceLog(); };
    hooks.closeTraceLog = [] { CloseTraceLog(); };
    // The store first: the windows chain their work onto its hooks.
    InstallStoreHooks();
    InstallMailboxTreeHooks();
    InstallNetCommands();
    InstallDialupLink();
    InstallMailCheckHooks();
    // The shift state is passed on; the second argument is not used.
    RegisterCommand(Command::CheckMail, [](bool shift, int) { CheckMailCommand(shift); });
    InstallCompositionHooks();
    InstallOutgoingCopyHook();
    InstallSendHooks();
    // Reduces the result to yes or no: a status of zero or below counts as not sent.
    popHooks().sendThroughPop = [] { return SendThroughPop().status > 0; };
    popHooks().filterIncoming = FilterIncomingMail;
    sendHooks().beginFilterPass = BeginOutgoingFilters;
    sendHooks().filterOutgoing = FilterSentMessage;
    sendHooks().endFilterPass = EndOutgoingFilters;
    mailboxTreeHooks().mailboxMoved = RenameFilterDestination;
    InstallNicknameHooks();
    // The database is fetched at each expansion, not once at installation.
    sendHooks().expandNicknames = [](std::string_view field) {
        return ExpandNicknames(field, nicknameDatabase());
    };
}

}  // namespace nollex::app
