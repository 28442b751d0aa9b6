/*
 * Turns the front window, or a list of messages, into PrintableDocument values and prints them as
 * one job. PrintCommand asks for printer and pages, WindowDocuments gathers the texts, and
 * PrintDocuments feeds them to a PagePrinter whose output JobOutput opens and closes. The texts
 * are copied before printing begins, since events are pumped during the job and windows may change
 * meanwhile. The printer object is shared by Print and Print Setup through one slot, and
 * g_printing keeps both commands out while a job or its dialog is running.
 */
#include "ui/print_commands.h"

#include <QDialogButtonBox>
#include <QPageRanges>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <utility>

#include "core/app.h"
#include "core/buffered_file.h"
#include "core/commands.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "message/address.h"
#include "message/composition.h"
#include "message/reading.h"
#include "store/mailbox.h"
#include "store/summary.h"
#include "ui/composition_window.h"
#include "ui/document_window.h"
#include "ui/filter_windows.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/ph_window.h"
#include "ui/qt_text.h"
#include "ui/reading_window.h"
#include "ui/text_window.h"
#include "ui/trace_window.h"

namespace nollex::ui {

namespace {

// The highest page number the print dialog offers.
constexpr int kLastPage = 65535;

// A job is being printed: it pumps the events between pages, and the
// printer may not change under it nor a second job start.
bool g_printing = false;

// Returns the pointer itself by reference, so that RememberedPrinter() can fill the slot and
// ReleasePrinter() can empty it again.
std::unique_ptr<QPrinter>& PrinterSlot() {
    static std::unique_ptr<QPrinter> printer;
    return printer;
}

// A missing editor counts as empty, so callers need no null check of their own.
bool TextIsEmpty(const QPlainTextEdit* text) {
    return !text || text->document()->isEmpty();
}

std::string Utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A menu label as a dialog title: no mnemonic, no key, no ellipsis.
QString DialogTitle(Command command) {
    // The key is cut off first, because the ellipsis is only recognised at the end: "P&rint
    // Setup...\tCtrl+P" becomes "P&rint Setup...", then "Print Setup...", then "Print Setup".
    QString title = QtString(Id(command)).section(u'\t', 0, 0);
    title.remove(u'&');
    if (title.endsWith(QStringLiteral("...")))
        title.chop(3);
    return title;
}

// The output of one job: the painter, and for a PDF file the temporary file
// beside it that becomes the file when the whole job is done.
class JobOutput {
public:
    // The format and the file name are taken here, before start() points the printer at the
    // temporary file; restoreName() needs them to undo that. The printer is held by reference and
    // must outlive this object.
    explicit JobOutput(QPrinter& printer)
        : m_printer(printer),
          m_toFile(printer.outputFormat() == QPrinter::PdfFormat),
          m_target(printer.outputFileName()) {}
    // The painter has to be ended before the printer's name and format are set again, as QPrinter
    // does not take such changes while a job is active.
    ~JobOutput() {
        abandon();
        restoreName();
    }
    JobOutput(const JobOutput&) = delete;
    JobOutput& operator=(const JobOutput&) = delete;

    QPainter& painter() { return m_painter; }
    // Whether a failure has been said already (by the file layer).
    [[nodiscard]] bool reported() const { return m_reported; }

    // Runs from the PagePrinter's start hook, not from the constructor, so a job that never gets
    // that far opens no file. False means that nothing was begun; reported() then tells whether
    // the user has already heard why.
    bool start(const QString& name) {
        if (m_toFile) {
            if (m_target.isEmpty())
                return false;
            m_file = std::make_unique<ReplacementFile>(m_target.toLocal8Bit().toStdString());
            if (!m_file->ok()) {
                m_file.reset();
                m_reported = true;
                return false;
            }
            // The format is set after the name because QPrinter may choose the format from the
            // file name, and the temporary name need not end in ".pdf".
            m_printer.setOutputFileName(QString::fromLocal8Bit(m_file->file().path().c_str()));
            m_printer.setOutputFormat(QPrinter::PdfFormat);
        }
        m_printer.setDocName(name);
        return m_painter.begin(&m_printer);
    }

