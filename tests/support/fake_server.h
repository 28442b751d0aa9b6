#pragma once
// A scripted server for protocol tests: a listener on 127.0.0.1 (port 0, so
// tests run in parallel) whose thread accepts one client and plays a script
// of server replies and expected client lines. It can close early, stall,
// and send whatever bytes a test gives it (LF-only lines, over-long lines).
//
//   FakeServer fake;
//   fake.server("200 ready\r\n").expectClient("user alice\r\n").server("200 ok\r\n");
//   fake.start();
//   ... run the client against fake.port() ...
//   EXPECT_TRUE(fake.finish());   // every step played, every line as expected

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nollex::test {

class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    [[nodiscard]] int port() const { return m_port; }

    // The script, built before start().
    FakeServer& server(std::string bytes);       // send these bytes
    FakeServer& expectClient(std::string line);  // the client's next line, LF included
    // Reads the client's lines up to and including one equal to `line`
    // (the end of an SMTP message: ".\r\n"), whatever they are.
    FakeServer& readUntil(std::string line);
    FakeServer& closeEarly();             // close the connection now
    FakeServer& stall(int milliseconds);  // say nothing for this long (or until the client closes)
    void start();

    // Waits (at most 10 s) until the script ended and the client closed;
    // true when every expected line came as written.
    [[nodiscard]] bool finish();
    [[nodiscard]] std::vector<std::string> mismatches() const;
    [[nodiscard]] std::string received() const;  // every byte the client sent
    [[nodiscard]] bool accepted() const { return m_accepted; }

private:
    struct Step {
        enum class Kind { Send, Expect, ReadUntil, Close, Stall } kind;
        std::string text;
        int milliseconds = 0;
    };

    void run();
    bool readLine(int fd, std::string& line, int timeoutMilliseconds);
    void note(const std::string& mismatch);
    // Records what the client sends until it closes or the time is up.
    void recordUntilClosed(int client, int milliseconds);

    int m_listener = -1;
    int m_port = 0;
    std::vector<Step> m_script;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_accepted{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_mismatches;
    std::string m_received;
    std::string m_unread;  // client bytes past the last line read
};

}  // namespace nollex::test
