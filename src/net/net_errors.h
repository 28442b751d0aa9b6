#pragma once
// The program's network error codes and their cause texts. The codes are the
// classic socket numbers (10004 cancelled, 10060 timed out, 10061 refused,
// 11001 host not found, ...) whose texts the string table holds at code - 2000;
// the system's errno and resolver codes are mapped onto them by symbol,
// because Linux numbers its errors differently.

#include <string>
#include <string_view>

namespace nollex {

enum NetworkCode : int {
    NetCancelled = 10004,
    NetWouldBlock = 10035,
    NetTimedOut = 10060,
    NetRefused = 10061,
    NetHostNotFound = 11001,
    NetEntryNotFound = 11004,
    // An errno without a counterpart is shown as this base plus its number,
    // with an empty cause.
    NetUnmappedBase = 20000,
};

[[nodiscard]] int NetworkCodeFromErrno(int error);
// `error` is a getaddrinfo result; `savedErrno` is errno for EAI_SYSTEM.
[[nodiscard]] int NetworkCodeFromResolver(int error, int savedErrno);
// The cause text of a code, or the empty text when it has none.
[[nodiscard]] std::string NetworkCauseText(int code);

// Reports a failure once: "%s\r\n\r\nCause: %s (%d)" with the context and
// the cause. A cancel by the user (10004 without a time-out) is not reported
// and answers -2; a time-out is always shown as 10060; otherwise -1.
int ReportNetworkError(std::string_view context, int code);

}  // namespace nollex
