#pragma once
// A small Ph (CSO name server) for the look-up tests, written from the
// protocol: a client sends command lines; each reply is a run of numbered
// lines "CODE:TEXT", where a multi-line answer's lines begin with "-" and
// carry the entry number ("-200:1:        name: Ann Example"), 1xx lines are
// informational and the first other line ends the reply. It answers
// "query" (alias "ph") over a directory of entries, "status" and "quit";
// any other command gets "598:WORD:Unknown command.".
//
// It listens on 127.0.0.1 (port 0), serves one client after another on its
// own thread, and records every line it was sent.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nollex::test {

class PhServer {
public:
    using Entry = std::vector<std::pair<std::string, std::string>>;  // field, value, in order

    explicit PhServer(std::vector<Entry> directory);
    ~PhServer();
    PhServer(const PhServer&) = delete;
    PhServer& operator=(const PhServer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    // Faults a real server would not make: say nothing after a query until
    // the client goes, or end every line with LF alone.
    void stallOnQuery() { m_stall = true; }
    void lfOnly() { m_lfOnly = true; }

    [[nodiscard]] std::vector<std::string> received() const;

private:
    void run();
    void serve(int client);
    std::string answer(const std::string& line, bool& close);

    int m_listener = -1;
    int m_port = 0;
    std::vector<Entry> m_directory;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_stall{false};
    std::atomic<bool> m_lfOnly{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
};

}  // namespace nollex::test
