// links: nollex_core
// `nollex --batch compose` and `nollex --batch send` as a user runs them: the
// real program against a private aiosmtpd, and against a scripted server
// while the program is killed at different moments of the send. A message
// leaves the queue only once the server accepted it; a kill before that
// leaves it queued (sending it twice is better than losing it).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/fake_server.h"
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

class SendProgram : public ::testing::Test {
protected:
    SendProgram() : m_dir(MakeTempDirectory("nollex-send-program")) {}
    ~SendProgram() override { RemoveTree(m_dir); }

    void configure(int port) {
        WriteWholeFile(m_dir + "NOLLEX.INI",
                       "[Configurations]\r\nReturnAddress=me@example.org\r\nRealName=Me\r\n"
                       "POPAccount=me@127.0.0.1\r\nSMTPServer=127.0.0.1\r\nSMTPPort=" +
                           std::to_string(port) +
                           "\r\n[Switches]\r\nKeepCopies=0\r\nUseSignature=0\r\nSendMIME=1\r\n"
                           "[Miscellaneous]\r\nNetworkTimeout=20\r\n");
    }
    // Runs `nollex --batch --dir DIR ARGUMENTS...` to its end.
    int run(std::vector<std::string> arguments, std::string* output = nullptr,
            const std::string& input = {}) {
        arguments.insert(arguments.begin(), {ProgramPath(), "--batch", "--dir", m_dir});
        std::string said;
        int status = RunTool(arguments, m_dir, &said, input);
        if (output)
            *output = said;
        return status;
    }
    // Starts `nollex --batch --dir DIR send` without waiting for it.
    pid_t startSend() {
        pid_t pid = fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string program = ProgramPath();
            execl(program.c_str(), program.c_str(), "--batch", "--dir", m_dir.c_str(), "send",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    std::string list(const std::string& mailbox) {
        std::string output;
        EXPECT_EQ(run({"list", mailbox}, &output), 0) << output;
        return output;
    }
    // The status character of the listed message whose line holds `text`.
    static char StatusOf(const std::string& listing, const std::string& text) {
        std::size_t line = listing.find(text);
        if (line == std::string::npos)
            return '\0';
        std::size_t start = listing.rfind('\n', line);
        start = start == std::string::npos ? 0 : start + 1;
        return listing[start];
    }

    std::string m_dir;
};

TEST_F(SendProgram, ComposeThenSendReachesTheServer) {
    if (!SmtpPeer::available())
        GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed";
    SmtpPeer peer;
    ASSERT_TRUE(peer.start()) << peer.log();
    configure(peer.port());
    WriteWholeFile(m_dir + "report.pdf", std::string("%PDF-1.4\n\x01\x02\x03 binary", 20));
    std::string output;
    ASSERT_EQ(
        run({"compose", "--to", "bob@example.org", "--cc", "carol@example.org", "--bcc",
             "dave@example.org", "--subject", "Quarterly report", "--attach", m_dir + "report.pdf"},
            &output, "Here it is.\n.\nBye.\n"),
        0)
        << output;
    EXPECT_EQ(StatusOf(list("Out"), "Quarterly report"), 'Q');

    ASSERT_EQ(run({"send"}, &output), 0) << output;
    EXPECT_NE(output.find("1 of 1 message(s) sent."), std::string::npos) << output;
    ASSERT_TRUE(peer.waitForMessages(1));
    ReceivedMessage received = peer.messages().at(0);
    EXPECT_EQ(received.mailFrom, "me@example.org");
    EXPECT_EQ(received.rcptTo, (std::vector<std::string>{"dave@example.org", "bob@example.org",
                                                         "carol@example.org"}));
    DecodedMessage decoded = DecodeMessage(received.bytes);
    EXPECT_EQ(decoded.header("Subject"), "Quarterly report");
    ASSERT_EQ(decoded.parts.size(), 2u);
    EXPECT_EQ(decoded.parts[0].bytes, "Here it is.\r\n.\r\nBye.\r\n");
    EXPECT_EQ(decoded.parts[1].filename, "report.pdf");
    EXPECT_TRUE(decoded.parts[1].bytes == ReadWholeFile(m_dir + "report.pdf"));

    // Nothing is left to send; the sent message is in the Trash.
    ASSERT_EQ(run({"send"}, &output), 0) << output;
    EXPECT_NE(output.find("No queued message is due."), std::string::npos) << output;
    EXPECT_EQ(StatusOf(list("Trash"), "Quarterly report"), 'S');
}

TEST_F(SendProgram, ExitStatusSaysWhetherEverythingWent) {
    if (!SmtpPeer::available())
        GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed";
    SmtpPeer peer;
    ASSERT_TRUE(peer.start({.refuse = {"nobody@example.org"}})) << peer.log();
    configure(peer.port());
    ASSERT_EQ(run({"compose", "--to", "nobody@example.org", "--subject", "x"}, nullptr, "x\n"), 0);
    ASSERT_EQ(run({"compose", "--to", "bob@example.org", "--subject", "y"}, nullptr, "y\n"), 0);
    std::string output;
    EXPECT_EQ(run({"send"}, &output), 1);
    EXPECT_NE(output.find("1 of 2 message(s) sent."), std::string::npos) << output;
    EXPECT_NE(output.find("nobody@example.org"), std::string::npos) << output;

    // Usage errors.
    EXPECT_EQ(run({"compose", "--subject", "no recipient"}, nullptr, "x\n"), 2);
    EXPECT_EQ(run({"compose", "--to", "a@b", "--attach", m_dir + "missing"}, nullptr, "x\n"), 1);
}

TEST_F(SendProgram, KilledAtAnyMomentTheMessageIsNeverLost) {
    struct Moment {
        const char* what;
        const char* marker;   // what the server has received when the kill comes
        bool serverAccepted;  // the server said 250 to the end of data
    } moments[] = {
        {"after RCPT", "RCPT TO:<bob@example.org>\r\n", false},
        {"after the end of data before the reply", "\r\n.\r\n", false},
        {"after the server accepted it", "QUIT\r\n", true},
    };
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.what);
        // A mail directory of its own: one queued message each time.
        RemoveTree(m_dir);
        m_dir = MakeTempDirectory("nollex-send-program");
        FakeServer fake;
        fake.server("220 ready\r\n")
            .expectClient("EHLO " + std::string(host) + "\r\n")
            .server("250 hello\r\n")
            .expectClient("RSET\r\n")
            .server("250 ok\r\n")
            .expectClient("MAIL FROM:<me@example.org>\r\n")
            .server("250 ok\r\n")
            .expectClient("RCPT TO:<bob@example.org>\r\n");
        if (moment.marker != std::string("RCPT TO:<bob@example.org>\r\n")) {
            fake.server("250 ok\r\n")
                .expectClient("DATA\r\n")
                .server("354 go on\r\n")
                .readUntil(".\r\n");
            if (moment.serverAccepted)
                fake.server("250 accepted\r\n").expectClient("QUIT\r\n");
        }
        fake.stall(20000);
        configure(fake.port());
        fake.start();
        ASSERT_EQ(run({"compose", "--to", "bob@example.org", "--subject", moment.what}, nullptr,
                      "body\n"),
                  0);
        pid_t pid = startSend();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fake.received().find(moment.marker) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_NE(fake.received().find(moment.marker), std::string::npos) << fake.received();
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        (void)fake.finish();

        const std::string out = list("Out");
        const std::string trash = list("Trash");
        if (moment.serverAccepted) {
            // Accepted: marked sent and moved before QUIT went out.
            EXPECT_EQ(StatusOf(out, moment.what), '\0') << out;
            EXPECT_EQ(StatusOf(trash, moment.what), 'S') << trash;
        } else {
            // Not accepted: still queued in Out, for the next send.
            EXPECT_EQ(StatusOf(out, moment.what), 'Q') << out;
        }
    }
}

}  // namespace
}  // namespace nollex::test
