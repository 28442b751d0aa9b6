/*
 * Keeps one serial line up for a whole series of conversations: OpenLink readies the port and runs
 * the login scripts, Open writes an expanded telnet command down the line, Close runs the middle
 * script, and the destructor logs out and restores. The bytes pass through a SerialStream that is
 * handed to the base class, while m_serial keeps a plain pointer to it, set to null whenever the
 * stream is detached. Scripts call back into the same object through the private ScriptLink
 * methods, which use the Connection's own reads and writes. A conversation that leaves the line in
 * an unknown state sets the failed flag, and Open refuses while it is set. Escape travels
 * separately, in the shared transport state.
 */
#include "net/dialup_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/notify.h"
#include "core/strings.h"
#include "core/trace.h"
#include "net/credential_store.h"
#include "net/net_errors.h"
#include "net/transport.h"

namespace nollex {

namespace {

// The port parameters in the order they are applied when the link opens.
constexpr SettingId kPortSettings[] = {SettingId::StopBits, SettingId::Parity, SettingId::BaudRate,
                                       SettingId::FlowControl, SettingId::DataBits};

// Waits `milliseconds` while serving the window system: 0, or -2 on Escape.
int PumpedWait(int milliseconds) {
    TransportState& transport = transportState();
    const std::int64_t end = MonotonicMilliseconds() + milliseconds;
    while (true) {
        // Messages are served before the time is checked, so even a wait of 0 handles them once.
        // Escape stays recorded in the shared state: later waits return -2 at once until the flag
        // is cleared.
        if (transport.cancelled || PumpMessages()) {
            transport.cancelled = true;
            return -2;
        }
        // Sleeping at most 10 ms at a time keeps Escape responsive: with 25 ms left the sleeps are
        // about 10, 10 and 5.
        const std::int64_t left = end - MonotonicMilliseconds();
        if (left <= 0)
            return 0;
        ::usleep(static_cast<useconds_t>(std::min<std::int64_t>(left, 10) * 1000));
    }
}

// Only the success of the request counts; the line states it fetches are dropped.
bool HasModemLines(int fd) {
    int lines = 0;
    return ::ioctl(fd, TIOCMGET, &lines) == 0;
}

// Trims spaces and tabs, then removes one enclosing pair of brackets, so " [::1] " gives "::1".
// Blank input gives an empty text, and a bracket without its partner stays.
std::string WithoutBrackets(std::string_view host) {
    std::size_t first = host.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    std::size_t last = host.find_last_not_of(" \t");
    std::string text(host.substr(first, last - first + 1));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

// While the link is up, what the remote host sends back is traced masked:
// a remote terminal may echo a password the scripts or a protocol sent.
class DialupConnection::MaskingSink final : public TraceSink {
public:
    MaskingSink() : m_next(traceSink()) { setTraceSink(this); }
    ~MaskingSink() override {
        // A sink installed later by someone else is left in place; the old one returns only if
        // this one is still current.
        if (traceSink() == this)
            setTraceSink(m_next);
    }
    MaskingSink(const MaskingSink&) = delete;
    MaskingSink& operator=(const MaskingSink&) = delete;

    // One matching bit is enough to mask the whole text, even if the mask holds other bits too.
    void write(std::uint32_t mask, std::string_view text) override {
        if (!m_next)
            return;
        if ((mask & (TraceReceived | TraceDialup)) != 0) {
            std::string masked = MaskPasswords(text);
            m_next->write(mask, masked);
        } else {
            m_next->write(mask, text);
        }
    }
    bool wants(std::uint32_t mask) const override { return m_next && m_next->wants(mask); }

private:
    // Not owned, and null when no sink was installed before; then write drops the text and wants
    // answers false.
    TraceSink* m_next;
};

DialupConnection::DialupConnection(std::size_t bufferSize) : Connection(bufferSize) {
    // Takes in each setting from ModemConfScript through SMTPHELOString by number, so the order of
    // SettingId decides what is restored later. It happens here, before a script can change a
    // value.
    for (auto id = static_cast<std::uint16_t>(SettingId::ModemConfScript);
         id <= static_cast<std::uint16_t>(SettingId::SMTPHELOString); ++id) {
        m_saved.push_back(SnapshotSetting(static_cast<SettingId>(id)));
    }
    ResetScriptWaitLimit();
    ClearTelnetTarget();
}

DialupConnection::~DialupConnection() {
    closeLink();
}

// Undoes a partly opened link from whatever point it reached; the result is -1 so that callers can
// return it directly. The stream goes before the port because it was built on m_port. No end
// script runs on this path.
int DialupConnection::failOpen() {
    m_port.setModemLines(false);
    if (m_serial) {
        (void)detachStream();
        m_serial = nullptr;
    }
    m_port.close();
    m_mask.reset();
    return -1;
}

int DialupConnection::OpenLink() {
    if (m_port.isOpen()) {
        ProgressMessage(GetString(Str::DialinNavigationComplete), -1, -1);
        return 0;
    }
    // The scripts are checked before the port is touched, so a missing one is found before
    // anything is dialled. Only the end script may be absent.
    if (CheckScript(SettingId::ModemConfScript, MustExist::Yes) < 0 ||
        CheckScript(SettingId::StartupScript, MustExist::Yes) < 0 ||
        CheckScript(SettingId::MiddleScript, MustExist::Yes) < 0 ||
        CheckScript(SettingId::EndScript, MustExist::No) < 0) {
        return -1;
    }
    ProgressMessage(GetString(Str::OpeningComPort), -1, -1);
    if (m_port.open(SerialDevicePath(GetSetting(SettingId::ComPortName))) < 0)
        return -1;

    ProgressMessage(GetString(Str::GettingCommState), -1, -1);
    // The parameters are gathered in this local copy and reach the port in one setState, so a bad
    // value among them leaves the port's settings unchanged.
    termios state{};
    if (!m_port.getState(state)) {
        (void)ErrorAlert(GetString(Str::ErrorGettingCommState));
        return failOpen();
    }
    for (SettingId id : kPortSettings) {
        if (std::optional<Str> bad = ApplyPortSetting(state, id, GetSetting(id))) {
            (void)ErrorAlert(GetString(*bad));
            return failOpen();
        }
    }
    ApplyFixedPortState(state);
    ProgressMessage(GetString(Str::SettingCommState), -1, -1);
    if (!m_port.setState(state)) {
        (void)ErrorAlert(GetString(Str::ErrorSettingCommState));
        return failOpen();
    }
    // A modem wants a moment before it sees the lines rise; a device
    // without modem lines (a pseudo-terminal) has nothing to settle.
    if (HasModemLines(m_port.fd()) && PumpedWait(1000) < 0)
        return failOpen();
    m_port.setModemLines(true);

    auto serial = std::make_unique<SerialStream>(m_port);
    // The plain pointer has to be taken before the move, which empties `serial`.
    m_serial = serial.get();
    attachStream(std::move(serial));
    // The mask must be in place before the first script runs, since those scripts may send
    // passwords.
    m_mask = std::make_unique<MaskingSink>();

    const std::string baud = GetSetting(SettingId::BaudRate);
    const std::string flow = GetSetting(SettingId::FlowControl);
    const std::string bits = GetSetting(SettingId::DataBits);
    const std::string parity = GetSetting(SettingId::Parity);
    const std::string stop = GetSetting(SettingId::StopBits);
    Trace(TraceDialup, FormatString(Str::DialupPortSettingsTrace, baud.c_str(), flow.c_str(),
                                    bits.c_str(), parity.c_str(), stop.c_str()));
    const std::string portName = GetSetting(SettingId::ComPortName);
    Trace(TraceDialup, FormatString(Str::DialupPortNameTrace, portName.c_str(),
                                    static_cast<int>(GetSettingInt(SettingId::CRLFProcessing)),
                                    static_cast<int>(GetSettingInt(SettingId::ATSendDelay))));
    const std::string telnet = GetSetting(SettingId::TelnetCommand);
    Trace(TraceDialup, FormatString(Str::DialupTelnetTrace, telnet.c_str()));

    if (RunScript(*this, SettingId::ModemConfScript, Report::Yes) < 0 ||
        RunScript(*this, SettingId::StartupScript, Report::Yes) < 0) {
        return failOpen();
    }
    ProgressMessage(GetString(Str::DialinNavigationComplete), -1, -1);
    return 0;
}

// A result of 1 means the telnet command was written, not that the server answered. -2 means its
// expansion was cancelled, which raises no alert here.
int DialupConnection::Open(std::string_view hostAsGiven, std::string_view service, int port,
                           Quiet quiet) {
    (void)quiet;
    if (!m_port.isOpen() || failed())
        return -1;
    const std::string given(hostAsGiven);
    // A port outside 1 to 65535 counts as not given: 70000 becomes 0 and the service name decides
    // instead.
    int number = port >= 1 && port <= 65535 ? port : 0;
    if (number == 0) {
        const std::string name(service);
        if (servent* entry = getservbyname(name.c_str(), GetString(Str::ServiceProtocol).c_str()))
            number = ntohs(static_cast<std::uint16_t>(entry->s_port));
    }
    if (number == 0) {
        return ReportNetworkError(FormatString(Str::CouldNotConnectToS, given.c_str()),
                                  NetEntryNotFound);
    }
    // The host goes into a command line of the remote shell: only what a
    // host name or an address can hold may go there.
    const std::string host = WithoutBrackets(hostAsGiven);
    if (!HostNameAllowed(host)) {
        (void)ErrorAlert(FormatString(Str::DialupHostRefused, given.c_str()));
        return -1;
    }
    // The target has to be set before the expansion, so that the command is built for this host
    // and port.
    SetTelnetTarget(host, number);
    Expanded command = ExpandText(GetSetting(SettingId::TelnetCommand));
    if (!command.ok) {
        if (command.error == ExpandError::Cancelled)
            return -2;
        std::string reason = ExpandErrorText(command.error);
        std::string where = GetString(Str::TelnetCommand);
        (void)ErrorAlert(FormatString(Str::SInScriptFileS, reason.c_str(), where.c_str(), 1));
        return -1;
    }
    // The display form is traced, not the text sent, which may hold secrets and is wiped right
    // after the write.
    Trace(TraceDialup, command.display);
    int sent = WriteDirect(command.text, command.display);
    WipeText(command.text);
    if (sent < 0)
        return sent;
    // Set only once the command is out; it tells Close that there is a remote conversation to
    // leave.
    m_telnetStarted = true;
    return 1;
}

int DialupConnection::Close() {
    if (!m_port.isOpen())
        return 0;
    if (ProgressActive())
        ProgressMessage(GetString(Str::ClosingConnection), -1, -1);
    int result = 1;
    // After a failure the middle script is skipped, because the remote host may not be at a point
    // where its steps apply.
    if (failed()) {
        result = -1;
    } else if (m_telnetStarted) {
        // Cleared before the script runs, so a further Close does not run it again for the same
        // conversation.
        m_telnetStarted = false;
        if (RunScript(*this, SettingId::MiddleScript, Report::Yes) < 0) {
            // The remote host is not where the next conversation expects it.
            setFailed();
            result = -1;
        }
    }
    m_telnetStarted = false;
    return result;
}

// True only when the echo cancel string was sent; an empty setting, a failed line or a failed
// expansion sends nothing and gives false.
bool DialupConnection::AfterGreeting() {
    const std::string text = GetSetting(SettingId::EchoCancelString);
    if (text.empty() || failed())
        return false;
    Expanded expanded = ExpandText(text);
    if (!expanded.ok || expanded.text.empty())
        return false;
    const bool sent = sendPaced(expanded.text, expanded.display) >= 0;
    WipeText(expanded.text);
    return sent;
}

void DialupConnection::SetEchoFlush(bool on) {
    if (!m_serial)
        return;
    if (!on) {
        // What was written goes out with its echo still thrown away, and
        // the echo still on its way is awaited: nothing else can arrive
        // before the end line is sent, so the input is echo until the line
        // falls quiet.
        const int limit = std::max(transportState().waitLimitSeconds, 1) * 1000;
        // Draining comes first, because the echo cannot be complete until the last byte has left.
        // The limit is at least 1000 ms, even when waitLimitSeconds is 0.
        m_serial->drain(limit);
        m_serial->discardUntilQuiet(300, limit);
    }
    m_serial->setEchoFlush(on);
}

// Stale input can sit in two places, the Connection's buffer and the serial stream. Both are
// emptied, so that old bytes are not taken for the reply to the coming write.
void DialupConnection::beforeDirectWrite() {
    DiscardInput();
    if (m_serial)
        m_serial->discardInput();
}

int DialupConnection::sendDirect(std::string_view bytes, std::string_view display) {
    return WriteDirect(bytes, display);
}

// Sends one byte per write with a pause after each, the last included: 3 bytes at a delay of 50
// take about 150 ms. A negative delay counts as 0.
int DialupConnection::sendPaced(std::string_view bytes, std::string_view display) {
    const int delay = std::max<int>(GetSettingInt(SettingId::ATSendDelay), 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Text and display are paired by position, and bytes past the end of the display show as a
        // star: "abc" with display "ab" is traced as a, b, *.
        std::string_view shown = i < display.size() ? display.substr(i, 1) : "*";
        int sent = WriteDirect(bytes.substr(i, 1), shown);
        if (sent < 0)
            return sent;
        // Escape here leaves a command half sent, so the line is marked failed rather than used
        // for another conversation.
        if (delay > 0 && PumpedWait(delay) < 0) {
            setFailed();
            return -2;
        }
    }
    return 1;
}

// Gives 1 for a byte, 0 for a closed line and a negative value for a failure. ReadByte also
// returns 0 for a NUL byte; the starting value of 1 tells the two apart, since only a real NUL
// turns it into 0.
int DialupConnection::readByte(char& byte) {
    byte = 1;  // ReadByte leaves it alone when the line closed
    int read = ReadByte(byte);
    if (read == 1)
        return 1;
    if (read == 0)
        return byte == 0 ? 1 : 0;
    return read;
}

int DialupConnection::sendBreak(int milliseconds) {
    m_port.sendBreak(milliseconds);
    return 0;
}

// A refused value still returns 0 after its alert, so it does not count as a failure; -1 is kept
// for a port whose state cannot be read or set.
int DialupConnection::applyPortSetting(SettingId id) {
    ProgressMessage(GetString(Str::GettingCommState), -1, -1);
    termios state{};
    if (!m_port.getState(state)) {
        (void)ErrorAlert(GetString(Str::ErrorGettingCommState));
        return -1;
    }
    // A bad value is told and leaves the parameter as it was.
    termios changed = state;
    if (std::optional<Str> bad = ApplyPortSetting(changed, id, GetSetting(id)))
        (void)ErrorAlert(GetString(*bad));
    else
        state = changed;
    ProgressMessage(GetString(Str::SettingCommState), -1, -1);
    if (!m_port.setState(state)) {
        (void)ErrorAlert(GetString(Str::ErrorSettingCommState));
        return -1;
    }
    return 0;
}

void DialupConnection::closeLink() {
    if (m_port.isOpen()) {
        ProgressMessage(GetString(Str::ClosingDownDialupConnection), -1, -1);
        // The earlier failure is cleared so that it does not stop the end script from using the
        // line.
        clearFailed();
        TransportState& transport = transportState();
        // Logging out is worth trying even after Escape; Escape again stops it.
        transport.cancelled = false;
        transport.timedOut = false;
        if (m_serial && !m_serial->hungUp()) {
            (void)RunScript(*this, SettingId::EndScript, Report::No);
            // Gives the last bytes of the logout up to 2 seconds to leave before the modem lines
            // drop.
            m_serial->drain(2000);
        }
        m_port.setModemLines(false);
        (void)detachStream();
        m_serial = nullptr;
        m_port.close();
    }
    m_mask.reset();
    m_telnetStarted = false;
    ProgressHide();
    // Restoring waits until the end script has run, so that script still sees the values earlier
    // scripts set. It also happens when the port never opened.
    for (const SettingSnapshot& saved : m_saved)
        RestoreSetting(saved);
    m_saved.clear();
}

// When OpenLink fails, the link is destroyed on return, and its destructor puts the settings back.
std::unique_ptr<Connection> MakeDialupConnection(std::size_t bufferSize) {
    auto link = std::make_unique<DialupConnection>(bufferSize);
    if (link->OpenLink() < 0)
        return nullptr;
    return link;
}

// Only registers the function; no port is touched until the factory is called.
void InstallDialupLink() {
    SetDialupFactory(MakeDialupConnection);
}

}  // namespace nollex
