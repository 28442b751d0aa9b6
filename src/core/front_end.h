#pragma once
// The one seam between the logic and the screen. The logic never draws: every
// alert, progress display, prompt, cursor change, event pump and window
// request goes through the current FrontEnd. There are three: the windowed one
// (src/ui), the console one used by `nollex --batch` (src/core) and a scripted
// one for tests (tests/support).
//
// Later subsystems add operations here as new virtual functions with a
// harmless default, so the front ends that do not offer them keep building.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"

namespace nollex {

struct AlertRequest {
    std::string message;              // shown as given, lines split at LF
    std::vector<std::string> labels;  // 1 to 4 button labels, "&" marks the mnemonic
    int escapeButton = 0;             // 1-based button that Escape presses, 0: none
    int autoDismissSeconds = 0;       // > 0: close with button 1 after this long
    bool question = false;            // two or more buttons: the question icon
};

struct ProgressView {
    std::string text;
    int percent = -1;  // 0..100, or -1 for no bar
};

// One item of a menu built from data. A folder is a submenu of its children.
struct MenuEntry {
    std::string name;                 // shown as it is: '&' is no mnemonic here
    Command command = Command::None;  // chosen: RunCommand(command, shift, value)
    int value = 0;
    bool folder = false;
    std::vector<MenuEntry> children;
};

// What the main loop learned from one pass of the event queue.
struct EventPoll {
    bool handled = false;           // an event was waiting and was dispatched
    bool userInput = false;         // it was keyboard or mouse input
    std::uint16_t eventNumber = 0;  // the classic message number for the trace
};

// A password prompt: a small modal dialog with the icon, the prompt and the
// account, the label "Password:", a hidden entry and OK / Cancel.
struct PasswordPrompt {
    std::string title;    // "Change Password" or "Enter Password"
    std::string prompt;   // "Please enter the password for"
    std::string account;  // the account the password belongs to
    int maxLength = 32;   // characters the entry accepts
};

// A dial-up script asks for a text to send: a dialog titled `title`
// showing `prompt`, an entry of up to `maxLength` characters (asterisks when
// `hidden`) and three buttons: Cancel, OK (the text as typed) and one
// labelled "OK\\r\\n" (the text followed by CR LF).
struct SendPrompt {
    std::string title;
    std::string prompt;
    bool hidden = false;
    int maxLength = 129;
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Alerts: modal; returns the 1-based number of the button pressed.
    virtual int showAlert(const AlertRequest& request) = 0;
    virtual void beep() {}

    // The single progress window.
    virtual void progressOpen() {}
    virtual void progressUpdate(const ProgressView& view) { (void)view; }
    virtual void progressClose() {}

    // Wait cursor: the depth of the cursor stack changed (0: normal cursor).
    virtual void waitCursorChanged(int depth) { (void)depth; }

    // Serves waiting interface events (one, or all); true as soon as an
    // Escape key press was seen, which is consumed.
    virtual bool pumpMessages(bool all) = 0;

    // Main loop support: dispatch one waiting event if there is one; wait
    // until something arrives (the wake timer guarantees a return within
    // about 5 seconds); whether the user asked the program to end.
    virtual EventPoll dispatchOneEvent() = 0;
    virtual void waitForEvents() = 0;
    virtual bool exitRequested() = 0;
    virtual void requestExit() = 0;

    virtual bool shiftHeld() { return false; }
    virtual bool mainWindowInFront() { return true; }

    virtual void showSplash() {}
    virtual void closeSplash() {}

    // Start-up: create the main window with its menu bar (title, rectangle
    // from MainWindowPosition), then show it once the mailbox tree is known.
    virtual void createMainWindow() {}
    virtual void showMainWindow() {}
    // Exit without Shift: ask the main window to close. A windowed front end
    // closes it, and its close handler runs QuitChecks; this default runs
    // QuitChecks itself and requests the exit when they accept.
    virtual void requestMainWindowClose();

    // The trace window (only while the dial-up link is the transport).
    virtual bool traceWindowExists() { return false; }
    virtual void openTraceWindow() {}
    virtual void appendTraceWindowLine(const std::string& line, int maxLines) {
        (void)line;
        (void)maxLines;
    }

    // Menu labels that change with state.
    virtual void setCheckMailLabel(const std::string& label) { (void)label; }

    // New mail arrived: plays the sound file at `path` asynchronously, or
    // the built-in new-mail sound when `path` is empty. Without an audio
    // device (or in batch mode) it is silent; it never reports an error.
    virtual void playSound(const std::string& path) { (void)path; }
    // New mail arrived: a minimized main window shows the have-mail icon.
    virtual void showHaveMailIcon() {}

    // Menu items that come from the program's data: for the Mailbox and
    // Transfer menus the mailbox tree, which replaces everything after their
    // fixed items; for the recipient submenus (Insert Recipient, New Message
    // To, Reply To, Forward To, Redirect To, Remove Recipient) all their items.
    virtual void setMenuEntries(Command menu, const std::vector<MenuEntry>& entries) {
        (void)menu;
        (void)entries;
    }
    // Enables or grays every menu item (or submenu) with this command id.
    virtual void setCommandEnabled(Command command, bool enabled) {
        (void)command;
        (void)enabled;
    }

    // Opens a file with the program the desktop associates with its type;
    // false when none could be started (no desktop, nothing associated).
    virtual bool openWithDesktop(const std::string& path) {
        (void)path;
        return false;
    }

    // Asks for a password; none when the user cancelled or there is no way to
    // ask. The answer may be empty (the caller treats that as a cancel).
    virtual std::optional<std::string> promptPassword(const PasswordPrompt& prompt) {
        (void)prompt;
        return std::nullopt;
    }

    // A script's send prompt: the text to send (with CR LF when that button
    // was pressed), or none when cancelled or there is no way to ask.
    virtual std::optional<std::string> promptSend(const SendPrompt& prompt) {
        (void)prompt;
        return std::nullopt;
    }

    // Whether chooseSaveFile can ask anybody (batch mode cannot, so work
    // that would ask goes on without asking).
    [[nodiscard]] virtual bool canAskForFiles() const { return true; }

    // A save-file dialog (it asks before replacing an existing file): the
    // path chosen, or none when the user cancelled or there is no way to ask.
    virtual std::optional<std::string> chooseSaveFile(const std::string& title,
                                                      const std::string& defaultName,
                                                      const std::string& initialDirectory) {
        (void)title;
        (void)defaultName;
        (void)initialDirectory;
        return std::nullopt;
    }
};

// The current front end. Never null after start-up; a console one by default.
FrontEnd& frontEnd();
void setFrontEnd(FrontEnd* frontEnd);  // nullptr restores the default console one

}  // namespace nollex
