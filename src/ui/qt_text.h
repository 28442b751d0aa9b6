#pragma once
// The window boundary for texts. The program keeps texts as UTF-8 bytes with
// CR LF line ends; the toolkit wants QString with "\n". Every conversion
// between the two happens through these helpers, and nowhere else.

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace nollex::ui {

// UTF-8 bytes to a toolkit text; CR LF and a lone CR become "\n". Bytes that
// are not valid UTF-8 are read as DisplayText reads them (Windows-1252).
[[nodiscard]] QString ToQt(std::string_view text);
// A toolkit text to UTF-8 bytes; every "\n" (alone or after CR) becomes CR LF.
[[nodiscard]] std::string FromQt(const QString& text);
// A string-table text for display.
[[nodiscard]] QString QtString(std::uint16_t id);
// A name shown inside a menu label, with '&' doubled so it is not a mnemonic.
[[nodiscard]] QString MenuSafe(std::string_view name);

}  // namespace nollex::ui
