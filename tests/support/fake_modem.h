#pragma once
// A modem and the remote host behind it, for dial-up tests: the far end of
// a pseudo-terminal pair, played by a thread. It answers AT commands (OK,
// ERROR, CONNECT, NO CARRIER), plays a login dialogue (login:, Password:,
// a shell prompt), and on "telnet HOST PORT" relays bytes to a real server
// on 127.0.0.1 the way a remote telnet session does: a CR from the line
// goes to the server as CR LF, a LF from the server comes back as CR LF
// (so a CR LF arrives as CR CR LF). "exit" logs out and hangs up.
//
//   FakeModem modem;
//   ASSERT_TRUE(modem.start());
//   SetSetting(SettingId::ComPortName, modem.device());
//   ... run the program over the dial-up link ...
//   EXPECT_EQ(modem.telnets(), (std::vector<std::string>{"127.0.0.1 110"}));

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nollex::test {

struct FakeModemOptions {
    std::string user = "dave";
    std::string password = "modem-pw";
    std::string connect = "CONNECT 9600";  // the answer to ATD...
    std::string prompt = "$ ";
    bool echoPassword = false;  // a careless remote terminal
    bool echoRelay = false;     // the remote terminal echoes what goes to the server
};

class FakeModem {
public:
    explicit FakeModem(FakeModemOptions options = {});
    ~FakeModem();
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    [[nodiscard]] bool start();
    // The device the program opens (the pseudo-terminal's slave).
    [[nodiscard]] const std::string& device() const { return m_device; }
    // Closes the far end at once: the cable is pulled.
    void pullCable();

    // Lines in the order they came: modem commands ("ATZ"), the shell's
    // command lines ("telnet 127.0.0.1 4321", "exit") and "login dave".
    [[nodiscard]] std::vector<std::string> lines() const;
    [[nodiscard]] std::vector<std::string> telnets() const;
    [[nodiscard]] int logins() const;
    [[nodiscard]] int hangUps() const;
    // Every byte the program sent.
    [[nodiscard]] std::string received() const;

private:
    enum class State { Command, Login, Password, Shell, Relay };
    void run();
    void fromLine(const char* bytes, std::size_t count);
    void lineComplete(const std::string& line);
    void toLine(const std::string& bytes);
    void startTelnet(const std::string& arguments);
    void endRelay();

    FakeModemOptions m_options;
    int m_master = -1;
    int m_slave = -1;  // kept open so the slave exists until the program opens it
    int m_server = -1;
    std::string m_device;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    State m_state = State::Command;
    std::string m_line;
    std::string m_user;  // the login name, until its password comes
    char m_lastFromLine = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_telnets;
    int m_logins = 0;
    int m_hangUps = 0;
    std::string m_received;
};

}  // namespace nollex::test