    // Ends the output and puts a PDF file in its place: 1, or -1 (said).
    int finish() {
        // Ending the painter writes out the rest of the PDF, so it must come before Commit(); the
        // other order would put an incomplete file in place.
        if (m_painter.isActive() && !m_painter.end()) {
            abandon();
            failWriting();
            return -1;
        }
        // Without a temporary file there is nothing to move: the job went to a printer, or start()
        // never ran.
        if (!m_file)
            return 1;
        // The writer has closed the file; what it wrote is made durable
        // through the descriptor kept open on the same file, then renamed.
        const int committed = m_file->Commit();
        m_file.reset();
        return committed < 0 ? -1 : 1;
    }

    // Gives the job up: what a PDF file got so far is thrown away. (A
    // printer's spooler is handed what was drawn: the toolkit cannot take
    // back a job it has started.)
    void abandon() {
        // May be called repeatedly: an inactive painter is skipped and resetting an empty pointer
        // does nothing. PrintDocuments() calls it on failure and the destructor calls it once
        // more.
        if (m_painter.isActive()) {
            (void)m_printer.abort();
            (void)m_painter.end();
        }
        m_file.reset();
    }

private:
    void failWriting() {
        if (m_toFile) {
            (void)ErrorAlert(FormatString(Str::PrintPdfFailed, m_target.toLocal8Bit().constData()));
            m_reported = true;
        }
    }
    // The dialog shows the file the user named, not the temporary one.
    void restoreName() {
        // Setting an empty name can switch QPrinter back to native output, so here too the format
        // follows the name.
        if (m_toFile) {
            m_printer.setOutputFileName(m_target);
            m_printer.setOutputFormat(QPrinter::PdfFormat);
        }
    }

