// links: nollex_net nollex_core
// What a POP3 server says it can do: the CAPA listing after the greeting,
// from a real Dovecot and from scripted servers that refuse, ramble or send
// lines that make no sense.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.h"
#include "net/pop3_client.h"
#include "net/transport.h"
#include "support/dovecot.h"
#include "support/scripted_dialogue.h"
#include "support/test_env.h"

namespace nollex::test {
namespace {

// Runs a Pop3Client over a connection whose other end is a script: a test queues the server's
// lines and the commands it expects on `fake`, then takes a connection from `transport`. `fake` is
// declared before `transport` because the transport's initializer refers to it, so keep that
// order.
class PopCapabilities : public ::testing::Test {
protected:
    void SetUp() override { (void)SetSetting(SettingId::NetworkTimeout, "5"); }

    // Greets and asks CAPA on `dialogue`; the outcome of the CAPA step.
    PopOutcome greetAndAsk(Pop3Client& client) {
        // Each step runs only if the one before it succeeded. A failed connect or a bad greeting
        // therefore also comes back as the outcome, without CAPA having been sent.
        PopResult result = client.connect("127.0.0.1", 110);
        if (result.ok())
            result = client.readGreeting();
        if (result.ok())
            result = client.requestCapabilities();
        return result.outcome;
    }

    TestEnvironment env;
    ScriptedDialogue fake;
    ScriptedTransport transport{fake};
};

TEST_F(PopCapabilities, ListingIsReadAndTheConversationGoesOn) {
    // The listing mixes upper and lower case, puts two blanks between SASL mechanisms and names
    // PLAIN twice. The USER exchange after the dot shows that the client read exactly up to the
    // end of the listing.
    fake.server("+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>\r\n")
        .expectClient("CAPA\r\n")
        .server(
            "+OK Capability list follows\r\n"
            "TOP\r\nuidl\r\nRESP-CODES\r\nPipelining\r\nUSER\r\nSTLS\r\n"
            "SASL PLAIN login  CRAM-MD5 plain\r\n"
            "IMPLEMENTATION Example-Server 1.0\r\n"
            "EXPIRE 0\r\n.\r\n")
        .expectClient("USER alice\r\n")
        .server("+OK\r\n");
    // The pointer is dereferenced to build the client, so a null one has to stop the test here.
    Connection* connection = transport.connect(4096);
    ASSERT_NE(connection, nullptr);
    Pop3Client client(*connection);
    ASSERT_EQ(greetAndAsk(client), PopOutcome::Ok);
    EXPECT_TRUE(client.command(Str::PopUser, "alice").ok());
    EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());

