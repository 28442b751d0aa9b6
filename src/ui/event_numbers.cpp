/*
 * Maps Qt keyboard and mouse events to classic message numbers, using the event's type, its button
 * and the widget under the pointer. ClassicEventNumber gives the key or mouse number, and
 * CharacterNumber separately tells whether a key press also carries text. A button's number is a
 * sum: the first number of the client or non-client range, plus the button's base, plus the offset
 * of the action. CountsAsUserInput then works on the number alone. Nothing is stored between
 * calls.
 */
#include "ui/event_numbers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace nollex::ui {

namespace {

// Offset of a button event from the left-button-down number: down 0, up 1, double 2.
int ButtonBase(Qt::MouseButton button) {
    // The bases step by three because each button owns three consecutive numbers. Other buttons
    // give -1, since 0 is already the left button's base.
    switch (button) {
        case Qt::LeftButton:
            return 0;
        case Qt::RightButton:
            return 3;
        case Qt::MiddleButton:
            return 6;
        default:
            return -1;
    }
}

// The widget under a mouse event: the receiver itself, or for an event
// that arrives at a top-level window, the deepest child at its position.
const QWidget* WidgetUnder(const QMouseEvent& event, const QObject* receiver) {
    if (receiver && receiver->isWidgetType())
        return static_cast<const QWidget*>(receiver);
    // Qt delivers a mouse event to the QWindow before the widget, so both kinds of receiver are
    // handled. Anything else has no widget under it.
    if (!receiver || !receiver->isWindowType())
        return nullptr;
    const auto* window = static_cast<const QWindow*>(receiver);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // A top-level widget whose native window has not been created has a null handle, which
        // cannot match the non-null `window`.
        if (top->windowHandle() != window)
            continue;
        QPoint position = event.position().toPoint();
        QWidget* child = top->childAt(position);
        // childAt gives null where no child covers the point; the top-level widget itself is then
        // the one hit.
        return child ? child : top;
    }
    return nullptr;
}

// A document window's own frame and title bar are the non-client area:
// there the widget under the pointer is the sub-window itself.
bool OnDocumentFrame(const QMouseEvent& event, const QObject* receiver) {
    return qobject_cast<const QMdiSubWindow*>(WidgetUnder(event, receiver)) != nullptr;
}

}  // namespace

std::uint16_t ClassicEventNumber(const QEvent& event, const QObject* receiver) {
    switch (event.type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto& key = static_cast<const QKeyEvent&>(event);
            // An AltGr or other modifier does not make a system key here; the test is for
            // Qt::AltModifier or F10 alone, so Alt+F gives 0x104 on press and 0x105 on release.
            bool press = event.type() == QEvent::KeyPress;
            // Alt combinations and F10 are the system keys.
            bool system = (key.modifiers() & Qt::AltModifier) || key.key() == Qt::Key_F10;
            if (system)
                return press ? SysKeyDown : SysKeyUp;
            return press ? KeyDown : KeyUp;
        }
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseMove: {
            const auto& mouse = static_cast<const QMouseEvent&>(event);
            bool frame =
                event.type() == QEvent::NonClientAreaMouseMove || OnDocumentFrame(mouse, receiver);
            return frame ? NonClientMouseMove : MouseMove;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick: {
            const auto& mouse = static_cast<const QMouseEvent&>(event);
            int base = ButtonBase(mouse.button());
            // A button without a classic number counts as no input, so this must leave before the
            // sum below uses the -1.
            if (base < 0)
                return 0;
            int offset = 0;
            QEvent::Type type = event.type();
            if (type == QEvent::MouseButtonRelease ||
                type == QEvent::NonClientAreaMouseButtonRelease) {
                offset = 1;
            } else if (type == QEvent::MouseButtonDblClick ||
                       type == QEvent::NonClientAreaMouseButtonDblClick) {
                offset = 2;
            }
            bool frame = type == QEvent::NonClientAreaMouseButtonPress ||
                         type == QEvent::NonClientAreaMouseButtonRelease ||
                         type == QEvent::NonClientAreaMouseButtonDblClick ||
                         OnDocumentFrame(mouse, receiver);
            // Both ranges start just after their move number. A right double click in the client
            // area is 0x201 + 3 + 2 = 0x206; on a document's title bar it is 0xA1 + 3 + 2 = 0xA6.
            int first = frame ? NonClientMouseMove + 1 : LeftButtonDown;
            return static_cast<std::uint16_t>(first + base + offset);
        }
        default:
            return 0;
    }
}

std::uint16_t CharacterNumber(const QEvent& event) {
    if (event.type() != QEvent::KeyPress)
        return 0;
    const auto& key = static_cast<const QKeyEvent&>(event);
    if (key.text().isEmpty())
        return 0;
    // Only Alt selects the system character here. F10 is a system key above, but without text it
    // has already returned 0.
    return (key.modifiers() & Qt::AltModifier) ? SysChar : Char;
}

bool CountsAsUserInput(std::uint16_t number) {
    // Plain mouse moves, 0x200 and 0xA0, lie just outside the ranges, so moving the pointer is not
    // activity.
    return (number >= 0x100 && number <= 0x108) || (number >= 0x201 && number <= 0x209) ||
           (number >= 0xA1 && number <= 0xA9);
}

}  // namespace nollex::ui
