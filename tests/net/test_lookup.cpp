// links: nollex_net nollex_mime nollex_store nollex_core
// Ph and Finger look-ups: Finger against Debian's fingerd behind socat, Ph
// against the scripted Ph server, and the faults of a hostile or silent
// server (control bytes, endless answers, a stall) against the fake server.
#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "net/lookup.h"
#include "support/fake_server.h"
#include "support/finger_daemon.h"
#include "support/ph_server.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::FakeServer;
using test::PhServer;

// The round brackets matter: they ask for sixty hyphens, while braces would make a two-character
// string from the codes 60 and '-'.
const std::string kSeparator(60, '-');

class LookupTest : public ::testing::Test {
protected:
    // Two seconds keep a test short when a server never answers. Tests that need another limit set
    // it themselves.
    void SetUp() override { ASSERT_TRUE(SetSettingInt(SettingId::NetworkTimeout, 2)); }

    test::TestEnvironment env;
};

TEST_F(LookupTest, FingerAsksTheRealDaemonForAUserThatExistsAndOneThatDoesNot) {
    test::FingerDaemon daemon;
    // Without a usable daemon the test is reported as skipped, with the reason, and not as failed.
    if (!daemon.available())
        GTEST_SKIP() << daemon.problem();
    ASSERT_TRUE(SetSettingLong(SettingId::FingerPort, daemon.port()));

    LookupAnswer answer;
    ASSERT_EQ(FingerQuery("127.0.0.1", "root", answer), 1);
    EXPECT_NE(answer.text.find("Login: root"), std::string::npos) << answer.text;
    // The CR LF in front shows that the directory starts a line of its own and that the answer
    // uses full line ends.
    EXPECT_NE(answer.text.find("\r\nDirectory: /root"), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.back(), '\n');  // the last line end is taken off
    EXPECT_FALSE(answer.cut);

    // The result is still 1: it tells that the exchange worked, and the daemon's refusal is simply
    // the text of the answer.
    ASSERT_EQ(FingerQuery("127.0.0.1", "nosuchuser", answer), 1);
    EXPECT_NE(answer.text.find("no such user"), std::string::npos) << answer.text;

    // "user@host" asks that host, whatever the Server field says.
    ASSERT_EQ(FingerQuery("server.invalid", "root@127.0.0.1", answer), 1);
    EXPECT_NE(answer.text.find("Login: root"), std::string::npos) << answer.text;
    EXPECT_TRUE(env.ui().alertMessages().empty());
}

