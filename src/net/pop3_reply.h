#pragma once
// The readers of a POP3 server's replies: pure functions over one line,
// with no state and no I/O, so they can be fuzzed on their own. Each checks
// its numbers against what a server can mean and answers none otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nollex {

// A server reply sorted once, before anything acts on it.
enum class ReplyKind {
    Positive,  // "+OK ..." (any line beginning with "+")
    Negative,  // "-ERR ..." (any line beginning with "-")
    Other,     // not a status line: banners before a greeting, noise; skipped
};
[[nodiscard]] ReplyKind SortReply(std::string_view line);

struct StatReply {
    std::int32_t count = 0;
    std::int64_t octets = 0;
};
constexpr std::int32_t MaxServerMessages = 10'000'000;
// The largest message a mailbox can take; a LIST size above it is left on
// the server.
constexpr std::int64_t MaxListedSize = 0x7FFFFFFF;
[[nodiscard]] std::optional<StatReply> ParseStatReply(std::string_view line);
// "+OK 3 4518": the size (the third item). Any size a 63-bit number holds
// is answered; whether the mailbox can take it is the caller's question.
[[nodiscard]] std::optional<std::int64_t> ParseListReply(std::string_view line);
// One line of a LIST listing ("3 4518", line end removed): the message
// number (1 to count) and its size.
struct ListingLine {
    std::int32_t number = 0;
    std::int64_t size = 0;
};
[[nodiscard]] std::optional<ListingLine> ParseListingLine(std::string_view line,
                                                          std::int32_t count);
// The response code of a negative reply (RFC 2449, 3206): "-ERR [IN-USE]
// ..." gives "IN-USE", "-ERR [SYS/TEMP] ..." gives "SYS/TEMP"; empty when
// the reply carries none.
[[nodiscard]] std::string ResponseCode(std::string_view reply);
// "+OK 17": the number of the last message read, 0 to count.
[[nodiscard]] std::optional<std::int32_t> ParseLastReply(std::string_view line, std::int32_t count);
// One line of a UIDL listing ("3 000000016b2b8b81", line end removed): the
// message number (1 to count) and its id.
struct UidlLine {
    std::int32_t number = 0;
    std::string uid;
};
[[nodiscard]] std::optional<UidlLine> ParseUidlLine(std::string_view line, std::int32_t count);

// What a server says it can do (RFC 2449 CAPA), and the APOP timestamp of
// its greeting (RFC 1939). Tags are compared without regard to case; a tag
// this program has no use for is kept only in `lines`.
struct Pop3Capabilities {
    bool known = false;  // the server answered CAPA at all
    bool pipelining = false;
    bool uidl = false;
    bool top = false;
    bool user = false;
    bool stls = false;
    std::vector<std::string> sasl;   // mechanisms, upper case, in the server's order
    std::string apopTimestamp;       // "<...@...>" from the greeting; empty: none
    std::vector<std::string> lines;  // the listing as sent, line ends removed
};
// The lines of a CAPA listing (line ends removed) into `caps`; lines that
// make no sense are kept in `lines` and otherwise ignored.
void ParseCapabilities(const std::vector<std::string>& lines, Pop3Capabilities& caps);
// The "<...>" of a greeting that carries one with an at sign inside
// (RFC 1939, section 7); empty otherwise.
[[nodiscard]] std::string ApopTimestamp(std::string_view greeting);

[[nodiscard]] std::string_view WithoutLineEnd(std::string_view line);

}  // namespace nollex
