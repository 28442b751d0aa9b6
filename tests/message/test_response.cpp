// links: nollex_message nollex_store nollex_core
// Replies, forwards, redirects and Send Again: header fields in,
// composition fields out; the quoting; the threading headers; the source
// message marked only once its answer is queued.

#include <gtest/gtest.h>

#include "core/settings.h"
#include "message/address.h"
#include "message/reading.h"
#include "message/response.h"
#include "store/mailbox.h"
#include "store/mailbox_file.h"
#include "store/mailbox_tree.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

// Builds replies, forwards, redirects and repeat sends, mostly from header text in memory, and
// checks the resulting fields, bodies, priorities and threading ids. Source() makes the input and
// BuildResponse or BuildSendAgain turns it into a draft, with no mailbox involved. The last test
// goes through real mailboxes instead: MakeResponse reads a stored message, QueueComposition
// stores the answer, and only then does the source change state. The fixture sets the user's
// addresses and name, on which the From lines and the removal of the user's own addresses depend.
class ResponseTest : public ::testing::Test {
protected:
    ResponseTest() {
        EXPECT_TRUE(SetSetting(SettingId::ReturnAddress, "Me Myself <Me@Example.ORG>"));
        EXPECT_TRUE(SetSetting(SettingId::POPAccount, "me@pop.example.org"));
        EXPECT_TRUE(SetSetting(SettingId::RealName, "Me"));
        ForgetUserFromLine();
    }
    ~ResponseTest() override {
        ForgetUserFromLine();
        SetOwnNicknameLookup({});
    }
    TestEnvironment env;
};

// The header must end with its own line end, because only the empty line is added here. shown and
// headers hold the same text, so tests built on this helper cannot tell which of the two a field
// was read from. The sender "Joe" is fixed and does not follow the From line.
ResponseSource Source(const std::string& header,
                      const std::string& body = "line one\r\nline two\r\n") {
    ResponseSource source;
    source.shown = header + "\r\n" + body;
    source.headers = source.shown;
    source.dateText = "12:00 PM 1/2/27";
    source.sender = "Joe";
    return source;
}

// A label matches without regard to case and only inside the header. A field that is present but
// empty gives "", while a missing field, or one whose line has no line end, gives nullopt.
TEST_F(ResponseTest, HeaderValue) {
    struct Case {
        const char* label;
        const char* text;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"To:", "to: \ta@x\r\n", "a@x"},
        {"To:", "To: a@x,\r\n\tb@y\r\nCc: c\r\n", "a@x,b@y"},    // a tab continuation joins
        {"To:", "To: a@x,\r\n b@y\r\n", "a@x, b@y"},             // a blank stays
        {"To:", "From: z\r\n\r\nTo: body@x\r\n", std::nullopt},  // the header ends first
        {"To:", "To: a@x", std::nullopt},                        // no line end: none
        {"To:", "To:\r\n", ""},
        {"Subject:", "X: 1\nSubject: LF only\n", "LF only"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderValue(c.label, c.text), c.value) << c.text;
}

TEST_F(ResponseTest, QuoteText) {
    // The prefix goes before the text and again after each line end, the last one included. Two
    // complete lines therefore give three prefixes, and the empty text gives one.
    EXPECT_EQ(QuoteText("a\r\nb\r\n", QuoteSettings::Plain), ">a\r\n>b\r\n>");
    EXPECT_EQ(QuoteText("", QuoteSettings::Plain), ">");
    EXPECT_EQ(QuoteText("a", QuoteSettings::FromSettings), ">a");
    ASSERT_TRUE(SetSetting(SettingId::QuotePrefix, "| "));
    ASSERT_TRUE(SetSetting(SettingId::QuoteStart, "--- begin"));
    ASSERT_TRUE(SetSetting(SettingId::QuoteEnd, "--- end"));
    // The start and end texts get lines of their own: "--- begin" and a line end, the quoted "| a"
    // line with its trailing "| ", then a line end and "--- end".
    EXPECT_EQ(QuoteText("a\r\n", QuoteSettings::FromSettings), "--- begin\r\n| a\r\n| \r\n--- end");
    // Plain ignores all three settings, even though they are still set here.
    EXPECT_EQ(QuoteText("a\r\n", QuoteSettings::Plain), ">a\r\n>");
}

