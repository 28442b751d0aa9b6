#pragma once
// Talking to the user: alerts, the fixed questions, the progress display, the
// wait cursor and the event pump. Every alert and progress text is also
// written to the trace.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/strings.h"

namespace nollex {

// Up to four button labels; an empty label means "none". Returns 1..4.
int Alert(std::string_view message, std::string_view b1, std::string_view b2 = {},
          std::string_view b3 = {}, std::string_view b4 = {});
int ErrorAlert(std::string_view message);           // beep, one "&OK" button
int AskSaveChanges(std::string_view documentName);  // 1 cancel, 2 discard, 3 save
void RefuseEdit();                                  // every fourth call alerts

void ProgressShow();
void ProgressHide();
void ProgressMessage(const char* text, std::int32_t done, std::int32_t total);
inline void ProgressMessage(const std::string& text, std::int32_t done, std::int32_t total) {
    ProgressMessage(text.c_str(), done, total);
}
void ProgressAdvance(std::int32_t delta);
void ProgressPush();
void ProgressPop();
[[nodiscard]] bool ProgressActive();

void PushWaitCursor();
void PopCursor();
[[nodiscard]] int WaitCursorDepth();

// Serves waiting interface events; true when Escape was typed.
bool PumpMessages(bool all = false);

// RAII wait cursor for a scope.
class WaitCursor {
public:
    WaitCursor() { PushWaitCursor(); }
    ~WaitCursor() { PopCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace nollex
