#pragma once
// A scripted server in the test's own process: the same script as
// FakeServer (server replies, expected client lines, an early close, a
// stall), played through a ByteStream behind the Connection instead of a
// TCP listener and a thread. A workflow is handed a ScriptedTransport, whose
// connections open onto the dialogue.
//
//   ScriptedDialogue server;
//   ScriptedTransport transport(server);
//   server.server("+OK ready\r\n").expectClient("USER alice\r\n").server("+OK\r\n");
//   ... run the workflow with `transport` ...
//   EXPECT_TRUE(server.finish());   // every step played, every line as expected
//
// A server reply becomes readable once every client line expected before it
// has arrived; after a mismatch the server says nothing more, so the client
// runs into its time-out as it would against a real one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/byte_stream.h"
#include "net/transport.h"

namespace nollex::test {

class ScriptedDialogue {
public:
    ScriptedDialogue& server(std::string bytes);
    ScriptedDialogue& expectClient(std::string line);
    ScriptedDialogue& closeEarly();
    ScriptedDialogue& stall(int milliseconds);
    // Runs `action` when the script gets there (in the client's own process:
    // a test can change the files under a running check).
    ScriptedDialogue& then(std::function<void()> action);
    // Replies come in reads of at most this many bytes (0: whole).
    ScriptedDialogue& trickle(std::size_t bytesPerRead, int millisecondsBetween);
    void start() {}  // the script plays as the client talks; kept for FakeServer's shape

    // True when every step was played and every expected line came as written.
    [[nodiscard]] bool finish();
    [[nodiscard]] std::vector<std::string> mismatches() const { return m_mismatches; }
    [[nodiscard]] std::string received() const { return m_received; }
    [[nodiscard]] bool accepted() const { return m_connections > 0; }
    [[nodiscard]] int connections() const { return m_connections; }
    [[nodiscard]] bool clientClosed() const { return m_clientClosed; }
    // A port number for the settings; the transport never looks at it.
    [[nodiscard]] int port() const { return 110; }

    // The stream of one connection.
    [[nodiscard]] std::unique_ptr<ByteStream> openStream();

private:
    friend class DialogueStream;
    struct Step {
        enum class Kind { Send, Expect, Close, Stall, Action } kind;
        std::string text;
        int milliseconds = 0;
        std::function<void()> action{};
    };

    // Plays the steps that can be played now.
    void advance();
    StreamResult read(char* into, std::size_t size);
    StreamResult write(const char* from, std::size_t size);
    StreamResult wait(StreamDirection direction, int milliseconds);

    std::vector<Step> m_script;
    std::size_t m_next = 0;
    std::string m_pending;      // sent by the server, not yet read
    std::string m_clientBytes;  // written by the client, not yet matched
    std::string m_received;     // everything the client wrote
    std::vector<std::string> m_mismatches;
    bool m_serverClosed = false;
    bool m_stopped = false;  // a mismatch: the server plays nothing more
    bool m_clientClosed = false;
    std::int64_t m_stallUntil = 0;
    std::size_t m_trickleBytes = 0;
    int m_trickleMilliseconds = 0;
    std::int64_t m_nextTrickle = 0;
    int m_connections = 0;
};

// Connections onto a ScriptedDialogue; `use` points later connections at
// another one (a second check against a second server).
class ScriptedTransport final : public Transport {
public:
    explicit ScriptedTransport(ScriptedDialogue& dialogue) : m_dialogue(&dialogue) {}
    ~ScriptedTransport() override;
    void use(ScriptedDialogue& dialogue) { m_dialogue = &dialogue; }
    // Refuses to make a connection (offline), as the configured kind may.
    void refuseConnections(bool refuse) { m_refuse = refuse; }

protected:
    std::unique_ptr<Connection> makeConnection(std::size_t bufferSize) override;

private:
    ScriptedDialogue* m_dialogue;
    bool m_refuse = false;
};

}  // namespace nollex::test
