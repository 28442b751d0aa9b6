/*
 * Runs in.fingerd behind a socat child process on a free loopback port. The constructor checks
 * that the programs exist, picks a port, spawns socat and probes the port until it accepts; the
 * destructor ends the child. m_pid is above 0 only while there is a child to signal and reap, and
 * m_problem says why the start failed.
 */
#include "support/finger_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace nollex::test {

namespace {

constexpr const char* kFingerd = "/usr/sbin/in.fingerd";
constexpr const char* kFinger = "/usr/bin/finger";
constexpr const char* kSocat = "/usr/bin/socat";

// A port nobody listens on now: bound to 0 and let go again.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A probe that succeeds is a real connection, so socat forks for it as it does for a client.
bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

FingerDaemon::FingerDaemon() {
    for (const char* program : {kFingerd, kFinger, kSocat}) {
        if (::access(program, X_OK) != 0) {
            m_problem = std::string(program) + " is not installed (bash scripts/setup.sh)";
            return;
        }
    }
    // Another test may take the port between the look and the listen; then
    // socat fails at once and another port is tried.
    for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
        m_port = FreePort();
        std::string listen =
            "TCP-LISTEN:" + std::to_string(m_port) + ",bind=127.0.0.1,reuseaddr,fork";
        std::string exec = std::string("EXEC:") + kFingerd + ",nofork,stderr";
        // argv points into listen and exec, so both strings must live until posix_spawn() returns.
        std::vector<char*> argv{const_cast<char*>(kSocat), const_cast<char*>("-lf/dev/null"),
                                listen.data(), exec.data(), nullptr};
        if (posix_spawn(&m_pid, kSocat, nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
            m_problem = "socat could not be started";
            return;
        }
        // 250 tries with 20 ms between them give socat about 5 seconds in each attempt.
        for (int wait = 0; wait < 250 && !m_ready; ++wait) {
            if (Accepts(m_port)) {
                m_ready = true;
                break;
            }
            int status = 0;
            // socat has exited and is now reaped. Its number may be given to another process, so
            // m_pid must not keep it.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!m_ready && m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    if (!m_ready)
        m_problem = "socat did not start listening";
}

FingerDaemon::~FingerDaemon() {
    // The test matters: kill() with -1 would signal every process this user may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace nollex::test
