// links: nollex_send nollex_check nollex_net nollex_message nollex_store nollex_mime nollex_core
// The send run against a real SMTP server (Debian's aiosmtpd on 127.0.0.1):
// the envelope, the header and the body as received, decoded by programs
// nobody here wrote: Python's email package, munpack, uudecode and hexbin.
// Attachments must come back byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "check/mail_check.h"
#include "core/app.h"
#include "core/settings.h"
#include "message/address.h"
#include "message/composition.h"
#include "net/passwords.h"
#include "send/send_queue.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "support/dovecot.h"
#include "support/smtp_peer.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::DecodedMessage;
using test::SmtpPeer;
using test::TestEnvironment;

// The fixed seed makes std::mt19937 give the same sequence in each run, so a failing attachment
// can be reproduced. Keeping the low 8 bits lets all byte values occur, including NUL, CR, LF and
// bytes above 127, which text handling could damage.
std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// A test fills the Out mailbox through queue() and then runs the send, mostly through sendOne(),
// which hands back what the server took. Results are checked on both sides: the received envelope
// and bytes from peer, and the mailbox state and alerts from env.
class AiosmtpdSend : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does,
        // so the cleanup there has to cope with a SetUp that stopped here.
        if (!SmtpPeer::available())
            GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed";
        ASSERT_TRUE(peer.start()) << peer.log();
        // The zone must be set before a message is queued or sent, because the first test looks
        // for its +0530 offset in the Date line. setenv alone is not enough for the C library;
        // tzset() makes it read TZ again.
        setenv("TZ", "Asia/Kolkata", 1);
        tzset();
        ResetAppState();
        ScanMailboxTree(env.dataDir());
        SetSetting(SettingId::ReturnAddress, "me@example.org");
        SetSetting(SettingId::RealName, "Zoë Sender");
        SetSetting(SettingId::POPAccount, "me@127.0.0.1");
        SetSetting(SettingId::SMTPServer, "127.0.0.1");
        // The port is asked of the peer after start() has succeeded. A test that restarts the peer
        // has to store the port again.
        SetSetting(SettingId::SMTPPort, std::to_string(peer.port()));
        // With copies off, a sent message leaves Out for the Trash, which the tests rely on when
        // they expect Out to be empty.
        SetSetting(SettingId::KeepCopies, "0");
        SetSetting(SettingId::UseSignature, "0");
    }
    // This runs before the members are destroyed, so the mailboxes are unloaded while env still
    // exists. TZ goes back to UTC because the environment belongs to the whole process and would
    // carry over into later tests.
    void TearDown() override {
        UnloadAllMailboxes();
        ForgetUserFromLine();
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // With a null switches pointer the composition keeps the switches CreateComposition gave it;
    // otherwise the whole set is replaced, including those the caller left at their defaults. A
    // failed ASSERT here leaves this helper but not the calling test.
    void queue(CompositionFields fields, CompositionSwitches* switches = nullptr) {
        auto composition = CreateComposition(fields);
        ASSERT_TRUE(composition);
        if (switches)
            composition->switches = *switches;
        ASSERT_EQ(QueueComposition(*composition, QueueEvent::Internal), 1);
    }
    // The checks are EXPECTs because an ASSERT cannot be used in a function that returns a value.
    // If nothing arrived, an empty message is returned, so the caller's own checks fail instead of
    // an index running off the vector. It suits tests with exactly one message due.
    test::ReceivedMessage sendOne() {
        SendRunResult result = SendQueuedMessages(SendScope::DueNow);
        EXPECT_EQ(result.status, 1) << ::testing::PrintToString(env.ui().alertMessages());
        EXPECT_TRUE(peer.waitForMessages(1));
        std::vector<test::ReceivedMessage> received = peer.messages();
        EXPECT_EQ(received.size(), 1u);
        return received.empty() ? test::ReceivedMessage{} : received[0];
    }

    // Members are destroyed in reverse order, so the peer goes first and env, declared before it,
    // outlives it.
    TestEnvironment env;
    SmtpPeer peer;
};

