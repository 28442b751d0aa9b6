// links: nollex_core
// `nollex --batch check` as a user runs it: the real program, no terminal,
// the password from the credential store, against a private Dovecot on
// 127.0.0.1, or a scripted server for the replies Dovecot never gives. The
// exit status says whether the check worked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dovecot.h"
#include "support/fake_server.h"

namespace nollex::test {
namespace {

// The program of the same build: the tests live in <build>/tests.
std::string ProgramPath() {
    if (const char* built = std::getenv("NOLLEX_BINARY_DIR"))
        return std::string(built) + "/src/app/nollex";
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string() +
           "/src/app/nollex";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs the program in a session of its own (no controlling terminal),
// standard input from /dev/null, the Secret Service left out.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& outputFile) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("NOLLEX_NO_SECRET_SERVICE", "1", 1);
        ::unsetenv("NOLLEX");
        ::unsetenv("DISPLAY");
        std::vector<char*> argv;
        std::string program = ProgramPath();
        argv.push_back(program.data());
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    // The check times out on its own after NetworkTimeout seconds.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.output = ReadAll(outputFile);
    return run;
}

class BatchCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DovecotServer::available())
            GTEST_SKIP() << "needs root and dovecot-pop3d";
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << ProgramPath();
        char pattern[] = "/tmp/nollex-batch-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = std::string(pattern) + "/";
        ASSERT_TRUE(dovecot.start()) << dovecot.log();
    }
    void TearDown() override {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    // The settings of a user who saved the password `saved` (base64).
    void configure(const std::string& saved) {
        WriteAll(dir + "NOLLEX.INI", "[Configurations]\r\nPOPAccount=" + dovecot.account() +
                                         "\r\nPOPPort=" + std::to_string(dovecot.port()) +
                                         "\r\n[Switches]\r\nSavePassword=1\r\n"
                                         "[Miscellaneous]\r\nNetworkTimeout=5\r\n");
        WriteAll(dir + "SECRETS.DAT", "SavePasswordText=" + saved + "\r\n", 0600);
    }

    ProgramRun check() {
        return RunProgram({"--batch", "--dir", dir, "check"}, dir + "output.txt");
    }

    DovecotServer dovecot;
    std::string dir;
};

TEST_F(BatchCheck, FetchesWithTheSavedPasswordAndSaysSoInItsStatus) {
    dovecot.deliver("From: a@example.com\r\nSubject: batch one\r\n\r\nfirst body\r\n");
    dovecot.deliver("From: b@example.com\r\nSubject: batch two\r\n\r\nsecond body\r\n");
    configure("c2VjcmV0");  // "secret"
    ProgramRun run = check();
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string in = ReadAll(dir + "In.MBX");
    EXPECT_NE(in.find("Subject: batch one\r\n\r\nfirst body\r\n"), std::string::npos) << in;
    EXPECT_NE(in.find("Subject: batch two\r\n\r\nsecond body\r\n"), std::string::npos) << in;
    EXPECT_TRUE(std::filesystem::exists(dir + "In.toc"));
    EXPECT_EQ(dovecot.messageCount(), 0u);
    // The password never shows on the console.
    EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;

    // Nothing new: still a successful check.
    run = check();
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(BatchCheck, ARefusedLoginFailsAndLeavesTheMailOnTheServer) {
    dovecot.deliver("From: a@example.com\r\nSubject: kept\r\n\r\nbody\r\n");
    configure("d3Jvbmc=");  // "wrong"
    ProgramRun run = check();
    EXPECT_NE(run.status, 0) << run.output;
    // Dovecot offers AUTH PLAIN; its response is never shown.
    EXPECT_NE(run.output.find("AUTH PLAIN\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("wrong"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("AGFsaWNlAHdyb25n"), std::string::npos) << run.output;
    EXPECT_EQ(dovecot.messageCount(), 1u);
    EXPECT_EQ(ReadAll(dir + "In.MBX").find("Subject: kept"), std::string::npos);
}

// The exit statuses of `nollex --batch check` against a scripted server:
// 0 when everything was done, 1 when the check failed, 3 when mail was
// stored but the server did not confirm that it deleted it.
struct StatusCase {
    const char* name;
    const char* passReply;
    const char* deleReply;  // nullptr: the server closes instead of answering
    bool quitAnswered;
    int status;
};

class BatchCheckStatus : public ::testing::TestWithParam<StatusCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << ProgramPath();
        char pattern[] = "/tmp/nollex-status-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = std::string(pattern) + "/";
    }
    void TearDown() override {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    std::string dir;
};

TEST_P(BatchCheckStatus, SaysWhatBecameOfTheMail) {
    const StatusCase& c = GetParam();
    const std::string message = "From: a@example.com\r\nSubject: status\r\n\r\nbody\r\n";
    const std::string size = std::to_string(message.size());
    FakeServer fake;
    fake.server("+OK ready\r\n")
        .expectClient("CAPA\r\n")
        .server("-ERR unknown command\r\n")
        .expectClient("USER alice\r\n")
        .server("+OK\r\n")
        .expectClient("PASS secret\r\n")
        .server(std::string(c.passReply) + "\r\n");
    if (c.passReply[0] == '+') {
        fake.expectClient("STAT\r\n")
            .server("+OK 1 " + size + "\r\n")
            .expectClient("UIDL\r\n")
            .server("+OK\r\n1 only\r\n.\r\n")
            .expectClient("LIST\r\n")
            .server("+OK\r\n1 " + size + "\r\n.\r\n")
            .expectClient("RETR 1\r\n")
            .server("+OK\r\n" + message + ".\r\n")
            .expectClient("DELE 1\r\n");
        if (!c.deleReply) {
            fake.closeEarly();
        } else {
            fake.server(std::string(c.deleReply) + "\r\n").expectClient("QUIT\r\n");
            if (c.quitAnswered) {
                fake.server("+OK\r\n");
            } else {
                fake.closeEarly();
            }
        }
    } else {
        fake.expectClient("QUIT\r\n").server("+OK\r\n");
    }
    fake.start();
    WriteAll(dir + "NOLLEX.INI", "[Configurations]\r\nPOPAccount=alice@127.0.0.1\r\nPOPPort=" +
                                     std::to_string(fake.port()) +
                                     "\r\n[Switches]\r\nSavePassword=1\r\n"
                                     "[Miscellaneous]\r\nNetworkTimeout=5\r\n");
    WriteAll(dir + "SECRETS.DAT", "SavePasswordText=c2VjcmV0\r\n", 0600);  // "secret"
    ProgramRun run = RunProgram({"--batch", "--dir", dir, "check"}, dir + "output.txt");
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    EXPECT_EQ(run.status, c.status) << run.output;
    if (c.status != 1) {
        EXPECT_NE(ReadAll(dir + "In.MBX").find("Subject: status"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchCheckStatus,
                         ::testing::Values(StatusCase{"Done", "+OK", "+OK", true, 0},
                                           StatusCase{"LoginRefused", "-ERR [AUTH] no", nullptr,
                                                      false, 1},
                                           StatusCase{"DeleRefused", "+OK", "-ERR locked", true, 3},
                                           StatusCase{"ClosedDuringDele", "+OK", nullptr, false, 3},
                                           StatusCase{"QuitUnanswered", "+OK", "+OK", false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nollex::test
