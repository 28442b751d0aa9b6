#pragma once
// The password prompt: the icon, the prompt and the account, "Password:",
// a hidden entry and OK / Cancel. The text typed never leaves this dialog
// except as its result.

#include <QDialog>
#include <optional>
#include <string>

#include "core/front_end.h"

class QLineEdit;

namespace nollex::ui {

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordDialog(const PasswordPrompt& prompt, QWidget* parent = nullptr);
    ~PasswordDialog() override;

    // Shows the dialog modally: the password typed, or none after Cancel.
    std::optional<std::string> run();
    [[nodiscard]] QLineEdit* entry() const { return m_entry; }

private:
    QLineEdit* m_entry;
};

}  // namespace nollex::ui
