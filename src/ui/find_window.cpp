/*
 * Puts a window and a set of menu commands around the search engine. Engine() hands the engine its
 * host object on first use; the host then answers questions about the front window, the options
 * and the typed text, and shows hits in reading windows. The buttons and the Enter key run the
 * same commands as the menu, which InstallFindWindows registers. The one Find window is shared
 * through OpenFindWindow(); while it is open its check boxes count, otherwise the stored settings
 * do.
 */
#include "ui/find_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/app.h"
#include "core/commands.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "core/strings.h"
#include "find/find.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/reading_window.h"

namespace nollex::ui {

namespace {

constexpr Command kFindWindow = Command::Find, kFindAgain = Command::FindAgain,
                  kEnterSelection = Command::EnterSelection, kNext = Command::NextMenu,
                  kNextMessage = Command::NextMessage, kNextMailbox = Command::NextMailbox;
constexpr int kMostSearchCharacters = 127;

// The guarded pointer turns null by itself when the window is deleted, so callers test it each
// time and no closing code has to reset it.
QPointer<FindWindow>& OpenFindWindow() {
    static QPointer<FindWindow> window;
    return window;
}

// The search's view of the windows.
class WindowedFindHost : public FindHost {
public:
    // Takes the first entry of the window list as the front one. With Find before a reading window
    // the context describes the reading window; with Find alone, or a window of neither kind, it
    // stays at its defaults.
    FrontContext front() override {
        FrontContext context;
        MainWindow* main = CurrentMainWindow();
        if (!main)
            return context;
        std::vector<DocumentWindow*> windows = main->documentWindows();
        DocumentWindow* window = windows.empty() ? nullptr : windows.front();
        // The Find window itself is passed over: the window behind it counts.
        if (window && window->kind() == KindFind)
            window = windows.size() > 1 ? windows[1] : nullptr;
        if (auto* list = qobject_cast<MailboxWindow*>(window)) {
            context.kind = FrontKind::Mailbox;
            context.mailbox = list->mailbox();
            if (context.mailbox) {
                for (const SummaryPtr& summary : context.mailbox->summaries) {
                    if (summary->selected) {
                        context.message = summary;
                        break;
                    }
                }
            }
        } else if (auto* reading = qobject_cast<ReadingWindow*>(window)) {
            context.kind = FrontKind::Reading;
            context.message = reading->summary();
        }
        return context;
    }

    FindOptions options() override {
        FindOptions options;
        if (FindWindow* window = OpenFindWindow()) {
            options.matchCase = window->matchCase()->isChecked();
            options.summariesOnly = window->summariesOnly()->isChecked();
        } else {
            options.matchCase = GetSettingBool(SettingId::FindMatchCase);
            options.summariesOnly = GetSettingBool(SettingId::FindSummariesOnly);
        }
        return options;
    }

    // No value means there is no Find window, which differs from an open window with an empty
    // field.
    std::optional<std::string> windowText() override {
        if (FindWindow* window = OpenFindWindow())
            return FromQt(window->textField()->text());
        return std::nullopt;
    }

    void showHit(const FindHit& hit) override {
        if (!OpenMessageWindow(*hit.message, false))
            return;
        ReadingWindow* window = FindReadingWindow(*hit.message);
        if (!window)
            return;
        if (MainWindow* main = CurrentMainWindow())
            main->bringToFront(window);
        // With an end of 0 the window only comes to the front and nothing is selected. Otherwise
        // the hit's offsets are shifted by the start of the body: bodyStart 400 with 10 to 15
        // selects 410 to 415.
        if (hit.end > 0) {
            // The reading window shows the whole text, the header included.
            window->selectFoundText(std::string(hit.text), hit.bodyStart + hit.start,
                                    hit.bodyStart + hit.end);
        }
    }

    void closeMessageWindow(Summary& message) override {
        if (ReadingWindow* window = FindReadingWindow(message))
            (void)window->requestClose();
    }

    void searchCommandsEnabled(bool enabled) override {
        for (Command id : {kFindAgain, kNext, kNextMessage, kNextMailbox})
            frontEnd().setCommandEnabled(id, enabled);
    }
};

WindowedFindHost& Host() {
    static WindowedFindHost host;
    return host;
}

// SetFindHost has to leave an engine in place, because the pointer is followed right after without
// another test.
FindEngine& Engine() {
    if (!CurrentFindEngine())
        SetFindHost(&Host());
    return *CurrentFindEngine();
}

void ShowFindWindow() {
    MainWindow* main = CurrentMainWindow();
    if (!main)
        return;
    if (FindWindow* window = OpenFindWindow()) {
        main->bringToFront(window);
    } else {
        // The pointer is set before the window joins the main window, so code that runs while it
        // is being added already finds it. During the constructor OpenFindWindow() is still null.
        auto* created = new FindWindow;
        OpenFindWindow() = created;
        main->addDocumentWindow(created);
    }
    OpenFindWindow()->textField()->setFocus();
    OpenFindWindow()->textField()->selectAll();
}

// The selection of the focused text field, or none.
std::optional<QString> FocusedSelection() {
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        if (line->hasSelectedText())
            return line->selectedText();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        // QTextCursor separates paragraphs with U+2029; each becomes a newline, so a selection
        // over two lines holds an ordinary line break.
        QString text = plain->textCursor().selectedText();
        if (!text.isEmpty())
            return text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    }
    return std::nullopt;
}

void EnterSelection() {
    std::optional<QString> selection = FocusedSelection();
    if (!selection)
        return;
    // Cut to the field's own limit, so the engine gets no longer text than the field can hold: of
    // 200 selected characters the first 127 are kept. Without a window only the engine gets it,
    // and the next FindWindow reads it from there.
    QString text = selection->left(kMostSearchCharacters);
    if (FindWindow* window = OpenFindWindow())
        window->textField()->setText(text);
    Engine().setSearchText(FromQt(text));
}

void UpdateFindCommands() {
    frontEnd().setCommandEnabled(kEnterSelection, FocusedSelection().has_value());
}

}  // namespace

