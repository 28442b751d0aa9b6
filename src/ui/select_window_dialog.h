#pragma once
// The Select Window dialog: every listed document window by title, front
// first; OK or a double click brings the chosen one to the front.

#include <QDialog>
#include <QPointer>
#include <vector>

class QListWidget;

namespace nollex::ui {

class DocumentWindow;

class SelectWindowDialog : public QDialog {
    Q_OBJECT
public:
    SelectWindowDialog(const std::vector<DocumentWindow*>& windows, QWidget* parent = nullptr);

    // The window chosen, or null (none chosen, or it closed meanwhile).
    [[nodiscard]] DocumentWindow* chosen() const;
    [[nodiscard]] QListWidget* list() const { return m_list; }

private:
    QListWidget* m_list;
    std::vector<QPointer<DocumentWindow>> m_windows;
};

}  // namespace nollex::ui
