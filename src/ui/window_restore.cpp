#include "ui/window_restore.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <algorithm>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/window_records.h"
#include "store/mailbox_tree.h"
#include "ui/composition_window.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/mailboxes_window.h"
#include "ui/main_window.h"
#include "ui/reading_window.h"
#include "ui/text_window.h"

namespace nollex::ui {

namespace {

QMdiSubWindow* FrameOf(const DocumentWindow* window) {
    return window ? qobject_cast<QMdiSubWindow*>(window->parentWidget()) : nullptr;
}

RecordedState StateOf(const DocumentWindow* window) {
    const QMdiSubWindow* frame = FrameOf(window);
    if (!frame)
        return RecordedState::Normal;
    if (frame->isMinimized())
        return RecordedState::Minimized;
    if (frame->isMaximized())
        return RecordedState::Maximized;
    return RecordedState::Normal;
}

// The mailbox's directory relative to the mail directory ('/' after each
// folder, empty for the mail directory itself), or none when its table of
// contents lies elsewhere.
std::optional<std::string> RelativeDirectoryOf(const Mailbox& mailbox) {
    const std::string directory = DirectoryOf(mailbox.tocPath);
    const std::string& data = dataDirectory();
    if (directory.empty() || directory.compare(0, data.size(), data) != 0)
        return std::nullopt;
    return directory.substr(data.size());
}

bool FillMailbox(WindowRecord& record, const Mailbox* mailbox) {
    if (!mailbox)
        return false;
    std::optional<std::string> directory = RelativeDirectoryOf(*mailbox);
    if (!directory)
        return false;
    record.directory = std::move(*directory);
    record.mailbox = mailbox->name;
    return true;
}

// The message's place in its mailbox's list, or none when it is no longer there.
std::optional<std::size_t> IndexOf(const Summary& summary) {
    if (!summary.mailbox)
        return std::nullopt;
    const std::vector<SummaryPtr>& list = summary.mailbox->summaries;
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const SummaryPtr& entry) { return entry.get() == &summary; });
    if (found == list.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - list.begin());
}

bool FillMessage(WindowRecord& record, const SummaryPtr& summary) {
    if (!summary || !FillMailbox(record, summary->mailbox))
        return false;
    std::optional<std::size_t> index = IndexOf(*summary);
    if (!index)
        return false;
    record.index = *index;
    return true;
}

void ApplyState(DocumentWindow* window, RecordedState state) {
    QMdiSubWindow* frame = FrameOf(window);
    if (!frame)
        return;
    switch (state) {
        case RecordedState::Normal:
            break;
        case RecordedState::Maximized:
            frame->showMaximized();
            break;
        case RecordedState::Minimized:
            frame->showMinimized();
            break;
    }
}

// The window a command has just brought up, when it is of that kind.
DocumentWindow* FrontWindowOfKind(int kind) {
    MainWindow* main = CurrentMainWindow();
    DocumentWindow* front = main ? main->frontWindow() : nullptr;
    return front && front->kind() == kind ? front : nullptr;
}

DocumentWindow* OpenByCommand(Command command, int kind) {
    if (!HasCommand(command) || !RunCommand(command))
        return nullptr;
    return FrontWindowOfKind(kind);
}

DocumentWindow* OpenMailboxesWindow() {
    MainWindow* main = CurrentMainWindow();
    if (!main)
        return nullptr;
    for (DocumentWindow* window : main->documentWindows()) {
        if (auto* open = qobject_cast<MailboxesWindow*>(window)) {
            main->bringToFront(open);
            return open;
        }
    }
    auto* window = new MailboxesWindow;
    main->addDocumentWindow(window);
    return window;
}

// The mailbox an entry names, opened, or none when it is gone. A missing map
// entry or message file is checked first, so that a mailbox removed since
// the last session is skipped without an alert.
MailboxPtr OpenRecordedMailbox(const WindowRecord& record) {
    const std::string directory = dataDirectory() + record.directory;
    if (!IsDirectory(directory))
        return nullptr;
    std::optional<std::string> file = MapNameToFile(directory, record.mailbox);
    if (!file || !IsRegularFile(FindIgnoringCase(directory, *file)))
        return nullptr;
    return OpenMailbox(directory, record.mailbox, OpenScope::Full);
}

DocumentWindow* OpenMessage(const WindowRecord& record) {
    MailboxPtr mailbox = OpenRecordedMailbox(record);
    if (!mailbox || record.index >= mailbox->summaries.size())
        return nullptr;
    SummaryPtr summary = mailbox->summaries[record.index];
    if (!OpenMessageWindow(*summary, false))
        return nullptr;
    if (ReadingWindow* reading = FindReadingWindow(*summary))
        return reading;
    return FindCompositionWindow(*summary);
}

