// links: nollex_message nollex_store nollex_core
// Reading a stored message: the separator line dropped, the taboo header
// lines hidden, the display cap with its alert (and the whole text for
// everything else), where the body begins, the declared charset, and the
// checks before an "Attachment Converted: " line's file is opened.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/settings.h"
#include "message/attachment_line.h"
#include "message/reading.h"
#include "store/mailbox.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

constexpr const char* kSeparator = "From ???@??? Mon Jan 03 21:05:00 1994\r\n";

// A mailbox of one message file whose summaries point at the messages given.
class ReadingTest : public ::testing::Test {
protected:
    SummaryPtr store(const std::string& text, MessageState state = MessageState::Read) {
        m_file += kSeparator;
        auto summary = std::make_shared<Summary>();
        summary->offset = static_cast<std::int64_t>(m_file.size()) -
                          static_cast<std::int64_t>(std::string(kSeparator).size());
        m_file += text;
        summary->length = static_cast<std::int64_t>(m_file.size()) - summary->offset;
        summary->state = state;
        summary->sender = "Joe";
        summary->subject = "Hello";
        summary->mailbox = &m_mailbox;
        m_mailbox.summaries.push_back(summary);
        m_mailbox.name = "In";
        m_mailbox.mbxPath = env.path("In.MBX");
        env.writeFile("In.MBX", m_file);
        return summary;
    }

    TestEnvironment env;
    Mailbox m_mailbox;
    std::string m_file;
};

const std::string kHeader =
    "Received: from a.example.com\r\n"
    "\tby b.example.com;\r\n"
    " Mon, 3 Jan 1994 21:05:00 -0500\r\n"
    "Received-Date: today\r\n"
    "From: Joe <joe@example.com>\r\n"
    "X-Mailer: Mail 1.0\r\n"
    "X-Priority: 3\r\n"
    "Subject: Hello\r\n"
    "Content-Type: text/plain; charset=\"ISO-8859-1\"\r\n"
    "\r\n";
const std::string kBody = "Received: this line is in the body\r\nBye.\r\n";

TEST_F(ReadingTest, HidesTheDefaultTabooHeadersWithTheirContinuationLines) {
    SummaryPtr summary = store(kHeader + kBody);
    std::optional<std::string> text = LoadMessageText(*summary, HeaderMode::AsShown);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "From: Joe <joe@example.com>\r\nSubject: Hello\r\n\r\n" + kBody);

    // The show-all flag, the AllHeaders mode and outgoing states keep every line.
    summary->flags |= FlagShowAllHeaders;
    EXPECT_EQ(LoadMessageText(*summary, HeaderMode::AsShown), kHeader + kBody);
    summary->flags = 0;
    EXPECT_EQ(LoadMessageText(*summary, HeaderMode::AllHeaders), kHeader + kBody);
    for (MessageState outgoing : {MessageState::NotSendable, MessageState::Queued,
                                  MessageState::Sent, MessageState::Unsent}) {
        summary->state = outgoing;
        EXPECT_EQ(LoadMessageText(*summary, HeaderMode::AsShown), kHeader + kBody);
    }
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(ReadingTest, TabooListsAsTheUserWritesThem) {
    struct Case {
        const char* setting;
        std::string shown;
    };
    const std::string allFields = kHeader.substr(0, kHeader.size() - 2);
    const Case cases[] = {
        // An entry is a prefix of the field name: X- hides every X- field.
        {"X-",
         "Received: from a.example.com\r\n\tby b.example.com;\r\n"
         " Mon, 3 Jan 1994 21:05:00 -0500\r\nReceived-Date: today\r\n"
         "From: Joe <joe@example.com>\r\nSubject: Hello\r\n"
         "Content-Type: text/plain; charset=\"ISO-8859-1\"\r\n\r\n"},
        // Received hides Received-Date too; case does not matter.
        {"rECEIVED,subject",
         "From: Joe <joe@example.com>\r\nX-Mailer: Mail 1.0\r\n"
         "X-Priority: 3\r\nContent-Type: text/plain; "
         "charset=\"ISO-8859-1\"\r\n\r\n"},
        // An empty first entry hides every header line.
        {",Nothing", "\r\n"},
        // Blanks are not trimmed: " From" matches nothing.
        {" From", kHeader},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetSetting(SettingId::TabooHeaders, c.setting));
        SummaryPtr summary = store(kHeader + kBody);
        EXPECT_EQ(LoadMessageText(*summary, HeaderMode::AsShown), c.shown + kBody) << c.setting;
    }
    // Set to the empty text, the default list applies again.
    ASSERT_TRUE(SetSetting(SettingId::TabooHeaders, ""));
    EXPECT_EQ(TabooEntries().size(), 9u);
    EXPECT_EQ(TabooEntries().front(), "Received");
}

