// links: nollex_store nollex_core
// Scanning message files into summaries: where messages begin and end
// (separator lines, look-alikes in bodies, 512-byte pieces, line ends), and
// the summary fields taken from header lines.

#include <cstdlib>
#include <fstream>
#include <random>

#include "core/buffered_file.h"
#include "core/settings.h"
#include "store/mailbox.h"
#include "store/summary.h"
#include "store_fixture.h"

namespace nollex::test {
namespace {

// Writes small message files to disk, scans them through `BufferedFile`, `MessageScanner` and
// `ParseNextMessage`, and checks the summaries that come back. Most tests go through `Scan`, which
// repeats the parse call until the result is no longer 1; tests that need a preset summary make
// the call themselves. Boundary tests also demand that offsets and lengths cover the file without
// a gap. The later tests check display names, descriptions, setters and status characters on
// values built in memory, apart from one that has a Python script generate its encoded headers.
const std::string Sep1 = "From ???@??? Mon Jan 03 21:05:00 1994";
const std::string Sep2 = "From ???@??? Tue Jan 04 08:00:00 1994";

// Fixture for the scanning tests. The mailbox is a member so that it outlives the scan loops,
// where each summary points to it, and its type must be set before parsing because state and
// sender depend on it.
class ParseTest : public StoreTest {
protected:
    // Scans `content` as the message file of a mailbox of `type`.
    std::vector<Summary> Scan(const std::string& content, MailboxType type = MailboxType::Other,
                              bool rebuild = true, int* lastResult = nullptr) {
        env.writeFile("Scan.MBX", content);
        m_mailbox.type = type;
        BufferedFile file;
        // EXPECT is used here because gtest's ASSERT macros return without a value, which a
        // function returning a vector can't do.
        EXPECT_GE(file.Open(env.path("Scan.MBX"), ModeRead), 0);
        MessageScanner scanner(file, 0);
        std::vector<Summary> summaries;
        int result;
        do {
            // A fresh summary for each round keeps fields of one message from leaking into the
            // next.
            Summary summary;
            summary.mailbox = &m_mailbox;
            result = ParseNextMessage(scanner, rebuild, summary);
            // The length decides, not the result: a message whose header runs to the end of the
            // file comes with result 0 and still has a length. Testing for result 1 here would
            // lose it.
            if (summary.length != 0) {
                // The copies handed back are plain values with no pointer into the fixture.
                summary.mailbox = nullptr;
                summaries.push_back(summary);
            }
        } while (result == 1);
        if (lastResult != nullptr) {
            *lastResult = result;
        }
        return summaries;
    }

    static std::vector<std::int64_t> Offsets(const std::vector<Summary>& summaries) {
        std::vector<std::int64_t> offsets;
        for (const Summary& s : summaries) {
            offsets.push_back(s.offset);
        }
        return offsets;
    }

    // Each summary covers its message exactly and they tile the file.
    static void ExpectTiles(const std::vector<Summary>& summaries, std::size_t fileSize) {
        // `at` is where the next message has to start. Summaries of (0, 100) and (100, 50) pass
        // only for a file of 150 bytes; a gap, an overlap or an uncovered tail fails. An empty
        // list passes only for an empty file.
        std::int64_t at = 0;
        for (const Summary& s : summaries) {
            EXPECT_EQ(s.offset, at);
            EXPECT_GT(s.length, 0);
            at = s.offset + s.length;
        }
        EXPECT_EQ(at, static_cast<std::int64_t>(fileSize));
    }

