#pragma once
// The classic window-message numbers of keyboard and mouse input, which the
// main loop writes to the trace ("Event in main loop: 0x%04x").

#include <cstdint>

class QEvent;
class QObject;

namespace nollex::ui {

enum EventNumber : std::uint16_t {
    KeyDown = 0x100,
    KeyUp = 0x101,
    Char = 0x102,
    SysKeyDown = 0x104,
    SysKeyUp = 0x105,
    SysChar = 0x106,
    MouseMove = 0x200,
    LeftButtonDown = 0x201,
    LeftButtonUp = 0x202,
    LeftButtonDoubleClick = 0x203,
    RightButtonDown = 0x204,
    RightButtonUp = 0x205,
    RightButtonDoubleClick = 0x206,
    MiddleButtonDown = 0x207,
    MiddleButtonUp = 0x208,
    MiddleButtonDoubleClick = 0x209,
    NonClientMouseMove = 0xA0,  // + the same offsets as the client numbers
};

// The number of an input event as delivered to `receiver` (0: not input).
// A mouse event on the frame or title bar of a document window counts as
// non-client (0xA0-0xA9). A key press with a character gives the key number;
// CharacterNumber gives the character message that follows it.
[[nodiscard]] std::uint16_t ClassicEventNumber(const QEvent& event, const QObject* receiver);
[[nodiscard]] std::uint16_t CharacterNumber(const QEvent& event);

// Numbers the main loop counts as user activity: keyboard 0x100-0x108,
// client mouse buttons 0x201-0x209, non-client mouse 0xA1-0xA9.
[[nodiscard]] bool CountsAsUserInput(std::uint16_t number);

}  // namespace nollex::ui
