/*
 * Binds the menu commands and the hooks of the store, the mail check and the compaction to the
 * open mailbox and reading windows. Commands look up the front window when they run and act on its
 * kind; hooks go the other way, from a changed summary or mailbox to the window that shows it.
 * Void hooks are mostly chained behind earlier ones, while those that answer whether a window
 * closed are set only when still empty. InstallMailWindows does all the wiring and is meant to run
 * once, as a second call would chain the same work again.
 */
#include "ui/mail_windows.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <type_traits>
#include <utility>
#include <vector>

#include "check/mail_check.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "core/strings.h"
#include "net/passwords.h"
#include "store/compaction.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "store/mailbox_view.h"
#include "ui/composition_window.h"
#include "ui/mailbox_menus.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/menu_table.h"
#include "ui/qt_front_end.h"
#include "ui/reading_window.h"

namespace nollex::ui {

namespace {

DocumentWindow* FrontWindow() {
    MainWindow* main = CurrentMainWindow();
    return main ? main->frontWindow() : nullptr;
}

// Select All outside the mailbox windows: the focused text field's text,
// or every item of the focused list.
void SelectFocusedText() {
    // QPlainTextEdit does not derive from QTextEdit, so each needs its own test. Without a focused
    // widget each cast gives null and nothing happens.
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        line->selectAll();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        plain->selectAll();
    } else if (auto* rich = qobject_cast<QTextEdit*>(focus)) {
        rich->selectAll();
    } else if (auto* view = qobject_cast<QAbstractItemView*>(focus)) {
        view->selectAll();  // the names of the Nicknames window
    }
}

// Runs `previous`, then `next` (hooks another subsystem may have set first).
template <typename... Args>
std::function<void(Args...)> Chain(std::function<void(Args...)> previous,
                                   std::type_identity_t<std::function<void(Args...)>> next) {
    // type_identity_t keeps `next` out of template deduction, so a lambda or a plain function
    // converts to the type that `previous` fixes. Both functions are captured by value, so the
    // result can be stored in the very hook that `previous` was read from.
    if (!previous)
        return next;
    return [previous, next](Args... args) {
        previous(args...);
        next(args...);
    };
}

// Reading windows are asked first and the mailbox window last. The first refusal ends it with
// false, and windows closed before that stay closed. The loop runs over a copy of the list, so it
// holds up if closing a window changes mailbox.summaries.
bool CloseWindowsOf(Mailbox& mailbox) {
    for (const SummaryPtr& summary : std::vector<SummaryPtr>(mailbox.summaries)) {
        if (ReadingWindow* window = FindReadingWindow(*summary)) {
            if (!window->requestClose())
                return false;
        }
    }
    if (MailboxWindow* window = FindMailboxWindow(mailbox))
        return window->requestClose();
    return true;
}

// The Set Status items, in the order of the states they set (0 to 4).
constexpr Command kStatusCommands[] = {Command::Unread, Command::Read, Command::Replied,
                                       Command::Forwarded, Command::Redirected};

// What Set Status acts on: the selected messages of the front mailbox
// window, in list order, or the message of the front reading window.
std::vector<SummaryPtr> StatusTargets() {
    // The pointers are shared ones and the vector is a copy, so callers can change states while
    // walking it, even if that reorders the mailbox. Any other front window gives an empty result.
    std::vector<SummaryPtr> targets;
    DocumentWindow* front = FrontWindow();
    if (auto* list = qobject_cast<MailboxWindow*>(front)) {
        if (MailboxPtr mailbox = list->mailbox()) {
            for (const SummaryPtr& summary : mailbox->summaries) {
                if (summary->selected)
                    targets.push_back(summary);
            }
        }
    } else if (auto* reading = qobject_cast<ReadingWindow*>(front)) {
        if (SummaryPtr summary = reading->summary())
            targets.push_back(summary);
    }
    return targets;
}

// The check marks show the state of the last of those messages (the one
// nearest the end of the list); an outgoing state checks none.
void UpdateStatusMarks() {
    MainWindow* main = CurrentMainWindow();
    if (!main)
        return;
    const std::vector<SummaryPtr> targets = StatusTargets();
    // -1 matches no index and clears all the marks. With several messages only the last counts: if
    // its state is 2, Replied alone is checked, whatever the others have.
    const int state = targets.empty() ? -1 : static_cast<int>(targets.back()->state);
    for (int i = 0; i < static_cast<int>(std::size(kStatusCommands)); ++i) {
        for (QAction* action : main->actions(kStatusCommands[i]))
            action->setChecked(i == state);
    }
}

void SetStatusOfTargets(int state) {
    // The number comes from the command's value and is cast to MessageState below, so only indexes
    // of kStatusCommands (0 to 4) get through.
    if (state < 0 || state >= static_cast<int>(std::size(kStatusCommands)))
        return;
    for (const SummaryPtr& summary : StatusTargets())
        SetState(*summary, static_cast<MessageState>(state));
    // The item chosen toggled its own mark; the marks follow the messages.
    UpdateStatusMarks();
}

}  // namespace

