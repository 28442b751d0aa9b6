/*
 * Turns calls on a non-blocking socket into StreamResult values, so callers see one set of
 * outcomes and no errno. A read or write makes at most one transfer and may move fewer bytes than
 * asked; after WouldBlock the caller waits and tries again. SocketStream holds its descriptor
 * until close, which the destructor also calls, while PollDescriptor waits on a descriptor without
 * owning it.
 */
#include "net/byte_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/net_errors.h"

namespace nollex {

SocketStream::SocketStream(int fd) : m_fd(fd) {}

SocketStream::~SocketStream() {
    close();
}

StreamResult SocketStream::read(char* into, std::size_t size) {
    while (true) {
        ssize_t n = ::recv(m_fd, into, size, 0);
        if (n > 0)
            return {StreamStatus::Done, static_cast<std::size_t>(n), 0};
        // recv also gives 0 when size is 0, so a caller must offer room for at least one byte, or
        // an open stream looks closed.
        if (n == 0)
            return {StreamStatus::Closed, 0, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {StreamStatus::WouldBlock, 0, 0};
        return {StreamStatus::Failed, 0, NetworkCodeFromErrno(errno)};
    }
}

StreamResult SocketStream::write(const char* from, std::size_t size) {
    while (true) {
        // MSG_NOSIGNAL: a peer that went away gives EPIPE, not a SIGPIPE.
        ssize_t n = ::send(m_fd, from, size, MSG_NOSIGNAL);
        if (n >= 0)
            return {StreamStatus::Done, static_cast<std::size_t>(n), 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {StreamStatus::WouldBlock, 0, 0};
        return {StreamStatus::Failed, 0, NetworkCodeFromErrno(errno)};
    }
}

StreamResult SocketStream::wait(StreamDirection direction, int milliseconds) {
    return PollDescriptor(m_fd, direction, milliseconds);
}

StreamResult PollDescriptor(int fd, StreamDirection direction, int milliseconds) {
    pollfd entry{fd, static_cast<short>(direction == StreamDirection::Read ? POLLIN : POLLOUT), 0};
    int n = ::poll(&entry, 1, milliseconds);
    if (n > 0)
        return {StreamStatus::Done, 0, 0};  // errors and hang-ups show at the next call
    // An interrupted poll is not restarted here, because the full time would begin again; the
    // caller checks its own deadline.
    if (n == 0 || errno == EINTR)
        return {StreamStatus::WouldBlock, 0, 0};
    return {StreamStatus::Failed, 0, NetworkCodeFromErrno(errno)};
}

void SocketStream::setLinger(int seconds) {
    if (m_fd < 0)
        return;
    linger option{};
    // 5 lets close wait up to five seconds for unsent data; -1 turns the option off, and close
    // returns at once.
    option.l_onoff = seconds >= 0 ? 1 : 0;
    option.l_linger = seconds >= 0 ? seconds : 0;
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

bool SocketStream::peerIsLoopback() const {
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t peerLength = sizeof peer;
    socklen_t localLength = sizeof local;
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        peer.ss_family != local.ss_family)
        return false;
    // The same address on both ends: a connection from this machine to
    // itself. Servers judge it so (Dovecot counts only such a connection
    // secure without TLS), and both sides of a log-in then agree on
    // whether plain text is fine; 127.0.0.1 to 127.0.0.2 does not count.
    if (peer.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
        const auto* b = reinterpret_cast<const sockaddr_in*>(&local);
        return (ntohl(a->sin_addr.s_addr) >> 24) == 127 && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&local);
        const bool loopback =
            IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) ||
            (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127);
        return loopback && std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return false;
}

void SocketStream::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marks it closed, so the destructor does not close a number the system may have given out
        // again.
        m_fd = -1;
    }
}

}  // namespace nollex
