/*
 * Builds X.509 certificates in memory with OpenSSL and writes them out as PEM files. The TestCa
 * constructor makes a self-signed root and keeps its key and certificate in the object; issue()
 * then signs server certificates with that pair, or with the new certificate's own key when
 * self-signing is asked for. The files live in the object's temporary directory, which the
 * destructor deletes, so the paths issue() returns are good only while the TestCa lives. TrustOnly
 * is separate: it redirects OpenSSL's default trust through environment variables.
 */
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/test_env.h"

namespace nollex::test {

namespace {

// The caller owns the returned key and releases it with EVP_PKEY_free.
EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        throw std::runtime_error("EVP_EC_gen failed");
    return key;
}

// Builds one extension from OpenSSL's configuration syntax and appends it. The certificate needs
// its public key before this runs, because a value such as "hash" is computed from the subject
// held in the context.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        throw std::runtime_error("extension failed: " + value);
    // The certificate stores a copy, so the local extension is still ours to free; -1 appends at
    // the end.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Returns an unfinished certificate that the caller owns: the issuer name, the extensions and the
// signature still have to be added, in that order. Both times are seconds relative to now, so a
// negative notAfter gives an expired certificate.
X509* NewCertificate(const std::string& commonName, EVP_PKEY* key, long serial, long notBefore,
                     long notAfter) {
    X509* certificate = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(certificate), notAfter);
    X509_set_pubkey(certificate, key);
    // This points into the certificate itself, so the entries change it in place and the name must
    // not be freed.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Nollex tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    return certificate;
}

std::string Pem(X509* certificate) {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, certificate);
    char* data = nullptr;
    long length = BIO_get_mem_data(memory, &data);
    // The data pointer refers to the BIO's own buffer, so the text is copied before BIO_free.
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(memory);
    return text;
}

// Same path as for certificates; the null cipher and callback write the key unencrypted, so it
// loads without a passphrase.
std::string Pem(EVP_PKEY* key) {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(memory, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(memory, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(memory);
    return text;
}

std::string Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    std::string text;
    char byte[4];
    for (unsigned int i = 0; i < length; ++i) {
        // Bytes 0xAB, 0x0C give "AB:0C". The longest piece, a colon and two digits, fills the
        // four-byte buffer together with its terminator.
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += byte;
    }
    return text;
}

}  // namespace

TestCa::TestCa(std::string name) : m_dir(MakeTempDirectory("nollex-ca")), m_name(std::move(name)) {
    EVP_PKEY* key = NewKey();
    // Valid from one day ago for about ten years, with serial 1.
    X509* certificate = NewCertificate(m_name, key, 1, -86400, 3650L * 86400);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    // The signature covers names and extensions, so signing comes after all of them.
    X509_sign(certificate, key, EVP_sha256());
    m_key = key;
    m_cert = certificate;
    m_caFile = m_dir + "ca.pem";
    WriteWholeFile(m_caFile, Pem(certificate));
}

TestCa::~TestCa() {
    X509_free(static_cast<X509*>(m_cert));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
    RemoveTree(m_dir);
}

TestCa::Issued TestCa::issue(const CertificateOptions& options) {
    ++m_issued;
    EVP_PKEY* key = NewKey();
    // Serials start at 101, which keeps them apart from the root's 1.
    X509* certificate = NewCertificate(options.commonName, key, 100 + m_issued,
                                       options.notBeforeSeconds, options.notAfterSeconds);
    // Issuer and signer must switch together: the issuer name has to belong to the key that signs.
    X509* issuer = options.selfSigned ? certificate : static_cast<X509*>(m_cert);
    EVP_PKEY* signer = options.selfSigned ? key : static_cast<EVP_PKEY*>(m_key);
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
    std::string names;
    for (const std::string& dns : options.dnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& address : options.addresses)
        names += (names.empty() ? "IP:" : ",IP:") + address;
    if (!names.empty())
        AddExtension(certificate, issuer, NID_subject_alt_name, names);
    AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, issuer, NID_ext_key_usage, "serverAuth");
    X509_sign(certificate, signer, EVP_sha256());

    Issued issued;
    const std::string base = m_dir + "server" + std::to_string(m_issued);
    issued.certFile = base + ".pem";
    issued.keyFile = base + ".key";
    issued.fingerprint = Fingerprint(certificate);
    std::string chain = Pem(certificate);
    // A self-signed certificate has no authority above it, so its file holds one certificate.
    if (!options.selfSigned)
        chain += Pem(static_cast<X509*>(m_cert));
    WriteWholeFile(issued.certFile, chain);
    WriteWholeFile(issued.keyFile, Pem(key));
    X509_free(certificate);
    EVP_PKEY_free(key);
    return issued;
}

TrustOnly::TrustOnly(const std::string& caFile) : m_emptyDir(MakeTempDirectory("nollex-certs")) {
    ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    ::setenv("SSL_CERT_DIR", m_emptyDir.c_str(), 1);
}

TrustOnly::~TrustOnly() {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    RemoveTree(m_emptyDir);
}

}  // namespace nollex::test
