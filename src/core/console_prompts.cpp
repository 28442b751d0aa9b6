/*
 * Asks for a password or a script's reply on the controlling terminal and returns the typed line,
 * or none when the prompt is cancelled. The ConsoleFrontEnd methods open /dev/tty or report that
 * there is none, and the Read...From functions do the dialogue on a descriptor they neither open
 * nor close. EchoOff brackets the reading, so the terminal's settings come back on every way out.
 */
#include "core/console_prompts.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/console_front_end.h"
#include "core/strings.h"

namespace nollex {

namespace {

// A write may take only part of the text, so this continues from the first unsent byte. Errors end
// it silently.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Turns echo off for its lifetime and puts the terminal back afterwards.
class EchoOff {
public:
    explicit EchoOff(int fd) : m_fd(fd) {
        // On a descriptor that is not a terminal this fails, m_active stays false and the
        // destructor changes nothing.
        if (tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        // ISIG is left alone, so Ctrl+C still raises SIGINT. With ICANON, read returns only after
        // Enter and the terminal itself handles backspace.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        quiet.c_lflag |= ICANON;
        // TCSAFLUSH also discards input not yet read, so keys typed before the prompt do not
        // become part of the answer.
        m_active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active)
            tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

}  // namespace

// An empty line is an answer (an empty string), while none means cancelled. Ctrl+C cancels through
// EINTR, which needs a SIGINT handler set without SA_RESTART, as catchInterrupts installs it.
std::optional<std::string> ReadPasswordFrom(int terminal, const PasswordPrompt& prompt) {
    WriteAll(terminal, prompt.title + "\r\n" + prompt.prompt + " " + prompt.account + "\r\n" +
                           GetString(Str::Password) + " ");
    std::string entry;
    bool complete = false;
    {
        EchoOff quiet(terminal);
        char c = 0;
        while (true) {
            ssize_t n = ::read(terminal, &c, 1);
            if (n < 0 && errno == EINTR)
                break;  // Ctrl+C: a cancel
            if (n <= 0)
                break;  // end of input: a cancel
            if (c == '\n') {
                complete = true;
                break;
            }
            entry += c;
        }
        // With echo off the user's Enter did not move the cursor, so the line break is written
        // here.
        WriteAll(terminal, "\r\n");
    }
    if (!entry.empty() && entry.back() == '\r')
        entry.pop_back();
    if (!complete) {
        // A cancelled entry may hold part of a password; explicit_bzero is a clearing the compiler
        // may not drop.
        explicit_bzero(entry.data(), entry.size());
        return std::nullopt;
    }
    return entry;
}

std::optional<std::string> ReadPasswordFromTerminal(const PasswordPrompt& prompt) {
    int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        WriteAll(2, GetString(Str::NoTerminalForPassword) + "\n");
        return std::nullopt;
    }
    std::optional<std::string> entry = ReadPasswordFrom(terminal, prompt);
    ::close(terminal);
    return entry;
}

std::optional<std::string> ConsoleFrontEnd::promptPassword(const PasswordPrompt& prompt) {
    return ReadPasswordFromTerminal(prompt);
}

std::optional<std::string> ReadSendPromptFrom(int terminal, const SendPrompt& prompt) {
    WriteAll(terminal, prompt.title + "\r\n" + prompt.prompt + " ");
    std::string entry;
    bool complete = false;
    {
        std::optional<EchoOff> quiet;
        // The optional stays empty for a visible prompt, which leaves the terminal's settings
        // untouched.
        if (prompt.hidden)
            quiet.emplace(terminal);
        char c = 0;
        while (true) {
            ssize_t n = ::read(terminal, &c, 1);
            if (n <= 0)
                break;  // Ctrl+C or end of input: a cancel
            if (c == '\n') {
                complete = true;
                break;
            }
            // Bytes beyond maxLength are still read but dropped, so the rest of the line does not
            // linger as later input: with maxLength 8, ten typed characters return the first eight
            // plus CR LF.
            if (entry.size() < static_cast<std::size_t>(prompt.maxLength))
                entry += c;
        }
        if (prompt.hidden)
            WriteAll(terminal, "\r\n");
    }
    if (!entry.empty() && entry.back() == '\r')
        entry.pop_back();
    if (!complete) {
        explicit_bzero(entry.data(), entry.size());
        return std::nullopt;
    }
    // The terminal's Enter is the dialog's "OK\\r\\n": the line goes out
    // as a line.
    entry += "\r\n";
    return entry;
}

std::optional<std::string> ConsoleFrontEnd::promptSend(const SendPrompt& prompt) {
    int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        WriteAll(2, GetString(Str::NoTerminalForSendPrompt) + "\n");
        return std::nullopt;
    }
    std::optional<std::string> entry = ReadSendPromptFrom(terminal, prompt);
    ::close(terminal);
    return entry;
}

}  // namespace nollex