DocumentWindow* OpenRecorded(const WindowRecord& record) {
    switch (record.kind) {
        case KindMailbox:
        case KindMailboxWithSelection:
            return OpenMailboxWindow(OpenRecordedMailbox(record));
        case KindReading:
        case KindComposition:
            return OpenMessage(record);
        case KindFind:
            return OpenByCommand(Command::Find, KindFind);
        case KindMailboxes:
            return OpenMailboxesWindow();
        case KindSignature:
            return OpenSignatureWindow(record.signature);
        case KindNicknames:
            return OpenByCommand(Command::Nicknames, KindNicknames);
        case KindPh:
            return OpenByCommand(Command::Ph, KindPh);
        case KindFilters:
            return OpenByCommand(Command::Filters, KindFilters);
        case KindTextFile:
            // Only a regular file: a device or a pipe named in the list
            // would block or read without end.
            return IsRegularFile(record.path) ? OpenTextFile(record.path) : nullptr;
        default:
            return nullptr;
    }
}

// While the windows are being opened one maximized window must not
// maximize each one opened after it, as the area does by default.
class KeepStatesWhileOpening {
public:
    explicit KeepStatesWhileOpening(QMdiArea* area) : m_area(area) {
        if (m_area) {
            m_before = m_area->testOption(QMdiArea::DontMaximizeSubWindowOnActivation);
            m_area->setOption(QMdiArea::DontMaximizeSubWindowOnActivation, true);
        }
    }
    ~KeepStatesWhileOpening() {
        if (m_area)
            m_area->setOption(QMdiArea::DontMaximizeSubWindowOnActivation, m_before);
    }
    KeepStatesWhileOpening(const KeepStatesWhileOpening&) = delete;
    KeepStatesWhileOpening& operator=(const KeepStatesWhileOpening&) = delete;

private:
    QPointer<QMdiArea> m_area;
    bool m_before = false;
};

}  // namespace

bool RecordOpenWindows(bool close) {
    WaitCursor wait;
    MainWindow* main = CurrentMainWindow();
    std::vector<WindowRecord> records;
    if (!main) {
        WriteWindowRecords(records);
        return true;
    }
    // Back-most first: the restore opens them in this order, so the last
    // one opened, the front-most, is in front again.
    std::vector<QPointer<DocumentWindow>> windows;
    for (DocumentWindow* window : main->documentWindows())
        windows.emplace(windows.begin(), window);

    for (const QPointer<DocumentWindow>& window : windows) {
        if (!window)
            continue;  // closed meanwhile, by a composition's closing
        WindowRecord record;
        record.kind = window->kind();
        record.state = StateOf(window);
        switch (window->kind()) {
            case KindMailbox:
            case KindMailboxWithSelection: {
                auto* list = qobject_cast<MailboxWindow*>(window.data());
                MailboxPtr mailbox = list ? list->mailbox() : nullptr;
                if (!FillMailbox(record, mailbox.get()))
                    continue;
                break;
            }
            case KindReading: {
                auto* reading = qobject_cast<ReadingWindow*>(window.data());
                if (!reading || !FillMessage(record, reading->summary()))
                    continue;
                break;
            }
            case KindComposition: {
                auto* composition = qobject_cast<CompositionWindow*>(window.data());
                // A message never stored has nothing to open again.
                SummaryPtr summary = composition ? composition->summary() : nullptr;
                if (!summary)
                    continue;
                // Closing may store the message (or, when the user says not
                // to keep a new one, discard it), so the entry is made after.
                if (close && !window->requestClose())
                    return false;
                if (!FillMessage(record, summary))
                    continue;
                break;
            }
            case KindSignature: {
                auto* text = qobject_cast<TextWindow*>(window.data());
                record.signature = text && text->variant() == 2 ? 2 : 1;
                break;
            }
            case KindTextFile: {
                auto* text = qobject_cast<TextWindow*>(window.data());
                // An untitled window has no file to open again.
                if (!text || !IsAbsolutePath(text->path()))
                    continue;
                record.path = text->path();
                break;
            }
            default:
                break;
        }
        records.push_back(std::move(record));
    }
    WriteWindowRecords(records);

    if (close) {
        // Closing one window may close others (a mailbox its messages).
        std::vector<QPointer<DocumentWindow>> remaining;
        for (DocumentWindow* window : main->documentWindows())
            remaining.emplace_back(window);
        for (const QPointer<DocumentWindow>& window : remaining) {
            if (window && !window->requestClose())
                return false;
        }
    } else {
        // Only recorded, the program going on: the list reaches the file now.
        (void)SaveSettings();
    }
    return true;
}

void RestoreOpenWindows() {
    MainWindow* main = CurrentMainWindow();
    if (!main)
        return;
    const std::vector<WindowRecord> records = ReadWindowRecords();
    if (records.empty())
        return;
    KeepStatesWhileOpening keep(main->mdiArea());
    for (const WindowRecord& record : records) {
        if (DocumentWindow* window = OpenRecorded(record))
            ApplyState(window, record.state);
    }
}

void InstallWindowRestore() {
    AppHooks& hooks = appHooks();
    hooks.restoreOpenWindows = [] { RestoreOpenWindows(); };
    hooks.recordOpenWindows = [](bool close) { return RecordOpenWindows(close); };
}

}  // namespace nollex::ui