    QPrinter& m_printer;
    const bool m_toFile;
    const QString m_target;
    QPainter m_painter;
    std::unique_ptr<ReplacementFile> m_file;
    bool m_reported = false;
};

// The selection is copied into a list of its own first, so that loading messages does not happen
// while the mailbox's summaries are being walked. The first message that cannot be read ends the
// list: with three selected and the second unreadable, only the first is returned.
std::vector<PrintableDocument> SelectionDocuments(MailboxWindow& window) {
    std::vector<PrintableDocument> documents;
    MailboxPtr mailbox = window.mailbox();
    if (!mailbox)
        return documents;
    std::vector<SummaryPtr> selected;
    for (const SummaryPtr& summary : mailbox->summaries) {
        if (summary->selected)
            selected.push_back(summary);
    }
    for (const SummaryPtr& summary : selected) {
        std::optional<PrintableDocument> document = MessageDocument(*summary);
        if (!document)
            break;
        documents.push_back(std::move(*document));
    }
    return documents;
}

// The title serves twice: unchanged as the header box text, and through SpoolerName() as the job
// name.
PrintableDocument TitledDocument(const DocumentWindow& window, QString text) {
    const QString title = ToQt(window.title());
    return PrintableDocument{SpoolerName(title), title, std::move(text)};
}

}  // namespace

// The settings are read on each call, so a changed printer font applies from the next job on.
PageLayout SettingsPageLayout(const QPagedPaintDevice& device) {
    return ComputePageLayout(device, ToQt(GetSetting(SettingId::PrinterFont)),
                             GetSettingInt(SettingId::PrinterFontSize));
}

QString MessageHeaderText(Summary& summary) {
    return ToQt(DescribeMessage(summary));
}

// Without a From line the name is left empty and the rest of the footer text stays.
QString PrintedForText() {
    const std::string from = UserFromLine().value_or(std::string());
    return ToQt(FormatString(Str::PrintedForS, from.c_str()));
}

// Each parenthesis becomes one blank and nothing is trimmed, so "Plan (2)" turns into "Plan  2 ".
QString SpoolerName(const QString& title) {
    if (title.isEmpty())
        return QtString(Id(Str::Nollex));
    QString name = title;
    name.replace(u'(', u' ');
    name.replace(u')', u' ');
    return name;
}

// Fields come out in the order of the table, each as label, one blank and value. Only leading
// blanks and tabs are dropped, so "  Ann " prints as "Ann "; a field with nothing else in it gives
// no line at all.
QString CompositionText(const Composition& composition) {
    constexpr std::pair<Field, Str> kFields[] = {
        {Field::To, Str::ToLabel},           {Field::From, Str::FromLabel},
        {Field::Subject, Str::SubjectLabel}, {Field::Cc, Str::CcLabel},
        {Field::Bcc, Str::BccLabel},         {Field::Attachments, Str::AttachmentsLabel},
    };
    std::string text;
    for (const auto& [field, label] : kFields) {
        const std::string& value = composition.field(field);
        const std::size_t first = value.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        text += GetString(label) + " " + value.substr(first) + "\r\n";
    }
    text += "\r\n";
    text += composition.body;
    return ToQt(text);
}

// Name and header come from the summary in either case; only the text has two sources. An outgoing
// message without an open composition falls through to the stored copy, like any other message.
// Only a failure to load that copy gives no document.
std::optional<PrintableDocument> MessageDocument(Summary& summary) {
    PrintableDocument document;
    document.name =
        SpoolerName(ToQt(summary.subject.empty() ? GetString(Str::NoSubject) : summary.subject));
    document.header = MessageHeaderText(summary);
    // An open composition shows edits the stored copy has not got yet.
    if (IsOutgoingState(summary.state)) {
        if (const Composition* composition = OpenCompositionFor(summary)) {
            document.text = CompositionText(*composition);
            return document;
        }
    }
    std::optional<DisplayedMessage> message = LoadWholeDisplayText(summary);
    if (!message)
        return std::nullopt;
    document.text = MessageTextAsShown(*message);
    return document;
}

// A result of 1 keeps the job going, -2 means Escape and other negative values mean failure; the
// first value that is not 1 ends both loops. The output is finished only after every copy of every
// document succeeded, so a job that stops early never replaces an existing PDF file.
int PrintDocuments(QPrinter& printer, const PageRange& range,
                   std::span<const PrintableDocument> documents) {
    if (documents.empty())
        return 1;
    // A driver that makes the copies is told their number by the printer;
    // otherwise (a PDF file) the job is laid out that many times.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    // Declared before the PagePrinter, which is given its painter, so that it is destroyed after
    // it.
    JobOutput output(printer);
    // Points at the name of the document in hand. The start hook captures this pointer by
    // reference, so the job is named after the document being printed when output begins, and an
    // error message names the one that failed. The documents must stay in place until the job
    // ends.
    const QString* current = &documents.front().name;
    PageHooks hooks;
    hooks.cancelled = [] { return PumpMessages(); };
    hooks.start = [&output, &current] { return output.start(*current); };
    // The painter is passed on before it is active; the start hook begins it later.
    PagePrinter pages(printer, output.painter(), SettingsPageLayout(printer), range,
                      std::move(hooks));
    const QString footer = PrintedForText();
    // Progress counts documents over all copies: three documents laid out twice give a total of 6,
    // with done passed as 0 to 5.
    const auto total =
        static_cast<std::int32_t>(documents.size() * static_cast<std::size_t>(copies));
    std::int32_t done = 0;
    int result = 1;
    ProgressShow();
    for (int copy = 0; copy < copies && result == 1; ++copy) {
        for (const PrintableDocument& document : documents) {
            current = &document.name;
            ProgressMessage(FormatString(Str::PrintingDocumentS, Utf8(document.name).c_str()),
                            done++, total);
            pages.beginDocument(document.header, footer);
            result = pages.printText(document.text);
            if (result == 1)
                result = pages.finishDocument();
            if (result != 1)
                break;
            // Escape between two documents stops the job as well.
            if (PumpMessages()) {
                result = -2;
                break;
            }
        }
    }
    if (result == 1)
        result = output.finish();
    // The progress display is taken down before any error alert can appear.
    ProgressHide();
    if (result == -2) {
        output.abandon();
        return -2;
    }
    // With no failure recorded by the PagePrinter, the error came from finish() and gets no second
    // message here. A start that failed because the temporary file could not be opened is recorded
    // as reported, so it is not announced twice either.
    if (result < 0 && pages.failure() != PrintFailure::None) {
        output.abandon();
        if (!output.reported()) {
            const Str what = pages.failure() == PrintFailure::Start ? Str::ErrorInStartingPrinting
                                                                    : Str::ErrorInPrintingPage;
            (void)ErrorAlert(
                FormatString(Str::SForDocumentS, GetString(what).c_str(), Utf8(*current).c_str()));
        }
    }
    return result;
}

// All messages are read before a printer exists, so one unreadable message fails the whole call
// and leaves any file at the path untouched. An empty list writes nothing and returns true.
bool PrintMessagesToPdf(std::span<Summary* const> messages, const std::string& path) {
    std::vector<PrintableDocument> documents;
    for (Summary* summary : messages) {
        std::optional<PrintableDocument> document = MessageDocument(*summary);
        if (!document)
            return false;
        documents.push_back(std::move(*document));
    }
    // A printer of its own leaves the one remembered for the session, and the choices made in it,
    // unchanged.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromLocal8Bit(path.c_str()));
    return PrintDocuments(printer, PageRange{}, documents) == 1;
}

// Decides by kind first, then casts to the window class to look at its text. Mailbox, reading and
// composition windows pass on their kind alone, so WindowDocuments() may still return nothing for
// them. A kind added here needs a case there too, or Print would show its dialog and then print
// nothing.
bool HasPrintableContent(const DocumentWindow* window) {
    if (!window)
        return false;
    switch (window->kind()) {
        case KindMailboxWithSelection:
        case KindReading:
        case KindComposition:
            return true;
        case KindSignature:
        case KindTextFile:
            if (auto* text = qobject_cast<const TextWindow*>(window))
                return !TextIsEmpty(text->editor());
            return false;
        case KindFilterReport:
            if (auto* report = qobject_cast<const FilterReportWindow*>(window))
                return !TextIsEmpty(report->text());
            return false;
        case KindTrace:
            if (auto* trace = qobject_cast<const TraceWindow*>(window))
                return trace->lineCount() > 0;
            return false;
        case KindPh:
            if (auto* ph = qobject_cast<const PhWindow*>(window))
                return !TextIsEmpty(ph->response());
            return false;
        default:
            return false;
    }
}

std::vector<PrintableDocument> WindowDocuments(DocumentWindow& window) {
    std::vector<PrintableDocument> documents;
    switch (window.kind()) {
        case KindMailboxWithSelection:
            if (auto* list = qobject_cast<MailboxWindow*>(&window))
                documents = SelectionDocuments(*list);
            break;
        case KindReading:
            // The whole message, read again: the window may hold a shortened copy.
            if (auto* reading = qobject_cast<ReadingWindow*>(&window)) {
                // A reading window without a summary adds no document.
                if (SummaryPtr summary = reading->summary()) {
                    if (std::optional<PrintableDocument> document = MessageDocument(*summary))
                        documents.push_back(std::move(*document));
                }
            }
            break;
        case KindComposition:
            if (auto* composing = qobject_cast<CompositionWindow*>(&window)) {
                PrintableDocument document;
                const std::string& subject = composing->composition().subjectField;
                // A subject of blanks and tabs alone is treated like an empty one and takes the
                // "no subject" text; otherwise its leading blanks are dropped.
                const std::size_t first = subject.find_first_not_of(" \t");
                document.name =
                    SpoolerName(ToQt(first == std::string::npos ? GetString(Str::NoSubject)
                                                                : subject.substr(first)));
                // A composition without a summary is still printed, with an empty header text.
                if (SummaryPtr summary = composing->summary())
                    document.header = MessageHeaderText(*summary);
                document.text = CompositionText(composing->composition());
                documents.push_back(std::move(document));
            }
            break;
        case KindSignature:
        case KindTextFile:
            // A window that returns no text adds no document.
            if (std::optional<std::string> text = window.documentText())
                documents.push_back(TitledDocument(window, ToQt(*text)));
            break;
        case KindFilterReport:
            if (auto* report = qobject_cast<FilterReportWindow*>(&window))
                documents.push_back(TitledDocument(window, report->text()->toPlainText()));
            break;
        case KindTrace:
            if (auto* trace = qobject_cast<TraceWindow*>(&window))
                documents.push_back(TitledDocument(window, trace->text()));
            break;
        case KindPh:
            if (auto* ph = qobject_cast<PhWindow*>(&window))
                documents.push_back(TitledDocument(window, ph->response()->toPlainText()));
            break;
        default:
            break;
    }
    return documents;
}

// The printer is made on first use. The reference is good only until ReleasePrinter(), so it
// should be fetched for each command and not stored.
QPrinter& RememberedPrinter() {
    std::unique_ptr<QPrinter>& printer = PrinterSlot();
    if (!printer)
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer;
}

void ReleasePrinter() {
    PrinterSlot().reset();
}

// The dialog puts the chosen printer, paper and copies into the printer object itself; only the
// pages are returned. An untouched PageRange stands for all pages.
std::optional<PageRange> AskPrintDialog(QPrinter& printer, QWidget* owner) {
    QPrintDialog dialog(&printer, owner);
    // No "selection" choice and no collating: the copies are whole jobs.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                      QAbstractPrintDialog::PrintShowPageSize);
    dialog.setMinMax(1, kLastPage);
    // The printer outlives the dialog, so the range of the previous job would show up again
    // without this reset.
    printer.setPrintRange(QPrinter::AllPages);
    printer.setFromTo(1, kLastPage);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    PageRange range;
    const QPageRanges chosen = printer.pageRanges();
    // Choosing "2-4,9" gives from 2, to 9 and the pieces 2-4 and 9-9; the pieces are what tells
    // that 5 to 8 are left out.
    if (printer.printRange() == QPrinter::PageRange && !chosen.isEmpty()) {
        range.from = chosen.firstPage();
        range.to = chosen.lastPage();
        for (const QPageRanges::Range& piece : chosen.toRangeList())
            range.pieces.emplace_back(piece.from, piece.to);
    }
    return range;
}

// The front window is held in a QPointer because the dialog runs an event loop in which it may be
// closed; the pointer then turns null and nothing is printed.
void PrintCommand() {
    if (g_printing)
        return;
    MainWindow* main = CurrentMainWindow();
    QPointer<DocumentWindow> front = main ? main->frontWindow() : nullptr;
    if (!HasPrintableContent(front))
        return;
    // Set before the dialog opens, so that neither command can start again from its event loop.
    // Cancelling and errors also pass the reset at the end.
    g_printing = true;
    QPrinter& printer = RememberedPrinter();
    std::optional<PageRange> range = AskPrintDialog(printer, main);
    if (range && front) {
        // Checked after the dialog, since the user may have picked a different printer there.
        if (!printer.isValid()) {
            (void)ErrorAlert(GetString(Str::MissingOrMisconfiguredPrinterDriver));
        } else {
            // Built as separate copies of the text, so the job does not depend on the window once
            // printing has begun.
            const std::vector<PrintableDocument> documents = WindowDocuments(*front);
            (void)PrintDocuments(printer, *range, documents);
        }
    }
    g_printing = false;
}

// The dialog's result is not needed: an accepted choice is already stored in the remembered
// printer, where the next Print finds it.
void PrintSetupCommand() {
    if (g_printing)
        return;
    MainWindow* main = CurrentMainWindow();
    QPrinter& printer = RememberedPrinter();
    QPrintDialog dialog(&printer, main);
    dialog.setWindowTitle(DialogTitle(Command::PrintSetup));
    // The printer and its paper are chosen here; pages are chosen when printing.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    // Nothing is printed now: the button says so.
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok))
            ok->setText(QtString(Id(Str::OK)));
    }
    (void)dialog.exec();
}

// The shut-down hook is a single slot, so the handler already there is copied and called first;
// replacing it outright would drop that handler's work. The copy matters: a reference to the slot
// would make the new handler call itself.
void InstallPrintCommands() {
    RegisterCommand(Command::Print, [](bool, int) { PrintCommand(); });
    RegisterCommand(Command::PrintSetup, [](bool, int) { PrintSetupCommand(); });
    AppHooks& app = appHooks();
    auto previous = app.shutDownExtra;
    app.shutDownExtra = [previous] {
        if (previous)
            previous();
        ReleasePrinter();
    };
}

}  // namespace nollex::ui
