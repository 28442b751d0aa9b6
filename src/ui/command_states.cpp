/*
 * Decides which menu items are enabled and carries out the edit commands on the focused text
 * field. UpdateShellCommands works in passes that override one another: the front window's kind
 * first, then the focused field, and at the end the graying of items that nothing carries out. The
 * handlers of InstallEditCommands look their target up through FocusedTextField when they run and
 * tell a line edit from a plain-text edit by qobject_cast. InstallEditCommands also puts
 * UpdateShellCommands behind whatever updateCommandStates held before, so it has to run after the
 * other parts that set this hook if its rules are to win.
 */
#include "ui/command_states.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <functional>
#include <optional>
#include <span>

#include "core/app.h"
#include "core/commands.h"
#include "core/front_end.h"
#include "core/text_file.h"
#include "store/mailbox.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/menu_table.h"
#include "ui/print_commands.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

// Data without a text form, such as a bare image, gives an empty string and so counts as no text.
bool ClipboardHasText() {
    const QClipboard* clipboard = QApplication::clipboard();
    return clipboard && !clipboard->text().isEmpty();
}

// Whether the front mailbox window shows the Out mailbox.
bool FrontIsOut(DocumentWindow* front) {
    // A front window that is null or of another class makes the cast give null, and the answer is
    // then false.
    auto* list = qobject_cast<MailboxWindow*>(front);
    MailboxPtr mailbox = list ? list->mailbox() : nullptr;
    return mailbox && mailbox->type == MailboxType::Out;
}

// The kinds whose rules name the command, as a bit set of kinds.
constexpr unsigned Kinds(std::initializer_list<int> kinds) {
    // Kinds({2, 3, 4}) gives 4 + 8 + 16 = 28, and (28 >> kind) & 1 is then 1 for the kinds 2, 3
    // and 4. A kind has to stay below the number of bits in an unsigned.
    unsigned set = 0;
    for (int kind : kinds)
        set |= 1u << kind;
    return set;
}

// One command with the set of front window kinds that enable it. For a kind outside the set the
// command is grayed.
struct KindRule {
    Command command;
    unsigned kinds;
};

// Commands whose state is the front window's kind alone. (Close, Save and
// Send To Back follow the windows, Undo and the queueing commands their
// own parts.)
constexpr KindRule kKindRules[] = {
    {Command::SaveAs, Kinds({2, 3, 4, 7, 9, 11, 12, 13})},
    {Command::Print, Kinds({2, 3, 4, 7, 9, 11, 12, 13})},
    {Command::Forward, Kinds({2, 3, 4})},
    {Command::SendAgain, Kinds({2, 3, 4})},
    {Command::ForwardTo, Kinds({2, 3, 4})},
    {Command::FilterMessages, Kinds({2, 3, 4})},
    {Command::MakeNickname, Kinds({2, 3, 4, 8})},
};

// Reply and its kin: a received message (a selection outside Out, or a
// reading window).
constexpr Command kReplyCommands[] = {Command::Reply, Command::Redirect, Command::ReplyTo,
                                      Command::RedirectTo, Command::SetStatusMenu};

// These are all grayed at each update and then turned on from the state of the focused field, so
// without a usable field they stay gray. Undo and Select All are not listed because they can be
// enabled with no field in focus.
constexpr Command kFieldCommands[] = {
    Command::Cut,
    Command::Copy,
    Command::Paste,
    Command::PasteAsQuotation,
    Command::Clear,
    Command::ShowInsertionPoint,
    Command::WrapSelection,
    Command::EnterSelection,
    Command::AddAsRecipient,
    Command::FinishNickname,
    Command::InsertRecipient,
};

// What the Edit items need to know about a field, the same for both field classes. The defaults
// describe a field in which nothing can be changed.
struct FieldState {
    bool undo = false;
    bool selection = false;
    bool readOnly = true;
    bool multiLine = false;
};

// No value means that the widget is not a text field; FocusedTextField uses this as its test. A
// null field ends there too, since qobject_cast passes null through.
std::optional<FieldState> StateOf(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        return FieldState{line->isUndoAvailable(), line->hasSelectedText(), line->isReadOnly(),
                          false};
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        // The document keeps its undo steps without regard to the widget being read-only, so that
        // is tested here as well.
        return FieldState{plain->document()->isUndoAvailable() && !plain->isReadOnly(),
                          plain->textCursor().hasSelection(), plain->isReadOnly(), true};
    }
    return std::nullopt;
}

// Every item of the table below `items`, submenus first-level and deeper.
void WalkItems(std::span<const MenuItem> items, const std::function<void(const MenuItem&)>& visit) {
    // Depth first, an item before its own submenu; the recursion ends where a submenu is empty.
    for (const MenuItem& item : items) {
        if (item.separator())
            continue;
        visit(item);
        WalkItems(item.submenu, visit);
    }
}

