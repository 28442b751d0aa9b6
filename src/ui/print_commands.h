#pragma once
// File > Print and Print Setup, and printing messages to a PDF file for the
// batch front end, through the page layout of print_layout.h. Every
// document is laid out with its pages counted from 1; a message is read
// whole from its mailbox (never a window's shortened copy). The printer
// chosen last, with its paper and copies, is kept for the session.

#include <QString>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/print_layout.h"

class QPagedPaintDevice;
class QPrinter;
class QWidget;

namespace nollex {
class Composition;
struct Summary;
}  // namespace nollex

namespace nollex::ui {

class DocumentWindow;

// One document of a print job: a message or the text of a window.
struct PrintableDocument {
    QString name;    // for the spooler and the messages about the job
    QString header;  // the header box's text
    QString text;
};

// The layout for the printer font of the settings.
[[nodiscard]] PageLayout SettingsPageLayout(const QPagedPaintDevice& device);

// The header box text of a document about a message: its one-line
// description; the footer's: "Printed for" the user's From line.
[[nodiscard]] QString MessageHeaderText(Summary& summary);
[[nodiscard]] QString PrintedForText();
// The spooler's name for a document title: parentheses become blanks, and
// a document without a title takes the program's name.
[[nodiscard]] QString SpoolerName(const QString& title);

// A message as a document: read whole and shown as its reading window shows
// it; an outgoing message with an open composition prints that
// composition's fields and text. None when it cannot be read (said).
[[nodiscard]] std::optional<PrintableDocument> MessageDocument(Summary& summary);
// A composition: its non-blank header fields, an empty line, the text.
[[nodiscard]] QString CompositionText(const Composition& composition);

// Prints the documents in order on `printer`, each once, or copy count
// times when the printer's driver does not make the copies itself. A PDF
// file is written beside its place and moved there only when the whole job
// succeeded. 1 printed; -1 failed (said); -2 cancelled with Escape (nothing
// said, and no PDF file left).
[[nodiscard]] int PrintDocuments(QPrinter& printer, const PageRange& range,
                                 std::span<const PrintableDocument> documents);

// Prints the messages into a PDF file at `path`; false after saying why.
[[nodiscard]] bool PrintMessagesToPdf(std::span<Summary* const> messages, const std::string& path);

// Whether the window has something Print would put on paper: a mailbox
// selection, a message, a composition, or a text window that is not empty.
[[nodiscard]] bool HasPrintableContent(const DocumentWindow* window);
// The documents Print makes of the window (none when a message could not be
// read first; messages of a selection up to the first that cannot be read).
[[nodiscard]] std::vector<PrintableDocument> WindowDocuments(DocumentWindow& window);

// The printer of this session: the platform's default until Print or Print
// Setup chose another.
[[nodiscard]] QPrinter& RememberedPrinter();
void ReleasePrinter();

// The print dialog on the remembered printer: the page range chosen, or
// none when the dialog was cancelled.
[[nodiscard]] std::optional<PageRange> AskPrintDialog(QPrinter& printer, QWidget* owner);

// The commands on the front window.
void PrintCommand();
void PrintSetupCommand();
// Registers Print (110) and Print Setup (109); the printer is released at
// shut-down.
void InstallPrintCommands();

}  // namespace nollex::ui
