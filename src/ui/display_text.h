#pragma once
// Showing stored bytes: a message's text, a summary's sender and subject, a
// window title. Bytes that are valid UTF-8 are shown as UTF-8, other bytes
// as Windows-1252, line by line, so one stray byte does not spoil the rest;
// a charset the message declares is used instead when the toolkit knows it.
// The screen font that lists and message texts are shown in is in screen_font.h.

#include <QString>
#include <string_view>

#include "ui/screen_font.h"

namespace nollex::ui {

// CR LF and a lone CR become "\n".
[[nodiscard]] QString DisplayText(std::string_view bytes, std::string_view charset = {});
// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
[[nodiscard]] bool IsValidUtf8(std::string_view bytes);
// Windows-1252 to text (the five unassigned bytes as the C1 controls).
[[nodiscard]] QString FromWindows1252(std::string_view bytes);

}  // namespace nollex::ui
