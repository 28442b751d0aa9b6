#pragma once
// The navigation script language of the dial-up link. Four small script
// files (modem configuration, navigation, middle and end) drive the modem
// and the remote host: one command a line that sends text, waits for text,
// pauses, asks the user, or changes a Dialup setting. Arguments may hold
// escapes ("\r", "\n", "\\", "\B", octal bytes) and variables in braces
// ({DialLogin}, {DialPass}, {System}, ...). The same expansion serves the
// TelnetCommand and EchoCancelString settings.
//
// Every expansion is built twice at once: the bytes to send and the form to
// show, in which passwords are asterisks. Only the shown form is ever
// traced or displayed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace nollex {

enum class ScriptCommand {
    Timeout = 0,
    Send = 1,
    SendBreak = 2,
    WaitFor = 3,
    Pause = 4,
    CancelOn = 5,
    PromptSend = 6,
    SecretPromptSend = 7,
    Set = 8,
};

// Why an expansion failed, by the codes the messages know them by.
// Cancelled (the user cancelled a password prompt) shows no message.
enum class ExpandError {
    None = -1,
    Cancelled = 0,
    UnrecognizedVariable = 1,
    BadTimeValue = 3,
    MissingDialupUserName = 4,
    TooLong = 6,
    MissingTrailingDelimiter = 7,
    NullOctal = 8,
    MissingParameter = 9,
    UnknownSetting = 10,
    EqualSignRequired = 11,
    LineTooLong = 12,     // a script line longer than 127 characters
    HostNotAllowed = 13,  // {System} would carry characters no host name has
};
// The quoted text of an error ("'Unrecognized variable'", ...); empty for
// Cancelled and None.
[[nodiscard]] std::string ExpandErrorText(ExpandError error);

struct Expanded {
    bool ok = false;
    std::string text;     // the bytes
    std::string display;  // the same with every password character as '*'
    ExpandError error = ExpandError::None;
};

// How ExpandText reads its text: an argument of a command, or (in the
// check) a whole line whose command is waitfor or cancelon, whose argument's
// delimiter must close it.
enum class ExpandMode { Argument, WholeLine, DelimitedLine };

// Expands escapes and variables; at most 255 bytes. Passwords are obtained
// here (memory, the saved copy, or the prompt) when the text uses them.
[[nodiscard]] Expanded ExpandText(std::string_view text, ExpandMode mode = ExpandMode::Argument);

// One line of a script file, as the check and the run read it.
struct ScriptLine {
    int number = 0;  // 1-based, comments and blank lines counted
    std::string text;
    std::optional<ScriptCommand> command;  // none: an unknown command word
    std::string argument;                  // the rest after the word and its white space
};
// The lines that are neither comments nor blank. A line's text ends at its
// CR (or LF); `tooLong` gets the number of the first line longer than 127
// characters (0 when none).
[[nodiscard]] std::vector<ScriptLine> ParseScript(std::string_view bytes, int& tooLong);

// The texts of a waitfor or cancelon list: when the list has at least two
// characters and begins with one that is not a letter or digit, that
// character separates the texts (empty pieces dropped); otherwise the
// whole list is one text.
[[nodiscard]] std::vector<std::string> SplitAlternatives(std::string_view list);

// The path of a script setting: "/..." or "X:..." as it is, otherwise in
// the mail directory.
[[nodiscard]] std::string ScriptPath(SettingId id);

// Checks one script before the link opens: 0, or -1 after an alert naming
// the line and the reason of the first error. A missing file is an error
// only when `mustExist`.
enum class MustExist { No, Yes };
[[nodiscard]] int CheckScript(SettingId id, MustExist mustExist);
// The same for a file named by the caller (the batch command); `shownName`
// is the name the alerts give.
[[nodiscard]] int CheckScriptFile(const std::string& path, MustExist mustExist);

// What a running script needs of the link beneath it.
class ScriptLink {
public:
    virtual ~ScriptLink() = default;
    // Throws away unread input, then sends; `display` is traced in place of
    // the bytes. 1, or negative (reported).
    [[nodiscard]] virtual int sendDirect(std::string_view bytes, std::string_view display) = 0;
    // A modem command: one character at a time, ATSendDelay apart.
    [[nodiscard]] virtual int sendPaced(std::string_view bytes, std::string_view display) = 0;
    // 1 and a byte; 0 when the line closed; -3 a port error that was only
    // traced (read again); other negatives fail.
    [[nodiscard]] virtual int readByte(char& byte) = 0;
    [[nodiscard]] virtual int sendBreak(int milliseconds) = 0;
    // Applies one port setting (BaudRate, FlowControl, DataBits, Parity,
    // StopBits) to the open port: 0, or -1 reported.
    [[nodiscard]] virtual int applyPortSetting(SettingId id) = 0;
};

// Runs a script over the link: 0, or -1. With `report`, a failure is told
// with the script's time-out or error message and its line number (nothing
// after Escape), and a missing file is an error; without, a missing file
// is fine.
enum class Report { No, Yes };
[[nodiscard]] int RunScript(ScriptLink& link, SettingId id, Report report);

// The variables {System} and {Port} for the telnet command.
void SetTelnetTarget(std::string_view host, int port);
void ClearTelnetTarget();
// Whether a host may go into {System}: letters, digits, '.', '-', ':', and
// brackets around an address. Anything else could make the remote shell run
// a command of the host's choosing.
[[nodiscard]] bool HostNameAllowed(std::string_view host);

// The script wait limit: DialupTimeout when the link is created; a script's
// "timeout" carries over to the scripts after it.
void ResetScriptWaitLimit();
[[nodiscard]] int ScriptWaitLimit();

// Empties the dial-up password and its saved copy.
void ForgetDialupPassword();

// Replaces every known password (the dial-up and the POP password) in
// `text` by asterisks, for text the program did not build itself, such as
// what the remote host echoes.
[[nodiscard]] std::string MaskPasswords(std::string_view text);

}  // namespace nollex
