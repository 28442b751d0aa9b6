/*
 * Connects the outgoing mail commands and hooks to composition windows and to the Out mailbox.
 * Sending and Change Queueing act on a composition window in front, or else on the selection of a
 * front list that shows Out; UpdateCompositionCommands tests the same two cases, so menu and
 * handlers agree. The hooks go the other way: they start from a composition or summary, look up
 * its open window and do nothing when there is none. InstallCompositionWindows ties all this
 * together at start-up.
 */
#include "ui/composition_commands.h"

#include <type_traits>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/front_end.h"
#include "message/composition.h"
#include "store/mailbox.h"
#include "store/mailbox_view.h"
#include "ui/change_queueing_dialog.h"
#include "ui/composition_window.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/reading_window.h"

namespace nollex::ui {

namespace {

// Null when there is no main window or no front window; the callers' casts pass null on.
DocumentWindow* FrontWindow() {
    MainWindow* main = CurrentMainWindow();
    return main ? main->frontWindow() : nullptr;
}

// The Out mailbox of a front mailbox window with a selection, or none.
MailboxPtr FrontOutSelection() {
    // The window's kind tells whether the list has a selection, so an Out list with nothing
    // selected gives null like any other window.
    auto* list = qobject_cast<MailboxWindow*>(FrontWindow());
    if (!list || list->kind() != KindMailboxWithSelection)
        return nullptr;
    MailboxPtr mailbox = list->mailbox();
    return mailbox && mailbox->type == MailboxType::Out ? mailbox : nullptr;
}

// Makes one hook out of two, the earlier one running first. type_identity_t keeps the second
// parameter out of template deduction: Args come from the hook alone, and a plain lambda can be
// passed as `next`.
template <typename... Args>
std::function<void(Args...)> Chain(std::function<void(Args...)> previous,
                                   std::type_identity_t<std::function<void(Args...)>> next) {
    // An empty std::function throws when called, so an unset hook is replaced instead of wrapped.
    if (!previous)
        return next;
    return [previous, next](Args... args) {
        previous(args...);
        next(args...);
    };
}

void SendImmediatelyCommand(bool shift) {
    if (auto* composition = qobject_cast<CompositionWindow*>(FrontWindow())) {
        composition->queue(shift);
    } else if (MailboxPtr out = FrontOutSelection()) {
        // Asked again here because the selection may have changed since the menu was last updated.
        if (SelectionAllowsQueueing(*out))
            QueueSelectedMessages(*out, shift);
    }
}

void ChangeQueueingCommand(bool shift) {
    if (auto* composition = qobject_cast<CompositionWindow*>(FrontWindow())) {
        composition->changeQueueing(shift);
        return;
    }
    MailboxPtr out = FrontOutSelection();
    if (!out || !SelectionAllowsQueueing(*out))
        return;
    // The list is fixed before the dialog runs its event loop, so the choice applies to the
    // messages that were selected when it opened.
    std::vector<SummaryPtr> selected;
    for (const SummaryPtr& summary : out->summaries) {
        if (summary->selected)
            selected.push_back(summary);
    }
    if (selected.empty())
        return;
    // The fields start at the first selected message's send-at time.
    ChangeQueueingDialog dialog(InitialQueueTime(*selected.front(), Now()),
                                DefaultQueueChoice(shift), CurrentMainWindow());
    if (dialog.exec() != QDialog::Accepted)
        return;
    ChangeQueueing(selected, dialog.choice(), dialog.chosenTime());
}

void SaveCommand(bool shift) {
    MainWindow* main = CurrentMainWindow();
    if (!main)
        return;
    if (!shift) {
        if (DocumentWindow* front = main->frontWindow(); front && front->modified())
            (void)front->saveDocument();
        return;
    }
    // With Shift, every modified window, front first.
    for (DocumentWindow* window : main->documentWindows()) {
        // The result is dropped, so a window that could not be saved does not keep the others from
        // being saved.
        if (window->modified())
            (void)window->saveDocument();
    }
}

}  // namespace

void UpdateCompositionCommands() {
    DocumentWindow* front = FrontWindow();
    // Both start off. A selection in Out can turn on queueing but not attaching, which needs a
    // composition window to work on.
    bool queueing = false;
    bool attaching = false;
    if (auto* composition = qobject_cast<CompositionWindow*>(front)) {
        // A message already sent can be read, not sent again from its window.
        queueing = !composition->readOnly();
        attaching = !composition->readOnly();
    } else if (MailboxPtr out = FrontOutSelection()) {
        queueing = SelectionAllowsQueueing(*out);
    }
    FrontEnd& ui = frontEnd();
    ui.setCommandEnabled(Command::SendImmediately, queueing);
    ui.setCommandEnabled(Command::ChangeQueueing, queueing);
    ui.setCommandEnabled(Command::AttachDocument, attaching);
    ui.setCommandEnabled(Command::SendQueuedMessages, (appState().queueFlags & QueueDueNow) != 0);
    // Any modified window enables Save, not just the front one, because with Shift the command
    // saves them all.
    bool modified = false;
    if (MainWindow* main = CurrentMainWindow()) {
        for (DocumentWindow* window : main->documentWindows())
            modified = modified || window->modified();
    }
    ui.setCommandEnabled(Command::Save, modified);
    // The Send/Queue buttons follow ImmediateSend, which the Switches dialog changes.
    for (CompositionWindow* composition : CompositionWindows())
        composition->refreshSendButton();
}

// Meant to run once: a second run would chain the update rules and the store hooks again, and each
// would then be called twice.
void InstallCompositionWindows() {
    compositionOpener() = OpenCompositionWindow;

    RegisterCommand(Command::NewMessage, [](bool, int) { (void)OpenNewComposition({}); });
    RegisterCommand(Command::SendImmediately,
                    [](bool shift, int) { SendImmediatelyCommand(shift); });
    RegisterCommand(Command::ChangeQueueing, [](bool shift, int) { ChangeQueueingCommand(shift); });
    RegisterCommand(Command::AttachDocument, [](bool, int) {
        if (auto* composition = qobject_cast<CompositionWindow*>(FrontWindow()))
            composition->chooseAttachments();
    });
    RegisterCommand(Command::Save, [](bool shift, int) { SaveCommand(shift); });
    // Send Queued Messages is the send run's own command, which refuses to
    // start inside a running check or send; its key only asks the main loop
    // to send at its next idle pass (the main window handles that).

    AppHooks& app = appHooks();
    app.updateCommandStates = Chain(app.updateCommandStates, UpdateCompositionCommands);

    // These hooks are assigned, not chained, so whatever they held before is replaced.
    CompositionHooks& hooks = compositionHooks();
    hooks.closeWindow = [](Composition& composition) {
        if (CompositionWindow* window = FindCompositionWindow(composition.window))
            window->closeWithoutAsking();
    };
    hooks.openWindow = [](const SummaryPtr& summary) {
        if (summary)
            (void)OpenCompositionWindow(*summary, false);
    };
    hooks.refreshWindow = [](Composition& composition) {
        if (CompositionWindow* window = FindCompositionWindow(composition.window))
            window->refresh();
    };

    // Chained, so that handlers set earlier still hear of the change. A summary without an open
    // composition window is passed over.
    StoreHooks& store = storeHooks();
    store.summaryChanged = Chain(store.summaryChanged, [](Summary& summary) {
        if (CompositionWindow* window = FindCompositionWindow(summary))
            window->showTitle();
    });
    store.priorityChanged = Chain(store.priorityChanged, [](Summary& summary) {
        if (CompositionWindow* window = FindCompositionWindow(summary))
            window->showPriority();
    });
}

}  // namespace nollex::ui
