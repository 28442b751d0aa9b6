#pragma once
// Wiring outgoing mail into the windows: New Message, Send Immediately /
// Queue For Delivery, Change Queueing, Attach Document, Save for
// composition windows and Send Queued Messages; the rules that enable and
// gray them; the hooks through which the outgoing queue closes, reopens and
// redraws composition windows; and opening the messages of Out in a
// composition window.

namespace nollex::ui {

// Registers the commands and plugs the hooks in (after InstallMailWindows).
void InstallCompositionWindows();
// The send and compose items follow the front window and the queue.
void UpdateCompositionCommands();

}  // namespace nollex::ui
