// links: nollex_core
// `nollex --batch check` as a user runs it with UseDialup on: the real
// program dials the fake modem, logs in with the saved dial-up password,
// and fetches from the test's Dovecot through the remote telnet session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/dovecot.h"
#include "support/fake_modem.h"
#include "support/smtp_peer.h"
#include "support/test_env.h"

namespace nollex::test {
namespace {

std::string ProgramPath() {
    if (const char* built = std::getenv("NOLLEX_BINARY_DIR"))
        return std::string(built) + "/src/app/nollex";
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string() +
           "/src/app/nollex";
}

TEST(DialupProgram, BatchCheckFetchesOverTheModem) {
    if (!DovecotServer::available())
        GTEST_SKIP() << "needs root and dovecot-pop3d";
    DovecotServer dovecot;
    ASSERT_TRUE(dovecot.start()) << dovecot.log();
    FakeModem modem;
    ASSERT_TRUE(modem.start());
    const std::string dir = MakeTempDirectory("nollex-dialup-program");
    // Both passwords saved the old way: moved into the store at first use.
    WriteWholeFile(dir + "NOLLEX.INI",
                   "[Configurations]\r\nPOPAccount=" + dovecot.account() +
                       "\r\nPOPPort=" + std::to_string(dovecot.port()) +
                       "\r\nUseWinSock=0\r\nUseDialup=1\r\nDialupUsername=dave\r\n"
                       "DialupPhoneNumber=5551234\r\n[Switches]\r\nSavePassword=1\r\n"
                       "[Miscellaneous]\r\nNetworkTimeout=10\r\nSavePasswordText=c2VjcmV0\r\n"
                       "SaveDialupPasswordText=bW9kZW0tcHc=\r\n[Dialup]\r\nComPortName=" +
                       modem.device() + "\r\nATSendDelay=0\r\nDialupTimeout=10\r\n");
    WriteWholeFile(dir + "serial.mod", "send ATZ\\r\r\nwaitfor OK\r\n");
    WriteWholeFile(dir + "serial.nav",
                   "send ATDT{DialNumber}\\r\r\nwaitfor CONNECT\r\nwaitfor login:\r\n"
                   "send {DialLogin}\\r\r\nwaitfor Password:\r\nsend {DialPass}\\r\r\n"
                   "waitfor |$ |\r\n");
    WriteWholeFile(dir + "serial.mid", "waitfor |$ |\r\n");
    WriteWholeFile(dir + "serial.end", "send exit\\r\r\nwaitfor NO CARRIER\r\n");
    const std::string message =
        "From: Sender <sender@example.com>\r\nSubject: By modem\r\n\r\nHello.\r\n.dot\r\n";
    dovecot.deliver(message);

    std::string output;
    EXPECT_EQ(RunTool({ProgramPath(), "--batch", "--dir", dir, "check"}, dir, &output), 0)
        << output;
    EXPECT_NE(ReadWholeFile(dir + "In.MBX").find(message), std::string::npos) << output;
    EXPECT_EQ(dovecot.messageCount(), 0u);
    EXPECT_EQ(modem.telnets(),
              std::vector<std::string>{"127.0.0.1 " + std::to_string(dovecot.port())});
    EXPECT_EQ(modem.hangUps(), 1);
    // The log holds no password.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".log" || entry.path().filename() == "nollex.log")
            log += ReadWholeFile(entry.path().string());
    }
    EXPECT_EQ(log.find("modem-pw"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(dir + "NOLLEX.INI").find("SaveDialupPasswordText"), std::string::npos);
    RemoveTree(dir);
}

}  // namespace
}  // namespace nollex::test
