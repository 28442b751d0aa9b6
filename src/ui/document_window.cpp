#include "ui/document_window.h"

#include <QCloseEvent>
#include <QMdiSubWindow>

#include "ui/qt_text.h"

namespace nollex::ui {

bool IsListedKind(int kind) {
    return (kind >= 1 && kind <= 5) || (kind >= 11 && kind <= 13);
}

DocumentWindow::DocumentWindow(int kind, QWidget* parent) : QWidget(parent), m_kind(kind) {}

void DocumentWindow::setKind(int kind) {
    if (kind == m_kind)
        return;
    m_kind = kind;
    emit kindChanged(kind);
}

void DocumentWindow::setModified(bool modified) {
    m_modified = modified;
    showTitle();
}

void DocumentWindow::setTitle(std::string_view title) {
    m_title = std::string(title);
    showTitle();
}

void DocumentWindow::showTitle() {
    // The modified mark is a star after the title.
    setWindowTitle(ToQt(m_title) + (m_modified ? QStringLiteral("*") : QString()));
}

bool DocumentWindow::requestClose() {
    // Inside the main window the sub-window frame is what closes; it asks us first.
    if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()))
        return frame->close();
    return close();
}

void DocumentWindow::closeEvent(QCloseEvent* event) {
    if (queryClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace nollex::ui