TEST_F(AiosmtpdSend, EnvelopeHeaderOrderAndEncodedWords) {
    SetSetting(SettingId::UseQP, "1");
    CompositionSwitches switches;
    switches.quotedPrintable = true;
    switches.wordWrap = true;
    switches.returnReceipt = true;
    switches.encoding = AttachmentEncoding::Mime;
    switches.priority = 2;
    // The literal is split after \x9F because a hex escape takes in all hex digits that follow,
    // and the "e" of the next word would become part of it. The body's second line starts with a
    // dot, so it comes back intact if the sender doubles the dot and the server strips it again.
    queue({.to = "J\xC3\xB6rg M\xC3\xBCller <jorg@example.de>, plain@example.com",
           .subject = "Gr\xC3\xBC\xC3\x9F"
                      "e aus K\xC3\xB6ln",
           .cc = "Carol <carol@example.org>",
           .bcc = "hidden@example.org",
           .body = "Caf\xC3\xA9 at eight.\r\n.and a dot\r\n"},
          &switches);
    test::ReceivedMessage received = sendOne();
    EXPECT_EQ(received.mailFrom, "me@example.org");
    // The envelope holds bare addresses without the display names. The order is checked too: first
    // Bcc, then the two from To, then Cc.
    EXPECT_EQ(received.rcptTo,
              (std::vector<std::string>{"hidden@example.org", "jorg@example.de",
                                        "plain@example.com", "carol@example.org"}));
    EXPECT_NE(std::find(received.mailOptions.begin(), received.mailOptions.end(), "BODY=8BITMIME"),
              received.mailOptions.end());

    DecodedMessage decoded = test::DecodeMessage(received.bytes);
    ASSERT_TRUE(decoded.ok) << ::testing::PrintToString(decoded.defects);
    EXPECT_TRUE(decoded.defects.empty()) << ::testing::PrintToString(decoded.defects);
    // The whole list is compared, so an extra header, a missing one or a changed order fails the
    // test. Priority 2 and the return receipt switch account for X-Priority and Return-Receipt-To.
    EXPECT_EQ(decoded.headerNames,
              (std::vector<std::string>{"Return-Receipt-To", "X-Sender", "X-Mailer", "Mime-Version",
                                        "Content-Type", "Content-Transfer-Encoding", "X-Priority",
                                        "Date", "Message-ID", "To", "From", "Subject", "Cc"}));
    EXPECT_EQ(decoded.header("Subject"),
              "Gr\xC3\xBC\xC3\x9F"
              "e aus K\xC3\xB6ln");
    EXPECT_EQ(decoded.header("To"),
              "J\xC3\xB6rg M\xC3\xBCller <jorg@example.de>, plain@example.com");
    // The real name rides in a comment, as an encoded word there.
    EXPECT_EQ(decoded.header("From"), "me@example.org");
    // The raw bytes are searched here because the decoded From value leaves the comment out.
    EXPECT_NE(received.bytes.find("From: me@example.org (=?utf-8?B?Wm/DqyBTZW5kZXI=?=)\r\n"),
              std::string::npos);
    ASSERT_EQ(decoded.parts.size(), 1u);
    EXPECT_EQ(decoded.parts[0].charset, "utf-8");
    EXPECT_EQ(decoded.parts[0].transferEncoding, "quoted-printable");
    EXPECT_EQ(decoded.parts[0].bytes, "Caf\xC3\xA9 at eight.\r\n.and a dot\r\n");
    // The Date line carries India's half-hour offset; Bcc stays off the header.
    EXPECT_NE(received.bytes.find(" +0530\r\n"), std::string::npos);
    // The search covers the complete message, body included, while the envelope check above shows
    // that the hidden recipient was still addressed.
    EXPECT_EQ(received.bytes.find("hidden@"), std::string::npos);
    EXPECT_NE(received.bytes.find("X-Mailer: Linux Nollex "), std::string::npos);
    EXPECT_NE(received.bytes.find("Message-ID: <"), std::string::npos);
    EXPECT_NE(received.bytes.find("@example.org>\r\n"), std::string::npos);

    // Sent with keep copy off: in the Trash, state 8, dated by its Date line.
    EXPECT_TRUE(OpenOutMailbox()->summaries.empty());
    MailboxPtr trash = OpenMailbox(env.dataDir(), "Trash");
    ASSERT_EQ(trash->summaries.size(), 1u);
    EXPECT_EQ(trash->summaries[0]->state, MessageState::Sent);
}

