#pragma once
// The serial port beneath the dial-up link: a terminal device opened
// without becoming the controlling terminal, non-blocking and exclusive,
// set to raw mode from the Dialup settings, and put back as it was found
// when it is closed. SerialStream is the ByteStream a DialupConnection
// reads and writes through, with the line-end processing of the link.

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "core/strings.h"
#include "net/byte_stream.h"

namespace nollex {

// The device of a port name: "comN" is /dev/ttyS(N-1), a name beginning
// with '/' is used as it is, any other name is a device in /dev.
[[nodiscard]] std::string SerialDevicePath(std::string_view name);

// One port parameter from its setting's text, applied to a terminal state.
// An empty text leaves the parameter as it is; a bad one answers the
// alert's text and changes nothing.
[[nodiscard]] std::optional<Str> ApplyPortSetting(termios& state, SettingId id,
                                                  std::string_view text);
// The fixed part of the state: raw bytes both ways, XON 17 and XOFF 19,
// the receiver on, modem lines ignored for reading (the scripts watch for
// the modem's own texts), DTR dropped when the port is closed.
void ApplyFixedPortState(termios& state);

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device: 0, or -1 after the alert ("Unable to open com port",
    // or that another program holds it).
    [[nodiscard]] int open(const std::string& device);
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    [[nodiscard]] int fd() const { return m_fd; }

    // The state as it is now; false when it cannot be read.
    [[nodiscard]] bool getState(termios& state) const;
    [[nodiscard]] bool setState(const termios& state);
    // DTR and RTS up or down (ignored by devices without modem lines).
    void setModemLines(bool raised);
    // A break signal held for `milliseconds` while serving the window system.
    void sendBreak(int milliseconds);
    // Empties the receive queue of the device.
    void discardInput();
    // Bytes waiting in the device's send queue.
    [[nodiscard]] int sendQueueBytes() const;
    // Restores the state as found, lowers the lines and closes.
    void close();

private:
    int m_fd = -1;
    termios m_found{};
    bool m_haveFound = false;
};

// The port as a ByteStream. It keeps a send queue of its own of at most
// 2048 bytes, written out in pieces of at most 1024; with CRLFProcessing
// on (read at each call, since a script may change it), a LF right after a
// CR is not sent and a CR right after a CR is not delivered (both
// remembered across calls). A hang-up (the far
// end closed, the device went away) is told once, with the dial-up text,
// and then ends every read and write like a cancel, so the layers above
// add no alert of their own.
class SerialStream final : public ByteStream {
public:
    explicit SerialStream(SerialPort& port);

    StreamResult read(char* into, std::size_t size) override;
    StreamResult write(const char* from, std::size_t size) override;
    StreamResult wait(StreamDirection direction, int milliseconds) override;
    void close() override {}

    // While set, input is thrown away as output is written (echoes that
    // would otherwise fill the receive queue).
    void setEchoFlush(bool on) { m_echoFlush = on; }
    void discardInput();
    // Waits (at most `milliseconds`) until everything queued has left.
    void drain(int milliseconds);
    // Throws input away until none has come for `quietMilliseconds` (at
    // most `limitMilliseconds` in all), serving the window system.
    void discardUntilQuiet(int quietMilliseconds, int limitMilliseconds);
    [[nodiscard]] bool hungUp() const { return m_hungUp; }

private:
    // Writes what it can of the queue; false on a hang-up.
    bool pushQueue();
    StreamResult hangUp();

    SerialPort& m_port;
    bool m_echoFlush = false;
    bool m_hungUp = false;
    char m_lastSent = 0;
    char m_lastReceived = 0;
    std::string m_queue;
};

}  // namespace nollex
