#include "core/console_front_end.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "core/settings.h"
#include "core/strings.h"

namespace nollex {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
bool g_handlerInstalled = false;

extern "C" void OnInterrupt(int) {
    if (g_interrupted) {
        // Nobody took the first Ctrl+C: the program is not listening, so the
        // second one ends it the usual way.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    g_interrupted = 1;
}

bool TakeInterrupt() {
    if (!g_interrupted)
        return false;
    g_interrupted = 0;
    return true;
}

// A label without its mnemonic mark ("Just &Quit" -> "Just Quit", "&&" -> "&").
std::string PlainLabel(std::string_view label) {
    std::string plain;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size())
            ++i;
        plain += label[i];
    }
    return plain;
}

// Message texts may carry bytes a server sent; control bytes other than tab
// are shown as octal escapes so they cannot drive the terminal.
std::string Printable(std::string_view line) {
    std::string out;
    for (unsigned char c : line) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                   static_cast<char>('0' + ((c >> 3) & 7)),
                                   static_cast<char>('0' + (c & 7))};
            out.append(digits, sizeof digits);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int TerminalWidth(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(int fd) : m_fd(fd), m_terminal(isatty(fd) == 1) {}

void ConsoleFrontEnd::catchInterrupts() {
    if (g_handlerInstalled)
        return;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait ends at once
    if (sigaction(SIGINT, &action, nullptr) == 0)
        g_handlerInstalled = true;
}

void ConsoleFrontEnd::write(std::string_view text) const {
    // Output is best effort: with standard error closed there is no one to tell.
    while (!text.empty()) {
        ssize_t written = ::write(m_fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ConsoleFrontEnd::clearBar() {
    if (!m_barDrawn)
        return;
    write("\r\033[K");
    m_barDrawn = false;
}

int ConsoleFrontEnd::defaultAnswer(const AlertRequest& request) {
    return request.escapeButton > 0 ? request.escapeButton : 1;
}

int ConsoleFrontEnd::showAlert(const AlertRequest& request) {
    return showAnswered(request, defaultAnswer(request));
}

int ConsoleFrontEnd::showAnswered(const AlertRequest& request, int answer) {
    clearBar();
    std::string text = GetString(Str::Nollex) + ": ";
    std::string_view rest = request.message;
    bool first = true;
    while (true) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!first)
            text += "    ";
        text += Printable(line);
        text += '\n';
        first = false;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    text += "   ";
    for (std::size_t i = 0; i < request.labels.size(); ++i) {
        text += ' ';
        text += FormatString(Str::ConsoleButton, static_cast<int>(i + 1),
                             PlainLabel(request.labels[i]).c_str());
    }
    const std::string chosen =
        answer <= static_cast<int>(request.labels.size())
            ? PlainLabel(request.labels[static_cast<std::size_t>(answer - 1)])
            : std::string();
    text += "\n    " + FormatString(Str::ConsoleAnswer, answer, chosen.c_str()) + "\n";
    write(text);
    return answer;
}

void ConsoleFrontEnd::beep() {
    if (m_terminal)
        write("\a");
}

void ConsoleFrontEnd::progressOpen() {
    m_progressShown = GetSettingInt(SettingId::ShowProgress) != 0;
    m_lastText.clear();
}

void ConsoleFrontEnd::progressUpdate(const ProgressView& view) {
    if (!m_progressShown)
        return;
    if (!m_terminal) {
        // A log or a pipe gets each new text once, without the bar.
        if (view.text.empty() || view.text == m_lastText)
            return;
        m_lastText = view.text;
        write(Printable(view.text) + "\n");
        return;
    }
    constexpr int kBarWidth = 30;
    std::string line = "\r\033[K";
    // Keep the whole display on one terminal line so "\r" can redraw it.
    const int room = std::max(TerminalWidth(m_fd) - kBarWidth - 8, 10);
    std::string text = Printable(view.text);
    if (static_cast<int>(text.size()) > room)
        text.resize(static_cast<std::size_t>(room));
    line += text;
    if (view.percent >= 0) {
        const int filled = view.percent * kBarWidth / 100;
        line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                std::to_string(view.percent) + "%";
    }
    write(line);
    m_barDrawn = true;
}

void ConsoleFrontEnd::progressClose() {
    clearBar();
    m_progressShown = false;
    m_lastText.clear();
}

bool ConsoleFrontEnd::pumpMessages(bool /*all*/) {
    catchInterrupts();
    return TakeInterrupt();
}

EventPoll ConsoleFrontEnd::dispatchOneEvent() {
    catchInterrupts();
    return {};
}

void ConsoleFrontEnd::waitForEvents() {
    catchInterrupts();
    // Sleeps until the 5-second tick or a signal (poll is never restarted).
    (void)poll(nullptr, 0, 5000);
}

bool ConsoleFrontEnd::exitRequested() {
    // Ctrl+C while no operation is pumping ends the loop.
    if (TakeInterrupt())
        m_exit = true;
    return m_exit;
}

}  // namespace nollex
