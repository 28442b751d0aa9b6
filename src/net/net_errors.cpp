/*
 * Brings errno values and resolver results into one numbering, finds the cause text of a code and
 * shows a failure in an alert. Both mappers yield codes that NetworkCauseText and
 * ReportNetworkError understand, and the resolver mapper hands EAI_SYSTEM on to the errno mapper.
 * ReportNetworkError also reads the shared transport state: its last error stands in for a code of
 * 0, and its time-out flag overrides the code.
 */
#include "net/net_errors.h"

#include <netdb.h>

#include <cerrno>

#include "core/notify.h"
#include "core/strings.h"
#include "net/connection.h"

namespace nollex {

int NetworkCodeFromErrno(int error) {
    switch (error) {
        case EINTR:
            return 10004;
        case EBADF:
            return 10009;
        case EACCES:
            return 10013;
        case EPERM:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
            return 10024;
        case ENFILE:
            return 10024;
        // EWOULDBLOCK has the same value on Linux, so a case of its own would not compile.
        case EAGAIN:
            return 10035;
        case EINPROGRESS:
            return 10036;
        case EALREADY:
            return 10037;
        case ENOTSOCK:
            return 10038;
        case EDESTADDRREQ:
            return 10039;
        case EMSGSIZE:
            return 10040;
        case EPROTOTYPE:
            return 10041;
        case ENOPROTOOPT:
            return 10042;
        case EPROTONOSUPPORT:
            return 10043;
        case ESOCKTNOSUPPORT:
            return 10044;
        case EOPNOTSUPP:
            return 10045;
        case EPFNOSUPPORT:
            return 10046;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ECONNABORTED:
            return 10053;
        case ECONNRESET:
            return 10054;
        case ENOBUFS:
            return 10055;
        case ENOMEM:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return 10057;
        case EPIPE:
            return 10058;  // writing after the peer shut its side
        case ESHUTDOWN:
            return 10058;
        case ETOOMANYREFS:
            return 10059;
        case ETIMEDOUT:
            return 10060;
        case ECONNREFUSED:
            return 10061;
        case ELOOP:
            return 10062;
        case ENAMETOOLONG:
            return 10063;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        case ENOTEMPTY:
            return 10066;
        case EUSERS:
            return 10068;
        case EDQUOT:
            return 10069;
        case ESTALE:
            return 10070;
        case EREMOTE:
            return 10071;
        default:
            // ENOENT, 2 on Linux, becomes 20002, which lies outside the range NetworkCauseText
            // accepts.
            return NetUnmappedBase + error;
    }
}

int NetworkCodeFromResolver(int error, int savedErrno) {
    switch (error) {
        case 0:
            return 0;
        case EAI_NONAME:
            return 11001;
        case EAI_AGAIN:
            return 11002;
        case EAI_FAIL:
            return 11003;
        case EAI_NODATA:
            return 11004;
        case EAI_ADDRFAMILY:
            return 11004;
        case EAI_SERVICE:
            return 11004;
        case EAI_FAMILY:
            return 10047;
        case EAI_SOCKTYPE:
            return 10044;
        case EAI_BADFLAGS:
            return 10022;
        case EAI_MEMORY:
            return 10055;
        // Mapped to NetCancelled, so ReportNetworkError stays silent unless the transport timed
        // out.
        case EAI_CANCELED:
            return 10004;
        case EAI_INTR:
            return 10004;
        case EAI_SYSTEM:
            // errno must be saved right after the resolver call, since later calls may overwrite
            // it.
            return NetworkCodeFromErrno(savedErrno);
        default:
            // No base is added here: glibc's EAI codes are negative and would land below
            // NetUnmappedBase.
            return 11003;
    }
}

std::string NetworkCauseText(int code) {
    // The texts live at code - 2000, from 8004 up to 9004; other codes have none.
    if (code < 10000 || code >= 12000)
        return {};
    // 10060 reads string 8060. The range check keeps the index within 8000 to 9999, so the cast
    // loses nothing.
    return std::string(StringText(static_cast<std::uint16_t>(code - 2000)));
}

int ReportNetworkError(std::string_view context, int code) {
    TransportState& transport = transportState();
    if (code == 0)
        code = transport.lastError;
    // Tested after the fill-in above, so a code of 0 with a last error of 10004 is a silent cancel
    // too.
    if (code == NetCancelled && !transport.timedOut)
        return -2;
    if (transport.timedOut)
        code = NetTimedOut;
    // A string_view need not end in a null, which the %s formatting needs.
    std::string contextText(context);
    std::string cause = NetworkCauseText(code);
    (void)ErrorAlert(FormatString(Str::SRNRNCause, contextText.c_str(), cause.c_str(), code));
    return -1;
}

}  // namespace nollex