TEST_F(AiosmtpdSend, MimeAttachmentsComeBackByteForByte) {
    const std::string binary = RandomBytes(100'000, 7);
    // The 1500-character line is longer than the 998 characters SMTP allows in a line, so it can
    // arrive unbroken only if the encoding folds it and the decoder joins it again.
    const std::string utf8 =
        "Gr\xC3\xBC\xC3\x9F"
        "e\r\n" +
        std::string(1500, 'w') + "\r\nende\r\n";
    // A leading dot and a line starting with "From " are two things mail software tends to alter
    // on the way, the first by dot-stuffing and the second by putting a ">" in front.
    const std::string ascii = "line one\r\n.line two\r\nFrom the start\r\n";
    // The name needs two kinds of care in a header parameter: its accented letters are not ASCII,
    // and its quotation marks would end a quoted string if not escaped.
    const std::string oddName = "r\xC3\xA9sum\xC3\xA9 \"final\".bin";
    env.writeFile("data.bin", binary);
    env.writeFile("notes.txt", utf8);
    env.writeFile("plain.txt", ascii);
    env.writeFile(oddName, "odd\x01\x02");
    CompositionSwitches switches;
    switches.encoding = AttachmentEncoding::Mime;
    switches.textAsDocument = true;
    switches.wordWrap = true;
    // Attachments are one string of paths, each closed by a semicolon, the last one too. Their
    // order is the order of the parts checked below.
    queue({.to = "bob@example.org",
           .subject = "files",
           .attachments = env.path("data.bin") + ";" + env.path("notes.txt") + ";" +
                          env.path("plain.txt") + ";" + env.path(oddName) + ";",
           .body = "Four files.\r\n"},
          &switches);
    test::ReceivedMessage received = sendOne();
    DecodedMessage decoded = test::DecodeMessage(received.bytes);
    ASSERT_TRUE(decoded.ok);
    EXPECT_TRUE(decoded.defects.empty()) << ::testing::PrintToString(decoded.defects);
    // Part 0 is the body and parts 1 to 4 are the attachments.
    ASSERT_EQ(decoded.parts.size(), 5u);
    EXPECT_EQ(decoded.parts[0].bytes, "Four files.\r\n");
    EXPECT_EQ(decoded.parts[1].filename, "data.bin");
    EXPECT_EQ(decoded.parts[1].contentType, "application/octet-stream");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 100,000 random bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(decoded.parts[1].bytes == binary);
    EXPECT_EQ(decoded.parts[2].filename, "notes.txt");
    EXPECT_EQ(decoded.parts[2].charset, "utf-8");
    EXPECT_EQ(decoded.parts[2].bytes, utf8);  // the long line kept whole by quoted-printable
    EXPECT_EQ(decoded.parts[3].filename, "plain.txt");
    EXPECT_EQ(decoded.parts[3].bytes, ascii);
    EXPECT_EQ(decoded.parts[4].filename, oddName);
    EXPECT_EQ(decoded.parts[4].bytes, "odd\x01\x02");

    // munpack, another decoder, agrees on the binary file.
    const std::string dir = test::MakeTempDirectory("nollex-munpack");
    test::WriteWholeFile(dir + "message.eml", received.bytes);
    std::string output;
    ASSERT_EQ(test::RunTool({"munpack", "-q", "-C", dir, "message.eml"}, dir, &output), 0)
        << output;
    // munpack names its output after the attachment, so finding data.bin also shows that it could
    // read the filename.
    EXPECT_TRUE(test::ReadWholeFile(dir + "data.bin") == binary) << output;
    test::RemoveTree(dir);
}

TEST_F(AiosmtpdSend, UuencodeAndBinHexDecodeWithTheirTools) {
    const std::string binary = RandomBytes(20'000, 11);
    env.writeFile("image.raw", binary);
    for (AttachmentEncoding encoding : {AttachmentEncoding::Uuencode, AttachmentEncoding::BinHex}) {
        CompositionSwitches switches;
        switches.encoding = encoding;
        switches.wordWrap = true;
        queue({.to = "bob@example.org",
               .subject = encoding == AttachmentEncoding::Uuencode ? "uu" : "hqx",
               .attachments = env.path("image.raw") + ";",
               .body = "Attached.\r\n"},
              &switches);
    }
    // Both messages go out in one run, so sendOne(), which expects a single message, does not fit
    // here.
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    EXPECT_EQ(result.status, 1);
    ASSERT_TRUE(peer.waitForMessages(2));
    std::vector<test::ReceivedMessage> received = peer.messages();
    ASSERT_EQ(received.size(), 2u);

    const std::string dir = test::MakeTempDirectory("nollex-tools");
    // The checks rely on messages arriving in the order they were queued: index 0 is the uuencoded
    // one, index 1 the BinHex one.
    test::WriteWholeFile(dir + "uu.eml", received[0].bytes);
    std::string output;
    EXPECT_NE(received[0].bytes.find("Content-Transfer-Encoding: x-uuencode"), std::string::npos);
    // The complete mail is handed over, since uudecode skips text until it meets a begin line. The
    // -o option sets the output name in place of the one in that line.
    ASSERT_EQ(test::RunTool({"uudecode", "-o", "uu.out", "uu.eml"}, dir, &output), 0) << output;
    EXPECT_TRUE(test::ReadWholeFile(dir + "uu.out") == binary);

    EXPECT_NE(received[1].bytes.find("Content-Type: application/mac-binhex40; name=\"image.raw\""),
              std::string::npos);
    test::WriteWholeFile(dir + "hqx.eml", received[1].bytes);
    ASSERT_EQ(test::RunTool({"hexbin", "-3", "-l", "hqx.eml"}, dir, &output), 0) << output;
    EXPECT_NE(output.find("type=BINA, author=mdos"), std::string::npos) << output;
    // With -3 hexbin writes the parts of a Macintosh file separately; the original bytes are the
    // data fork, in the file ending in .data.
    EXPECT_TRUE(test::ReadWholeFile(dir + "image.raw.data") == binary) << output;
    test::RemoveTree(dir);

    // Python's decoder reads both as parts too.
    DecodedMessage uu = test::DecodeMessage(received[0].bytes);
    ASSERT_EQ(uu.parts.size(), 2u);
    EXPECT_TRUE(uu.parts[1].bytes == binary);
}

TEST_F(AiosmtpdSend, ARecipientTheServerRefusesMakesOnlyThatMessageUnsendable) {
    // SetUp has already started the peer without a refusal list, so it is stopped and started
    // again with one, and its port is stored anew.
    peer.stop();
    ASSERT_TRUE(peer.start({.refuse = {"nobody@example.org"}})) << peer.log();
    SetSetting(SettingId::SMTPPort, std::to_string(peer.port()));
    queue({.to = "one@example.org", .subject = "1", .body = "a\r\n"});
    queue({.to = "nobody@example.org", .subject = "2", .body = "b\r\n"});
    queue({.to = "two@example.org", .subject = "3", .body = "c\r\n"});
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    // Status is 0 although two messages went out: one failure is enough to keep the run from
    // reporting 1, and the sent count tells how far it got.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.sent, 2);
    ASSERT_TRUE(peer.waitForMessages(2));
    std::vector<test::ReceivedMessage> received = peer.messages();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].rcptTo, std::vector<std::string>{"one@example.org"});
    EXPECT_EQ(received[1].rcptTo, std::vector<std::string>{"two@example.org"});
    MailboxPtr out = OpenOutMailbox();
    ASSERT_EQ(out->summaries.size(), 1u);
    // The 550 reply is a permanent refusal, so the message stays in Out marked NotSendable, while
    // its two neighbours have left.
    EXPECT_EQ(out->summaries[0]->state, MessageState::NotSendable);
    ASSERT_EQ(env.ui().alertMessages().size(), 1u);
    EXPECT_NE(env.ui().alertMessages()[0].find("550 5.1.1 No such user here"), std::string::npos);
}

