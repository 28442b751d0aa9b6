// links: nollex_core
// The address book and answers as a user meets them through the real
// program: nicknames set and listed, expanded when the message is sent to a
// private aiosmtpd (the RCPT TO list is the expanded set, each address
// once), replies and forwards of a stored message arriving with their
// recipients, threading lines and quoted text, and redirects and messages
// sent again arriving as they were built.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/smtp_peer.h"
#include "support/test_env.h"

namespace nollex::test {
namespace {

// Runs the built program as a child process and checks what it prints, what it leaves on disk and
// what a local SMTP server receives from it. Each test has a directory of its own, and every
// command is a new process, so nicknames, queued messages and statuses pass from one command to
// the next through the files there. Tests that send must start the peer first, since configure
// writes its port into the settings, then queue messages, run send and wait for the arrivals
// before decoding them. Exit status 1 is expected for a refused request, 2 for a wrongly formed
// command.
std::string ProgramPath() {
    if (const char* built = std::getenv("NOLLEX_BINARY_DIR"))
        return std::string(built) + "/src/app/nollex";
    // Without the variable the path is derived from the running test: dropping the file name and
    // one directory from build/tests/x leaves build, where the program lies under src/app.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string() +
           "/src/app/nollex";
}

// Gives each test a fresh directory and removes it with the fixture, so no nickname or mailbox
// carries over.
class NicknameProgram : public ::testing::Test {
protected:
    NicknameProgram() : m_dir(MakeTempDirectory("nollex-nickname-program")) {}
    ~NicknameProgram() override { RemoveTree(m_dir); }

    // Rewrites the whole settings file, so later edits to it must come after this call.
    // KeepCopies=0 decides where a sent message ends up, and UseSignature=0 keeps message texts
    // free of additions.
    void configure(int port) {
        WriteWholeFile(m_dir + "NOLLEX.INI",
                       "[Configurations]\r\nReturnAddress=me@example.org\r\nRealName=Me\r\n"
                       "POPAccount=me@127.0.0.1\r\nSMTPServer=127.0.0.1\r\nSMTPPort=" +
                           std::to_string(port) +
                           "\r\n[Switches]\r\nKeepCopies=0\r\nUseSignature=0\r\nSendMIME=1\r\n"
                           "[Miscellaneous]\r\nNetworkTimeout=20\r\n");
    }
    // Callers pass the command with its own options; the program path, batch mode and the test
    // directory are put in front. The input becomes the text the command reads, such as a message
    // body.
    int run(std::vector<std::string> arguments, std::string* output = nullptr,
            const std::string& input = {}) {
        arguments.insert(arguments.begin(), {ProgramPath(), "--batch", "--dir", m_dir});
        std::string said;
        int status = RunTool(arguments, m_dir, &said, input);
        // Replaces the caller's string, so one variable can serve many runs and holds the last
        // one's output.
        if (output)
            *output = said;
        return status;
    }
    // A failing listing is recorded but its output is still returned, and StatusOf then finds no
    // line in it.
    std::string list(const std::string& mailbox) {
        std::string output;
        EXPECT_EQ(run({"--rebuild", "list", mailbox}, &output), 0) << output;
        return output;
    }
    // Takes the first line that holds the text and returns its first character, where the listing
    // puts the status. A text not found gives a zero character, which equals none of the expected
    // letters, so a missing message fails the comparison.
    static char StatusOf(const std::string& listing, const std::string& text) {
        std::size_t line = listing.find(text);
        if (line == std::string::npos)
            return '\0';
        std::size_t start = listing.rfind('\n', line);
        // The search runs back from the match to the preceding line end and steps over it; no line
        // end before it means the match is on the first line, which starts at 0.
        start = start == std::string::npos ? 0 : start + 1;
        return listing[start];
    }

