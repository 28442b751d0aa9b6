/*
 * Parses dial-up scripts, checks them before use and runs them line by line over a ScriptLink.
 * ParseScript turns the bytes of a file into numbered lines, ExpandText replaces escapes and
 * {variables} in them, and ExecuteLine carries out one command. Each expansion yields two texts,
 * one to send and one to show, in which passwords are asterisks. The cancel list, the telnet
 * target and the wait limit live in one static ScriptState; RunScript clears the cancel list at
 * both ends of a run but hands the wait limit on to the next script after a success.
 * ResetScriptWaitLimit therefore belongs before the first script of a session, and SetTelnetTarget
 * before a script that uses {System} or {Port}.
 */
#include "net/nav_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/ascii.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"
#include "net/connection.h"
#include "net/credential_store.h"
#include "net/passwords.h"

namespace nollex {

namespace {

// Counted without the line end: 127 characters pass, 128 make the line too long.
constexpr std::size_t kMaxLineLength = 127;
// Limit on the text after escapes and variables are replaced, so a short line with a long variable
// can still exceed it.
constexpr std::size_t kMaxExpanded = 255;
// Must be at least kMaxExpanded, or the longest text a waitfor can name would never fit in the
// ring and never match.
constexpr std::size_t kRingSize = 256;
// Includes the translated prefix that starts each echo line, so fewer received bytes than this fit
// on one line.
constexpr std::size_t kEchoLineLength = 78;
constexpr std::size_t kMaxCancelList = 255;

// State that outlives a single script. The limit is in seconds and is changed by a "timeout" line
// only once its script has ended well.
struct ScriptState {
    std::string cancelList;
    std::string system;
    std::string port;
    int scriptWaitLimit = 60;
};

ScriptState& State() {
    static ScriptState state;
    return state;
}

struct CommandWord {
    std::string_view word;
    ScriptCommand command;
};

// The script language's own words; they are not shown to the user.
constexpr CommandWord kCommandWords[] = {
    {"timeout", ScriptCommand::Timeout},
    {"send", ScriptCommand::Send},
    {"sendbreak", ScriptCommand::SendBreak},
    {"waitfor", ScriptCommand::WaitFor},
    {"pause", ScriptCommand::Pause},
    {"cancelon", ScriptCommand::CancelOn},
    {"promptsend", ScriptCommand::PromptSend},
    {"sendprompt", ScriptCommand::PromptSend},
    {"spromptsend", ScriptCommand::SecretPromptSend},
    {"ssendprompt", ScriptCommand::SecretPromptSend},
    {"set", ScriptCommand::Set},
};

// Plain ASCII, whatever the locale. Command words, setting names and variable names end at the
// first byte this refuses, and a list that starts with neither a letter nor a digit is taken as
// delimited.
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    return at;
}

std::size_t SkipLetters(std::string_view text, std::size_t at) {
    while (at < text.size() && IsLetter(text[at]))
        ++at;
    return at;
}

// A whole number of 0 or more with nothing but white space around it.
std::optional<int> WholeNumber(std::string_view text) {
    std::size_t at = SkipBlanks(text, 0);
    std::size_t start = at;
    long value = 0;
    while (at < text.size() && IsDigit(text[at])) {
        value = value * 10 + (text[at] - '0');
        // Tested after each digit, so the value stays far below the overflow of a long and the
        // later cast to int is exact. The largest number accepted is 31,536,000.
        if (value > 86400 * 365)
            return std::nullopt;  // no wait is meant to be that long
        ++at;
    }
    // Refuses an empty text and anything after the digits but blanks: " 30 " gives 30, while "30s"
    // and "-5" give none.
    if (at == start || SkipBlanks(text, at) != text.size())
        return std::nullopt;
    return static_cast<int>(value);
}

// The Dialup settings a script may change with "set": StartupScript to
// SMTPHELOString.
std::optional<SettingId> ScriptSetting(std::string_view name) {
    // Walks the ids as numbers and compares each id's string with the name, so the settings must
    // stay contiguous in the enum. An id inserted between these two becomes changeable by scripts.
    for (auto id = static_cast<std::uint16_t>(SettingId::StartupScript);
         id <= static_cast<std::uint16_t>(SettingId::SMTPHELOString); ++id) {
        if (EqualIgnoringCase(StringText(id), name))
            return static_cast<SettingId>(id);
    }
    return std::nullopt;
}

// "name = value" of a "set" line: the setting and the value, or the error.
struct Assignment {
    std::optional<SettingId> id;
    std::string value;
    ExpandError error = ExpandError::None;
};

// On failure `id` is empty and `error` says why; callers test `id`. An empty value is allowed, so
// "set NAME =" clears the setting.
Assignment ParseAssignment(std::string_view text) {
    Assignment assignment;
    std::size_t nameEnd = SkipLetters(text, 0);
    // With "BaudRate = 9600" the name ends at 8, the sign is at 9 and the value starts after the
    // blank, giving "9600". Later equal signs belong to the value.
    std::size_t equals = text.find('=', nameEnd);
    if (equals == std::string_view::npos) {
        assignment.error = ExpandError::EqualSignRequired;
        return assignment;
    }
    assignment.id = ScriptSetting(text.substr(0, nameEnd));
    if (!assignment.id) {
        assignment.error = ExpandError::UnknownSetting;
        return assignment;
    }
    assignment.value = std::string(text.substr(SkipBlanks(text, equals + 1)));
    return assignment;
}

// A variable's value; `secret` says whether it is a password.
struct VariableValue {
    std::string text;
    bool secret = false;
    ExpandError error = ExpandError::None;
};

// Looks the name up without regard to case. Passwords may have to be asked for, so an expansion
// can open a dialog and can end as Cancelled.
VariableValue Variable(std::string_view name) {
    VariableValue value;
    auto is = [&](std::string_view known) { return EqualIgnoringCase(name, known); };
    const std::string account = GetSetting(SettingId::POPAccount);
    // The last at sign splits the account: "user@a@host" gives the login "user@a" and the host
    // "host". Without one, the whole account is the login and the host is empty.
    const std::size_t at = account.rfind('@');
    if (is("DialLogin")) {
        value.text = GetSetting(SettingId::DialupUsername);
        // An empty login is an error here, while an empty phone number, host or server expands to
        // nothing.
        if (value.text.empty())
            value.error = ExpandError::MissingDialupUserName;
    } else if (is("DialPass")) {
        // The password is read only after ObtainPassword has succeeded. Marking it secret is what
        // makes ExpandText show asterisks for it.
        if (ObtainPassword(SavedPassword::Dialup, GetString(Str::DialupUserLogin)) < 0) {
            value.error = ExpandError::Cancelled;
        } else {
            value.text = DialupPassword();
            value.secret = true;
        }
    } else if (is("DialNumber")) {
        value.text = GetSetting(SettingId::DialupPhoneNumber);
    } else if (is("PopLogin")) {
        value.text = at == std::string::npos ? account : account.substr(0, at);
    } else if (is("PopPass")) {
        if (ObtainPassword(SavedPassword::Pop, std::nullopt) < 0) {
            value.error = ExpandError::Cancelled;
        } else {
            value.text = PopPassword();
            value.secret = true;
        }
    } else if (is("PopHost")) {
        value.text = at == std::string::npos ? std::string() : account.substr(at + 1);
    } else if (is("SmtpHost")) {
        value.text = GetSetting(SettingId::SMTPServer);
    } else if (is("System")) {
        value.text = State().system;
    } else if (is("Port")) {
        value.text = State().port;
    } else {
        value.error = ExpandError::UnrecognizedVariable;
    }
    return value;
}

// The text built so far may already hold a password, so it is wiped before the result goes back.
// Callers of a failed expansion get an empty text and display.
Expanded Failed(Expanded& out, ExpandError error) {
    WipeText(out.text);
    out.display.clear();
    out.ok = false;
    out.error = error;
    return std::move(out);
}

// False when the file can't be opened, a read fails or the file is larger than 1 MiB; callers
// report all of these as an error opening the file. An empty file succeeds.
bool ReadScriptFile(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    char block[4096];
    while (true) {
        ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(fd);
            return got == 0;
        }
        bytes.append(block, static_cast<std::size_t>(got));
        // A script is a few lines; anything this large is not one.
        if (bytes.size() > 1024 * 1024) {
            ::close(fd);
            return false;
        }
    }
}

