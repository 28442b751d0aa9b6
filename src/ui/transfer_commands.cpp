/*
 * Carries out transfer, delete, undo and drop by finding the messages behind the front window or
 * the dragged data and passing them to the store. Each operation takes a BusyScope, gives up if it
 * was not acquired, and holds it until the windows are refreshed. Mailbox windows work on their
 * selection, while reading and composition windows go through TransferSingle with one summary.
 * After a transfer, Done redraws the mailboxes involved and runs the command-state hook, which
 * InstallTransferCommands extends with UpdateTransferCommands. The same installer gives the store
 * the hooks it uses to reach open windows.
 */
#include "ui/transfer_commands.h"

#include <QMimeData>
#include <functional>
#include <type_traits>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/strings.h"
#include "find/find.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "store/transfer.h"
#include "ui/command_states.h"
#include "ui/composition_window.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_menus.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/new_mailbox_dialog.h"
#include "ui/reading_window.h"

namespace nollex::ui {

namespace {

DocumentWindow* FrontWindow() {
    MainWindow* main = CurrentMainWindow();
    return main ? main->frontWindow() : nullptr;
}

// Finds the owning pointer for a raw mailbox pointer by searching the loaded mailboxes; null if it
// is not among them. Callers hold the result to keep the mailbox alive while they work with the
// raw pointer.
MailboxPtr Shared(Mailbox* mailbox) {
    if (mailbox == nullptr)
        return nullptr;
    for (const MailboxPtr& loaded : loadedMailboxes()) {
        if (loaded.get() == mailbox)
            return loaded;
    }
    return nullptr;
}

// Destructive commands wait until a running check, send or compaction is
// done: it pumps events, and the lists it walks must not change under it.
bool Refused(const BusyScope& busy) {
    if (busy.acquired())
        return false;
    ErrorAlert(GetString(Str::NetworkBusy));
    return true;
}

// Does nothing for a mailbox that has no window.
void ShowMarks(Mailbox& mailbox) {
    if (MailboxWindow* window = FindMailboxWindow(mailbox)) {
        window->refresh();
        window->showSelectionMarks();
    }
}

// Either mailbox may be null. The state hook runs last, so that menus are worked out from the
// finished transfer.
void Done(Mailbox* source, Mailbox* destination) {
    if (source)
        ShowMarks(*source);
    if (destination)
        ShowMarks(*destination);
    if (appHooks().updateCommandStates)
        appHooks().updateCommandStates();
}

// Both parts must match: a mailbox with the same name in another directory is an ordinary one.
bool IsTrash(const std::string& directory, const std::string& name) {
    return directory == dataDirectory() && name == GetString(Str::Trash);
}

void TransferSingle(Summary& summary, const std::string& directory, const std::string& name,
                    bool copy) {
    Mailbox* source = summary.mailbox;
    if (source == nullptr)
        return;
    // A message already in Trash is left alone, whether it was to be moved or copied there.
    if (IsTrash(directory, name) && source->type == MailboxType::Trash)
        return;
    // Held until the function returns, because Done still uses the raw source pointer after the
    // transfer.
    MailboxPtr keep = Shared(source);
    MailboxPtr destination = OpenMailbox(directory, name, OpenScope::Full);
    if (!destination)
        return;
    (void)TransferMessages(*source, *destination, &summary, {.copy = copy});
    Done(source, destination.get());
}

void DeleteFromFrontWindow() {
    BusyScope busy;
    if (Refused(busy))
        return;
    DocumentWindow* front = FrontWindow();
    if (auto* list = qobject_cast<MailboxWindow*>(front)) {
        if (MailboxPtr mailbox = list->mailbox()) {
            (void)DeleteMessages(*mailbox);
            Done(mailbox.get(), nullptr);
            // DeleteMessages does not hand back the Trash mailbox, so it is looked up here to
            // refresh its window, if it has one.
            if (MailboxPtr trash =
                    OpenMailbox(dataDirectory(), GetString(Str::Trash), OpenScope::LookupOnly))
                ShowMarks(*trash);
        }
    } else if (auto* reading = qobject_cast<ReadingWindow*>(front)) {
        if (SummaryPtr summary = reading->summary())
            TransferSingle(*summary, dataDirectory(), GetString(Str::Trash), false);
    } else if (auto* composition = qobject_cast<CompositionWindow*>(front)) {
        // The message needs its text in Out before it can go.
        if (!composition->composition().saved && !composition->save())
            return;
        // Read after the save above. Unlike TransferFromFrontWindow, deleting does not store later
        // changes: a composition already marked saved goes as it was last stored.
        if (SummaryPtr summary = composition->summary())
            TransferSingle(*summary, dataDirectory(), GetString(Str::Trash), false);
    }
}

void UndoInFrontWindow() {
    if (MailboxWindow::Busy())
        return;
    auto* list = qobject_cast<MailboxWindow*>(FrontWindow());
    if (!list) {
        // This comes before the BusyScope, so undo in a text field is not refused because of a
        // running check.
        UndoFocusedField();  // elsewhere Undo is the text field's
        return;
    }
    MailboxPtr mailbox = list->mailbox();
    if (!mailbox)
        return;
    BusyScope busy;
    if (Refused(busy))
        return;
    // undoTo is preferred and undoFrom is the fallback. The pointer is read and its owner held
    // before the undo, so that Done can refresh that mailbox afterwards.
    Mailbox* other = mailbox->undoTo ? mailbox->undoTo : mailbox->undoFrom;
    MailboxPtr keep = Shared(other);
    // If no message went back, nothing is redrawn.
    if (UndoTransfer(*mailbox) > 0)
        Done(mailbox.get(), keep.get());
}

void EmptyTrashCommand() {
    BusyScope busy;
    if (Refused(busy))
        return;
    (void)EmptyTrash();
    if (MailboxPtr trash =
            OpenMailbox(dataDirectory(), GetString(Str::Trash), OpenScope::LookupOnly))
        ShowMarks(*trash);
}

// Runs through the updateCommandStates hook and works everything out afresh from the front window,
// which may be absent.
void UpdateTransferCommands() {
    DocumentWindow* front = FrontWindow();
    int kind = front ? front->kind() : KindNone;
    bool withMessage =
        kind == KindMailboxWithSelection || kind == KindReading || kind == KindComposition;
    FrontEnd& ui = frontEnd();
    ui.setCommandEnabled(Command::TransferMenu, withMessage);
    ui.setCommandEnabled(Command::Delete, withMessage);
    MainWindow* main = CurrentMainWindow();
    auto* list = qobject_cast<MailboxWindow*>(front);
    MailboxPtr mailbox = list ? list->mailbox() : nullptr;
    bool canUndo = mailbox && CanUndoTransfer(*mailbox);
    // The label is set on every run, so the plain Undo text returns once there is no transfer to
    // undo.
    if (main)
        main->setCommandLabel(Command::Undo,
                              canUndo ? UndoTransferLabel(*mailbox) : GetString(Str::MenuUndo));
    // For other front windows the state of Undo is left as it is, since there it belongs to the
    // text field.
    if (list)
        ui.setCommandEnabled(Command::Undo, canUndo);
}

// The data under this format is only the path by which FindLoadedMailbox finds the source mailbox.
// The messages themselves are not in it: DropMessages takes what is selected there at the time of
// the drop.
constexpr char kDragFormat[] = "application/x-nollex-messages";

}  // namespace

void TransferFromFrontWindow(const std::string& directory, const std::string& name, bool copy) {
    BusyScope busy;
    if (Refused(busy))
        return;
    DocumentWindow* front = FrontWindow();
    const bool toTrash = IsTrash(directory, name);
    if (auto* list = qobject_cast<MailboxWindow*>(front)) {
        MailboxPtr mailbox = list->mailbox();
        if (!mailbox)
            return;
        // Trash to Trash is ignored for moves and copies alike, as in TransferSingle.
        if (toTrash && mailbox->type == MailboxType::Trash)
            return;
        // Moving a selection to Trash is the same as deleting it and takes the same store call; a
        // copy to Trash goes on to the ordinary transfer below.
        if (toTrash && !copy) {
            (void)DeleteMessages(*mailbox);
            Done(mailbox.get(), nullptr);
            return;
        }
        MailboxPtr destination = OpenMailbox(directory, name, OpenScope::Full);
        if (!destination)
            return;
        (void)TransferMessages(*mailbox, *destination, nullptr, {.copy = copy});
        Done(mailbox.get(), destination.get());
    } else if (auto* reading = qobject_cast<ReadingWindow*>(front)) {
        if (SummaryPtr summary = reading->summary())
            TransferSingle(*summary, directory, name, copy);
    } else if (auto* composition = qobject_cast<CompositionWindow*>(front)) {
        // The composition is stored first, so that what moves is what the
        // window shows.
        if ((composition->composition().changed || !composition->composition().saved) &&
            !composition->save())
            return;
        if (SummaryPtr summary = composition->summary())
            TransferSingle(*summary, directory, name, copy);
    }
}

const char* MessageDragFormat() {
    return kDragFormat;
}

bool HoldsDraggedMessages(const QMimeData* data) {
    return data != nullptr && data->hasFormat(QString::fromLatin1(kDragFormat));
}

// True only if the outcome counts at least one message as moved. Foreign data, a source that is no
// longer loaded, a busy program, a destination that does not open and a drop onto the source
// itself all give false.
bool DropMessages(const QMimeData* data, const std::string& directory, const std::string& name,
                  bool copy) {
    if (!HoldsDraggedMessages(data))
        return false;
    const QByteArray tocPath = data->data(QString::fromLatin1(kDragFormat));
    MailboxPtr source = FindLoadedMailbox(std::string(tocPath.constData(), tocPath.size()));
    if (!source)
        return false;
    BusyScope busy;
    if (Refused(busy))
        return false;
    MailboxPtr destination = OpenMailbox(directory, name, OpenScope::Full);
    if (!destination || destination == source)
        return false;
    TransferOutcome outcome;
    // Here the opened mailbox's type decides, not its directory and name as in IsTrash.
    if (destination->type == MailboxType::Trash && !copy)
        outcome = DeleteMessages(*source);
    else
        outcome = TransferMessages(*source, *destination, nullptr, {.copy = copy});
    Done(source.get(), destination.get());
    return outcome.moved > 0;
}

void InstallTransferCommands() {
    // Builds a handler for one fixed mailbox. The name is captured by value because the handler
    // outlives this function; the Shift state becomes the copy flag.
    auto target = [](const std::string& name) {
        return [name](bool shift, int) { TransferFromFrontWindow(dataDirectory(), name, shift); };
    };
    RegisterCommand(Command::TransferToIn, target(GetString(Str::In)));
    RegisterCommand(Command::TransferToOut, target(GetString(Str::Out)));
    RegisterCommand(Command::TransferToTrash, target(GetString(Str::Trash)));
    RegisterCommand(Command::TransferMenu, [](bool shift, int value) {
        // A menu value that stands for no mailbox gives no target, and nothing happens.
        if (std::optional<MenuTarget> place = MailboxMenuTarget(value))
            TransferFromFrontWindow(place->directory, place->name, shift);
    });
    RegisterCommand(Command::Delete, [](bool, int) { DeleteFromFrontWindow(); });
    RegisterCommand(Command::Undo, [](bool, int) { UndoInFrontWindow(); });
    RegisterCommand(Command::EmptyTrash, [](bool, int) { EmptyTrashCommand(); });
    SetTransferIntoNewMailbox([](const std::string& directory, const std::string& name,
                                 bool shift) { TransferFromFrontWindow(directory, name, shift); });

    TransferHooks& hooks = transferHooks();
    // Returns whether the message's window agreed to close; with no window open there is nothing
    // to object, so the answer is true.
    hooks.closeWindow = [](Summary& summary) {
        if (ReadingWindow* reading = FindReadingWindow(summary))
            return reading->requestClose();
        if (CompositionWindow* composition = FindCompositionWindow(summary))
            return composition->requestClose();
        return true;
    };
    hooks.openMessage = [](Summary& summary) { (void)OpenMessageWindow(summary, false); };
    hooks.leavingMailbox = [](Summary& summary) {
        if (summary.mailbox)
            FindNoteMessageRemoved(*summary.mailbox, &summary);
    };
    hooks.storeOpenComposition = [](Summary& summary) {
        // Only an open composition that is not marked saved is stored; later edits to a saved one
        // are not written here.
        if (CompositionWindow* composition = FindCompositionWindow(summary)) {
            if (!composition->composition().saved)
                (void)composition->save();
        }
    };

    AppHooks& app = appHooks();
    // The earlier hook is copied before it is replaced and called first, so states set by other
    // parts still apply. Each call of this installer adds another layer.
    auto previous = app.updateCommandStates;
    app.updateCommandStates = [previous] {
        if (previous)
            previous();
        UpdateTransferCommands();
    };
}

}  // namespace nollex::ui
