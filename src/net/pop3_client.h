#pragma once
// The POP3 conversation (RFC 1939) over a Connection: the greeting, the
// commands and their status lines, and one bounded reader for every
// multi-line reply (UIDL, TOP, RETR). It never speaks to the user: each step
// answers a PopResult that says what happened, and the workflow that runs the
// conversation words it. Only the transport below reports its own failures
// (a network error or time-out), as it does for every protocol.
//
// States:
//   Closed         nothing open: before `open`, after `quit`
//   Authorization  greeted; USER and PASS go here
//   Transaction    logged in
//   Data           the lines of a multi-line reply are being read
//   Broken         the conversation cannot go on (closed, failed, a reply
//                  that made no sense): nothing more is said, not even QUIT

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "net/connection.h"
#include "net/pop3_reply.h"
#include "net/sasl.h"

namespace nollex {

enum class PopState { Closed, Authorization, Transaction, Data, Broken };
[[nodiscard]] const char* PopStateName(PopState state);

enum class PopOutcome {
    Ok,           // "+OK"
    Refused,      // "-ERR": the reply holds what the server said
    Closed,       // the server closed the connection
    Failed,       // the transport failed and said so already
    Cancelled,    // Escape during a wait
    TooMuchTalk,  // lines that are no status line went on past every bound
    Nonsense,     // a reply whose numbers a server cannot mean
    TooLong,      // a multi-line reply went past the bound its reader was given
};

struct PopResult {
    PopOutcome outcome = PopOutcome::Ok;
    Str command = Str::PopUser;  // what was asked (the greeting: LoggingIntoPOPServer)
    std::string shown;           // the command line as traced (password masked), no line end
    std::string reply;           // the status line, line end removed
    [[nodiscard]] bool ok() const { return outcome == PopOutcome::Ok; }
};

// The command's name for messages ("RETR"), without the blank that the
// command texts carry.
[[nodiscard]] std::string PopCommandName(Str command);

// RFC 1939 allows 512 bytes for a status line; a longer one is cut there.
constexpr std::size_t PopReplySize = 512;
// Data is read in pieces of this size; a longer line comes in several.
constexpr std::size_t PopPieceSize = 2048;

class Pop3Client {
public:
    explicit Pop3Client(Connection& connection) : m_connection(connection) {}
    Pop3Client(const Pop3Client&) = delete;
    Pop3Client& operator=(const Pop3Client&) = delete;

    [[nodiscard]] PopState state() const { return m_state; }
    [[nodiscard]] Connection& connection() { return m_connection; }

    // Connects (a `port` of 1 to 65535, else the "pop3" service); with
    // `implicitTls` the TLS handshake follows at once (POP3S), before the
    // greeting. Then readGreeting; banner lines before it are skipped.
    [[nodiscard]] PopResult connect(std::string_view host, int port, bool implicitTls = false);
    [[nodiscard]] PopResult readGreeting();
    // CAPA (RFC 2449), right after the greeting (and again after STLS, which
    // voids what was said before). A server that refuses it, as one that
    // predates it does, has no capabilities: that is Ok too. The listing is
    // bounded; a server that goes on past it is cut off (TooLong).
    [[nodiscard]] PopResult requestCapabilities();
    // What the last CAPA listed, with the greeting's APOP timestamp.
    [[nodiscard]] const Pop3Capabilities& capabilities() const { return m_capabilities; }
    // STLS (RFC 2595) and the TLS handshake for `host` and `port` (the
    // certificate's name and pin). The capabilities are forgotten, as the
    // server's earlier word no longer counts: ask CAPA again. A refused STLS
    // leaves the conversation as it was; a failed handshake breaks it (the
    // TLS layer said why).
    [[nodiscard]] PopResult startTls(std::string_view host, int port);
    // USER then PASS; the password never reaches the trace.
    [[nodiscard]] PopResult login(std::string_view user, std::string_view password);
    // AUTH (RFC 5034) with one SASL mechanism: PLAIN with its response in
    // the command, LOGIN and CRAM-MD5 answering the server's challenges.
    // Every line that carries the user name or password is traced masked.
    [[nodiscard]] PopResult authenticate(SaslMechanism mechanism, std::string_view user,
                                         std::string_view password);
    // APOP with the digest of the greeting's timestamp and the password
    // (RFC 1939 7); the digest is masked in the trace too.
    [[nodiscard]] PopResult apop(std::string_view user, std::string_view password);
    // One command and its status line.
    [[nodiscard]] PopResult command(Str command, std::string_view argument = {});
    [[nodiscard]] PopResult stat(StatReply& reply);
    [[nodiscard]] PopResult list(std::int32_t number, std::int64_t& size);

