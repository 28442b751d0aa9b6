#pragma once
// The filters' windows: the Filter Report window (kind 11), which collects
// the report lines of every filter run that does not open the destination
// windows, and the Filter Messages command on the front window's messages.

#include "ui/document_window.h"

class QPlainTextEdit;

namespace nollex::ui {

class FilterReportWindow : public DocumentWindow {
    Q_OBJECT
public:
    explicit FilterReportWindow(QWidget* parent = nullptr);
    [[nodiscard]] QPlainTextEdit* text() const { return m_text; }
    void append(const std::string& added);
    [[nodiscard]] std::optional<std::string> documentText() const override;

private:
    QPlainTextEdit* m_text;
};

// The open Filter Report window, or none.
[[nodiscard]] FilterReportWindow* FindFilterReportWindow();

// Registers Filter Messages (601) and plugs the end of a filter run into the
// windows.
void InstallFilterWindows();

}  // namespace nollex::ui
