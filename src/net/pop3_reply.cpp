/*
 * Picks the status, numbers, ids and capability words out of single lines of a POP3 server's
 * replies. Most readers share one cursor: NextNumber moves a position along the line, so each call
 * continues where the last one ended, first behind the status word or at the start of a listing
 * line. Values are checked before they are narrowed or handed on, and a line that fails gives
 * nullopt or an empty string. ParseCapabilities differs in that it adds to a structure the caller
 * owns.
 */
#include "net/pop3_reply.h"

#include <algorithm>
#include <charconv>

#include "net/pop_uids.h"

namespace nollex {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// The next unsigned decimal number at `pos` after blanks; none when there is
// no digit there or it does not fit 63 bits.
std::optional<std::int64_t> NextNumber(std::string_view text, std::size_t& pos) {
    // The blanks are skipped here because from_chars accepts no leading white space. It does
    // accept a minus sign for a signed type, hence the test for a negative value below.
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    if (error != std::errc() || value < 0)
        return std::nullopt;
    // The position now stands on the first character after the digits, so the next call reads the
    // next item. For "+OK 3 4518" it starts at 3, is 5 after the count and 10 after the size.
    pos = static_cast<std::size_t>(end - text.data());
    return value;
}

// Skips the status word ("+OK"): the first three characters, as servers of
// every age answer "+OK" and a few answer "+  " alone.
std::size_t AfterStatusWord(std::string_view line) {
    return std::min<std::size_t>(3, line.size());
}

}  // namespace

std::string_view WithoutLineEnd(std::string_view line) {
    // A loop, so that "\r\n", a bare "\n" and repeated line ends all go. The result is a view into
    // the caller's text and lives no longer than that.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

ReplyKind SortReply(std::string_view line) {
    if (line.starts_with('+'))
        return ReplyKind::Positive;
    if (line.starts_with('-'))
        return ReplyKind::Negative;
    return ReplyKind::Other;
}

std::optional<StatReply> ParseStatReply(std::string_view line) {
    std::size_t pos = AfterStatusWord(line);
    auto count = NextNumber(line, pos);
    // The upper limit is tested on the 64-bit value, which makes the cast to 32 bits below
    // lossless.
    if (!count || *count > MaxServerMessages)
        return std::nullopt;
    StatReply reply;
    reply.count = static_cast<std::int32_t>(*count);
    // The total size only informs; a server that leaves it out is believed.
    if (auto octets = NextNumber(line, pos))
        reply.octets = *octets;
    return reply;
}

std::optional<std::int64_t> ParseListReply(std::string_view line) {
    std::size_t pos = AfterStatusWord(line);
    // Called only to move past the message number; its value is not compared with the number that
    // was asked for.
    if (!NextNumber(line, pos))
        return std::nullopt;  // the message number
    return NextNumber(line, pos);
}

std::optional<ListingLine> ParseListingLine(std::string_view line, std::int32_t count) {
    std::size_t pos = 0;
    auto number = NextNumber(line, pos);
    // Callers may use the number as an index up to count, so 0 and anything above count are
    // refused. As count is itself 32 bits wide, the cast below cannot overflow.
    if (!number || *number < 1 || *number > count)
        return std::nullopt;
    auto size = NextNumber(line, pos);
    if (!size)
        return std::nullopt;
    return ListingLine{static_cast<std::int32_t>(*number), *size};
}

std::string ResponseCode(std::string_view reply) {
    // The status word ("-ERR", or "-" alone), then blanks, then "[CODE]".
    std::size_t pos = 0;
    // The word is skipped up to the first blank rather than by three characters, because "-ERR"
    // has four and "-" alone has one.
    while (pos < reply.size() && !IsSpace(reply[pos]))
        ++pos;
    while (pos < reply.size() && IsSpace(reply[pos]))
        ++pos;
    if (pos >= reply.size() || reply[pos] != '[')
        return {};
    std::size_t close = reply.find(']', pos);
    if (close == std::string_view::npos)
        return {};
    // Takes what stands between the brackets. In "-ERR [in-use] busy" the bracket opens at 5 and
    // closes at 12, so six characters from 6 on give "in-use", which is then raised to "IN-USE" so
    // that callers can compare it exactly.
    std::string code(reply.substr(pos + 1, close - pos - 1));
    for (char& c : code) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return code;
}

std::optional<std::int32_t> ParseLastReply(std::string_view line, std::int32_t count) {
    std::size_t pos = AfterStatusWord(line);
    auto last = NextNumber(line, pos);
    // Unlike in a listing line, 0 is a valid answer here: no message has been read yet.
    if (!last || *last > count)
        return std::nullopt;
    return static_cast<std::int32_t>(*last);
}

namespace {

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The blank-separated words of a line.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && IsSpace(line[pos]))
            ++pos;
        std::size_t start = pos;
        while (pos < line.size() && !IsSpace(line[pos]))
            ++pos;
        // Blanks at the end of the line leave an empty stretch, which must not become a word. The
        // words are views into the line and need it to stay alive.
        if (pos > start)
            words.push_back(line.substr(start, pos - start));
    }
    return words;
}

}  // namespace

