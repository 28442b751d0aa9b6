/*
 * Writes the content of the front window to a file chosen by the user. SaveAsCommand picks a
 * helper by the window's kind, and each helper drives one SaveAsOutput through begin(), one or
 * more write() calls and end(). The text goes to a replacement file that takes the chosen name
 * only in end(), so a helper that returns early leaves an existing file as it was. The Include
 * Headers and Guess Paragraphs settings are read after begin(), because the chooser it opens
 * offers them.
 */
#include "ui/save_as.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include "core/buffered_file.h"
#include "core/commands.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/text_file.h"
#include "message/composition.h"
#include "message/reading.h"
#include "store/mailbox.h"
#include "store/summary.h"
#include "ui/composition_window.h"
#include "ui/file_choosers.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/ph_window.h"
#include "ui/qt_text.h"
#include "ui/reading_window.h"
#include "ui/trace_window.h"

namespace nollex::ui {

namespace {

std::string SubjectOrNone(const std::string& subject) {
    return subject.empty() ? GetString(Str::NoSubject) : subject;
}

// Writes a message's text (the body alone unless Include Headers is on);
// an Unread message becomes Read. -1 when the output failed.
int WriteMessage(SaveAsOutput& output, Summary& summary) {
    // The result has three values: 1 written, 0 no text could be loaded, -1 the output is gone.
    // Callers treat 0 and -1 differently.
    std::optional<std::string> text = LoadMessageText(summary, HeaderMode::AsShown);
    if (!text)
        return 0;  // reported; the next message goes on
    std::string_view part = *text;
    // The view is only moved forward, nothing is copied. The min() keeps remove_prefix within the
    // text if BodyStart points past its end.
    if (!GetSettingBool(SettingId::IncludeHeaders))
        part.remove_prefix(std::min(BodyStart(part), part.size()));
    if (output.write(part) < 0)
        return -1;
    // Reached only after a successful write, so a message that could not be saved stays Unread.
    if (summary.state == MessageState::Unread)
        SetState(summary, MessageState::Read);
    return 1;
}

void SaveMailboxSelection(MailboxWindow& window) {
    MailboxPtr mailbox = window.mailbox();
    if (!mailbox)
        return;
    // The selection is copied before the chooser opens, so later changes to the mailbox's list or
    // selection do not disturb the loop below.
    std::vector<SummaryPtr> selected;
    for (const SummaryPtr& summary : mailbox->summaries) {
        if (summary->selected)
            selected.push_back(summary);
    }
    if (selected.empty())
        return;
    SaveAsOutput output;
    // One file takes all the messages; the first selected one gives the proposed name.
    if (output.begin(SubjectOrNone(selected.front()->subject)) != 1)
        return;
    ProgressShow();
    for (std::size_t i = 0; i < selected.size(); ++i) {
        ProgressMessage(DescribeMessage(*selected[i]), static_cast<std::int32_t>(i),
                        static_cast<std::int32_t>(selected.size()));
        // Only -1 stops the loop. A message whose text could not be loaded gives 0 and is left
        // out, while the others still reach the file.
        if (WriteMessage(output, *selected[i]) < 0) {
            ProgressHide();
            return;
        }
    }
    ProgressHide();
    (void)output.end();
}

void SaveReading(ReadingWindow& window) {
    SummaryPtr summary = window.summary();
    if (!summary)
        return;
    SaveAsOutput output;
    if (output.begin(SubjectOrNone(summary->subject)) != 1)
        return;
    // With a single message there is nothing to keep after a 0, so end() is skipped and the output
    // is dropped without replacing the old file.
    if (WriteMessage(output, *summary) == 1)
        (void)output.end();
}

void SaveComposition(CompositionWindow& window) {
    const QString subject = window.field(Field::Subject)->text().trimmed();
    SaveAsOutput output;
    if (output.begin(subject.isEmpty() ? GetString(Str::NoSubject) : FromQt(subject)) != 1)
        return;
    if (GetSettingBool(SettingId::IncludeHeaders)) {
        constexpr std::pair<Field, Str> kFields[] = {
            {Field::To, Str::ToLabel},           {Field::From, Str::FromLabel},
            {Field::Subject, Str::SubjectLabel}, {Field::Cc, Str::CcLabel},
            {Field::Bcc, Str::BccLabel},         {Field::Attachments, Str::AttachmentsLabel},
        };
        for (const auto& [field, label] : kFields) {
            std::string text = FromQt(window.field(field)->text());
            // A field of blanks and tabs alone gets no header line; otherwise its leading blanks
            // go, as the label is followed by exactly one space.
            const std::size_t first = text.find_first_not_of(" \t");
            if (first == std::string::npos)
                continue;
            if (output.write(GetString(label) + " " + text.substr(first) + "\r\n") < 0)
                return;
        }
        // The empty line that separates headers from body, written even when all the fields were
        // empty.
        if (output.write("\r\n") < 0)
            return;
    }
    if (output.write(FromQt(window.bodyView()->toPlainText())) < 0)
        return;
    (void)output.end();
}

void SaveText(const std::string& defaultName, const std::string& text) {
    SaveAsOutput output;
    if (output.begin(defaultName) != 1)
        return;
    if (output.write(text) < 0)
        return;
    (void)output.end();
}

}  // namespace

// Constructor and destructor are defined here because the header only declares ReplacementFile,
// and unique_ptr needs the complete type to delete it.
SaveAsOutput::SaveAsOutput() = default;
SaveAsOutput::~SaveAsOutput() = default;

std::string SaveAsDefaultName(std::string name) {
    StripFileNameCharacters(name);
    // Eight characters, not bytes: a name is never cut inside a character.
    std::size_t characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. In "Übersicht" the
    // ninth character starts at byte 9, so the name becomes "Übersich", eight characters in nine
    // bytes.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++characters > 8) {
            name.resize(i);
            break;
        }
    }
    return name;
}

