#pragma once
// Printing messages through the page layout of print_layout.h: each message
// read whole from its mailbox (never a window's shortened copy) and printed
// as its own document, its pages counted from 1.

#include <functional>
#include <span>
#include <string>

#include "ui/print_layout.h"

class QPagedPaintDevice;

namespace nollex {
struct Summary;
}

namespace nollex::ui {

// The layout for the printer font of the settings.
[[nodiscard]] PageLayout SettingsPageLayout(const QPagedPaintDevice& device);

// The header box text of a document about a message: its one-line
// description; the footer's: "Printed for" the user's From line.
[[nodiscard]] QString MessageHeaderText(Summary& summary);
[[nodiscard]] QString PrintedForText();

// Prints each message on `printer`, in order; false at the first that
// cannot be read (that has been said) or when the job was cancelled.
[[nodiscard]] bool PrintMessages(PagePrinter& printer, std::span<Summary* const> messages);

// Prints the messages into a PDF file at `path`; false after saying why.
[[nodiscard]] bool PrintMessagesToPdf(std::span<Summary* const> messages, const std::string& path);

}  // namespace nollex::ui
