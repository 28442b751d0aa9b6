#include "ui/document_window.h"

#include <QCloseEvent>
#include <QMdiSubWindow>

#include "ui/qt_text.h"

namespace nollex::ui {

bool IsListedKind(int kind) {
    return (kind >= 1 && kind <= 5) || (kind >= 11 && kind <= 13);
}

std::optional<SettingId> PlaceSettingOfKind(int kind) {
    switch (kind) {
        case KindFind:
            return SettingId::FindWindowPosition;
        case KindMailboxes:
            return SettingId::MailboxesWindowPosition;
        case KindSignature:
            return SettingId::SignatureWindowPosition;
        case KindNicknames:
            return SettingId::NicknamesWindowPosition;
        case KindPh:
            return SettingId::PhWindowPosition;
        case KindFilters:
            return SettingId::FiltersWindowPosition;
        case KindFilterReport:
            return SettingId::FilterReportWindowPosition;
        case KindTrace:
            return SettingId::DebugTraceWindowPosition;
        case KindTextFile:
            return SettingId::TextFileWindowPosition;
        default:
            return std::nullopt;
    }
}

namespace {

// Watches a frame's geometry; lives as long as the frame does.
class PlaceKeeper : public QObject {
public:
    PlaceKeeper(QMdiSubWindow& frame, SettingId place) : QObject(&frame), m_place(place) {
        frame.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A frame whose main window is not shown yet gets no move events;
        // its closing records where it was put all the same.
        const QEvent::Type type = event->type();
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Close)
            return false;
        // Events still come while the frame is being destroyed, when it is
        // no longer a frame: the checked cast leaves those alone.
        if (auto* frame = qobject_cast<QMdiSubWindow*>(watched))
            remember(*frame);
        return false;
    }

private:
    void remember(const QMdiSubWindow& frame) {
        if (frame.isMinimized() || frame.isMaximized() || frame.isHidden())
            return;
        const QRect shown = frame.geometry();
        if (shown.isEmpty())
            return;
        (void)SetSettingRect(
            m_place, Rect{shown.left(), shown.top(), shown.right() + 1, shown.bottom() + 1});
    }

    SettingId m_place;
};

}  // namespace

void KeepPlaceInSetting(QMdiSubWindow& frame, SettingId place) {
    Rect rect;
    if (GetSettingRect(place, rect) && rect.right > rect.left && rect.bottom > rect.top) {
        frame.setGeometry(
            QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)));
    }
    new PlaceKeeper(frame, place);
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