    Mailbox m_mailbox;
};

TEST_F(ParseTest, MessagesBeginOnlyAtRealSeparatorLines) {
    struct Case {
        const char* name;
        std::string body;
        std::size_t messages;
    };
    // The look-alikes fail in one respect each: the word after From, a colon, the case, the month,
    // or a missing year. The last two rows show that the sender part is free, so the weekday,
    // month and the other date fields are what make a separator.
    const Case cases[] = {
        {"body line with From and words", "From the desk of Ann:\r\nhello\r\n", 1},
        {"From: header in the body", "From: someone else\r\n", 1},
        {"lower-case from", "from ???@??? Mon Jan 03 21:05:00 1994\r\n", 1},
        {"weekday but no month", "From x Mon Foo 03 21:05:00 1994\r\n", 1},
        {"only five date fields", "From x Mon Jan 03 21:05:00\r\n", 1},
        {"a real separator", Sep2 + "\r\nSubject: two\r\n\r\nbody\r\n", 2},
        {"a separator with another sender",
         "From ann@example.org  Tue Jan 04 08:00:00 1994\r\n"
         "Subject: two\r\n\r\nb\r\n",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line in front puts the candidate at the start of a body line, not directly after the
        // header's empty line.
        std::string content = Message("Subject: one\r\n", "first line\r\n" + c.body);
        std::vector<Summary> summaries = Scan(content);
        EXPECT_EQ(summaries.size(), c.messages);
        // A rejected look-alike must still be counted in the length of the message around it,
        // which the count alone would not show.
        ExpectTiles(summaries, content.size());
    }
}

TEST_F(ParseTest, SeparatorTextAtA512ByteBoundaryDoesNotSplitAMessage) {
    // The continuation piece of a long line starts with separator text.
    std::string longLine = std::string(512, 'x') + Sep2;
    // The first body line has 512 + 37 bytes, so its second piece is exactly the text of Sep2. The
    // second message opens with the same text at a true line start, so one file holds both the
    // case that must not split and the one that must.
    std::string content = Message("Subject: one\r\n", longLine + "\r\nafter\r\n") +
                          Message("Subject: two\r\n", "b\r\n", Sep2);
    std::vector<Summary> summaries = Scan(content);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].subject, "one");
    EXPECT_EQ(summaries[1].subject, "two");
    ExpectTiles(summaries, content.size());

    // The same inside the header: a long header line continued by
    // "Subject:" text is not a Subject line.
    std::string header =
        "X-Long: " + std::string(504, 'h') + "Subject: wrong\r\nSubject: right\r\n";
    // "X-Long: " is 8 bytes and the filler 504, so the first piece ends right before "Subject:
    // wrong". As the first Subject line wins, taking that piece for a header line would leave
    // "wrong" in the summary.
    summaries = Scan(Message(header, "b\r\n"));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].subject, "right");
}

TEST_F(ParseTest, LongLinesArriveInPiecesOf512) {
    // A 600-character Subject: line gives a 512-byte piece then 88 bytes;
    // the subject keeps 63 characters of the first piece.
    std::string subject(600 - 9, 's');
    std::vector<Summary> summaries = Scan(Message("Subject: " + subject + "\r\n", "b\r\n"));
    ASSERT_EQ(summaries.size(), 1u);
    // The first piece holds 503 of the letters after "Subject: ", so it is the field limit of 63
    // that cuts here, not the end of the piece.
    EXPECT_EQ(summaries[0].subject, std::string(63, 's'));

    // Lines of exactly 512 characters, with CR LF or LF, end where they end:
    // no empty piece follows that could end the header early.
    for (const std::string end : {"\r\n", "\n"}) {
        std::string header = "X-Fill: " + std::string(504, 'f') + end + "Subject: after" + end;
        // The file is put together by hand so that the separator, the header, the empty line and
        // the body all use the line end under test.
        summaries = Scan(Sep1 + end + header + end + "b" + end);
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(summaries[0].subject, "after");
    }
}

TEST_F(ParseTest, HugeLinesAndFilesWithoutFinalLineEnd) {
    // One line of 3 MiB makes 6144 full pieces, and its length is an exact multiple of 512, so the
    // line end falls right after a full piece.
    std::string huge(3 * 1024 * 1024, 'z');
    std::string content = Message("Subject: big\r\n", huge + "\r\n") +
                          Message("Subject: last\r\n", "no line end", Sep2);
    std::vector<Summary> summaries = Scan(content);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[1].subject, "last");
    ExpectTiles(summaries, content.size());
}

