/*
 * Runs a TLS client session on top of the stream a Connection holds, decides whether the server's
 * certificate is acceptable, and keeps the user's pins. StartTls drives it: it takes the stream
 * out of the connection, wraps it in a TlsStream, puts that back, steps the handshake until it
 * finishes and then weighs the certificate. Encrypted bytes pass between OpenSSL and the inner
 * stream through a small custom BIO, which notes in a BioState why a transfer stopped; `sorted`
 * reads that note to turn OpenSSL's answers into StreamResults. The verify callback lets the
 * handshake complete despite errors and records the first one, so the pins can be consulted
 * afterwards. The settings and plain text functions stand beside this and settle whether TLS is
 * wanted, on which port, and whether a password may cross without it.
 */
#include "net/tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"
#include "net/net_errors.h"

namespace nollex {

namespace {

// StartTls fills this just before it shows the trust question and empties it when the user
// accepts. A refusal under TrustQuestion::Never leaves it as it was.
std::string g_lastRefused;

// ---- The stream below, as an OpenSSL BIO ------------------------------------
// OpenSSL reads records through this BIO straight into its own buffer; the
// stream below is any ByteStream, so TLS works over the socket and over
// what a test attaches alike.

struct BioState {
    // Borrowed from TlsStream::m_inner, which must outlive the SSL object that reads and writes
    // through it.
    ByteStream* stream = nullptr;
    // OpenSSL sees no more than -1 from the BIO, so the transport's own code waits here for
    // `sorted`. Nothing resets it: 0 means no failure so far.
    int failureCode = 0;  // the last Failed result's code
    bool closed = false;  // the peer closed the stream below
};

// Called by OpenSSL to send encrypted bytes. A full stream is told apart from a dead one by the
// retry flag alone, since both return -1: with the flag SSL_get_error answers
// SSL_ERROR_WANT_WRITE, without it the failure is final.
int BioWrite(BIO* bio, const char* data, int length) {
    auto* state = static_cast<BioState*>(BIO_get_data(bio));
    // A retry flag left from an earlier call would make a real failure look like a mere wait.
    BIO_clear_retry_flags(bio);
    StreamResult result = state->stream->write(data, static_cast<std::size_t>(length));
    switch (result.status) {
        case StreamStatus::Done:
            return static_cast<int>(result.count);
        case StreamStatus::WouldBlock:
            BIO_set_retry_write(bio);
            return -1;
        case StreamStatus::Closed:
            state->closed = true;
            return -1;
        case StreamStatus::Failed:
            state->failureCode = result.code;
            return -1;
    }
    return -1;
}

// The reading twin of BioWrite. A short count is fine here: OpenSSL calls again until it has a
// whole record.
int BioRead(BIO* bio, char* data, int length) {
    auto* state = static_cast<BioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    StreamResult result = state->stream->read(data, static_cast<std::size_t>(length));
    switch (result.status) {
        case StreamStatus::Done:
            return static_cast<int>(result.count);
        case StreamStatus::WouldBlock:
            BIO_set_retry_read(bio);
            return -1;
        case StreamStatus::Closed:
            // The 0 below tells OpenSSL the data has ended, and the flag lets `sorted` answer
            // Closed rather than a protocol fault.
            state->closed = true;
            return 0;
        case StreamStatus::Failed:
            state->failureCode = result.code;
            return -1;
    }
    return -1;
}

long BioControl(BIO* bio, int command, long number, void* pointer) {
    (void)bio;
    (void)number;
    (void)pointer;
    // Writes go straight to the stream, so there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// The method table is built on the first call and kept for the life of the process, since the BIOs
// made from it point back to it.
BIO_METHOD* StreamBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "nollex byte stream");
        BIO_meth_set_write(made, BioWrite);
        BIO_meth_set_read(made, BioRead);
        BIO_meth_set_ctrl(made, BioControl);
        // A BIO that is not marked as initialised refuses reads and writes, so the mark is set at
        // creation; StartTls attaches the BioState afterwards.
        BIO_meth_set_create(made, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return made;
    }();
    return method;
}

// Empties this thread's OpenSSL error queue into one text, the reasons joined by "; ", and returns
// an empty string when nothing was queued. Emptying matters: SSL_get_error also looks at the
// queue, and an old entry would be taken for a fault of the next call.
std::string OpenSslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        // "error:0A000086:SSL routines::certificate verify failed": the
        // last part is the reason.
        std::string_view line(buffer);
        std::size_t colon = line.rfind(':');
        // A line that ends in a colon has no reason after it and is kept whole.
        if (colon != std::string_view::npos && colon + 1 < line.size())
            line.remove_prefix(colon + 1);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text;
}

