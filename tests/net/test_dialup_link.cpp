// links: nollex_net nollex_mime nollex_core
// The dial-up link's life cycle against a fake modem on a pseudo-terminal:
// the scripts, a telnet command per conversation, the middle script at
// each close, the end script at release; bad port settings, a busy port,
// a pulled cable, the host-name check and the password masking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/trace.h"
#include "net/credential_store.h"
#include "net/dialup_connection.h"
#include "net/passwords.h"
#include "net/transport.h"
#include "support/fake_modem.h"
#include "support/fake_server.h"
#include "support/recording_trace_sink.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::FakeModem;
using test::FakeModemOptions;
using test::FakeServer;
using test::RecordingTraceSink;
using test::TestEnvironment;

// The doubled backslash leaves a backslash and an r in the script file, which the script language
// turns into a carriage return when it sends. The plain CR LF only ends the script line, so ATZ
// goes out as four bytes.
const char kModemScript[] = "# reset the modem\r\nsend ATZ\\r\r\nwaitfor OK\r\n";
const char kNavigationScript[] =
    "cancelon |NO CARRIER|BUSY|incorrect|\r\n"
    "send ATDT{DialNumber}\\r\r\n"
    "waitfor CONNECT\r\n"
    "waitfor login:\r\n"
    "send {DialLogin}\\r\r\n"
    "waitfor Password:\r\n"
    "send {DialPass}\\r\r\n"
    "waitfor |$ |\r\n";
// Close succeeds only when this wait does, so its result tells whether the remote shell has its
// prompt back and can take another telnet command.
const char kMiddleScript[] = "waitfor |$ |\r\n";
// The order matters: the remote session has to end and drop the carrier before the modem is
// addressed again with ATH0.
const char kEndScript[] = "send exit\\r\r\nwaitfor NO CARRIER\r\nsend ATH0\\r\r\nwaitfor OK\r\n";

class DialupLink : public ::testing::Test {
protected:
    // The work sits in a helper with options so that a test can build the fixture a second time
    // with a different modem.
    void SetUp() override { setUpWith({}); }
    // The modem has to be started first, because its pseudo-terminal supplies the device name
    // stored as ComPortName. On a second call the new modem is built before the assignment
    // destroys the old one.
    void setUpWith(FakeModemOptions options) {
        modem = std::make_unique<FakeModem>(std::move(options));
        ASSERT_TRUE(modem->start());
        SetCredentialBackend(CredentialBackend::FileOnly);
        (void)SetSetting(SettingId::ComPortName, modem->device());
        (void)SetSetting(SettingId::DialupUsername, "dave");
        (void)SetSetting(SettingId::DialupPhoneNumber, "5551234");
        (void)SetSetting(SettingId::ATSendDelay, "1");
        (void)SetSetting(SettingId::DialupTimeout, "5");
        (void)SetSetting(SettingId::NetworkTimeout, "5");
        (void)SetSetting(SettingId::POPAccount, "alice@127.0.0.1");
        (void)SaveSettings();
        // The four scripts are written under their default names, so a test can replace or delete
        // one of them before it makes the link.
        env.writeFile("serial.mod", kModemScript);
        env.writeFile("serial.nav", kNavigationScript);
        env.writeFile("serial.mid", kMiddleScript);
        env.writeFile("serial.end", kEndScript);
        // With a password already set, expanding {DialPass} does not stop to ask the user.
        SetDialupPassword("modem-pw");
        // This state lives outside the fixture, so a time-out or a connection method left by an
        // earlier test in the same process would still be there. The reset also clears the wait
        // limit, which is why the limit is set again right after it.
        transportState() = TransportState{};
        transportState().waitLimitSeconds = 5;
    }
    // The passwords outlive the fixture object and would be found by the next test. One test calls
    // this by hand as well, so it has to stand being run twice.
    void TearDown() override {
        SetDialupPassword("");
        SetPopPassword("");
    }