// One row of the table: the bytes the server sends and the text that should come out of them.
struct FingerFault {
    const char* name;
    std::string says;
    std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failing row by its
// name; without it the row would appear as raw bytes.
void PrintTo(const FingerFault& fault, std::ostream* out) {
    *out << fault.name;
}

// The fixture's own set-up is kept, and the second base adds GetParam.
class FingerFaults : public LookupTest, public ::testing::WithParamInterface<FingerFault> {};

TEST_P(FingerFaults, ShowsTheAnswerSafely) {
    FakeServer fake;
    // The query has to be the user name and CR LF, nothing more; the check on finish below reports
    // any difference.
    fake.expectClient("ann\r\n").server(GetParam().says).closeEarly();
    fake.start();
    ASSERT_TRUE(SetSettingLong(SettingId::FingerPort, fake.port()));
    LookupAnswer answer;
    ASSERT_EQ(FingerQuery("127.0.0.1", "ann", answer), 1);
    EXPECT_EQ(answer.text, GetParam().shown);
    EXPECT_TRUE(fake.finish());
}

// In the first row the escape, the bell, the lone CR and the DEL are written as \x1B, \x07, \x0D
// and \x7F, while the CR LF pair stays a line end. Line ends at the close of the answer are
// dropped, even two of them, as in the second row. An empty answer is a success with empty text.
INSTANTIATE_TEST_SUITE_P(
    Rows, FingerFaults,
    ::testing::Values(FingerFault{"controlBytesAreWrittenOut",
                                  "a\x1b[2Jred\x07\r\nlone\rcr\x7f\r\n",
                                  "a\\x1B[2Jred\\x07\r\nlone\\x0Dcr\\x7F"},
                      FingerFault{"lfOnlyLinesGetCrLf", "one\ntwo\n\n", "one\r\ntwo"},
                      FingerFault{"tabsAndEightBitBytesStay", "x\ty \xC3\xA9\r\n", "x\ty \xC3\xA9"},
                      FingerFault{"nothingAtAll", "", ""}));

TEST_F(LookupTest, AnEndlessFingerAnswerIsCutWithANote) {
    FakeServer fake;
    std::string flood;
    for (int i = 0; i < 4000; ++i)
        flood += "this line is forty-eight bytes long, and again\r\n";
    // 4000 lines of 48 bytes make 192000 bytes in all.
    fake.expectClient("ann\r\n").server(flood).closeEarly();
    fake.start();
    ASSERT_TRUE(SetSettingLong(SettingId::FingerPort, fake.port()));
    LookupAnswer answer;
    ASSERT_EQ(FingerQuery("127.0.0.1", "ann", answer), 1);
    EXPECT_TRUE(answer.cut);
    EXPECT_LE(answer.text.size(), MaxLookupAnswer);
    // The bounds show that the note fits inside the limit and that little room is wasted: a
    // 48-byte line and the 56-byte note together stay well under the 200 allowed.
    EXPECT_GT(answer.text.size(), MaxLookupAnswer - 200);
    const std::string note = "[Response too long: the rest of the answer was dropped.]";
    // The sizes are unsigned, so the subtraction below would wrap round if the text were shorter
    // than the note.
    ASSERT_GE(answer.text.size(), note.size());
    EXPECT_EQ(answer.text.substr(answer.text.size() - note.size()), note);
    EXPECT_EQ(answer.text.compare(0, 48, flood, 0, 48), 0);
}

TEST_F(LookupTest, AStallingServerIsEndedByTheTimeOutAndByEscape) {
    ASSERT_TRUE(SetSettingInt(SettingId::NetworkTimeout, 1));
    {
        FakeServer fake;
        // The server takes the query and then stays quiet for longer than the one-second limit, so
        // the time-out has to end the look-up.
        fake.expectClient("ann\r\n").stall(5000);
        fake.start();
        ASSERT_TRUE(SetSettingLong(SettingId::FingerPort, fake.port()));
        LookupAnswer answer;
        EXPECT_EQ(FingerQuery("127.0.0.1", "ann", answer), -1);
        ASSERT_EQ(env.ui().alertMessages().size(), 1u);
        EXPECT_NE(env.ui().alertMessages()[0].find("connection timed out (10060)"),
                  std::string::npos)
            << env.ui().alertMessages()[0];
    }
    {
        PhServer ph(std::vector<PhServer::Entry>{{{"name", "Ann"}}});
        ph.stallOnQuery();
        ASSERT_TRUE(SetSettingLong(SettingId::PHPort, ph.port()));
        // The limit is raised far above the length of the test, so that only Escape can end this
        // query.
        ASSERT_TRUE(SetSettingInt(SettingId::NetworkTimeout, 30));
        env.ui().escapeOnPump = {5};
        LookupAnswer answer;
        // A cancel has a result of its own, -2, so a caller can tell it from the -1 of a failure.
        EXPECT_EQ(PhQuery("127.0.0.1", "query ann", answer), -2);
        // The one alert is left over from the time-out in the first half.
        EXPECT_EQ(env.ui().alertMessages().size(), 1u);  // a cancel says nothing
    }
}

class PhTest : public LookupTest {
protected:
    void SetUp() override {
        // The framework calls only the overriding SetUp, so the base has to be called here or the
        // short time-out would not be set.
        LookupTest::SetUp();
        ASSERT_TRUE(SetSettingLong(SettingId::PHPort, ph.port()));
    }
    // A member, and so built before SetUp asks for its port. "ann" matches the first two entries,
    // "bob" only the last.
    PhServer ph{{
        {{"name", "Ann Example"}, {"email", "ann@example.org"}},
        {{"name", "Anna Other"}, {"email", "anna@example.org"}, {"phone", "555 0101"}},
        {{"name", "Bob Builder"}, {"email", "bob@example.org"}},
    }};
};

TEST_F(PhTest, AMultiLineAnswerHasASeparatorBeforeEachEntryAndTheEnd) {
    LookupAnswer answer;
    ASSERT_EQ(PhQuery("127.0.0.1", "query ann return name email", answer), 1);
    // Field names are right-aligned to twelve columns: eight blanks before "name", seven before
    // "email". Anna's phone is missing because the query asked only for name and email.
    EXPECT_EQ(answer.text,
              "There were 2 matches to your query.\r\n" + kSeparator +
                  "\r\n        name: Ann Example\r\n       email: ann@example.org\r\n" +
                  kSeparator +
                  "\r\n        name: Anna Other\r\n       email: anna@example.org\r\n" +
                  kSeparator + "\r\nOk.");
}

TEST_F(PhTest, AnUnknownCommandIsSentAgainAsAQueryWithPhReturn) {
    ASSERT_TRUE(SetSetting(SettingId::PhReturn, std::string_view("return email")));
    LookupAnswer answer;
    ASSERT_EQ(PhQuery("127.0.0.1", "bob", answer), 1);
    // "bob" goes out first as it was typed. Only after the server has refused it does "query" go
    // in front and the PhReturn text behind.
    EXPECT_EQ(ph.received(), (std::vector<std::string>{"bob", "query bob return email"}));
    EXPECT_EQ(answer.text, "There were 1 matches to your query.\r\n" + kSeparator +
                               "\r\n       email: bob@example.org\r\n" + kSeparator + "\r\nOk.");
}

TEST_F(PhTest, AnErrorReplyIsShownAsItsText) {
    LookupAnswer answer;
    ASSERT_EQ(PhQuery("127.0.0.1", "query zed", answer), 1);
    EXPECT_EQ(answer.text, "No matches to your query.");
    // From here the server ends its lines with LF alone, and the answer must come out the same.
    ph.lfOnly();
    ASSERT_EQ(PhQuery("127.0.0.1", "status", answer), 1);
    EXPECT_EQ(answer.text, "Database ready.");
}

TEST_F(PhTest, AnOverLongAnswerIsCutWithANote) {
    // A single field of 70000 characters goes over the limit by itself, so the cut has to work
    // inside one entry and not only between entries.
    PhServer big(
        std::vector<PhServer::Entry>{{{"name", "Huge"}, {"motto", std::string(70000, 'x')}}});
    // The setting now points to this server instead of the fixture's.
    ASSERT_TRUE(SetSettingLong(SettingId::PHPort, big.port()));
    LookupAnswer answer;
    ASSERT_EQ(PhQuery("127.0.0.1", "query huge", answer), 1);
    EXPECT_TRUE(answer.cut);
    EXPECT_LE(answer.text.size(), MaxLookupAnswer);
    // The name comes before the long field, so what was read ahead of the cut is kept.
    EXPECT_NE(answer.text.find("        name: Huge"), std::string::npos);
    EXPECT_NE(answer.text.find("the rest of the answer was dropped."), std::string::npos);
    EXPECT_TRUE(env.ui().alertMessages().empty());
}

TEST_F(PhTest, NoServerIsSaidAtOnce) {
    LookupAnswer answer;
    // A server field of blanks counts as empty. The Ph port is valid here, so the empty list below
    // shows that the query stopped before connecting.
    EXPECT_EQ(PhQuery("  ", "query ann", answer), -1);
    EXPECT_EQ(FingerQuery("", "ann", answer), -1);
    EXPECT_EQ(env.ui().alertMessages().size(), 2u);
    EXPECT_TRUE(ph.received().empty());
}

}  // namespace
}  // namespace nollex
