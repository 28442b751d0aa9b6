// links: nollex_check nollex_net nollex_store nollex_mime nollex_core
// The id file and the recovery after a killed check, on crafted files: what
// the table of contents records counts as stored, what it does not is cut
// off again, and the table is not taken for a stale one afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "core/paths.h"
#include "net/pop_uids.h"
#include "pop3_test_support.h"

namespace nollex::test {
namespace {

TEST(PopUidFile, TextRoundTripsAndSkipsWhatMakesNoSense) {
    UidFile file;
    file.account = "alice@example.com";
    file.marks = {{"a1", {UidMark::Stored, 4518}},
                  {"b2", {UidMark::Partial, 90000}},
                  {"c3", {UidMark::Seen, 0}},
                  {"d4", {UidMark::Delete, -1}}};
    file.journalStart = 1234;
    file.journal = {{1234, UidMark::Stored, "e5", 300, {"/mail/att/a b.pdf", "/mail/att/c.png"}},
                    {5000, UidMark::Partial, "f6", 99999, {}},
                    {6000, UidMark::Stored, "", -1, {"/mail/att/d.zip"}}};
    file.pendingFiles = {"/mail/att/e.txt"};
    EXPECT_EQ(ParseUidFileText(UidFileText(file)), file);

    // A message dropped after its files were named takes them out of the
    // next message's list.
    UidFile dropped = ParseUidFileText(
        "A a@b\r\nC 10\r\nF /att/gone.pdf\r\nX\r\nF /att/kept.pdf\r\n+10 S u1 50\r\n");
    EXPECT_EQ(dropped.journal,
              (std::vector<JournalEntry>{{10, UidMark::Stored, "u1", 50, {"/att/kept.pdf"}}}));
    EXPECT_TRUE(dropped.pendingFiles.empty());

    UidFile parsed = ParseUidFileText(
        "A bob@host\r\n"
        "S good\r\n"
        "S sized 120\r\n"
        "S bad-size 12x\r\n"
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
    EXPECT_EQ(parsed.marks, (std::map<std::string, UidEntry>{{"good", {UidMark::Stored, -1}},
                                                             {"sized", {UidMark::Stored, 120}}}));
    EXPECT_EQ(parsed.journalStart, 77);
    EXPECT_EQ(parsed.journal, (std::vector<JournalEntry>{{77, UidMark::Stored, "kept", -1, {}}}));
}

class PopRecovery : public PopCheckTest {};

// In holds one recorded message; a killed check appended two more, and the
// table of contents was written after the first of them only. The files
// decoded for the recorded one stay; those of the other and of the message
// in flight when the check died go.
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
    uids.marks = {{"earlier", {UidMark::Stored, 10}}};
    uids.journalStart = start;
    const std::string kept = env.path("kept.pdf");
    const std::string cut = env.path("cut.pdf");
    const std::string inFlight = env.path("in flight.pdf");
    for (const std::string& file : {kept, cut, inFlight})
        env.writeFile(file.substr(env.dataDir().size()), "%PDF");
    uids.journal = {{start, UidMark::Stored, "two", 200, {kept}},
                    {second, UidMark::Stored, "three", 300, {cut}}};
    uids.pendingFiles = {inFlight};
    ASSERT_TRUE(WriteUidFile(env.path("popuidl.pce"), uids));

    RecoverInterruptedCheck();

    UidFile after = ParseUidFileText(env.readFile("popuidl.pce"));
    EXPECT_EQ(after.journalStart, -1);
    EXPECT_EQ(after.marks, (std::map<std::string, UidEntry>{{"earlier", {UidMark::Stored, 10}},
                                                            {"two", {UidMark::Stored, 200}}}));
    EXPECT_TRUE(IsRegularFile(kept));
    EXPECT_FALSE(IsRegularFile(cut));
    EXPECT_FALSE(IsRegularFile(inFlight));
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
    uids.marks = {{"x", {UidMark::Seen, 5}}};
    ASSERT_TRUE(WriteUidFile(env.path("popuidl.pce"), uids));
    env.writeFile("In.MBX", "tail that belongs to nobody\r\n");
    RecoverInterruptedCheck();
    EXPECT_EQ(env.readFile("In.MBX"), "tail that belongs to nobody\r\n");
    EXPECT_EQ(ParseUidFileText(env.readFile("popuidl.pce")), uids);
}

}  // namespace
}  // namespace nollex::test