// A submenu of fixed items is usable when one of them has a command.
bool AnyItemCarriedOut(std::span<const MenuItem> items) {
    // Nested submenus are searched too, so one live command two levels down is enough. An empty
    // list gives false.
    for (const MenuItem& item : items) {
        if (!item.separator() && (HasCommand(item.command) || AnyItemCarriedOut(item.submenu)))
            return true;
    }
    return false;
}

QString SelectedText(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
        return line->selectedText();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        QString text = plain->textCursor().selectedText();
        // A text cursor returns the breaks between paragraphs as U+2029. Wrapping and unwrapping
        // work on line feeds, so the breaks are turned into these first.
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return text;
    }
    return {};
}

// Both calls put the text in place of the selection, or at the cursor when nothing is selected.
// There is no read-only test here: callers ask Editable first.
void ReplaceSelection(QWidget* field, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->insert(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        plain->textCursor().insertText(text);
    }
}

// False for null and for a widget that is not a text field, so the result of FocusedTextField can
// be passed in untested.
bool Editable(QWidget* field) {
    std::optional<FieldState> state = StateOf(field);
    return state && !state->readOnly;
}

void ShowInsertionPoint(QPlainTextEdit& text) {
    // The caret rectangle is in viewport coordinates, hence the comparison with the viewport's
    // rectangle. A caret that is partly cut off counts as out of view and scrolls too.
    const QRect caret = text.cursorRect();
    if (text.viewport()->rect().contains(caret))
        return;
    // Without line wrapping a block is one line: its number is the scroll position.
    text.verticalScrollBar()->setValue(text.textCursor().block().firstLineNumber());
}

}  // namespace

// Looks the focus up at each call and keeps nothing between calls. Null is an ordinary result that
// callers have to expect.
QWidget* FocusedTextField() {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !StateOf(focus))
        return nullptr;
    MainWindow* main = CurrentMainWindow();
    // A field of the main window's front window, never one of a window
    // behind it or of another top-level window.
    if (main) {
        DocumentWindow* front = main->frontWindow();
        if (!front || !front->isAncestorOf(focus))
            return nullptr;
    }
    return focus;
}

// "a\nb" becomes ">a\n>b", "a\n" becomes ">a\n>", and an empty text still gives ">".
std::string QuoteForPaste(const std::string& text) {
    std::string out = ">";
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n')
            out += '>';
    }
    return out;
}

void UpdateShellCommands() {
    MainWindow* main = CurrentMainWindow();
    if (!main)
        return;
    DocumentWindow* front = main->frontWindow();
    const int kind = front ? front->kind() : KindNone;
    auto set = [main](Command command, bool enabled) { main->setCommandEnabled(command, enabled); };

    // Each command of the table is set on or off at every update, so nothing is left over from the
    // previous front window.
    for (const KindRule& rule : kKindRules)
        set(rule.command, (rule.kinds >> kind) & 1u);
    // An empty text window has nothing to print.
    if (!HasPrintableContent(front))
        set(Command::Print, false);
    const bool received =
        kind == KindReading || (kind == KindMailboxWithSelection && !FrontIsOut(front));
    for (Command command : kReplyCommands)
        set(command, received);

    // The Edit items by the focused field.
    for (Command command : kFieldCommands)
        set(command, false);
    // In a mailbox list Undo keeps the state that the rules run earlier gave it. For other kinds
    // it starts gray and follows the field.
    const bool list = kind == KindMailbox || kind == KindMailboxWithSelection;
    if (!list)
        set(Command::Undo, false);
    // The kind decides first; a focused field turns Select All on below even for a kind that is
    // not in this set.
    bool selectAll = (Kinds({1, 2, 3, 4, 5, 7, 8, 9, 12, 13}) >> kind) & 1u;
    if (QWidget* field = FocusedTextField(); field && !list && kind != KindMailboxes) {
        // FocusedTextField returns just those widgets for which StateOf has a value, so the
        // dereference holds.
        const FieldState state = *StateOf(field);
        set(Command::Undo, state.undo);
        set(Command::Copy, state.selection);
        set(Command::EnterSelection, state.selection);
        set(Command::AddAsRecipient, state.selection);
        set(Command::Cut, state.selection && !state.readOnly);
        set(Command::Clear, state.selection && !state.readOnly);
        set(Command::WrapSelection, state.selection && !state.readOnly);
        set(Command::FinishNickname, !state.readOnly);
        set(Command::InsertRecipient, !state.readOnly);
        set(Command::Paste, !state.readOnly && ClipboardHasText());
        set(Command::PasteAsQuotation, !state.readOnly && ClipboardHasText());
        set(Command::ShowInsertionPoint, state.multiLine);
        selectAll = true;
    }
    set(Command::SelectAll, selectAll);

    // Arranging windows needs windows to arrange, Arrange Icons a
    // minimized one: without them the items would do nothing.
    const std::vector<DocumentWindow*> windows = main->documentWindows();
    set(Command::Cascade, !windows.empty());
    set(Command::Tile, !windows.empty());
    bool minimized = false;
    for (DocumentWindow* window : windows) {
        // It is the frame around a document window that gets minimized, not the window inside it.
        if (QWidget* frame = window->parentWidget(); frame && frame->isMinimized())
            minimized = true;
    }
    set(Command::ArrangeIcons, minimized);

    // Last: what nothing carries out stays gray, whatever the rules above
    // said, so no item is enabled without an effect.
    WalkItems(MenuBar(), [&](const MenuItem& item) {
        // A submenu filled at run time has no fixed items to examine, so the real menu is asked
        // whether it holds anything. The branches here can gray an item but not enable one.
        if (item.filledLater) {
            QMenu* menu = main->menu(item.command);
            if (!menu || menu->actions().isEmpty())
                set(item.command, false);
        } else if (!item.submenu.empty()) {
            if (!AnyItemCarriedOut(item.submenu))
                set(item.command, false);
        } else if (!HasCommand(item.command)) {
            set(item.command, false);
        }
    });
}

