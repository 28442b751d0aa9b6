#pragma once
// TLS beneath every protocol: a ByteStream that wraps the stream a
// Connection has (the socket, or whatever a test attached), so POP3, SMTP
// and the rest read and write through it unchanged. OpenSSL does the work;
// records are read straight from the stream below into OpenSSL's buffer and
// decrypted from there into the Connection's read buffer, so no byte is
// copied twice on its way to the line reader.
//
// A certificate is verified against the system's certificate authorities
// (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR are honoured)
// and the host name is checked against it. A certificate that fails may be
// trusted by the user for that host and port: its SHA-256 fingerprint is
// then kept in "tlstrust.pce" in the mail directory (mode 0600). A pinned
// certificate that changes is refused again, with a warning that says so.
// Nothing is ever trusted without the user: a run that cannot ask (batch
// mode) refuses, and `nollex --batch trust-certificate HOST:PORT` asks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "net/byte_stream.h"
#include "net/connection.h"

namespace nollex {

// The security setting of one protocol (POPSecurity, SMTPSecurity).
enum class TlsSecurity {
    None = 0,         // plain text only
    WhenOffered = 1,  // STARTTLS/STLS when the server offers it (the default)
    Required = 2,     // STARTTLS/STLS or nothing
    Implicit = 3,     // TLS from the first byte (POP3S 995, SMTPS 465)
};
[[nodiscard]] TlsSecurity SecuritySetting(SettingId id);

// The port to connect to: the configured one, except that the well-known
// port of the other way follows the choice (110 becomes 995 with implicit
// TLS, 995 becomes 110 without it; 25 and 465 alike). 0: look the service
// up.
[[nodiscard]] int SecurePort(SettingId portSetting, TlsSecurity security, int plainPort,
                             int implicitPort);

// What a server's certificate says, for the user's eyes.
struct CertificateDetails {
    std::string subject;
    std::string issuer;
    std::string notBefore;
    std::string notAfter;
    std::string fingerprint;  // SHA-256 of the DER form, "AB:CD:..." upper case
};

enum class CertificateVerdict {
    Verified,    // the CA store vouches for it and the host name matches
    Pinned,      // it failed, but the user trusted this very certificate
    Untrusted,   // it failed and no pin covers it
    PinChanged,  // it failed, and the user had trusted a different one
};

struct TlsSessionInfo {
    bool established = false;
    std::string version;  // "TLSv1.3"
    std::string cipher;
    CertificateDetails certificate;
    CertificateVerdict verdict = CertificateVerdict::Untrusted;
    std::string reason;  // why verification failed, for the user (empty: it passed)
    long verifyCode = 0;
};

// How StartTls treats a certificate that fails verification.
enum class TrustQuestion {
    Ask,     // show it and let the user trust it (batch mode refuses)
    Never,   // refuse without asking (a pin still counts)
    Report,  // neither ask nor refuse: complete the handshake and fill `info`
};

// Starts TLS on an open connection, as the client, for `host` (the name
// or address the user gave) and `port` (for the pin). Input that arrived
// before the handshake is dropped: a server may say nothing between its
// STARTTLS/STLS answer and the handshake (RFC 3207 and 2595 forbid it, and
// bytes injected there must not be read as if protected). 1 on success, -1
// a failure already reported (the connection is closed), -2 cancelled.
// With TrustQuestion::Report an unverified certificate still answers 1;
// `info` tells the rest.
[[nodiscard]] int StartTls(Connection& connection, std::string_view host, int port,
                           TrustQuestion question = TrustQuestion::Ask,
                           TlsSessionInfo* info = nullptr);

// Whether the connection's stream is a TLS stream.
[[nodiscard]] bool IsTlsConnection(Connection& connection);

// Whether a password may cross this connection as it is (USER/PASS, AUTH
// PLAIN or LOGIN):
//   Protected  TLS, or the peer is this machine at the loopback address
//              the connection comes from (as a tunnel's end is, and as
//              servers judge it): nothing crosses a network in the clear
//   Allowed    the user's AllowPlainTextPasswords switch is on
//   Legacy     a settings file from before the switch: it keeps working,
//              and WarnPlainTextOnce says so once and turns the switch on
//   Refused    the switch is off (the value of every new settings file)
enum class PlainTextPolicy { Protected, Allowed, Legacy, Refused };
[[nodiscard]] PlainTextPolicy PlainTextPolicyFor(Connection& connection);
[[nodiscard]] inline bool PasswordMayBeSent(PlainTextPolicy policy) {
    return policy != PlainTextPolicy::Refused;
}
// For Legacy, before the password goes: the one-time warning naming
// `server`, and the switch turned on so it is not shown again.
void WarnPlainTextOnce(PlainTextPolicy policy, std::string_view server);

// The pins: "host:port fingerprint" lines in tlstrust.pce.
[[nodiscard]] std::optional<std::string> PinnedFingerprint(std::string_view host, int port);
// Adds or replaces the pin; false (reported) when the file could not be written.
bool PinCertificate(std::string_view host, int port, std::string_view fingerprint);
[[nodiscard]] std::string TrustFilePath();

// The text that shows a certificate: subject, issuer, validity, fingerprint.
[[nodiscard]] std::string DescribeCertificate(const CertificateDetails& details);
// "host:port" as the pin file and the trust-certificate command write it.
[[nodiscard]] std::string EndpointText(std::string_view host, int port);
// The endpoint of the last certificate refused without asking the user
// (batch mode), for the hint about trust-certificate.
[[nodiscard]] const std::string& LastRefusedEndpoint();

// The TLS layer over another stream. Made by StartTls; public for tests.
class TlsStream final : public ByteStream {
public:
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    StreamResult read(char* into, std::size_t size) override;
    StreamResult write(const char* from, std::size_t size) override;
    StreamResult wait(StreamDirection direction, int milliseconds) override;
    void setLinger(int seconds) override;
    void close() override;
    [[nodiscard]] bool peerIsLoopback() const override {
        return m_inner && m_inner->peerIsLoopback();
    }

    // One step of the handshake: Done when complete, WouldBlock (with the
    // direction to wait for in `waitFor`), Failed.
    StreamResult handshake();
    [[nodiscard]] StreamDirection wants() const { return m_wants; }
    struct Impl;

private:
    friend int StartTls(Connection&, std::string_view, int, TrustQuestion, TlsSessionInfo*);
    explicit TlsStream(std::unique_ptr<ByteStream> inner);
    StreamResult sorted(int result, std::size_t count, StreamDirection direction);

    std::unique_ptr<ByteStream> m_inner;
    std::unique_ptr<Impl> m_impl;
    StreamDirection m_wants = StreamDirection::Read;
    bool m_closed = false;
};

}  // namespace nollex
