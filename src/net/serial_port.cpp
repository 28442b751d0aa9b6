#include "net/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "core/notify.h"
#include "core/trace.h"
#include "net/connection.h"
#include "net/net_errors.h"

namespace nollex {

namespace {

constexpr std::size_t kSendQueue = 2048;
constexpr std::size_t kWritePiece = 1024;

bool SetSpeed(termios& state, speed_t speed) {
    return cfsetispeed(&state, speed) == 0 && cfsetospeed(&state, speed) == 0;
}

std::string Trimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string SerialDevicePath(std::string_view name) {
    std::string text = Trimmed(name);
    if (text.starts_with('/'))
        return text;
    if (text.size() > 3 && StartsWithIgnoringCase(text, "com")) {
        int number = 0;
        bool digits = true;
        for (std::size_t i = 3; i < text.size() && digits; ++i) {
            digits = text[i] >= '0' && text[i] <= '9';
            number = number * 10 + (text[i] - '0');
            if (number > 999)
                digits = false;
        }
        if (digits && number >= 1)
            return GetString(Str::ComPortDevicePrefix) + "ttyS" + std::to_string(number - 1);
    }
    // A bare device name; one that tries to climb out of /dev is refused
    // by naming nothing.
    if (text.empty() || text.find("..") != std::string::npos)
        return {};
    return GetString(Str::ComPortDevicePrefix) + text;
}

std::optional<Str> ApplyPortSetting(termios& state, SettingId id, std::string_view given) {
    const std::string text = Trimmed(given);
    if (text.empty())
        return std::nullopt;
    auto is = [&](std::string_view word) { return EqualIgnoringCase(text, word); };
    switch (id) {
        case SettingId::StopBits:
            // Two stop bits; with five data bits the hardware makes that one
            // and a half, which is what "1.5" means on such a line.
            if (text == "1") {
                state.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
            } else if (text == "1.5" || text == "2") {
                state.c_cflag |= CSTOPB;
            } else {
                return Str::IllegalStopBits;
            }
            return std::nullopt;
        case SettingId::Parity:
            state.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
            if (is("even")) {
                state.c_cflag |= PARENB;
            } else if (is("odd")) {
                state.c_cflag |= PARENB | PARODD;
            } else if (is("mark")) {
                state.c_cflag |= PARENB | PARODD | CMSPAR;
            } else if (!is("none")) {
                return Str::UnrecognizedParity;
            }
            return std::nullopt;
        case SettingId::BaudRate: {
            // The system has no 56000 rate: both names of the fastest modem
            // speed run at 57600.
            speed_t speed = B0;
            if (text == "2400")
                speed = B2400;
            else if (text == "9600")
                speed = B9600;
            else if (text == "19200")
                speed = B19200;
            else if (text == "38400")
                speed = B38400;
            else if (text == "56000" || text == "57600")
                speed = B57600;
            if (speed == B0 || !SetSpeed(state, speed))
                return Str::UnrecognizedBaudRate;
            return std::nullopt;
        }
        case SettingId::FlowControl:
            if (is("Hardware")) {
                state.c_cflag |= CRTSCTS;
                state.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
            } else if (is("XonXoff") || is("Software")) {
                state.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
                state.c_iflag |= IXON | IXOFF;
                state.c_iflag &= ~static_cast<tcflag_t>(IXANY);
            } else {
                return Str::UnrecognizedFlowControl;
            }
            return std::nullopt;
        case SettingId::DataBits: {
            // The terminal interface knows sizes of 5 to 8 bits only.
            tcflag_t size = 0;
            if (text == "5")
                size = CS5;
            else if (text == "6")
                size = CS6;
            else if (text == "7")
                size = CS7;
            else if (text == "8")
                size = CS8;
            else
                return Str::IllegalDataBits;
            state.c_cflag = (state.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

void ApplyFixedPortState(termios& state) {
    state.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                            ICRNL | IUCLC | IMAXBEL);
    state.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    state.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN | TOSTOP);
    state.c_cflag |= CREAD | CLOCAL | HUPCL;
    state.c_cc[VSTART] = 17;
    state.c_cc[VSTOP] = 19;
    // With VMIN 0 a read without data would answer 0 rather than EAGAIN,
    // which could not be told from a hang-up.
    state.c_cc[VMIN] = 1;
    state.c_cc[VTIME] = 0;
}

// ---------------------------------------------------------------------------
// SerialPort

SerialPort::~SerialPort() {
    close();
}

int SerialPort::open(const std::string& device) {
    close();
    auto refuse = [&](int error) {
        Trace(TraceDialup,
              FormatString(Str::ComPortOpenFailedTrace, device.c_str(), std::strerror(error)));
        if (error == EBUSY || error == EWOULDBLOCK) {
            (void)ErrorAlert(FormatString(Str::ComPortInUse, device.c_str()));
        } else {
            (void)ErrorAlert(GetString(Str::UnableToOpenComPort));
        }
        return -1;
    };
    if (device.empty())
        return refuse(ENOENT);
    // Not our controlling terminal, and no wait for a carrier on open.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(errno);
    if (!::isatty(fd)) {
        ::close(fd);
        return refuse(ENOTTY);
    }
    // Exclusive: TIOCEXCL keeps out later opens (except root's); the lock
    // is what other serial programs look for, and it holds for root too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        return refuse(error == EWOULDBLOCK ? EBUSY : error);
    }
    (void)::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    m_haveFound = false;
    return 0;
}

bool SerialPort::getState(termios& state) const {
    if (m_fd < 0 || ::tcgetattr(m_fd, &state) != 0)
        return false;
    if (!m_haveFound) {
        auto& self = const_cast<SerialPort&>(*this);
        self.m_found = state;
        self.m_haveFound = true;
    }
    return true;
}

bool SerialPort::setState(const termios& state) {
    return m_fd >= 0 && ::tcsetattr(m_fd, TCSANOW, &state) == 0;
}

void SerialPort::setModemLines(bool raised) {
    if (m_fd < 0)
        return;
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(m_fd, raised ? TIOCMBIS : TIOCMBIC, &lines);
}

void SerialPort::sendBreak(int milliseconds) {
    if (m_fd < 0)
        return;
    if (::ioctl(m_fd, TIOCSBRK) != 0) {
        // A device without a break of its own length (a pseudo-terminal).
        (void)::tcsendbreak(m_fd, 0);
        return;
    }
    const std::int64_t end = MonotonicMilliseconds() + milliseconds;
    while (MonotonicMilliseconds() < end) {
        (void)PumpMessages();
        ::usleep(5000);
    }
    (void)::ioctl(m_fd, TIOCCBRK);
}

void SerialPort::discardInput() {
    if (m_fd >= 0)
        (void)::tcflush(m_fd, TCIFLUSH);
}

int SerialPort::sendQueueBytes() const {
    int queued = 0;
    if (m_fd < 0 || ::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void SerialPort::close() {
    if (m_fd < 0)
        return;
    setModemLines(false);
    if (m_haveFound)
        (void)::tcsetattr(m_fd, TCSANOW, &m_found);
    (void)::flock(m_fd, LOCK_UN);
    (void)::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
    m_haveFound = false;
}

// ---------------------------------------------------------------------------
// SerialStream

SerialStream::SerialStream(SerialPort& port) : m_port(port) {}

StreamResult SerialStream::hangUp() {
    if (!m_hungUp) {
        m_hungUp = true;
        m_queue.clear();
        (void)ErrorAlert(GetString(Str::DialupLineLost));
    }
    // Told once, here: the layers above see a cancel and add nothing.
    return {StreamStatus::Failed, 0, NetCancelled};
}

bool SerialStream::pushQueue() {
    while (!m_queue.empty()) {
        if (m_echoFlush)
            m_port.discardInput();
        const std::size_t piece = std::min(m_queue.size(), kWritePiece);
        ssize_t n = ::write(m_port.fd(), m_queue.data(), piece);
        if (n > 0) {
            m_queue.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
    return true;
}

StreamResult SerialStream::read(char* into, std::size_t size) {
    if (m_hungUp || !m_port.isOpen())
        return hangUp();
    if (!pushQueue())
        return hangUp();
    while (true) {
        ssize_t n = ::read(m_port.fd(), into, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return {StreamStatus::WouldBlock, 0, 0};
        // With VMIN 1 a read answers 0 only at end of file: the far end
        // hung up (or EIO, or the device went away).
        if (n <= 0)
            return hangUp();
        std::size_t count = static_cast<std::size_t>(n);
        if (GetSettingBool(SettingId::CRLFProcessing)) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const char c = into[i];
                if (!(c == '\r' && m_lastReceived == '\r'))
                    into[kept++] = c;
                m_lastReceived = c;
            }
            count = kept;
            if (count == 0)
                continue;  // nothing but a dropped CR: read again
        }
        return {StreamStatus::Done, count, 0};
    }
}

StreamResult SerialStream::write(const char* from, std::size_t size) {
    if (m_hungUp || !m_port.isOpen())
        return hangUp();
    if (!pushQueue())
        return hangUp();
    if (m_queue.size() >= kSendQueue)
        return {StreamStatus::WouldBlock, 0, 0};
    // Takes as much as fits the queue.
    const std::size_t take = std::min(size, kSendQueue - m_queue.size());
    const bool lineEnds = GetSettingBool(SettingId::CRLFProcessing);
    for (std::size_t i = 0; i < take; ++i) {
        const char c = from[i];
        if (!(lineEnds && c == '\n' && m_lastSent == '\r'))
            m_queue += c;
        m_lastSent = c;
    }
    if (!pushQueue())
        return hangUp();
    return {StreamStatus::Done, take, 0};
}

StreamResult SerialStream::wait(StreamDirection direction, int milliseconds) {
    if (m_hungUp || !m_port.isOpen())
        return hangUp();
    if (!pushQueue())
        return hangUp();
    short events = direction == StreamDirection::Read ? POLLIN : POLLOUT;
    if (direction == StreamDirection::Read && !m_queue.empty())
        events |= POLLOUT;  // keep the queue moving while waiting for the answer
    pollfd entry{m_port.fd(), events, 0};
    int n = ::poll(&entry, 1, milliseconds);
    if (n < 0)
        return {StreamStatus::WouldBlock, 0, 0};
    if (n > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
        (entry.revents & POLLIN) == 0) {
        return hangUp();
    }
    if (n > 0 && direction == StreamDirection::Read && (entry.revents & POLLIN) == 0)
        return {StreamStatus::WouldBlock, 0, 0};  // only room to write: keep waiting
    if (n > 0 && direction == StreamDirection::Write && m_queue.size() >= kSendQueue) {
        if (!pushQueue())
            return hangUp();
        if (m_queue.size() >= kSendQueue)
            return {StreamStatus::WouldBlock, 0, 0};
    }
    return n > 0 ? StreamResult{StreamStatus::Done, 0, 0}
                 : StreamResult{StreamStatus::WouldBlock, 0, 0};
}

void SerialStream::discardInput() {
    m_port.discardInput();
}

void SerialStream::drain(int milliseconds) {
    const std::int64_t end = MonotonicMilliseconds() + milliseconds;
    while (MonotonicMilliseconds() < end && !m_hungUp) {
        if (m_echoFlush)
            m_port.discardInput();
        if (!pushQueue())
            return;
        if (m_queue.empty() && m_port.sendQueueBytes() == 0)
            return;
        pollfd entry{m_port.fd(), POLLOUT, 0};
        (void)::poll(&entry, 1, 10);
    }
}

void SerialStream::discardUntilQuiet(int quietMilliseconds, int limitMilliseconds) {
    const std::int64_t end = MonotonicMilliseconds() + limitMilliseconds;
    std::int64_t quietSince = MonotonicMilliseconds();
    char block[1024];
    while (!m_hungUp && m_port.isOpen()) {
        const std::int64_t now = MonotonicMilliseconds();
        if (now >= end || now - quietSince >= quietMilliseconds)
            return;
        if (PumpMessages()) {
            transportState().cancelled = true;
            return;
        }
        pollfd entry{m_port.fd(), POLLIN, 0};
        if (::poll(&entry, 1, 20) > 0 && (entry.revents & POLLIN) != 0) {
            ssize_t n = ::read(m_port.fd(), block, sizeof block);
            if (n > 0)
                quietSince = MonotonicMilliseconds();
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return;
        }
    }
}

}  // namespace nollex
