/*
 * Plays a scripted server conversation on the client's own calls, with no thread or socket.
 * Builder methods queue steps, and a connection's reads, writes and waits run advance, which plays
 * steps until it meets a missing client line, a running stall, a mismatch or a close. Bytes the
 * script sends collect in m_pending until read; bytes the client writes collect in m_clientBytes
 * until an expected line consumes them. Streams and connections hold only a reference, so the
 * dialogue must outlive them, and its script position, unread bytes and closed state carry over to
 * a later connection.
 */
#include "support/scripted_dialogue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace nollex::test {

namespace {

std::int64_t NowMs() {
    // Stall and trickle deadlines are measured on the steady clock, so a change of system time
    // cannot shorten or stretch them.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

class DialogueStream final : public ByteStream {
public:
    explicit DialogueStream(ScriptedDialogue& dialogue) : m_dialogue(dialogue) {}
    StreamResult read(char* into, std::size_t size) override {
        // After close, read and write return a default StreamResult without touching the script;
        // wait still reaches the dialogue.
        return m_open ? m_dialogue.read(into, size) : StreamResult{};
    }
    StreamResult write(const char* from, std::size_t size) override {
        return m_open ? m_dialogue.write(from, size) : StreamResult{};
    }
    StreamResult wait(StreamDirection direction, int milliseconds) override {
        return m_dialogue.wait(direction, milliseconds);
    }
    void close() override {
        m_open = false;
        // Lets advance pass a running stall at once, so finish need not wait it out.
        m_dialogue.m_clientClosed = true;
    }

private:
    ScriptedDialogue& m_dialogue;
    bool m_open = true;
};

ScriptedDialogue& ScriptedDialogue::server(std::string bytes) {
    m_script.push_back({Step::Kind::Send, std::move(bytes)});
    return *this;
}

ScriptedDialogue& ScriptedDialogue::expectClient(std::string line) {
    m_script.push_back({Step::Kind::Expect, std::move(line)});
    return *this;
}

ScriptedDialogue& ScriptedDialogue::closeEarly() {
    m_script.push_back({Step::Kind::Close, {}});
    return *this;
}

ScriptedDialogue& ScriptedDialogue::stall(int milliseconds) {
    m_script.push_back({Step::Kind::Stall, {}, milliseconds});
    return *this;
}

ScriptedDialogue& ScriptedDialogue::then(std::function<void()> action) {
    m_script.push_back({Step::Kind::Action, {}, 0, std::move(action)});
    return *this;
}

// Not a script step: the setting holds for the whole dialogue, whatever its place in the chain.
ScriptedDialogue& ScriptedDialogue::trickle(std::size_t bytesPerRead, int millisecondsBetween) {
    m_trickleBytes = bytesPerRead;
    m_trickleMilliseconds = millisecondsBetween;
    return *this;
}

std::unique_ptr<ByteStream> ScriptedDialogue::openStream() {
    ++m_connections;
    // A flag left over from an earlier connection would make advance skip the stalls of this one.
    m_clientClosed = false;
    return std::make_unique<DialogueStream>(*this);
}

void ScriptedDialogue::advance() {
    while (!m_stopped && !m_serverClosed && m_next < m_script.size()) {
        const Step& step = m_script[m_next];
        switch (step.kind) {
            case Step::Kind::Send:
                m_pending += step.text;
                break;
            case Step::Kind::Expect: {
                // Lines are compared with their line ending. With "USER al" buffered the step
                // waits; once "ice\r\nPA" follows, "USER alice\r\n" is taken out and "PA" stays
                // for the next Expect.
                std::size_t lf = m_clientBytes.find('\n');
                if (lf == std::string::npos)
                    return;  // the client has not said it yet
                std::string line = m_clientBytes.substr(0, lf + 1);
                m_clientBytes.erase(0, lf + 1);
                if (line != step.text) {
                    m_mismatches.push_back("expected \"" + step.text + "\", got \"" + line + "\"");
                    m_stopped = true;
                    return;
                }
                break;
            }
            case Step::Kind::Close:
                // Ends the loop for good, so an Expect queued after a close is never played and
                // finish reports it.
                m_serverClosed = true;
                break;
            case Step::Kind::Action:
                m_script[m_next].action();
                break;
            case Step::Kind::Stall:
                // Zero means the stall has not begun. The deadline is fixed on the first visit,
                // because later calls come back to this same step and would otherwise keep pushing
                // it forward.
                if (m_stallUntil == 0)
                    m_stallUntil = NowMs() + step.milliseconds;
                if (NowMs() < m_stallUntil && !m_clientClosed)
                    return;
                m_stallUntil = 0;
                break;
        }
        ++m_next;
    }
}

StreamResult ScriptedDialogue::read(char* into, std::size_t size) {
    advance();
    if (!m_pending.empty()) {
        if (m_trickleBytes > 0) {
            // With trickle(3, 50), a waiting "+OK\r\n" gives 3 bytes, then WouldBlock for 50 ms,
            // then the last 2.
            if (NowMs() < m_nextTrickle)
                return {StreamStatus::WouldBlock, 0, 0};
            size = std::min(size, m_trickleBytes);
            m_nextTrickle = NowMs() + m_trickleMilliseconds;
        }
        std::size_t n = std::min(size, m_pending.size());
        std::memcpy(into, m_pending.data(), n);
        m_pending.erase(0, n);
        return {StreamStatus::Done, n, 0};
    }
    // Checked after m_pending, so replies sent before the close are still delivered first.
    if (m_serverClosed)
        return {StreamStatus::Closed, 0, 0};
    return {StreamStatus::WouldBlock, 0, 0};
}

StreamResult ScriptedDialogue::write(const char* from, std::size_t size) {
    m_clientBytes.append(from, size);
    m_received.append(from, size);
    advance();
    return {StreamStatus::Done, size, 0};
}

StreamResult ScriptedDialogue::wait(StreamDirection direction, int milliseconds) {
    advance();
    // Writes never block here, and a closed server counts as readable so that the next read can
    // report Closed.
    if (direction == StreamDirection::Write || m_serverClosed)
        return {StreamStatus::Done, 0, 0};
    std::int64_t now = NowMs();
    if (!m_pending.empty() && (m_trickleBytes == 0 || now >= m_nextTrickle))
        return {StreamStatus::Done, 0, 0};
    // Nothing to read yet: time passes as it would on a socket.
    std::int64_t until = now + milliseconds;
    // Sleeps only to the nearest deadline: with a 1000 ms timeout and 200 ms of stall left, it
    // wakes after 200 ms and the advance below can play the reply behind the stall.
    if (m_stallUntil != 0)
        until = std::min(until, m_stallUntil);
    if (!m_pending.empty())
        until = std::min(until, m_nextTrickle);
    if (until > now)
        std::this_thread::sleep_for(std::chrono::milliseconds(until - now));
    advance();
    if (!m_pending.empty() && (m_trickleBytes == 0 || NowMs() >= m_nextTrickle))
        return {StreamStatus::Done, 0, 0};
    return {StreamStatus::WouldBlock, 0, 0};
}

bool ScriptedDialogue::finish() {
    advance();
    if (!m_stopped) {
        // Only an unplayed Expect counts as a failure; other steps left over do not. After a
        // mismatch the search is skipped, since the first wrong line is already recorded.
        for (std::size_t i = m_next; i < m_script.size(); ++i) {
            if (m_script[i].kind == Step::Kind::Expect) {
                m_mismatches.push_back("expected \"" + m_script[i].text + "\", the client sent \"" +
                                       m_clientBytes + "\" and stopped");
                break;
            }
        }
    }
    return m_mismatches.empty();
}

// A connection whose Open attaches the dialogue's stream.
class DialogueConnection final : public Connection {
public:
    DialogueConnection(std::size_t bufferSize, ScriptedDialogue& dialogue)
        : Connection(bufferSize), m_dialogue(dialogue) {}
    int Open(std::string_view, std::string_view, int, Quiet) override {
        attachStream(m_dialogue.openStream());
        return 1;
    }

private:
    ScriptedDialogue& m_dialogue;
};

ScriptedTransport::~ScriptedTransport() {
    release();
}

std::unique_ptr<Connection> ScriptedTransport::makeConnection(std::size_t bufferSize) {
    // m_dialogue is read when the connection is made, so use() leaves existing connections on
    // their old dialogue.
    if (m_refuse)
        return nullptr;
    return std::make_unique<DialogueConnection>(bufferSize, *m_dialogue);
}

}  // namespace nollex::test
