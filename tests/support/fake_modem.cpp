/*
 * Plays a modem and the shell behind it on the master side of a pseudo-terminal, in one thread
 * that start() launches. That thread polls the master and, during a relay, the server socket;
 * fromLine() either relays the program's bytes or collects a line for lineComplete(), and answers
 * go out through toLine(). While the thread runs, it alone touches the dialogue state, the
 * unfinished line and the server socket. m_mutex guards the recorded lines, counts and bytes and
 * the master descriptor. toLine() locks it too, so it must be called with the mutex released.
 */
#include "support/fake_modem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace nollex::test {

FakeModem::FakeModem(FakeModemOptions options) : m_options(std::move(options)) {}

// The thread is joined before its descriptors are closed, so it can't poll or write to a number
// that the system has handed out again.
FakeModem::~FakeModem() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_server >= 0)
        ::close(m_server);
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

bool FakeModem::start() {
    char name[256] = {};
    termios raw{};
    // Raw mode keeps the terminal layer from adding its own echo or turning CR into LF. The echoes
    // and line ends are then the ones this class writes, unless the program sets other modes.
    cfmakeraw(&raw);
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
        return false;
    m_device = name;
    int flags = fcntl(m_master, F_GETFL);
    // A blocking write would hang in toLine() once the program stops reading and the buffer is
    // full, and the destructor's join would hang with it. As it is, write() gives EAGAIN and the
    // loop can check m_stop.
    fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
    m_thread = std::thread([this] { run(); });
    return true;
}

// The -1 also tells the thread: run() returns when it next copies m_master, and toLine() drops
// what it had left to send.
void FakeModem::pullCable() {
    std::lock_guard lock(m_mutex);
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    // The slave this object kept would keep the line "up": gone as well.
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
}

std::vector<std::string> FakeModem::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}
std::vector<std::string> FakeModem::telnets() const {
    std::lock_guard lock(m_mutex);
    return m_telnets;
}
int FakeModem::logins() const {
    std::lock_guard lock(m_mutex);
    return m_logins;
}
int FakeModem::hangUps() const {
    std::lock_guard lock(m_mutex);
    return m_hangUps;
}
std::string FakeModem::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

// A write may take only part of the bytes, so done marks where the next one goes on. The lock
// covers the copy of m_master and not the write, so a full line doesn't hold up the getters or
// pullCable(). The rest is dropped on a stop, a pulled cable or a hard error.
void FakeModem::toLine(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && !m_stop) {
        int master;
        {
            std::lock_guard lock(m_mutex);
            master = m_master;
        }
        if (master < 0)
            return;
        ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd entry{master, POLLOUT, 0};
            (void)::poll(&entry, 1, 20);
        } else {
            return;
        }
    }
}

void FakeModem::startTelnet(const std::string& arguments) {
    std::istringstream words(arguments);
    std::string host;
    int port = 0;
    words >> host >> port;
    {
        std::lock_guard lock(m_mutex);
        m_telnets.push_back(host + " " + std::to_string(port));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Only the loopback address: this remote host reaches nothing else.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        address.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        toLine(host + ": Unknown host\r\n" + m_options.prompt);
        return;
    }
    toLine("Trying " + host + "...\r\n");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        toLine("telnet: Unable to connect to remote host: Connection refused\r\n" +
               m_options.prompt);
        return;
    }
    // The connect above blocks, but from here on send() and recv() return EAGAIN instead of
    // waiting, so the one thread can serve both directions.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_server = fd;
    m_state = State::Relay;
    // Forgets a CR left from an earlier relay, which would otherwise swallow a LF that comes first
    // in this one.
    m_lastFromLine = 0;
    toLine("Connected to " + host + ".\r\nEscape character is '^]'.\r\n");
}

// Called when recv() reports the server's close or a hard error. With m_server at -1, run() polls
// the master alone, and fromLine() collects shell lines again.
void FakeModem::endRelay() {
    if (m_server >= 0)
        ::close(m_server);
    m_server = -1;
    m_state = State::Shell;
    toLine("Connection closed by foreign host.\r\n" + m_options.prompt);
}