TEST_F(AiosmtpdSend, TheMailCheckSendsFirstOverTheSameConnection) {
    if (!test::DovecotServer::available())
        GTEST_SKIP() << "Dovecot cannot run here";
    test::DovecotServer dovecot;
    ASSERT_TRUE(dovecot.start()) << dovecot.log();
    dovecot.deliver("From: a@example.org\r\nSubject: waiting\r\n\r\nfor you\r\n");
    // The POP settings now point at Dovecot while the SMTP settings from SetUp still point at the
    // peer, so one check deals with two servers on two ports.
    SetSetting(SettingId::POPAccount, dovecot.account());
    SetSetting(SettingId::POPPort, std::to_string(dovecot.port()));
    SetSetting(SettingId::SendOnCheck, "1");
    SetPopPassword(dovecot.password());
    queue({.to = "bob@example.org", .subject = "before the check", .body = "hi\r\n"});
    // The hook has to be in place before CheckMail, which reaches the send run through it.
    InstallSendHooks();
    EXPECT_EQ(CheckMail(CheckKind::Manual), 1)
        << ::testing::PrintToString(env.ui().alertMessages());
    ASSERT_TRUE(peer.waitForMessages(1));
    EXPECT_NE(peer.messages()[0].bytes.find("Subject: before the check"), std::string::npos);
    EXPECT_TRUE(OpenOutMailbox()->summaries.empty());
    EXPECT_EQ(appState().queueFlags, 0u);
    // TearDown does not touch the hooks, so the test clears this one itself.
    appHooks().sendQueuedMessages = nullptr;
}

}  // namespace
}  // namespace nollex
