// links: nollex_core
// The console front end's password prompt on a pseudo-terminal: the prompt
// is shown, the answer is read with echo off, and the terminal is put back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/console_prompts.h"
#include "support/test_env.h"

namespace nollex {
namespace {

PasswordPrompt Prompt() {
    PasswordPrompt prompt;
    prompt.title = "Enter Password";
    prompt.prompt = "Please enter the password for";
    prompt.account = "alice@mail.example";
    return prompt;
}

std::string Drain(int fd) {
    std::string out;
    char buffer[512];
    while (true) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval wait{0, 200000};
        if (select(fd + 1, &set, nullptr, nullptr, &wait) <= 0)
            break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

class ConsolePromptTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        ::close(master);
        ::close(slave);
    }
    test::TestEnvironment env;
    int master = -1, slave = -1;
};

TEST_F(ConsolePromptTest, ReadsTheAnswerWithEchoOffAndRestoresTheTerminal) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    // The answer is typed before the prompt reads it; with echo off (set with
    // TCSAFLUSH, which would drop it) it must come after the prompt is up,
    // so type it from a child a moment later.
    pid_t child = fork();
    if (child == 0) {
        usleep(200000);
        const char typed[] = "s3cret pass\n";
        (void)!::write(master, typed, sizeof typed - 1);
        _exit(0);
    }
    std::optional<std::string> answer = ReadPasswordFrom(slave, Prompt());
    waitpid(child, nullptr, 0);
    EXPECT_EQ(answer, std::optional<std::string>("s3cret pass"));
    std::string shown = Drain(master);
    EXPECT_NE(shown.find("Please enter the password for alice@mail.example"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Password: "), std::string::npos);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;  // never echoed
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(ConsolePromptTest, EndOfInputIsACancel) {
    ::close(master);
    master = -1;
    EXPECT_EQ(ReadPasswordFrom(slave, Prompt()), std::nullopt);
    master = ::open("/dev/null", O_RDONLY);
}

TEST(ConsolePrompt, WithoutATerminalItFailsCleanlyWithAMessage) {
    // A child in a new session has no controlling terminal.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        dup2(pipeFds[1], 2);
        std::optional<std::string> answer = ReadPasswordFromTerminal(Prompt());
        _exit(answer ? 1 : 0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    std::string message = Drain(pipeFds[0]);
    ::close(pipeFds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(message, "There is no terminal to read the password from.\n");
}

}  // namespace
}  // namespace nollex
