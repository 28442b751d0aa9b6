#pragma once
// Debian's finger daemon (in.fingerd, which runs the finger program) served
// on a free loopback port through socat, one in.fingerd per connection, for
// as long as the object lives. `available()` is false when either program is
// missing, so a test can say why it cannot run.

#include <sys/types.h>
#include <string>

namespace nollex::test {

class FingerDaemon {
public:
    FingerDaemon();
    ~FingerDaemon();
    FingerDaemon(const FingerDaemon&) = delete;
    FingerDaemon& operator=(const FingerDaemon&) = delete;

    [[nodiscard]] bool available() const { return m_ready; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const std::string& problem() const { return m_problem; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_ready = false;
    std::string m_problem;
};

}  // namespace nollex::test
