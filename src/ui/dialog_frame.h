#pragma once
// The frame every dialog of the program gets: a title bar with the close
// button only (a dialog is neither minimized nor maximized), and at least
// the width its title needs, so the window system never cuts the title.

class QDialog;

namespace nollex::ui {

// Call once the dialog has its title and its layout.
void FrameDialog(QDialog& dialog);
// The width the title bar needs for the dialog's title and its buttons.
[[nodiscard]] int TitleWidth(const QDialog& dialog);

}  // namespace nollex::ui