TEST_F(ParseTest, LfOnlyFilesGiveTheSameSummariesAsCrLf) {
    std::string crlf = Message(
                           "From: Ann <ann@example.org>\r\nSubject: one\r\n"
                           "Date: 3 Jan 94 21:05 EST\r\n",
                           "body\r\n\r\n") +
                       Message("From: bob@example.org\r\nSubject: two\r\n", "x\r\n", Sep2);
    std::string lf = crlf;
    // `at` is the index of the CR, so erasing one character leaves the LF in place. Each round
    // removes one pair, which ends the loop.
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) {
        lf.erase(at, 1);
    }
    std::vector<Summary> a = Scan(crlf);
    std::vector<Summary> b = Scan(lf);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Offsets and lengths are left out of the comparison, since the LF file is shorter by one
        // byte per line; its boundaries are checked by tiling below.
        EXPECT_EQ(a[i].sender, b[i].sender);
        EXPECT_EQ(a[i].subject, b[i].subject);
        EXPECT_EQ(a[i].dateText, b[i].dateText);
        EXPECT_EQ(a[i].seconds, b[i].seconds);
    }
    ExpectTiles(b, lf.size());
    EXPECT_EQ(a[0].sender, "Ann");
    EXPECT_EQ(a[1].sender, "bob@example.org");
}

TEST_F(ParseTest, HeaderRunningToTheEndOfTheFileIsStillSummarised) {
    // Starts at 1 so that the check for 0 can't pass unless `Scan` has stored the result.
    int last = 1;
    // Leaving it out would hide the message and let compaction drop it.
    std::string content = Sep1 + "\r\nSubject: no body\r\nFrom: ann";
    std::vector<Summary> summaries = Scan(content, MailboxType::Other, true, &last);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].subject, "no body");
    EXPECT_EQ(summaries[0].length, static_cast<std::int64_t>(content.size()));
    // The last message and the end of the file are reported by the same call: result 0 together
    // with a summary that has a length.
    EXPECT_EQ(last, 0);

    // A separator line with nothing after it is no message.
    summaries = Scan(Message("Subject: a\r\n", "b\r\n") + Sep2 + "\r\n");
    EXPECT_EQ(summaries.size(), 1u);
    EXPECT_TRUE(Scan("").empty());
}

TEST_F(ParseTest, TextBeforeTheFirstSeparatorIsKeptAsAMessage) {
    std::string content = "stray text\r\n\r\n" + Message("Subject: real\r\n", "b\r\n");
    std::vector<Summary> summaries = Scan(content);
    ASSERT_EQ(summaries.size(), 2u);
    // The stray text has no separator and no Date: line to take a time from, so its seconds stay
    // 0. Tiling from offset 0 makes sure its 14 bytes belong to a summary and aren't skipped.
    EXPECT_EQ(summaries[0].seconds, 0);
    ExpectTiles(summaries, content.size());
}