FindWindow::FindWindow(QWidget* parent) : DocumentWindow(KindFind, parent) {
    setTitle(GetString(Str::FindTitle));
    auto* grid = new QGridLayout(this);
    m_text = new QLineEdit(this);
    m_text->setMaxLength(kMostSearchCharacters);
    m_text->setText(ToQt(Engine().searchText()));
    m_matchCase = new QCheckBox(QtString(Id(Str::FindMatchCaseLabel)), this);
    m_summariesOnly = new QCheckBox(QtString(Id(Str::FindSummariesOnlyLabel)), this);
    m_matchCase->setChecked(GetSettingBool(SettingId::FindMatchCase));
    m_summariesOnly->setChecked(GetSettingBool(SettingId::FindSummariesOnly));
    grid->addWidget(m_text, 0, 0, 1, 4);
    grid->addWidget(m_matchCase, 1, 0, 1, 2);
    grid->addWidget(m_summariesOnly, 1, 2, 1, 2);
    const Str labels[4] = {Str::Find, Str::Next, Str::NextMessage, Str::NextMailbox};
    const Command commands[4] = {kFindAgain, kNext, kNextMessage, kNextMailbox};
    for (int i = 0; i < 4; ++i) {
        m_buttons[i] = new QPushButton(QtString(Id(labels[i])), this);
        m_buttons[i]->setAutoDefault(false);
        grid->addWidget(m_buttons[i], 2, i);
        Command command = commands[i];
        connect(m_buttons[i], &QPushButton::clicked, this, [command] { RunCommand(command); });
    }
    // Enter after a change of the text searches on with Next; Enter on the
    // same text again is Find Again.
    connect(m_text, &QLineEdit::returnPressed, this, [this] {
        bool changed = m_text->text() != m_lastEntered;
        m_lastEntered = m_text->text();
        RunCommand(changed ? kNext : kFindAgain);
    });
    // The four commands follow whether the field holds a text.
    connect(m_text, &QLineEdit::textChanged, this, [this](const QString& text) {
        // An emptied field keeps the commands on while the engine still holds an earlier search
        // text.
        bool enabled = !text.isEmpty() || !Engine().searchText().empty();
        for (QPushButton* button : m_buttons)
            button->setEnabled(enabled);
        for (Command id : {kFindAgain, kNext, kNextMessage, kNextMailbox})
            frontEnd().setCommandEnabled(id, enabled);
    });
    // The field was filled before textChanged was connected, so the buttons' first state is set by
    // hand.
    bool enabled = !m_text->text().isEmpty();
    for (QPushButton* button : m_buttons)
        button->setEnabled(enabled);
    resize(520, 135);
}

// Stores both options, so that options() and the next FindWindow start from them once this window
// is gone. Closing is never refused.
bool FindWindow::queryClose() {
    (void)SetSettingInt(SettingId::FindMatchCase, m_matchCase->isChecked() ? 1 : 0);
    (void)SetSettingInt(SettingId::FindSummariesOnly, m_summariesOnly->isChecked() ? 1 : 0);
    return true;
}

FindWindow* CurrentFindWindow() {
    return OpenFindWindow();
}

void InstallFindWindows() {
    (void)Engine();
    RegisterCommand(kFindWindow, [](bool, int) { ShowFindWindow(); });
    RegisterCommand(kFindAgain, [](bool, int) { (void)Engine().findAgain(); });
    RegisterCommand(kEnterSelection, [](bool, int) { EnterSelection(); });
    RegisterCommand(kNext, [](bool, int) { (void)Engine().next(); });
    RegisterCommand(kNextMessage, [](bool, int) { (void)Engine().nextMessage(); });
    RegisterCommand(kNextMailbox, [](bool, int) { (void)Engine().nextMailbox(); });
    AppHooks& app = appHooks();
    // The hook is chained: the earlier one is copied before it is replaced, and runs first.
    // Assigning without the copy would cut off whoever installed before.
    auto previous = app.updateCommandStates;
    app.updateCommandStates = [previous] {
        if (previous)
            previous();
        UpdateFindCommands();
    };
}

}  // namespace nollex::ui