// Flags are only set here, never cleared, and lines and mechanisms are appended; pass a fresh
// structure if results of an earlier listing must not remain.
void ParseCapabilities(const std::vector<std::string>& lines, Pop3Capabilities& caps) {
    caps.known = true;
    for (const std::string& line : lines) {
        caps.lines.push_back(line);
        std::vector<std::string_view> words = Words(line);
        if (words.empty())
            continue;
        const std::string tag = Upper(words[0]);
        if (tag == "PIPELINING") {
            caps.pipelining = true;
        } else if (tag == "UIDL") {
            caps.uidl = true;
        } else if (tag == "TOP") {
            caps.top = true;
        } else if (tag == "USER") {
            caps.user = true;
        } else if (tag == "STLS") {
            caps.stls = true;
        } else if (tag == "SASL") {
            // Word 0 is the tag itself. A mechanism named twice, on one line or on several, is
            // kept once at its first place, and upper case makes the comparison independent of how
            // the server spelled it.
            for (std::size_t i = 1; i < words.size(); ++i) {
                std::string mechanism = Upper(words[i]);
                if (std::find(caps.sasl.begin(), caps.sasl.end(), mechanism) == caps.sasl.end())
                    caps.sasl.push_back(std::move(mechanism));
            }
        }
    }
}

std::string ApopTimestamp(std::string_view greeting) {
    std::size_t open = greeting.find('<');
    if (open == std::string_view::npos)
        return {};
    // The closing bracket is sought only behind the opening one. Both brackets stay in the result
    // because they are part of what the APOP digest is made over: "+OK ready <12@host>" gives
    // "<12@host>".
    std::size_t close = greeting.find('>', open);
    if (close == std::string_view::npos)
        return {};
    std::string_view stamp = greeting.substr(open, close - open + 1);
    // RFC 1939 gives it the form of a msg-id: an at sign inside, no blanks.
    if (stamp.find('@') == std::string_view::npos ||
        stamp.find_first_of(" \t") != std::string_view::npos)
        return {};
    return std::string(stamp);
}

std::optional<UidlLine> ParseUidlLine(std::string_view line, std::int32_t count) {
    std::size_t pos = 0;
    auto number = NextNumber(line, pos);
    if (!number || *number < 1 || *number > count)
        return std::nullopt;
    // NextNumber stops at the first character that is no digit, so without this test "3abc" would
    // pass as message 3 with the id "abc".
    if (pos >= line.size() || !IsSpace(line[pos]))
        return std::nullopt;
    while (pos < line.size() && IsSpace(line[pos]))
        ++pos;
    // The id is the whole rest of the line, not its next word. A blank inside it makes IsValidUid
    // fail, so "3 ab cd" is refused instead of being cut to "ab".
    std::string_view uid = line.substr(pos);
    while (!uid.empty() && IsSpace(uid.back()))
        uid.remove_suffix(1);
    if (!IsValidUid(uid))
        return std::nullopt;
    return UidlLine{static_cast<std::int32_t>(*number), std::string(uid)};
}

}  // namespace nollex
