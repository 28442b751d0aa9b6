#pragma once
// `nollex --batch trust-certificate HOST:PORT`: reaches the server's TLS
// (implicit TLS, or STLS / STARTTLS after a POP3 or SMTP greeting), shows
// its certificate (subject, issuer, validity, SHA-256 fingerprint) and why
// it cannot be verified, asks, and pins it for HOST:PORT on a yes. A
// certificate that verifies, or one already pinned, needs nothing.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace nollex {

struct Endpoint {
    std::string host;
    int port = 0;
};
// "host:port", "[v6 address]:port"; none for anything else (no port, a
// port outside 1 to 65535, an empty host).
[[nodiscard]] std::optional<Endpoint> ParseEndpoint(std::string_view text);

// Runs the command: 0 when the certificate is trusted (verified, pinned
// before, or pinned now), 1 when it is not or the server could not be
// reached (said on `out` or by the alerts), 2 for a bad argument. The
// answer is one line read from `in`; `heloName` is the EHLO argument for
// an SMTP server.
int TrustCertificate(std::string_view endpoint, std::FILE* in, std::FILE* out,
                     const std::string& heloName);

}  // namespace nollex
