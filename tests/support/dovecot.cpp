/*
 * Runs a private POP3 server as a child process and manages the temporary directory it lives in.
 * start() prepares the mail store, then writes a configuration with fresh ports, forks, and polls
 * until the ports accept connections, trying again with other ports if that fails. deliver() and
 * messageCount() work directly on the maildir files and never speak to the server, so they rely on
 * the directories start() creates. The child's pid is the shared state: above zero it means a
 * process that stop() still has to end and reap.
 */
#include "support/dovecot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/test_env.h"

namespace nollex::test {

namespace {

const char* const kBinary = "/usr/sbin/dovecot";

// Binding to port 0 makes the kernel choose an unused port, which getsockname() then reads back.
// The socket is closed before returning, so the port is free for the server but not reserved.
// Returns 0 on failure.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The pop3 process runs as nobody and the auth process as dovecot: every
// directory above the store must let others pass.
void OpenAncestors(const std::string& dir) {
    std::filesystem::path path(dir);
    // Adds only the search bit for group and others, so 0700 becomes 0711: they can pass through
    // but not list. The 07777 mask keeps special bits, so a sticky 1777 directory stays 1777. The
    // root directory is left alone.
    for (auto p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0)
            (void)::chmod(p.c_str(), (info.st_mode & 07777) | 0011);
    }
}

// The recursive iterator does not yield the top directory, so that is changed separately. lchown()
// changes a symbolic link itself, not its target.
void ChownTree(const std::string& dir, uid_t uid, gid_t gid) {
    (void)::chown(dir.c_str(), uid, gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        (void)::lchown(entry.path().c_str(), uid, gid);
    }
}

}  // namespace

DovecotServer::DovecotServer(std::string user, std::string password)
    : m_dir(MakeTempDirectory("nollex-dovecot")),
      m_user(std::move(user)),
      m_password(std::move(password)) {}

DovecotServer::~DovecotServer() {
    // The server must be gone before its tree is removed, since it keeps its state and logs there.
    stop();
    RemoveTree(m_dir);
}

bool DovecotServer::available() {
    return ::geteuid() == 0 && ::access(kBinary, X_OK) == 0;
}