void ScriptLineAlert(ExpandError error, const std::string& path, int line) {
    // The user caused this one by closing a password dialog, so there is nothing to tell.
    if (error == ExpandError::Cancelled)
        return;
    std::string reason = ExpandErrorText(error);
    (void)ErrorAlert(FormatString(Str::SInScriptFileS, reason.c_str(), path.c_str(), line));
}

// `progress` is empty for the scripts that run without an opening message. `banner` is formatted
// with the path, `timedOut` and `error` with a line number.
struct ScriptMessages {
    std::optional<Str> progress;
    Str banner, timedOut, error;
};

ScriptMessages MessagesFor(SettingId id) {
    switch (id) {
        case SettingId::ModemConfScript:
            return {Str::OpeningModemConfigurationScript, Str::RunningTheModemConfigurationScript,
                    Str::ModemConfigurationScriptTimedOut, Str::ModemConfigurationScriptErrorOn};
        case SettingId::StartupScript:
            return {Str::OpeningDialupNavigationScript, Str::RunningTheNavigationScriptS,
                    Str::DialupNavigationScriptTimedOut, Str::DialupNavigationScriptErrorOn};
        case SettingId::MiddleScript:
            return {std::nullopt, Str::RunningTheMiddleScriptS, Str::DialupMiddleScriptTimedOut,
                    Str::DialupMiddleScriptErrorOn};
        // Every id without its own case is treated as the end script.
        default:
            return {std::nullopt, Str::RunningTheEndScriptS, Str::DialupEndScriptTimedOut,
                    Str::DialupEndScriptErrorOn};
    }
}

