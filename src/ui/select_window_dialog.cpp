/*
 * Lets the user pick one of the given document windows from a list of titles. The list rows and
 * m_windows are filled together, so the row number finds the window after the dialog closes.
 */
#include "ui/select_window_dialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/strings.h"
#include "ui/dialog_frame.h"
#include "ui/document_window.h"
#include "ui/qt_text.h"

namespace nollex::ui {

SelectWindowDialog::SelectWindowDialog(const std::vector<DocumentWindow*>& windows, QWidget* parent)
    : QDialog(parent), m_list(new QListWidget(this)) {
    setWindowTitle(QtString(Id(Str::MenuSelectWindow)));
    // Fixed: no resizing, minimizing or maximizing.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    for (DocumentWindow* window : windows) {
        // Both containers must grow in step and stay unsorted, or chosen() would return a window
        // other than the one named in the row.
        m_list->addItem(ToQt(window->title()));
        m_windows.emplace_back(window);
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

    auto* ok = new QPushButton(QtString(Id(Str::OK)), this);
    auto* cancel = new QPushButton(QtString(Id(Str::Cancel)), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    // The layout holds the dialog at its size hint, so the fixed size still follows the contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    FrameDialog(*this);
}

DocumentWindow* SelectWindowDialog::chosen() const {
    int row = m_list->currentRow();
    // currentRow() is -1 when the list is empty or nothing is current.
    if (row < 0 || row >= static_cast<int>(m_windows.size()))
        return nullptr;
    // The QPointer has become null if the window was destroyed meanwhile.
    return m_windows[static_cast<std::size_t>(row)];
}

}  // namespace nollex::ui
