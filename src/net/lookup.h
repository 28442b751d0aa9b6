#pragma once
// Ph (CSO name server) and Finger look-ups: one query opens a connection,
// sends one request, collects the whole answer and closes. The answer is
// text to show: bounded, and with the server's control bytes written out
// as \xNN so that nothing the server sends is interpreted by a terminal or
// a text field.

#include <cstddef>
#include <span>
#include <string>

#include "net/transport.h"

namespace nollex {

// The most an answer may hold (the response buffer may not reach 65,535
// bytes); what does not fit is dropped, and a note at the end says so.
constexpr std::size_t MaxLookupAnswer = 65534;

struct LookupAnswer {
    std::string text;  // CR LF lines, without the line end after the last
    bool cut = false;  // the server said more than fits; the note ends `text`
};

// The server the Ph window starts with: PhServer, or else the host of
// POPAccount.
[[nodiscard]] std::string DefaultLookupServer();

// Finger: "user@host" asks host for user (with several at signs, the last
// names the host and the rest is passed on); anything else asks `server`.
// Ph: the command goes to `server` as typed; a server that does not know it
// (598) gets it again as "query COMMAND PhReturn".
// 1 when an answer came (it may be empty), -1 after an alert, -2 cancelled.
[[nodiscard]] int FingerQuery(const std::string& server, const std::string& command,
                              LookupAnswer& answer, Transport& transport = programTransport());
[[nodiscard]] int PhQuery(const std::string& server, const std::string& command,
                          LookupAnswer& answer, Transport& transport = programTransport());

// `nollex --batch finger QUERY` and `nollex --batch ph QUERY`: the answer on
// standard output; exit status 1 when the query failed.
int RunBatchFinger(std::span<const std::string> arguments);
int RunBatchPh(std::span<const std::string> arguments);

}  // namespace nollex