// Whether `text` ends with the beginning of a known password, so an echo
// line is not broken inside one (and masked as a whole).
bool EndsInsidePassword(std::string_view text) {
    // Tries each proper beginning of each password, longest first. With the password "secret", a
    // text ending in "sec" gives true; one ending in the whole "secret" gives false, because
    // MaskPasswords can then find it and the line may break there.
    for (const std::string* secret : {&DialupPassword(), &PopPassword()}) {
        if (secret->empty())
            continue;
        for (std::size_t length = std::min(secret->size() - 1, text.size()); length > 0; --length) {
            if (text.substr(text.size() - length) == std::string_view(*secret).substr(0, length))
                return true;
        }
    }
    return false;
}

// Matches the texts against the end of what this wait received: the index
// (0-based) of the first that matches, or none.
std::optional<std::size_t> Matching(const std::vector<std::string>& texts, const std::string& ring,
                                    std::size_t received) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        if (text.size() > received || text.size() > ring.size())
            continue;
        if (ring.compare(ring.size() - text.size(), text.size(), text) == 0)
            return i;
    }
    return std::nullopt;
}

// waitfor: the number (1-based) of the text that arrived, or a negative
// number: minus the number of a cancel text that arrived first, or the
// read's failure.
int WaitFor(ScriptLink& link, std::string_view argument) {
    const std::vector<std::string> wanted = SplitAlternatives(argument);
    const std::vector<std::string> cancels = State().cancelList.empty()
                                                 ? std::vector<std::string>()
                                                 : SplitAlternatives(State().cancelList);
    const std::string prefix = GetString(Str::ScriptEchoLine);
    std::string echo = prefix;
    std::string ring;
    std::size_t received = 0;
    // Writes the pending echo line, if it holds more than the prefix, and starts a new one. Each
    // way out of the loop calls it so that the last partial line isn't lost from the trace.
    auto traceEcho = [&] {
        if (echo.size() > prefix.size())
            Trace(TraceDialup, MaskPasswords(echo));
        echo = prefix;
    };
    // The wait limit bounds the whole wait, not only each read: a remote
    // host that keeps talking without ever sending the text cannot hold the
    // program for ever.
    TransportState& transport = transportState();
    // Computed in 64 bits, since a limit of 31,536,000 seconds times 1000 overflows an int. A
    // negative limit counts as 0.
    const std::int64_t end =
        MonotonicMilliseconds() + std::int64_t{std::max(transport.waitLimitSeconds, 0)} * 1000;
    while (true) {
        if (MonotonicMilliseconds() > end) {
            traceEcho();
            // Tells RunScript to report a time-out instead of a general script error, as the
            // return value alone is the same for both.
            transport.timedOut = true;
            return -1;
        }
        char byte = 0;
        int read = link.readByte(byte);
        // No byte and no failure: go round again, which brings the deadline test back into play.
        if (read == -3)
            continue;
        if (read <= 0) {
            traceEcho();
            // A read of 0 also ends the wait as a failure, because 0 would otherwise look like
            // neither a match nor an error.
            return read < 0 ? read : -1;
        }
        echo += byte;
        // A full line is held back while it ends inside a password, since MaskPasswords can't
        // recognise one split over two lines. The hold ends at 78 + 255 = 333 characters, so the
        // echo can't grow without bound; a newline always ends the line.
        if (byte == '\n' ||
            (echo.size() >= kEchoLineLength &&
             (!EndsInsidePassword(echo) || echo.size() >= kEchoLineLength + kMaxExpanded))) {
            traceEcho();
        }
        // The top bit is dropped for matching, so a host that sends 7-bit text with parity still
        // matches. The echo keeps the byte as it came.
        ring += static_cast<char>(static_cast<unsigned char>(byte) & 0x7f);
        if (ring.size() > kRingSize)
            ring.erase(0, ring.size() - kRingSize);
        ++received;
        // Wanted texts are tested before cancel texts, so a byte that completes both counts as
        // success.
        if (auto found = Matching(wanted, ring, received)) {
            traceEcho();
            Trace(TraceDialup, FormatString(Str::ScriptFound, wanted[*found].c_str()));
            return static_cast<int>(*found) + 1;
        }
        if (auto cancel = Matching(cancels, ring, received)) {
            traceEcho();
            Trace(TraceDialup, FormatString(Str::ScriptCancelingOn, cancels[*cancel].c_str()));
            return -static_cast<int>(*cancel) - 1;
        }
    }
}

