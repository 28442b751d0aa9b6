#pragma once
// The document windows of one session opened again at the next start: at
// quit each window is recorded (core/window_records.h) from the back-most to
// the front-most, so that opening the entries in their order leaves the
// same window in front, with each window's normal, maximized or minimized
// state.

namespace nollex::ui {

// Writes the entries for the open document windows. With `close`, every
// window is closed as well (a composition before its entry is made, so that
// its message is stored); false when one refused, which stops the quit.
bool RecordOpenWindows(bool close);
// Opens the windows the settings file lists; entries naming what is gone
// (a mailbox, a message past the end of its mailbox, a file that is not a
// regular file) are skipped without a word.
void RestoreOpenWindows();

// Plugs both into the start-up and quit sequence.
void InstallWindowRestore();

}  // namespace nollex::ui
