// links: nollex_store nollex_core
// The scanner's fast passes over message bodies and header lines give the
// same summaries as reading the file line by line: separators, attachment
// lines and their look-alikes wherever they fall in the read blocks, and
// header names tested only on the lines that can carry them.

#include <cctype>
#include <random>

#include "core/buffered_file.h"
#include "core/strings.h"
#include "store/dates.h"
#include "store/mailbox.h"
#include "store/summary.h"
#include "store_fixture.h"

namespace nollex::test {
namespace {

const std::string Sep = "From ???@??? Mon Jan 03 21:05:00 1994";

// What a plain line-by-line reading finds: the offsets where messages begin
// (a line whose first 512 bytes, one trailing CR removed, are a separator)
// and, for each message, whether a body line begins with the attachment
// text in either case. The file holds no text before its first separator.
struct Expected {
    std::vector<std::int64_t> starts;
    std::vector<bool> attachments;
};

Expected ReadPlainly(std::string_view text) {
    const std::string attachment = GetString(Str::AttachmentConverted);
    Expected expected;
    bool inBody = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t lf = text.find('\n', at);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = line.substr(0, std::min<std::size_t>(line.size(), 512));
        if (at == 0 || ParseSeparator(line) != 0) {
            expected.starts.push_back(static_cast<std::int64_t>(at));
            expected.attachments.push_back(false);
            inBody = false;
        } else if (!inBody && line.empty()) {
            inBody = true;
        } else if (inBody && line.size() >= attachment.size()) {
            bool same = true;
            for (std::size_t i = 0; i < attachment.size(); ++i) {
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(attachment[i]));
            }
            if (same) {
                expected.attachments.back() = true;
            }
        }
        at = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    // A separator line with nothing after it at the end is no message.
    if (!expected.starts.empty()) {
        std::string_view last = text.substr(static_cast<std::size_t>(expected.starts.back()));
        std::size_t lf = last.find('\n');
        if (lf == std::string_view::npos || lf + 1 == last.size()) {
            expected.starts.pop_back();
            expected.attachments.pop_back();
        }
    }
    return expected;
}

class BodyScanTest : public StoreTest {
protected:
    std::vector<Summary> Scan(const std::string& content, bool rebuild = true,
                              MessageScanner::Source source = MessageScanner::Source::Buffered) {
        env.writeFile("Scan.MBX", content);
        BufferedFile file;
        EXPECT_GE(file.Open(env.path("Scan.MBX"), ModeRead), 0);
        MessageScanner scanner(file, 0, source);
        std::vector<Summary> summaries;
        int result;
        do {
            Summary summary;
            summary.mailbox = &m_mailbox;
            result = ParseNextMessage(scanner, rebuild, summary);
            if (summary.length != 0) {
                summary.mailbox = nullptr;
                summaries.push_back(summary);
            }
        } while (result == 1);
        EXPECT_EQ(result, 0);
        return summaries;
    }

    void ExpectAsReadPlainly(const std::string& content) {
        Expected expected = ReadPlainly(content);
        std::vector<Summary> summaries = Scan(content);
        std::vector<std::int64_t> starts;
        std::vector<bool> attachments;
        for (const Summary& s : summaries) {
            starts.push_back(s.offset);
            attachments.push_back((s.flags & FlagHasAttachments) != 0);
        }
        EXPECT_EQ(starts, expected.starts);
        EXPECT_EQ(attachments, expected.attachments);
        // The file mapped whole gives the same summaries as read in blocks.
        std::vector<Summary> mapped = Scan(content, true, MessageScanner::Source::Mapped);
        ASSERT_EQ(mapped.size(), summaries.size());
        for (std::size_t i = 0; i < mapped.size(); ++i) {
            const Summary& a = summaries[i];
            const Summary& b = mapped[i];
            EXPECT_TRUE(a.offset == b.offset && a.length == b.length && a.seconds == b.seconds &&
                        a.state == b.state && a.flags == b.flags && a.priority == b.priority &&
                        a.dateText == b.dateText && a.sender == b.sender && a.subject == b.subject)
                << "summary " << i;
        }
    }

