/*
 * Connects the filter engine to the windows through hooks and a command. The command gathers
 * messages from the front window, runs the filters on them and redraws the source mailbox if
 * messages moved. During a run the hooks open or refresh mailbox windows and pass new report lines
 * to a single report window, which is created on demand. InstallFilterWindows sets all this up and
 * adds the command's enabling rule to the existing state update.
 */
#include "ui/filter_windows.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <functional>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/strings.h"
#include "filters/filters.h"
#include "store/mailbox.h"
#include "ui/composition_window.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/reading_window.h"

namespace nollex::ui {

namespace {

// The QPointer turns null by itself when the window is destroyed, so the next report creates a new
// one.
QPointer<FilterReportWindow>& ReportWindow() {
    static QPointer<FilterReportWindow> window;
    return window;
}

// The toolkit's text wants "\n" line ends; the report keeps CR LF.
QString Shown(const std::string& text) {
    std::string lines;
    // Each CR is dropped, not only those before LF: "a\r\nb" becomes "a\nb", and a lone CR
    // disappears.
    for (char c : text) {
        if (c != '\r')
            lines += c;
    }
    return QString::fromStdString(lines);
}

// Finds the shared pointer that owns a mailbox known only by reference, comparing addresses. A
// mailbox that is not among the loaded ones gives null, so callers must check.
MailboxPtr Shared(Mailbox& mailbox) {
    for (const MailboxPtr& loaded : loadedMailboxes()) {
        if (loaded.get() == &mailbox)
            return loaded;
    }
    return nullptr;
}

void FilterFrontWindow() {
    // The scope object stays alive until the function returns, so it spans both the filter run and
    // the redrawing after it.
    BusyScope busy;
    if (!busy.acquired()) {
        ErrorAlert(GetString(Str::NetworkBusy));
        return;
    }
    MainWindow* main = CurrentMainWindow();
    DocumentWindow* front = main ? main->frontWindow() : nullptr;
    // The messages are gathered into a list of their own first, so the run does not walk a
    // mailbox's summaries while filters move messages out of it.
    std::vector<SummaryPtr> messages;
    MailboxPtr source;
    if (auto* list = qobject_cast<MailboxWindow*>(front)) {
        source = list->mailbox();
        if (source) {
            for (const SummaryPtr& s : source->summaries) {
                if (s->selected)
                    messages.push_back(s);
            }
        }
    } else if (auto* reading = qobject_cast<ReadingWindow*>(front)) {
        if (SummaryPtr s = reading->summary())
            messages.push_back(s);
    } else if (auto* composition = qobject_cast<CompositionWindow*>(front)) {
        if (SummaryPtr s = composition->summary())
            messages.push_back(s);
    }
    if (messages.empty())
        return;
    // Reading and composition windows give no source mailbox, so it comes from the message. This
    // is looked up before the run, since a move can change which mailbox the message belongs to.
    if (!source && messages[0]->mailbox)
        source = Shared(*messages[0]->mailbox);
    std::size_t moved = FilterMessages(messages);
    if (source && moved > 0) {
        if (MailboxWindow* window = FindMailboxWindow(*source)) {
            window->refresh();
            window->showSelectionMarks();
        }
    }
}

void UpdateFilterCommands() {
    MainWindow* main = CurrentMainWindow();
    DocumentWindow* front = main ? main->frontWindow() : nullptr;
    // No front window counts as KindNone, which disables the command. A mailbox window enables it
    // only in its with-selection kind.
    int kind = front ? front->kind() : KindNone;
    frontEnd().setCommandEnabled(Command::FilterMessages, kind == KindMailboxWithSelection ||
                                                              kind == KindReading ||
                                                              kind == KindComposition);
}

}  // namespace

FilterReportWindow::FilterReportWindow(QWidget* parent)
    : DocumentWindow(KindFilterReport, parent), m_text(new QPlainTextEdit(this)) {
    setTitle(GetString(Str::FilterReport));
    m_text->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    // Takes in the whole report so far, including lines added before this window existed.
    m_text->setPlainText(Shown(filterReportText()));
    resize(500, 300);
}

void FilterReportWindow::append(const std::string& added) {
    // insertPlainText writes at the cursor, which the user may have moved by clicking, so it is
    // put at the end first. The second move keeps the newest lines in view.
    m_text->moveCursor(QTextCursor::End);
    m_text->insertPlainText(Shown(added));
    m_text->moveCursor(QTextCursor::End);
}

std::optional<std::string> FilterReportWindow::documentText() const {
    // Returns the stored report rather than the widget's text, which has lost its CRs in Shown.
    return filterReportText();
}

FilterReportWindow* FindFilterReportWindow() {
    return ReportWindow().data();
}

void InstallFilterWindows() {
    RegisterCommand(Command::FilterMessages, [](bool, int) { FilterFrontWindow(); });
    FilterHooks& hooks = filterHooks();
    hooks.showMailbox = [](Mailbox& mailbox) {
        if (MailboxWindow* window = FindMailboxWindow(mailbox)) {
            window->refresh();
            return;
        }
        // Opening a window needs the shared pointer, while the hook gets only a reference; a
        // mailbox that is not loaded is left unopened.
        if (MailboxPtr shared = Shared(mailbox))
            (void)OpenMailboxWindow(shared);
    };
    hooks.redrawMailbox = [](Mailbox& mailbox) {
        if (MailboxWindow* window = FindMailboxWindow(mailbox))
            window->refresh();
    };
    hooks.reportAdded = [](const std::string& added) {
        MainWindow* main = CurrentMainWindow();
        if (!main)
            return;
        FilterReportWindow* window = ReportWindow().data();
        // A new window already shows `added` through its constructor, so append is called only on
        // a window that was there before; doing both would show the lines twice.
        if (!window) {
            // Made when first needed; it shows everything reported so far.
            window = new FilterReportWindow;
            ReportWindow() = window;
            main->addDocumentWindow(window);
        } else {
            window->append(added);
            main->bringToFront(window);
        }
    };
    AppHooks& app = appHooks();
    // A copy of the earlier hook is captured by value, because the next statement overwrites the
    // original. Calling it first keeps the other command states working; a second install would
    // chain another update.
    auto previous = app.updateCommandStates;
    app.updateCommandStates = [previous] {
        if (previous)
            previous();
        UpdateFilterCommands();
    };
}

}  // namespace nollex::ui
