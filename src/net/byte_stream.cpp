#include "net/byte_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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
    if (n == 0 || errno == EINTR)
        return {StreamStatus::WouldBlock, 0, 0};
    return {StreamStatus::Failed, 0, NetworkCodeFromErrno(errno)};
}

void SocketStream::setLinger(int seconds) {
    if (m_fd < 0)
        return;
    linger option{};
    option.l_onoff = seconds >= 0 ? 1 : 0;
    option.l_linger = seconds >= 0 ? seconds : 0;
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

bool SocketStream::peerIsLoopback() const {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    if (peer.ss_family == AF_INET) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(&peer);
        return (ntohl(address->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* address = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_LOOPBACK(&address->sin6_addr))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&address->sin6_addr))
            return address->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

void SocketStream::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace nollex
