#pragma once
// The SMTP conversation (RFC 5321) over a Connection: the greeting, EHLO
// (HELO when a server refuses it) with the extensions it offers, the
// envelope, the message data and QUIT. Like the POP3 client it never speaks
// to the user: each step answers an SmtpResult and the send run words it.
// The transport below reports its own failures.
//
// States:
//   Closed    nothing open: before `connect`, after `quit`
//   Greeted   the server's 220 was read; EHLO or HELO goes here
//   Ready     the server knows our name; RSET, MAIL FROM go here
//   Envelope  MAIL FROM was accepted; RCPT TO and DATA go here
//   Data      354 was read: the message is being written
//   Broken    the conversation cannot go on (closed, failed, nonsense):
//             nothing more is said, not even QUIT
//
// Every command leaves in one write (no command waits on Nagle); the message
// goes through the connection's buffered Write in large pieces. TLS
// (STARTTLS in Ready, then EHLO again, RFC 3207) and AUTH (RFC 4954) slot
// in after `hello`; with implicit TLS the handshake comes before the
// greeting.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "net/connection.h"
#include "net/sasl.h"
#include "net/tls.h"

namespace nollex {

enum class SmtpState { Closed, Greeted, Ready, Envelope, Data, Broken };
[[nodiscard]] const char* SmtpStateName(SmtpState state);

enum class SmtpOutcome {
    Ok,           // a 2xx or 3xx reply
    Refused,      // 4xx or 5xx: the reply holds what the server said
    Closed,       // the server closed the connection
    Failed,       // the transport failed and said so already
    Cancelled,    // Escape during a wait
    TooMuchTalk,  // lines that are no reply went on past every bound
    Nonsense,     // a reply without its three digits
};

struct SmtpReply {
    int code = 0;
    std::vector<std::string> lines;  // every line, line ends removed
    [[nodiscard]] std::string text() const { return lines.empty() ? std::string() : lines.back(); }
};

struct SmtpResult {
    SmtpOutcome outcome = SmtpOutcome::Ok;
    std::string shown;  // the command line as sent, no line end (empty: the greeting)
    SmtpReply reply;
    [[nodiscard]] bool ok() const { return outcome == SmtpOutcome::Ok; }
    // A 5xx refusal: trying again later will not help.
    [[nodiscard]] bool permanent() const {
        return outcome == SmtpOutcome::Refused && reply.code >= 500;
    }
};

// What the server offered in its EHLO reply.
struct SmtpExtensions {
    bool extended = false;  // EHLO was accepted
    bool eightBitMime = false;
    bool pipelining = false;
    bool startTls = false;
    bool size = false;
    std::int64_t sizeLimit = 0;  // 0: none announced
    std::vector<std::string> auth;
};

// Reply lines are read up to this size; a longer line is cut there.
constexpr std::size_t SmtpReplySize = 2048;
// A reply of more lines than this is no reply.
constexpr std::size_t SmtpMaxReplyLines = 200;

class SmtpClient {
public:
    explicit SmtpClient(Connection& connection) : m_connection(connection) {}
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    [[nodiscard]] SmtpState state() const { return m_state; }
    [[nodiscard]] Connection& connection() { return m_connection; }
    [[nodiscard]] const SmtpExtensions& extensions() const { return m_extensions; }

    // Connects (a `port` of 1 to 65535, else the "smtp" service) and reads
    // the greeting, which must be 2xx.
    // With `implicitTls` the handshake comes first (SMTPS).
    [[nodiscard]] SmtpResult connect(std::string_view host, int port, bool implicitTls = false);
    // STARTTLS, then the handshake: the state is Greeted again and the
    // extensions are forgotten (EHLO comes next). A refusal is Refused;
    // a failed handshake is Failed (reported by the TLS layer).
    [[nodiscard]] SmtpResult startTls(std::string_view host, int port);
    // AUTH with a mechanism; Ok on 235. Neither the password nor any
    // base64 of the exchange reaches the trace.
    [[nodiscard]] SmtpResult authenticate(SaslMechanism mechanism, std::string_view user,
                                          std::string_view password);
    [[nodiscard]] SmtpResult readGreeting();
    // EHLO; when the server refuses it, HELO. With `passOverEcho` (the
    // dial-up link sent its echo-cancel text) replies provoked by that text
    // are read past until an acceptable one arrives.
    [[nodiscard]] SmtpResult hello(std::string_view name, bool passOverEcho = false);
    [[nodiscard]] SmtpResult reset();
    // MAIL FROM:<address>, with BODY=8BITMIME when the server offers it.
    [[nodiscard]] SmtpResult mailFrom(std::string_view address);
    [[nodiscard]] SmtpResult rcptTo(std::string_view address);
    // DATA, which must be answered with 354.
    [[nodiscard]] SmtpResult data();
    // The message bytes, already dot-stuffed, through the buffered write.
    [[nodiscard]] int writeData(std::string_view bytes);
    // The end-of-data line (a line break first unless the data ended with
    // one) and the server's verdict on the message.
    [[nodiscard]] SmtpResult endData(bool dataEndedLine);
    // QUIT (unless broken) and close.
    SmtpResult quit();
    void abandon();

    // One command line and its reply.
    [[nodiscard]] SmtpResult command(Str command, std::string_view argument = {});

private:
    SmtpResult send(std::string line, std::optional<std::string_view> shown = std::nullopt);
    SmtpResult readReply(SmtpResult result);
    SmtpResult fail(SmtpResult result, SmtpOutcome outcome);
    void noteExtensions(const SmtpReply& reply);

    Connection& m_connection;
    SmtpState m_state = SmtpState::Closed;
    SmtpExtensions m_extensions;
    std::string m_host;
    int m_port = 0;
};

// Sorts one reply line: its code (100-599) and whether more lines follow;
// code 0 for a line that is no reply line.
struct SmtpReplyLine {
    int code = 0;
    bool continues = false;
};
[[nodiscard]] SmtpReplyLine ParseSmtpReplyLine(std::string_view line);

}  // namespace nollex
