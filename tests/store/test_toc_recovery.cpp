// links: nollex_store nollex_core
// Rebuilding and recovering tables of contents: the questions and the report
// through the scripted front end, the offset check, the limits, and the
// bytes at the end of a file that a rebuild must still list.

#include <fcntl.h>
#include <unistd.h>

#include "core/strings.h"
#include "store/mailbox_tree.h"
#include "store/toc_recovery.h"
#include "store_fixture.h"

namespace nollex {
namespace {

class Recovery : public test::StoreTest {
protected:
    void SetUp() override {
        ScanMailboxTree(dir());
        ASSERT_EQ(CreateMailboxOrFolder(dir(), "Box", CreateKind::Mailbox), 1);
        env.ui().alerts.clear();
    }
    const std::string& dir() const { return env.dataDir(); }
    std::string mbx() const { return dir() + "Box.MBX"; }
    std::string tocFile() const { return dir() + "Box.toc"; }

    static std::string Numbered(int i, const std::string& extra = "") {
        return Message("From: Person " + std::to_string(i) +
                           " <p@example.com>\r\nSubject: Number " + std::to_string(i) + "\r\n",
                       "Text " + std::to_string(i) + extra + "\r\n");
    }
    // Box with these messages, its table written, the states set to Replied.
    void MakeBox(const std::vector<std::string>& messages) {
        std::string file;
        for (const std::string& m : messages)
            file += m;
        test::WriteWholeFile(mbx(), file);
        (void)unlink(tocFile().c_str());
        UnloadAllMailboxes();
        MailboxPtr box = OpenMailbox(dir(), "Box");
        ASSERT_TRUE(box);
        for (const SummaryPtr& s : box->summaries)
            SetState(*s, MessageState::Replied);
        ASSERT_TRUE(WriteToc(*box, TocPart::All));
        UnloadAllMailboxes();
    }
    // Makes the header's count disagree with the records.
    void DamageCount() {
        std::string toc = test::ReadWholeFile(tocFile());
        toc[102] = static_cast<char>(toc[102] + 1);
        test::WriteWholeFile(tocFile(), toc);
    }
};

TEST_F(Recovery, DamagedTableKeepsTheSummariesThatStillMatch) {
    MakeBox({Numbered(1), Numbered(2), Numbered(3), Numbered(4), Numbered(5)});
    // Messages 4 and 5 are replaced by four others; 1-3 keep offset and length.
    std::string file = Numbered(1) + Numbered(2) + Numbered(3) + Numbered(4, " longer") +
                       Numbered(5, " longer") + Numbered(6) + Numbered(7);
    test::WriteWholeFile(mbx(), file);
    DamageCount();
    SetModified(tocFile(), time(nullptr));
    SetModified(mbx(), time(nullptr));
    env.ui().alertAnswers = {2};  // "&Please Do"
    MailboxPtr box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    ASSERT_EQ(env.ui().alerts.size(), 2u);
    EXPECT_EQ(env.ui().alerts[0].request.message,
              "Mailbox Box has a damaged table of contents.  Shall I build a new one for you?");
    EXPECT_EQ(env.ui().alerts[0].request.labels,
              (std::vector<std::string>{"&Cancel", "&Please Do"}));
    // The old table had 6 records by its (damaged) count but 5 were read.
    EXPECT_EQ(env.ui().alerts[1].request.message,
              FormatString(Str::DOfTheDSummaries, 3, static_cast<int>(6), 4));
    ASSERT_EQ(box->summaries.size(), 7u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(box->summaries[i]->state, MessageState::Replied);
    for (int i = 3; i < 7; ++i) {
        EXPECT_EQ(box->summaries[i]->state, MessageState::Read);  // new ones outside In
    }
    EXPECT_EQ(box->summaries[3]->subject, "Number 4");
    UnloadAllMailboxes();
    env.ui().alerts.clear();
    ASSERT_TRUE(OpenMailbox(dir(), "Box"));  // the written table is sound
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(Recovery, CancellingTheQuestionFailsTheOpenAndTouchesNothing) {
    MakeBox({Numbered(1), Numbered(2)});
    DamageCount();
    std::string toc = test::ReadWholeFile(tocFile());
    env.ui().alertAnswers = {1};  // "&Cancel"
    EXPECT_FALSE(OpenMailbox(dir(), "Box"));
    EXPECT_EQ(test::ReadWholeFile(tocFile()), toc);
}

TEST_F(Recovery, StaleTableQuestion) {
    MakeBox({Numbered(1), Numbered(2)});
    const time_t now = time(nullptr);
    struct Case {
        int answer;  // 1 Cancel, 2 Use Old, 3 Create New
        bool opens;
        std::size_t alerts;
    };
    for (Case c : {Case{1, false, 1}, Case{2, true, 1}, Case{3, true, 2}}) {
        UnloadAllMailboxes();
        test::WriteWholeFile(mbx(), Numbered(1) + Numbered(2) + Numbered(3));
        SetModified(tocFile(), now - 10);
        SetModified(mbx(), now - 7);  // three seconds later: the question
        env.ui().alerts.clear();
        env.ui().alertAnswers = {c.answer};
        MailboxPtr box = OpenMailbox(dir(), "Box");
        EXPECT_EQ(static_cast<bool>(box), c.opens) << c.answer;
        ASSERT_EQ(env.ui().alerts.size(), c.alerts) << c.answer;
        EXPECT_EQ(env.ui().alerts[0].request.message,
                  FormatString(Str::MailboxSHasBeenChanged, "Box"));
        if (c.answer == 3) {
            ASSERT_EQ(box->summaries.size(), 3u);  // no damaged-table question first
            EXPECT_EQ(env.ui().alerts[1].request.message,
                      FormatString(Str::DOfTheDSummaries, 2, 2, 1));
        }
    }
    // Two seconds of difference are within the leeway.
    UnloadAllMailboxes();
    SetModified(tocFile(), now - 10);
    SetModified(mbx(), now - 8);
    env.ui().alerts.clear();
    EXPECT_TRUE(OpenMailbox(dir(), "Box"));
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(Recovery, CheckOffsetsAcceptsAMessageEndingAtTheEnd) {
    Mailbox m;
    m.totalSize = 100;
    auto add = [&](std::int64_t offset, std::int64_t length) {
        SummaryPtr s = NewSummary();
        s->offset = offset;
        s->length = length;
        m.summaries.push_back(s);
        m.count = m.summaries.size();
    };
    add(0, 60);
    add(60, 40);
    EXPECT_FALSE(CheckOffsets(m));
    m.summaries.back()->length = 41;
    EXPECT_TRUE(CheckOffsets(m));
    m.summaries.back()->length = 0;
    EXPECT_TRUE(CheckOffsets(m));
    m.summaries.back()->length = 10;
    m.summaries.back()->offset = -1;
    EXPECT_TRUE(CheckOffsets(m));
}

TEST_F(Recovery, RebuildListsEveryByteOfTheFile) {
    // The last message's header never ends: it is listed all the same, so
    // no compaction can drop it.
    std::string file = Numbered(1) + "From ???@??? Tue Jan 04 10:00:00 1994\r\nSubject: cut off";
    test::WriteWholeFile(mbx(), file);
    (void)unlink(tocFile().c_str());
    UnloadAllMailboxes();
    MailboxPtr box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    ASSERT_EQ(box->summaries.size(), 2u);
    EXPECT_EQ(box->summaries[1]->offset + box->summaries[1]->length,
              static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(box->wastedSize, 0);
    EXPECT_FALSE(box->needsCompaction);
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(Recovery, RebuildRefusesWhatATableCannotHold) {
    // More than 65535 messages.
    std::string one = "From ???@??? Mon Jan 03 21:05:00 1994\r\nSubject: s\r\n\r\nb\r\n";
    std::string file;
    file.reserve(one.size() * 65536);
    for (int i = 0; i < 65536; ++i)
        file += one;
    test::WriteWholeFile(mbx(), file);
    (void)unlink(tocFile().c_str());
    UnloadAllMailboxes();
    EXPECT_FALSE(OpenMailbox(dir(), "Box"));
    ASSERT_FALSE(env.ui().alerts.empty());
    EXPECT_EQ(env.ui().alerts.back().request.message,
              FormatString(Str::RebuildTooManyMessages, "Box", 65535u));
    EXPECT_NE(access(tocFile().c_str(), F_OK), 0);

    // A message file past 2^31 - 1 bytes (sparse).
    int fd = open(mbx().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x80000000LL), 0);
    close(fd);
    env.ui().alerts.clear();
    EXPECT_FALSE(OpenMailbox(dir(), "Box"));
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.ui().alerts[0].request.message,
              FormatString(Str::RebuildTooLarge, "Box", 0x7FFFFFFFLL));
    EXPECT_NE(access(tocFile().c_str(), F_OK), 0);
    ASSERT_EQ(truncate(mbx().c_str(), 0), 0);
}

TEST_F(Recovery, TheSeparatorScanFindsEverySeparatorWhereverTheBlocksEnd) {
    // The scan reads the file in blocks of a mebibyte: put the second
    // message's separator line on, just before and just after a boundary,
    // and make the first message's body carry lines that only look like
    // separators (one inside a long line, one with a wrong date).
    constexpr std::int64_t kBlock = 1 << 20;
    const std::string fake = std::string(600, 'x') + "From ???@??? Mon Jan 03 21:05:00 1994\r\n" +
                             "From the desk of the editor\r\n";
    for (std::int64_t shift : {-700, -514, -513, -40, -1, 0, 1, 2, 600}) {
        SCOPED_TRACE(shift);
        std::string first = Numbered(1, "\r\n" + fake);
        std::string second = Numbered(2);
        std::int64_t padding = kBlock + shift - static_cast<std::int64_t>(first.size()) - 2;
        first.insert(first.size() - 2,
                     "\r\n" + std::string(static_cast<std::size_t>(padding), 'p'));
        ASSERT_EQ(static_cast<std::int64_t>(first.size()), kBlock + shift);
        MakeBox({first, second, Numbered(3)});
        MailboxPtr box = OpenMailbox(dir(), "Box");
        ASSERT_TRUE(box);
        ASSERT_EQ(box->summaries.size(), 3u);
        ASSERT_EQ(box->summaries[1]->offset, kBlock + shift);
        EXPECT_EQ(FindTocFault(*box), std::nullopt);

        // Without the second message's summary (and no waste known), its
        // separator is found uncovered.
        SummaryPtr removed = box->summaries[1];
        box->summaries.erase(box->summaries.begin() + 1);
        EXPECT_EQ(FindTocFault(*box),
                  FormatString(Str::TocSeparatorUncovered, static_cast<long long>(kBlock + shift)));
        box->removedSinceLoad.push_back({removed->offset, removed->length});
        EXPECT_EQ(FindTocFault(*box), std::nullopt) << "removed by the program: waste";
        UnloadAllMailboxes();
    }
}

}  // namespace
}  // namespace nollex