// Prints the name into a memory BIO in the RFC 2253 form. Clearing ASN1_STRFLGS_ESC_MSB leaves
// bytes above 127 unescaped, so accented names stay readable.
std::string NameText(const X509_NAME* name) {
    if (!name)
        return {};
    BIO* memory = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(memory, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long length = BIO_get_mem_data(memory, &data);
    // `data` points into the BIO's own memory, so the copy must be made before BIO_free.
    std::string text(data, static_cast<std::size_t>(length > 0 ? length : 0));
    BIO_free(memory);
    return text;
}

// Works like NameText: print to memory, copy, then free.
std::string TimeText(const ASN1_TIME* time) {
    if (!time)
        return {};
    BIO* memory = BIO_new(BIO_s_mem());
    ASN1_TIME_print(memory, time);
    char* data = nullptr;
    long length = BIO_get_mem_data(memory, &data);
    std::string text(data, static_cast<std::size_t>(length > 0 ? length : 0));
    BIO_free(memory);
    return text;
}

// The names and times fetched here still belong to the certificate and are not freed. A null
// certificate gives empty fields, the fingerprint included.
CertificateDetails DetailsOf(X509* certificate) {
    CertificateDetails details;
    if (!certificate)
        return details;
    details.subject = NameText(X509_get_subject_name(certificate));
    details.issuer = NameText(X509_get_issuer_name(certificate));
    details.notBefore = TimeText(X509_get0_notBefore(certificate));
    details.notAfter = TimeText(X509_get0_notAfter(certificate));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Each byte becomes two hex digits: 0xAB gives 10 and 11, hence "AB". The 32 bytes of SHA-256
    // make 64 digits and 31 colons, 95 characters. StartTls compares this text with the stored pin
    // as it stands, so another format would make existing pins look changed.
    if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
        static const char kHex[] = "0123456789ABCDEF";
        for (unsigned int i = 0; i < length; ++i) {
            if (i > 0)
                details.fingerprint += ':';
            details.fingerprint += kHex[digest[i] >> 4];
            details.fingerprint += kHex[digest[i] & 15];
        }
    }
    return details;
}

// The first verification error the chain met: the one that says most (a
// self-signed certificate is usually also made out for another name).
struct VerifyRecord {
    // X509_V_OK doubles as "nothing recorded yet".
    long firstError = X509_V_OK;
};

// The slot under which an SSL object carries its VerifyRecord. It stays -1 until StartTls
// registers it.
int g_verifyIndex = -1;

// OpenSSL calls this during chain verification, with `ok` 0 for an error. The store context leads
// to the SSL object, and that to the VerifyRecord StartTls attached; later errors do not overwrite
// the first.
int RecordVerifyError(int ok, X509_STORE_CTX* store) {
    if (!ok) {
        SSL* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* record =
            ssl ? static_cast<VerifyRecord*>(SSL_get_ex_data(ssl, g_verifyIndex)) : nullptr;
        if (record && record->firstError == X509_V_OK)
            record->firstError = X509_STORE_CTX_get_error(store);
    }
    // Verification goes on: the verdict is taken after the handshake, where
    // a pin may still accept what the authorities do not.
    return 1;
}

// Words a verification code for the user. Name, date and issuer cases fill in the detail that
// explains them; codes not listed get OpenSSL's own text.
std::string ReasonText(long code, std::string_view host, const CertificateDetails& details) {
    switch (code) {
        case X509_V_OK:
            return {};
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: {
            std::string name(host);
            return FormatString(Str::TlsReasonWrongHost, name.c_str());
        }
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return FormatString(Str::TlsReasonExpired, details.notAfter.c_str());
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return FormatString(Str::TlsReasonNotYetValid, details.notBefore.c_str());
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return GetString(Str::TlsReasonSelfSigned);
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:  // a root of the server's own choosing
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return FormatString(Str::TlsReasonUnknownIssuer, details.issuer.c_str());
        default:
            return X509_verify_cert_error_string(code);
    }
}