bool DovecotServer::start(const DovecotOptions& options) {
    if (!available())
        return false;
    OpenAncestors(m_dir);
    // This path must agree with the userdb home plus mail_location below, and with the paths in
    // deliver() and messageCount().
    const std::string maildir = m_dir + "mail/" + m_user + "/Maildir/";
    for (const char* sub : {"cur", "new", "tmp"}) {
        std::filesystem::create_directories(maildir + sub);
    }
    std::filesystem::create_directories(m_dir + "run");
    std::filesystem::create_directories(m_dir + "state");
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return false;
    ChownTree(m_dir + "mail", nobody->pw_uid, nobody->pw_gid);

    WriteWholeFile(m_dir + "passwd", m_user + ":{PLAIN}" + m_password + "\n");
    // Up to five attempts, each with new ports, a rewritten configuration and its own ten-second
    // deadline.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = FreePort();
        const bool tls = !options.certFile.empty() && !options.keyFile.empty();
        m_tlsPort = 0;
        // FreePort() holds no reservation, so a second call may return the same port; the loop
        // repeats until the two differ and the TLS port is nonzero.
        while (tls && (m_tlsPort == 0 || m_tlsPort == m_port))
            m_tlsPort = FreePort();
        const std::string addresses =
            options.secondAddress ? "127.0.0.1, 127.0.0.2" : std::string("127.0.0.1");
        std::string conf;
        conf += "protocols = pop3\n";
        conf += "listen = " + addresses + "\n";
        conf += "base_dir = " + m_dir + "run\n";
        conf += "state_dir = " + m_dir + "state\n";
        conf += "log_path = " + m_dir + "dovecot.log\n";
        if (tls) {
            conf += "ssl = yes\n";
            // The "<" makes Dovecot read the setting's value from the named file.
            conf += "ssl_cert = <" + options.certFile + "\n";
            conf += "ssl_key = <" + options.keyFile + "\n";
        } else {
            conf += "ssl = no\n";
        }
        conf += std::string("disable_plaintext_auth = ") +
                (options.plainTextAnywhere ? "no" : "yes") + "\n";
        conf += "auth_mechanisms = " + options.mechanisms + "\n";
        // Rejected log-ins are answered without a delay, so tests of them need not wait.
        conf += "auth_failure_delay = 0\n";
        conf += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + m_dir + "passwd\n}\n";
        conf += "userdb {\n  driver = static\n  args = uid=" + std::to_string(nobody->pw_uid) +
                " gid=" + std::to_string(nobody->pw_gid) + " home=" + m_dir + "mail/%u\n}\n";
        conf += "mail_location = maildir:~/Maildir\n";
        conf += "service pop3-login {\n  inet_listener pop3 {\n    address = " + addresses +
                "\n    port = " + std::to_string(m_port) + "\n  }\n";
        if (tls) {
            conf += "  inet_listener pop3s {\n    address = " + addresses +
                    "\n    port = " + std::to_string(m_tlsPort) + "\n    ssl = yes\n  }\n";
        }
        conf += "}\n";
        conf += "service anvil {\n  chroot =\n}\n";
        WriteWholeFile(m_dir + "dovecot.conf", conf);

        // Both paths are built before the fork, leaving the child little to do before exec.
        const std::string confPath = m_dir + "dovecot.conf";
        const std::string outPath = m_dir + "stdout.log";
        // With -F the server stays in the foreground, so this pid remains the one to poll and
        // signal. If exec fails, _exit(127) ends the child without running the parent's cleanup
        // code in it, and the wait loop below sees the exit.
        m_pid = ::fork();
        if (m_pid == 0) {
            // Its own process group, so stopping it takes its children too.
            (void)::setpgid(0, 0);
            int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                (void)::dup2(out, STDOUT_FILENO);
                (void)::dup2(out, STDERR_FILENO);
            }
            ::execl(kBinary, kBinary, "-F", "-c", confPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (m_pid < 0)
            return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // With TLS on, both listeners must answer before the server counts as ready.
            if (Accepts(m_port) && (m_tlsPort == 0 || Accepts(m_tlsPort)))
                return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // The child is already reaped, so clearing the pid makes the stop() after the loop
                // do nothing; after a timeout that same call ends the process.
                m_pid = -1;
                break;  // it gave up (a port taken meanwhile): try another
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
    }
    return false;
}

void DovecotServer::stop() {
    // Zero or a negative pid would make kill() address a whole group or more, so this guard also
    // makes repeated calls harmless.
    if (m_pid <= 0)
        return;
    (void)::kill(m_pid, SIGTERM);
    int status = 0;
    // Allows about five seconds (250 times 20 ms) for an orderly exit, then kills the whole
    // process group through the negative pid and waits for the child.
    for (int i = 0; i < 250; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)::kill(-m_pid, SIGKILL);
    (void)::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string DovecotServer::log() const {
    // Server log first, then the captured output, which is truncated at each launch and so covers
    // the latest attempt only.
    return ReadWholeFile(m_dir + "dovecot.log") + ReadWholeFile(m_dir + "stdout.log");
}

void DovecotServer::deliver(const std::string& message) {
    ++m_delivered;
    const std::string maildir = m_dir + "mail/" + m_user + "/Maildir/";
    char name[64];
    // The first delivery is named 1700000001.M000001P1.nollex; the rising, zero-padded numbers
    // keep name order equal to delivery order.
    std::snprintf(name, sizeof name, "%010d.M%06dP1.nollex", 1700000000 + m_delivered, m_delivered);
    const std::string temporary = maildir + "tmp/" + name;
    WriteWholeFile(temporary, message);
    passwd* nobody = ::getpwnam("nobody");
    if (nobody)
        (void)::chown(temporary.c_str(), nobody->pw_uid, nobody->pw_gid);
    // The message is written and handed to its owner in "tmp" first, so the rename makes it appear
    // in "new" complete and readable.
    std::filesystem::rename(temporary, maildir + "new/" + name);
}

std::size_t DovecotServer::messageCount() const {
    std::size_t count = 0;
    const std::string maildir = m_dir + "mail/" + m_user + "/Maildir/";
    // "tmp" is left out because its files are not delivered yet. A directory that cannot be opened
    // counts as empty, thanks to the error code.
    for (const char* sub : {"cur", "new"}) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(maildir + sub, ignored)) {
            if (entry.is_regular_file())
                ++count;
        }
    }
    return count;
}

}  // namespace nollex::test