    // Ends in a separator, as file names are appended to it directly.
    std::string m_dir;
};

TEST_F(NicknameProgram, NicknamesAreExpandedWhenTheMessageIsSent) {
    // Without the Python server there is nothing to receive mail, so the test is skipped rather
    // than failed.
    if (!SmtpPeer::available())
        GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed";
    SmtpPeer peer;
    ASSERT_TRUE(peer.start()) << peer.log();
    configure(peer.port());
    std::string output;
    // ops is stored here before it exists; a nickname inside another is looked up on expansion,
    // not when it is set.
    ASSERT_EQ(run({"nickname", "team", "alice@example.org", "ops"}, &output), 0) << output;
    ASSERT_EQ(run({"nickname", "ops", "carol@example.org", "Dave <dave@example.org>"}, &output), 0)
        << output;
    // A comma would split the name into two items in a recipient field, so it is refused, and the
    // listing below shows no trace of it.
    EXPECT_EQ(run({"nickname", "bad,name", "x@y"}, &output), 1) << output;
    ASSERT_EQ(run({"nicknames"}, &output), 0) << output;
    // The listing shows the stored texts, with ops unexpanded inside team, in the order the
    // nicknames were set.
    EXPECT_EQ(output,
              "team\talice@example.org, ops\nops\tcarol@example.org, Dave <dave@example.org>\n");
    ASSERT_EQ(run({"nickname", "TEAM"}, &output), 0) << output;
    EXPECT_EQ(output, "alice@example.org, ops\n");
    ASSERT_EQ(run({"expand", "Team, erin@example.org"}, &output), 0) << output;
    EXPECT_EQ(output,
              "alice@example.org, carol@example.org, Dave <dave@example.org>, "
              "erin@example.org\n");

    // team contains ops, and ops also stands in Cc, so carol and dave are reached twice.
    ASSERT_EQ(
        run({"compose", "--to", "team, erin@example.org", "--cc", "ops", "--subject", "Team news"},
            &output, "Hello all.\n"),
        0)
        << output;
    ASSERT_EQ(run({"send"}, &output), 0) << output;
    ASSERT_TRUE(peer.waitForMessages(1));
    ReceivedMessage received = peer.messages().at(0);
    // Repeated recipients are merged for the envelope, while the Cc header below still names carol
    // and dave as written.
    EXPECT_EQ(received.rcptTo, (std::vector<std::string>{"alice@example.org", "carol@example.org",
                                                         "dave@example.org", "erin@example.org"}));
    DecodedMessage decoded = DecodeMessage(received.bytes);
    EXPECT_EQ(decoded.header("To"),
              "alice@example.org, carol@example.org, Dave "
              "<dave@example.org>, erin@example.org");
    EXPECT_EQ(decoded.header("Cc"), "carol@example.org, Dave <dave@example.org>");

    // A circle of nicknames keeps the message queued, with the message said.
    ASSERT_EQ(run({"nickname", "loop1", "loop2"}, &output), 0) << output;
    ASSERT_EQ(run({"nickname", "loop2", "x@example.org", "loop1"}, &output), 0) << output;
    // Composing succeeds although loop1 can never be resolved; the circle comes to light at
    // sending.
    ASSERT_EQ(run({"compose", "--to", "loop1", "--subject", "Round"}, &output, "x\n"), 0);
    EXPECT_EQ(run({"send"}, &output), 1) << output;
    EXPECT_NE(output.find("Circular reference in 'loop1'"), std::string::npos) << output;
    EXPECT_EQ(StatusOf(list("Out"), "Round"), 'Q');
    // Still the message from the first send, so nothing of the circular one went out.
    EXPECT_EQ(peer.messages().size(), 1u);
}

TEST_F(NicknameProgram, VCardFilesComeInAndGoOut) {
    std::string output;
    ASSERT_EQ(run({"nickname", "ann", "Ann Lee <ann@example.org>"}, &output), 0) << output;
    // One card is new and the other's nickname differs from the stored ann by case alone, so the
    // import must add the first and leave the second out.
    WriteWholeFile(m_dir + "in.vcf",
                   "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob Stone\r\nNICKNAME:bob\r\n"
                   "EMAIL:bob@example.com\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Other\r\nNICKNAME:ANN\r\n"
                   "EMAIL:other@example.com\r\nEND:VCARD\r\n");
    ASSERT_EQ(run({"import-vcard", m_dir + "in.vcf"}, &output), 0) << output;
    // A taken name is no failure: the status stays 0, and the name is reported as the card spells
    // it.
    EXPECT_EQ(output,
              "kept: ANN\n1 nicknames added, 1 taken names kept as they were, 0 contacts without "
              "a name or an address.\n");
    ASSERT_EQ(run({"nicknames"}, &output), 0) << output;
    // ann keeps her old address, and bob's is built from the card's full name and mail address.
    EXPECT_EQ(output, "ann\tAnn Lee <ann@example.org>\nbob\tBob Stone <bob@example.com>\n");

    ASSERT_EQ(run({"export-vcard", m_dir + "out.vcf"}, &output), 0) << output;
    EXPECT_NE(output.find("2 nicknames written"), std::string::npos) << output;
    const std::string card = ReadWholeFile(m_dir + "out.vcf");
    // Comparing the beginning fixes the first card to the last byte: the display name becomes FN,
    // the bare address EMAIL, and the nickname keeps its own line.
    EXPECT_TRUE(
        card.starts_with("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nNICKNAME:ann\r\n"
                         "EMAIL;TYPE=INTERNET:ann@example.org\r\n"))
        << card;

    // A file cut short is refused whole, naming the line; nothing changes.
    const std::string before = ReadWholeFile(m_dir + "NNDBASE.TXT");
    WriteWholeFile(m_dir + "cut.vcf", "BEGIN:VCARD\r\nFN:Cy\r\nEMAIL:cy@example.com\r\n");
    EXPECT_EQ(run({"import-vcard", m_dir + "cut.vcf"}, &output), 1) << output;
    EXPECT_NE(output.find("line 1: the card that begins here has no END:VCARD"), std::string::npos)
        << output;
    // Byte for byte the same, so the refused import did not even rewrite the file.
    EXPECT_EQ(ReadWholeFile(m_dir + "NNDBASE.TXT"), before);
    // Leaving out the file name is a wrong command, status 2, unlike the unusable file above with
    // status 1.
    EXPECT_EQ(run({"import-vcard"}, &output), 2) << output;
}

TEST_F(NicknameProgram, RepliesAndForwardsArriveThreadedAndQuoted) {
    if (!SmtpPeer::available())
        GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed";
    SmtpPeer peer;
    ASSERT_TRUE(peer.start()) << peer.log();
    configure(peer.port());
    WriteWholeFile(m_dir + "descmap.pce", "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n");
    WriteWholeFile(m_dir + "Out.MBX", "");
    WriteWholeFile(m_dir + "Trash.MBX", "");
    // The user stands in To and, in other capitals, in Cc, so a reply to all must leave out both.
    // The sender's name is encoded and one recipient has a quoted comma, which tests decoding and
    // splitting on the way into the reply.
    WriteWholeFile(m_dir + "In.MBX",
                   "From ???@??? Mon Jan 03 21:05:00 2027\r\n"
                   "From: =?utf-8?q?J=C3=B6rg_Doe?= <joerg@example.com>\r\n"
                   "To: me@example.org, \"Roe, Rick\" <rick@example.com>\r\n"
                   "Cc: Me <ME@example.org>, carol@example.com\r\n"
                   "Subject: Plans\r\n"
                   "Message-ID: <plans-2@example.com>\r\n"
                   "References: <plans-1@example.com>\r\n"
                   "Date: Mon, 3 Jan 2027 21:05:00 +0000\r\n"
                   "\r\n"
                   "Shall we meet?\r\nAt noon.\r\n");
    std::string output;
    ASSERT_EQ(run({"--rebuild", "reply", "In", "0", "--all"}, &output, "Yes, gladly.\n"), 0)
        << output;
    EXPECT_EQ(StatusOf(list("In"), "Plans"), 'R');
    // Forwarding the message already answered shows that the later action's status replaces the
    // earlier R with F.
    ASSERT_EQ(run({"forward", "In", "0", "--to", "bob@example.org"}, &output, "FYI\n"), 0)
        << output;
    EXPECT_EQ(StatusOf(list("In"), "Plans"), 'F');
    // The mailbox holds one message, index 0, so 7 is a well-formed command that cannot be carried
    // out.
    EXPECT_EQ(run({"forward", "In", "7", "--to", "bob@example.org"}, &output), 1);
    EXPECT_EQ(run({"forward", "In", "0"}, &output), 2);  // --to is needed

    ASSERT_EQ(run({"send"}, &output), 0) << output;
    ASSERT_TRUE(peer.waitForMessages(2));
    std::vector<ReceivedMessage> messages = peer.messages();
    DecodedMessage reply = DecodeMessage(messages[0].bytes);
    EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"joerg@example.com", "rick@example.com",
                                                            "carol@example.com"}));
    EXPECT_EQ(reply.header("Subject"), "Re: Plans");
    EXPECT_NE(reply.header("To").find("J\xc3\xb6rg Doe <joerg@example.com>"), std::string::npos)
        << reply.header("To");
    EXPECT_NE(reply.header("To").find("\"Roe, Rick\" <rick@example.com>"), std::string::npos)
        << reply.header("To");
    EXPECT_EQ(reply.header("Cc"), "carol@example.com");
    // Looked up in the raw bytes with the preceding line end, so it matches a whole header line
    // and not a piece of text elsewhere.
    EXPECT_NE(messages[0].bytes.find("\r\nIn-Reply-To: <plans-2@example.com>\r\n"),
              std::string::npos);
    // The chain is the original's References followed by its own Message-ID.
    EXPECT_NE(
        messages[0].bytes.find("\r\nReferences: <plans-1@example.com> <plans-2@example.com>\r\n"),
        std::string::npos);
    ASSERT_FALSE(reply.parts.empty());
    EXPECT_NE(reply.parts[0].bytes.find("Yes, gladly.\r\n"), std::string::npos);
    // Each line of the original gets its own ">", and the two lines stay adjacent and in order.
    EXPECT_NE(reply.parts[0].bytes.find(">Shall we meet?\r\n>At noon.\r\n"), std::string::npos)
        << reply.parts[0].bytes;
    EXPECT_NE(reply.parts[0].bytes.find(" wrote:\r\n"), std::string::npos);

    DecodedMessage forward = DecodeMessage(messages[1].bytes);
    EXPECT_EQ(messages[1].rcptTo, (std::vector<std::string>{"bob@example.org"}));
    // The subject is carried over without a prefix, unlike the reply's "Re: ".
    EXPECT_EQ(forward.header("Subject"), "Plans");
    ASSERT_FALSE(forward.parts.empty());
    EXPECT_NE(forward.parts[0].bytes.find("FYI\r\n"), std::string::npos);
    // A forward quotes header lines of the original along with its text.
    EXPECT_NE(forward.parts[0].bytes.find(">Subject: Plans\r\n"), std::string::npos);
    EXPECT_NE(forward.parts[0].bytes.find(">Shall we meet?\r\n"), std::string::npos);
}