// Waits `seconds` while serving the window system: 0, or -2 on Escape.
int Pause(int seconds) {
    TransportState& transport = transportState();
    const std::int64_t end = MonotonicMilliseconds() + std::int64_t{seconds} * 1000;
    while (MonotonicMilliseconds() < end) {
        if (transport.cancelled || PumpMessages()) {
            // Also recorded in the transport, which keeps RunScript from showing an error alert
            // for a stop the user asked for.
            transport.cancelled = true;
            return -2;
        }
        const std::int64_t left = end - MonotonicMilliseconds();
        if (left > 0)
            ::usleep(static_cast<useconds_t>(std::min<std::int64_t>(left, 20) * 1000));
    }
    return 0;
}

// The setting is stored first, because applyPortSetting is given only the id. Other settings have
// no effect on the open link here and simply return 0.
int SetVariable(ScriptLink& link, std::string_view text) {
    Assignment assignment = ParseAssignment(text);
    if (!assignment.id)
        return -1;
    (void)SetSetting(*assignment.id, assignment.value);
    switch (*assignment.id) {
        case SettingId::BaudRate:
        case SettingId::FlowControl:
        case SettingId::DataBits:
        case SettingId::Parity:
        case SettingId::StopBits:
            return link.applyPortSetting(*assignment.id);
        default:
            return 0;
    }
}

// Needs `line.command` to be set. 0 or more lets the script go on, -1 is a failure and -2 a
// cancel. The argument is expanded here, at the moment the line runs, so it sees what earlier
// "set" lines changed.
int ExecuteLine(ScriptLink& link, const ScriptLine& line) {
    Expanded argument = ExpandText(line.argument);
    if (!argument.ok)
        return argument.error == ExpandError::Cancelled ? -2 : -1;
    switch (*line.command) {
        case ScriptCommand::Timeout: {
            std::optional<int> seconds = WholeNumber(argument.text);
            if (!seconds)
                return -1;
            // Holds for the waits that follow in this script; `finish` in RunScript decides
            // whether it lasts longer. Unlike "pause", "timeout" accepts 0.
            transportState().waitLimitSeconds = *seconds;
            return 0;
        }
        case ScriptCommand::Send:
            // Modem commands are recognised by their first two letters, in either case, and take
            // the paced way out; all other text is sent directly.
            if (StartsWithIgnoringCase(argument.text, "AT"))
                return link.sendPaced(argument.text, argument.display) < 0 ? -1 : 0;
            return link.sendDirect(argument.text, argument.display) < 0 ? -1 : 0;
        case ScriptCommand::SendBreak:
            return link.sendBreak(std::max<int>(GetSettingInt(SettingId::BreakTime), 0));
        case ScriptCommand::WaitFor: {
            int found = WaitFor(link, argument.text);
            return found > 0 ? found : (found == -2 ? -2 : -1);
        }
        case ScriptCommand::Pause: {
            std::optional<int> seconds = WholeNumber(argument.text);
            if (!seconds || *seconds == 0)
                return -1;
            return Pause(*seconds);
        }
        case ScriptCommand::CancelOn:
            // Replaces the previous list instead of adding to it. It stays unsplit here; each
            // later WaitFor splits it.
            State().cancelList = argument.text.substr(0, kMaxCancelList);
            return 0;
        case ScriptCommand::PromptSend:
        case ScriptCommand::SecretPromptSend: {
            SendPrompt prompt;
            prompt.title = GetString(Str::SendPromptDialog);
            // An argument such as "\B" expands to nothing without being a missing parameter, and
            // then the standard prompt is used. Otherwise the display form is shown, so a password
            // in it appears as asterisks.
            prompt.prompt =
                argument.text.empty() ? GetString(Str::InputIsRequired) : argument.display;
            prompt.hidden = *line.command == ScriptCommand::SecretPromptSend;
            std::optional<std::string> typed = frontEnd().promptSend(prompt);
            if (!typed) {
                transportState().cancelled = true;
                return -2;
            }
            // A hidden answer is shown as one asterisk per byte; the real text goes only to the
            // link and is wiped once sent.
            std::string shown = prompt.hidden ? std::string(typed->size(), '*') : *typed;
            int sent = link.sendDirect(*typed, shown);
            WipeText(*typed);
            return sent < 0 ? -1 : 0;
        }
        case ScriptCommand::Set:
            return SetVariable(link, argument.text);
    }
    return -1;
}

