/*
 * Carries out the answering and recipient commands on whatever is in front. InstallAnswerCommands
 * registers a handler for each command and adds this code to the application's hooks. A handler
 * then looks up its target when it runs: FrontMessages gives the messages to answer, and Focused
 * gives the text field to edit. Recipient submenu items carry a position in the recipient list,
 * which RecipientAt turns back into a name. UpdateAnswerCommands uses the same lookups to enable
 * the commands, and runs again when the focus or the clipboard changes.
 */
#include "ui/answer_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <type_traits>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/settings.h"
#include "message/composition.h"
#include "message/response.h"
#include "mime/attachment_files.h"
#include "nicknames/expansion.h"
#include "nicknames/nicknames.h"
#include "store/mailbox.h"
#include "ui/composition_window.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/reading_window.h"

namespace nollex::ui {

namespace {

// Null when there is no main window or it has no front window, so callers must test the result.
DocumentWindow* FrontWindow() {
    MainWindow* main = CurrentMainWindow();
    return main ? main->frontWindow() : nullptr;
}

// Joins two hooks into one that calls previous and then next with the same arguments. The
// type_identity_t keeps next out of template deduction, so a plain function can be passed and is
// converted to the type that previous fixes.
template <typename... Args>
std::function<void(Args...)> Chain(std::function<void(Args...)> previous,
                                   std::type_identity_t<std::function<void(Args...)>> next) {
    if (!previous)
        return next;
    return [previous, next](Args... args) {
        previous(args...);
        next(args...);
    };
}

// The messages a command acts on: the selection of a mailbox window, or
// the message of a reading or composition window.
std::vector<SummaryPtr> FrontMessages() {
    std::vector<SummaryPtr> messages;
    DocumentWindow* front = FrontWindow();
    if (auto* list = qobject_cast<MailboxWindow*>(front)) {
        if (MailboxPtr mailbox = list->mailbox()) {
            for (const SummaryPtr& summary : mailbox->summaries) {
                // Selected messages are collected in the mailbox's own order, not in the order
                // they were picked.
                if (summary->selected)
                    messages.push_back(summary);
            }
        }
    } else if (auto* reading = qobject_cast<ReadingWindow*>(front)) {
        if (SummaryPtr summary = reading->summary())
            messages.push_back(summary);
    } else if (auto* composition = qobject_cast<CompositionWindow*>(front)) {
        if (SummaryPtr summary = composition->summary())
            messages.push_back(summary);
    }
    return messages;
}

// Takes over the composition and opens a window for it. A null pointer means there is nothing to
// show and is passed over, so a loop over several messages goes on with the next one.
void Show(std::unique_ptr<Composition> composition) {
    if (!composition)
        return;
    auto* window = new CompositionWindow(std::move(composition), false);
    window->showWindow();
}

// The name of the recipient list that a submenu item's value stands for.
std::optional<std::string> RecipientAt(int value) {
    const std::vector<std::string>& names = recipientList().names();
    // Positions start at 1, so value 1 is names[0], and with three names 0 and 4 both give
    // nothing. The name is returned as a copy and stays valid if the list changes later.
    if (value < 1 || static_cast<std::size_t>(value) > names.size())
        return std::nullopt;
    return names[static_cast<std::size_t>(value - 1)];
}

// Opens one composition for each message the command acts on. The messages are gathered once,
// before the first window opens, because a new window may become the front window and would change
// what FrontMessages finds.
void Respond(ResponseKind kind, bool replyToAll, std::optional<std::string> recipient) {
    for (const SummaryPtr& message : FrontMessages()) {
        // A true result ends the loop, and the messages not yet reached get no composition.
        if (PumpMessages())
            break;
        std::optional<std::string_view> to;
        // The view points into the recipient parameter, which lives until the loop is over.
        if (recipient)
            to = *recipient;
        Show(MakeResponse(message, kind, replyToAll, to, MarkSource::Yes));
    }
}

void SendAgain() {
    // Read once, so the messages of one command share the same attachment directory.
    const std::string directory = AttachmentOptionsFromSettings().directory;
    for (const SummaryPtr& message : FrontMessages())
        Show(SendAgainComposition(*message, directory));
}

// The text field that has the focus in the front window, if any.
struct FocusedField {
    // At most one of the three is set, as no widget is of two of these classes. With none set,
    // readOnly() and hasSelection() both give false, so readOnly() proves a field writable only
    // together with exists().
    QLineEdit* line = nullptr;
    QPlainTextEdit* plain = nullptr;
    QTextEdit* rich = nullptr;
    [[nodiscard]] bool exists() const { return line || plain || rich; }
    [[nodiscard]] bool readOnly() const {
        return line ? line->isReadOnly() : plain ? plain->isReadOnly() : rich && rich->isReadOnly();
    }
    [[nodiscard]] bool hasSelection() const {
        return line    ? line->hasSelectedText()
               : plain ? plain->textCursor().hasSelection()
                       : rich && rich->textCursor().hasSelection();
    }
};

FocusedField Focused() {
    FocusedField field;
    DocumentWindow* front = FrontWindow();
    QWidget* focus = QApplication::focusWidget();
    // A focus outside the front window, in a tool bar for example, does not count, so edits cannot
    // land in another window.
    if (!front || !focus || !front->isAncestorOf(focus))
        return field;
    field.line = qobject_cast<QLineEdit*>(focus);
    field.plain = qobject_cast<QPlainTextEdit*>(focus);
    field.rich = qobject_cast<QTextEdit*>(focus);
    return field;
}

// Whether the focus is in the To, Cc or Bcc field of a composition window.
bool InAddressField(const FocusedField& field) {
    auto* composition = qobject_cast<CompositionWindow*>(FrontWindow());
    if (!composition || !field.line)
        return false;
    for (Field which : {Field::To, Field::Cc, Field::Bcc}) {
        // Compares widgets, not text: the focused line must be the very field object of the
        // window.
        if (composition->field(which) == field.line)
            return true;
    }
    return false;
}

// Puts UTF-8 text at the caret, replacing a selection if there is one. It does nothing without a
// writable field, so callers need not check first.
void InsertIntoFocus(const std::string& bytes) {
    FocusedField field = Focused();
    if (!field.exists() || field.readOnly())
        return;
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (field.line)
        field.line->insert(text);
    else if (field.plain)
        field.plain->insertPlainText(text);
    else
        field.rich->insertPlainText(text);
}

// Inserts the name for a submenu position. Only To, Cc and Bcc may get a comma in front; in other
// fields, such as a message body, the bare name goes in.
void InsertRecipient(int value) {
    std::optional<std::string> name = RecipientAt(value);
    FocusedField field = Focused();
    if (!name || !field.exists() || field.readOnly())
        return;
    std::string text = *name;
    if (InAddressField(field)) {
        const QString current = field.line->text();
        // The caret after a selection is removed: the name replaces it.
        const int caret = field.line->hasSelectedText() ? field.line->selectionStart()
                                                        : field.line->cursorPosition();
        const QByteArray before = current.left(caret).toUtf8();
        const QByteArray at = current.mid(caret, 1).toUtf8();
        // CommaBeforeRecipient gets the text up to the caret plus one character after it, and the
        // caret as a byte offset. With "ann, bob" and the caret at 3, that is "ann," and 3.
        const std::string around =
            std::string(before.constData(), before.size()) + std::string(at.constData(), at.size());
        if (CommaBeforeRecipient(around, static_cast<std::size_t>(before.size())))
            text = ", " + text;
    }
    InsertIntoFocus(text);
}

// Passes the field's text and selection to FinishNicknameEdit and applies the single edit it
// returns. Qt counts UTF-16 units while the nickname code works on UTF-8 bytes, so positions are
// converted on the way in and again on the way out.
void FinishNickname(bool shift) {
    FocusedField field = Focused();
    if (!field.exists() || field.readOnly())
        return;
    // Only the line that holds the caret is worked on.
    QString text;
    int start = 0;
    int end = 0;
    if (field.line) {
        text = field.line->text();
        // Without a selection, start and end are both the caret.
        start = field.line->hasSelectedText() ? field.line->selectionStart()
                                              : field.line->cursorPosition();
        end = field.line->hasSelectedText() ? field.line->selectionEnd() : start;
    } else {
        QTextCursor cursor = field.plain ? field.plain->textCursor() : field.rich->textCursor();
        text = field.plain ? field.plain->toPlainText() : field.rich->toPlainText();
        start = cursor.selectionStart();
        end = cursor.selectionEnd();
    }
    const QByteArray bytes = text.toUtf8();
    // The byte offset is the UTF-8 length of the text before the position. In "é, bo" the caret at
    // 5 becomes byte 6, because é takes two bytes.
    const std::size_t from = static_cast<std::size_t>(text.left(start).toUtf8().size());
    const std::size_t to = static_cast<std::size_t>(text.left(end).toUtf8().size());
    FieldEdit edit = FinishNicknameEdit(
        nicknameDatabase(), std::string_view(bytes.constData(), bytes.size()), from, to, shift);
    if (edit.change) {
        // Back from byte positions to the field's characters.
        const int editFrom =
            QString::fromUtf8(bytes.constData(), static_cast<qsizetype>(edit.from)).size();
        const int editTo =
            QString::fromUtf8(bytes.constData(), static_cast<qsizetype>(edit.to)).size();
        const QString replacement =
            QString::fromUtf8(edit.text.data(), static_cast<qsizetype>(edit.text.size()));
        if (field.line) {
            // insert() replaces the selection, so selecting the range first turns it into a
            // replacement. An empty range makes it a plain insertion.
            field.line->setSelection(editFrom, editTo - editFrom);
            field.line->insert(replacement);
        } else {
            QTextCursor cursor = field.plain ? field.plain->textCursor() : field.rich->textCursor();
            // The first call moves both ends of the cursor, the second only its position, which
            // leaves the range selected. textCursor() returns a copy, so the widget must be given
            // the cursor back for its caret to follow.
            cursor.setPosition(editFrom);
            cursor.setPosition(editTo, QTextCursor::KeepAnchor);
            cursor.insertText(replacement);
            if (field.plain)
                field.plain->setTextCursor(cursor);
            else
                field.rich->setTextCursor(cursor);
        }
    }
    // Independent of the change: an edit can alter the text, beep, do both or do neither.
    if (edit.beep)
        frontEnd().beep();
}

void PasteAsQuotation() {
    const QString clipboard = QApplication::clipboard()->text();
    if (clipboard.isEmpty())
        return;
    QByteArray bytes = clipboard.toUtf8();
    std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The toolkit's line ends are LF; the quoting works on CR LF text and
    // the field takes LF again.
    std::string crlf;
    // Adds a CR only where one is lacking: "a\nb" becomes "a\r\nb", while "a\r\nb" stays as it is.
    for (char c : text) {
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r'))
            crlf += '\r';
        crlf += c;
    }
    std::string quoted = QuoteText(crlf, QuoteSettings::Plain);
    std::string lf;
    // Drops every CR, including one that stood alone in the clipboard text.
    for (char c : quoted) {
        if (c != '\r')
            lf += c;
    }
    InsertIntoFocus(lf);
}

// Needs a selection but not a writable field, so text selected in a read-only view can be added
// too. UpdateAnswerCommands enables the command by the same test.
void AddSelectionAsRecipient() {
    FocusedField field = Focused();
    if (!field.exists() || !field.hasSelection())
        return;
    QString selected = field.line    ? field.line->selectedText()
                       : field.plain ? field.plain->textCursor().selectedText()
                                     : field.rich->textCursor().selectedText();
    // The clipboard keeps the copied text, as a copy would.
    QApplication::clipboard()->setText(selected);
    QByteArray bytes = selected.toUtf8();
    (void)recipientList().Add(std::string_view(bytes.constData(), bytes.size()));
}

// Gives six submenus the same list of names, each under its own command. The items hold positions,
// not names, and RecipientAt looks them up when chosen, so the menus must be rebuilt after the
// list changes or an item could act on another name.
void RebuildRecipientMenus() {
    const std::vector<std::string>& names = recipientList().names();
    for (Command menu : {Command::InsertRecipient, Command::NewMessageTo, Command::ReplyTo,
                         Command::ForwardTo, Command::RedirectTo, Command::RemoveRecipient}) {
        std::vector<MenuEntry> entries;
        entries.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            entries.push_back({.name = names[i],
                               .command = menu,
                               .value = static_cast<int>(i + 1),
                               .children = {}});
        frontEnd().setMenuEntries(menu, entries);
    }
}

}  // namespace

// Works out the message commands from the kind of front window, then the editing commands from the
// focused field. The flags start as false, so a window of another kind, or none at all, disables
// the message commands.
void UpdateAnswerCommands() {
    DocumentWindow* front = FrontWindow();
    const int kind = front ? front->kind() : KindNone;
    bool reply = false, forward = false, redirect = false, again = false;
    if (kind == KindMailboxWithSelection) {
        auto* list = qobject_cast<MailboxWindow*>(front);
        MailboxPtr mailbox = list ? list->mailbox() : nullptr;
        forward = again = true;
        // Messages in an Out mailbox can be forwarded or sent again, but not replied to or
        // redirected. A missing mailbox also turns these two off.
        reply = redirect = mailbox && mailbox->type != MailboxType::Out;
    } else if (kind == KindReading) {
        reply = forward = redirect = again = true;
    } else if (kind == KindComposition) {
        forward = again = true;
    }
    FrontEnd& ui = frontEnd();
    ui.setCommandEnabled(Command::Reply, reply);
    ui.setCommandEnabled(Command::ReplyTo, reply);
    ui.setCommandEnabled(Command::Forward, forward);
    ui.setCommandEnabled(Command::ForwardTo, forward);
    ui.setCommandEnabled(Command::Redirect, redirect);
    ui.setCommandEnabled(Command::RedirectTo, redirect);
    ui.setCommandEnabled(Command::SendAgain, again);

    FocusedField field = Focused();
    const bool writable = field.exists() && !field.readOnly();
    ui.setCommandEnabled(Command::FinishNickname, writable);
    ui.setCommandEnabled(Command::InsertRecipient, writable);
    ui.setCommandEnabled(Command::PasteAsQuotation,
                         writable && !QApplication::clipboard()->text().isEmpty());
    // Unlike the three commands above, this one leaves the field unchanged, so a read-only field
    // will do.
    ui.setCommandEnabled(Command::AddAsRecipient, field.exists() && field.hasSelection());
}

// Meant to run once: a second call would chain the hooks to themselves and connect the signals
// again, doing the same work twice.
void InstallAnswerCommands() {
    RegisterCommand(Command::Reply, [](bool shift, int) {
        // Shift reverses the setting: with ReplyToAll on, Shift gives false, and with it off,
        // Shift gives true.
        Respond(ResponseKind::Reply, GetSettingBool(SettingId::ReplyToAll) != shift, std::nullopt);
    });
    RegisterCommand(Command::Forward,
                    [](bool, int) { Respond(ResponseKind::Forward, false, std::nullopt); });
    RegisterCommand(Command::Redirect,
                    [](bool, int) { Respond(ResponseKind::Redirect, false, std::nullopt); });
    RegisterCommand(Command::SendAgain, [](bool, int) { SendAgain(); });
    RegisterCommand(Command::ReplyTo, [](bool shift, int value) {
        // A position with no name behind it is ignored, here and in the other submenu commands.
        if (std::optional<std::string> name = RecipientAt(value))
            Respond(ResponseKind::Reply, GetSettingBool(SettingId::ReplyToAll) != shift, name);
    });
    RegisterCommand(Command::ForwardTo, [](bool, int value) {
        if (std::optional<std::string> name = RecipientAt(value))
            Respond(ResponseKind::Forward, false, name);
    });
    RegisterCommand(Command::RedirectTo, [](bool, int value) {
        if (std::optional<std::string> name = RecipientAt(value))
            Respond(ResponseKind::Redirect, false, name);
    });
    RegisterCommand(Command::NewMessageTo, [](bool, int value) {
        if (std::optional<std::string> name = RecipientAt(value))
            (void)OpenNewComposition({.to = *name});
    });
    RegisterCommand(Command::InsertRecipient, [](bool, int value) { InsertRecipient(value); });
    RegisterCommand(Command::RemoveRecipient, [](bool, int value) {
        if (std::optional<std::string> name = RecipientAt(value))
            (void)recipientList().Remove(*name, &nicknameDatabase());
    });
    RegisterCommand(Command::AddAsRecipient, [](bool, int) { AddSelectionAsRecipient(); });
    RegisterCommand(Command::FinishNickname, [](bool shift, int) { FinishNickname(shift); });
    RegisterCommand(Command::PasteAsQuotation, [](bool, int) { PasteAsQuotation(); });

    AppHooks& app = appHooks();
    // Chain gets the hook's present value before the assignment replaces it, so work hooked in
    // earlier still runs, and runs first.
    app.updateCommandStates = Chain(app.updateCommandStates, UpdateAnswerCommands);
    app.rebuildRecipientMenus = Chain(app.rebuildRecipientMenus, RebuildRecipientMenus);
    // The Edit items follow the focused field and the clipboard as they change.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Goes through the hook and not straight to UpdateAnswerCommands, so the whole chain runs,
        // including parts added after this call.
        auto update = [] {
            if (appHooks().updateCommandStates)
                appHooks().updateCommandStates();
        };
        QObject::connect(application, &QApplication::focusChanged, application, update);
        QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, application, update);
    }
}

}  // namespace nollex::ui