TEST_F(NicknameProgram, RedirectsAndMessagesSentAgainArriveAsBuilt) {
    if (!SmtpPeer::available())
        GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed";
    SmtpPeer peer;
    ASSERT_TRUE(peer.start()) << peer.log();
    configure(peer.port());
    // A signature the redirect must leave out.
    std::string ini = ReadWholeFile(m_dir + "NOLLEX.INI");
    // 14 is the length of the text replaced, and configure must have written it: if it were not
    // found, replace would throw.
    ini.replace(ini.find("UseSignature=0"), 14, "UseSignature=1");
    WriteWholeFile(m_dir + "NOLLEX.INI", ini);
    WriteWholeFile(m_dir + "signatur.pce", "-- \r\nMy signature line\r\n");
    WriteWholeFile(m_dir + "descmap.pce", "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n");
    WriteWholeFile(m_dir + "Out.MBX", "");
    WriteWholeFile(m_dir + "Trash.MBX", "");
    // Message 0 has a comma hidden in its encoded author name, a priority and a line that begins
    // with a dot. Message 1 is a delivery report with the undelivered message below a marker line,
    // so its outer recipient and subject differ from those to be sent again.
    WriteWholeFile(m_dir + "In.MBX",
                   "From ???@??? Mon Jan 03 21:05:00 2027\r\n"
                   "From: =?utf-8?q?Doe=2C_J=C3=B6rg?= <joerg@example.com>\r\n"
                   "To: me@example.org\r\n"
                   "Cc: carol@example.com\r\n"
                   "Subject: Plans\r\n"
                   "X-Priority: 2\r\n"
                   "Message-ID: <plans-2@example.com>\r\n"
                   "Date: Mon, 3 Jan 2027 21:05:00 +0000\r\n"
                   "\r\n"
                   "Shall we meet?\r\n.At noon, dot first.\r\n"
                   "From ???@??? Mon Jan 03 22:00:00 2027\r\n"
                   "From: Mail Delivery Subsystem <MAILER-DAEMON@example.org>\r\n"
                   "To: me@example.org\r\n"
                   "Subject: Returned mail: User unknown\r\n"
                   "Date: Mon, 3 Jan 2027 22:00:00 +0000\r\n"
                   "\r\n"
                   "The message could not be delivered.\r\n"
                   "\r\n"
                   "   ----- Unsent message follows -----\r\n"
                   "To: ann@example.net, \"Roe, Rick\" <rick@example.com>\r\n"
                   "Cc: dan@example.net\r\n"
                   "Subject: Budget for 2027\r\n"
                   "\r\n"
                   "The figures, as promised.\r\n");
    std::string output;
    ASSERT_EQ(run({"--rebuild", "redirect", "In", "0", "--to", "bob@example.org"}, &output), 0)
        << output;
    EXPECT_EQ(StatusOf(list("In"), "Plans"), 'D') << list("In");
    ASSERT_EQ(run({"send-again", "In", "1"}, &output), 0) << output;
    // Refused with a reason: a missing index, a missing mailbox, no index.
    EXPECT_EQ(run({"send-again", "In", "2"}, &output), 1);
    // Indexes count from 0, so with two messages 2 is the first that does not exist.
    EXPECT_NE(output.find("holds 2 messages"), std::string::npos) << output;
    EXPECT_EQ(run({"send-again", "Nowhere", "0"}, &output), 1);
    EXPECT_EQ(run({"send-again", "In"}, &output), 2);
    EXPECT_NE(output.find("send-again MAILBOX INDEX"), std::string::npos) << output;

    ASSERT_EQ(run({"send"}, &output), 0) << output;
    ASSERT_TRUE(peer.waitForMessages(2));
    std::vector<ReceivedMessage> messages = peer.messages();
    // The refused commands above must have queued nothing, so exactly the redirect and the message
    // sent again arrive, in that order.
    ASSERT_EQ(messages.size(), 2u);

    // The redirect: to the new recipient alone, from the user by way of
    // the author; the text unchanged and without the signature.
    const ReceivedMessage& redirect = messages[0];
    EXPECT_EQ(redirect.mailFrom, "me@example.org");
    // Neither the original's To nor its Cc receives the redirect.
    EXPECT_EQ(redirect.rcptTo, (std::vector<std::string>{"bob@example.org"}));
    DecodedMessage redirected = DecodeMessage(redirect.bytes);
    ASSERT_TRUE(redirected.ok) << redirect.bytes;
    EXPECT_TRUE(redirected.defects.empty()) << redirect.bytes;
    // The author's name keeps its comma inside quotes, and the user's own
    // line follows as a comment, so a reader sees one address: the author's.
    EXPECT_EQ(redirected.header("From"), "\"Doe, J\xc3\xb6rg\" <joerg@example.com>")
        << redirect.bytes;
    EXPECT_NE(redirect.bytes.find("\r\nFrom: "), std::string::npos);
    // Checked in the raw bytes, because the decoded header compared above does not show the
    // comment.
    EXPECT_NE(redirect.bytes.find(" <joerg@example.com> (by way of me@example.org (Me))\r\n"),
              std::string::npos)
        << redirect.bytes;
    EXPECT_EQ(redirected.header("To"), "bob@example.org");
    EXPECT_EQ(redirected.header("Subject"), "Plans");
    EXPECT_EQ(redirected.header("Cc"), "");
    // The priority is taken over from the original, although its Message-ID is not.
    EXPECT_NE(redirect.bytes.find("\r\nX-Priority: 2"), std::string::npos) << redirect.bytes;
    ASSERT_FALSE(redirected.parts.empty());
    // SMTP doubles a dot at the start of a line and the receiver removes it again; exactly one dot
    // here means the text survived both steps.
    EXPECT_NE(redirected.parts[0].bytes.find("Shall we meet?\r\n.At noon, dot first.\r\n"),
              std::string::npos)
        << redirected.parts[0].bytes;
    EXPECT_EQ(redirect.bytes.find("My signature line"), std::string::npos) << redirect.bytes;
    // The text of a redirect is passed on without quote marks, unlike that of a reply or forward.
    EXPECT_EQ(redirect.bytes.find(">Shall"), std::string::npos);
    // No header line of the original comes along as a header of its own.
    EXPECT_EQ(redirect.bytes.find("Message-ID: <plans-2@example.com>"), std::string::npos);

    // Sent again: the returned copy's recipients, subject and text, from the user.
    const ReceivedMessage& again = messages[1];
    EXPECT_EQ(again.mailFrom, "me@example.org");
    // The recipients come from To and Cc of the enclosed message; "Roe, Rick" is one address in
    // spite of its comma.
    EXPECT_EQ(again.rcptTo,
              (std::vector<std::string>{"ann@example.net", "rick@example.com", "dan@example.net"}));
    DecodedMessage copy = DecodeMessage(again.bytes);
    ASSERT_TRUE(copy.ok) << again.bytes;
    EXPECT_EQ(copy.header("Subject"), "Budget for 2027");
    EXPECT_EQ(copy.header("To"), "ann@example.net, \"Roe, Rick\" <rick@example.com>");
    EXPECT_EQ(copy.header("Cc"), "dan@example.net");
    EXPECT_NE(again.bytes.find("\r\nFrom: me@example.org (Me)\r\n"), std::string::npos)
        << again.bytes;
    ASSERT_FALSE(copy.parts.empty());
    EXPECT_NE(copy.parts[0].bytes.find("The figures, as promised.\r\n"), std::string::npos)
        << copy.parts[0].bytes;
    // The report's own words above the marker line must stay behind.
    EXPECT_EQ(again.bytes.find("could not be delivered"), std::string::npos) << again.bytes;
    // The returned message itself is left as it was.
    EXPECT_EQ(StatusOf(list("In"), "Returned mail"), '*') << list("In");
}