// Stops at the first error, tells the user and returns -1; 0 means no error was found. Nothing is
// sent, but expanding a line can ask for a password.
int CheckScriptAt(const std::string& path, MustExist mustExist) {
    std::string bytes;
    if (!ReadScriptFile(path, bytes)) {
        if (mustExist == MustExist::No)
            return 0;
        (void)ErrorAlert(FormatString(Str::ErrorOpeningScriptFileS, path.c_str()));
        return -1;
    }
    int tooLong = 0;
    const std::vector<ScriptLine> lines = ParseScript(bytes, tooLong);
    for (const ScriptLine& line : lines) {
        if (tooLong != 0 && tooLong < line.number) {
            ScriptLineAlert(ExpandError::LineTooLong, path, tooLong);
            return -1;
        }
        if (!line.command) {
            (void)ErrorAlert(FormatString(Str::SInScriptFileS, GetString(Str::Error).c_str(),
                                          path.c_str(), line.number));
            return -1;
        }
        const ScriptCommand command = *line.command;
        if ((command == ScriptCommand::Timeout || command == ScriptCommand::Pause) &&
            !line.argument.empty() && !WholeNumber(line.argument)) {
            ScriptLineAlert(ExpandError::BadTimeValue, path, line.number);
            return -1;
        }
        const bool delimited =
            command == ScriptCommand::WaitFor || command == ScriptCommand::CancelOn;
        Expanded expanded =
            ExpandText(line.text, delimited ? ExpandMode::DelimitedLine : ExpandMode::WholeLine);
        // Only the outcome matters here, and the text may hold a password.
        WipeText(expanded.text);
        if (!expanded.ok) {
            ScriptLineAlert(expanded.error, path, line.number);
            return -1;
        }
        // A "set" that names no setting, or has no "=", cannot work when run.
        if (command == ScriptCommand::Set && !line.argument.empty()) {
            Assignment assignment = ParseAssignment(line.argument);
            if (!assignment.id) {
                ScriptLineAlert(assignment.error, path, line.number);
                return -1;
            }
        }
    }
    // Reached when the overlong line comes after the last usable one, which the test inside the
    // loop can't see.
    if (tooLong != 0) {
        ScriptLineAlert(ExpandError::LineTooLong, path, tooLong);
        return -1;
    }
    return 0;
}

}  // namespace

std::string ExpandErrorText(ExpandError error) {
    switch (error) {
        case ExpandError::None:
        case ExpandError::Cancelled:
            return {};
        case ExpandError::UnrecognizedVariable:
            return GetString(Str::ScriptUnrecognizedVariable);
        case ExpandError::BadTimeValue:
            return GetString(Str::ScriptBadTimeValue);
        case ExpandError::MissingDialupUserName:
            return GetString(Str::ScriptMissingDialupUserName);
        case ExpandError::TooLong:
            return GetString(Str::ScriptTranslatedTooLong);
        case ExpandError::MissingTrailingDelimiter:
            return GetString(Str::ScriptMissingTrailingDelimiter);
        case ExpandError::NullOctal:
            return GetString(Str::ScriptNullOctal);
        case ExpandError::MissingParameter:
            return GetString(Str::ScriptMissingParameter);
        case ExpandError::UnknownSetting:
            return GetString(Str::ScriptUnrecognizedVariableFound);
        case ExpandError::EqualSignRequired:
            return GetString(Str::ScriptEqualSignRequired);
        case ExpandError::LineTooLong:
            return GetString(Str::ScriptLineTooLong);
        case ExpandError::HostNotAllowed:
            return GetString(Str::ScriptHostNotAllowed);
    }
    return {};
}

