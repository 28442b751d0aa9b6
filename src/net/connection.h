#pragma once
// The one current connection to a server: line-oriented reading, buffered and
// direct writing, a deadline on every wait and the Escape cancel. Every
// network conversation (POP3, SMTP, Ph, Finger, the password service) runs
// over it. Beneath it lies a ByteStream, so a TLS layer can sit between the
// Connection and the socket, and tests can put a scripted stream there.
//
// Results: 1 (or a count) for success, 0 when the peer closed, -1 a failure
// already reported, -2 a cancel (never reported).
//
// Waits have two limits: each wait for input ends after NetworkTimeout
// seconds, and a peer that answers with less than a kilobyte per
// NetworkTimeout seconds of waiting is given up as timed out as well.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "net/byte_stream.h"

namespace nollex {

enum class ConnectionMethod { Offline, Socket, Dialup };
enum class Quiet { No, Yes };  // Yes: no progress texts while opening
// No: a failed send is not reported (a closing "quit" to a server that may
// already have gone); the connection is still marked failed.
enum class ReportFailures { Yes, No };

// Transport state shared by all connections (one for the program).
struct TransportState {
    bool cancelled = false;  // Escape was pressed during a network wait
    bool timedOut = false;   // the deadline passed during a wait
    int waitLimitSeconds = 45;
    std::int64_t deadline = 0;  // monotonic milliseconds, 0: none
    int lastError = 0;          // the code of the last failed wait
    ConnectionMethod method = ConnectionMethod::Offline;
};
TransportState& transportState();

// A piece of message data: a line longer than the piece size arrives in
// several pieces, and only the first begins a line. Line ends are CR LF
// whatever the server sent.
struct LinePiece {
    std::string bytes;
    bool startsLine = false;  // the piece begins a line
    bool endsLine = false;    // the piece ends with the line's CR LF
    bool endOfData = false;   // ReadMessageData: the "." line was reached
};

class Connection {
public:
    explicit Connection(std::size_t bufferSize);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to `host`. A `port` of 1 to 65535 is used as it is; otherwise
    // the `service` name is looked up. 1 on success, -1 reported, -2 cancelled.
    [[nodiscard]] virtual int Open(std::string_view host, std::string_view service, int port,
                                   Quiet quiet) = 0;
    virtual int Close();
    virtual void SetLinger(int seconds);
    // Called after a server's greeting was read; the dial-up kind sends its
    // echo-cancel text there. Answers whether it sent anything.
    virtual bool AfterGreeting() { return false; }
    // Whether a command may go out before the replies to earlier ones were
    // read. The dial-up kind throws away unread input at every command.
    [[nodiscard]] virtual bool CanPipeline() const { return true; }
    // While on, input is thrown away as message data is written: a remote
    // terminal's echo of the message (IgnoreEcho). Only the dial-up kind
    // has an echo to throw away.
    virtual void SetEchoFlush(bool on) { (void)on; }

    // Sends at once, after any buffered output. `traceText`, when given, is
    // traced in place of the bytes: every line that carries a password
    // passes its masked form here.
    [[nodiscard]] int WriteDirect(std::string_view bytes,
                                  std::optional<std::string_view> traceText = std::nullopt,
                                  ReportFailures report = ReportFailures::Yes);
    // Buffered sending for message data; large blocks go out in large writes.
    [[nodiscard]] int Write(std::string_view bytes);
    [[nodiscard]] int Flush();
    [[nodiscard]] int SendBuffer();
    void DiscardInput();

    // Waits for input and loads the buffer: the count, 0 when the peer closed.
    [[nodiscard]] int Fill();
    // One line of a command reply, at most `size` - 1 bytes: a longer line is
    // cut there (no line end) and the rest of it is dropped. A complete line
    // ends in CR LF even when the server sent LF alone. 0 when the peer closed
    // before the line was complete (the partial line is lost).
    [[nodiscard]] int ReadLine(std::string& line, std::size_t size);
    // 1 for a non-zero byte, 0 for a zero byte, or Fill's result.
    [[nodiscard]] int ReadByte(char& byte);