TEST_F(NicknameProgram, AMessageSentAgainGoesAsItWentTheFirstTime) {
    if (!SmtpPeer::available())
        GTEST_SKIP() << "Debian's python3-aiosmtpd is not installed";
    SmtpPeer peer;
    ASSERT_TRUE(peer.start()) << peer.log();
    configure(peer.port());
    WriteWholeFile(m_dir + "report.txt", "line one\r\nline two\r\n");
    std::string output;
    // Uses all three recipient fields and an attachment, so anything dropped when the message is
    // sent again shows up in the loop below.
    ASSERT_EQ(run({"compose", "--to", "ann@example.net", "--cc", "dan@example.net", "--bcc",
                   "eve@example.net", "--subject", "Report", "--attach", m_dir + "report.txt"},
                  &output, "See the file.\n"),
              0)
        << output;
    ASSERT_EQ(run({"send"}, &output), 0) << output;
    ASSERT_TRUE(peer.waitForMessages(1));
    // The sent message went to the Trash (KeepCopies is off); from there it goes again.
    ASSERT_EQ(run({"send-again", "Trash", "0"}, &output), 0) << output;
    ASSERT_EQ(run({"send"}, &output), 0) << output;
    ASSERT_TRUE(peer.waitForMessages(2));
    std::vector<ReceivedMessage> messages = peer.messages();
    ASSERT_EQ(messages.size(), 2u);
    // Kept in alphabetical order, since the received lists are sorted before the comparison.
    const std::vector<std::string> everyone{"ann@example.net", "dan@example.net",
                                            "eve@example.net"};
    // The same checks run on both arrivals, which is what makes the second one equal to the first
    // in recipients, headers, text and attachment.
    for (const ReceivedMessage& message : messages) {
        EXPECT_EQ(message.mailFrom, "me@example.org");
        std::vector<std::string> to = message.rcptTo;
        std::sort(to.begin(), to.end());
        EXPECT_EQ(to, everyone);
        DecodedMessage decoded = DecodeMessage(message.bytes);
        ASSERT_TRUE(decoded.ok) << message.bytes;
        EXPECT_EQ(decoded.header("Subject"), "Report");
        EXPECT_EQ(decoded.header("To"), "ann@example.net");
        EXPECT_EQ(decoded.header("Cc"), "dan@example.net");
        // The blind recipient is in the envelope, checked above, but must appear nowhere in the
        // message itself, or the others would learn of it.
        EXPECT_EQ(message.bytes.find("eve@example.net"), std::string::npos) << message.bytes;
        ASSERT_EQ(decoded.parts.size(), 2u) << message.bytes;
        EXPECT_NE(decoded.parts[0].bytes.find("See the file.\r\n"), std::string::npos);
        EXPECT_EQ(decoded.parts[1].filename, "report.txt");
        // The attachment comes back with its line ends unchanged, also after the trip through the
        // stored copy.
        EXPECT_EQ(decoded.parts[1].bytes, "line one\r\nline two\r\n");
    }
}

}  // namespace
}  // namespace nollex::test
