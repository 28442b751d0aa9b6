/*
 * Runs a Python SMTP server as a child process and reads back what it received, and decodes
 * messages with a second Python script. start launches the server and learns its ports from its
 * standard output; after that the two sides share only files under the temporary directory: mail/
 * for messages, auth.log and peer.log. waitForMessages and messages depend on the directory that
 * start creates. RunTool is the general way to run a program to its end and collect its output,
 * and DecodeMessage builds on it.
 */
#include "support/smtp_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_env.h"

namespace nollex::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// NOLLEX_SOURCE_DIR takes precedence; otherwise the scripts are looked for beside this source
// file, at the path the compiler saw.
std::string SupportFile(const std::string& name) {
    if (const char* source = std::getenv("NOLLEX_SOURCE_DIR"))
        return std::string(source) + "/tests/support/" + name;
    return std::filesystem::path(__FILE__).parent_path().string() + "/" + name;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Empty fields are kept, so positions stay fixed: "PART\t1\t\tx" gives four fields, the third
// empty. Even an empty line yields one field, which is why DecodeMessage can read fields[0]
// unchecked.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    return fields;
}

}  // namespace

SmtpPeer::SmtpPeer() : m_dir(MakeTempDirectory("nollex-smtp")) {}

SmtpPeer::~SmtpPeer() {
    // The server must be gone before its directory is removed, or it could still be writing there.
    stop();
    RemoveTree(m_dir);
}

bool SmtpPeer::available() {
    return access(kPython, X_OK) == 0 &&
           std::filesystem::exists("/usr/lib/python3/dist-packages/aiosmtpd/smtp.py");
}

bool SmtpPeer::start(const SmtpPeerOptions& options) {
    std::filesystem::create_directories(m_dir + "mail");
    int input[2], output[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends; with its own copy of
    // the stdin write end it would never see end of input. The dup2 copies on 0, 1 and 2 do not
    // carry the flag.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> arguments{kPython, SupportFile("smtp_peer.py"), m_dir + "mail",
                                       "--size", std::to_string(options.sizeLimit)};
    for (const std::string& address : options.refuse) {
        arguments.push_back("--refuse");
        arguments.push_back(address);
    }
    if (!options.certFile.empty()) {
        arguments.insert(arguments.end(), {"--tls", options.certFile, options.keyFile});
        if (options.requireTls)
            arguments.push_back("--require-tls");
    }
    if (!options.authUser.empty()) {
        arguments.insert(arguments.end(), {"--auth", options.authUser, options.authPassword,
                                           "--mechanisms", options.mechanisms});
        if (options.authRequired)
            arguments.push_back("--auth-required");
    }
    // With a certificate the server announces a second, TLS port. Waiting for whole lines also
    // avoids parsing a port number cut in half by a read.
    const std::size_t linesWanted = options.certFile.empty() ? 1 : 2;
    const std::string logPath = m_dir + "peer.log";
    m_pid = fork();
    if (m_pid == 0) {
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(input[0], 0);
        dup2(output[1], 1);
        dup2(log, 2);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process.
        _exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    m_stdin = input[1];
    // The first line says the port once the server listens.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto lines = [&] {
        return static_cast<std::size_t>(std::count(said.begin(), said.end(), '\n'));
    };
    while (lines() < linesWanted && std::chrono::steady_clock::now() < deadline) {
        // The short poll lets the loop check its deadline while the server is silent.
        pollfd ready{output[0], POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0)
            continue;
        char buffer[256];
        ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    if (said.rfind("PORT ", 0) != 0)
        return false;
    // "PORT 2525\nTLSPORT 2526\n" gives 2525 from offset 5 and 2526 from 8 characters past the
    // start of "TLSPORT ".
    m_port = std::atoi(said.c_str() + 5);
    if (linesWanted == 2) {
        std::size_t second = said.find("TLSPORT ");
        if (second == std::string::npos)
            return false;
        m_tlsPort = std::atoi(said.c_str() + second + 8);
    }
    return m_port > 0;
}

void SmtpPeer::stop() {
    if (m_stdin >= 0) {
        ::close(m_stdin);
        // Resetting both members makes a second stop harmless, as when the destructor follows an
        // explicit call, and keeps a signal from going to a reused process number.
        m_stdin = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Collects the child so that it does not remain as a zombie; this waits until the server
        // has really exited.
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

std::string SmtpPeer::authLog() const {
    return ReadWholeFile(m_dir + "auth.log");
}

std::string SmtpPeer::log() const {
    return ReadWholeFile(m_dir + "peer.log");
}

// Polls for .env files, the same files messages() goes by, and returns true once there are at
// least count. The look comes before the deadline check, so files already there are always
// noticed.
bool SmtpPeer::waitForMessages(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::size_t complete = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir + "mail")) {
            if (entry.path().extension() == ".env")
                ++complete;
        }
        if (complete >= count)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<ReceivedMessage> SmtpPeer::messages() const {
    std::vector<ReceivedMessage> received;
    // Messages are numbered from 0001 without gaps; the first missing .env file ends the list.
    for (int n = 1;; ++n) {
        char base[16];
        std::snprintf(base, sizeof base, "%04d", n);
        const std::string path = m_dir + "mail/" + base;
        if (!std::filesystem::exists(path + ".env"))
            break;
        ReceivedMessage message;
        for (const std::string& line : Lines(ReadWholeFile(path + ".env"))) {
            if (line.rfind("MAIL ", 0) == 0)
                message.mailFrom = line.substr(5);
            else if (line.rfind("RCPT ", 0) == 0)
                message.rcptTo.push_back(line.substr(5));
            else if (line.rfind("OPTION ", 0) == 0)
                message.mailOptions.push_back(line.substr(7));
        }
        message.bytes = ReadWholeFile(path + ".eml");
        received.push_back(std::move(message));
    }
    return received;
}

// The name must match exactly, including case, and the first of several wins. An absent header and
// an empty one both give an empty string.
std::string DecodedMessage::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name)
            return value;
    }
    return {};
}