// The buffer has the 16 bytes of an IPv6 address, which also holds the 4 of IPv4. inet_pton
// rejects brackets, so "::1" is an address and "[::1]" is not; StartTls passes the host through
// LowerHost first.
bool IsAddress(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Brings a host to one spelling: " [2001:DB8::1] " loses its blanks, then its brackets, and
// becomes "2001:db8::1". Text of blanks alone gives an empty string.
std::string LowerHost(std::string_view host) {
    std::size_t first = host.find_first_not_of(" \t");
    std::size_t last = host.find_last_not_of(" \t");
    std::string text = first == std::string_view::npos
                           ? std::string()
                           : std::string(host.substr(first, last - first + 1));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 may have.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// A context per connection: the default paths are read as the environment
// says now, and a mail check opens one connection.
std::unique_ptr<SSL_CTX, ContextDeleter> MakeContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    (void)SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Many servers close without close_notify; the protocols above end
    // their data themselves (the "." line, the SMTP reply), so a bare
    // close is an ordinary close.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // After WouldBlock a write is repeated with the same bytes, but perhaps from a buffer that has
    // moved. Without this mode OpenSSL fails such a repeat as a bad write retry.
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    (void)SSL_CTX_set_default_verify_paths(context);
    // With SSL_VERIFY_NONE a client still checks the chain and runs the callback, but a bad result
    // does not end the handshake. The verdict therefore rests entirely on the checks StartTls
    // makes afterwards.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, RecordVerifyError);
    return std::unique_ptr<SSL_CTX, ContextDeleter>(context);
}

const char* VerdictText(CertificateVerdict verdict) {
    switch (verdict) {
        case CertificateVerdict::Verified:
            return "verified";
        case CertificateVerdict::Pinned:
            return "trusted by the user";
        case CertificateVerdict::Untrusted:
            return "not trusted";
        case CertificateVerdict::PinChanged:
            return "changed since the user trusted it";
    }
    return "?";
}

}  // namespace

// ---- Settings ----------------------------------------------------------------

TlsSecurity SecuritySetting(SettingId id) {
    // The empty text is settled before the number is read, so that an unset value cannot come out
    // as 0, plain text only. A stored 1 takes the default branch below.
    const std::string value = GetSetting(id);
    if (value.empty())
        return TlsSecurity::WhenOffered;
    switch (GetSettingInt(id)) {
        case 0:
            return TlsSecurity::None;
        case 2:
            return TlsSecurity::Required;
        case 3:
            return TlsSecurity::Implicit;
        default:
            // An unknown value is read as the default, which never sends a
            // password in plain text on its own.
            return TlsSecurity::WhenOffered;
    }
}

// Only the two well-known ports follow the security choice. With 25 and 465, a configured 25
// becomes 465 under Implicit, while a custom 2525 is kept either way; a configured 0 takes
// whichever of the two fits the choice.
int SecurePort(SettingId portSetting, TlsSecurity security, int plainPort, int implicitPort) {
    int port = ConfiguredPort(portSetting);
    if (port == 0)
        return security == TlsSecurity::Implicit ? implicitPort : plainPort;
    if (security == TlsSecurity::Implicit) {
        if (port == 0 || port == plainPort)
            return implicitPort;
    } else if (port == implicitPort) {
        return plainPort;
    }
    return port;
}

// ---- Plain text ------------------------------------------------------------

PlainTextPolicy PlainTextPolicyFor(Connection& connection) {
    // Protection by TLS or loopback is tested first, so the setting does not matter there. After
    // that an empty setting (Legacy) has to be told from one switched off (Refused), which is why
    // the raw text is looked at before the boolean.
    ByteStream* stream = connection.currentStream();
    if (IsTlsConnection(connection) || (stream && stream->peerIsLoopback()))
        return PlainTextPolicy::Protected;
    const std::string value = GetSetting(SettingId::AllowPlainTextPasswords);
    if (value.empty())
        return PlainTextPolicy::Legacy;
    return GetSettingBool(SettingId::AllowPlainTextPasswords) ? PlainTextPolicy::Allowed
                                                              : PlainTextPolicy::Refused;
}

// Storing "1" is what makes the warning a single one: the next PlainTextPolicyFor finds a value
// and answers Allowed instead of Legacy.
void WarnPlainTextOnce(PlainTextPolicy policy, std::string_view server) {
    if (policy != PlainTextPolicy::Legacy)
        return;
    // Written at once, so the warning is not repeated even if the run
    // ends without saving the settings.
    (void)SetSetting(SettingId::AllowPlainTextPasswords, "1");
    (void)SaveSettings();
    std::string name(server);
    (void)Alert(FormatString(Str::PlainTextWarning, name.c_str()), GetString(Str::OK));
}