TEST_F(ResponseTest, ResponsesFromHeaderFields) {
    struct Case {
        const char* what;
        std::string header;
        ResponseKind kind;
        bool all;
        std::optional<std::string> recipient;
        std::string to, cc, subject;
        std::optional<std::string> from = std::nullopt;  // none: the default line
    };
    const std::string joe = "From: Joe <joe@example.com>\r\nSubject: Hello\r\n";
    const Case cases[] = {
        {"reply", joe, ResponseKind::Reply, false, {}, "Joe <joe@example.com>", "", "Re: Hello"},
        {"reply to Reply-To",
         joe + "Reply-To: list@example.com\r\n",
         ResponseKind::Reply,
         false,
         {},
         "list@example.com",
         "",
         "Re: Hello"},
        {"explicit recipient", joe + "Reply-To: list@example.com\r\n", ResponseKind::Reply, false,
         "team", "team", "", "Re: Hello"},
        {"RE: kept",
         "From: a@x\r\nSubject: RE:x\r\n",
         ResponseKind::Reply,
         false,
         {},
         "a@x",
         "",
         "RE:x"},
        {"Fw: gets Re:",
         "From: a@x\r\nSubject: Fw: x\r\n",
         ResponseKind::Reply,
         false,
         {},
         "a@x",
         "",
         "Re: Fw: x"},
        {"no subject", "From: a@x\r\n", ResponseKind::Reply, false, {}, "a@x", "", "Re: "},
        {"no From", "Subject: s\r\n", ResponseKind::Reply, false, {}, "", "", "Re: s"},
        {"encoded words",
         "From: =?utf-8?q?J=C3=B6rg?= <j@x>\r\nSubject: =?utf-8?b?w5xiZXI=?=\r\n",
         ResponseKind::Reply,
         false,
         {},
         "J\xc3\xb6rg <j@x>",
         "",
         "Re: \xc3\x9c"
         "ber"},
        {"encoded comma is quoted",
         "From: =?utf-8?q?Doe=2C_Jane?= <jane@x>\r\n",
         ResponseKind::Reply,
         false,
         {},
         "\"Doe, Jane\" <jane@x>",
         "",
         "Re: "},
        {"reply to all",
         joe + "To: ME@example.org, bob@x, \"Roe, Rick\" <rick@x>\r\nCc: carol@x, "
               "me@pop.example.org\r\n",
         ResponseKind::Reply,
         true,
         {},
         "Joe <joe@example.com>, bob@x, \"Roe, Rick\" <rick@x>",
         "carol@x",
         "Re: Hello"},
        {"reply to all, no repeats",
         joe + "To: bob@x, joe@example.com\r\nCc: BOB@x, dave@x, \"Doe, Jane\" <jane@x>\r\n",
         ResponseKind::Reply,
         true,
         {},
         "Joe <joe@example.com>, bob@x",
         "dave@x, \"Doe, Jane\" <jane@x>",
         "Re: Hello"},
        {"reply to all, no To",
         joe,
         ResponseKind::Reply,
         true,
         {},
         "Joe <joe@example.com>",
         "",
         "Re: Hello"},
        {"reply to all, Mail-Followup-To",
         joe + "To: bob@x\r\nCc: carol@x\r\nMail-Followup-To: list@x, me@example.org\r\n",
         ResponseKind::Reply,
         true,
         {},
         "list@x",
         "",
         "Re: Hello"},
        {"forward", joe, ResponseKind::Forward, false, {}, "", "", "Hello"},
        {"forward to", joe, ResponseKind::Forward, false, "bob", "bob", "", "Hello"},
        {"redirect", joe, ResponseKind::Redirect, false, "bob", "bob", "", "Hello",
         "Joe <joe@example.com> (by way of Me Myself <Me@Example.ORG> (Me))"},
        {"redirect without From",
         "Subject: s\r\n",
         ResponseKind::Redirect,
         false,
         {},
         "",
         "",
         "s",
         " (by way of Me Myself <Me@Example.ORG> (Me))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResponseDraft draft = BuildResponse(Source(c.header), c.kind, c.all, c.recipient);
        // value_or makes an absent field equal to an empty one, so these three checks accept
        // either.
        EXPECT_EQ(draft.fields.to.value_or(""), c.to);
        EXPECT_EQ(draft.fields.cc.value_or(""), c.cc);
        EXPECT_EQ(draft.fields.subject.value_or(""), c.subject);
        // This compares the optional itself: a reply or forward must leave From unset, and an
        // empty string would fail. Redirects alone set it, and without an original From the text
        // begins with the blank before "(by way of".
        EXPECT_EQ(draft.fields.from, c.from);
        EXPECT_FALSE(draft.fields.bcc);
        EXPECT_EQ(draft.withoutSignature, c.kind == ResponseKind::Redirect);
        // A CR or LF inside a field would end its header line early, and the rest would be read as
        // another header line.
        for (const auto& field : {draft.fields.to, draft.fields.cc, draft.fields.subject})
            EXPECT_EQ(field.value_or("").find_first_of("\r\n"), std::string::npos);
    }
}

TEST_F(ResponseTest, BodiesAndTheAttribution) {
    const std::string header = "From: Joe <joe@example.com>\r\nSubject: Hi\r\n";
    ResponseDraft reply = BuildResponse(Source(header), ResponseKind::Reply, false, {});
    // The final ">" stands for the empty piece after the last line end, as in QuoteText.
    EXPECT_EQ(reply.fields.body, ">line one\r\n>line two\r\n>");
    ResponseDraft all = BuildResponse(Source(header), ResponseKind::Reply, true, {});
    // Only the reply to all carries the attribution line, made from the source's dateText and
    // sender and not from its header fields.
    EXPECT_EQ(all.fields.body, "At 12:00 PM 1/2/27, Joe wrote:\r\n>line one\r\n>line two\r\n>");
    ResponseDraft forward = BuildResponse(Source(header), ResponseKind::Forward, false, {});
    // A forward quotes the header as well, so the empty line between header and body becomes a
    // bare ">".
    EXPECT_EQ(forward.fields.body,
              ">From: Joe <joe@example.com>\r\n>Subject: Hi\r\n>\r\n>line one\r\n>line two\r\n>");
    ResponseDraft redirect = BuildResponse(Source(header), ResponseKind::Redirect, false, {});
    // A redirect passes the body on unquoted, without the header and without a trailing prefix.
    EXPECT_EQ(redirect.fields.body, "line one\r\nline two\r\n");
    // A body in another charset is quoted as UTF-8.
    ResponseDraft latin = BuildResponse(
        Source(header + "Content-Type: text/plain; charset=iso-8859-1\r\n", "Gr\xfc\xdf\r\n"),
        ResponseKind::Reply, false, {});
    // The bytes FC and DF become C3 BC and C3 9F, according to the charset in the source's
    // Content-Type line.
    EXPECT_EQ(latin.fields.body, ">Gr\xc3\xbc\xc3\x9f\r\n>");
}

TEST_F(ResponseTest, PriorityAndThreading) {
    struct Case {
        const char* value;
        std::uint16_t priority;
    };
    // The leading number counts, so "2 (High)" gives 2. A value out of range, such as 9, or one
    // that is no number falls back to 3.
    for (const Case& c : {Case{"1", 1}, Case{"9", 3}, Case{"2 (High)", 2}, Case{"x", 3}}) {
        ResponseDraft draft =
            BuildResponse(Source(std::string("From: a@x\r\nX-Priority: ") + c.value + "\r\n"),
                          ResponseKind::Reply, false, {});
        EXPECT_EQ(draft.priority, c.priority) << c.value;
    }
    // Without an X-Priority line the priority stays unset, which differs from the fallback 3 for
    // an unusable value.
    EXPECT_FALSE(BuildResponse(Source("From: a@x\r\n"), ResponseKind::Reply, false, {}).priority);

    // The first answer in a thread has no earlier ids to carry on, so References holds just the id
    // of the message answered.
    ResponseDraft first =
        BuildResponse(Source("From: a@x\r\nMessage-ID: <1@x>\r\n"), ResponseKind::Reply, false, {});
    EXPECT_EQ(first.fields.inReplyTo, "<1@x>");
    EXPECT_EQ(first.fields.references, "<1@x>");
    ResponseDraft later =
        BuildResponse(Source("From: a@x\r\nMessage-ID: <3@x>\r\nReferences: <1@x>\r\n <2@x>\r\n"),
                      ResponseKind::Reply, false, {});
    // The source's References are unfolded to "<1@x> <2@x>" and its own Message-ID is added at the
    // end, so the oldest id stays first.
    EXPECT_EQ(later.fields.references, "<1@x> <2@x> <3@x>");
    ResponseDraft fromReplyTo =
        BuildResponse(Source("From: a@x\r\nMessage-ID: <3@x>\r\nIn-Reply-To: <2@x> (earlier)\r\n"),
                      ResponseKind::Reply, false, {});
    // With no References line the chain starts from In-Reply-To. Only the id is taken, and the
    // comment "(earlier)" is left out.
    EXPECT_EQ(fromReplyTo.fields.references, "<2@x> <3@x>");
    ResponseDraft forward = BuildResponse(Source("From: a@x\r\nMessage-ID: <3@x>\r\n"),
                                          ResponseKind::Forward, false, {});
    // A forward does not continue the thread, even when its source has a Message-ID.
    EXPECT_FALSE(forward.fields.inReplyTo);
}

TEST_F(ResponseTest, SendAgainReadsAReturnedMessageFromItsCopy) {
    const std::string bounce =
        "From: MAILER-DAEMON@x\r\nTo: me@example.org\r\nSubject: Returned mail\r\n\r\n"
        "Sorry.\r\n   ----- Unsent message follows -----\r\n"
        "To: bob@x\r\nSubject: Lunch\r\nCc: carol@x\r\nX-Priority: 1\r\n\r\nNoon?\r\n";
    // The fields come from the copy below the "Unsent message follows" line, which is found
    // despite its leading blanks and dashes. The bounce's own To, Subject and "Sorry." must not
    // show up in the draft.
    ResponseDraft draft = BuildSendAgain(bounce, true);
    EXPECT_EQ(draft.fields.to, "bob@x");
    EXPECT_EQ(draft.fields.subject, "Lunch");
    EXPECT_EQ(draft.fields.cc, "carol@x");
    EXPECT_EQ(draft.fields.body, "Noon?\r\n");
    EXPECT_EQ(draft.priority, 1);
    // With false the text is read from its own first header line, as an ordinary message.
    ResponseDraft plain = BuildSendAgain("To: a@x\r\nSubject: s\r\n\r\nbody\r\n", false);
    EXPECT_EQ(plain.fields.to, "a@x");
    EXPECT_EQ(plain.fields.body, "body\r\n");
}

// A stored received message answered through the mailbox: the whole text is
// quoted (past what a reading window shows), the answer is stored in Out
// with its threading lines, and the source is marked only when queued.
TEST_F(ResponseTest, AnAnswerIsBuiltFromTheWholeMessageAndMarksItsSourceWhenQueued) {
    ScanMailboxTree(env.dataDir());
    MailboxPtr in = OpenMailbox(env.dataDir(), "In");
    ASSERT_TRUE(in);
    std::string body;
    // The body alone exceeds DisplayLimit by at least 1000 bytes, so an answer built from the
    // capped display text would lack the last line.
    while (body.size() < static_cast<std::size_t>(DisplayLimit) + 1000)
        body += "a line of the long message\r\n";
    body += "THE LAST LINE\r\n";
    const std::string text =
        "From: Joe <joe@example.com>\r\nTo: me@example.org\r\nSubject: Long\r\n"
        "Message-ID: <long@example.com>\r\nReceived: hidden\r\n\r\n" +
        body;
    SummaryPtr source;
    ASSERT_GE(AppendMessage(*in, text, 0, &source), 0);
    // The check above also accepts a result of 0, so the summary is tested separately before it is
    // used.
    ASSERT_TRUE(source);
    // A known starting state lets the checks below tell "not answered yet" from Replied.
    SetState(*source, MessageState::Read);

    std::unique_ptr<Composition> reply =
        MakeResponse(source, ResponseKind::Reply, false, std::nullopt, MarkSource::Yes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->toField, "Joe <joe@example.com>");
    // The prefix and the line end are part of the search, so the last line must be present whole
    // and quoted.
    EXPECT_NE(reply->body.find(">THE LAST LINE\r\n"), std::string::npos);
    EXPECT_EQ(reply->inReplyTo, "<long@example.com>");
    EXPECT_EQ(source->state, MessageState::Read);  // not answered yet

    // Queueing is what marks the source. MakeResponse with MarkSource::Yes only prepares for it.
    ASSERT_EQ(QueueComposition(*reply, QueueEvent::Internal), 1);
    EXPECT_EQ(source->state, MessageState::Replied);
    // The stored form keeps the threading lines for the send run.
    SummaryPtr stored = reply->lockSummary();
    ASSERT_TRUE(stored);
    std::optional<std::string> storedText = LoadMessageText(*stored, HeaderMode::AllHeaders);
    ASSERT_TRUE(storedText);
    // The leading line end makes the match start at the beginning of a line, so the same text in
    // the middle of another line would not count.
    EXPECT_NE(storedText->find("\r\nIn-Reply-To: <long@example.com>\r\n"), std::string::npos);
    // A second composition is loaded from the stored summary, so the ids checked next come from
    // the mailbox and not from the memory of the reply.
    std::unique_ptr<Composition> reread = CreateComposition({}, stored);
    ASSERT_EQ(LoadComposition(*reread), 1);
    EXPECT_EQ(reread->inReplyTo, "<long@example.com>");
    EXPECT_EQ(reread->references, "<long@example.com>");

    // A forward thrown away leaves the source as it was.
    std::unique_ptr<Composition> forward =
        MakeResponse(source, ResponseKind::Forward, false, "bob@x", MarkSource::Yes);
    ASSERT_TRUE(forward);
    EXPECT_NE(forward->body.find(">THE LAST LINE\r\n"), std::string::npos);
    // The search leaves out the quote prefix, so it would also find ">Received: hidden". The line
    // is absent because the default taboo list hides it.
    EXPECT_EQ(forward->body.find("Received: hidden"), std::string::npos);  // quoted as shown
    // Destroying the forward without queueing it must not touch the source, which keeps the
    // Replied state from the earlier answer.
    forward.reset();
    EXPECT_EQ(source->state, MessageState::Replied);
}

}  // namespace
}  // namespace nollex