    // A command answered by a dot-terminated listing (UIDL, TOP, RETR). On
    // Ok the state is Data until readData answers End; `limit` bounds the
    // bytes of the listing (TooLong past it).
    [[nodiscard]] PopResult beginData(Str command, std::string_view argument, std::int64_t limit);
    enum class DataStatus { Piece, End, Failed };
    // The next piece of the listing: the stuffed dot of a line is removed and
    // the "." end line ends it. On Failed, `failure()` says why.
    [[nodiscard]] DataStatus readData(LinePiece& piece);
    // Whole lines of the listing in bulk (Connection::TakeMessageLines),
    // never past the listing's bound and never its first line: empty when
    // readData has to take the next line.
    [[nodiscard]] std::string_view takeDataLines(std::size_t most, std::string_view refusedFirst);
    // The lines of the listing, line ends removed, at most `maxLines` of them
    // (a longer listing is Nonsense); a line longer than a status line is
    // kept empty, so no reader takes its cut form for the real one.
    [[nodiscard]] PopResult readLines(std::vector<std::string>& lines, std::size_t maxLines);
    // Reads and drops the rest of the listing.
    [[nodiscard]] PopResult skipData();

    // Pipelining (RFC 2449), for a server that lists PIPELINING: `send`
    // queues a command without waiting, `flush` puts what was queued on the
    // wire (readReply does so itself), and `readReply` reads the status line
    // of the oldest command still unanswered; with a `dataLimit` of 0 or
    // more, a positive reply begins its listing (Data, as after beginData).
    // Commands may be sent while an earlier listing is still being read.
    // While more than one reply is due, a line that is no status line where
    // one is due, or a listing that begins with one, means the server is out
    // of step: Nonsense, and nothing more is said.
    void send(Str command, std::string_view argument = {});
    [[nodiscard]] PopResult flush();
    [[nodiscard]] PopResult readReply(std::int64_t dataLimit = -1);
    [[nodiscard]] std::size_t unanswered() const { return m_unanswered.size(); }
    // Whether the server sent bytes that no command has asked for yet.
    [[nodiscard]] bool inputWaiting() const { return m_connection.bufferedInput() > 0; }
    [[nodiscard]] const PopResult& failure() const { return m_failure; }
    [[nodiscard]] std::int64_t dataReceived() const { return m_received; }

    // QUIT (unless the conversation is broken, replies are still due, or
    // the server has sent what nobody asked for: Nonsense) and close: Ok
    // only when the server acknowledged it, and only then has it deleted
    // what was marked.
    PopResult quit();
    // Closes without another word.
    void abandon();

private:
    PopResult readStatus(PopResult result, bool strict = false);
    PopResult fail(PopResult result, PopOutcome outcome);
    PopResult fromRead(PopResult result, int read);
    // Sends one line of a log-in, traced as `shown`.
    PopResult sendSecret(PopResult result, std::string_view line, std::string_view shown);
    // The server's answer inside an AUTH exchange: a "+ " challenge (the
    // base64 after it in `challenge`), or the final +OK or -ERR.
    enum class AuthStep { Challenge, Done };
    PopResult readAuthReply(PopResult result, AuthStep& step, std::string& challenge);

    Connection& m_connection;
    PopState m_state = PopState::Closed;
    PopResult m_failure;
    Pop3Capabilities m_capabilities;
    struct Unanswered {
        Str command;
        std::string shown;
        bool pipelined;  // sent while another reply was due
    };
    std::deque<Unanswered> m_unanswered;
    std::string m_queued;       // commands sent but not yet written
    bool m_strictData = false;  // the listing being read came pipelined
    Str m_dataCommand = Str::PopRetr;
    PopState m_afterData = PopState::Transaction;  // the state a listing returns to
    std::int64_t m_limit = 0;
    std::int64_t m_received = 0;
};

}  // namespace nollex
