// links: nollex_check nollex_net nollex_store nollex_mime nollex_core
// The id file and the recovery after a killed check, on crafted files: what
// the table of contents records counts as stored, what it does not is cut
// off again, and the table is not taken for a stale one afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "net/pop_uids.h"
#include "pop3_test_support.h"

namespace nollex::test {
namespace {

TEST(PopUidFile, TextRoundTripsAndSkipsWhatMakesNoSense) {
    UidFile file;
    file.account = "alice@example.com";
    file.marks = {{"a1", UidMark::Stored},
                  {"b2", UidMark::Partial},
                  {"c3", UidMark::Seen},
                  {"d4", UidMark::Delete}};
    file.journalStart = 1234;
    file.journal = {{1234, UidMark::Stored, "e5"}, {5000, UidMark::Partial, "f6"}};
    EXPECT_EQ(ParseUidFileText(UidFileText(file)), file);

    UidFile parsed = ParseUidFileText(
        "A bob@host\r\n"
        "S good\r\n"
        "X unknown-mark\r\n"
        "S has space\r\n"
        "S " +
        std::string(71, 'x') +
        "\r\n"  // longer than RFC 1939 allows
        "+5 S before-any-journal\r\n"
        "C 77\r\n"
        "+77 S kept\r\n"
        "+-1 S negative\r\n"
        "+80 S cut-by-a-kill");  // no line end: never completed
    EXPECT_EQ(parsed.account, "bob@host");
    EXPECT_EQ(parsed.marks, (std::map<std::string, UidMark>{{"good", UidMark::Stored}}));
    EXPECT_EQ(parsed.journalStart, 77);
    EXPECT_EQ(parsed.journal, (std::vector<JournalEntry>{{77, UidMark::Stored, "kept"}}));
}

class PopRecovery : public PopCheckTest {};

// In holds one recorded message; a killed check appended two more, and the
// table of contents was written after the first of them only.
TEST_F(PopRecovery, RecordedMessagesCountAsStoredTheRestIsCutOff) {
    ASSERT_TRUE(OpenMailbox(env.dataDir(), "In"));
    MailboxPtr in = openIn();
    ASSERT_TRUE(in);
    ASSERT_EQ(AppendMessage(*in, PlainMessage(1), 1700000000), 1);
    ASSERT_TRUE(WriteToc(*in, TocPart::All));
    const std::int64_t start = static_cast<std::int64_t>(inText().size());
    ASSERT_EQ(AppendMessage(*in, PlainMessage(2), 1700000000), 1);
    ASSERT_TRUE(WriteToc(*in, TocPart::All));
    const std::int64_t second = static_cast<std::int64_t>(inText().size());
    UnloadAllMailboxes();
    // The third message reached the message file but never the table.
    env.writeFile("In.MBX", inText() + "From ???@??? Mon Dec 21 10:00:00 2026\r\n" +
                                PlainMessage(3).substr(0, 60));
    // The table is older than the message file, as after a real kill.
    timeval old[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimes(env.path("In.toc").c_str(), old), 0);

    UidFile uids;
    uids.account = "alice@127.0.0.1";
    uids.marks = {{"earlier", UidMark::Stored}};
    uids.journalStart = start;
    uids.journal = {{start, UidMark::Stored, "two"}, {second, UidMark::Stored, "three"}};
    ASSERT_TRUE(WriteUidFile(env.path("popuidl.pce"), uids));

    RecoverInterruptedCheck();

    UidFile after = ParseUidFileText(env.readFile("popuidl.pce"));
    EXPECT_EQ(after.journalStart, -1);
    EXPECT_EQ(after.marks, (std::map<std::string, UidMark>{{"earlier", UidMark::Stored},
                                                           {"two", UidMark::Stored}}));
    EXPECT_EQ(static_cast<std::int64_t>(inText().size()), second);
    env.ui().alerts.clear();
    MailboxPtr reopened = openIn();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->summaries.size(), 2u);
    EXPECT_TRUE(env.ui().alerts.empty()) << ::testing::PrintToString(env.ui().alertMessages());
}

TEST_F(PopRecovery, NothingToDoWithoutAJournal) {
    UidFile uids;
    uids.account = "a@b";
    uids.marks = {{"x", UidMark::Seen}};
    ASSERT_TRUE(WriteUidFile(env.path("popuidl.pce"), uids));
    env.writeFile("In.MBX", "tail that belongs to nobody\r\n");
    RecoverInterruptedCheck();
    EXPECT_EQ(env.readFile("In.MBX"), "tail that belongs to nobody\r\n");
    EXPECT_EQ(ParseUidFileText(env.readFile("popuidl.pce")), uids);
}

}  // namespace
}  // namespace nollex::test