// Makes one pass from left to right, filling `text` and `display` together. What a variable
// inserts isn't scanned again, so a password containing a backslash or a brace is sent as it is.
// Any error returns an empty result through Failed.
Expanded ExpandText(std::string_view text, ExpandMode mode) {
    Expanded out;
    if (text.empty())
        return Failed(out, ExpandError::MissingParameter);
    // Trailing blanks go, except one kept by a backslash before it.
    std::size_t last = text.find_last_not_of(" \t");
    if (last == std::string_view::npos)
        return Failed(out, ExpandError::MissingParameter);
    // For "hi", a backslash and two blanks, the cut leaves "hi\", one blank is put back, and the
    // pair later expands to "hi" and one blank.
    std::string trimmed(text.substr(0, last + 1));
    if (trimmed.back() == '\\' && last + 1 < text.size())
        trimmed += text[last + 1];

    // Adds the bytes to both texts, or to neither if the total would pass 255; exactly 255 fits.
    // Secrets become as many asterisks as they have bytes.
    auto append = [&](std::string_view bytes, bool secret) {
        if (out.text.size() + bytes.size() > kMaxExpanded)
            return false;
        out.text.append(bytes);
        if (secret)
            out.display.append(bytes.size(), '*');
        else
            out.display.append(bytes);
        return true;
    };
    std::size_t i = 0;
    while (i < trimmed.size()) {
        const char c = trimmed[i];
        if (c == '\\' && i + 1 < trimmed.size()) {
            const char next = trimmed[i + 1];
            if (next >= '0' && next <= '7') {
                unsigned value = 0;
                std::size_t j = i + 1;
                while (j < trimmed.size() && trimmed[j] >= '0' && trimmed[j] <= '7') {
                    // Takes as many octal digits as follow and keeps the low 8 bits. "\101" runs
                    // 1, 8, 65 and gives "A", but "\1012" goes on to 522 % 256 = 10, a newline, so
                    // a digit typed right after an escape becomes part of it.
                    value = (value * 8 + static_cast<unsigned>(trimmed[j] - '0')) % 256;
                    ++j;
                }
                // Also catches values that wrap to zero: "\400" runs 4, 32, 256 % 256 = 0.
                if (value == 0)
                    return Failed(out, ExpandError::NullOctal);
                const char byte = static_cast<char>(value);
                if (!append(std::string_view(&byte, 1), false))
                    return Failed(out, ExpandError::TooLong);
                i = j;
                continue;
            }
            std::string_view replacement;
            switch (next) {
                case 'r':
                    replacement = "\r";
                    break;
                case 'n':
                    replacement = "\n";
                    break;
                // Adds nothing, which lets a script write an argument that is present but empty.
                case 'B':
                    break;
                // Any other character stands for itself, which is how a literal backslash or
                // opening brace is written.
                default:
                    replacement = std::string_view(&trimmed[i + 1], 1);
                    break;
            }
            if (!append(replacement, false))
                return Failed(out, ExpandError::TooLong);
            i += 2;
            continue;
        }
        if (c == '{') {
            const std::size_t nameEnd = SkipLetters(trimmed, i + 1);
            // The braces must hold letters only, at least one, and be closed; "{}", "{Pop Host}"
            // and an unclosed "{Port" all fail.
            if (nameEnd == i + 1 || nameEnd >= trimmed.size() || trimmed[nameEnd] != '}')
                return Failed(out, ExpandError::UnrecognizedVariable);
            VariableValue value =
                Variable(std::string_view(trimmed).substr(i + 1, nameEnd - i - 1));
            if (value.error != ExpandError::None)
                return Failed(out, value.error);
            const bool fits = append(value.text, value.secret);
            // Wiped before the size test, so the copy of a password is gone on the failing path
            // too.
            WipeText(value.text);
            if (!fits)
                return Failed(out, ExpandError::TooLong);
            i = nameEnd + 1;
            continue;
        }
        if (!append(std::string_view(&trimmed[i], 1), false))
            return Failed(out, ExpandError::TooLong);
        ++i;
    }
    // Looks at the line as typed, not as expanded: it skips the command word and compares the
    // first character of the argument with the last. "waitfor /login:/name:/" passes and "waitfor
    // /login:" fails, while an argument starting with a letter or digit needs no delimiter.
    if (mode == ExpandMode::DelimitedLine) {
        std::size_t rest = SkipBlanks(trimmed, SkipLetters(trimmed, SkipBlanks(trimmed, 0)));
        if (rest < trimmed.size()) {
            const char first = trimmed[rest];
            if (!IsLetter(first) && !IsDigit(first) &&
                (rest + 1 == trimmed.size() || trimmed.back() != first)) {
                return Failed(out, ExpandError::MissingTrailingDelimiter);
            }
        }
    }
    out.ok = true;
    out.error = ExpandError::None;
    return out;
}

