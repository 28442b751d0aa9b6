// links: nollex_core
// `nollex --batch check` as a user runs it: the real program, no terminal,
// the password from the credential store, against a private Dovecot on
// 127.0.0.1. The exit status says whether the check worked.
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
    EXPECT_NE(run.output.find("PASS <shhhh!  Don't tell anyone.>"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("wrong"), std::string::npos) << run.output;
    EXPECT_EQ(dovecot.messageCount(), 1u);
    EXPECT_EQ(ReadAll(dir + "In.MBX").find("Subject: kept"), std::string::npos);
}

}  // namespace
}  // namespace nollex::test
