/*
 * Feeds a message in as lines and stores decoded text so that no line of it can be taken for a
 * separator or an attachment marker. writeText passes harmless text straight to rawWrite, but
 * gathers the start of a doubtful line in m_head until writeGuardedHead can decide whether to put
 * ">" before it. A trailing line break may also be held back in m_heldBreak. Calls that need the
 * true position or last byte flush both first, and the back ends then append to a string or a
 * file.
 */
#include "mime/message_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/ascii.h"
#include "core/buffered_file.h"
#include "core/strings.h"

namespace nollex {

namespace {

// A text line is judged once this much of it is known: the separator test
// looks at a sender word and a date, which fit with room to spare (the store
// reads lines in pieces of 512 bytes).
constexpr std::size_t HeadLimit = 1024;
constexpr std::string_view FromPrefix = "From ";

// Whether `head` and `keyword` agree, ignoring case, over the shorter length.
bool AgreesNoCase(std::string_view head, std::string_view keyword) {
    // Only the common length counts, so a head still shorter than the keyword agrees as long as
    // nothing contradicts it: "Fro" agrees with "From ", "Frog" does not. Callers must check the
    // length before treating agreement as a match.
    std::size_t n = std::min(head.size(), keyword.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (LowerAscii(head[i]) != LowerAscii(keyword[i]))
            return false;
    }
    return true;
}

std::string_view WithoutLineBreak(std::string_view line) {
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

}  // namespace

// Copies up to and including the next line feed, or less when the room or m_maxPiece runs out
// first, so a long line arrives in several pieces. No terminating null is added. `room` must be at
// least 1, because 0 is the answer for the end of the input.
int MemoryLineSource::readLine(char* buffer, std::size_t room) {
    if (m_position >= m_bytes.size())
        return 0;
    std::size_t limit = room;
    if (m_maxPiece > 0)
        limit = std::min(limit, m_maxPiece);
    limit = std::min(limit, m_bytes.size() - m_position);
    std::size_t n = 0;
    while (n < limit) {
        if (m_bytes[m_position + n++] == '\n')
            break;
    }
    std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    m_atLineStart = m_bytes[m_position - 1] == '\n';
    return static_cast<int>(n);
}

// Hands out a view of whole lines without copying, stopping before a line whose first character is
// in `refusedFirst`. With "ab\r\n--x\r\n" and "-" it yields "ab\r\n". An empty result also comes
// in mid-line or when the next line does not end within `most` bytes; readLine can still deliver
// that line.
std::string_view MemoryLineSource::takeLines(std::size_t most, std::string_view refusedFirst) {
    if (m_bulk == Bulk::Refused || !m_atLineStart)
        return {};
    if (m_maxPiece > 0)
        most = std::min(most, m_maxPiece);
    const std::string_view rest = m_bytes.substr(m_position, most);
    std::size_t taken = 0;
    while (taken < rest.size() && refusedFirst.find(rest[taken]) == std::string_view::npos) {
        const std::size_t lf = rest.find('\n', taken);
        if (lf == std::string_view::npos)
            break;
        taken = lf + 1;
    }
    m_position += taken;
    return rest.substr(0, taken);
}

int MessageSink::rawWrite(std::string_view bytes) {
    if (bytes.empty())
        return 1;
    if (backendWrite(bytes.data(), bytes.size()) < 0)
        return -1;
    m_lastByte = static_cast<unsigned char>(bytes.back());
    return 1;
}

int MessageSink::write(std::string_view bytes) {
    // Pending text has to go out first to keep the order. The bytes themselves skip the quoting
    // that writeText does.
    if (flush() < 0)
        return -1;
    return rawWrite(bytes);
}

int MessageSink::writeGuardedHead() {
    std::string_view head = m_head;
    std::string_view marker = StringText(Id(Str::AttachmentConverted));
    bool quote = false;
    if (head.starts_with(FromPrefix)) {
        // The prefix must match in exact case, and without a separator test such a line is stored
        // unquoted. The marker below is compared ignoring case, and only once the head is long
        // enough to hold all of it.
        quote = m_separatorTest && m_separatorTest(WithoutLineBreak(head));
    } else if (head.size() >= marker.size()) {
        quote = AgreesNoCase(head, marker);
    }
    int result = quote ? rawWrite(">") : 1;
    if (result > 0)
        result = rawWrite(head);
    m_head.clear();
    return result;
}

int MessageSink::writeText(std::string_view text, HoldBreak hold) {
    // The break held by the previous call turns out to belong to the text, and writing it now lets
    // the new text be seen as starting a line.
    if (!m_heldBreak.empty()) {
        std::string held = std::move(m_heldBreak);
        m_heldBreak.clear();
        if (rawWrite(held) < 0)
            return -1;
    }
    std::string_view lineBreak;
    // "abc\r\n" is stored as "abc" while "\r\n" waits. In MIME the break before a delimiter line
    // belongs to the delimiter, so dropHeldBreak can still discard it.
    if (hold == HoldBreak::Yes && !text.empty() && text.back() == '\n') {
        std::size_t n = (text.size() >= 2 && text[text.size() - 2] == '\r') ? 2 : 1;
        lineBreak = text.substr(text.size() - n);
        text.remove_suffix(n);
    }
    std::string_view marker = StringText(Id(Str::AttachmentConverted));
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
        if (m_head.empty()) {
            char first = text[0];
            // Only the start of a line can need quoting. Once a head has been written, the rest of
            // its line fails this test and passes straight through.
            bool suspicious =
                atLineStart() && (first == 'F' || LowerAscii(first) == LowerAscii(marker[0]));
            if (!suspicious) {
                if (rawWrite(text.substr(0, n)) < 0)
                    return -1;
                text.remove_prefix(n);
                continue;
            }
        }
        // Never zero, since a head that reaches HeadLimit is judged and cleared below.
        n = std::min(n, HeadLimit - m_head.size());
        m_head.append(text.substr(0, n));
        text.remove_prefix(n);
        // Judge the head as soon as its fate is certain.
        std::string_view head = m_head;
        bool decided = head.back() == '\n' || head.size() >= HeadLimit;
        if (head[0] == 'F') {
            // "Frog" is settled at its fourth character and "FROM " at its fifth, but an exact
            // "From " waits for the line end or HeadLimit, because the separator test needs the
            // rest of the line.
            decided = decided || !AgreesNoCase(head, FromPrefix) ||
                      (head.size() >= FromPrefix.size() && !head.starts_with(FromPrefix));
        } else {
            decided = decided || !AgreesNoCase(head, marker) || head.size() >= marker.size();
        }
        if (decided && writeGuardedHead() < 0)
            return -1;
    }
    if (!lineBreak.empty()) {
        // The line is complete without its break: judge a pending head now.
        if (!m_head.empty() && writeGuardedHead() < 0)
            return -1;
        // The head is empty by now, so a held break always follows everything already written.
        m_heldBreak = lineBreak;
    }
    return 1;
}

bool MessageSink::dropHeldBreak() {
    bool had = !m_heldBreak.empty();
    m_heldBreak.clear();
    return had;
}

int MessageSink::flush() {
    if (!m_head.empty() && writeGuardedHead() < 0)
        return -1;
    if (!m_heldBreak.empty()) {
        std::string held = std::move(m_heldBreak);
        m_heldBreak.clear();
        return rawWrite(held);
    }
    return 1;
}

// Flushing makes the result count a pending head and a held break, which can therefore no longer
// be dropped afterwards.
std::int64_t MessageSink::position() {
    if (flush() < 0)
        return -1;
    return backendPosition();
}

int MessageSink::truncateTo(std::int64_t position) {
    // Pending text is written before the cut so that it is removed with the rest instead of
    // appearing after it.
    if (flush() < 0)
        return -1;
    if (position < 0 || backendTruncate(position) < 0)
        return -1;
    // The remembered byte was cut off, so it is fetched again for later line-start checks; -1
    // stands for no byte.
    m_lastByte = position > 0 ? backendByteBefore(position) : -1;
    return 1;
}

int MessageSink::ensureNewline() {
    // A held break may already supply the newline, so it must be written before the check.
    if (flush() < 0)
        return -1;
    if (atLineStart())
        return 1;
    return rawWrite("\r\n");
}

std::int64_t StringMessageSink::backendWrite(const char* bytes, std::size_t count) {
    if (failWrites)
        return -1;
    data.append(bytes, count);
    return static_cast<std::int64_t>(count);
}

int StringMessageSink::backendTruncate(std::int64_t position) {
    // Only shrinking is allowed; resize would otherwise pad the string with null bytes.
    if (failWrites || position > static_cast<std::int64_t>(data.size()))
        return -1;
    data.resize(static_cast<std::size_t>(position));
    return 1;
}

int StringMessageSink::backendByteBefore(std::int64_t position) {
    if (position <= 0 || position > static_cast<std::int64_t>(data.size()))
        return -1;
    return static_cast<unsigned char>(data[static_cast<std::size_t>(position - 1)]);
}

std::int64_t FileMessageSink::backendWrite(const char* bytes, std::size_t count) {
    return m_file.WriteBytes(bytes, count);
}

std::int64_t FileMessageSink::backendPosition() {
    return m_file.Tell();
}

int FileMessageSink::backendTruncate(std::int64_t position) {
    if (m_file.Truncate(position) < 0)
        return -1;
    // The next write must continue at the new end of the file.
    return m_file.Seek(position) < 0 ? -1 : 1;
}

int FileMessageSink::backendByteBefore(std::int64_t position) {
    // pread bypasses the buffer of m_file, so buffered bytes must reach the file first. It also
    // leaves the file offset alone, so writing goes on where it was.
    if (position <= 0 || m_file.Flush() < 0)
        return -1;
    unsigned char byte = 0;
    if (pread(m_file.handle(), &byte, 1, position - 1) != 1)
        return -1;
    return byte;
}

}  // namespace nollex
