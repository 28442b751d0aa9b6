/*
 * Plays a scripted TCP conversation with one client on the loopback address. The builder calls
 * append steps to m_script; start() launches a thread that accepts the client, runs the steps in
 * order and records what arrives; finish() joins it and reports whether a failure was noted. The
 * thread reads m_script without a lock, so the script has to be complete before start(). m_stop
 * works both ways: finish() and the destructor set it to end the thread, and the thread sets it
 * when it is done. m_mutex guards the noted failures and the received bytes.
 */
#include "support/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace nollex::test {

namespace {

constexpr int kSlice = 20;
// Milliseconds for one line. The time starts again with each readLine() call, so it doesn't limit
// a message of many lines as a whole.
constexpr int kLineTimeout = 10000;

// Deadlines are measured on the steady clock, so a change of the system's time neither shortens
// nor stretches them.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// send() may take only part of the bytes, so the loop goes on from done. With MSG_NOSIGNAL a write
// to a closed connection returns an error; without it SIGPIPE would by default end the test
// program.
bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FakeServer::FakeServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0) {
        throw std::runtime_error("bind/listen on 127.0.0.1");
    }
    // The system chose the port, and getsockname() tells which. The socket already listens, so a
    // client that connects before start() waits in the backlog until the thread accepts it.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

FakeServer::~FakeServer() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

FakeServer& FakeServer::server(std::string bytes) {
    m_script.push_back({Step::Kind::Send, std::move(bytes)});
    return *this;
}

FakeServer& FakeServer::expectClient(std::string line) {
    m_script.push_back({Step::Kind::Expect, std::move(line)});
    return *this;
}

FakeServer& FakeServer::readUntil(std::string line) {
    m_script.push_back({Step::Kind::ReadUntil, std::move(line)});
    return *this;
}

FakeServer& FakeServer::closeEarly() {
    m_script.push_back({Step::Kind::Close, {}});
    return *this;
}

FakeServer& FakeServer::stall(int milliseconds) {
    m_script.push_back({Step::Kind::Stall, {}, milliseconds});
    return *this;
}

void FakeServer::start() {
    m_thread = std::thread([this] { run(); });
}

bool FakeServer::finish() {
    // A client that never came will not come now: no need to wait for it.
    pollfd pending{m_listener, POLLIN, 0};
    // With a timeout of 0 this only looks. A client waiting in the backlog gives 1, and the thread
    // is left to accept it and play the script.
    if (!m_accepted && ::poll(&pending, 1, 0) == 0)
        m_stop = true;
    std::int64_t until = NowMs() + 10000;
    while (NowMs() < until) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSlice));
    }
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mismatches.empty();
}

std::vector<std::string> FakeServer::mismatches() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mismatches;
}

std::string FakeServer::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void FakeServer::note(const std::string& mismatch) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mismatches.push_back(mismatch);
}

// Reads up to and including a LF, keeping what follows for the next line.
bool FakeServer::readLine(int fd, std::string& line, int timeoutMilliseconds) {
    std::int64_t until = NowMs() + timeoutMilliseconds;
    while (true) {
        // One recv() may bring several lines. After "user a\r\npass b\r\n" the first call returns
        // "user a\r\n", and the next finds "pass b\r\n" here without reading the socket.
        std::size_t lf = m_unread.find('\n');
        if (lf != std::string::npos) {
            line = m_unread.substr(0, lf + 1);
            m_unread.erase(0, lf + 1);
            return true;
        }
        // A time-out or stop leaves line as the caller passed it and keeps a partial line in
        // m_unread. A close, below, hands the partial line over, so the caller's note can show it.
        if (m_stop || NowMs() >= until)
            return false;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kSlice) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            line = m_unread;
            m_unread.clear();
            return false;
        }
        m_unread.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<std::size_t>(n));
    }
}

// These bytes go to m_received but not to m_unread, so an expect step after a stall matches only
// what is read after it.
void FakeServer::recordUntilClosed(int client, int milliseconds) {
    std::int64_t end = NowMs() + milliseconds;
    while (!m_stop && NowMs() < end) {
        pollfd entry{client, POLLIN, 0};
        if (::poll(&entry, 1, kSlice) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<std::size_t>(n));
    }
}

void FakeServer::run() {
    int client = -1;
    std::int64_t until = NowMs() + 10000;
    while (!m_stop && NowMs() < until) {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, kSlice) > 0) {
            client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            break;
        }
    }
    if (client < 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // finish() watches m_stop, so setting it here ends that wait when no client came.
        m_stop = true;
        return;
    }
    m_accepted = true;
    // A failed expect or read step clears this, and the steps after it are skipped: the replies
    // that follow would no longer fit what the client sent.
    bool open = true;
    for (const Step& step : m_script) {
        if (!open || m_stop)
            break;
        switch (step.kind) {
            case Step::Kind::Send:
                if (!SendAll(client, step.text))
                    note("could not send: " + step.text);
                break;
            case Step::Kind::Expect: {
                std::string line;
                if (!readLine(client, line, kLineTimeout)) {
                    note("expected \"" + step.text + "\", the client sent \"" + line +
                         "\" and stopped");
                    open = false;
                } else if (line != step.text) {
                    note("expected \"" + step.text + "\", got \"" + line + "\"");
                    open = false;
                }
                break;
            }
            case Step::Kind::ReadUntil: {
                std::string line;
                bool found = false;
                // The comparison includes the line end, so ".\n" doesn't match ".\r\n". Lines
                // before the match are passed over without a note.
                while (readLine(client, line, kLineTimeout)) {
                    if (line == step.text) {
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    note("the client stopped before \"" + step.text + "\"");
                    open = false;
                }
                break;
            }
            case Step::Kind::Close:
                ::close(client);
                // The -1 skips the final wait and the second close() below, which could hit a
                // descriptor number that is in use again.
                client = -1;
                open = false;
                break;
            case Step::Kind::Stall: {
                // Whatever the client sends meanwhile is recorded; a close ends the stall.
                recordUntilClosed(client, step.milliseconds);
                break;
            }
        }
    }
    // Then wait for the client to close, recording what it still sends.
    if (client >= 0) {
        // This also runs after a failed step. Closing a socket with unread input can reset the
        // connection, and the client might then lose replies it hasn't read yet.
        recordUntilClosed(client, 10000);
        ::close(client);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
}

}  // namespace nollex::test