TEST_F(ParseTest, MessagesSpanningTheReadBufferKeepTheirBoundaries) {
    // Many messages with lines of every length around the piece size, so
    // lines, CR LF pairs and separators straddle the scanner's read blocks.
    std::mt19937 random(7);
    std::string content;
    std::vector<std::int64_t> starts;
    for (int m = 0; m < 400; ++m) {
        // The expected offset is the size of the content before the separator is added, so it
        // comes from the generator and not from the scanner being tested.
        starts.push_back(static_cast<std::int64_t>(content.size()));
        content += (m % 2 ? Sep1 : Sep2) + "\r\nSubject: m" + std::to_string(m) + "\r\n\r\n";
        // The seed is fixed and the standard defines the output of mt19937, so the remainders
        // taken here build the same file on every run. A failure can be repeated; adding or
        // removing a draw changes everything after it.
        int lines = static_cast<int>(random() % 20);
        for (int l = 0; l < lines; ++l) {
            // Lengths of 505 to 519 lie on both sides of the 512-byte piece. About a third of the
            // lines take a length of 0 to 1999 instead, which also allows empty lines in a body.
            std::size_t length = 505 + random() % 15;
            if (random() % 3 == 0) {
                length = random() % 2000;
            }
            std::string line(length, 'a' + static_cast<char>(l % 26));
            // Puts separator text at byte 512, where a continuation piece starts, without changing
            // the line's length. A line of 514 has room for two bytes, so only "Fr" is written;
            // from 549 on the whole separator fits. Such lines must not show up among the offsets.
            if (length > 512 && random() % 2) {
                line.replace(512, std::min<std::size_t>(Sep1.size(), length - 512),
                             Sep1.substr(0, length - 512));
            }
            content += line + "\r\n";
        }
    }
    std::vector<Summary> summaries = Scan(content);
    EXPECT_EQ(Offsets(summaries), starts);
    ExpectTiles(summaries, content.size());
    // The subjects are numbered, so a summary with the right offset but the header of a neighbour
    // would fail here.
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        EXPECT_EQ(summaries[i].subject, "m" + std::to_string(i));
    }
}

// ---- Summary fields from the header ----------------------------------------

TEST_F(ParseTest, ReceivedHeadersFillTheSummary) {
    struct Case {
        const char* name;
        std::string header;
        std::string sender;
        std::string subject;
        MessageState state;
        std::uint16_t priority;
        bool attachments;
    };
    // The rows fix which line wins on repeats: the later of From and Reply-To gives the sender,
    // whatever their order, while the first Subject stays. A priority that is out of range or not
    // a number leaves 3. "X-Prior" matches as a prefix, so "X-Priorxxx: 5" gives 5.
    const Case cases[] = {
        {"phrase and address", "From: \"Ann Other\" <ann@example.org>\r\n", "Ann Other", "",
         MessageState::Read, 3, false},
        {"Reply-To after From wins", "From: Ann <a@x>\r\nReply-To: Bob <b@x>\r\n", "Bob", "",
         MessageState::Read, 3, false},
        {"From after Reply-To wins", "Reply-To: Bob <b@x>\r\nFrom: Ann <a@x>\r\n", "Ann", "",
         MessageState::Read, 3, false},
        {"names ignore case", "FROM: a@x\r\nsubject:   spaced out  \r\n", "a@x", "spaced out",
         MessageState::Read, 3, false},
        {"first Subject wins", "Subject: one\r\nSubject: two\r\n", "", "one", MessageState::Read, 3,
         false},
        {"X-Priority 1", "X-Priority: 1 (Highest)\r\n", "", "", MessageState::Read, 1, false},
        {"X-Priority out of range", "X-Priority: 9\r\n", "", "", MessageState::Read, 3, false},
        {"X-Priority without number", "X-Priority: high\r\n", "", "", MessageState::Read, 3, false},
        {"X-Prior prefix is enough", "X-Priorxxx: 5\r\n", "", "", MessageState::Read, 5, false},
        {"X-Attachments long", "X-Attachments: C:\\A.DOC;\r\n", "", "", MessageState::Read, 3,
         true},
        {"X-Attachments too short", "X-Attachments: a\r\n", "", "", MessageState::Read, 3, false},
        {"Attachments: long", "Attachments: report.doc\r\n", "", "", MessageState::Read, 3, true},
        {"long subject cut", "Subject: " + std::string(70, 'q') + "\r\n", "", std::string(63, 'q'),
         MessageState::Read, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Summary> summaries = Scan(Message(c.header, "body\r\n"));
        ASSERT_EQ(summaries.size(), 1u);
        const Summary& s = summaries[0];
        EXPECT_EQ(s.sender, c.sender);
        EXPECT_EQ(s.subject, c.subject);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.priority, c.priority);
        // Only the attachment bit is compared, because a rebuild also sets flags from the option
        // settings.
        EXPECT_EQ((s.flags & FlagHasAttachments) != 0, c.attachments);
    }
}

