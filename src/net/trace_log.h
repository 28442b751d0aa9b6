#pragma once
// The trace's two sinks. The log file in the data directory keeps the
// categories LogLevel selects, one entry as one or more stamped lines, and
// turns into a single old copy once it grows past LogFileSize KB. The trace
// window, used only over the dial-up link, shows the low categories so the
// user can watch a navigation script run. Both show control bytes as escapes.

#include <cstdint>
#include <string>
#include <string_view>

namespace nollex {

// At start-up, once the settings are known: makes Trace write to both sinks
// and opens the log (appending, created 0600). Returns -1 when LogLevel is
// 0 (no log for this run), 0 when the log is open or LogFileName is empty,
// -2 when the file could not be opened (the file layer said so).
int OpenTraceLog();
// At shut-down: flushes and closes the log and detaches both sinks.
void CloseTraceLog();

// A byte string as the log and the trace window show it: 0x20-0x7F as they
// are, \r \n \t \b \f \g for CR, LF, tab, backspace, form feed and bell, a
// backslash and three octal digits for every other byte.
[[nodiscard]] std::string EscapeTraceText(std::string_view text);
// The 24-character local date of a date line: "Tue Mar 05 09:07:03 1996".
[[nodiscard]] std::string TraceDateText(std::int64_t when);

}  // namespace nollex
