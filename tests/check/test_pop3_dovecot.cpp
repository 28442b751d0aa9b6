// links: nollex_check nollex_net nollex_store nollex_mime nollex_core
// The mail check end to end against a private Dovecot on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "mime/base64.h"
#include "mime/codec_test_support.h"
#include "net/pop_uids.h"
#include "pop3_test_support.h"
#include "support/dovecot.h"

namespace nollex::test {
namespace {

class PopDovecot : public PopCheckTest {
protected:
    void SetUp() override {
        if (!DovecotServer::available())
            GTEST_SKIP() << "needs root and dovecot-pop3d";
        PopCheckTest::SetUp();
        ASSERT_TRUE(dovecot.start()) << dovecot.log();
        pointAt(dovecot.account(), dovecot.port(), dovecot.password());
    }

    DovecotServer dovecot;
};

TEST_F(PopDovecot, EmptyMailboxSaysSorryOnlyForAManualCheck) {
    EXPECT_EQ(CheckMail(CheckKind::Manual), 0);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.ui().alerts[0].request.message, "Sorry, you don't have any new mail.");
    EXPECT_EQ(env.ui().alerts[0].request.labels, std::vector<std::string>{"Sorry"});

    env.ui().alerts.clear();
    EXPECT_EQ(CheckMail(CheckKind::Automatic), 0);
    EXPECT_TRUE(env.ui().alerts.empty());
    EXPECT_EQ(inText(), "");
}

// Every byte after the separator line is the message as the server sent
// it; dot-stuffed lines come back whole, and the server deletes what was
// stored once the check said QUIT.
TEST_F(PopDovecot, PlainMessagesAreStoredByteExactAndDeleted) {
    const std::vector<std::string> messages = {
        PlainMessage(1),
        PlainMessage(2, "A line with a dot:\r\n.\r\n..two dots\r\n.leading\r\n\r\nend\r\n"),
        PlainMessage(3, std::string(5000, 'x') + "\r\n" + std::string(2047, 'y') + ".\r\nlast\r\n"),
    };
    for (const auto& message : messages)
        dovecot.deliver(message);

    EXPECT_EQ(CheckMail(CheckKind::Manual), 3);
    EXPECT_EQ(storedMessages(), messages);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Message 1", "Message 2", "Message 3"}));
    EXPECT_EQ(dovecot.messageCount(), 0u);
    EXPECT_EQ(alertsWith("You have new mail."), 1);
    EXPECT_EQ(alertsWith("Sorry"), 0);
    // The progress display told each step, every message by its number.
    const std::vector<std::string>& texts = env.ui().progressTexts;
    std::vector<std::string> steps;
    for (const std::string& text : texts) {
        if (text.starts_with("Logging") || text.starts_with("Checking") ||
            text.starts_with("Getting") || text.starts_with("Shutting")) {
            steps.push_back(text);
        }
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"Logging into POP server", "Checking Mail",
                                        "Getting message 1 of 3", "Getting message 2 of 3",
                                        "Getting message 3 of 3", "Shutting down POP connection"}))
        << ::testing::PrintToString(texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Sender 2 <sender@example.com>, Message 2"),
              texts.end())
        << ::testing::PrintToString(texts);
}

TEST_F(PopDovecot, BodyLineLikeASeparatorGetsAMark) {
    dovecot.deliver(PlainMessage(1, "From someone Mon Jan  5 10:00:00 2026\r\nok\r\n"));
    EXPECT_EQ(CheckMail(CheckKind::Manual), 1);
    EXPECT_EQ(storedMessages(), std::vector<std::string>{PlainMessage(
                                    1, ">From someone Mon Jan  5 10:00:00 2026\r\nok\r\n")});
}

TEST_F(PopDovecot, LeaveOnServerFetchesOnlyNewMessages) {
    (void)SetSetting(SettingId::LeaveMailOnServer, "1");
    dovecot.deliver(PlainMessage(1));
    dovecot.deliver(PlainMessage(2));
    EXPECT_EQ(CheckMail(CheckKind::Manual), 2);
    EXPECT_EQ(dovecot.messageCount(), 2u);

    env.ui().alerts.clear();
    EXPECT_EQ(CheckMail(CheckKind::Manual), 0);
    EXPECT_EQ(alertsWith("Sorry, you don't have any new mail."), 1);

    dovecot.deliver(PlainMessage(3));
    EXPECT_EQ(CheckMail(CheckKind::Manual), 1);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Message 1", "Message 2", "Message 3"}));
    EXPECT_EQ(dovecot.messageCount(), 3u);

    // Leaving mail on the server off: what is there was stored already, so
    // it is deleted, not stored again.
    (void)SetSetting(SettingId::LeaveMailOnServer, "0");
    EXPECT_EQ(CheckMail(CheckKind::Manual), 0);
    EXPECT_EQ(dovecot.messageCount(), 0u);
    EXPECT_EQ(subjects().size(), 3u);
}