int SaveAsOutput::begin(std::string defaultName) {
    std::optional<std::string> path = ChooseSaveFile({}, SaveAsDefaultName(std::move(defaultName)),
                                                     {}, SaveOptions::ParagraphsAndHeaders);
    if (!path)
        return 0;
    m_file = std::make_unique<ReplacementFile>(*path, 4096);
    if (!m_file->ok()) {
        m_file.reset();
        return -1;
    }
    return 1;
}

int SaveAsOutput::write(std::string_view text) {
    if (!m_file)
        return -1;
    // Declared outside the block because text may point into it until WriteBytes has run. Each
    // write() is unwrapped by itself, so paragraphs are not joined across calls.
    std::string unwrapped;
    if (GetSettingBool(SettingId::GuessParagraphs)) {
        unwrapped = std::string(text);
        UnwrapText(unwrapped);
        text = unwrapped;
    }
    if (m_file->file().WriteBytes(text) < 0) {
        m_file.reset();  // the temporary file goes; the old file stays
        return -1;
    }
    return 1;
}

int SaveAsOutput::end() {
    if (!m_file)
        return -1;
    const int result = m_file->Commit() < 0 ? -1 : 1;
    // The file is released whatever Commit gave, so a further write() or end() returns -1 until
    // begin() opens another.
    m_file.reset();
    return result;
}

void SaveAsCommand() {
    MainWindow* main = CurrentMainWindow();
    DocumentWindow* front = main ? main->frontWindow() : nullptr;
    if (!front)
        return;
    // The kind selects the case and the cast then checks the class; a window that fails the cast
    // is ignored.
    switch (front->kind()) {
        case KindMailboxWithSelection:
            if (auto* window = qobject_cast<MailboxWindow*>(front))
                SaveMailboxSelection(*window);
            return;
        case KindReading:
            if (auto* window = qobject_cast<ReadingWindow*>(front))
                SaveReading(*window);
            return;
        case KindComposition:
            if (auto* window = qobject_cast<CompositionWindow*>(front))
                SaveComposition(*window);
            return;
        case KindTextFile: {
            // The file's own name, not its directories.
            std::string name = front->title();
            // For "/tmp/notes.txt" the last slash is at 4 and five characters go, leaving
            // "notes.txt". A title without a slash is used whole.
            if (std::size_t slash = name.find_last_of('/'); slash != std::string::npos)
                name.erase(0, slash + 1);
            if (std::optional<std::string> text = front->documentText())
                SaveText(name, *text);
            return;
        }
        case KindSignature:
        case KindFilterReport:
            if (std::optional<std::string> text = front->documentText())
                SaveText(front->title(), *text);
            return;
        case KindTrace:
            if (auto* trace = qobject_cast<TraceWindow*>(front))
                SaveText(front->title(), FromQt(trace->text()));
            return;
        case KindPh:
            if (auto* ph = qobject_cast<PhWindow*>(front))
                SaveText(front->title(), FromQt(ph->response()->toPlainText()));
            return;
        default:
            return;
    }
}

void InstallSaveAs() {
    RegisterCommand(Command::SaveAs, [](bool, int) { SaveAsCommand(); });
}

}  // namespace nollex::ui