TEST(HideTabooHeaders, HeaderEdges) {
    struct Case {
        std::string text, shown;
    };
    const std::vector<std::string> taboo{"Received"};
    const Case cases[] = {
        // A field that reaches the end of the text is hidden or kept by the same rule.
        {"From: a\r\nReceived: x", "From: a\r\n"},
        {"Received: x\r\nFrom: a", "From: a"},
        // A line without a colon ends the header section.
        {"no colon here\r\nReceived: x\r\n", "no colon here\r\nReceived: x\r\n"},
        {"", ""},
        // LF-only lines.
        {"Received: x\n y\nFrom: a\n\nReceived: body\n", "From: a\n\nReceived: body\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HideTabooHeaders(c.text, taboo), c.shown) << c.text;
}

TEST_F(ReadingTest, DropsTheSeparatorLine) {
    SummaryPtr summary = store("Subject: x\r\n\r\nbody");
    EXPECT_EQ(LoadMessageText(*summary, HeaderMode::AllHeaders), "Subject: x\r\n\r\nbody");
    // A message with no line feed at all reads as an empty text.
    summary->length = 10;
    EXPECT_EQ(LoadMessageText(*summary, HeaderMode::AllHeaders), "");
}

TEST_F(ReadingTest, DisplayIsCappedButTheWholeMessageStaysAvailable) {
    const std::size_t separator = std::string(kSeparator).size();
    // Exactly DisplayLimit bytes (separator included): read whole, no alert.
    const std::string line = std::string(78, 'a') + "\r\n";
    std::string exact = "Subject: big\r\n\r\n";
    while (exact.size() + line.size() <= DisplayLimit - separator)
        exact += line;
    exact += std::string(DisplayLimit - separator - exact.size(), 'z');
    SummaryPtr fits = store(exact);
    ASSERT_EQ(fits->length, DisplayLimit);
    std::optional<DisplayedMessage> shown = LoadDisplayText(*fits);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->cut);
    EXPECT_EQ(shown->text, exact);
    EXPECT_TRUE(env.ui().alerts.empty());

    // One byte more: cut at the last whole line, and the alert says how
    // much is really shown.
    SummaryPtr big = store(exact + "\r\n");
    shown = LoadDisplayText(*big);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->cut);
    const std::string wholeLines = exact.substr(0, exact.rfind('\n') + 1);
    EXPECT_EQ(shown->text, wholeLines);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    const std::string expected = "Only the first " + std::to_string(wholeLines.size() / 1024) +
                                 "K (" + std::to_string(wholeLines.size()) + ") bytes";
    EXPECT_NE(env.ui().alerts[0].request.message.find(expected), std::string::npos)
        << env.ui().alerts[0].request.message;

    // Everything else reads the whole message, without an alert.
    EXPECT_EQ(LoadMessageText(*big, HeaderMode::AsShown), exact + "\r\n");
    EXPECT_EQ(env.ui().alerts.size(), 1u);
    std::optional<DisplayedMessage> whole = LoadWholeDisplayText(*big);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->cut);
    EXPECT_EQ(whole->text, exact + "\r\n");
    EXPECT_EQ(env.ui().alerts.size(), 1u);
}

TEST_F(ReadingTest, TheWholeShownTextKeepsWhatItsHiddenHeaderLinesDeclare) {
    SummaryPtr summary =
        store("Content-Type: text/html; charset=KOI8-R\r\nSubject: x\r\n\r\n<p>body</p>\r\n");
    std::optional<DisplayedMessage> whole = LoadWholeDisplayText(*summary);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->text, "Subject: x\r\n\r\n<p>body</p>\r\n");
    EXPECT_EQ(whole->charset, "koi8-r");
    EXPECT_EQ(whole->contentType, "text/html");
}

TEST_F(ReadingTest, ReadFailuresAreReportedOnce) {
    SummaryPtr summary = store("Subject: x\r\n\r\nbody\r\n");
    // Longer than the file: the read fails.
    summary->length += 100;
    EXPECT_FALSE(LoadMessageText(*summary, HeaderMode::AsShown));
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.ui().alerts[0].request.message,
              "Error in reading file '" + env.path("In.MBX") + "'.");

    summary->length -= 100;
    ASSERT_EQ(unlink(env.path("In.MBX").c_str()), 0);
    EXPECT_FALSE(LoadDisplayText(*summary));
    EXPECT_EQ(env.ui().alerts.size(), 2u);

    // A summary outside any mailbox has no text, and nothing is said.
    summary->mailbox = nullptr;
    EXPECT_FALSE(LoadMessageText(*summary, HeaderMode::AsShown));
    EXPECT_EQ(env.ui().alerts.size(), 2u);
}