std::string BigBody(int lines) {
    std::string body;
    for (int i = 1; i <= lines; ++i) {
        body += "Line " + std::to_string(i) + " " + std::string(60, 'a' + i % 26) + "\r\n";
    }
    return body;
}

TEST_F(PopDovecot, BigMessagesAreSkippedUntilTheSwitchIsOff) {
    (void)SetSetting(SettingId::SkipBigMessages, "1");
    const std::string body = BigBody(1000);  // about 70 KB, above the 40960 default
    dovecot.deliver(PlainMessage(1, body));
    dovecot.deliver(PlainMessage(2));

    EXPECT_EQ(CheckMail(CheckKind::Manual), 2);
    std::vector<std::string> stored = storedMessages();
    ASSERT_EQ(stored.size(), 2u);
    std::size_t twenty = 0;
    for (int i = 0; i < 20; ++i)
        twenty = body.find("\r\n", twenty) + 2;
    EXPECT_EQ(stored[0], PlainMessage(1, body.substr(0, twenty)) +
                             "\r\n\r\nWARNING: The remainder of this message has not been "
                             "transferred.  Turn off the 'Skip Big Messages' switch and check "
                             "mail again to get the whole thing.\r\n");
    EXPECT_EQ(stored[1], PlainMessage(2));
    EXPECT_EQ(dovecot.messageCount(), 1u);  // the partial one is never deleted

    env.ui().alerts.clear();
    EXPECT_EQ(CheckMail(CheckKind::Manual), 0);
    EXPECT_EQ(alertsWith("Sorry"), 1);

    (void)SetSetting(SettingId::SkipBigMessages, "0");
    EXPECT_EQ(CheckMail(CheckKind::Manual), 2);  // split into two entries
    EXPECT_EQ(dovecot.messageCount(), 0u);
}

TEST_F(PopDovecot, LongMessageIsSplitIntoPartsWithTheSameHead) {
    const std::string body = BigBody(1600);  // a little over twice 55296 bytes
    const std::string message = PlainMessage(7, body);
    ASSERT_GT(message.size(), 2u * 55296u);
    ASSERT_LT(message.size(), 3u * 55296u - 3000u);
    dovecot.deliver(message);

    EXPECT_EQ(CheckMail(CheckKind::Manual), 3);
    EXPECT_EQ(subjects(),
              (std::vector<std::string>{"Message 7 1/3", "Message 7 2/3", "Message 7 3/3"}));
    MailboxPtr in = openIn();
    ASSERT_TRUE(in);
    const std::string text = inText();
    const std::string head = message.substr(0, message.find("\r\n\r\n") + 4);
    std::string bodies;
    std::string separator;
    for (const SummaryPtr& summary : in->summaries) {
        EXPECT_LE(summary->length, 55296);
        EXPECT_GT(summary->length, 55296 / 2);
        std::string entry = text.substr(static_cast<std::size_t>(summary->offset),
                                        static_cast<std::size_t>(summary->length));
        std::string line = entry.substr(0, entry.find("\r\n") + 2);
        if (separator.empty())
            separator = line;
        EXPECT_EQ(line, separator);
        std::string rest = entry.substr(line.size());
        ASSERT_EQ(rest.substr(0, head.size()), head);
        bodies += rest.substr(head.size());
    }
    EXPECT_EQ(bodies, body);
    EXPECT_EQ(static_cast<std::size_t>(in->totalSize), text.size());
}

