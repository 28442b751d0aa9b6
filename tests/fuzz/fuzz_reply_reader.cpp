// links: nollex_net nollex_mime nollex_core
// The connection's readers over whatever a server might send, split into
// reads at places the input chooses: command-reply lines never pass their
// limit and complete ones end in CR LF; message data comes out exactly as a
// simple line-by-line reference says (CR LF line ends, "." ends the data,
// a leading "." is removed), however the pieces fall.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "net/connection.h"

namespace {

using nollex::StreamDirection;
using nollex::StreamResult;
using nollex::StreamStatus;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Stands in for the server. One read hands over bytes from the front chunk alone, even when `size`
// has room for more, so the boundaries made by Split reach the connection's buffer as they are.
// With no chunks left it reports Closed.
class ChunkStream : public nollex::ByteStream {
public:
    explicit ChunkStream(std::deque<std::string> chunks) : m_chunks(std::move(chunks)) {}
    StreamResult read(char* into, std::size_t size) override {
        if (m_chunks.empty())
            return {StreamStatus::Closed, 0, 0};
        std::string& chunk = m_chunks.front();
        std::size_t n = std::min(size, chunk.size());
        std::memcpy(into, chunk.data(), n);
        // A chunk longer than `size` keeps its rest at the front for the next read.
        chunk.erase(0, n);
        if (chunk.empty())
            m_chunks.pop_front();
        return {StreamStatus::Done, n, 0};
    }
    StreamResult write(const char*, std::size_t size) override {
        return {StreamStatus::Done, size, 0};
    }
    StreamResult wait(StreamDirection, int) override { return {StreamStatus::Done, 0, 0}; }
    void close() override {}

private:
    std::deque<std::string> m_chunks;
};

// Cuts the input into chunks of changing length; `step` must be at least 1, or the loop would not
// advance. After the first chunk the lengths cycle through 1 to 13: a step of 12 is followed by
// 13, then 1, then 2.
std::deque<std::string> Split(const std::string& input, std::size_t step) {
    std::deque<std::string> chunks;
    std::size_t at = 0;
    while (at < input.size()) {
        chunks.push_back(input.substr(at, step));
        at += step;
        step = step % 13 + 1;
    }
    return chunks;
}

std::string Reference(const std::string& input) {
    std::string out;
    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t lf = input.find('\n', at);
        bool complete = lf != std::string::npos;
        std::string line = input.substr(at, complete ? lf - at : std::string::npos);
        // The LF was left out of `line`, so "a" gains CR LF, while "a\r" needs just the LF.
        if (complete)
            line += line.empty() || line.back() != '\r' ? "\r\n" : "\n";
        // Tested before the dot is removed, so that "..\r\n" comes out as the data line ".\r\n"
        // and does not end the message. A last "." without LF is no end mark either; it loses its
        // dot and adds nothing.
        if (complete && line == ".\r\n")
            break;
        if (!line.empty() && line[0] == '.')
            line.erase(0, 1);
        out += line;
        at = complete ? lf + 1 : input.size();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first two input bytes give a limit of 3 to 202 and a first chunk of 1 to 64 bytes.
    const std::size_t limit = 3 + data[0] % 200;
    const std::size_t step = 1 + data[1] % 64;
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);

    {
        nollex::SocketConnection connection(256);
        connection.attachStream(std::make_unique<ChunkStream>(Split(input, step)));
        std::string line;
        int n = 0;
        while ((n = connection.ReadLine(line, limit)) > 0) {
            Require(static_cast<std::size_t>(n) == line.size());
            Require(line.size() <= limit - 1);
            Require(line.find('\n') == std::string::npos || line.find('\n') == line.size() - 1);
            // `line` cannot be empty here: n is above zero and was just found equal to its size.
            if (line.back() == '\n')
                Require(line.size() >= 2 && line[line.size() - 2] == '\r');
        }
        Require(n == 0);
    }
    {
        // A fresh connection and stream, since the loop above has used up the first pair.
        nollex::SocketConnection connection(256);
        connection.attachStream(std::make_unique<ChunkStream>(Split(input, step)));
        std::string out;
        nollex::LinePiece piece;
        int n = 0;
        while ((n = connection.ReadMessageData(piece, limit)) > 0) {
            if (piece.endOfData)
                break;
            Require(piece.bytes.size() <= limit);
            // The CR of a line end may close the piece before.
            if (piece.endsLine)
                Require(!piece.bytes.empty() && piece.bytes.back() == '\n');
            out += piece.bytes;
        }
        Require(n >= 0);
        // Comparing the joined pieces makes the result independent of where the limit or the
        // chunks cut a line.
        Require(out == Reference(input));
    }
    return 0;
}
