// links: nollex_net nollex_mime nollex_core
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netdb.h>
#include <cerrno>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/trace.h"
#include "net/net_errors.h"
#include "net/transport.h"
#include "support/fake_server.h"
#include "support/scripted_stream.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::FakeServer;
using test::ScriptedStream;
using test::TestEnvironment;

// Keeps what the connection traces so tests can compare it. Because it wants every mask, received
// bytes count as traced while it is installed, and that alone makes TakeMessageLines return
// nothing.
class RecordingSink : public TraceSink {
public:
    struct Entry {
        std::uint32_t mask;
        std::string text;
    };
    std::vector<Entry> entries;
    void write(std::uint32_t mask, std::string_view text) override {
        // The text is copied, since the view is only known to be good during the call.
        entries.push_back({mask, std::string(text)});
    }
    bool wants(std::uint32_t) const override { return true; }
    std::vector<std::string> texts(std::uint32_t mask) const {
        std::vector<std::string> result;
        for (const Entry& e : entries) {
            // The mask is compared as a whole and not bit by bit, so an entry written under
            // several bits at once would not match one of them.
            if (e.mask == mask)
                result.push_back(e.text);
        }
        return result;
    }
};

// A connection over a scripted stream, made the way the protocols make one.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shortest time-out, so that tests with a silent peer finish quickly.
        ASSERT_TRUE(SetSettingInt(SettingId::NetworkTimeout, 1));
        connection = CreateConnection();
        ASSERT_NE(connection, nullptr);
        // The connection owns the stream object, but its script and its record live in the
        // fixture's shared state. Tests can thus add input or read what was written after handing
        // the stream over.
        connection->attachStream(std::make_unique<ScriptedStream>(stream));
        setTraceSink(&trace);
    }
    void TearDown() override {
        // Released while the sink is still installed. The sink is then unset before the fixture's
        // trace member goes away, so that no pointer to a dead sink remains.
        ReleaseConnection();
        setTraceSink(nullptr);
    }

    std::vector<std::string> readLines(std::size_t size) {
        std::vector<std::string> lines;
        std::string line;
        // Stops at 0 for a close as well as at a negative result for a failure. Callers that need
        // to tell them apart look at the alerts.
        while (connection->ReadLine(line, size) > 0)
            lines.push_back(line);
        return lines;
    }

    TestEnvironment env;
    ScriptedStream::Shared stream;
    RecordingSink trace;
    // Not owned: it comes from CreateConnection and ends with ReleaseConnection.
    Connection* connection = nullptr;
};

// One way for input to arrive and the lines that must come out of it. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct LineCase {
    const char* name;
    std::vector<std::string> chunks;  // how the input arrives
    std::size_t size;
    std::vector<std::string> lines;  // what ReadLine gives, until the close
};

class ReadLineTable : public ConnectionTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineTable, GivesTheseLines) {
    const LineCase& c = GetParam();
    stream.chunks.assign(c.chunks.begin(), c.chunks.end());
    EXPECT_EQ(readLines(c.size), c.lines);
    // A close by the peer is a normal end for ReadLine, even in the middle of a line, so it raises
    // no alert.
    EXPECT_TRUE(env.ui().alerts.empty());
}

// More than twice the buffer size used below, so the rest of the line must be skipped well beyond
// the cut.
const std::string k300(300, 'x');

