// links: nollex_net nollex_mime nollex_core
// The serial port layer on a pseudo-terminal: port names, the settings
// applied with termios (read back with tcgetattr), the exclusive open, the
// line-end processing and a hang-up of the far end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/settings.h"
#include "net/serial_port.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

// A pseudo-terminal pair; the slave's path is the "port".
struct Pty {
    // A descriptor of -1 means nothing to close. When openpty fails, both stay at -1 and path
    // stays empty, which is how a test can tell that it got no terminal.
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    // The slave stays open for the whole life of the pair, so a test can still read the terminal's
    // settings after the port under test has closed its own descriptor.
    ~Pty() {
        closeMaster();
        if (slave >= 0)
            ::close(slave);
    }
    // Used by the destructor and by the test that simulates a hang-up. Resetting master to -1
    // keeps the destructor from closing the same number twice, when it might already belong to
    // another file.
    void closeMaster() {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    // Collects what was written to the slave's side, without blocking for ever when nothing comes.
    // It waits about 100 ms (50 tries of 2 ms) for a first byte; once it has some, the first empty
    // read ends the loop. The descriptor's flags are put back afterwards, so later use of the
    // master blocks as before.
    std::string readAll() const {
        std::string bytes;
        char block[4096];
        int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        for (int tries = 0; tries < 50; ++tries) {
            ssize_t n = ::read(master, block, sizeof block);
            if (n > 0) {
                bytes.append(block, static_cast<std::size_t>(n));
                // Data starts the count again, so a long output that arrives in pieces is not cut
                // off by the limit on tries.
                tries = 0;
                continue;
            }
            usleep(2000);
            if (!bytes.empty())
                break;
        }
        fcntl(master, F_SETFL, flags);
        return bytes;
    }
};

// DOS names count from one and Linux devices from zero, so com2 becomes ttyS1, in either case of
// letters. com0 has no such counterpart and is taken as a plain device name under /dev. Blanks
// around a path are dropped, and a name that climbs out with ".." gives an empty path.
TEST(SerialDevice, PortNamesMapToDevices) {
    EXPECT_EQ(SerialDevicePath("com2"), "/dev/ttyS1");
    EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath(" /dev/pts/7 "), "/dev/pts/7");
    EXPECT_EQ(SerialDevicePath("com0"), "/dev/com0");
    EXPECT_EQ(SerialDevicePath("../etc/passwd"), "");
}