    // Message data: the next piece of at most `size` bytes (size >= 3),
    // nothing dropped. A piece ends at a line end or when full. The count, 0
    // when the peer closed with no bytes pending, negative on failure (a
    // failure after some bytes is answered at the next call).
    [[nodiscard]] int ReadPiece(LinePiece& piece, std::size_t size);
    // ReadPiece for a dot-terminated reply: a line "." ends the data
    // (piece.endOfData, no bytes), and a line beginning with "." loses that
    // first dot. Both tests apply only at real line starts.
    [[nodiscard]] int ReadMessageData(LinePiece& piece, std::size_t size);
    // Message data in bulk, for a reader that handles many lines as one
    // stream (base64 being decoded): at a line start, the run of complete
    // lines already received, at most `most` bytes, each ending in CR LF
    // and none beginning with "." (ReadMessageData's to handle) or with a
    // byte of `refusedFirst`. The lines are taken, as ReadMessageData would
    // have taken them, and the view lasts until the next read. Empty when
    // the next line is not such a line or is not all received yet, and
    // while received bytes are traced (the trace shows them piece by piece).
    [[nodiscard]] std::string_view TakeMessageLines(std::size_t most,
                                                    std::string_view refusedFirst);

    // The stream beneath: tests attach a scripted one; a TLS layer detaches
    // the socket, wraps it and attaches the wrapper.
    void attachStream(std::unique_ptr<ByteStream> stream);
    [[nodiscard]] std::unique_ptr<ByteStream> detachStream();
    [[nodiscard]] ByteStream* currentStream() { return m_stream.get(); }
    // Waits for the stream as reads and writes do (Escape, the deadline of
    // the caller's DeadlineScope): for a TLS handshake. 1 ready, -2
    // cancelled, -1 timed out, -5 failed (the code in lastError).
    [[nodiscard]] int awaitStream(StreamDirection direction);
    [[nodiscard]] bool isOpen() const { return m_stream != nullptr; }
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] std::size_t bufferSize() const { return m_input.size(); }
    // Bytes received and not yet read.
    [[nodiscard]] std::size_t bufferedInput() const { return m_pending; }

protected:
    // Waits for the stream in short slices that pump the window system's
    // events, until the deadline: 1 ready, -2 cancelled (Escape), -1 timed
    // out, -5 the stream failed (its code in lastError).
    [[nodiscard]] int waitFor(ByteStream& stream, StreamDirection direction);
    [[nodiscard]] int sendAll(std::string_view bytes, ReportFailures report = ReportFailures::Yes);
    ByteStream* stream() { return m_stream.get(); }
    void setFailed() { m_failed = true; }
    // Releasing a link may still need to talk over it (to log out).
    void clearFailed() { m_failed = false; }
    // Called before each direct write; the dial-up kind throws away unread
    // input there, so an echo of an earlier command is not read as a reply.
    virtual void beforeDirectWrite() {}

private:
    std::unique_ptr<ByteStream> m_stream;
    std::string m_input;  // the read buffer
    std::size_t m_position = 0;
    std::size_t m_pending = 0;
    std::string m_output;  // buffered output
    std::size_t m_outputLimit;
    bool m_failed = false;
    // Message data: whether the next byte begins a line, the last byte
    // handed out (for the CR before a lone LF), and a failure to answer at
    // the next call.
    bool m_atLineStart = true;
    char m_lastByte = '\n';
    int m_deferredResult = 1;
    // The minimum rate: after each thing the client sends, the peer may keep
    // it waiting at most the wait limit in all for each kilobyte it answers
    // with, however the waits are spread. A per-read deadline alone lets a
    // server that sends a byte now and then hold the conversation for ever.
    std::int64_t m_rateWaited = 0;  // milliseconds waited for input in this window
    std::size_t m_rateBytes = 0;    // bytes received in this window
};

// The socket kind: getaddrinfo (IPv4 and IPv6, each address tried in turn),
// a non-blocking connect and TCP_NODELAY.
class SocketConnection final : public Connection {
public:
    explicit SocketConnection(std::size_t bufferSize) : Connection(bufferSize) {}

    [[nodiscard]] int Open(std::string_view host, std::string_view service, int port,
                           Quiet quiet) override;
    int Close() override;
};

// A port setting (POPPort, SMTPPort, NollexPassPort, ...): 1 to 65535, or 0
// when empty or out of range so that the service name is looked up. Read as
// a 32-bit value: ports above 32767 are common.
[[nodiscard]] int ConfiguredPort(SettingId id);

// Sets the deadline for one blocking step and clears it afterwards.
class DeadlineScope {
public:
    DeadlineScope();
    ~DeadlineScope();
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;
};
[[nodiscard]] std::int64_t MonotonicMilliseconds();

}  // namespace nollex