// A size of 128 allows at most 127 characters of line, line end included. So 125 characters and CR
// LF just fit, while 126 characters leave room for the added CR only. What exceeds the limit is
// thrown away up to the LF, and the following line starts clean.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTable,
    ::testing::Values(
        LineCase{"crlfLines", {"+OK one\r\n+OK two\r\n"}, 128, {"+OK one\r\n", "+OK two\r\n"}},
        LineCase{"lfOnlyLinesGetCr", {"first\nsecond\n"}, 128, {"first\r\n", "second\r\n"}},
        LineCase{
            "splitAcrossReads", {"par", "tial\r", "\nnext\n"}, 128, {"partial\r\n", "next\r\n"}},
        // A 300-byte line in a 128-byte buffer: its first 127 bytes, then the next line.
        LineCase{
            "longLineIsCut", {k300 + "\r\nafter\r\n"}, 128, {std::string(127, 'x'), "after\r\n"}},
        LineCase{"longLineCutAcrossReads",
                 {k300.substr(0, 200), k300.substr(200) + "\r\n", "after\r\n"},
                 128,
                 {std::string(127, 'x'), "after\r\n"}},
        // A LF that arrives just at the cut still ends the line: the next survives.
        LineCase{"lfAtTheCut",
                 {std::string(126, 'y') + "\nnext\n"},
                 128,
                 {std::string(126, 'y') + "\r", "next\r\n"}},
        LineCase{"fitsExactly",
                 {std::string(125, 'z') + "\r\nnext\r\n"},
                 128,
                 {std::string(125, 'z') + "\r\n", "next\r\n"}},
        // The peer closes before the line is complete: the partial line is lost.
        LineCase{"closeMidLine", {"done\r\nhalf a li"}, 128, {"done\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, ReceivedLinesAreTraced) {
    stream.chunks = {"+OK hello\n"};
    std::string line;
    ASSERT_GT(connection->ReadLine(line, 128), 0);
    // The trace shows the line in its finished form, with the CR that the peer did not send.
    EXPECT_EQ(trace.texts(TraceReceived), std::vector<std::string>{"+OK hello\r\n"});
}

// Message data arrives in pieces with nothing lost; the "." end test and
// dot-unstuffing apply only at real line starts.
TEST_F(ConnectionTest, LongMessageLinesArriveInPiecesWithNothingLost) {
    std::string longLine(10000, 'a');
    longLine[4096] = '.';  // a dot that begins a piece but not a line
    // The network chunks break at 5000 and the pieces at 4096, so neither boundary helps the
    // other. The long line has no CR, and the first line has a doubled dot to be removed.
    stream.chunks = {"..stuffed\r\n", longLine.substr(0, 5000), longLine.substr(5000) + "\n",
                     "From me\r\n", ".\r\n"};
    std::string body;
    std::vector<bool> starts;
    LinePiece piece;
    while (true) {
        // A result above zero covers both a piece and the closing "." line; endOfData tells which
        // it was.
        int n = connection->ReadMessageData(piece, 4096);
        ASSERT_GT(n, 0);
        if (piece.endOfData)
            break;
        body += piece.bytes;
        starts.push_back(piece.startsLine);
        EXPECT_LE(piece.bytes.size(), 4096u);
    }
    EXPECT_EQ(body, ".stuffed\r\n" + longLine + "\r\nFrom me\r\n");
    // The 10000 bytes arrive as 4096, 4096 and 1808 plus CR LF. Only the first of the three starts
    // a line, and so the dot at 4096, the first byte of the second piece, is left alone.
    EXPECT_EQ(starts, (std::vector<bool>{true, true, false, false, true}));
}

TEST_F(ConnectionTest, PieceEndsAtTheLineEndEvenWhenCrAndLfArriveApart) {
    // The CR ends one chunk and its LF begins the next. The reader must not take the CR for a
    // finished line or add a second one. "bare" then ends with a lone LF and gets its CR.
    stream.chunks = {"line one\r", "\nbare", "\n"};
    LinePiece piece;
    ASSERT_GT(connection->ReadPiece(piece, 64), 0);
    EXPECT_EQ(piece.bytes, "line one\r\n");
    EXPECT_TRUE(piece.endsLine);
    ASSERT_GT(connection->ReadPiece(piece, 64), 0);
    EXPECT_EQ(piece.bytes, "bare\r\n");
    // True only because the piece before it ended its line; the state carries over from one call
    // to the next.
    EXPECT_TRUE(piece.startsLine);
}

TEST_F(ConnectionTest, DotLineInsideALongLineIsData) {
    // ".\r\n" that falls right after a piece boundary continues a line: it is data.
    stream.chunks = {std::string(8, 'b') + ".\r\n.\r\n"};
    std::string body;
    LinePiece piece;
    while (connection->ReadMessageData(piece, 8) > 0 && !piece.endOfData)
        body += piece.bytes;
    EXPECT_TRUE(piece.endOfData);
    EXPECT_EQ(body, std::string(8, 'b') + ".\r\n");
}

// Lines taken in bulk are the bytes ReadMessageData would have handed out,
// and only lines it would hand out unchanged are taken: whole, received,
// ending in CR LF, not beginning with "." or a refused byte, at a line
// start, within the limit, and never while received bytes are traced.
TEST_F(ConnectionTest, LinesTakenInBulkAreOnlyThoseNeedingNoHandling) {
    struct Step {
        char action;           // 'R' ReadMessageData (4096), 'r' ReadMessageData (3), 'T' take
        std::string expected;  // the piece's bytes, the lines taken, or "." for the end
    };
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        // The limit in bytes passed to TakeMessageLines, not a number of lines.
        std::size_t most;
        std::vector<Step> steps;
    };
    // With a limit of 8, one line of 6 bytes is taken, since two would need 12. In
    // "lineNotAllReceived" only "BB" has come in, and taking does not wait for the rest. In
    // "midLine" a read of 3 bytes leaves the connection inside a line, so nothing is taken until
    // ReadMessageData has finished it. An empty result means that the next line has to go through
    // ReadMessageData, which adds the CR or removes the dot.
    const Case cases[] = {
        {"refusedAndDotLines",
         {"AAAA\r\nBBBB\r\nCCCC\r\n-DD\r\nEEEE\r\n..FF\r\nGGGG\r\n.\r\n"},
         4096,
         {{'R', "AAAA\r\n"},
          {'T', "BBBB\r\nCCCC\r\n"},
          {'T', ""},
          {'R', "-DD\r\n"},
          {'T', "EEEE\r\n"},
          {'T', ""},
          {'R', ".FF\r\n"},
          {'T', "GGGG\r\n"},
          {'T', ""},
          {'R', "."}}},
        {"loneLf",
         {"AAAA\r\nBB\nCCCC\r\n\n.\r\n"},
         4096,
         {{'R', "AAAA\r\n"},
          {'T', ""},
          {'R', "BB\r\n"},
          {'T', "CCCC\r\n"},
          {'T', ""},
          {'R', "\r\n"},
          {'R', "."}}},
        {"lineNotAllReceived",
         {"AAAA\r\nBB", "BB\r\nCCCC\r\n.\r\n"},
         4096,
         {{'R', "AAAA\r\n"}, {'T', ""}, {'R', "BBBB\r\n"}, {'T', "CCCC\r\n"}, {'R', "."}}},
        {"limit",
         {"AAAA\r\nBBBB\r\nCCCC\r\n.\r\n"},
         8,
         {{'R', "AAAA\r\n"}, {'T', "BBBB\r\n"}, {'T', "CCCC\r\n"}, {'R', "."}}},
        {"midLine",
         {"AAAAAA\r\nBBBB\r\n.\r\n"},
         4096,
         {{'r', "AAA"}, {'T', ""}, {'R', "AAA\r\n"}, {'T', "BBBB\r\n"}, {'R', "."}}},
    };
    // The fixture installed a sink that wants everything, and with it every take would come back
    // empty.
    setTraceSink(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one connection. Each must therefore read up to its closing "." so that
        // the next one begins at a line start with nothing left over.
        stream.chunks.assign(c.chunks.begin(), c.chunks.end());
        LinePiece piece;
        for (const Step& step : c.steps) {
            if (step.action == 'T') {
                // The second argument lists first bytes that stop the taking: "-DD" is refused by
                // it and has to be read as a piece.
                EXPECT_EQ(connection->TakeMessageLines(c.most, "-"), step.expected);
                continue;
            }
            ASSERT_GT(connection->ReadMessageData(piece, step.action == 'R' ? 4096 : 3), 0);
            // At the end of data only the flag is compared, shown as "." in the table; the piece's
            // bytes are not looked at.
            EXPECT_EQ(piece.endOfData ? "." : piece.bytes, step.expected);
        }
    }
    EXPECT_TRUE(env.ui().alerts.empty());

    setTraceSink(&trace);
    stream.chunks = {"AAAA\r\nBBBB\r\n.\r\n"};
    LinePiece piece;
    ASSERT_GT(connection->ReadMessageData(piece, 4096), 0);
    // The refused set is empty here and a whole plain line has been received, so the trace is the
    // only reason left to get nothing. The line is not lost: the next read hands it out.
    EXPECT_EQ(connection->TakeMessageLines(4096, ""), "");
    ASSERT_GT(connection->ReadMessageData(piece, 4096), 0);
    EXPECT_EQ(piece.bytes, "BBBB\r\n");
}

// Unlike ReadLine, which drops an unfinished line at a close, ReadMessageData gives out the bytes
// that arrived and leaves endsLine false. The close itself shows in the next call as 0.
TEST_F(ConnectionTest, CloseInTheMiddleOfDataHandsOutWhatArrived) {
    stream.chunks = {"partial line without end"};
    LinePiece piece;
    ASSERT_GT(connection->ReadMessageData(piece, 4096), 0);
    EXPECT_EQ(piece.bytes, "partial line without end");
    EXPECT_FALSE(piece.endsLine);
    EXPECT_EQ(connection->ReadMessageData(piece, 4096), 0);
}

TEST_F(ConnectionTest, BufferedWritesWaitForFlushAndDirectWritesKeepTheOrder) {
    ASSERT_EQ(connection->Write("Subject: hi\r\n"), 1);
    ASSERT_EQ(connection->Write("\r\nbody\r\n"), 1);
    EXPECT_EQ(stream.written, "");
    // Whatever Write has buffered must leave before the direct bytes. Otherwise the "." would
    // reach the peer ahead of the message it ends.
    ASSERT_EQ(connection->WriteDirect(".\r\n"), 1);
    EXPECT_EQ(stream.written, "Subject: hi\r\n\r\nbody\r\n.\r\n");
}

TEST_F(ConnectionTest, LargeBodiesGoOutInLargeWrites) {
    stream.writeLimit = 0;
    std::string block(1000, 'm');
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(connection->Write(block), 1);
    // 200 blocks of 1000 bytes make 200000. The buffer may have sent some of them earlier, and
    // Flush has to bring out the remainder.
    ASSERT_EQ(connection->Flush(), 1);
    EXPECT_EQ(stream.written.size(), 200000u);
}

TEST_F(ConnectionTest, PartialSendsAreCompleted) {
    // The command has 12 bytes, so it cannot leave in one write of 3. WriteDirect must go on from
    // where the last write stopped and report success only when all of it is out.
    stream.writeLimit = 3;
    ASSERT_EQ(connection->WriteDirect("USER alice\r\n"), 1);
    EXPECT_EQ(stream.written, "USER alice\r\n");
}

TEST_F(ConnectionTest, TraceShowsTheMaskedTextInPlaceOfThePassword) {
    // The optional second argument replaces the text in the trace only. The peer still gets the
    // full command, and the password does not appear in the record.
    ASSERT_EQ(connection->WriteDirect("pass hunter2\r\n", std::string_view("pass ")), 1);
    EXPECT_EQ(stream.written, "pass hunter2\r\n");
    EXPECT_EQ(trace.texts(TraceSent), std::vector<std::string>{"pass "});
}

TEST_F(ConnectionTest, AReadFailureIsReportedOnceAndSticks) {
    stream.failReadWith = 10054;
    std::string line;
    EXPECT_EQ(connection->ReadLine(line, 128), -1);
    EXPECT_EQ(
        env.ui().alertMessages(),
        std::vector<std::string>{
            "Error reading from network\r\n\r\nCause: connection reset by remote side (10054)"});
    // Input that turns up after a failure is not read. The connection stays failed, so later reads
    // and writes return -1 at once, without touching the stream and without a second alert.
    stream.chunks = {"late\r\n"};
    EXPECT_EQ(connection->ReadLine(line, 128), -1);
    EXPECT_EQ(connection->WriteDirect("QUIT\r\n"), -1);
    EXPECT_EQ(stream.written, "");
    EXPECT_EQ(env.ui().alerts.size(), 1u);
    // Closing after a failure lingers one second only.
    connection->Close();
    EXPECT_EQ(stream.linger, 1);
    EXPECT_TRUE(stream.closed);
}

TEST_F(ConnectionTest, AWriteFailureIsReportedWithItsCause) {
    // A write failure uses its own first sentence, while the cause text comes from the code in the
    // same way as for reads.
    stream.failWriteWith = 10058;
    EXPECT_EQ(connection->WriteDirect("QUIT\r\n"), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{
                  "Error writing to network\r\n\r\nCause: socket was shut down (10058)"});
}

TEST_F(ConnectionTest, AQuietWriteFailureIsNotReported) {
    stream.failWriteWith = 10054;
    // The nullopt means no replacement text for the trace. ReportFailures::No suppresses only the
    // alert: the call still returns -1 and the connection is marked failed, as after a reported
    // error.
    EXPECT_EQ(connection->WriteDirect("quit\r\n", std::nullopt, ReportFailures::No), -1);
    EXPECT_TRUE(env.ui().alerts.empty());
    EXPECT_TRUE(connection->failed());
}

TEST_F(ConnectionTest, EscapeDuringAWaitEndsSilently) {
    stream.silent = true;
    // The stream gives nothing, so ReadLine keeps serving the window while it waits, and Escape
    // arrives on a later pump and not before the call.
    env.ui().escapeOnPump = {3};
    std::string line;
    // -2 stands for a cancel by the user, as opposed to -1 for a failure. Only this first call
    // returns it; after that the connection is simply failed.
    EXPECT_EQ(connection->ReadLine(line, 128), -2);
    EXPECT_TRUE(env.ui().alerts.empty());
    EXPECT_TRUE(transportState().cancelled);
    EXPECT_EQ(connection->ReadLine(line, 128), -1);  // failed sticks, still silent
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(ConnectionTest, ASilentServerTimesOutWithCode10060) {
    // No data and no close: the wait can end only through the time-out of 1 set in SetUp.
    stream.silent = true;
    std::string line;
    EXPECT_EQ(connection->ReadLine(line, 128), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{
                  "Error reading from network\r\n\r\nCause: connection timed out (10060)"});
    EXPECT_GT(env.ui().pumps, 10);  // the window was served all along
}

// --- The error table: errno and resolver codes map by symbol.

TEST(NetworkCodes, ErrnoAndResolverCodesMapBySymbol) {
    struct Case {
        int from;
        int code;
    };
    // The errno names are used because their numbers differ between systems, while the codes on
    // the right are the fixed Winsock numbers that the alerts show.
    for (Case c : {Case{EINTR, 10004}, Case{ECONNREFUSED, 10061}, Case{ETIMEDOUT, 10060},
                   Case{ECONNRESET, 10054}, Case{EHOSTUNREACH, 10065}, Case{ENETUNREACH, 10051},
                   Case{EADDRINUSE, 10048}, Case{ENOTCONN, 10057}, Case{EMFILE, 10024}}) {
        EXPECT_EQ(NetworkCodeFromErrno(c.from), c.code) << c.from;
    }
    for (Case c : {Case{EAI_NONAME, 11001}, Case{EAI_AGAIN, 11002}, Case{EAI_FAIL, 11003},
                   Case{EAI_NODATA, 11004}}) {
        EXPECT_EQ(NetworkCodeFromResolver(c.from, 0), c.code) << c.from;
    }
    // EAI_SYSTEM says that the real cause is in errno, so the second argument decides. The
    // resolver's own codes above do not need it.
    EXPECT_EQ(NetworkCodeFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(NetworkCodes, CauseTextsComeFromTheTable) {
    EXPECT_EQ(NetworkCauseText(10004), "connection cancelled");
    EXPECT_EQ(NetworkCauseText(10022), "socket not bound to address");
    EXPECT_EQ(NetworkCauseText(10061), "connection refused");
    EXPECT_EQ(NetworkCauseText(10092), "WINSOCK.DLL version out of range");
    EXPECT_EQ(NetworkCauseText(11004), "requested entry not found");
    EXPECT_EQ(NetworkCauseText(10035), "");  // a code without a text: empty cause
    // Codes above NetUnmappedBase have no text either, so the lookup must come back empty instead
    // of failing.
    EXPECT_EQ(NetworkCauseText(NetUnmappedBase + 5), "");
}

// --- Real sockets on 127.0.0.1.

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetSettingInt(SettingId::NetworkTimeout, 2)); }
    void TearDown() override { ReleaseConnection(); }

    int open(const std::string& host, const std::string& service, int port) {
        Connection* c = CreateConnection();
        // -100 is none of the results the tests expect from Open (1, -1 and -2), so a missing
        // connection cannot pass for one of them.
        if (!c)
            return -100;
        return c->Open(host, service, port, Quiet::No);
    }

    TestEnvironment env;
};

TEST_F(SocketTest, BracketedAddressConnectsWithoutALookup) {
    FakeServer fake;
    fake.server("+OK ready\n").expectClient("QUIT\r\n").server("+OK bye\r\n");
    fake.start();
    // The blanks around the host and the brackets are removed before the address is used.
    ASSERT_EQ(open(" [127.0.0.1] ", "pop3", fake.port()), 1);
    Connection* c = CurrentConnection();
    std::string line;
    ASSERT_GT(c->ReadLine(line, 128), 0);
    EXPECT_EQ(line, "+OK ready\r\n");  // LF alone became CR LF
    ASSERT_EQ(c->WriteDirect("QUIT\r\n"), 1);
    ASSERT_GT(c->ReadLine(line, 128), 0);
    EXPECT_EQ(line, "+OK bye\r\n");
    ReleaseConnection();
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    // No "Resolving address" step: the literal needs no lookup.
    EXPECT_EQ(env.ui().progressTexts,
              (std::vector<std::string>{"Contacting  (127.0.0.1)", "Closing connection"}));
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(SocketTest, CommandLinesAreNotHeldForNagle) {
    FakeServer fake;
    fake.start();
    ASSERT_EQ(open("127.0.0.1", "pop3", fake.port()), 1);
    // Takes the stream out of the connection to get at its descriptor. The test now owns it and
    // has to close it before it waits for the server to finish.
    std::unique_ptr<ByteStream> stream = CurrentConnection()->detachStream();
    auto* socket = dynamic_cast<SocketStream*>(stream.get());
    ASSERT_NE(socket, nullptr);
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    // Nonzero means TCP_NODELAY is on: short command lines go out at once instead of waiting for
    // the acknowledgement of earlier data.
    EXPECT_NE(value, 0);
    stream.reset();
    (void)fake.finish();
}

TEST_F(SocketTest, IPv6LiteralInBracketsConnects) {
    // Serves both as the check for IPv6 and as the server. The port in the zeroed address is 0, so
    // the system picks a free one. No accept is needed, as the system completes connections for a
    // listening socket by itself.
    int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bool ipv6 = probe >= 0 &&
                ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(probe, 1) == 0;
    // A system without IPv6 loopback is no failure of the code under test, so the test is skipped
    // there.
    if (!ipv6) {
        if (probe >= 0)
            ::close(probe);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    // The port chosen by the system is known only after getsockname has filled the address in, and
    // it is in network byte order.
    ASSERT_EQ(open("[::1]", "pop3", ntohs(address.sin6_port)), 1);
    EXPECT_EQ(env.ui().progressTexts.front(), "Contacting  (::1)");
    ::close(probe);
}

TEST_F(SocketTest, UnknownServiceFallsBackToTheConfiguredPortSilently) {
    FakeServer fake;
    fake.server("200 hi\r\n");
    fake.start();
    // The service name cannot be found, so the port given as the third argument is used, and the
    // user hears nothing about the failed lookup.
    ASSERT_EQ(open("127.0.0.1", "no-such-service", fake.port()), 1);
    std::string line;
    ASSERT_GT(CurrentConnection()->ReadLine(line, 128), 0);
    EXPECT_EQ(line, "200 hi\r\n");
    ReleaseConnection();
    (void)fake.finish();
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(SocketTest, NoPortAndAnUnknownServiceIsReported) {
    // With a port of 0 there is nothing to fall back to. Open fails with the cause for a missing
    // entry, not with a connection error.
    EXPECT_EQ(open("127.0.0.1", "no-such-service", 0), -1);
    EXPECT_EQ(
        env.ui().alertMessages(),
        std::vector<std::string>{
            "Could not connect to '127.0.0.1'\r\n\r\nCause: requested entry not found (11004)"});
}

TEST_F(SocketTest, ARefusedConnectionNamesItsCause) {
    int port = 0;
    {
        // The inner scope matters: the server must be destroyed before open runs, and only its
        // port number is carried out.
        FakeServer closed;  // bound, then gone: nobody listens on its port
        port = closed.port();
    }
    EXPECT_EQ(open("127.0.0.1", "pop3", port), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{
                  "Could not connect to '127.0.0.1'\r\n\r\nCause: connection refused (10061)"});
}

TEST_F(SocketTest, AnOpenBracketAloneIsLookedUpAsAName) {
    // Brackets mark a literal only as a pair. With the closing one missing, the whole text,
    // bracket included, goes to the resolver as a name.
    EXPECT_EQ(open("[127.0.0.1", "pop3", 110), -1);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    // rfind with position 0 tests for a prefix. The cause at the end is left open because
    // resolvers differ in the error they give for such a name.
    EXPECT_EQ(env.ui().alerts[0].request.message.rfind(
                  "Error getting network address for '[127.0.0.1'\r\n\r\nCause: ", 0),
              0u)
        << env.ui().alerts[0].request.message;
    EXPECT_EQ(env.ui().progressTexts.front(), "Resolving address for '[127.0.0.1'");
}

TEST_F(SocketTest, EscapeWhileResolvingEndsWithoutAnAlert) {
    // Escape is reported on each pump, so the lookup is cancelled the first time the window is
    // served. The result is -2 with no alert, as for a cancelled read.
    env.ui().pumpEscapeAlways = true;
    EXPECT_EQ(open("localhost", "pop3", 110), -2);
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(SocketTest, NamesAreResolved) {
    FakeServer fake;
    fake.server("200 hi\r\n");
    fake.start();
    ASSERT_EQ(open("localhost", "npass", fake.port()), 1);
    ReleaseConnection();
    (void)fake.finish();
    ASSERT_GE(env.ui().progressTexts.size(), 2u);
    EXPECT_EQ(env.ui().progressTexts[0], "Resolving address for 'localhost'");
    // Only the beginning is compared, since localhost may resolve to an IPv4 or an IPv6 address.
    EXPECT_EQ(env.ui().progressTexts[1].rfind("Contacting ", 0), 0u);
}

TEST_F(SocketTest, AStallingServerTimesOutAndTheWindowStaysServed) {
    // Lowers the fixture's time-out of 2 so that it runs out well before the server's stall ends.
    ASSERT_TRUE(SetSettingInt(SettingId::NetworkTimeout, 1));
    FakeServer fake;
    fake.stall(3000);
    fake.start();
    ASSERT_EQ(open("127.0.0.1", "pop3", fake.port()), 1);
    std::string line;
    EXPECT_EQ(CurrentConnection()->ReadLine(line, 128), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{
                  "Error reading from network\r\n\r\nCause: connection timed out (10060)"});
    EXPECT_GT(env.ui().pumps, 10);
    ReleaseConnection();
    (void)fake.finish();
}

// A listener whose queue of unaccepted connections is full drops new
// connection requests, so a connect to it waits: the connect step's own
// time-out and Escape.
class FullListener {
public:
    // If a step fails the constructor returns early with the port still 0, and the test checks for
    // that before it connects.
    FullListener() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because the connects that no longer fit into the queue would otherwise
            // hold up the constructor itself.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // The descriptors are kept open for the object's whole life. Closing them early could
            // free places in the queue and let the tested connect succeed.
            m_fillers.push_back(fd);
        }
        ::usleep(50000);
    }
    ~FullListener() {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    [[nodiscard]] int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

TEST_F(SocketTest, AConnectThatGetsNoAnswerTimesOutOrIsCancelledSilently) {
    ASSERT_TRUE(SetSettingInt(SettingId::NetworkTimeout, 1));
    FullListener full;
    ASSERT_NE(full.port(), 0);
    EXPECT_EQ(open("127.0.0.1", "pop3", full.port()), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{
                  "Could not connect to '127.0.0.1'\r\n\r\nCause: connection timed out (10060)"});
    EXPECT_GT(env.ui().pumps, 10);  // the window was served while it waited
    // After a failed Open the connection object still exists and is still the current one; it just
    // has no open stream.
    EXPECT_FALSE(CurrentConnection()->isOpen());
    // The second attempt needs a fresh connection.
    ReleaseConnection();

    // Without this the time-out alert of the first half would still be in the list, and the check
    // for a silent cancel would fail.
    env.ui().alerts.clear();
    env.ui().pumpEscapeAlways = true;
    EXPECT_EQ(open("127.0.0.1", "pop3", full.port()), -2);
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(SocketTest, AServerThatClosesGivesZero) {
    FakeServer fake;
    // The reply has no line end before the close, so ReadLine drops it and returns 0. A close by
    // the server is not an error and gives no alert.
    fake.server("+OK bye").closeEarly();
    fake.start();
    ASSERT_EQ(open("127.0.0.1", "pop3", fake.port()), 1);
    std::string line;
    EXPECT_EQ(CurrentConnection()->ReadLine(line, 128), 0);
    EXPECT_TRUE(env.ui().alerts.empty());
    ReleaseConnection();
    (void)fake.finish();
}

// --- Choosing the method.

TEST(ConnectionMethod, OfflineShowsItsAlertAndAllSwitchesOffShowNothing) {
    TestEnvironment env;
    ASSERT_TRUE(SetSettingInt(SettingId::UseWinSock, 0));
    ASSERT_TRUE(SetSettingInt(SettingId::UseDialup, 0));
    ASSERT_TRUE(SetSettingInt(SettingId::Offline, 0));
    // With all three switches off there is no method to create a connection with, and the null
    // result is the only sign of it.
    EXPECT_EQ(CreateConnection(), nullptr);
    EXPECT_TRUE(env.ui().alerts.empty());

    ASSERT_TRUE(SetSettingInt(SettingId::Offline, 1));
    // Also null, but here the user is told why. Callers must check the pointer in both cases.
    EXPECT_EQ(CreateConnection(), nullptr);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{
                  "Connection Method set to Offline.  Go to the Configuration dialog "
                  "under the Special menu to change the Connection Method."});
    EXPECT_EQ(transportState().method, ConnectionMethod::Offline);
}

TEST(ConnectionMethod, ConnectionUseReleasesOnlyWhatItCreated) {
    TestEnvironment env;
    {
        // No connection exists yet, so this object creates one and becomes responsible for
        // releasing it.
        ConnectionUse use;
        ASSERT_NE(use.get(), nullptr);
        EXPECT_EQ(CurrentConnection(), use.get());
        {
            // Finds the outer connection and shares it. Its end must leave that connection alone,
            // which the check after this block confirms; releasing it there would leave the outer
            // object with a dead pointer.
            ConnectionUse inner;
            EXPECT_EQ(inner.get(), use.get());
        }
        EXPECT_NE(CurrentConnection(), nullptr);
    }
    EXPECT_EQ(CurrentConnection(), nullptr);
}

}  // namespace
}  // namespace nollex