MainWindow* CurrentMainWindow() {
    // The cast gives null for a front end that is not the Qt one, which is why callers test the
    // result.
    auto* windowed = dynamic_cast<QtFrontEnd*>(&frontEnd());
    return windowed ? windowed->mainWindow() : nullptr;
}

bool OpenNamedMailbox(const std::string& directory, const std::string& name) {
    MailboxPtr mailbox = OpenMailbox(directory, name, OpenScope::Full);
    if (!mailbox)
        return false;
    return OpenMailboxWindow(mailbox) != nullptr;
}

// The window needs a shared pointer, so the loaded mailbox with the same address is looked up. If
// `in` is not among the loaded ones, `shared` stays null, OpenMailboxWindow returns null and
// nothing is selected.
void OpenInMailbox(Mailbox& in) {
    MailboxPtr shared;
    for (const MailboxPtr& loaded : loadedMailboxes()) {
        if (loaded.get() == &in)
            shared = loaded;
    }
    MailboxWindow* window = OpenMailboxWindow(shared);
    if (!window)
        return;
    // A negative index means there is no such message; the window then keeps the selection it has.
    std::ptrdiff_t index = FirstNewUnread(in, -1);
    if (index >= 0)
        window->selectOnly(*in.summaries[static_cast<std::size_t>(index)]);
}

void SetPriorityFromKey(int priority) {
    DocumentWindow* front = FrontWindow();
    auto value = static_cast<std::uint16_t>(priority);
    if (auto* list = qobject_cast<MailboxWindow*>(front)) {
        if (MailboxPtr mailbox = list->mailbox()) {
            // Walks a copy, because SetPriority can reach hooks that touch the list. The copy also
            // keeps every summary alive until the loop ends.
            for (const SummaryPtr& summary : std::vector<SummaryPtr>(mailbox->summaries)) {
                if (summary->selected)
                    SetPriority(*summary, value);
            }
        }
    } else if (auto* reading = qobject_cast<ReadingWindow*>(front)) {
        if (SummaryPtr summary = reading->summary())
            SetPriority(*summary, value);
    } else if (auto* composition = qobject_cast<CompositionWindow*>(front)) {
        composition->setPriority(value);
    }
}

void UpdateMailWindowCommands() {
    // Runs as part of updateCommandStates, so it must cope with having no front window: KindNone
    // turns Select All and the Sort menu off.
    DocumentWindow* front = FrontWindow();
    int kind = front ? front->kind() : KindNone;
    bool list = kind == KindMailbox || kind == KindMailboxWithSelection;
    frontEnd().setCommandEnabled(Command::SelectAll, list || kind == KindReading);
    frontEnd().setCommandEnabled(Command::SortMenu, list);
    // Known (entered or loaded) or saved: there is something to forget.
    frontEnd().setCommandEnabled(Command::ForgetPassword, ForgetPasswordEnabled());
    UpdateStatusMarks();
}