// Returns the program's exit status, 126 if the child could not be set up, 127 if the program
// could not be run, and -1 if fork or waitpid failed or a signal ended it. The directory should be
// an absolute path, because the child opens paths built from it after changing into it. There is
// no time limit.
int RunTool(const std::vector<std::string>& arguments, const std::string& directory,
            std::string* output, const std::string& input) {
    const std::string outputPath = directory + "/.tool-output";
    const std::string inputPath = directory + "/.tool-input";
    if (!input.empty())
        WriteWholeFile(inputPath, input);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Without input the program reads end of file at once instead of the test's own standard
        // input.
        const int in = ::open(input.empty() ? "/dev/null" : inputPath.c_str(), O_RDONLY);
        if (out < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        // Standard output and errors go to one file rather than a pipe, so a long output cannot
        // block the program while the parent sits in waitpid.
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    if (output)
        *output = ReadWholeFile(outputPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DecodedMessage DecodeMessage(const std::string& bytes) {
    DecodedMessage decoded;
    const std::string dir = MakeTempDirectory("nollex-decode");
    WriteWholeFile(dir + "message.eml", bytes);
    std::string output;
    int status =
        RunTool({kPython, SupportFile("mime_report.py"), dir + "message.eml", dir}, dir, &output);
    if (status == 0) {
        decoded.ok = true;
        for (const std::string& line : Lines(output)) {
            std::vector<std::string> fields = Fields(line);
            // The length checks guard the indexes below; a line with too few fields or an unknown
            // first word is ignored.
            if (fields[0] == "HEADER" && fields.size() >= 3) {
                decoded.headers.emplace_back(fields[1], fields[2]);
            } else if (fields[0] == "RAWHEADER" && fields.size() >= 2) {
                decoded.headerNames.push_back(fields[1]);
            } else if (fields[0] == "DEFECT" && fields.size() >= 2) {
                decoded.defects.push_back(fields[1]);
            } else if (fields[0] == "PART" && fields.size() >= 7) {
                DecodedPart part;
                part.contentType = fields[2];
                part.transferEncoding = fields[3];
                part.filename = fields[4];
                part.charset = fields[5];
                // The report gives the part's content as a file path, so it is read now, before
                // RemoveTree deletes the temporary directory.
                part.bytes = ReadWholeFile(fields[6]);
                decoded.parts.push_back(std::move(part));
            }
        }
    } else {
        // A failed script shows up as a defect holding its output, so a test can print the reason.
        decoded.defects.push_back("mime_report.py failed: " + output);
    }
    RemoveTree(dir);
    return decoded;
}

}  // namespace nollex::test
