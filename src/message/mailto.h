#pragma once
// mailto: URLs (RFC 6068), as the desktop hands them to the program for a
// mail link: the addresses, Cc, Bcc, Subject and body of a new message.

#include <optional>
#include <string>
#include <string_view>

#include "message/composition.h"

namespace nollex {

// Whether the argument is a mailto: URL (the scheme in any case).
[[nodiscard]] bool IsMailtoUrl(std::string_view argument);
// The fields of the new message; none when the text is not a mailto: URL.
// Percent escapes are decoded; line breaks in the body become CR LF, and
// any line break in a header field becomes a blank, so a link cannot add
// header lines. Header names other than to, cc, bcc, subject and body
// (for example "from" or "attach") are ignored: a link chooses neither the
// sender nor files to send.
[[nodiscard]] std::optional<CompositionFields> ParseMailtoUrl(std::string_view url);

}  // namespace nollex
