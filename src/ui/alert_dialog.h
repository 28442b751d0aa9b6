#pragma once
// The alert: a modal window of our own with a message, an icon and up to four
// buttons along the bottom. Its size follows a rule in character cells of
// its font, so short messages give a familiar, compact window.

#include <QDialog>
#include <QTimer>
#include <string>
#include <string_view>
#include <vector>

#include "core/front_end.h"

class QPushButton;

namespace nollex::ui {

struct CellSize {
    int columns = 0;
    int rows = 0;
};

// The message split at LF, without the CR of a CR LF line end.
[[nodiscard]] std::vector<std::string> AlertLines(std::string_view message);
// Width = max(min(longest line + 2, 66) + 12, 48); height = max(lines + 4, 8),
// one row more when there are four buttons. Line lengths count characters.
[[nodiscard]] CellSize AlertCellSize(std::string_view message, int buttonCount);

class AlertDialog : public QDialog {
    Q_OBJECT
public:
    explicit AlertDialog(const AlertRequest& request, QWidget* parent = nullptr);

    // Shows the alert modally and returns the 1-based button that closed it.
    int run();

    [[nodiscard]] const std::vector<QPushButton*>& buttons() const { return m_buttons; }
    [[nodiscard]] CellSize cellSize() const { return m_cells; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    // Closing by any other means (the window's close box) counts as button 1.
    void reject() override;

private:
    std::vector<QPushButton*> m_buttons;
    int m_escapeButton = 0;
    CellSize m_cells;
    QTimer m_autoDismiss;
};

}  // namespace nollex::ui