    const Pop3Capabilities& caps = client.capabilities();
    EXPECT_TRUE(caps.known);
    EXPECT_TRUE(caps.pipelining);
    EXPECT_TRUE(caps.uidl);
    EXPECT_TRUE(caps.top);
    EXPECT_TRUE(caps.user);
    EXPECT_TRUE(caps.stls);
    // From "PLAIN login  CRAM-MD5 plain" come three names: upper-cased, in order of first
    // appearance, with no empty entry for the double blank and no second PLAIN.
    EXPECT_EQ(caps.sasl, (std::vector<std::string>{"PLAIN", "LOGIN", "CRAM-MD5"}));
    EXPECT_EQ(caps.apopTimestamp, "<1896.697170952@dbc.mtview.ca.us>");
    // Nine lines stand between the status line and the dot; neither of those two is counted, and
    // unknown ones such as IMPLEMENTATION are kept.
    EXPECT_EQ(caps.lines.size(), 9u);
    EXPECT_EQ(caps.lines.back(), "EXPIRE 0");
}

// Servers that know nothing of CAPA, or list nothing usable: no capability
// is assumed, and the conversation continues where it can.
struct CapaCase {
    // Becomes the test's name suffix, so it must be unique and made of letters and digits.
    const char* name;
    const char* greeting;
    std::string reply;  // the server's whole answer to CAPA
    PopOutcome outcome;
    // Kept apart from the outcome: a server that refuses CAPA gives Ok with known false, an empty
    // listing gives Ok with known true.
    bool known;
    const char* apop;
};

class PopCapabilityReplies : public PopCapabilities,
                             public ::testing::WithParamInterface<CapaCase> {};

TEST_P(PopCapabilityReplies, NoCapabilityIsAssumed) {
    const CapaCase& c = GetParam();
    fake.server(std::string(c.greeting) + "\r\n").expectClient("CAPA\r\n").server(c.reply);
    // After Ok the connection must still be usable, which the USER exchange proves. After any
    // other outcome nothing more is scripted and the client has to be Broken.
    if (c.outcome == PopOutcome::Ok)
        fake.expectClient("USER alice\r\n").server("+OK\r\n");
    if (c.outcome == PopOutcome::Closed)
        fake.closeEarly();
    Connection* connection = transport.connect(4096);
    ASSERT_NE(connection, nullptr);
    Pop3Client client(*connection);
    EXPECT_EQ(greetAndAsk(client), c.outcome);
    if (c.outcome == PopOutcome::Ok) {
        EXPECT_TRUE(client.command(Str::PopUser, "alice").ok());
        EXPECT_TRUE(fake.finish()) << ::testing::PrintToString(fake.mismatches());
    } else {
        EXPECT_EQ(client.state(), PopState::Broken);
    }
    const Pop3Capabilities& caps = client.capabilities();
    EXPECT_EQ(caps.known, c.known);
    EXPECT_FALSE(caps.pipelining);
    EXPECT_FALSE(caps.uidl);
    EXPECT_TRUE(caps.sasl.empty());
    EXPECT_EQ(caps.apopTimestamp, c.apop);
}

// A thousand lines of 103 bytes and no closing dot, so the client has to give up by its own limit.
// Each line names PIPELINING, yet the flag must stay false once the listing is abandoned.
const std::string kEndless = "+OK\r\n" + [] {
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "PIPELINING " + std::string(90, 'x') + "\r\n";
    return lines;
}();

// "<no-at-sign>" is no APOP timestamp, while "<a@b>" is one even in mid-greeting. A bare SASL
// names no mechanism. In LongLine the x's follow PIPELINING without a blank, which makes another
// word of it, and the dot after the 3000 x's must still be found.
INSTANTIATE_TEST_SUITE_P(
    Replies, PopCapabilityReplies,
    ::testing::Values(
        CapaCase{"Unknown", "+OK ready", "-ERR unknown command\r\n", PopOutcome::Ok, false, ""},
        CapaCase{"Empty", "+OK ready <no-at-sign>", "+OK\r\n.\r\n", PopOutcome::Ok, true, ""},
        CapaCase{"Garbage", "+OK <a@b> ready", "+OK\r\n\x01\x02\r\n   \r\n= = =\r\nSASL\r\n.\r\n",
                 PopOutcome::Ok, true, "<a@b>"},
        CapaCase{"LongLine", "+OK ready",
                 "+OK\r\nPIPELINING" + std::string(3000, 'x') + "\r\n.\r\n", PopOutcome::Ok, true,
                 ""},
        CapaCase{"Endless", "+OK ready", kEndless, PopOutcome::TooLong, false, ""},
        CapaCase{"ClosedInListing", "+OK ready", "+OK\r\nTOP\r\n", PopOutcome::Closed, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PopCapabilitiesDovecot, RealServerListsPipelining) {
    if (!DovecotServer::available())
        GTEST_SKIP() << "needs root and dovecot-pop3d";
    TestEnvironment env;
    DovecotServer dovecot;
    ASSERT_TRUE(dovecot.start()) << dovecot.log();
    // Declared after the server, so the connection is destroyed before the server is.
    SocketConnection connection(4096);
    Pop3Client client(connection);
    // Later checks mean nothing if one of these steps fails, hence ASSERT rather than EXPECT.
    ASSERT_TRUE(client.connect("127.0.0.1", dovecot.port()).ok());
    ASSERT_TRUE(client.readGreeting().ok());
    ASSERT_TRUE(client.requestCapabilities().ok());
    const Pop3Capabilities& caps = client.capabilities();
    EXPECT_TRUE(caps.known);
    EXPECT_TRUE(caps.pipelining);
    EXPECT_TRUE(caps.uidl);
    EXPECT_TRUE(caps.top);
    EXPECT_TRUE(caps.user);
    EXPECT_FALSE(caps.stls);  // the test server runs without TLS
    EXPECT_NE(std::find(caps.sasl.begin(), caps.sasl.end(), "PLAIN"), caps.sasl.end());
    // The conversation goes on after the listing.
    EXPECT_TRUE(client.login(dovecot.user(), dovecot.password()).ok());
    EXPECT_TRUE(client.quit().ok());
}

}  // namespace
}  // namespace nollex::test
