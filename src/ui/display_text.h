#pragma once
// Showing stored bytes: a message's text, a summary's sender and subject, a
// window title. Bytes that are valid UTF-8 are shown as UTF-8, other bytes
// as Windows-1252, line by line, so one stray byte does not spoil the rest;
// a charset the message declares is used instead when the toolkit knows it.
// Also the screen font that lists and message texts are shown in.

#include <QFont>
#include <QString>
#include <string_view>

namespace nollex::ui {

// CR LF and a lone CR become "\n".
[[nodiscard]] QString DisplayText(std::string_view bytes, std::string_view charset = {});
// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
[[nodiscard]] bool IsValidUtf8(std::string_view bytes);
// Windows-1252 to text (the five unassigned bytes as the C1 controls).
[[nodiscard]] QString FromWindows1252(std::string_view bytes);

// The font of ScreenFont and ScreenFontSize (10 points when the size is not
// positive), a fixed-pitch font when the face is empty.
[[nodiscard]] QFont ScreenFont();

}  // namespace nollex::ui