// `tooLong` receives the number of the first overlong line, or 0. Callers must look at it as well
// as at the lines, since overlong lines are missing from the result.
std::vector<ScriptLine> ParseScript(std::string_view bytes, int& tooLong) {
    std::vector<ScriptLine> lines;
    tooLong = 0;
    int number = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view text = bytes.substr(start, end - start);
        start = end + 1;
        // Counted before anything is skipped, so the numbers agree with what an editor shows.
        ++number;
        std::size_t cr = text.find('\r');
        if (cr != std::string_view::npos)
            text = text.substr(0, cr);
        // Comment signs count only in the first column. This comes before the length test, so a
        // comment may be as long as it likes.
        if (!text.empty() && (text[0] == '#' || text[0] == ';' || text[0] == '\x1a'))
            continue;
        if (text.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        if (text.size() > kMaxLineLength) {
            if (tooLong == 0)
                tooLong = number;
            continue;
        }
        ScriptLine line;
        line.number = number;
        line.text = std::string(text);
        const std::size_t wordStart = SkipBlanks(text, 0);
        const std::size_t wordEnd = SkipLetters(text, wordStart);
        const std::string_view word = text.substr(wordStart, wordEnd - wordStart);
        // An unknown word leaves `command` empty instead of failing here; the checker and
        // RunScript each deal with that in their own way.
        for (const CommandWord& known : kCommandWords) {
            if (EqualIgnoringCase(word, known.word))
                line.command = known.command;
        }
        line.argument = std::string(text.substr(SkipBlanks(text, wordEnd)));
        lines.push_back(std::move(line));
    }
    return lines;
}

// The first character is the delimiter unless it is a letter or digit: "/login:/name:/" gives
// "login:" and "name:", while "login:" stays one text. The order is kept, because WaitFor returns
// positions in this list.
std::vector<std::string> SplitAlternatives(std::string_view list) {
    std::vector<std::string> texts;
    if (list.size() >= 2 && !IsLetter(list[0]) && !IsDigit(list[0])) {
        const char delimiter = list[0];
        std::size_t at = 1;
        while (at <= list.size()) {
            std::size_t next = list.find(delimiter, at);
            if (next == std::string_view::npos)
                next = list.size();
            // Empty pieces, such as the one after a closing delimiter, are dropped and don't count
            // in the numbering.
            if (next > at)
                texts.emplace_back(list.substr(at, next - at));
            at = next + 1;
        }
    } else if (!list.empty()) {
        texts.emplace_back(list);
    }
    return texts;
}

std::string ScriptPath(SettingId id) {
    std::string name = GetSetting(id);
    // A path from the root or one with a drive letter is used as it stands; other names are looked
    // up in the data directory.
    if (name.starts_with('/') || (name.size() >= 2 && name[1] == ':'))
        return name;
    return JoinPath(dataDirectory(), name);
}

int CheckScript(SettingId id, MustExist mustExist) {
    return CheckScriptAt(ScriptPath(id), mustExist);
}

int CheckScriptFile(const std::string& path, MustExist mustExist) {
    return CheckScriptAt(path, mustExist);
}