void FakeModem::lineComplete(const std::string& line) {
    auto note = [&](const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(text);
    };
    switch (m_state) {
        case State::Command: {
            note(line);
            // The line is recorded as typed but matched in capitals: "atdt555" becomes "ATDT555"
            // and dials. ATD has to be tested before AT, since it begins with AT too. An empty
            // line is recorded and gets no answer.
            std::string upper = line;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper.rfind("ATD", 0) == 0) {
                toLine("\r\n" + m_options.connect + "\r\n");
                // Any other answer, such as "BUSY", leaves the modem taking commands, so the
                // program can dial again.
                if (m_options.connect.rfind("CONNECT", 0) == 0) {
                    m_state = State::Login;
                    toLine("\r\nlogin: ");
                }
            } else if (upper.rfind("AT", 0) == 0) {
                toLine("\r\nOK\r\n");
            } else if (!upper.empty()) {
                toLine("\r\nERROR\r\n");
            }
            break;
        }
        case State::Login:
            note("login " + line);
            m_user = line;
            m_state = State::Password;
            toLine("\r\nPassword: ");
            break;
        case State::Password: {
            // The name is judged only here, so a wrong name and a wrong password get the same
            // answer. A failed try goes back to Login, with no limit on tries. The password isn't
            // put in m_lines, though m_received holds it.
            const bool good = m_user == m_options.user && line == m_options.password;
            if (good) {
                {
                    std::lock_guard lock(m_mutex);
                    ++m_logins;
                }
                m_state = State::Shell;
                toLine("\r\nLast login: today\r\n" + m_options.prompt);
            } else {
                m_state = State::Login;
                toLine("\r\nLogin incorrect\r\nlogin: ");
            }
            break;
        }
        case State::Shell:
            note(line);
            if (line.rfind("telnet ", 0) == 0) {
                toLine("\r\n");
                startTelnet(line.substr(7));
            } else if (line == "exit" || line == "logout") {
                {
                    std::lock_guard lock(m_mutex);
                    ++m_hangUps;
                }
                toLine("\r\nlogout\r\n\r\nNO CARRIER\r\n");
                m_state = State::Command;
            } else if (line.empty()) {
                toLine("\r\n" + m_options.prompt);
            } else {
                toLine("\r\nsh: " + line + ": not found\r\n" + m_options.prompt);
            }
            break;
        case State::Relay:
            break;
    }
}

void FakeModem::fromLine(const char* bytes, std::size_t count) {
    {
        std::lock_guard lock(m_mutex);
        m_received.append(bytes, count);
    }
    if (m_state == State::Relay) {
        // A telnet client sends the user's CR as CR LF; a LF that follows
        // a CR is the same line end.
        std::string out;
        // m_lastFromLine outlives the call, so a CR LF split over two reads is still one line end.
        // For a, CR, LF, b the CR adds CR LF, the LF is skipped, and a, CR, LF, b goes out. A LF
        // without a CR before it passes unchanged.
        for (std::size_t i = 0; i < count; ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                out += "\r\n";
            } else if (!(c == '\n' && m_lastFromLine == '\r')) {
                out += c;
            }
            m_lastFromLine = c;
        }
        if (m_options.echoRelay)
            toLine(out);
        std::size_t done = 0;
        while (done < out.size() && m_server >= 0) {
            ssize_t n = ::send(m_server, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd entry{m_server, POLLOUT, 0};
                (void)::poll(&entry, 1, 20);
            } else {
                break;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\n')
            continue;  // a line ends at its CR
        if (c == '\r') {
            std::string line = m_line;
            m_line.clear();
            lineComplete(line);
            continue;
        }
        // A terminal echoes what is typed, except a password.
        if (m_state != State::Password || m_options.echoPassword)
            toLine(std::string(1, c));
        m_line += c;
    }
}

void FakeModem::run() {
    char block[4096];
    while (!m_stop) {
        int master;
        {
            std::lock_guard lock(m_mutex);
            master = m_master;
        }
        if (master < 0)
            return;
        // revents starts at 0 in both entries. When fromLine() opens m_server further down, that
        // socket wasn't polled in this pass, and the 0 keeps it from being read before the next
        // one.
        pollfd entries[2] = {{master, POLLIN, 0}, {m_server, POLLIN, 0}};
        int n = ::poll(entries, m_server >= 0 ? 2 : 1, 20);
        if (n <= 0)
            continue;
        if (entries[0].revents & POLLIN) {
            ssize_t got = ::read(master, block, sizeof block);
            if (got > 0)
                fromLine(block, static_cast<std::size_t>(got));
        }
        // POLLHUP and POLLERR count as well: recv() then returns 0 or an error once the data is
        // used up, and that leads to endRelay().
        if (m_server >= 0 && (entries[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = ::recv(m_server, block, sizeof block, 0);
            if (got > 0) {
                // The remote terminal turns each LF into CR LF.
                std::string out;
                for (ssize_t i = 0; i < got; ++i) {
                    if (block[i] == '\n')
                        out += '\r';
                    out += block[i];
                }
                toLine(out);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                endRelay();
            }
        }
    }
}

}  // namespace nollex::test