// ---- Pins ----------------------------------------------------------------------

std::string TrustFilePath() {
    return JoinPath(dataDirectory(), GetString(Str::TrustFileName));
}

// This is the key under which pins are written and looked up, so both sides must build it here. A
// colon in the name marks an IPv6 address, which gets brackets to keep the port apart: "::1" and
// "[::1]" with 995 both give "[::1]:995".
std::string EndpointText(std::string_view host, int port) {
    std::string name = LowerHost(host);
    if (name.find(':') != std::string::npos)
        name = "[" + name + "]";
    return name + ":" + std::to_string(port);
}

namespace {

struct Pin {
    std::string endpoint;
    std::string fingerprint;
};

// Reads the trust file afresh on each call. A file that cannot be opened counts as no pins, which
// makes an unverified certificate Untrusted.
std::vector<Pin> ReadPins() {
    std::vector<Pin> pins;
    BufferedFile file(4096, ReportErrors::No);
    if (file.Open(TrustFilePath(), ModeRead) < 0)
        return pins;
    std::string line;
    while (file.ReadLine(line, 1024) > 0) {
        // PinCertificate ends its lines with CR LF; a carriage return left on the fingerprint
        // would keep it from matching.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // The first space divides the line: "mail.example.org:995 AB:CD" gives the endpoint before
        // it and the fingerprint after it.
        std::size_t space = line.find(' ');
        if (space == std::string::npos || space == 0)
            continue;  // not a pin: kept out of the check, dropped at the next write
        pins.push_back({line.substr(0, space), line.substr(space + 1)});
    }
    return pins;
}

}  // namespace

// The first matching line wins. An empty optional means no pin, whether the file is absent or just
// has no such endpoint.
std::optional<std::string> PinnedFingerprint(std::string_view host, int port) {
    const std::string endpoint = EndpointText(host, port);
    for (const Pin& pin : ReadPins()) {
        if (pin.endpoint == endpoint)
            return pin.fingerprint;
    }
    return std::nullopt;
}

// Rewrites the whole file: the pins are read, those for this endpoint dropped and the new one
// appended, so an endpoint ends up with one pin.
bool PinCertificate(std::string_view host, int port, std::string_view fingerprint) {
    const std::string endpoint = EndpointText(host, port);
    std::vector<Pin> pins = ReadPins();
    std::erase_if(pins, [&](const Pin& pin) { return pin.endpoint == endpoint; });
    pins.push_back({endpoint, std::string(fingerprint)});
    ReplacementFile replacement(TrustFilePath());
    bool ok = replacement.ok();
    if (ok) {
        // Set before the first line is written, so the pins are not first written under wider
        // permissions.
        replacement.setPermissions(0600);
        for (const Pin& pin : pins) {
            std::string line = pin.endpoint + " " + pin.fingerprint + "\r\n";
            if (replacement.file().WriteBytes(line) != static_cast<std::int64_t>(line.size())) {
                ok = false;
                break;
            }
        }
        // A short write leaves `ok` false and Commit is not called, so an incomplete list is not
        // put in place of the old file.
        ok = ok && replacement.Commit() == 0;
    }
    if (!ok) {
        std::string path = TrustFilePath();
        (void)ErrorAlert(FormatString(Str::TlsCouldNotSaveTrust, path.c_str()));
    }
    return ok;
}

std::string DescribeCertificate(const CertificateDetails& details) {
    return FormatString(Str::TlsCertificateDescription, details.subject.c_str(),
                        details.issuer.c_str(), details.notBefore.c_str(), details.notAfter.c_str(),
                        details.fingerprint.c_str());
}

const std::string& LastRefusedEndpoint() {
    return g_lastRefused;
}

// ---- The stream ------------------------------------------------------------------

struct TlsStream::Impl {
    // Null until StartTls creates it; `read` and `write` answer ENOTCONN until then. The SSL
    // object holds pointers to `bio` and `verify` below, so this Impl must stay at one address
    // while it lives.
    SSL* ssl = nullptr;
    BioState bio;
    VerifyRecord verify;
    // Tells `close` whether there is a session to end with close_notify.
    bool handshakeDone = false;
    ~Impl() {
        if (ssl)
            SSL_free(ssl);  // frees the BIO too
    }
};