// Without a focused text field both casts give null and nothing happens. InstallEditCommands
// registers no handler for Undo.
void UndoFocusedField() {
    QWidget* field = FocusedTextField();
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->undo();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        plain->undo();
    }
}

// The handlers find and test the field when they run. The menu states date from the last update,
// and focus, selection or clipboard may have changed since.
void InstallEditCommands() {
    RegisterCommand(Command::Cut, [](bool, int) {
        QWidget* field = FocusedTextField();
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            line->cut();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            plain->cut();
        }
    });
    RegisterCommand(Command::Copy, [](bool shift, int) {
        QWidget* field = FocusedTextField();
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            line->copy();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            plain->copy();
        } else {
            // Nothing was copied, so the Shift step must not rework what the clipboard already
            // held.
            return;
        }
        if (shift) {
            // Copy with Shift: the clipboard gets the text with its
            // paragraphs joined.
            std::string text = FromQt(QApplication::clipboard()->text());
            UnwrapText(text);
            QApplication::clipboard()->setText(ToQt(text));
        }
    });
    RegisterCommand(Command::Paste, [](bool, int) {
        QWidget* field = FocusedTextField();
        if (!Editable(field))
            return;
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            line->paste();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            plain->paste();
        }
    });
    RegisterCommand(Command::PasteAsQuotation, [](bool, int) {
        QWidget* field = FocusedTextField();
        if (!Editable(field))
            return;
        const QString clipboard = QApplication::clipboard()->text();
        // QuoteForPaste turns an empty text into ">", so without this test an empty clipboard
        // would insert a lone quote mark.
        if (clipboard.isEmpty())
            return;
        ReplaceSelection(field, ToQt(QuoteForPaste(FromQt(clipboard))));
    });
    RegisterCommand(Command::Clear, [](bool, int) {
        QWidget* field = FocusedTextField();
        if (!Editable(field))
            return;
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            // Without a selection del() would delete the character to the right of the cursor. The
            // plain-text branch needs no such test, as removeSelectedText does nothing then.
            if (line->hasSelectedText())
                line->del();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            plain->textCursor().removeSelectedText();
        }
    });
    RegisterCommand(Command::ShowInsertionPoint, [](bool, int) {
        if (auto* plain = qobject_cast<QPlainTextEdit*>(FocusedTextField()))
            ShowInsertionPoint(*plain);
    });
    RegisterCommand(Command::WrapSelection, [](bool shift, int) {
        QWidget* field = FocusedTextField();
        if (!Editable(field))
            return;
        const QString selected = SelectedText(field);
        if (selected.isEmpty())
            return;
        std::string text = FromQt(selected);
        // Shift reverses the command and joins the lines. UnwrapText changes its argument in
        // place, while WrapText returns the result.
        if (shift) {
            UnwrapText(text);
        } else {
            text = WrapText(text);
        }
        ReplaceSelection(field, ToQt(text));
    });
    AppHooks& app = appHooks();
    // The earlier hook is copied before it is replaced. Looked up when called, it would be the new
    // lambda, which would then call itself without end.
    auto previous = app.updateCommandStates;
    app.updateCommandStates = [previous] {
        // Calling an empty std::function throws, and the hook may not have been set before.
        if (previous)
            previous();
        UpdateShellCommands();
    };
}

}  // namespace nollex::ui
