// links: nollex_net nollex_mime nollex_core
// The TLS stream beneath a Connection, against a server in a thread that
// speaks TLS through OpenSSL's memory BIOs so it can send exactly the bytes
// a test wants: a record cut short, then silence. The line reader must wait
// for the rest of the record while the Escape cancel and the time-out still
// work; and a whole record arrives as one line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "net/byte_stream.h"
#include "net/connection.h"
#include "net/tls.h"
#include "support/test_ca.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestCa;

// A TLS server on one end of a socket pair. After the handshake it sends
// `line` as one record, minus the last `withheld` bytes, and then nothing.
class RecordServer {
public:
    RecordServer(const TestCa::Issued& certificate, std::string line, std::size_t withheld)
        : m_line(std::move(line)), m_withheld(withheld) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        m_client = fds[0];
        m_server = fds[1];
        m_context = SSL_CTX_new(TLS_server_method());
        EXPECT_EQ(SSL_CTX_use_certificate_chain_file(m_context, certificate.certFile.c_str()), 1);
        EXPECT_EQ(
            SSL_CTX_use_PrivateKey_file(m_context, certificate.keyFile.c_str(), SSL_FILETYPE_PEM),
            1);
        m_thread = std::thread([this] { run(); });
    }
    ~RecordServer() {
        m_stop = true;
        ::shutdown(m_server, SHUT_RDWR);
        m_thread.join();
        ::close(m_server);
        SSL_CTX_free(m_context);
    }
    // The client's end, non-blocking, for a SocketStream to own.
    int takeClient() {
        (void)::fcntl(m_client, F_SETFL, ::fcntl(m_client, F_GETFL) | O_NONBLOCK);
        return m_client;
    }

private:
    void flush(BIO* out) {
        char buffer[16384];
        int n;
        while ((n = BIO_read(out, buffer, sizeof buffer)) > 0)
            (void)::send(m_server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
    void run() {
        SSL* ssl = SSL_new(m_context);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
        while (!m_stop) {
            int done = SSL_do_handshake(ssl);
            flush(out);
            if (done == 1)
                break;
            if (SSL_get_error(ssl, done) != SSL_ERROR_WANT_READ)
                break;
            pollfd ready{m_server, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[16384];
            ssize_t n = ::recv(m_server, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            BIO_write(in, buffer, static_cast<int>(n));
        }
        if (!m_stop && SSL_is_init_finished(ssl)) {
            // TLS 1.3 session tickets may still sit in the BIO: out first.
            flush(out);
            (void)SSL_write(ssl, m_line.data(), static_cast<int>(m_line.size()));
            std::string record(static_cast<std::size_t>(BIO_ctrl_pending(out)), '\0');
            (void)BIO_read(out, record.data(), static_cast<int>(record.size()));
            (void)::send(m_server, record.data(), record.size() - m_withheld, MSG_NOSIGNAL);
            m_cutRecordSent = true;
        }
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SSL_free(ssl);
    }

    std::string m_line;
    std::size_t m_withheld;
    int m_client = -1, m_server = -1;
    SSL_CTX* m_context = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

public:
    std::atomic<bool> m_cutRecordSent{false};
};

class TlsStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        TransportState& transport = transportState();
        transport.cancelled = false;
        transport.timedOut = false;
        transport.waitLimitSeconds = 20;
    }
    void TearDown() override { transportState().waitLimitSeconds = 45; }

    // A connection with TLS started over the pair.
    void connect(RecordServer& server, SocketConnection& connection) {
        connection.attachStream(std::make_unique<SocketStream>(server.takeClient()));
        ASSERT_EQ(StartTls(connection, "localhost", 995, TrustQuestion::Never), 1)
            << ::testing::PrintToString(env.ui().alertMessages());
        ASSERT_TRUE(IsTlsConnection(connection));
    }

    test::TestEnvironment env;
    TestCa ca;
};

TEST_F(TlsStreamTest, AWholeRecordIsOneLine) {
    test::TrustOnly trust(ca.caFile());
    RecordServer server(ca.issue({}), "+OK ready\r\n", 0);
    SocketConnection connection(4096);
    connect(server, connection);
    std::string line;
    EXPECT_EQ(connection.ReadLine(line, 512), 11);
    EXPECT_EQ(line, "+OK ready\r\n");
}

TEST_F(TlsStreamTest, EscapeCancelsAReadWaitingForTheRestOfARecord) {
    test::TrustOnly trust(ca.caFile());
    RecordServer server(ca.issue({}), "+OK this line never completes\r\n", 5);
    SocketConnection connection(4096);
    connect(server, connection);
    // The cut record is on the socket before Escape is pressed.
    env.ui().onPump = [&] {
        if (server.m_cutRecordSent && env.ui().pumps > 5)
            env.ui().pumpEscapeAlways = true;
    };
    std::string line;
    EXPECT_EQ(connection.ReadLine(line, 512), -2);
    EXPECT_TRUE(server.m_cutRecordSent);
    EXPECT_TRUE(env.ui().alerts.empty()) << ::testing::PrintToString(env.ui().alertMessages());
    EXPECT_TRUE(connection.failed());
}

TEST_F(TlsStreamTest, TheTimeOutEndsAReadWaitingForTheRestOfARecord) {
    test::TrustOnly trust(ca.caFile());
    RecordServer server(ca.issue({}), "+OK this line never completes\r\n", 5);
    SocketConnection connection(4096);
    connect(server, connection);
    transportState().waitLimitSeconds = 1;
    std::string line;
    EXPECT_EQ(connection.ReadLine(line, 512), -1);
    EXPECT_TRUE(server.m_cutRecordSent);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("connection timed out (10060)"),
              std::string::npos)
        << env.ui().alerts[0].request.message;
}

}  // namespace
}  // namespace nollex