    Mailbox m_mailbox;
};

TEST_F(BodyScanTest, LinesThatMatterAreFoundWhereverTheyFall) {
    // Body lines that are, or begin like, the lines the body scan looks
    // for, with every line end, at random places in a file of several read
    // blocks: each one lands at many offsets within the blocks and within
    // the 32-byte steps of the scan.
    const std::string plain[] = {
        Sep,
        "From ???@??? Tue Jan 04 08:00:00 1994",
        "From ann@example.org  Wed Jan 05 10:00:00 1994",
        "From the desk of Ann",
        "From x Mon Foo 03 21:05:00 1994",
        "From",
        "Fr",
        "F",
        "Frm ???@??? Mon Jan 03 21:05:00 1994",
        "Attachment Converted: C:\\X.DOC",
        "aTTACHMENT cONVERTED: c:\\x.doc",
        "Attachment Converted:",
        "Attachment Converted",
        "Attachment Convertex: no",
        "At the meeting",
        "at",
        "A",
        "a line",
        "and so on",
        std::string(512, 'x') + Sep,
        Sep + std::string(512 - Sep.size(), ' ') + Sep,  // continued by separator text
        std::string(511, 'x') + "\r" + Sep,
        std::string(600, 'y'),
        "",
    };
    const char* const ends[] = {"\r\n", "\n", "\r\r\n"};
    std::mt19937 random(11);
    std::string content;
    for (int m = 0; m < 600; ++m) {
        content += Sep + "\r\nSubject: m" + std::to_string(m) + "\r\n\r\n";
        int lines = static_cast<int>(random() % 40);
        for (int l = 0; l < lines; ++l) {
            std::string line = random() % 3 == 0 ? std::string(random() % 90, 'b')
                                                 : plain[random() % std::size(plain)];
            content += line + ends[random() % std::size(ends)];
        }
    }
    ExpectAsReadPlainly(content);

    // The same file without its last line end, and cut inside a line that
    // might matter.
    content.pop_back();
    ExpectAsReadPlainly(content);
    ExpectAsReadPlainly(content + "\n" + Sep + "\nSubject: last\n\nAttachment Conv");
}

TEST_F(BodyScanTest, AFileLargeEnoughToBeMappedAheadScansAsReadInBlocks) {
    // Past two of the helper's 4 MiB windows, so that it maps pages ahead
    // of the scan while the scan runs: the summaries are those of the file
    // read in blocks.
    std::string body;
    for (int l = 0; l < 60; ++l)
        body += "a body line " + std::string(static_cast<std::size_t>(l), 'z') + "\r\n";
    body += "From the desk of Ann\r\nAttachment Converted: C:\\X.DOC\r\n";
    std::string content;
    for (int m = 0; content.size() < (9u << 20); ++m) {
        content += Sep + "\r\nFrom: Ann <a@x>\r\nSubject: m" + std::to_string(m) +
                   "\r\nDate: 3 Jan 94 21:05 EST\r\n\r\n" + body;
    }
    std::vector<Summary> blocks = Scan(content);
    std::vector<Summary> mapped = Scan(content, true, MessageScanner::Source::Mapped);
    ASSERT_EQ(mapped.size(), blocks.size());
    ASSERT_GT(blocks.size(), 1000u);
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        const Summary& a = blocks[i];
        const Summary& b = mapped[i];
        ASSERT_TRUE(a.offset == b.offset && a.length == b.length && a.seconds == b.seconds &&
                    a.flags == b.flags && a.subject == b.subject && a.sender == b.sender)
            << "summary " << i;
    }
    EXPECT_EQ(mapped.back().offset + mapped.back().length,
              static_cast<std::int64_t>(content.size()));
}

TEST_F(BodyScanTest, AttachmentLinesMatterOnlyInARebuild) {
    std::string content = Sep + "\r\n\r\nAttachment Converted: C:\\X.DOC\r\n";
    std::vector<Summary> rebuilt = Scan(content, true);
    std::vector<Summary> appended = Scan(content, false);
    ASSERT_EQ(rebuilt.size(), 1u);
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_NE(rebuilt[0].flags & FlagHasAttachments, 0);
    EXPECT_EQ(appended[0].flags & FlagHasAttachments, 0);
}

TEST_F(BodyScanTest, HeaderLinesOfNoInterestLeaveTheSummaryAlone) {
    // Lines whose first byte begins no header name the scanner reads, among
    // lines that do, in either case.
    std::string header =
        "Received: from a by b\r\n\tfrom: continued\r\n Subject: folded\r\n"
        "Message-ID: <1@x>\r\nMIME-Version: 1.0\r\n"
        "sUBJECT: kept\r\nfROM: Ann <a@x>\r\nx-pRIORITY: 2\r\nstatus: R\r\n"
        "dATE: 3 Jan 94 21:05 EST\r\nREPLY-TO: Bob <b@x>\r\n@Subject: never\r\n";
    m_mailbox.type = MailboxType::In;
    std::vector<Summary> summaries = Scan(Message(header, "b\r\n"));
    ASSERT_EQ(summaries.size(), 1u);
    const Summary& s = summaries[0];
    EXPECT_EQ(s.subject, "kept");
    EXPECT_EQ(s.sender, "Bob");
    EXPECT_EQ(s.priority, 2);
    EXPECT_EQ(s.state, MessageState::Read);
    EXPECT_EQ(s.dateText, "09:05 PM 1/3/94 EST");
}

}  // namespace
}  // namespace nollex::test
