#pragma once
// A dial-up script's send prompt: the prompt, an entry (hidden for the
// secret kind) and three buttons: Cancel, OK (the text as typed) and
// "OK\r\n" (the text followed by CR LF). Its top-left corner comes from
// InputDialogWindowPosition and is kept there when it closes.

#include <QDialog>
#include <optional>
#include <string>

#include "core/front_end.h"

class QLineEdit;

namespace nollex::ui {

class SendPromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit SendPromptDialog(const SendPrompt& prompt, QWidget* parent = nullptr);
    ~SendPromptDialog() override;

    // Shows the dialog modally: the text to send, or none after Cancel.
    std::optional<std::string> run();
    [[nodiscard]] QLineEdit* entry() const { return m_entry; }
    // Presses "OK\r\n" (for tests and the keyboard alike).
    void acceptWithLineEnd();

private:
    QLineEdit* m_entry;
    bool m_lineEnd = false;
};

}  // namespace nollex::ui