TEST(SerialSettings, EachSettingChangesItsFieldOrAnswersItsAlert) {
    TestEnvironment env;
    termios base{};
    cfsetispeed(&base, B9600);
    cfsetospeed(&base, B9600);
    base.c_cflag = CS8;
    struct Case {
        SettingId id;
        std::string text;
        std::optional<Str> alert;
    };
    // Accepted words are matched without regard to case. The list of rates is the program's own
    // and not that of termios: 56000 is accepted though termios has no constant for it, while
    // 115200 is refused though termios has one.
    const Case cases[] = {
        {SettingId::BaudRate, "19200", std::nullopt},
        {SettingId::BaudRate, "57600", std::nullopt},
        {SettingId::BaudRate, "56000", std::nullopt},
        {SettingId::BaudRate, "115200", Str::UnrecognizedBaudRate},
        {SettingId::BaudRate, "fast", Str::UnrecognizedBaudRate},
        {SettingId::Parity, "EVEN", std::nullopt},
        {SettingId::Parity, "mark", std::nullopt},
        {SettingId::Parity, "space", Str::UnrecognizedParity},
        {SettingId::StopBits, "2", std::nullopt},
        {SettingId::StopBits, "3", Str::IllegalStopBits},
        {SettingId::DataBits, "7", std::nullopt},
        {SettingId::DataBits, "9", Str::IllegalDataBits},
        {SettingId::DataBits, "4", Str::IllegalDataBits},
        {SettingId::FlowControl, "xonxoff", std::nullopt},
        {SettingId::FlowControl, "Software", std::nullopt},
        {SettingId::FlowControl, "RTS", Str::UnrecognizedFlowControl},
    };
    // Each case starts from a fresh copy of base, so no setting can hide the effect of another. A
    // refused value must leave the whole structure as it was, hence the comparison of all its
    // bytes.
    for (const Case& c : cases) {
        termios state = base;
        std::optional<Str> alert = ApplyPortSetting(state, c.id, c.text);
        EXPECT_EQ(alert, c.alert) << c.text;
        if (alert) {
            EXPECT_EQ(std::memcmp(&state, &base, sizeof state), 0) << c.text;
        }
    }
    // From here one state is carried from setting to setting, to show that a later choice also
    // undoes an earlier one: hardware flow control must clear the XON/XOFF bits that the step
    // before it set.
    termios state = base;
    EXPECT_FALSE(ApplyPortSetting(state, SettingId::BaudRate, "57600"));
    EXPECT_EQ(cfgetospeed(&state), B57600);
    EXPECT_FALSE(ApplyPortSetting(state, SettingId::Parity, "odd"));
    // Odd parity takes both bits: PARENB turns parity on, and PARODD picks odd instead of even.
    EXPECT_EQ(state.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB | PARODD));
    EXPECT_FALSE(ApplyPortSetting(state, SettingId::FlowControl, "XonXoff"));
    EXPECT_EQ(state.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(state.c_iflag & IXON, 0u);
    EXPECT_FALSE(ApplyPortSetting(state, SettingId::FlowControl, "hardware"));
    EXPECT_NE(state.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(state.c_iflag & (IXON | IXOFF), 0u);
    // An empty setting leaves the parameter as the port had it.
    termios untouched = state;
    EXPECT_FALSE(ApplyPortSetting(state, SettingId::Parity, ""));
    EXPECT_EQ(std::memcmp(&state, &untouched, sizeof state), 0);
}

TEST(SerialPortOnPty, SettingsReachTheDeviceAndArePutBackOnClose) {
    TestEnvironment env;
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

    SerialPort port;
    ASSERT_EQ(port.open(pty.path), 0);
    termios state{};
    // The settings are worked into a copy of the port's current state, and nothing reaches the
    // device before setState. Fields that no setting touches therefore keep the values the port
    // had.
    ASSERT_TRUE(port.getState(state));
    ASSERT_FALSE(ApplyPortSetting(state, SettingId::BaudRate, "38400"));
    ASSERT_FALSE(ApplyPortSetting(state, SettingId::DataBits, "7"));
    ASSERT_FALSE(ApplyPortSetting(state, SettingId::Parity, "even"));
    ApplyFixedPortState(state);
    ASSERT_TRUE(port.setState(state));

    termios seen{};
    // Terminal settings belong to the device and not to a descriptor, so the slave opened by
    // openpty shows what the port set through its own.
    ASSERT_EQ(tcgetattr(pty.slave, &seen), 0);
    EXPECT_EQ(cfgetospeed(&seen), B38400);
    // A pseudo-terminal keeps the rate and the modes; it always carries
    // eight bits without parity, so those two are not seen here.
    EXPECT_EQ(seen.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(seen.c_oflag & OPOST, 0u);
    // 17 and 19 are Ctrl-Q and Ctrl-S, the usual XON and XOFF characters.
    EXPECT_EQ(seen.c_cc[VSTART], 17);
    EXPECT_EQ(seen.c_cc[VSTOP], 19);

    // Held: a second open is refused with a clear alert.
    SerialPort second;
    EXPECT_EQ(second.open(pty.path), -1);
    // The list must hold exactly this one alert, which also proves that the first open raised
    // none.
    EXPECT_EQ(env.ui().alertMessages(), std::vector<std::string>{"The com port " + pty.path +
                                                                 " is in use by another program."});

    port.close();
    ASSERT_EQ(tcgetattr(pty.slave, &seen), 0);
    EXPECT_EQ(cfgetospeed(&seen), cfgetospeed(&before));
    EXPECT_EQ(seen.c_lflag, before.c_lflag);
    EXPECT_EQ(seen.c_cflag, before.c_cflag);
    // Free again.
    EXPECT_EQ(second.open(pty.path), 0);
}

TEST(SerialPortOnPty, MissingDeviceOrNoTerminal) {
    TestEnvironment env;
    SerialPort port;
    // Two different failures share one alert: a path that does not exist, and a regular file,
    // which exists but has no terminal settings.
    EXPECT_EQ(port.open(env.path("no-such-tty")), -1);
    env.writeFile("plain", "x");
    EXPECT_EQ(port.open(env.path("plain")), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              (std::vector<std::string>{"Unable to open com port", "Unable to open com port"}));
}

TEST(SerialStreamOnPty, LineEndsAreProcessedBothWays) {
    TestEnvironment env;
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.open(pty.path), 0);
    termios state{};
    ASSERT_TRUE(port.getState(state));
    // The terminal's own processing has to be off before bytes are compared. With OPOST on, the
    // usual newline translation would add a CR to the LF sent at the end of this test, and with
    // ECHO on, bytes written to the master would come back in readAll.
    ApplyFixedPortState(state);
    ASSERT_TRUE(port.setState(state));
    SerialStream stream(port);

    // CR LF goes out as CR, also when the pair is split between writes.
    const std::string out = "USER a\r\nPASS b\r";
    // The first write ends in CR and the next one holds only the LF, so the stream has to remember
    // the last byte between calls. The lone LF is swallowed, yet its write still reports Done,
    // since the caller's byte was dealt with.
    ASSERT_EQ(stream.write(out.data(), out.size()).status, StreamStatus::Done);
    ASSERT_EQ(stream.write("\n", 1).status, StreamStatus::Done);
    EXPECT_EQ(pty.readAll(), "USER a\rPASS b\r");

    // CR CR arrives as one CR, across reads as well.
    ASSERT_EQ(::write(pty.master, "+OK\r\r\n.\r", 8), 8);
    ASSERT_EQ(stream.wait(StreamDirection::Read, 1000).status, StreamStatus::Done);
    char buffer[64];
    StreamResult got = stream.read(buffer, sizeof buffer);
    ASSERT_EQ(got.status, StreamStatus::Done);
    EXPECT_EQ(std::string(buffer, got.count), "+OK\r\n.\r");
    ASSERT_EQ(::write(pty.master, "\rX", 2), 2);
    ASSERT_EQ(stream.wait(StreamDirection::Read, 1000).status, StreamStatus::Done);
    got = stream.read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got.count), "X");

    (void)SetSetting(SettingId::CRLFProcessing, "0");
    // The same stream is used on, so the changed setting must take effect without opening the port
    // again.
    ASSERT_EQ(stream.write("a\r\n", 3).status, StreamStatus::Done);
    EXPECT_EQ(pty.readAll(), "a\r\n");
}

TEST(SerialStreamOnPty, AHangUpIsToldOnceAndEndsReadsAndWrites) {
    TestEnvironment env;
    Pty pty;
    SerialPort port;
    ASSERT_EQ(port.open(pty.path), 0);
    termios state{};
    ASSERT_TRUE(port.getState(state));
    ApplyFixedPortState(state);
    ASSERT_TRUE(port.setState(state));
    SerialStream stream(port);
    // With the master closed the slave is hung up: reads find the end of the file and writes fail,
    // much as when a modem drops the line.
    pty.closeMaster();

    // The wait ends at once (ready or failed); the read tells the hang-up.
    StreamResult waited = stream.wait(StreamDirection::Read, 1000);
    EXPECT_NE(waited.status, StreamStatus::WouldBlock);
    char byte;
    EXPECT_EQ(stream.read(&byte, 1).status, StreamStatus::Failed);
    // The write meets the same dead line, but the single entry in the alert list shows that the
    // user is not told a second time.
    EXPECT_EQ(stream.write("x", 1).status, StreamStatus::Failed);
    EXPECT_TRUE(stream.hungUp());
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{
                  "The dial-up line was lost: the modem hung up or the cable was pulled."});
}

}  // namespace
}  // namespace nollex
