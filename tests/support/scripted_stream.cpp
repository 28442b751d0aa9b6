/*
 * Serves reads from queued chunks and records writes, with all state in the Shared struct, which
 * the test can inspect and must keep alive as long as the stream.
 */
#include "support/scripted_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace nollex::test {

StreamResult ScriptedStream::read(char* into, std::size_t size) {
    if (m_shared.failReadWith != 0) {
        int code = m_shared.failReadWith;
        // Fails one read only; the queued chunks stay for the next.
        m_shared.failReadWith = 0;
        return {StreamStatus::Failed, 0, code};
    }
    if (m_shared.chunks.empty()) {
        if (m_shared.silent)
            return {StreamStatus::WouldBlock, 0, 0};
        return {StreamStatus::Closed, 0, 0};
    }
    std::string& chunk = m_shared.chunks.front();
    std::size_t n = std::min(size, chunk.size());
    std::memcpy(into, chunk.data(), n);
    // What does not fit stays at the front, so a read never joins two chunks.
    chunk.erase(0, n);
    if (chunk.empty())
        m_shared.chunks.pop_front();
    return {StreamStatus::Done, n, 0};
}

StreamResult ScriptedStream::write(const char* from, std::size_t size) {
    if (m_shared.failWriteWith != 0) {
        // Unlike the read failure, this code stays set until the test clears it.
        return {StreamStatus::Failed, 0, m_shared.failWriteWith};
    }
    std::size_t n = size;
    // With a limit of 3, writing "HELLO" reports 3 bytes and the caller must send "LO" itself.
    if (m_shared.writeLimit > 0)
        n = std::min<std::size_t>(n, static_cast<std::size_t>(m_shared.writeLimit));
    m_shared.written.append(from, n);
    return {StreamStatus::Done, n, 0};
}

StreamResult ScriptedStream::wait(StreamDirection direction, int milliseconds) {
    if (direction == StreamDirection::Write || !m_shared.chunks.empty() || !m_shared.silent) {
        return {StreamStatus::Done, 0, 0};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return {StreamStatus::WouldBlock, 0, 0};
}

}  // namespace nollex::test