void InstallMailWindows() {
    RegisterCommand(Command::In,
                    [](bool, int) { (void)OpenNamedMailbox(dataDirectory(), GetString(Str::In)); });
    RegisterCommand(Command::Out, [](bool, int) {
        (void)OpenNamedMailbox(dataDirectory(), GetString(Str::Out));
    });
    RegisterCommand(Command::Trash, [](bool, int) {
        (void)OpenNamedMailbox(dataDirectory(), GetString(Str::Trash));
    });
    // The tree's items of the Mailbox menu (built by the mailbox directory).
    RegisterCommand(Command::MailboxMenu, [](bool, int value) {
        // A value that no longer stands for a mailbox gives no target, and the command does
        // nothing.
        if (std::optional<MenuTarget> target = MailboxMenuTarget(value)) {
            (void)OpenNamedMailbox(target->directory, target->name);
        }
    });
    RegisterCommand(Command::SelectAll, [](bool, int) {
        if (auto* list = qobject_cast<MailboxWindow*>(FrontWindow())) {
            list->selectAll();
        } else {
            SelectFocusedText();
        }
    });
    for (Command sort : {Command::SortByStatus, Command::SortByPriority, Command::SortBySender,
                         Command::SortByDate, Command::SortBySubject}) {
        // The sort key is the command's own value, so one handler serves all five items;
        // MailboxWindow::sort rejects a number that is not a key.
        RegisterCommand(sort, [](bool, int key) {
            if (auto* list = qobject_cast<MailboxWindow*>(FrontWindow()))
                list->sort(key);
        });
    }
    RegisterCommand(Command::SetPriority, [](bool, int priority) { SetPriorityFromKey(priority); });
    for (Command status : kStatusCommands)
        RegisterCommand(status, [](bool, int state) { SetStatusOfTargets(state); });

    AppHooks& app = appHooks();
    app.updateCommandStates = Chain(app.updateCommandStates, UpdateMailWindowCommands);

    StoreHooks& store = storeHooks();
    // The list repaints the one row and the reading window renews its title. A summary without a
    // mailbox skips the list but can still have a reading window.
    store.summaryChanged = Chain(store.summaryChanged, [](Summary& summary) {
        if (summary.mailbox) {
            if (MailboxWindow* list = FindMailboxWindow(*summary.mailbox)) {
                list->model().summaryChanged(summary);
            }
        }
        if (ReadingWindow* reading = FindReadingWindow(summary))
            reading->showTitle();
    });
    store.priorityChanged = Chain(store.priorityChanged, [](Summary& summary) {
        if (ReadingWindow* reading = FindReadingWindow(summary))
            reading->showPriority();
    });
    // Queued rather than done at once: a run of list changes within one turn of the event loop
    // ends in a single refresh, and the hook returns before the model changes.
    store.listChanged = Chain(store.listChanged, [](Mailbox& mailbox) {
        if (MailboxWindow* list = FindMailboxWindow(mailbox))
            list->scheduleRefresh();
    });

    PopHooks& pop = popHooks();
    // These two are assigned outright, so a handler set earlier is replaced, not chained.
    pop.openInMailbox = OpenInMailbox;
    pop.redrawInMailbox = [](Mailbox& in) {
        if (MailboxWindow* list = FindMailboxWindow(in))
            list->refresh();
    };

    CompactionHooks& compaction = compactionHooks();
    compaction.refreshMailboxWindow = Chain(compaction.refreshMailboxWindow, [](Mailbox& mailbox) {
        if (MailboxWindow* list = FindMailboxWindow(mailbox))
            list->refresh();
    });
    // Chain takes only functions without a result, so a hook that returns bool cannot be joined to
    // another; an existing one is kept. A message without a window counts as closed.
    if (!compaction.closeMessageWindow) {
        compaction.closeMessageWindow = [](std::uint32_t id) {
            ReadingWindow* window = FindReadingWindow(id);
            return !window || window->requestClose();
        };
    }
    if (!mailboxTreeHooks().closeMailboxWindows) {
        mailboxTreeHooks().closeMailboxWindows = CloseWindowsOf;
    }
}

}  // namespace nollex::ui