// A check killed at any moment: every message ends up in In exactly once,
// and the server keeps what In does not have.
TEST_F(PopDovecot, KilledCheckLosesNothingAndStoresNothingTwice) {
    const int total = 40;
    for (int i = 1; i <= total; ++i)
        dovecot.deliver(PlainMessage(i, BigBody(300)));
    const std::string mbx = env.path("In.MBX");

    // Kill points: early, in the middle, late (by the bytes already stored,
    // of about 780,000). On a busy machine a check may still finish before
    // its kill arrives; the server then rightly holds nothing more.
    bool aCheckFinished = false;
    for (long long threshold : {100'000LL, 350'000LL, 600'000LL}) {
        UnloadAllMailboxes();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)CheckMail(CheckKind::Automatic);
            ::_exit(0);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        struct stat info {};
        while (std::chrono::steady_clock::now() < deadline) {
            if (::stat(mbx.c_str(), &info) == 0 && info.st_size >= threshold)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        aCheckFinished = aCheckFinished || WIFEXITED(status);
    }

    // A kill before QUIT leaves the server everything.
    if (!aCheckFinished) {
        EXPECT_EQ(dovecot.messageCount(), static_cast<std::size_t>(total));
    }
    EXPECT_GE(CheckMail(CheckKind::Manual), 0);
    std::map<std::string, int> seen;
    for (const std::string& subject : subjects())
        ++seen[subject];
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(total));
    for (const auto& [subject, count] : seen)
        EXPECT_EQ(count, 1) << subject;
    EXPECT_EQ(dovecot.messageCount(), 0u);
    std::vector<std::string> stored = storedMessages();
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> sent;
    for (int i = 1; i <= total; ++i)
        sent.push_back(PlainMessage(i, BigBody(300)));
    std::sort(sent.begin(), sent.end());
    EXPECT_TRUE(stored == sent);
    EXPECT_EQ(ParseUidFileText(env.readFile("popuidl.pce")).journalStart, -1);
}

// An attachment becomes a file of its own with the bytes that were sent,
// the message keeps an "Attachment Converted: " line, and its summary the
// attachment mark.
TEST_F(PopDovecot, AttachmentsBecomeFiles) {
    std::string data;
    for (int i = 0; i < 3000; ++i)
        data += static_cast<char>((i * 7919) & 0xFF);
    std::string encoded;
    for (std::size_t i = 0; i < data.size(); i += 57) {
        encoded += encodeBase64Text(data.substr(i, 57)) + "\r\n";
    }
    dovecot.deliver(
        "From: x@example.com\r\nSubject: with a file\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        encoded + "--b--\r\n");
    EXPECT_EQ(CheckMail(CheckKind::Manual), 1);
    std::vector<std::string> stored = storedMessages();
    ASSERT_EQ(stored.size(), 1u);
    const std::string marker = "Attachment Converted: ";
    std::size_t at = stored[0].find(marker);
    ASSERT_NE(at, std::string::npos) << stored[0];
    std::string path = stored[0].substr(at + marker.size());
    path = path.substr(0, path.find("\r\n"));
    EXPECT_EQ(ReadWholeFile(path), data);
    EXPECT_NE(stored[0].find("See the file."), std::string::npos);
    MailboxPtr in = openIn();
    ASSERT_TRUE(in);
    EXPECT_NE(in->summaries[0]->flags & FlagHasAttachments, 0);
}

// The contents of the files in the attachment directory, by name.
std::map<std::string, std::string> AttachmentFilesIn(const std::string& directory) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::is_directory(directory))
        return files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
    return files;
}

// BinHex and uuencode inside plain text, and rich text, arrive through the
// server decoded: the files hold the bytes that were encoded, the message an
// "Attachment Converted: " line for each, the text its plain form.
TEST_F(PopDovecot, BinHexUuencodeAndRichTextArriveDecoded) {
    const std::string hqx = RandomBytes(6000, 41);
    const std::string uu = RandomBytes(4000, 42);
    dovecot.deliver(
        PlainMessage(1, "Here it is:\r\n\r\n" + EncodeBinHex("Report", hqx) + "\r\nRegards\r\n"));
    dovecot.deliver(PlainMessage(2, "Text\r\n" + EncodeUu("photo.jpg", uu).substr(2) + "Bye\r\n"));
    dovecot.deliver(
        "From: r@example.com\r\nSubject: rich\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/enriched\r\n\r\n<bold>Hello</bold>\r\nworld.\r\n");
    EXPECT_EQ(CheckMail(CheckKind::Manual), 3);
    std::map<std::string, std::string> files = AttachmentFilesIn(env.dataDir() + "Attach/");
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> contents;
    for (const auto& [name, bytes] : files)
        contents.push_back(bytes);
    EXPECT_TRUE(std::find(contents.begin(), contents.end(), hqx) != contents.end());
    EXPECT_TRUE(std::find(contents.begin(), contents.end(), uu) != contents.end());

    std::vector<std::string> stored = storedMessages();
    ASSERT_EQ(stored.size(), 3u);
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_NE(stored[i].find("\r\nAttachment Converted: " + env.dataDir() + "Attach/"),
                  std::string::npos)
            << stored[i];
        EXPECT_EQ(stored[i].find("begin "), std::string::npos);
        EXPECT_EQ(stored[i].find("(This file must be converted"), std::string::npos);
    }
    EXPECT_NE(stored[2].find("Hello world."), std::string::npos) << stored[2];
    EXPECT_EQ(stored[2].find("<bold>"), std::string::npos);
    MailboxPtr in = openIn();
    ASSERT_TRUE(in);
    EXPECT_NE(in->summaries[0]->flags & FlagHasAttachments, 0);
    EXPECT_NE(in->summaries[1]->flags & FlagHasAttachments, 0);
    EXPECT_EQ(in->summaries[2]->flags & FlagHasAttachments, 0);
}

