#pragma once
// A private SMTP server for end-to-end tests: Debian's python3-aiosmtpd run
// with Debian's own /usr/bin/python3 (tests/support/smtp_peer.py), on
// 127.0.0.1 at a port the kernel picks, with an explicit host name. Every
// accepted message is kept with its envelope, so a test compares both.
//
//   SmtpPeer peer;
//   ASSERT_TRUE(peer.start()) << peer.log();
//   ... send to 127.0.0.1:peer.port() ...
//   ASSERT_TRUE(peer.waitForMessages(1));
//   EXPECT_EQ(peer.messages()[0].rcptTo, ...);
//
// DecodeMessage hands a received message to Python's email package
// (tests/support/mime_report.py) and returns its decoded headers and parts.
// RunTool runs another program (munpack, uudecode, hexbin) in a directory.

#include <sys/types.h>

#include <string>
#include <vector>

namespace nollex::test {

struct ReceivedMessage {
    std::string mailFrom;
    std::vector<std::string> rcptTo;
    std::vector<std::string> mailOptions;  // "BODY=8BITMIME", ...
    std::string bytes;                     // as received, dot-stuffing removed
};

struct SmtpPeerOptions {
    long sizeLimit = 33554432;        // announced with SIZE
    std::vector<std::string> refuse;  // recipients answered with 550
    // TLS: STARTTLS on port(), and TLS from the first byte on tlsPort().
    std::string certFile{}, keyFile{};
    bool requireTls = false;  // commands other than EHLO, STARTTLS, QUIT need TLS first
    // AUTH with this user and password (offered only over TLS on port()).
    std::string authUser{}, authPassword{};
    std::string mechanisms = "PLAIN LOGIN CRAM-MD5";
    bool authRequired = false;
};

class SmtpPeer {
public:
    SmtpPeer();
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    // Whether this machine can run it (Debian's python3 and aiosmtpd).
    [[nodiscard]] static bool available();
    [[nodiscard]] bool start(const SmtpPeerOptions& options = {});
    void stop();

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] int tlsPort() const { return m_tlsPort; }
    // "<mechanism> <login> ok|bad" per AUTH attempt.
    [[nodiscard]] std::string authLog() const;
    [[nodiscard]] const std::string& directory() const { return m_dir; }
    [[nodiscard]] std::string log() const;

    // Waits (at most 20 s) until at least `count` messages were accepted.
    [[nodiscard]] bool waitForMessages(std::size_t count) const;
    [[nodiscard]] std::vector<ReceivedMessage> messages() const;

private:
    std::string m_dir;  // ends in '/'
    int m_port = 0;
    int m_tlsPort = 0;
    pid_t m_pid = -1;
    int m_stdin = -1;  // closing it ends the server
};

struct DecodedPart {
    std::string contentType;
    std::string transferEncoding;
    std::string filename;
    std::string charset;
    std::string bytes;  // decoded
};

struct DecodedMessage {
    bool ok = false;
    std::vector<std::pair<std::string, std::string>> headers;  // decoded Subject, From, To, Cc
    std::vector<std::string> headerNames;                      // every header line's name
    std::vector<std::string> defects;
    std::vector<DecodedPart> parts;
    [[nodiscard]] std::string header(const std::string& name) const;
};

// Decodes with Python's email package.
[[nodiscard]] DecodedMessage DecodeMessage(const std::string& bytes);

// Runs a program (found on PATH) in `directory`, standard input from
// `input` (or /dev/null when empty), standard output and error into
// `output`. The exit status, or -1.
int RunTool(const std::vector<std::string>& arguments, const std::string& directory,
            std::string* output = nullptr, const std::string& input = {});

}  // namespace nollex::test