TEST_F(ParseTest, HeaderTestsStopAtTheFirstEmptyLine) {
    // The mailbox is In because there a "Status: R" header would turn the state to Read. Unread
    // therefore proves that the body line was not taken for a header.
    std::vector<Summary> summaries =
        Scan(Message("From: a@x\r\n", "Subject: in the body\r\nStatus: R\r\n"), MailboxType::In);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].subject, "");
    EXPECT_EQ(summaries[0].state, MessageState::Unread);
}

TEST_F(ParseTest, InitialStateDependsOnMailboxAndMode) {
    struct Case {
        MailboxType type;
        bool rebuild;
        std::string header;
        MessageState before;
        MessageState after;
    };
    // Most rows start from a state other than the expected one, so a parser that leaves the state
    // alone fails them. The row for Other without a rebuild wants the opposite: Forwarded must
    // survive. For Out, a recipient makes a message Sendable only when not rebuilding; a rebuild
    // gives NotSendable even with a To: line.
    const Case cases[] = {
        {MailboxType::In, true, "", MessageState::Replied, MessageState::Unread},
        {MailboxType::In, true, "Status: RO\r\n", MessageState::Unread, MessageState::Read},
        {MailboxType::In, true, "Status:   r\r\n", MessageState::Unread, MessageState::Read},
        {MailboxType::In, true, "Status: O\r\n", MessageState::Unread, MessageState::Unread},
        {MailboxType::Trash, true, "", MessageState::Unread, MessageState::Read},
        {MailboxType::Other, false, "", MessageState::Forwarded, MessageState::Forwarded},
        {MailboxType::Out, true, "To: Bob <b@x>\r\n", MessageState::Queued,
         MessageState::NotSendable},
        {MailboxType::Out, false, "To: Bob <b@x>\r\n", MessageState::Queued,
         MessageState::Sendable},
        {MailboxType::Out, false, "Subject: none\r\n", MessageState::Queued,
         MessageState::NotSendable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.rebuild);
        env.writeFile("Scan.MBX", Message(c.header, "b\r\n"));
        m_mailbox.type = c.type;
        BufferedFile file;
        ASSERT_GE(file.Open(env.path("Scan.MBX"), ModeRead), 0);
        MessageScanner scanner(file, 0);
        Summary summary;
        summary.mailbox = &m_mailbox;
        // `Scan` starts each message from a default summary, so the prior state has to be set here
        // and the parse call made directly.
        summary.state = c.before;
        ASSERT_EQ(ParseNextMessage(scanner, c.rebuild, summary), 1);
        EXPECT_EQ(summary.state, c.after);
    }
}