TEST(BodyStart, FindsTheEmptyLine) {
    struct Case {
        std::string text;
        std::size_t start;
    };
    const Case cases[] = {
        {"", 0},
        {"\r\nbody", 2},
        {"\nbody", 1},
        {"A: b\r\n\r\nbody", 8},
        {"A: b\r\nC: d\n\nbody", 12},
        {"A: b\r\nC: d\r\n", 12},  // no empty line: the end
        {"A: b\r\n\r", 7},         // an empty line without its line feed: the end
        {"\r", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BodyStart(c.text), c.start) << c.text;
}

TEST(DisplayLineCount, BreaksAtTheLastBlankThatFits) {
    struct Case {
        std::string text;
        int columns;
        int lines;
    };
    const Case cases[] = {
        {"", 10, 0},
        {"abc", 10, 1},
        {"abc\r\ndef\r\n", 10, 2},  // no line after the last line end
        {"\r\n\r\n", 10, 2},
        {"abc def", 5, 2},       // "abc " / "def"
        {"aaaaaaaaaaaa", 5, 3},  // no blank: cut at the width
        {"\tx", 8, 2},           // the tab takes eight columns
        {"ab\tcd", 10, 1},
        {"gr\xC3\xBC\xC3\x9F"
         "e",
         5, 1},  // UTF-8 characters take one column each
        {"one two three four five six", 10, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayLineCount(c.text, c.columns), c.lines) << c.text << " in " << c.columns;
    }
}

TEST(DeclaredCharset, ReadsTheContentTypeParameter) {
    struct Case {
        std::string text, charset;
    };
    const Case cases[] = {
        {"Content-Type: text/plain; charset=\"ISO-8859-1\"\r\n\r\n", "iso-8859-1"},
        {"content-type: TEXT/PLAIN;\r\n\tformat=flowed; CHARSET=utf-8\r\n\r\n", "utf-8"},
        {"Content-Type: text/plain; charset = koi8-r (Russian)\r\n\r\n", "koi8-r"},
        {"Content-Type: text/plain\r\n\r\n", ""},
        {"Subject: x\r\n\r\nContent-Type: text/plain; charset=utf-8\r\n", ""},  // in the body
        {"Content-Type: text/plain; charsetx=big5\r\n\r\n", ""},
        {"Content-Type: text/plain; charset=\r\n\r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeclaredCharset(c.text), c.charset) << c.text;
}

TEST(AttachmentLine, OnlyLinesThatBeginWithThePrefix) {
    EXPECT_EQ(AttachmentLinePath("Attachment Converted: /a/b.txt\r"), "/a/b.txt");
    EXPECT_EQ(AttachmentLinePath("Attachment Converted: /a/My File"), "/a/My File");
    EXPECT_FALSE(AttachmentLinePath(" Attachment Converted: /a/b.txt"));
    EXPECT_FALSE(AttachmentLinePath("attachment converted: /a/b.txt"));
}

TEST(AttachmentLine, OpensOnlyRegularFilesInsideTheAttachmentDirectory) {
    TestEnvironment env;
    const std::string attach = env.path("Attach/");
    ASSERT_EQ(mkdir(attach.c_str(), 0700), 0);
    test::WriteWholeFile(attach + "REPORT.TXT", "report");
    test::WriteWholeFile(attach + "README", "no extension");
    test::WriteWholeFile(attach + "RUN.SH", "#!/bin/sh\n");
    ASSERT_EQ(chmod((attach + "RUN.SH").c_str(), 0700), 0);
    test::WriteWholeFile(attach + "START.DESKTOP", "[Desktop Entry]\n");
    test::WriteWholeFile(env.path("secret.txt"), "outside");
    ASSERT_EQ(symlink(env.path("secret.txt").c_str(), (attach + "LINK.TXT").c_str()), 0);
    ASSERT_EQ(mkdir((attach + "SUB").c_str(), 0700), 0);

    struct Case {
        std::string path;
        AttachmentCheck result;
        bool confirm;
    };
    const Case cases[] = {
        {attach + "REPORT.TXT", AttachmentCheck::Ok, false},
        // No "." is added to a name without an extension.
        {attach + "README", AttachmentCheck::Ok, false},
        {attach + "RUN.SH", AttachmentCheck::Ok, true},
        {attach + "START.DESKTOP", AttachmentCheck::Ok, true},
        {attach + "../secret.txt", AttachmentCheck::Outside, false},
        {env.path("secret.txt"), AttachmentCheck::Outside, false},
        {attach + "LINK.TXT", AttachmentCheck::Outside, false},  // a link out of the directory
        {"/etc/passwd", AttachmentCheck::Outside, false},
        {attach + "SUB", AttachmentCheck::Missing, false},
        {attach + "GONE.TXT", AttachmentCheck::Missing, false},
        {"", AttachmentCheck::Missing, false},
    };
    for (const Case& c : cases) {
        CheckedAttachment checked = CheckAttachmentFile(c.path, attach);
        EXPECT_EQ(checked.result, c.result) << c.path;
        EXPECT_EQ(checked.needsConfirmation, c.confirm) << c.path;
        if (c.result == AttachmentCheck::Ok) {
            EXPECT_EQ(checked.path, c.path) << c.path;
        }
    }
    // A directory whose name is a prefix of another's is not its parent.
    ASSERT_EQ(mkdir(env.path("Att").c_str(), 0700), 0);
    EXPECT_EQ(CheckAttachmentFile(attach + "REPORT.TXT", env.path("Att")).result,
              AttachmentCheck::Outside);
}

}  // namespace
}  // namespace nollex