TlsStream::TlsStream(std::unique_ptr<ByteStream> inner)
    : m_inner(std::move(inner)), m_impl(std::make_unique<Impl>()) {
    // The BIO gets a plain pointer. It stays good because m_inner is declared before m_impl and is
    // therefore destroyed after it.
    m_impl->bio.stream = m_inner.get();
}

TlsStream::~TlsStream() {
    close();
}

// Turns an OpenSSL result into a StreamResult. SSL_get_error must come straight after the call it
// explains, before anything else touches the error queue. The two WANT answers are not failures:
// they store the direction in m_wants, and the caller waits and repeats the same operation.
StreamResult TlsStream::sorted(int result, std::size_t count, StreamDirection direction) {
    if (result == 1)
        return {StreamStatus::Done, count, 0};
    int error = SSL_get_error(m_impl->ssl, result);
    switch (error) {
        case SSL_ERROR_WANT_READ:
            m_wants = StreamDirection::Read;
            return {StreamStatus::WouldBlock, 0, 0};
        case SSL_ERROR_WANT_WRITE:
            m_wants = StreamDirection::Write;
            return {StreamStatus::WouldBlock, 0, 0};
        // The peer ended the session properly with close_notify.
        case SSL_ERROR_ZERO_RETURN:
            ERR_clear_error();
            return {StreamStatus::Closed, 0, 0};
        default:
            break;
    }
    (void)direction;
    // The transport's own code is tested first because it says more than OpenSSL's general failure
    // would.
    if (m_impl->bio.failureCode != 0) {
        ERR_clear_error();
        return {StreamStatus::Failed, 0, m_impl->bio.failureCode};
    }
    // A close met while writing is not an ordinary end, since the bytes did not get out; it goes
    // on to the failure below.
    if (m_impl->bio.closed && direction == StreamDirection::Read) {
        ERR_clear_error();
        return {StreamStatus::Closed, 0, 0};
    }
    // A protocol fault (a bad record, an alert from the peer): the
    // connection is as good as aborted.
    Trace(TraceLogin, FormatString(Str::TlsTraceFault, OpenSslErrors().c_str()));
    return {StreamStatus::Failed, 0, NetworkCodeFromErrno(ECONNABORTED)};
}

// A Done result carries at least one byte; the end of the data is reported as Closed, not as Done
// with 0.
StreamResult TlsStream::read(char* into, std::size_t size) {
    if (m_closed || !m_impl->ssl)
        return {StreamStatus::Failed, 0, NetworkCodeFromErrno(ENOTCONN)};
    std::size_t count = 0;
    int result = SSL_read_ex(m_impl->ssl, into, size, &count);
    return sorted(result, count, StreamDirection::Read);
}

StreamResult TlsStream::write(const char* from, std::size_t size) {
    if (m_closed || !m_impl->ssl)
        return {StreamStatus::Failed, 0, NetworkCodeFromErrno(ENOTCONN)};
    if (size == 0)
        return {StreamStatus::Done, 0, 0};
    // Partial writes are not enabled in MakeContext, so Done means that all `size` bytes were
    // taken. After WouldBlock OpenSSL expects the same bytes again.
    std::size_t count = 0;
    int result = SSL_write_ex(m_impl->ssl, from, size, &count);
    return sorted(result, count, StreamDirection::Write);
}

StreamResult TlsStream::wait(StreamDirection direction, int milliseconds) {
    // Decrypted bytes already held are ready without the stream below. Raw
    // bytes in OpenSSL's buffer are not: a read answered WouldBlock, so they
    // are part of a record still incomplete, and only the stream below can
    // bring the rest (waiting on them would spin without pumping events).
    if (direction == StreamDirection::Read && m_impl->ssl && SSL_pending(m_impl->ssl) > 0)
        return {StreamStatus::Done, 0, 0};
    // What OpenSSL last asked for decides: a read may need to write first
    // (a key update), a write may need to read.
    return m_inner->wait(m_wants, milliseconds);
}

void TlsStream::setLinger(int seconds) {
    if (m_inner)
        m_inner->setLinger(seconds);
}

// m_closed is set first, so a second call (the destructor makes one) does nothing and later reads
// and writes answer ENOTCONN.
void TlsStream::close() {
    if (m_closed)
        return;
    m_closed = true;
    // The alert travels through the inner stream and so must go before that is closed.
    // SSL_shutdown during an unfinished handshake is an error, hence the handshakeDone test.
    if (m_impl->ssl && m_impl->handshakeDone) {
        // One try at close_notify; nobody waits for the peer's.
        (void)SSL_shutdown(m_impl->ssl);
        ERR_clear_error();
    }
    if (m_inner)
        m_inner->close();
}