TEST_F(ParseTest, OutgoingSenderColumnIsTheFirstRecipientField) {
    struct Case {
        std::string header;
        std::string sender;
    };
    // An empty To: is passed over, so Cc: supplies Carol and the later Bcc: does not replace her.
    // From and Reply-To never fill this column for outgoing mail, which leaves the last row empty.
    const Case cases[] = {
        {"From: me@x\r\nTo: Bob <b@x>\r\nCc: Carol <c@x>\r\n", "Bob"},
        {"To: \r\nCc: Carol <c@x>\r\nBcc: d@x\r\n", "Carol"},
        {"Bcc: d@x\r\n", "d@x"},
        {"From: me@x\r\nReply-To: me2@x\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::vector<Summary> summaries = Scan(Message(c.header, "b\r\n"), MailboxType::Out, false);
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(summaries[0].sender, c.sender);
    }
}

TEST_F(ParseTest, RebuildTakesOptionFlagsAndMarksConvertedAttachments) {
    // Four settings are switched on and four off, and the flags are compared as a whole below. A
    // setting that is ignored, or tied to the wrong flag, changes the result.
    ASSERT_TRUE(SetSettingInt(SettingId::UseSignature, 1));
    ASSERT_TRUE(SetSettingInt(SettingId::SendMIME, 1));
    ASSERT_TRUE(SetSettingInt(SettingId::SendUuencode, 0));
    ASSERT_TRUE(SetSettingInt(SettingId::UseQP, 0));
    ASSERT_TRUE(SetSettingInt(SettingId::WordWrap, 1));
    ASSERT_TRUE(SetSettingInt(SettingId::TabsInBody, 0));
    ASSERT_TRUE(SetSettingInt(SettingId::KeepCopies, 0));
    ASSERT_TRUE(SetSettingInt(SettingId::TextAsDoc, 1));
    const std::uint16_t options = FlagUseSignature | FlagMime | FlagWordWrap | FlagTextAsDocument;

    // The first body has the phrase in lower case at the start of a line and must count; the
    // second has it in mixed case further along and must not. So case doesn't matter, but position
    // does.
    std::string content =
        Message("Subject: a\r\n", "attachment converted: C:\\X.DOC\r\n") +
        Message("Subject: b\r\n", "see Attachment Converted: not at line start\r\n", Sep2);
    std::vector<Summary> rebuilt = Scan(content, MailboxType::Other, true);
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[0].flags, options | FlagHasAttachments);
    EXPECT_EQ(rebuilt[1].flags, options);

    std::vector<Summary> appended = Scan(content, MailboxType::Other, false);
    ASSERT_EQ(appended.size(), 2u);
    // The value is exactly 0, so outside a rebuild the option settings aren't copied into the
    // flags either.
    EXPECT_EQ(appended[0].flags, 0) << "only a rebuild reads the body for attachments";
}

TEST_F(ParseTest, DatesComeFromTheDateLineOrTheSeparator) {
    // The second Date: line of the first message would give another day and zone, so it shows that
    // the first one wins. The third message has a valid separator time, yet its bad Date: line
    // must give 0: the separator stands in only where there is no Date: line.
    std::vector<Summary> summaries =
        Scan(Message("Date: 3 Jan 94 21:05 EST\r\nDate: 4 Jan 94 10:00 GMT\r\n", "b\r\n") +
             Message("Subject: undated\r\n", "b\r\n", Sep2) +
             Message("Date: not a date at all\r\n", "b\r\n", Sep2));
    ASSERT_EQ(summaries.size(), 3u);
    // 21:05 EST is 02:05 UTC the next day: the seconds grow by five hours,
    // the text keeps the sender's wall clock and zone.
    EXPECT_EQ(summaries[0].seconds, 757631100 + 5 * 3600);
    EXPECT_EQ(summaries[0].dateText, "09:05 PM 1/3/94 EST");
    // Without a Date: line the separator's time is shown.
    EXPECT_EQ(summaries[1].seconds, 757670400);
    EXPECT_EQ(summaries[1].dateText, "08:00 AM 1/4/94");
    // An unparsable date: no seconds, no text, still listed.
    EXPECT_EQ(summaries[2].seconds, 0);
    EXPECT_EQ(summaries[2].dateText, "");
}

// ---- Display names and descriptions ----------------------------------------

