/*
 * Adapts two Qt controls: a checkable button that filters clicks, keys and shortcuts while the
 * wait cursor is up, and a combo box that pads missing pictures.
 */
#include "ui/window_components.h"

#include <QKeyEvent>
#include <algorithm>

#include "core/notify.h"

namespace nollex::ui {
namespace {

bool WaitCursorShown() {
    return WaitCursorDepth() > 0;
}

bool IsPressKey(const QKeyEvent& event) {
    return event.key() == Qt::Key_Space || event.key() == Qt::Key_Select;
}

}  // namespace

ToggleButton::ToggleButton(QWidget* parent) : QToolButton(parent) {
    setCheckable(true);
}

// Denying the hit makes Qt ignore the mouse press.
bool ToggleButton::hitButton(const QPoint& pos) const {
    return !WaitCursorShown() && QToolButton::hitButton(pos);
}

void ToggleButton::keyPressEvent(QKeyEvent* event) {
    if (WaitCursorShown() && IsPressKey(*event)) {
        event->accept();
        return;
    }
    QToolButton::keyPressEvent(event);
}

void ToggleButton::keyReleaseEvent(QKeyEvent* event) {
    // If the button is already down, the press came before the wait cursor; its release goes to Qt
    // so that the button does not stay down.
    if (WaitCursorShown() && IsPressKey(*event) && !isDown()) {
        event->accept();
        return;
    }
    QToolButton::keyReleaseEvent(event);
}

bool ToggleButton::event(QEvent* event) {
    if (event->type() == QEvent::Shortcut && WaitCursorShown()) {
        event->accept();
        return true;
    }
    return QToolButton::event(event);
}

PicturePopupList::PicturePopupList(QWidget* parent) : QComboBox(parent) {
    // Every entry shows whole, whatever the font.
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is sent for the user's choice, not when code sets the current index.
    connect(this, &QComboBox::activated, this, &PicturePopupList::entryChosen);
}

void PicturePopupList::addEntry(const QPixmap& picture, const QString& text) {
    QPixmap shown = picture;
    if (shown.isNull()) {
        const QSize room = iconSize();
        // At least 1 by 1, because a pixmap without area would be null again. An icon size of 16
        // by 16 gives a transparent 16 by 16 picture.
        shown = QPixmap(std::max(room.width(), 1), std::max(room.height(), 1));
        shown.fill(Qt::transparent);
    }
    addItem(QIcon(shown), text);
}

}  // namespace nollex::ui
