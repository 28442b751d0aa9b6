#pragma once
// The dial-up kind of Connection: a serial line to a modem, over which the
// navigation scripts log into a remote host; each Open then asks the remote
// host to telnet to the wanted server, so POP3, SMTP and the lookups run
// unchanged over the line.
//
// Life cycle: created (the scripts checked, the port opened and set, the
// modem and navigation scripts run) -> any number of Open (telnet command)
// and Close (middle script) pairs -> released (end script, hang-up, port
// put back as found, the Dialup settings the scripts changed restored).

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "net/connection.h"
#include "net/nav_script.h"
#include "net/serial_port.h"

namespace nollex {

class DialupConnection final : public Connection, private ScriptLink {
public:
    explicit DialupConnection(std::size_t bufferSize);
    ~DialupConnection() override;

    // Checks the scripts, opens and sets the port, runs the modem and
    // navigation scripts: 0, or -1 after telling the user.
    [[nodiscard]] int OpenLink();

    // Sends the telnet command for `host` and `port` (the service's port
    // when `port` is 0): 1, or -1 reported.
    [[nodiscard]] int Open(std::string_view host, std::string_view service, int port,
                           Quiet quiet) override;
    // Runs the middle script after a telnet conversation: 1, 0 when the
    // line is not open, -1 when the conversation or the script failed.
    int Close() override;
    // The line stays up between conversations: nothing to linger over.
    void SetLinger(int seconds) override { (void)seconds; }
    bool AfterGreeting() override;
    [[nodiscard]] bool CanPipeline() const override { return false; }

    [[nodiscard]] bool linkOpen() const { return m_port.isOpen(); }
    [[nodiscard]] const SerialPort& port() const { return m_port; }
    void SetEchoFlush(bool on) override;

protected:
    void beforeDirectWrite() override;

private:
    int sendDirect(std::string_view bytes, std::string_view display) override;
    int sendPaced(std::string_view bytes, std::string_view display) override;
    int readByte(char& byte) override;
    int sendBreak(int milliseconds) override;
    int applyPortSetting(SettingId id) override;

    int failOpen();
    void closeLink();

    SerialPort m_port;
    SerialStream* m_serial = nullptr;  // owned by the Connection while attached
    std::vector<SettingSnapshot> m_saved;
    bool m_telnetStarted = false;
    class MaskingSink;
    std::unique_ptr<MaskingSink> m_mask;
};

// The factory the program's transport uses with UseDialup: a link that is
// up, or none (told already).
[[nodiscard]] std::unique_ptr<Connection> MakeDialupConnection(std::size_t bufferSize);
// Installs it as the program's dial-up factory.
void InstallDialupLink();

}  // namespace nollex
