#pragma once
// Reading a stored message back from its mailbox: the text without its
// separator line, with the uninteresting header lines hidden when the reader
// wants that, and where the body of a text begins.
//
// Every command that works on a message (save, print, find, filter, quote,
// send again, transfer) reads it through LoadMessageText, which always gives
// the whole message. Only the reading window caps what it shows, through
// LoadDisplayText: a capped text never leaves the window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nollex {

struct Summary;

enum class HeaderMode {
    AsShown,     // hide the taboo header lines of a received message unless it shows all headers
    AllHeaders,  // keep every header line
};

// The reading window shows at most this many bytes of a message.
constexpr std::int64_t DisplayLimit = 63488;

// The whole message text of the summary (separator line dropped), or none:
// the summary belongs to no mailbox, or the message file could not be read
// ("Error in reading file '%s'." has been shown then).
[[nodiscard]] std::optional<std::string> LoadMessageText(Summary& summary, HeaderMode mode);

struct DisplayedMessage {
    std::string text;
    std::string charset;      // declared by the message's Content-Type, lower case; empty: none
    std::string contentType;  // its type and subtype ("text/html"), lower case; empty: none
    bool cut = false;         // the message is longer than DisplayLimit and was cut there
};
// The text for the reading window (AsShown): at most DisplayLimit bytes of
// the message, with an alert that says how much is shown when it is cut.
[[nodiscard]] std::optional<DisplayedMessage> LoadDisplayText(Summary& summary);

// The whole message as the reading window would show it (AsShown), never
// cut and with no alert, with the charset and type its header declares:
// for printing. None as for LoadMessageText.
[[nodiscard]] std::optional<DisplayedMessage> LoadWholeDisplayText(Summary& summary);

// Where the body begins: after the first empty line (one beginning with CR or
// LF), or at the end of the text when there is none.
[[nodiscard]] std::size_t BodyStart(std::string_view text);

// How many display lines the text takes in a view `columns` characters
// wide: each line is broken at the last blank that still fits (or, with no
// such blank, at the width), tabs expanded to every eighth column.
[[nodiscard]] int DisplayLineCount(std::string_view text, int columns);

// The entries of TabooHeaders (or, when that is empty, the default list),
// split at commas and used as written.
[[nodiscard]] std::vector<std::string> TabooEntries();
// The header lines of `text` (a message without its separator line) with
// every field that begins with one of the entries (ignoring case) removed,
// continuation lines included; everything from the first line that is not a
// header field on is kept unchanged.
[[nodiscard]] std::string HideTabooHeaders(std::string_view text,
                                           const std::vector<std::string>& entries);
// The charset parameter of the header's Content-Type field, in lower case;
// empty when there is none.
[[nodiscard]] std::string DeclaredCharset(std::string_view text);
// The type and subtype of the header's Content-Type field ("text/html"), in
// lower case; empty when there is none.
[[nodiscard]] std::string DeclaredContentType(std::string_view text);

// What the reading window shows of a message text (header and body, as
// LoadDisplayText gives it) whose header declares `contentType`, when that
// differs from the text: an HTML body converted to text; in a multipart,
// each HTML document converted; in a multipart/alternative whose HTML
// alternative follows a plain one, only the plain one. Never the HTML
// source, and nothing is fetched. The stored message stays as it is.
[[nodiscard]] std::optional<std::string> ReadableText(std::string_view text,
                                                      std::string_view contentType);

}  // namespace nollex