TEST(DisplayNameOfTest, FindsTheHumanReadableName) {
    struct Case {
        const char* value;
        const char* name;
    };
    // Quotes protect what is inside them, so a comma or angle brackets in a quoted name survive.
    // Otherwise the <address> is cut out and the rest kept, which is why "Ann <...> (work)" keeps
    // two spaces. A bracketed address is the name only when nothing else is left. A comment in
    // parentheses beats a bare address, nested ones included, except for "by way of". A missing
    // closing quote or bracket still gives a name.
    const Case cases[] = {
        {"Ann Other <ann@example.org>", "Ann Other"},
        {"\"Other, Ann\" <ann@example.org>", "Other, Ann"},
        {"ann@example.org (Ann Other)", "Ann Other"},
        {"ann@example.org (Ann (the boss) Other)", "Ann (the boss) Other"},
        {"  ann@example.org  ", "ann@example.org"},
        {"<ann@example.org>", "ann@example.org"},
        {"<ann@example.org> Ann", "Ann"},
        {"Ann <ann@example.org> (work)", "Ann  (work)"},
        {"\"Ann <not an address>\" <a@x>", "Ann <not an address>"},
        {"Ann Other <ann@example.org", "Ann Other"},
        {"(Ann) a@x", "Ann"},
        {"bob@x (by way of Ann <ann@x>)", "bob@x"},
        {"\"unterminated", "unterminated"},
        {"", ""},
        {"()", ""},
        {"<>", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayNameOf(c.value), c.name) << c.value;
    }
}

// The sender is cut to 19 bytes, the date to 16, which drops the zone but keeps the space before
// it, and the subject to 30. The text is returned and also stored in `displayLine`. A missing
// sender or subject is named, while a missing date is left out together with its comma. The state
// decides between "No Sender" and "No Recipient".
TEST_F(StoreTest, DescribeMessageNamesMissingFields) {
    Summary s;
    s.sender = "A sender with a rather long name";
    s.dateText = "09:05 PM 1/3/94 EST";
    s.subject = "Subject";
    EXPECT_EQ(DescribeMessage(s), "A sender with a rat, 09:05 PM 1/3/94 , Subject");
    EXPECT_EQ(s.displayLine, "A sender with a rat, 09:05 PM 1/3/94 , Subject");

    Summary received;
    EXPECT_EQ(DescribeMessage(received), "No Sender, No Subject");
    Summary outgoing;
    outgoing.state = MessageState::Queued;
    outgoing.subject = std::string(40, 'x');
    EXPECT_EQ(DescribeMessage(outgoing), "No Recipient, " + std::string(30, 'x'));
}

