#pragma once
// Certificates for the TLS tests, made when the test runs: a private
// certificate authority and server certificates it issues (EC P-256 keys,
// OpenSSL's library), written as PEM files into a temporary directory.
// Each can be made wrong in one way: another name, expired, not yet valid,
// self-signed, or issued by another authority.
//
//   TestCa ca;
//   TestCa::Issued server = ca.issue({});          // for localhost and 127.0.0.1
//   setenv("SSL_CERT_FILE", ca.caFile().c_str(), 1);

#include <string>
#include <vector>

namespace nollex::test {

struct CertificateOptions {
    std::vector<std::string> dnsNames{"localhost"};
    std::vector<std::string> addresses{"127.0.0.1"};
    std::string commonName = "localhost";
    long notBeforeSeconds = -3600;  // relative to now
    long notAfterSeconds = 30L * 86400;
    bool selfSigned = false;
};

class TestCa {
public:
    struct Issued {
        std::string certFile;  // the certificate, then the authority's (a chain)
        std::string keyFile;
        std::string fingerprint;  // SHA-256, "AB:CD:..."
    };

    explicit TestCa(std::string name = "Nollex Test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    [[nodiscard]] const std::string& caFile() const { return m_caFile; }
    [[nodiscard]] Issued issue(const CertificateOptions& options);
    [[nodiscard]] const std::string& directory() const { return m_dir; }

private:
    struct Key;
    std::string m_dir;
    std::string m_name;
    std::string m_caFile;
    void* m_key = nullptr;   // EVP_PKEY*
    void* m_cert = nullptr;  // X509*
    int m_issued = 0;
};

// Points OpenSSL's default verify paths at a file for the life of the
// object (SSL_CERT_FILE), with SSL_CERT_DIR at an empty directory so the
// system's authorities do not count.
class TrustOnly {
public:
    explicit TrustOnly(const std::string& caFile);
    ~TrustOnly();
    TrustOnly(const TrustOnly&) = delete;
    TrustOnly& operator=(const TrustOnly&) = delete;

private:
    std::string m_emptyDir;
};

}  // namespace nollex::test
