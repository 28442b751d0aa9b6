#pragma once
// A private Dovecot POP3 server for end-to-end tests: its own configuration,
// state, log and maildir store in a temporary directory, listening on
// 127.0.0.1 at a free port, with one user. Needs root (Dovecot refuses to
// serve mail as uid 0, so the store belongs to "nobody") and the Debian
// packages dovecot-core and dovecot-pop3d; `available()` says whether it
// could start, so a test can skip cleanly where it cannot.
//
//   DovecotServer dovecot;
//   ASSERT_TRUE(dovecot.start()) << dovecot.log();
//   dovecot.deliver("Subject: hi\r\n\r\nhello\r\n");
//   ... check mail from dovecot.account() at dovecot.port() ...

#include <sys/types.h>
#include <string>
#include <vector>

namespace nollex::test {

// How the server is set up; the default is plain text on 127.0.0.1 with
// USER/PASS and AUTH PLAIN.
struct DovecotOptions {
    // Both given: "ssl = yes" with this certificate (chain) and key: STLS
    // on the plain port, and implicit TLS on a second one (tlsPort()).
    std::string certFile;
    std::string keyFile;
    // auth_mechanisms, e.g. "plain login apop cram-md5". The passwords are
    // kept in plain text, so every mechanism works.
    std::string mechanisms = "plain";
    // Whether plain-text log-ins are allowed on connections Dovecot does not
    // count secure (TLS, or the same address on both ends).
    bool plainTextAnywhere = true;
    // Listens on 127.0.0.2 as well: a connection from 127.0.0.1 to there is
    // not secure in Dovecot's eyes.
    bool secondAddress = false;
};

class DovecotServer {
public:
    DovecotServer(std::string user = "alice", std::string password = "secret");
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Whether this machine can run it (root, the binary present).
    [[nodiscard]] static bool available();
    // Writes the configuration and starts the server; true once it accepts
    // connections (within 10 s).
    [[nodiscard]] bool start(const DovecotOptions& options = {});
    void stop();

    [[nodiscard]] int port() const { return m_port; }
    // The implicit-TLS port (0 without a certificate).
    [[nodiscard]] int tlsPort() const { return m_tlsPort; }
    [[nodiscard]] const std::string& user() const { return m_user; }
    [[nodiscard]] const std::string& password() const { return m_password; }
    [[nodiscard]] std::string account() const { return m_user + "@127.0.0.1"; }
    [[nodiscard]] std::string log() const;

    // Puts a message into the user's maildir ("new"), bytes as given; each
    // delivery gets a later file name, so the server lists them in order.
    void deliver(const std::string& message);
    // The messages the server still holds.
    [[nodiscard]] std::size_t messageCount() const;

private:
    std::string m_dir;  // ends in '/'
    std::string m_user, m_password;
    int m_port = 0;
    int m_tlsPort = 0;
    pid_t m_pid = -1;
    int m_delivered = 0;
};

}  // namespace nollex::test
