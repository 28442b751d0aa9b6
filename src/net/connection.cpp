/*
 * Moves bytes between the program and a peer through a ByteStream, in waits short enough that
 * window events are still served. Open finds the port and the addresses, connects and attaches a
 * SocketStream. Output gathers in m_output until there is enough or it is flushed, and sendAll
 * sends it; input comes in blocks through Fill, and the reading methods cut it into bytes, lines
 * or pieces. Waits share one TransportState, where a DeadlineScope sets the time limit and a
 * cancel or time-out is noted. Once m_failed is set, Fill and the writing methods give up at once.
 */
#include "net/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"
#include "net/net_errors.h"

namespace nollex {

namespace {

// A wait polls the stream this long before it serves the window system again.
constexpr int kSliceMilliseconds = 20;
// Buffered output goes out once this much has gathered.
constexpr std::size_t kOutputBlock = 64 * 1024;
// The least a peer must send per wait limit of waiting (see Connection).
constexpr std::size_t kRateBytes = 1024;

// Takes the brackets off a literal address because getaddrinfo does not accept them: " [::1] "
// becomes "::1". A blank host gives an empty string, which ResolveHost answers with
// NetHostNotFound.
std::string TrimmedHost(std::string_view host) {
    std::size_t first = host.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    std::size_t last = host.find_last_not_of(" \t\r\n");
    std::string text(host.substr(first, last - first + 1));
    // "[address]" is a literal address; "[" alone stays part of a name.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

// The addresses are looked up without a service, so their port is unset until it is filled in
// here, in network byte order.
void SetPort(sockaddr* address, std::uint16_t port) {
    if (address->sa_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
    } else if (address->sa_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
    }
}

struct AddressListDeleter {
    void operator()(addrinfo* list) const {
        if (list)
            freeaddrinfo(list);
    }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// A name lookup in flight. getaddrinfo_a lets the wait poll for completion
// in slices like every other wait; a lookup abandoned on Escape or time-out
// may still be running inside the resolver, so its request stays alive
// until it completes.
struct Lookup {
    std::string host;
    addrinfo hints{};
    // ResolveHost makes this point at host and hints, so a Lookup must stay at one address until
    // the resolver is done. Passing on its unique_ptr does not move the object.
    gaicb request{};
    gaicb* list[1] = {&request};
};

std::vector<std::unique_ptr<Lookup>>& AbandonedLookups() {
    // Built at the first call and destroyed at program exit, when it waits up to two seconds for
    // each lookup that cannot be cancelled.
    static struct Holder {
        std::vector<std::unique_ptr<Lookup>> lookups;
        ~Holder() {
            for (auto& lookup : lookups) {
                if (gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
                    const gaicb* wait[1] = {&lookup->request};
                    timespec limit{2, 0};
                    (void)gai_suspend(wait, 1, &limit);
                }
                if (gai_error(&lookup->request) == 0)
                    freeaddrinfo(lookup->request.ar_result);
            }
        }
    } holder;
    return holder.lookups;
}

void ReapAbandonedLookups() {
    auto& lookups = AbandonedLookups();
    // A lookup in progress stays, since the resolver still uses its request; a finished one goes,
    // with its address list if it succeeded.
    std::erase_if(lookups, [](const std::unique_ptr<Lookup>& lookup) {
        int status = gai_error(&lookup->request);
        if (status == EAI_INPROGRESS)
            return false;
        if (status == 0)
            freeaddrinfo(lookup->request.ar_result);
        return true;
    });
}

// A stream that only waits on a descriptor, for the connect step.
class PendingSocket final : public ByteStream {
public:
    // Does not own the descriptor: the SocketStream that Open made for it does the closing. This
    // lets waitFor serve a socket that is not yet attached.
    explicit PendingSocket(int fd) : m_fd(fd) {}
    StreamResult read(char*, std::size_t) override { return {}; }
    StreamResult write(const char*, std::size_t) override { return {}; }
    StreamResult wait(StreamDirection direction, int milliseconds) override {
        return PollDescriptor(m_fd, direction, milliseconds);
    }
    void close() override {}

private:
    int m_fd;
};

// Looks a name up under the deadline, pumping events between slices:
// 0 and the addresses, or a network code (10004 when cancelled).
int ResolveHost(const std::string& host, AddressList& result) {
    TransportState& transport = transportState();
    if (host.empty())
        return NetHostNotFound;
    ReapAbandonedLookups();
    auto lookup = std::make_unique<Lookup>();
    lookup->host = host;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_CANONNAME | AI_ADDRCONFIG;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_request = &lookup->hints;
    int started = getaddrinfo_a(GAI_NOWAIT, lookup->list, 1, nullptr);
    if (started != 0)
        return NetworkCodeFromResolver(started, errno);

    DeadlineScope deadline;
    int status = 0;
    int stopped = 0;
    // Escape is looked for before completion, so a lookup that is already
    // done cannot hide the user's cancel.
    while (true) {
        if (transport.cancelled || PumpMessages()) {
            transport.cancelled = true;
            stopped = NetCancelled;
            break;
        }
        if (MonotonicMilliseconds() >= transport.deadline) {
            transport.timedOut = true;
            stopped = NetTimedOut;
            break;
        }
        if ((status = gai_error(&lookup->request)) != EAI_INPROGRESS)
            break;
        const gaicb* wait[1] = {&lookup->request};
        timespec slice{0, kSliceMilliseconds * 1000000L};
        (void)gai_suspend(wait, 1, &slice);
    }
    if (stopped != 0) {
        transport.lastError = stopped;
        // A lookup that cannot be cancelled is still in use by the resolver, so it is parked. One
        // that had already finished may hold an address list, which nobody will take and is freed
        // here. A cancelled one has no list and goes with its Lookup.
        int cancelled = gai_cancel(&lookup->request);
        if (cancelled == EAI_NOTCANCELED) {
            AbandonedLookups().push_back(std::move(lookup));
        } else if (cancelled == EAI_ALLDONE && gai_error(&lookup->request) == 0) {
            freeaddrinfo(lookup->request.ar_result);
        }
        return stopped;
    }
    if (status != 0)
        return NetworkCodeFromResolver(status, errno);
    result.reset(lookup->request.ar_result);
    return 0;
}

}  // namespace

// One state for the whole program: a cancel noted on one connection stops the waits of the others
// too, as long as the flag stands.
TransportState& transportState() {
    static TransportState state;
    return state;
}

std::int64_t MonotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DeadlineScope::DeadlineScope() {
    TransportState& transport = transportState();
    // With a limit of 60 the deadline is 60,000 ms from now; the value is widened to 64 bits
    // before it is multiplied.
    transport.deadline = MonotonicMilliseconds() + std::int64_t{transport.waitLimitSeconds} * 1000;
}

// To waitFor, 0 means no limit. The earlier value is not restored, so scopes must follow one
// another and not nest: an inner one would end the outer one's limit.
DeadlineScope::~DeadlineScope() {
    transportState().deadline = 0;
}

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(std::size_t bufferSize)
    : m_input(std::max<std::size_t>(bufferSize, 16), '\0'),
      m_outputLimit(std::max(bufferSize, kOutputBlock)) {}

Connection::~Connection() = default;

void Connection::attachStream(std::unique_ptr<ByteStream> stream) {
    m_stream = std::move(stream);
    m_rateWaited = 0;
    m_rateBytes = 0;
}

std::unique_ptr<ByteStream> Connection::detachStream() {
    return std::move(m_stream);
}

// Sets no deadline of its own, so without a DeadlineScope in force the wait ends only on
// readiness, failure or cancel.
int Connection::awaitStream(StreamDirection direction) {
    if (!m_stream)
        return -5;
    return waitFor(*m_stream, direction);
}

// Bytes still in m_output are not sent here; a caller that wants them to arrive must call Flush
// first.
int Connection::Close() {
    if (!m_stream)
        return -1;
    if (ProgressActive())
        ProgressMessage(GetString(Str::ClosingConnection), -1, -1);
    // After a failure there is nothing worth waiting for; otherwise close at
    // once and let the system deliver what is left.
    m_stream->setLinger(m_failed ? 1 : -1);
    m_stream->close();
    m_stream.reset();
    return 1;
}

void Connection::SetLinger(int seconds) {
    if (m_stream)
        m_stream->setLinger(seconds);
}

// Answers 1 when ready, -5 on a stream failure, -2 on a cancel and -1 on a time-out. Readiness is
// looked at first, so a ready stream counts even if the time has just run out. Setting m_failed is
// left to the caller.
int Connection::waitFor(ByteStream& stream, StreamDirection direction) {
    TransportState& transport = transportState();
    while (true) {
        std::int64_t slice = kSliceMilliseconds;
        if (transport.deadline != 0) {
            // With 7 ms left the slice is 7; past the deadline it is 0, which still polls once. A
            // negative value must not get through, since poll takes it as no limit.
            slice = std::min<std::int64_t>(slice, transport.deadline - MonotonicMilliseconds());
            if (slice < 0)
                slice = 0;
        }
        StreamResult result = stream.wait(direction, static_cast<int>(slice));
        if (result.status == StreamStatus::Done)
            return 1;
        if (result.status == StreamStatus::Failed) {
            transport.lastError = result.code;
            return -5;
        }
        if (transport.cancelled || PumpMessages()) {
            transport.cancelled = true;
            transport.lastError = NetCancelled;
            return -2;
        }
        if (transport.deadline != 0 && MonotonicMilliseconds() >= transport.deadline) {
            transport.timedOut = true;
            transport.lastError = NetTimedOut;
            return -1;
        }
    }
}

// Sends all the bytes or fails the connection for good. Once sending has begun, each failure sets
// m_failed, because the peer may have received only part of a request and the stream cannot be
// picked up from there.
int Connection::sendAll(std::string_view bytes, ReportFailures report) {
    TransportState& transport = transportState();
    if (m_failed || !m_stream)
        return -1;
    auto fail = [&](int code) {
        m_failed = true;
        if (report == ReportFailures::No)
            return code == NetCancelled ? -2 : -1;
        return ReportNetworkError(GetString(Str::ErrorWritingToNetwork), code);
    };
    // One limit covers all the waits of this send; it is not renewed when some bytes get through.
    DeadlineScope deadline;
    // A new request: the peer's answer starts a new window of the rate.
    m_rateWaited = 0;
    m_rateBytes = 0;
    while (!bytes.empty()) {
        if (transport.cancelled || PumpMessages()) {
            transport.cancelled = true;
            m_failed = true;
            return -2;
        }
        StreamResult result = m_stream->write(bytes.data(), bytes.size());
        switch (result.status) {
            case StreamStatus::Done:
                bytes.remove_prefix(result.count);
                break;
            case StreamStatus::WouldBlock: {
                int waited = waitFor(*m_stream, StreamDirection::Write);
                // This break leaves the switch, not the loop, so the remaining bytes are tried
                // again.
                if (waited == 1)
                    break;
                m_failed = true;
                if (waited == -2)
                    return -2;
                // A time-out is reported too: the user must learn why it stopped.
                return fail(transport.lastError);
            }
            case StreamStatus::Closed:
                return fail(10058);
            case StreamStatus::Failed:
                return fail(result.code);
        }
    }
    return 1;
}

// Sends at once instead of buffering. When traceText is given, the trace shows it in place of the
// bytes, so a caller can keep a password out of it. If flushing the older output fails, the new
// bytes are neither traced nor sent.
int Connection::WriteDirect(std::string_view bytes, std::optional<std::string_view> traceText,
                            ReportFailures report) {
    if (m_failed || !m_stream)
        return -1;
    beforeDirectWrite();
    // Buffered output goes first, so the peer sees everything in order.
    if (!m_output.empty()) {
        int flushed = Flush();
        if (flushed < 0)
            return flushed;
    }
    Trace(TraceSent, traceText ? *traceText : bytes);
    return sendAll(bytes, report);
}

// Bytes are traced when buffered, not when sent. The size is tested after the append: with a limit
// of 65,536 and 65,000 bytes waiting, 1,000 more send all 66,000.
int Connection::Write(std::string_view bytes) {
    if (m_failed || !m_stream)
        return -1;
    if (bytes.empty())
        return 1;
    Trace(TraceSent, bytes);
    m_output.append(bytes);
    if (m_output.size() >= m_outputLimit)
        return SendBuffer();
    return 1;
}

int Connection::SendBuffer() {
    if (m_output.empty())
        return 1;
    // sendAll reads m_output through a view, so the buffer must not change until it returns. It is
    // cleared after a failure too, as a failed connection gets no second attempt.
    int result = sendAll(m_output);
    m_output.clear();
    return result;
}

int Connection::Flush() {
    return SendBuffer();
}

void Connection::DiscardInput() {
    m_position = 0;
    m_pending = 0;
}

// Call this only when m_pending is 0: it fills m_input from the start and would overwrite unread
// bytes. Answers the count read, 0 when the peer closed, or a negative value. A close does not set
// m_failed, so the next call asks the stream again.
int Connection::Fill() {
    TransportState& transport = transportState();
    if (m_failed || !m_stream)
        return -1;
    if (transport.cancelled || PumpMessages()) {
        transport.cancelled = true;
        m_failed = true;
        return -2;
    }
    DeadlineScope deadline;
    while (true) {
        // The constructor makes m_input at least 16 bytes long, so the size asked for is not 0,
        // which recv would answer like a close.
        StreamResult result = m_stream->read(m_input.data(), m_input.size() - 1);
        switch (result.status) {
            case StreamStatus::Done:
                m_position = 0;
                m_pending = result.count;
                // Once 1,024 bytes have come, the time waited starts at 0 again. With a limit of
                // 60 seconds, a peer sending 100 bytes every 10 seconds is stopped after the sixth
                // wait, with 500 bytes received. The deadline alone would miss it, as each Fill
                // starts a new one.
                m_rateBytes += result.count;
                if (m_rateBytes >= kRateBytes) {
                    m_rateWaited = 0;
                    m_rateBytes = 0;
                }
                return static_cast<int>(result.count);
            case StreamStatus::Closed:
                m_position = 0;
                m_pending = 0;
                return 0;
            case StreamStatus::WouldBlock: {
                const std::int64_t before = MonotonicMilliseconds();
                int waited = waitFor(*m_stream, StreamDirection::Read);
                m_rateWaited += MonotonicMilliseconds() - before;
                if (waited == 1 &&
                    m_rateWaited >= std::int64_t{transport.waitLimitSeconds} * 1000) {
                    // Data keeps coming, but too slowly to be a server at work.
                    transport.timedOut = true;
                    transport.lastError = NetTimedOut;
                    waited = -1;
                }
                if (waited == 1)
                    break;
                m_failed = true;
                if (waited == -2)
                    return -2;
                return ReportNetworkError(GetString(Str::ErrorReadingFromNetwork),
                                          transport.lastError);
            }
            case StreamStatus::Failed:
                m_failed = true;
                return ReportNetworkError(GetString(Str::ErrorReadingFromNetwork), result.code);
        }
    }
}

// A zero byte is taken from the input and stored, but answers 0, as a close does.
int Connection::ReadByte(char& byte) {
    if (m_pending == 0) {
        int filled = Fill();
        if (filled <= 0)
            return filled;
    }
    byte = m_input[m_position++];
    --m_pending;
    return byte != 0 ? 1 : 0;
}

// The line holds at most size - 1 bytes, line end included: with 8, "abcdefghij" gives "abcdefg".
// A lone LF becomes CR LF. If the input ends before the line does, the answer is Fill's, and the
// part read stays in line.
int Connection::ReadLine(std::string& line, std::size_t size) {
    line.clear();
    size = std::max<std::size_t>(size, 3);
    // Leaves the state that ReadPiece and TakeMessageLines go by as it is after an LF, also when
    // the line handed out was cut.
    auto atLineEnd = [&] {
        m_atLineStart = true;
        m_lastByte = '\n';
        Trace(TraceReceived, line);
        return static_cast<int>(line.size());
    };
    bool cut = false;
    while (!cut) {
        if (m_pending == 0) {
            int filled = Fill();
            if (filled <= 0)
                return filled;
        }
        while (m_pending > 0) {
            char c = m_input[m_position++];
            --m_pending;
            if (c == '\n') {
                if (line.empty() || line.back() != '\r') {
                    line += '\r';
                    // No room for the LF after the inserted CR: the line is
                    // cut like a long one, and nothing follows to drop.
                    if (line.size() + 1 >= size)
                        return atLineEnd();
                }
                line += '\n';
                return atLineEnd();
            }
            line += c;
            if (line.size() + 1 >= size) {
                cut = true;
                break;
            }
        }
    }
    // The line is cut to size - 1 bytes; the rest of it, up to and
    // including its LF, is dropped.
    while (true) {
        if (m_pending == 0) {
            int filled = Fill();
            if (filled <= 0)
                break;  // the next read reports it
        }
        const char* start = m_input.data() + m_position;
        const void* lf = std::memchr(start, '\n', m_pending);
        if (lf) {
            std::size_t skipped =
                static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
            m_position += skipped;
            m_pending -= skipped;
            break;
        }
        m_position += m_pending;
        m_pending = 0;
    }
    return atLineEnd();
}

// Drops nothing, unlike ReadLine: a long line comes in pieces of up to size bytes. With 4,
// "abcdef" CR LF gives "abcd", then "ef" CR LF. m_atLineStart and m_lastByte carry over between
// calls, so a CR that ends one piece and the LF that begins the next do not gain a second CR.
int Connection::ReadPiece(LinePiece& piece, std::size_t size) {
    piece.bytes.clear();
    piece.startsLine = m_atLineStart;
    piece.endsLine = false;
    piece.endOfData = false;
    // A failure that cut the last piece short is given out here, once. Without this, a cancel's -2
    // would turn into the -1 that Fill answers once m_failed is set.
    if (m_deferredResult <= 0) {
        int result = m_deferredResult;
        m_deferredResult = 1;
        return result;
    }
    // At least 3, so that CR LF fits an empty piece and ReadMessageData gets ".\r\n" whole.
    size = std::max<std::size_t>(size, 3);
    while (true) {
        if (m_pending == 0) {
            int filled = Fill();
            if (filled <= 0) {
                if (piece.bytes.empty())
                    return filled;
                // Hand out what arrived; the failure or the close comes next.
                if (filled < 0)
                    m_deferredResult = filled;
                break;
            }
        }
        while (m_pending > 0) {
            // Copy the run of bytes before the next LF in one go.
            const char* start = m_input.data() + m_position;
            const void* lf = std::memchr(start, '\n', m_pending);
            std::size_t run =
                lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : m_pending;
            if (run > 0) {
                std::size_t room = size - piece.bytes.size();
                if (room == 0) {
                    m_atLineStart = false;
                    Trace(TraceReceived, piece.bytes);
                    return static_cast<int>(piece.bytes.size());
                }
                std::size_t take = std::min(run, room);
                piece.bytes.append(start, take);
                m_position += take;
                m_pending -= take;
                m_lastByte = start[take - 1];
                continue;
            }
            // A LF: a CR goes before it unless one came last; both must fit.
            bool needsReturn = m_lastByte != '\r';
            // An LF that does not fit stays unread: with size 4, "abcd" and a lone LF give "abcd",
            // then CR LF as a piece of its own.
            if (piece.bytes.size() + (needsReturn ? 2 : 1) > size) {
                m_atLineStart = false;
                Trace(TraceReceived, piece.bytes);
                return static_cast<int>(piece.bytes.size());
            }
            ++m_position;
            --m_pending;
            if (needsReturn)
                piece.bytes += '\r';
            piece.bytes += '\n';
            m_lastByte = '\n';
            m_atLineStart = true;
            piece.endsLine = true;
            Trace(TraceReceived, piece.bytes);
            return static_cast<int>(piece.bytes.size());
        }
    }
    m_atLineStart = false;
    Trace(TraceReceived, piece.bytes);
    return static_cast<int>(piece.bytes.size());
}

// Undoes the doubling of dots at line starts: "..a" becomes ".a", and a line of a single dot ends
// the data, answering 1 with no bytes. A later piece of a long line keeps its leading dot, because
// it does not start the line.
int Connection::ReadMessageData(LinePiece& piece, std::size_t size) {
    int result = ReadPiece(piece, size);
    if (result <= 0 || !piece.startsLine)
        return result;
    // ReadPiece has already made a lone LF into CR LF, so a dot before either line end matches; a
    // dot cut off by a close does not.
    if (piece.endsLine && piece.bytes == ".\r\n") {
        piece.bytes.clear();
        piece.endOfData = true;
        return 1;
    }
    if (piece.bytes.front() == '.')
        piece.bytes.erase(0, 1);
    return result;
}

// Hands out whole lines straight from the input buffer, without copying or waiting. An empty view
// means that the next line has to go through ReadMessageData. The view points into m_input and
// holds only until the next Fill. With "ab" CR LF "." CR LF pending, it takes the first four
// bytes.
std::string_view Connection::TakeMessageLines(std::size_t most, std::string_view refusedFirst) {
    // The rest of a begun line and a deferred failure belong to ReadPiece, and so do lines wanted
    // in the trace, since nothing is traced here.
    if (!m_atLineStart || m_deferredResult <= 0 || m_pending == 0 || TraceWanted(TraceReceived)) {
        return {};
    }
    std::array<bool, 256> refused{};
    refused[static_cast<unsigned char>('.')] = true;
    for (char c : refusedFirst)
        refused[static_cast<unsigned char>(c)] = true;
    const char* start = m_input.data() + m_position;
    const std::size_t limit = std::min(most, m_pending);
    std::size_t taken = 0;
    while (taken < limit && !refused[static_cast<unsigned char>(start[taken])]) {
        const void* lf = std::memchr(start + taken, '\n', limit - taken);
        if (lf == nullptr)
            break;
        // The empty line is tested first, because start[end - 1] would then lie before this line,
        // and before the unread input if it is the first.
        const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
        // A lone LF is handed out with a CR put before it, piece by piece.
        if (end == taken || start[end - 1] != '\r')
            break;
        taken = end + 1;
    }
    m_position += taken;
    m_pending -= taken;
    if (taken > 0)
        m_lastByte = '\n';
    return {start, taken};
}

// ---------------------------------------------------------------------------
// SocketConnection

int SocketConnection::Open(std::string_view hostAsGiven, std::string_view service, int port,
                           Quiet quiet) {
    // Finds the port, then the addresses, then connects, and answers 1 with the stream attached.
    // quiet silences the progress messages only, not the error reports. Messages name the host as
    // given; the lookup uses the trimmed one.
    TransportState& transport = transportState();
    if (stream())
        Close();
    std::string given(hostAsGiven);
    std::string host = TrimmedHost(hostAsGiven);

    // A configured port wins; the services database only fills in for an
    // empty or zero setting, so a user's 587 is never overridden.
    std::uint16_t portNumber = 0;
    if (port >= 1 && port <= 65535) {
        portNumber = static_cast<std::uint16_t>(port);
    } else {
        std::string name(service);
        servent* entry = getservbyname(name.c_str(), GetString(Str::ServiceProtocol).c_str());
        if (entry)
            portNumber = ntohs(static_cast<std::uint16_t>(entry->s_port));
    }
    if (portNumber == 0) {
        return ReportNetworkError(FormatString(Str::CouldNotConnectToS, given.c_str()),
                                  NetEntryNotFound);
    }

    // A literal address is tried first: with AI_NUMERICHOST, getaddrinfo makes no name lookup that
    // could block the event pump. Other names fail here and go to ResolveHost.
    addrinfo* found = nullptr;
    addrinfo numericHints{};
    numericHints.ai_socktype = SOCK_STREAM;
    numericHints.ai_flags = AI_NUMERICHOST;
    AddressList addresses;
    if (!host.empty() && getaddrinfo(host.c_str(), nullptr, &numericHints, &found) == 0) {
        addresses.reset(found);
        if (quiet == Quiet::No) {
            std::string address = AddressText(addresses->ai_addr);
            ProgressMessage(FormatString(Str::ContactingSS, "", address.c_str()), -1, -1);
        }
    } else {
        if (quiet == Quiet::No) {
            ProgressMessage(FormatString(Str::ResolvingAddressForS, given.c_str()), -1, -1);
        }
        int code = ResolveHost(host, addresses);
        if (code != 0) {
            return ReportNetworkError(
                FormatString(Str::ErrorGettingNetworkAddressFor, given.c_str()), code);
        }
        if (quiet == Quiet::No) {
            const char* official = addresses->ai_canonname ? addresses->ai_canonname : host.c_str();
            std::string address = AddressText(addresses->ai_addr);
            ProgressMessage(FormatString(Str::ContactingSS, official, address.c_str()), -1, -1);
        }
    }

    // Each address in turn, until one accepts; a cancel or time-out stops.
    int lastCode = NetRefused;
    bool gotSocket = false;
    for (addrinfo* entry = addresses.get(); entry; entry = entry->ai_next) {
        if (entry->ai_socktype != SOCK_STREAM)
            continue;
        // Being non-blocking, connect can answer EINPROGRESS, and the waiting is left to waitFor,
        // where Escape and the deadline work.
        int fd = ::socket(entry->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastCode = NetworkCodeFromErrno(errno);
            continue;
        }
        gotSocket = true;
        // Owns fd from here on, so each continue and return below closes it until attachStream
        // takes it over.
        auto socketStream = std::make_unique<SocketStream>(fd);
        sockaddr_storage target{};
        std::memcpy(&target, entry->ai_addr, entry->ai_addrlen);
        SetPort(reinterpret_cast<sockaddr*>(&target), portNumber);
        int code = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&target), entry->ai_addrlen) != 0) {
            int connectErrno = errno;
            code = NetworkCodeFromErrno(connectErrno);
            // A connect interrupted by a signal goes on in the background, so it is waited for
            // like EINPROGRESS.
            if (connectErrno == EINPROGRESS || connectErrno == EINTR) {
                DeadlineScope deadline;
                PendingSocket pending(fd);
                int waited = waitFor(pending, StreamDirection::Write);
                if (waited == -2 || waited == -1) {
                    return ReportNetworkError(FormatString(Str::CouldNotConnectToS, given.c_str()),
                                              transport.lastError);
                }
                // The socket becomes writable both when the connect succeeded and when it failed;
                // SO_ERROR tells which, with 0 for success.
                int error = 0;
                socklen_t length = sizeof error;
                if (waited != 1) {
                    code = transport.lastError;
                } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    code = NetworkCodeFromErrno(errno);
                } else {
                    code = error == 0 ? 0 : NetworkCodeFromErrno(error);
                }
            }
        }
        if (code != 0) {
            lastCode = code;
            continue;
        }
        // Command lines go out at once, not held back for Nagle's algorithm.
        int on = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        attachStream(std::move(socketStream));
        return 1;
    }
    // Tells a system that gave no socket from a peer that could not be reached. After several
    // failed addresses, the code is the last one's.
    if (!gotSocket)
        return ReportNetworkError(GetString(Str::ErrorGettingANetworkSocket), lastCode);
    return ReportNetworkError(FormatString(Str::CouldNotConnectToS, given.c_str()), lastCode);
}

int SocketConnection::Close() {
    return Connection::Close();
}

// Anything outside 1 to 65535 becomes 0, which makes Open look up the service instead: 587 stays
// 587, 70000 gives 0.
int ConfiguredPort(SettingId id) {
    std::int32_t port = GetSettingLong(id);
    return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace nollex
