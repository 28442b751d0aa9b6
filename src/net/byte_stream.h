#pragma once
// The byte stream beneath a Connection: a TCP socket today; a TLS layer can
// wrap one later, and tests put a scripted stream in its place. Streams never
// block: a read or write that cannot go on now answers WouldBlock, and the
// Connection waits with `wait` in short slices while it pumps the window
// system's events.

#include <cstddef>
#include <memory>

namespace nollex {

enum class StreamStatus {
    Done,        // `count` bytes were read or written
    Closed,      // the peer closed the stream (reads only)
    WouldBlock,  // nothing can be done now; wait and retry
    Failed,      // `code` holds the program's network error code
};

struct StreamResult {
    StreamStatus status = StreamStatus::Failed;
    std::size_t count = 0;
    int code = 0;
};

enum class StreamDirection { Read, Write };

class ByteStream {
public:
    virtual ~ByteStream() = default;

    virtual StreamResult read(char* into, std::size_t size) = 0;
    virtual StreamResult write(const char* from, std::size_t size) = 0;
    // Waits at most `milliseconds` for the stream to be ready in `direction`:
    // Done when ready (the next read or write may still answer WouldBlock),
    // WouldBlock when the time passed, Failed on an error.
    virtual StreamResult wait(StreamDirection direction, int milliseconds) = 0;
    // How long closing may wait for unsent data; < 0 closes at once.
    virtual void setLinger(int seconds) { (void)seconds; }
    virtual void close() = 0;
    // Whether the peer is this machine at the very loopback address the
    // connection comes from (127.0.0.1 to 127.0.0.1), so what is sent never
    // crosses a network, and a server judges the connection secure too.
    [[nodiscard]] virtual bool peerIsLoopback() const { return false; }
};

// Waits on a descriptor as ByteStream::wait does.
[[nodiscard]] StreamResult PollDescriptor(int fd, StreamDirection direction, int milliseconds);

// A connected TCP socket (non-blocking, TCP_NODELAY); owns the descriptor.
class SocketStream final : public ByteStream {
public:
    explicit SocketStream(int fd);
    ~SocketStream() override;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    StreamResult read(char* into, std::size_t size) override;
    StreamResult write(const char* from, std::size_t size) override;
    StreamResult wait(StreamDirection direction, int milliseconds) override;
    void setLinger(int seconds) override;
    void close() override;
    [[nodiscard]] bool peerIsLoopback() const override;

    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace nollex
