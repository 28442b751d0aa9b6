#pragma once
// The trace window: a read-only scrolling text of trace entries, shown while
// the dial-up link is the transport so the user can watch a script run.

#include <string>

#include "ui/document_window.h"

class QPlainTextEdit;

namespace nollex::ui {

class TraceWindow : public DocumentWindow {
    Q_OBJECT
public:
    explicit TraceWindow(QWidget* parent = nullptr);

    // Appends one line; when more than maxLines lines are already held, the
    // first one goes, so the window keeps at most maxLines + 1.
    void appendLine(const std::string& line, int maxLines);
    [[nodiscard]] int lineCount() const;
    [[nodiscard]] QString text() const;

private:
    QPlainTextEdit* m_text;
};

}  // namespace nollex::ui