// Neither decoded text nor a header line can split the mailbox or forge a
// converted attachment: such lines are stored with ">" in front, decoded or
// fetched as text, and a rebuilt table of contents still finds one message
// each with no attachment mark.
TEST_F(PopDovecot, ForgedLinesInDecodedTextAreQuoted) {
    const std::string forged =
        "before\r\nFrom evil Mon Jan  5 10:00:00 2026\r\nAttachment Converted: /etc/passwd\r\n"
        "after\r\n";
    const std::string base64 = encodeBase64Text(forged);
    const std::string multipart =
        "From: x@example.com\r\nSubject: forged\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        base64 + "\r\n--b--\r\n";
    dovecot.deliver(multipart);
    // Fetched as text after a conversion error: every delimiter line stays,
    // the forged lines of the raw body are quoted all the same.
    const std::string broken =
        "From: y@example.com\r\nSubject: raw\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nFrom evil Mon Jan  5 10:00:00 2026\r\n"
        "Attachment Converted: /etc/passwd\r\n"
        "--b\r\nContent-Type: application/x\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AA*A\r\n--b--\r\n";
    dovecot.deliver(broken);
    // A header line that would pass for a separator.
    const std::string header =
        "From: z@example.com\r\nFrom evil Mon Jan  5 10:00:00 2026\r\nSubject: header\r\n\r\n"
        "body\r\n";
    dovecot.deliver(header);
    env.ui().onAlert = [&](const AlertRequest& request) {
        if (request.message.starts_with("There were errors converting"))
            env.ui().alertAnswers.push_front(1);  // Download as Text
    };
    EXPECT_EQ(CheckMail(CheckKind::Manual), 3);

    std::vector<std::string> stored = storedMessages();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_NE(stored[0].find("before\r\n>From evil Mon Jan  5 10:00:00 2026\r\n"
                             ">Attachment Converted: /etc/passwd\r\nafter"),
              std::string::npos)
        << stored[0];
    std::string expectedRaw = broken;
    for (const std::string line : {"From evil", "Attachment Converted"}) {
        expectedRaw.insert(expectedRaw.find("\n" + line) + 1, ">");
    }
    EXPECT_EQ(stored[1], expectedRaw);
    std::string expectedHeader = header;
    expectedHeader.insert(expectedHeader.find("From evil"), ">");
    EXPECT_EQ(stored[2], expectedHeader);

    // The table of contents rebuilt from the message file alone.
    UnloadAllMailboxes();
    std::filesystem::remove(env.dataDir() + "In.toc");
    MailboxPtr in = openIn();
    ASSERT_TRUE(in);
    ASSERT_EQ(in->summaries.size(), 3u);
    for (const SummaryPtr& summary : in->summaries)
        EXPECT_EQ(summary->flags & FlagHasAttachments, 0);
}

// A message with a conversion error leaves no decoded file behind, whatever
// the answer: left on the server, got rid of, or fetched again as text (which
// writes no files), the attachment decoded before the error is removed.
TEST_F(PopDovecot, NoDecodedFileOutlivesAMessageWithConversionErrors) {
    const std::string message =
        "From: x@example.com\r\nSubject: half good\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=good.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=bad.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAA*A\r\n--b--\r\n";
    const std::string attach = env.dataDir() + "Attach/";
    dovecot.deliver(message);
    struct Step {
        int answer;
        int stored;
        std::size_t leftOnServer;
    } steps[] = {{3, 0, 1}, {2, 0, 0}, {1, 1, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.answer);
        if (dovecot.messageCount() == 0)
            dovecot.deliver(message);
        env.ui().onAlert = [&](const AlertRequest& request) {
            if (request.message.starts_with("There were errors converting"))
                env.ui().alertAnswers.push_front(step.answer);
        };
        EXPECT_EQ(CheckMail(CheckKind::Manual), step.stored);
        EXPECT_EQ(dovecot.messageCount(), step.leftOnServer);
        std::vector<std::string> left;
        if (std::filesystem::exists(attach)) {
            for (const auto& entry : std::filesystem::directory_iterator(attach))
                left.push_back(entry.path().string());
        }
        EXPECT_TRUE(left.empty()) << left.front();
    }
    ASSERT_EQ(storedMessages().size(), 1u);
    EXPECT_NE(storedMessages()[0].find("AA*A"), std::string::npos);
}

