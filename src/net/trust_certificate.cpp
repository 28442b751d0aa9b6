/*
 * Parses an endpoint, opens a socket to it, brings the conversation to the start of the TLS
 * handshake and lets StartTls fill a TlsSessionInfo. The verdict in that record then decides
 * between finishing at once and asking a question whose yes pins the fingerprint. ReachTls has to
 * succeed before StartTls, because the plain-text exchange and the handshake run over the same
 * connection. A step that fails before the question ends the command with a nonzero status and
 * pins nothing.
 */
#include "net/trust_certificate.h"

#include <cctype>
#include <charconv>

#include "core/strings.h"
#include "net/connection.h"
#include "net/tls.h"

namespace nollex {

namespace {

// A server of plain text greets at once; one of implicit TLS says nothing
// until the client's handshake. This long a silence means the second.
constexpr int kGreetingWait = 750;
constexpr std::size_t kLineSize = 2048;

// One reply of an SMTP server, continuation lines included: its code, or 0.
int SmtpReply(Connection& connection, std::string& line) {
    // "250-SIZE" has a dash in fourth place and the loop reads on; "250 OK" or a bare "250" ends
    // the reply.
    while (true) {
        if (connection.ReadLine(line, kLineSize) <= 0 || line.size() < 3)
            return 0;
        if (line.size() < 4 || line[3] != '-')
            break;
    }
    int code = 0;
    // Text that does not start with a digit leaves code at 0, which matches no reply the caller
    // accepts.
    std::from_chars(line.data(), line.data() + 3, code);
    return code;
}

// Takes the conversation to where the TLS handshake begins: true, or false
// when the server will not start TLS (or a wait failed, reported).
bool ReachTls(Connection& connection, const std::string& helo) {
    ByteStream* stream = connection.currentStream();
    if (!stream)
        return false;
    StreamResult ready = stream->wait(StreamDirection::Read, kGreetingWait);
    if (ready.status == StreamStatus::WouldBlock)
        return true;  // implicit TLS: the server waits for the handshake
    if (ready.status != StreamStatus::Done)
        return false;
    std::string line;
    if (connection.ReadLine(line, kLineSize) <= 0)
        return false;
    if (line.starts_with("+OK")) {
        // POP3 (RFC 2595).
        return connection.WriteDirect("STLS\r\n") > 0 && connection.ReadLine(line, kLineSize) > 0 &&
               line.starts_with("+OK");
    }
    // The prefix matches "220-" too. Such a greeting is read to its last line first, or its
    // remaining lines would be taken for the answer to EHLO.
    if (line.starts_with("220")) {
        // SMTP (RFC 3207): the rest of the greeting, EHLO, STARTTLS.
        if (line.size() >= 4 && line[3] == '-' && SmtpReply(connection, line) != 220)
            return false;
        // The chain stops at the first failure, so STARTTLS is sent only after a complete 250
        // reply.
        return connection.WriteDirect("EHLO " + helo + "\r\n") > 0 &&
               SmtpReply(connection, line) == 250 && connection.WriteDirect("STARTTLS\r\n") > 0 &&
               SmtpReply(connection, line) == 220;
    }
    return false;
}

void Say(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
    // Flushed so that a question without a line end is visible before the program waits for the
    // answer.
    std::fflush(out);
}

bool AnsweredYes(std::FILE* in) {
    char buffer[64];
    if (!in || !std::fgets(buffer, sizeof buffer, in))
        return false;
    std::string answer(buffer);
    // Drops the line end that fgets keeps: "Yes \r\n" becomes "yes". Leading blanks stay, so " y"
    // counts as no, as do an empty line and end of input.
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
        answer.pop_back();
    for (char& c : answer)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return answer == "y" || answer == "yes";
}

}  // namespace

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
    // The last colon separates the port, so "[2001:db8::1]:995" splits into "[2001:db8::1]" and
    // "995".
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (host.front() == '[') {
        // The shortest bracketed host has one character inside, so "[]" is refused.
        if (host.size() < 3 || host.back() != ']')
            return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;  // an IPv6 address needs its brackets
    }
    int number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The number must use up the whole port text: "25x" stops at the x and is refused, and "70000"
    // parses but is out of range.
    if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
        return std::nullopt;
    if (host.find_first_of(" \t\r\n/") != std::string_view::npos)
        return std::nullopt;
    return Endpoint{std::string(host), number};
}

int TrustCertificate(std::string_view endpointText, std::FILE* in, std::FILE* out,
                     const std::string& heloName) {
    std::optional<Endpoint> endpoint = ParseEndpoint(endpointText);
    if (!endpoint) {
        std::string text(endpointText);
        std::fputs(FormatString(Str::TrustBadEndpoint, text.c_str()).c_str(), stderr);
        return 2;
    }
    const std::string name = EndpointText(endpoint->host, endpoint->port);
    SocketConnection connection(4096);
    if (connection.Open(endpoint->host, {}, endpoint->port, Quiet::Yes) < 0)
        return 1;  // reported
    if (!ReachTls(connection, heloName)) {
        (void)connection.Close();
        std::fputs(FormatString(Str::TrustNoTls, name.c_str()).c_str(), stderr);
        return 1;
    }
    TlsSessionInfo info;
    if (StartTls(connection, endpoint->host, endpoint->port, TrustQuestion::Report, &info) < 0)
        return 1;  // reported, closed
    (void)connection.Close();

    // The connection is closed by now, so the user can take any time to answer; the rest works
    // from info alone.
    Say(out, FormatString(Str::TrustShowCertificate, name.c_str(),
                          DescribeCertificate(info.certificate).c_str()));
    switch (info.verdict) {
        case CertificateVerdict::Verified:
            Say(out, GetString(Str::TrustAlreadyVerified));
            return 0;
        case CertificateVerdict::Pinned:
            Say(out, GetString(Str::TrustAlreadyPinned));
            return 0;
        case CertificateVerdict::PinChanged: {
            // Read before PinCertificate runs below, while the earlier pin is still the stored
            // one.
            std::string before =
                PinnedFingerprint(endpoint->host, endpoint->port).value_or(std::string());
            Say(out, FormatString(Str::TrustChanged, name.c_str(), before.c_str()));
            break;
        }
        case CertificateVerdict::Untrusted:
            break;
    }
    Say(out, FormatString(Str::TrustWhyNot, info.reason.c_str()));
    Say(out, FormatString(Str::TrustAsk, name.c_str()));
    if (!AnsweredYes(in)) {
        Say(out, GetString(Str::TrustNotDone));
        return 1;
    }
    // Pins the fingerprint from the same handshake whose certificate was just shown, with no
    // second connection that might present another.
    if (!PinCertificate(endpoint->host, endpoint->port, info.certificate.fingerprint))
        return 1;  // reported
    Say(out, FormatString(Str::TrustDone, info.certificate.fingerprint.c_str(), name.c_str()));
    return 0;
}

}  // namespace nollex
