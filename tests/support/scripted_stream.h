#pragma once
// A byte stream for Connection tests: reads come from a queue of chunks
// (each read returns at most one chunk, so a test decides where the input
// is split), writes are recorded. An empty queue reads as a peer that
// closed; `silent` makes it a peer that says nothing (every wait times out).

#include <deque>
#include <string>

#include "net/byte_stream.h"

namespace nollex::test {

class ScriptedStream : public ByteStream {
public:
    struct Shared {
        std::deque<std::string> chunks;  // what the server says, read by read
        std::string written;             // what the client sent
        bool silent = false;             // no more input once the chunks are gone
        int failReadWith = 0;            // a network code: the next read fails with it
        int failWriteWith = 0;           // the next write fails with it
        int writeLimit = 0;              // > 0: a write takes at most this many bytes
        bool closed = false;
        int linger = -2;  // the last setLinger value
    };

    explicit ScriptedStream(Shared& shared) : m_shared(shared) {}

    StreamResult read(char* into, std::size_t size) override;
    StreamResult write(const char* from, std::size_t size) override;
    StreamResult wait(StreamDirection direction, int milliseconds) override;
    void setLinger(int seconds) override { m_shared.linger = seconds; }
    void close() override { m_shared.closed = true; }

private:
    Shared& m_shared;
};

}  // namespace nollex::test