// SSL_connect picks up where it stopped, so this is called again after each wait until it answers
// Done.
StreamResult TlsStream::handshake() {
    int result = SSL_connect(m_impl->ssl);
    // The direction last waited for stands in for read or write, so a peer that closes while its
    // answer is awaited is sorted as Closed.
    StreamResult sortedResult = sorted(result, 0, m_wants);
    if (sortedResult.status == StreamStatus::Done)
        m_impl->handshakeDone = true;
    return sortedResult;
}

bool IsTlsConnection(Connection& connection) {
    return dynamic_cast<TlsStream*>(connection.currentStream()) != nullptr;
}

// ---- Starting TLS ------------------------------------------------------------------

int StartTls(Connection& connection, std::string_view hostAsGiven, int port, TrustQuestion question,
             TlsSessionInfo* info) {
    // IsAddress, the certificate check and the pin key all need this cleaned form, without
    // brackets or stray blanks.
    const std::string host = LowerHost(hostAsGiven);
    const std::string endpoint = EndpointText(host, port);
    // Closes the connection and then tells the user. Callers build `why` before the call, which
    // matters because closing a TlsStream may clear OpenSSL's error queue.
    auto failed = [&](const std::string& why) {
        (void)connection.Close();
        (void)ErrorAlert(FormatString(Str::TlsHandshakeFailed, endpoint.c_str(), why.c_str()));
        return -1;
    };
    // Whatever the server sent after its go-ahead was not protected.
    connection.DiscardInput();
    // From here the connection has no stream until the TlsStream is attached below.
    std::unique_ptr<ByteStream> inner = connection.detachStream();
    if (!inner)
        return -1;
    // The index serves the whole process, so it is registered once and then reused.
    if (g_verifyIndex < 0)
        g_verifyIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    auto context = MakeContext();
    // The constructor is private and open to this function as a friend, which std::make_unique is
    // not.
    std::unique_ptr<TlsStream> stream(new TlsStream(std::move(inner)));
    // Ownership moves to the connection on the next line; this pointer is good only until the
    // connection is closed.
    TlsStream* tls = stream.get();
    // Attached before the checks that follow, so that a failure's Close reaches the inner stream
    // as well.
    connection.attachStream(std::move(stream));
    if (!context)
        return failed(OpenSslErrors());
    SSL* ssl = SSL_new(context.get());
    if (!ssl)
        return failed(OpenSslErrors());
    // The Impl now owns the SSL object and frees it on early returns too. SSL_new took its own
    // reference to the context, so `context` may go when this function ends.
    tls->m_impl->ssl = ssl;
    SSL_set_ex_data(ssl, g_verifyIndex, &tls->m_impl->verify);
    BIO* bio = BIO_new(StreamBioMethod());
    BIO_set_data(bio, &tls->m_impl->bio);
    // One BIO serves both directions. SSL_set_bio takes over the single reference, so it is not
    // freed here.
    SSL_set_bio(ssl, bio, bio);
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
    // An address is matched against the certificate's IP entries and a name against its host
    // names. Server name indication is sent for names alone, since RFC 6066 does not allow literal
    // addresses there.
    if (IsAddress(host)) {
        (void)X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
    } else {
        // The name the user gave, and only that name: no partial wildcards.
        X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        (void)X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0);
        (void)SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    SSL_set_connect_state(ssl);

    if (ProgressActive())
        ProgressMessage(FormatString(Str::TlsStarting, endpoint.c_str()), -1, -1);
    {
        // One scope spans the whole loop rather than a single step of it.
        DeadlineScope deadline;
        while (true) {
            StreamResult step = tls->handshake();
            if (step.status == StreamStatus::Done)
                break;
            if (step.status == StreamStatus::Closed)
                return failed(GetString(Str::TlsClosedDuringHandshake));
            if (step.status == StreamStatus::Failed) {
                // Picks the clearest cause: a close noted by the BIO first, then OpenSSL's
                // reasons, then the text for the step's code. A close met while writing arrives
                // here as Failed, which is why the flag is looked at again.
                std::string why = OpenSslErrors();
                if (tls->m_impl->bio.closed)
                    why = GetString(Str::TlsClosedDuringHandshake);
                else if (why.empty())
                    why = NetworkCauseText(step.code);
                return failed(why);
            }
            // Waits in the direction OpenSSL last asked for. 1 means try the next step, -2 that
            // the user cancelled; other answers are reported as a network error.
            int waited = connection.awaitStream(tls->wants());
            if (waited == 1)
                continue;
            (void)connection.Close();
            if (waited == -2)
                return -2;
            return ReportNetworkError(FormatString(Str::TlsHandshakeContext, endpoint.c_str()),
                                      transportState().lastError);
        }
    }

    TlsSessionInfo session;
    session.established = true;
    session.version = SSL_get_version(ssl);
    session.cipher = SSL_get_cipher_name(ssl);
    // This call hands over a reference of its own, released below once the details are copied. The
    // pointer is afterwards only compared with null.
    X509* certificate = SSL_get1_peer_certificate(ssl);
    session.certificate = DetailsOf(certificate);
    if (certificate)
        X509_free(certificate);
    long code = SSL_get_verify_result(ssl);
    // As the callback lets verification go on, OpenSSL's result can be a later error. For a
    // self-signed certificate made out for another name it may be the name mismatch, while
    // firstError holds the self-signed code, which explains more.
    if (code != X509_V_OK && tls->m_impl->verify.firstError != X509_V_OK)
        code = tls->m_impl->verify.firstError;
    // OpenSSL reports X509_V_OK when the peer showed no certificate, so that case is turned into
    // an error here or it would count as Verified.
    if (!certificate && code == X509_V_OK)
        code = X509_V_ERR_UNSPECIFIED;
    session.verifyCode = code;
    if (code == X509_V_OK) {
        session.verdict = CertificateVerdict::Verified;
    } else {
        session.reason = ReasonText(code, host, session.certificate);
        // Pins are consulted only after a failed verification: a certificate the authorities vouch
        // for is accepted even if an older pin differs.
        std::optional<std::string> pinned = PinnedFingerprint(host, port);
        if (!pinned)
            session.verdict = CertificateVerdict::Untrusted;
        else if (*pinned == session.certificate.fingerprint)
            session.verdict = CertificateVerdict::Pinned;
        else
            session.verdict = CertificateVerdict::PinChanged;
    }
    Trace(TraceLogin,
          FormatString(Str::TlsTraceSession, session.version.c_str(), session.cipher.c_str(),
                       session.certificate.subject.c_str(), session.certificate.issuer.c_str(),
                       session.certificate.fingerprint.c_str(), VerdictText(session.verdict)));
    // Filled before the verdict is acted on, so a caller can read the details even when the answer
    // is -1.
    if (info)
        *info = session;
    if (session.verdict == CertificateVerdict::Verified ||
        session.verdict == CertificateVerdict::Pinned || question == TrustQuestion::Report)
        return 1;

    const std::string description = DescribeCertificate(session.certificate);
    const std::string message = session.verdict == CertificateVerdict::PinChanged
                                    ? FormatString(Str::TlsPinChanged, endpoint.c_str(),
                                                   session.reason.c_str(), description.c_str())
                                    : FormatString(Str::TlsUntrusted, endpoint.c_str(),
                                                   session.reason.c_str(), description.c_str());
    if (question == TrustQuestion::Ask) {
        g_lastRefused = endpoint;
        // Cancel is the first button and Trust the second, so only 2 accepts. Other answers fall
        // through to the close at the end.
        int choice = Alert(message + GetString(Str::TlsTrustQuestion), GetString(Str::Cancel),
                           GetString(Str::TlsTrustButton));
        if (choice == 2) {
            g_lastRefused.clear();
            // If the pin cannot be stored the connection is given up although the user agreed;
            // PinCertificate has already shown the error.
            if (!PinCertificate(host, port, session.certificate.fingerprint)) {
                (void)connection.Close();
                return -1;
            }
            Trace(TraceLogin, FormatString(Str::TlsTracePinned, endpoint.c_str(),
                                           session.certificate.fingerprint.c_str()));
            // `info` was copied while the verdict was still Untrusted or PinChanged, so it is
            // corrected here. Its reason and code keep telling why verification failed.
            if (info)
                info->verdict = CertificateVerdict::Pinned;
            return 1;
        }
    } else {
        (void)ErrorAlert(message);
    }
    (void)connection.Close();
    return -1;
}

}  // namespace nollex