    // Reads lines until one begins with `prefix` (the remote host talks
    // before the server does); false when none came.
    static bool ReadUntil(Connection& link, const std::string& prefix) {
        // The lines before the match are consumed and lost, and so is the matching line itself: a
        // caller can only go on with what follows.
        std::string line;
        // The bound keeps a talkative host from holding the test for ever; a banner later than the
        // twentieth line counts as missing.
        for (int i = 0; i < 20; ++i) {
            // Both an end of input (0) and an error (below 0) count as "did not come".
            if (link.ReadLine(line, 256) <= 0)
                return false;
            // Searching backwards from position 0 can match only at the start of the line, so a
            // prefix further along does not count.
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

    // Declared first and so destroyed last: the modem goes away while the environment still
    // stands.
    TestEnvironment env;
    std::unique_ptr<FakeModem> modem;
};

// Two conversations share one dialled line, which shows that Open and Close only start and end a
// telnet command, while making and releasing the link do the dialling and the hanging up.
TEST_F(DialupLink, LifeCycleRunsEachScriptAtItsMoment) {
    RecordingTraceSink trace;
    FakeServer first, second;
    // Each server closes after its goodbye, which ends the conversation from the far side, so the
    // shell prompt can return for the middle script.
    first.server("+OK ready\r\n").expectClient("QUIT\r\n").server("+OK bye\r\n").closeEarly();
    second.server("220 smtp ready\r\n").expectClient("QUIT\r\n").server("221 bye\r\n").closeEarly();
    first.start();
    second.start();

    // The modem and navigation scripts run inside this call, so the login is already counted
    // before the first Open.
    std::unique_ptr<Connection> link = MakeDialupConnection(4096);
    ASSERT_TRUE(link) << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_EQ(modem->logins(), 1);

    for (FakeServer* server : {&first, &second}) {
        ASSERT_EQ(link->Open("127.0.0.1", "pop3", server->port(), Quiet::No), 1);
        ASSERT_TRUE(ReadUntil(*link, server == &first ? "+OK ready" : "220 "));
        ASSERT_EQ(link->WriteDirect("QUIT\r\n"), 1);
        ASSERT_TRUE(ReadUntil(*link, server == &first ? "+OK bye" : "221 "));
        EXPECT_EQ(link->Close(), 1);  // the middle script found the prompt again
        EXPECT_TRUE(server->finish()) << ::testing::PrintToString(server->mismatches());
    }
    // Everything checked below needs the link to be gone, since "exit" and "ATH0" are sent only on
    // release.
    link.reset();  // the end script logs out and hangs up

    // The whole list is compared, so a second dial or login between the two conversations would
    // fail here too.
    EXPECT_EQ(
        modem->lines(),
        (std::vector<std::string>{
            "ATZ", "ATDT5551234", "login dave", "telnet 127.0.0.1 " + std::to_string(first.port()),
            "telnet 127.0.0.1 " + std::to_string(second.port()), "exit", "ATH0"}));
    EXPECT_EQ(modem->hangUps(), 1);
    EXPECT_TRUE(env.ui().alerts.empty()) << ::testing::PrintToString(env.ui().alertMessages());

    // The banners in their order, and the port settings traced.
    std::vector<std::string> banners;
    for (const std::string& text : trace.texts(TraceDialup)) {
        // A banner goes on with the path of the script, which depends on the test directory.
        // Cutting at " script" turns "----Running the navigation script '...' ----" into
        // "----Running the navigation", which can be compared.
        if (text.rfind("----Running", 0) == 0)
            banners.push_back(text.substr(0, text.find(" script")));
    }
    // The middle script appears twice because it runs once for each of the two Close calls.
    EXPECT_EQ(banners,
              (std::vector<std::string>{"----Running the modem configuration",
                                        "----Running the navigation", "----Running the middle",
                                        "----Running the middle", "----Running the end"}));
    const std::vector<std::string> dialup = trace.texts(TraceDialup);
    // The fixture sets none of these five values, so the line shows the defaults the port is
    // opened with.
    EXPECT_NE(std::find(dialup.begin(), dialup.end(),
                        "Baud = 9600, Flow = Hardware, Bits = 8, Parity = none, Stop = 1"),
              dialup.end());
    // The trace holds the command with CR LF, as it was before line-end processing; what the modem
    // received is checked separately at the end.
    EXPECT_NE(std::find(dialup.begin(), dialup.end(),
                        "telnet 127.0.0.1 " + std::to_string(first.port()) + "\r\n"),
              dialup.end());
    // Only the presence of each text is checked, not the order.
    const std::vector<std::string>& progress = env.ui().progressTexts;
    for (const char* text :
         {"Opening com port", "Getting comm state", "Setting comm state",
          "Opening modem configuration script", "Opening dialup navigation script",
          "Dialin navigation complete", "Closing down dialup connection"}) {
        EXPECT_NE(std::find(progress.begin(), progress.end(), text), progress.end()) << text;
    }
    // With line-end processing on, every CR LF went out as CR alone.
    EXPECT_EQ(modem->received().find("\r\n"), std::string::npos);
}

TEST_F(DialupLink, PasswordsNeverReachTheTraceEvenWhenEchoed) {
    // SetUp has already built a modem that does not echo, so the fixture is taken down and built
    // again with one that does. The framework still calls TearDown after the test.
    TearDown();
    setUpWith({.echoPassword = true});
    RecordingTraceSink trace;  // every category
    // This has to follow the rebuild, because TearDown clears the POP password.
    SetPopPassword("pop-secret");
    // The extra command puts the POP password on the line too, and the shell's echo brings it
    // back. The wait after it makes the script read that output, so it passes through the trace.
    env.writeFile("serial.nav", std::string(kNavigationScript) + "send echo {PopPass}\\r\r\n" +
                                    "waitfor |$ |\r\n");
    std::unique_ptr<Connection> link = MakeDialupConnection(4096);
    ASSERT_TRUE(link) << ::testing::PrintToString(env.ui().alertMessages());
    link.reset();
    // These two checks give the later ones their meaning: the passwords really crossed the line,
    // so their absence from the trace is due to masking.
    EXPECT_NE(modem->received().find("modem-pw\r"), std::string::npos);
    EXPECT_NE(modem->received().find("pop-secret"), std::string::npos);
    // An empty trace would pass the loop below without testing anything.
    ASSERT_FALSE(trace.entries.empty());
    for (const auto& entry : trace.entries) {
        EXPECT_EQ(entry.text.find("modem-pw"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("pop-secret"), std::string::npos) << entry.text;
    }
    for (const std::string& text : env.ui().progressTexts)
        EXPECT_EQ(text.find("modem-pw"), std::string::npos) << text;
}

TEST_F(DialupLink, AScriptsBaudRateIsUndoneAtRelease) {
    // The added line runs after the prompt was found, so the speed changes on a port that is
    // already open and in use.
    env.writeFile("serial.nav", std::string(kNavigationScript) + "set BaudRate=19200\r\n");
    std::unique_ptr<Connection> link = MakeDialupConnection(4096);
    ASSERT_TRUE(link) << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_EQ(GetSetting(SettingId::BaudRate), "19200");
    // The factory returns the base type; the cast gives access to the port so that the terminal
    // itself can be asked for its speed, not only the setting.
    auto* dialup = static_cast<DialupConnection*>(link.get());
    termios state{};
    ASSERT_EQ(tcgetattr(dialup->port().fd(), &state), 0);
    // B19200 is a termios speed constant, which need not equal the number 19200.
    EXPECT_EQ(cfgetospeed(&state), B19200);
    link.reset();
    EXPECT_EQ(GetSetting(SettingId::BaudRate), "9600");
    // Not changed: the settings file is not written for it.
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(env.readFile("NOLLEX.INI").find("BaudRate"), std::string::npos);
}

TEST_F(DialupLink, BadPortSettingsStopTheLinkBeforeAnythingIsSent) {
    struct Case {
        SettingId id;
        std::string value;
        std::string alert;
    };
    // Each row spoils one setting and the loop clears it again, so a row never meets the fault of
    // the row before.
    const Case cases[] = {
        {SettingId::BaudRate, "1200", "Unrecognized baud rate in .ini file."},
        {SettingId::Parity, "space", "Unrecognized parity value in .ini file"},
        {SettingId::StopBits, "3",
         "Illegal stop bits set in .ini file (valid values 1, 1.5, or 2)"},
        {SettingId::DataBits, "9",
         "Illegal serial data size in .ini file (valid range 4 to 8 bits)"},
        {SettingId::FlowControl, "RTS", "Unrecognized flow control set in .ini file"},
    };
    for (const Case& c : cases) {
        // The complete list is compared for each row, so alerts from earlier rows have to go
        // first.
        env.ui().alerts.clear();
        (void)SetSetting(c.id, c.value);
        EXPECT_FALSE(MakeDialupConnection(4096)) << c.value;
        EXPECT_EQ(env.ui().alertMessages(), std::vector<std::string>{c.alert});
        (void)SetSetting(c.id, std::nullopt);  // empty: the port keeps its own
    }
    // Checked once after all rows: no refused setting let even the first modem command out.
    EXPECT_TRUE(modem->received().empty());
}

TEST_F(DialupLink, APortHeldByAnotherProgramIsToldClearly) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
    // becoming the controlling terminal of the test process.
    int holder = ::open(modem->device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // A flock lock belongs to the open file, not to the process, so this separate open can play
    // the other program from inside the test.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(MakeDialupConnection(4096));
    EXPECT_EQ(env.ui().alertMessages(), std::vector<std::string>{"The com port " + modem->device() +
                                                                 " is in use by another program."});
    ::close(holder);
    EXPECT_TRUE(modem->received().empty());
}

TEST_F(DialupLink, AMissingScriptIsFoundBeforeThePortOpens) {
    ::unlink(env.path("serial.mid").c_str());
    // The middle script is first needed at a Close, yet its absence already stops the link here,
    // before any dialling.
    EXPECT_FALSE(MakeDialupConnection(4096));
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Error opening script file " + env.path("serial.mid")});
    EXPECT_TRUE(modem->received().empty());
    // The end script may be missing: the link still hangs up at release.
    env.writeFile("serial.mid", kMiddleScript);
    ::unlink(env.path("serial.end").c_str());
    env.ui().alerts.clear();
    std::unique_ptr<Connection> link = MakeDialupConnection(4096);
    ASSERT_TRUE(link) << ::testing::PrintToString(env.ui().alertMessages());
    link.reset();
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(DialupLink, AFailedLoginEndsTheLinkAndFreesThePort) {
    // Replaces the fixture's password, so dialling works and only the login is refused.
    SetDialupPassword("wrong");
    EXPECT_FALSE(MakeDialupConnection(4096));
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Dialup navigation script error on line 8"});
    // The port was given back: it can be opened again at once.
    SerialPort again;
    // An open result of 0 means success, which a port still held by the failed link would not
    // give.
    EXPECT_EQ(again.open(modem->device()), 0);
}

TEST_F(DialupLink, AHostThatCouldInjectACommandIsRefused) {
    std::unique_ptr<Connection> link = MakeDialupConnection(4096);
    ASSERT_TRUE(link) << ::testing::PrintToString(env.ui().alertMessages());
    // The host becomes part of a telnet command typed at a remote shell prompt. There a semicolon
    // or $( ) would start another command, a blank would split the name into two arguments, and a
    // leading hyphen would be read as an option.
    for (const char* host : {"pop.example;cat /etc/passwd", "$(reboot)", "a b", "-lroot"}) {
        env.ui().alerts.clear();
        EXPECT_EQ(link->Open(host, "pop3", 110, Quiet::No), -1) << host;
        ASSERT_EQ(env.ui().alerts.size(), 1u);
        EXPECT_NE(env.ui().alerts[0].request.message.find("holds characters a host name cannot"),
                  std::string::npos);
    }
    link.reset();
    // Asked after the release, so it covers the link's whole life: no telnet command was typed for
    // any of the four names.
    EXPECT_TRUE(modem->telnets().empty());
}

TEST_F(DialupLink, APulledCableEndsTheConversationWithTheDialupText) {
    FakeServer server;
    // The stall keeps the server connected but quiet, so the conversation is ended by the cable
    // and not by the server.
    server.server("+OK ready\r\n").stall(3000);
    server.start();
    std::unique_ptr<Connection> link = MakeDialupConnection(4096);
    ASSERT_TRUE(link) << ::testing::PrintToString(env.ui().alertMessages());
    ASSERT_EQ(link->Open("127.0.0.1", "pop3", server.port(), Quiet::No), 1);
    ASSERT_TRUE(ReadUntil(*link, "+OK ready"));
    modem->pullCable();
    std::string line;
    // Read, write and close each have to report the loss by their result, since a caller may be in
    // any of them when the line goes.
    EXPECT_LT(link->ReadLine(line, 256), 0);
    EXPECT_LT(link->WriteDirect("QUIT\r\n"), 0);
    EXPECT_EQ(link->Close(), -1);
    link.reset();
    // The alerts are not cleared anywhere in this test, so the single entry shows that the loss is
    // told once although three calls and the release met it.
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{
                  "The dial-up line was lost: the modem hung up or the cable was pulled."});
}

TEST_F(DialupLink, TheTransportMakesTheLinkWithUseDialup) {
    (void)SetSetting(SettingId::UseWinSock, "0");
    (void)SetSetting(SettingId::UseDialup, "1");
    ConfiguredTransport transport;
    // The transport gets the link maker as a function, so it is the settings above that lead
    // connect to call it.
    transport.setDialupFactory(MakeDialupConnection);
    ASSERT_TRUE(transport.connect(4096));
    EXPECT_EQ(transportState().method, ConnectionMethod::Dialup);
    transport.release();
    EXPECT_EQ(modem->hangUps(), 1);
    // A link that cannot be made leaves the method offline, without more.
    ::unlink(env.path("serial.nav").c_str());
    env.ui().alerts.clear();
    // The navigation script is gone, so the factory gives no link. One alert in total means that
    // the transport adds none of its own to the one about the script.
    EXPECT_FALSE(transport.connect(4096));
    EXPECT_EQ(transportState().method, ConnectionMethod::Offline);
    EXPECT_EQ(env.ui().alerts.size(), 1u);
}

}  // namespace
}  // namespace nollex