// Returns 0 when every line succeeded and -1 otherwise, including after a cancel. With Report::No
// a file that can't be read counts as success and no error alert is shown from here.
int RunScript(ScriptLink& link, SettingId id, Report report) {
    TransportState& transport = transportState();
    ScriptState& state = State();
    const ScriptMessages messages = MessagesFor(id);
    const std::string path = ScriptPath(id);
    transport.waitLimitSeconds = state.scriptWaitLimit;
    state.cancelList.clear();
    // Every return goes through this, or the script's wait limit and cancel list would stay in
    // force for later network work. A limit set by "timeout" is carried over only on success; the
    // transport then gets NetworkTimeout back, or 45 if that is below 1.
    auto finish = [&](int result) {
        if (result == 0)
            state.scriptWaitLimit = transport.waitLimitSeconds;
        const int limit = GetSettingInt(SettingId::NetworkTimeout);
        transport.waitLimitSeconds = limit >= 1 ? limit : 45;
        state.cancelList.clear();
        return result;
    };
    if (messages.progress)
        ProgressMessage(GetString(*messages.progress), -1, -1);
    Trace(TraceDialup, FormatChosenString(messages.banner, path.c_str()));

    std::string bytes;
    if (!ReadScriptFile(path, bytes)) {
        if (report == Report::No)
            return finish(0);
        (void)ErrorAlert(FormatString(Str::ErrorOpeningScriptFileS, path.c_str()));
        return finish(-1);
    }
    int tooLong = 0;
    const std::vector<ScriptLine> lines = ParseScript(bytes, tooLong);
    const bool showLines = !GetSettingBool(SettingId::EnableNavWindow);
    for (const ScriptLine& line : lines) {
        // The script runs up to the overlong line and stops there, so earlier commands have
        // already taken effect.
        if (tooLong != 0 && tooLong < line.number) {
            if (report == Report::Yes)
                (void)ErrorAlert(FormatChosenString(messages.error, tooLong));
            return finish(-1);
        }
        // A second expansion of the whole line, only for showing it; ExecuteLine expands the
        // argument itself. If this one fails, the line is shown as written, with variable names
        // instead of values.
        Expanded shown = ExpandText(line.text, ExpandMode::WholeLine);
        WipeText(shown.text);
        const std::string& display = shown.ok ? shown.display : line.text;
        if (showLines)
            ProgressMessage(display, -1, -1);
        Trace(TraceDialup, display);
        // Cleared for each line, so a time-out left from earlier can't be blamed on this one.
        transport.timedOut = false;
        int result = line.command ? ExecuteLine(link, line) : -1;
        if (result < 0) {
            if (report == Report::Yes) {
                // A time-out has its own message and is tested first. A cancel stays silent, as
                // the user already knows.
                if (transport.timedOut) {
                    (void)ErrorAlert(FormatChosenString(messages.timedOut, line.number));
                } else if (result != -2 && !transport.cancelled) {
                    (void)ErrorAlert(FormatChosenString(messages.error, line.number));
                }
            }
            return finish(-1);
        }
    }
    if (tooLong != 0) {
        if (report == Report::Yes)
            (void)ErrorAlert(FormatChosenString(messages.error, tooLong));
        return finish(-1);
    }
    return finish(0);
}

// Gives {System} and {Port} their values for later scripts. The host is cut to 255 bytes, the most
// an expansion can hold.
void SetTelnetTarget(std::string_view host, int port) {
    State().system = std::string(host.substr(0, 255));
    State().port = std::to_string(port);
}

void ClearTelnetTarget() {
    State().system.clear();
    State().port.clear();
}

// Accepts only listed characters, so blanks, quotes, control bytes and anything beyond ASCII are
// refused. Colons are needed for IPv6: "::1" and "[::1]" pass, "[::1" and "a[b]" don't.
bool HostNameAllowed(std::string_view host) {
    if (host.empty())
        return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (IsLetter(c) || IsDigit(c) || c == '.' || c == '-' || c == ':')
            continue;
        // Brackets only around an address literal.
        if ((c == '[' && i == 0 && host.back() == ']') ||
            (c == ']' && i == host.size() - 1 && host.front() == '[')) {
            continue;
        }
        return false;
    }
    // A leading '-' would read as an option of the remote telnet program.
    return host.front() != '-';
}

// Drops whatever limit an earlier script left behind. 0 is kept as a valid limit; a negative
// setting falls back to 60.
void ResetScriptWaitLimit() {
    int limit = GetSettingInt(SettingId::DialupTimeout);
    State().scriptWaitLimit = limit >= 0 ? limit : 60;
}

int ScriptWaitLimit() {
    return State().scriptWaitLimit;
}

// Clears both the password in memory and the saved one, so that neither can serve a later login.
void ForgetDialupPassword() {
    SetDialupPassword("");
    EraseSavedPassword(SavedPassword::Dialup);
}

// Replaces whole, exact occurrences of either password and keeps the length of the text. A
// password split between two calls isn't found, so WaitFor avoids breaking lines inside one.
std::string MaskPasswords(std::string_view text) {
    std::string masked(text);
    for (const std::string* secret : {&DialupPassword(), &PopPassword()}) {
        // An empty password would be found at every position without moving `at`, and the loop
        // would never end.
        if (secret->empty())
            continue;
        std::size_t at = 0;
        while ((at = masked.find(*secret, at)) != std::string::npos) {
            masked.replace(at, secret->size(), std::string(secret->size(), '*'));
            // Steps past the asterisks just written; otherwise a password made of asterisks would
            // be found again for ever.
            at += secret->size();
        }
    }
    return masked;
}

}  // namespace nollex