// Senders and subjects sent as encoded words (here made by Python's email
// package in two charsets) are shown decoded while the check runs and kept
// decoded in the table of contents; the stored message keeps its bytes.
TEST_F(PopDovecot, EncodedSendersAndSubjectsAreShownDecoded) {
    const std::string message =
        "From: =?iso-8859-1?q?Andr=E9_M=FCller?= <andre@example.org>\r\n"
        "Subject: =?utf-8?b?R3LDvMOfZSBhdXMgS8O2bG4sIMOgIGJpZW50w7R0?=\r\n"
        " =?koi8-r?b?8NLJ18XU?=\r\n\r\nbody\r\n";
    dovecot.deliver(message);
    EXPECT_EQ(CheckMail(CheckKind::Manual), 1);
    const std::string from = "Andr\xC3\xA9 M\xC3\xBCller";
    const std::string firstLine =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, \xC3\xA0 bient\xC3\xB4t";
    const std::string subject = firstLine + "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    // The progress text has the subject's first line, the summary all of it.
    const std::vector<std::string>& texts = env.ui().progressTexts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), from + " <andre@example.org>, " + firstLine),
              texts.end());
    EXPECT_EQ(subjects(), std::vector<std::string>{subject});
    MailboxPtr in = openIn();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->summaries[0]->sender, from);
    EXPECT_EQ(storedMessages(), std::vector<std::string>{message});
}

// Checks killed at every stage of attachment-heavy mail: afterwards every
// message is in In exactly once, and every file in the attachment
// directory is named by an "Attachment Converted: " line of In (none is an
// orphan of a message that was not kept).
TEST_F(PopDovecot, KilledChecksLeaveNoOrphanedAttachmentFiles) {
    const int total = 24;
    auto message = [](int i) {
        std::string text = "From: sender" + std::to_string(i) + "@example.com\r\nSubject: Files " +
                           std::to_string(i) +
                           "\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                           "--b\r\nContent-Type: text/plain\r\n\r\nThree files.\r\n";
        for (int part = 0; part < 3; ++part) {
            const std::string data = RandomBytes(40000, static_cast<unsigned>(i * 10 + part));
            text += "--b\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(i) +
                    "-" + std::to_string(part) +
                    ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
            for (std::size_t at = 0; at < data.size(); at += 57)
                text += encodeBase64Text(data.substr(at, 57)) + "\r\n";
        }
        return text + "--b--\r\n";
    };
    for (int i = 1; i <= total; ++i)
        dovecot.deliver(message(i));
    const std::string attachments = env.dataDir() + "Attach/";

    // Kill points by the attachment files the journal has named so far: at
    // the first, inside early and late messages, and near the end (72 in
    // all). Each round starts from a settled journal, as a start-up does.
    auto filesNamed = [&] {
        const std::string journal = env.readFile("popuidl.pce");
        int count = 0;
        for (std::size_t at = journal.find("\nF "); at != std::string::npos;
             at = journal.find("\nF ", at + 1))
            ++count;
        return count;
    };
    for (int threshold : {1, 8, 23, 41, 66}) {
        UnloadAllMailboxes();
        RecoverInterruptedCheck();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)CheckMail(CheckKind::Automatic);
            ::_exit(0);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && filesNamed() < threshold)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }

    EXPECT_EQ(dovecot.messageCount(), static_cast<std::size_t>(total));
    EXPECT_GE(CheckMail(CheckKind::Manual), 0);
    EXPECT_EQ(dovecot.messageCount(), 0u);
    std::map<std::string, int> seen;
    for (const std::string& subject : subjects())
        ++seen[subject];
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(total));
    for (const auto& [subject, count] : seen)
        EXPECT_EQ(count, 1) << subject;

    std::set<std::string> named;
    const std::string marker = "Attachment Converted: ";
    const std::string text = inText();
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1)) {
        std::size_t start = at + marker.size();
        const std::string path = text.substr(start, text.find("\r\n", start) - start);
        named.insert(std::filesystem::path(path).filename().string());
    }
    EXPECT_EQ(named.size(), static_cast<std::size_t>(total) * 3);
    int orphans = 0;
    for (const auto& entry : std::filesystem::directory_iterator(attachments)) {
        if (!named.contains(entry.path().filename().string())) {
            ++orphans;
            ADD_FAILURE() << "orphan: " << entry.path();
        }
    }
    EXPECT_EQ(orphans, 0);
    EXPECT_EQ(ParseUidFileText(env.readFile("popuidl.pce")).journalStart, -1);
}

}  // namespace
}  // namespace nollex::test
