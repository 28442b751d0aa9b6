#pragma once
// The lists each kind of document window keeps of its open windows. A window
// closed meanwhile leaves a null entry behind, which these skip.

#include <QPointer>
#include <vector>

#include "store/summary.h"

namespace nollex::ui {

// The live windows of a list, in its order.
template <class Window>
std::vector<Window*> LiveWindows(const std::vector<QPointer<Window>>& list) {
    std::vector<Window*> windows;
    for (const QPointer<Window>& window : list) {
        if (window)
            windows.push_back(window.data());
    }
    return windows;
}

// The live window with this id, or null (0 names no window).
template <class Window>
Window* FindWindowById(const std::vector<QPointer<Window>>& list, WindowId id) {
    if (id == 0)
        return nullptr;
    for (const QPointer<Window>& window : list) {
        if (window && window->id() == id)
            return window.data();
    }
    return nullptr;
}

}  // namespace nollex::ui
