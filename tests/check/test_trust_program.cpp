// links: nollex_core
// `nollex --batch trust-certificate HOST:PORT` and the batch check that
// needs it, as a user runs them: the real program, the answer on standard
// input, against a private Dovecot whose certificate no authority here
// vouches for, over implicit TLS and over STLS.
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
#include "support/test_ca.h"

namespace nollex::test {
namespace {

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

class TrustProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DovecotServer::available())
            GTEST_SKIP() << "needs root and dovecot-pop3d";
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << ProgramPath();
        char pattern[] = "/tmp/nollex-trust-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = std::string(pattern) + "/";
        certificate = ca.issue(selfSigned());
        DovecotOptions options;
        options.certFile = certificate.certFile;
        options.keyFile = certificate.keyFile;
        ASSERT_TRUE(dovecot.start(options)) << dovecot.log();
    }
    void TearDown() override {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    static CertificateOptions selfSigned() {
        CertificateOptions options;
        options.selfSigned = true;
        return options;
    }

    // Runs the program in a session of its own with `input` on standard input.
    ProgramRun run(const std::vector<std::string>& arguments, const std::string& input = "") {
        WriteAll(dir + "input.txt", input);
        const std::string outputFile = dir + "output.txt";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            int in = ::open((dir + "input.txt").c_str(), O_RDONLY);
            int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("NOLLEX_NO_SECRET_SERVICE", "1", 1);
            ::unsetenv("NOLLEX");
            ::unsetenv("DISPLAY");
            std::vector<std::string> words = {ProgramPath(), "--batch", "--dir", dir};
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ProgramRun result;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.output = ReadAll(outputFile);
        return result;
    }
    ProgramRun trust(int port, const std::string& answer) {
        return run({"trust-certificate", "127.0.0.1:" + std::to_string(port)}, answer);
    }
    void configure(const std::string& security, int port) {
        WriteAll(dir + "NOLLEX.INI", "[Configurations]\r\nPOPAccount=" + dovecot.account() +
                                         "\r\nPOPPort=" + std::to_string(port) +
                                         "\r\nPOPSecurity=" + security +
                                         "\r\n[Switches]\r\nSavePassword=1\r\n"
                                         "AllowPlainTextPasswords=0\r\n"
                                         "[Miscellaneous]\r\nNetworkTimeout=5\r\n");
        WriteAll(dir + "SECRETS.DAT", "SavePasswordText=c2VjcmV0\r\n", 0600);  // "secret"
    }
    std::string pins() { return ReadAll(dir + "tlstrust.pce"); }

    TestCa ca;
    TestCa::Issued certificate;
    DovecotServer dovecot;
    std::string dir;
};

TEST_F(TrustProgram, ShowsTheCertificateAndPinsItOnlyOnYes) {
    TrustOnly trustOnly(ca.caFile());
    for (const int port : {dovecot.tlsPort(), dovecot.port()}) {
        SCOPED_TRACE(port == dovecot.port() ? "STLS" : "implicit TLS");
        const std::string endpoint = "127.0.0.1:" + std::to_string(port);
        for (const char* no : {"n\n", "", "yes please\n"}) {
            ProgramRun refused = trust(port, no);
            EXPECT_EQ(refused.status, 1) << refused.output;
            EXPECT_NE(refused.output.find("The certificate of " + endpoint), std::string::npos)
                << refused.output;
            EXPECT_NE(refused.output.find("SHA-256 fingerprint: " + certificate.fingerprint),
                      std::string::npos)
                << refused.output;
            EXPECT_NE(refused.output.find("Subject: "), std::string::npos);
            EXPECT_NE(refused.output.find("Valid from "), std::string::npos);
            EXPECT_NE(refused.output.find("self-signed"), std::string::npos);
            EXPECT_NE(refused.output.find("Not trusted."), std::string::npos);
            EXPECT_EQ(pins().find(endpoint), std::string::npos);
        }
        ProgramRun accepted = trust(port, "Y\n");
        EXPECT_EQ(accepted.status, 0) << accepted.output;
        EXPECT_NE(accepted.output.find("Trusted: " + certificate.fingerprint +
                                       " is remembered for " + endpoint),
                  std::string::npos)
            << accepted.output;
        EXPECT_NE(pins().find(endpoint + " " + certificate.fingerprint + "\r\n"), std::string::npos)
            << pins();
        ProgramRun again = trust(port, "");
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_NE(again.output.find("You trust this certificate already."), std::string::npos)
            << again.output;
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir + "tlstrust.pce").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TrustProgram, ABatchCheckNamesTheReasonAndTheCommandAndWorksOnceTrusted) {
    TrustOnly trustOnly(ca.caFile());
    dovecot.deliver("From: a@example.com\r\nSubject: over TLS\r\n\r\nbody\r\n");
    configure("3", dovecot.tlsPort());
    const std::string endpoint = "127.0.0.1:" + std::to_string(dovecot.tlsPort());
    ProgramRun refused = run({"check"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("self-signed"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("nollex --batch trust-certificate " + endpoint),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(dovecot.messageCount(), 1u);
    EXPECT_EQ(pins(), "");

    ASSERT_EQ(trust(dovecot.tlsPort(), "y\n").status, 0);
    ProgramRun checked = run({"check"});
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(dovecot.messageCount(), 0u);
    EXPECT_NE(ReadAll(dir + "In.MBX").find("Subject: over TLS"), std::string::npos);
    EXPECT_EQ(checked.output.find("secret"), std::string::npos) << checked.output;
}

TEST_F(TrustProgram, RefusesWhatIsNoHostAndPort) {
    for (const char* bad : {"127.0.0.1", "127.0.0.1:", ":995", "127.0.0.1:0", "127.0.0.1:65536",
                            "127.0.0.1:99x", "::1:995", "[::1:995"}) {
        ProgramRun result = run({"trust-certificate", bad});
        EXPECT_EQ(result.status, 2) << bad << ": " << result.output;
        EXPECT_NE(result.output.find("is not HOST:PORT"), std::string::npos) << result.output;
    }
}

}  // namespace
}  // namespace nollex::test