TEST_F(StoreTest, SettersCutCompareAndMarkTheMailboxDirty) {
    Mailbox mailbox;
    Summary s;
    s.mailbox = &mailbox;
    int redraws = 0;
    storeHooks().summaryChanged = [&](Summary&) { ++redraws; };
    SetSubject(s, std::string(100, 'x'));
    EXPECT_EQ(s.subject, std::string(63, 'x'));
    EXPECT_TRUE(mailbox.dirty);
    mailbox.dirty = false;
    // The new value has to be cut before it is compared: 64 letters become the 63 already stored.
    // Comparing first would mark the mailbox dirty for nothing.
    SetSubject(s, std::string(64, 'x'));  // the same once cut: no change
    EXPECT_FALSE(mailbox.dirty);
    SetDateText(s, std::string(40, 'd'));
    EXPECT_EQ(s.dateText.size(), 31u);
    SetSender(s, std::string(64, 's'));
    EXPECT_EQ(s.sender.size(), 63u);
    SetPriority(s, 9);
    EXPECT_EQ(s.priority, 3);  // unchanged: 9 reads as normal
    SetPriority(s, 1);
    SetState(s, MessageState::Sent);
    SetState(s, MessageState::Sent);
    // The five calls are the first subject, the date, the sender, priority 1 and the first change
    // to Sent. The repeated subject, priority 9 and the second Sent change nothing, so they must
    // not call the hook.
    EXPECT_EQ(redraws, 5);
    // The hook outlives this test but holds a reference to the local `redraws`, so it has to be
    // cleared before that variable goes away.
    storeHooks().summaryChanged = nullptr;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    // Takes two digits at a time: "4a6" gives the byte 0x4A and the odd last digit is dropped. An
    // empty string gives no bytes, and `std::stoi` throws on a pair that doesn't start with a
    // number.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The text of `text` that a 64-byte field keeps: 63 bytes, no character cut.
std::string FieldOf(std::string text) {
    // For a text over 63 bytes, the loop steps back while the first byte to be dropped is a UTF-8
    // continuation byte (binary 10xxxxxx). With 62 ASCII letters and one two-byte character, byte
    // 63 is such a byte, so the cut moves to 62 and the whole character goes. Shorter texts have
    // `cut` equal to their size and skip the loop.
    std::size_t cut = std::min<std::size_t>(text.size(), 63);
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

// Subjects and senders encoded by Python's email package (several charsets,
// folded over lines) are stored in the table readable: decoded to UTF-8 and
// cut where no character is split; the message file keeps its bytes.
TEST_F(ParseTest, EncodedSubjectsAndSendersAreStoredReadable) {
    // Without the variable the script is looked up from the current directory, so the test then
    // has to run in the source root. It also needs python3 on the path.
    const char* source = std::getenv("NOLLEX_SOURCE_DIR");
    std::string cases = env.path("encoded_words.txt");
    std::string command = std::string("python3 ") + (source ? source : ".") +
                          "/tests/core/data/make_encoded_words.py " + cases;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(cases);
    std::string file;
    std::vector<std::string> expected;
    // Each case is two words in hex, the encoded header value and its plain text. Hex keeps the
    // spaces and line ends of folded values from breaking up the words that >> reads.
    for (std::string encoded, text; in >> encoded >> text;) {
        std::string value = FromHex(encoded);
        // The package folds with LF; a stored message has CR LF.
        for (std::size_t at = 0; (at = value.find('\n', at)) != std::string::npos; at += 2) {
            // An LF that already has its CR is left alone. After an insert the LF sits at `at` +
            // 1, so the step of 2 goes on right behind it and can't find it again.
            if (at == 0 || value[at - 1] != '\r')
                value.insert(at, "\r");
        }
        // The X-After line follows the folded subject directly; if the scanner took it for one
        // more continuation, its text would end up in the subject.
        file += Sep1 + "\r\nFrom: =?UTF-8?Q?Zo=C3=AB?= <zoe@example.org>\r\nSubject: " + value +
                "\r\nX-After: the fold ended\r\n\r\nbody\r\n";
        expected.push_back(FieldOf(FromHex(text)));
    }
    // Guards against a script that runs but writes few or no cases, which would let the loop below
    // pass without testing much.
    ASSERT_GE(expected.size(), 40u);
    std::vector<Summary> summaries = Scan(file, MailboxType::In);
    ASSERT_EQ(summaries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(summaries[i].subject, expected[i]);
        EXPECT_EQ(summaries[i].sender, "Zo\xC3\xAB");
    }
    // Decoding may only affect the summaries, so after the scan the message file must still match
    // what was written, byte for byte.
    EXPECT_EQ(env.readFile("Scan.MBX"), file);

    // A raw encoded word in a table written before is decoded for display,
    // and the description never cuts a character in two.
    Summary old;
    old.sender = "=?UTF-8?B?w4XDhcOFw4XDhcOFw4XDhcOFw4XDhcOFw4XDhcOF?=";
    old.subject = "=?ISO-8859-1?Q?=E9t=E9?=";
    // The sender shows nine two-byte characters, 18 bytes: a tenth would need 20 and the limit is
    // 19. The fields are decoded before they are cut, since cutting the raw encoded word first
    // would break it.
    EXPECT_EQ(DescribeMessage(old),
              "\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85"
              "\xC3\x85\xC3\x85\xC3\x85, \xC3\xA9t\xC3\xA9");
}

TEST(StatusCharacterTest, OneCharacterPerState) {
    std::string shown;
    // The position in the expected string is the state's number, so 0 gives '*', 2 gives 'R' and
    // 10 gives '?'. Renumbering the states or adding one in between shifts the string and fails
    // here.
    for (int state = 0; state <= 10; ++state) {
        shown += StatusCharacter(static_cast<MessageState>(state));
    }
    EXPECT_EQ(shown, "* RFD *QS-?");
}

}  // namespace
}  // namespace nollex::test
