#pragma once
// The Find window: the search text, Match Case and Summaries Only, and the
// buttons Find (Find Again), Next, Next Message and Next Mailbox. The same
// commands are in the Edit menu's Find submenu. The search itself lives in
// src/find; this file is its window and the host that tells it what is in
// front and shows its hits.

#include <QLineEdit>
#include <QPointer>

#include "ui/document_window.h"

class QCheckBox;
class QPushButton;

namespace nollex::ui {

class FindWindow : public DocumentWindow {
    Q_OBJECT
public:
    explicit FindWindow(QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* textField() const { return m_text; }
    [[nodiscard]] QCheckBox* matchCase() const { return m_matchCase; }
    [[nodiscard]] QCheckBox* summariesOnly() const { return m_summariesOnly; }
    [[nodiscard]] QPushButton* button(int which) const { return m_buttons[which]; }

protected:
    bool queryClose() override;

private:
    QLineEdit* m_text;
    QCheckBox* m_matchCase;
    QCheckBox* m_summariesOnly;
    QPushButton* m_buttons[4];
    QString m_lastEntered;  // the text when Enter was last pressed
};

// The open Find window, or none.
[[nodiscard]] FindWindow* CurrentFindWindow();
// Registers the Find commands (213-218) and installs the search's host.
void InstallFindWindows();

}  // namespace nollex::ui
