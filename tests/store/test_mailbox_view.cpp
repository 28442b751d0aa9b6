// links: nollex_store nollex_core
// The mailbox window's logic: column positions for each width setting and
// the column drag, the size texts, every sort key both ways with equal keys
// keeping (or reversing) their order, the selection marks and kinds, and
// opening the selected messages from the last to the first.

#include <gtest/gtest.h>

#include "core/strings.h"
#include "store/mailbox_view.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

struct Row {
    MessageState state;
    std::uint16_t priority;
    const char* sender;
    std::int64_t seconds;
    const char* subject;
};

class MailboxViewTest : public ::testing::Test {
protected:
    // Summaries named by their subjects' order of creation (ids 0, 1, ...).
    void fill(std::initializer_list<Row> rows) {
        for (const Row& row : rows) {
            SummaryPtr s = NewSummary();
            s->state = row.state;
            s->priority = row.priority;
            s->sender = row.sender;
            s->seconds = row.seconds;
            s->subject = row.subject;
            s->length = 100;
            s->dateText = std::to_string(m_ids.size());  // the id, to follow it
            m_ids.push_back(s);
            AddSummary(mailbox, s);
        }
    }
    // The ids in list order.
    std::vector<int> order() const {
        std::vector<int> ids;
        for (const SummaryPtr& s : mailbox.summaries)
            ids.push_back(std::stoi(s->dateText));
        return ids;
    }

    TestEnvironment env;
    Mailbox mailbox;
    std::vector<SummaryPtr> m_ids;
};

TEST(ColumnPositions, ForEachWidthSetting) {
    const ListMetrics metrics{10, 8};  // statusWidth 10, average character 8
    using Widths = std::array<std::int16_t, toc::ColumnCount>;
    struct Case {
        Widths widths;
        std::array<int, 4> positions;
    };
    const Case cases[] = {
        // All -1: the mark area with both images, 16, 16 and 2 characters.
        {{-1, -1, -1, -1, -1, -1, -1, -1}, {43, 43 + 135, 178 + 135, 313 + 23}},
        {{1, -1, -1, -1}, {16, 151, 286, 309}},
        {{2, -1, -1, -1}, {27, 162, 297, 320}},
        {{3, 10, 5, 4}, {43, 43 + 87, 130 + 47, 177 + 39}},
        // Other mark-area values count characters.
        {{6, 1, 1, 1}, {55, 70, 85, 100}},
        // 0 collapses a column to 4 pixels.
        {{3, 0, 0, 0}, {43, 47, 51, 55}},
        {{0, 0, -1, 0}, {4, 8, 143, 147}},
    };
    for (const Case& c : cases) {
        Widths widths = c.widths;
        ColumnPositions positions = ComputeColumnPositions(widths, metrics);
        for (std::size_t j = 0; j < 4; ++j) {
            EXPECT_EQ(positions[j], c.positions[j]) << "column " << j << " of case " << c.widths[0];
        }
        for (std::size_t j = 4; j < toc::ColumnCount; ++j)
            EXPECT_EQ(positions[j], -1);
        // A negative mark-area width is stored as 3.
        if (c.widths[0] < 0) {
            EXPECT_EQ(widths[0], 3);
        }
    }
}

TEST(ColumnPositions, Dragging) {
    const ListMetrics metrics{10, 8};
    std::array<std::int16_t, toc::ColumnCount> widths{-1, -1, -1, -1, -1, -1, -1, -1};
    ColumnPositions positions = ComputeColumnPositions(widths, metrics);  // 43, 178, 313, 336
    EXPECT_EQ(ColumnAtDragPoint(positions, 178), 1);
    EXPECT_EQ(ColumnAtDragPoint(positions, 177), 1);
    EXPECT_EQ(ColumnAtDragPoint(positions, 176), -1);
    EXPECT_EQ(ColumnAtDragPoint(positions, 179), -1);
    EXPECT_EQ(ColumnAtDragPoint(positions, 42), 0);
    EXPECT_EQ(ColumnAtDragPoint(positions, 336), 3);

    EXPECT_EQ(DragMinimum(positions, 0), 4);
    EXPECT_EQ(DragMinimum(positions, 1), 47);
    // Releasing the sender line at 47 + 80: (80 + 4) / 8 = 10 characters.
    EXPECT_EQ(DraggedWidth(127, 47, 8), 10);
    // Never left of the minimum: the narrowest release collapses the column.
    EXPECT_EQ(DraggedWidth(0, 47, 8), 0);

    Mailbox mailbox;
    EXPECT_TRUE(SetColumnWidth(mailbox, 1, 10));
    EXPECT_TRUE(mailbox.dirty);
    mailbox.dirty = false;
    EXPECT_FALSE(SetColumnWidth(mailbox, 1, 10));  // unchanged: not dirty
    EXPECT_FALSE(mailbox.dirty);
    EXPECT_FALSE(SetColumnWidth(mailbox, 4, 10));  // not a used column
    EXPECT_TRUE(SetColumnWidth(mailbox, 2, 100000));
    EXPECT_EQ(mailbox.columnWidths[2], 32767);
}

TEST_F(MailboxViewTest, SizeTexts) {
    struct Case {
        std::int64_t length;
        const char* text;
    };
    const Case cases[] = {{0, " 1"},         {1023, " 1"},        {1024, " 2"},
                          {10 * 1024, "11"}, {200 * 1024, "201"}, {-5, " 1"}};
    for (const Case& c : cases) {
        Summary s;
        s.length = c.length;
        EXPECT_EQ(SizeColumnText(s), c.text) << c.length;
    }
    fill({{MessageState::Read, 3, "a", 1, "x"}, {MessageState::Read, 3, "a", 1, "x"}});
    mailbox.usedSize = 5000;
    mailbox.wastedSize = 0;
    EXPECT_EQ(SizeDisplayText(mailbox), "2/4K/0K");
    EXPECT_FALSE(SizeDisplayEnabled(mailbox));
    mailbox.wastedSize = 3000;
    EXPECT_EQ(SizeDisplayText(mailbox), "2/4K/2K");
    EXPECT_TRUE(SizeDisplayEnabled(mailbox));
}

TEST_F(MailboxViewTest, EverySortKeyBothWaysKeepsEqualKeysInOrder) {
    using S = MessageState;
    fill({
        {S::Read, 3, "bob", 300, "Re: re: Lunch"},  // 0
        {S::Unread, 1, "Alice", 100, "lunch"},      // 1
        {S::Read, 5, "alice", 200, "Budget"},       // 2
        {S::Unread, 3, "Carol", 100, "RE: Lunch"},  // 3
        {S::Replied, 1, "BOB", 400, "Re:Budget"},   // 4
        {S::Read, 3, "bobby", 200, "budget"},       // 5
    });
    struct Case {
        int key;
        std::vector<int> order;
    };
    const Case cases[] = {
        {1, {1, 3, 0, 2, 5, 4}},  // status: Unread, Read, Replied
        {2, {1, 4, 0, 3, 5, 2}},  // priority
        {3, {1, 2, 0, 4, 5, 3}},  // sender, case of A-Z ignored
        {4, {1, 3, 2, 5, 0, 4}},  // date
        // Subject: every leading "Re: " skipped, so the lunches meet; "Re:Budget" has no blank.
        {5, {2, 5, 0, 1, 3, 4}},
    };
    const std::vector<int> original = order();
    for (const Case& c : cases) {
        ASSERT_TRUE(SortMailbox(mailbox, c.key));
        EXPECT_EQ(order(), c.order) << "key " << c.key;
        EXPECT_EQ(mailbox.sortOrder, c.key);
        // Sorting again ascending changes nothing.
        SortMailbox(mailbox, c.key);
        EXPECT_EQ(order(), c.order) << "key " << c.key << " again";

        // Descending from the same start is the ascending order reversed;
        // a second descending sort brings equal keys back into that order.
        mailbox.summaries.clear();
        for (int id : original)
            mailbox.summaries.push_back(m_ids[static_cast<std::size_t>(id)]);
        ASSERT_TRUE(SortMailbox(mailbox, c.key + 5));
        std::vector<int> reversed(c.order.rbegin(), c.order.rend());
        EXPECT_EQ(order(), reversed) << "key " << c.key + 5;
        SortMailbox(mailbox, c.key + 5);
        SortMailbox(mailbox, c.key);
        EXPECT_EQ(order(), c.order) << "key " << c.key << " after two descending";

        mailbox.summaries.clear();
        for (int id : original)
            mailbox.summaries.push_back(m_ids[static_cast<std::size_t>(id)]);
    }
    EXPECT_FALSE(SortMailbox(mailbox, 0));
    EXPECT_FALSE(SortMailbox(mailbox, 11));
}

TEST_F(MailboxViewTest, TwoDescendingStatusSortsRestoreEqualStates) {
    using S = MessageState;
    fill({{S::Read, 3, "a", 1, "a"},
          {S::Read, 3, "b", 1, "b"},
          {S::Unread, 3, "c", 1, "c"},
          {S::Read, 3, "d", 1, "d"}});
    SortMailbox(mailbox, 6);
    EXPECT_EQ(order(), (std::vector<int>{3, 1, 0, 2}));
    SortMailbox(mailbox, 6);
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 3, 2}));
}

TEST_F(MailboxViewTest, LongTextsWithEqualPrefixesCompareWhole) {
    using S = MessageState;
    fill({{S::Read, 3, "somebody@example.org", 1, "Quarterly report, part 2"},
          {S::Read, 3, "SOMEBODY@example.com", 1, "quarterly report, part 10"},
          {S::Read, 3, "somebody@exam", 1, "Quarterly report"}});
    SortMailbox(mailbox, 3);
    EXPECT_EQ(order(), (std::vector<int>{2, 1, 0}));
    SortMailbox(mailbox, 5);
    EXPECT_EQ(order(), (std::vector<int>{2, 1, 0}));
}

TEST_F(MailboxViewTest, SelectionKindsAndQueueing) {
    using S = MessageState;
    fill({{S::Sendable, 3, "a", 1, "a"}, {S::Queued, 3, "b", 1, "b"}, {S::Sent, 3, "c", 1, "c"}});
    EXPECT_EQ(SelectionKind(mailbox), 1);
    EXPECT_FALSE(SelectionAllowsQueueing(mailbox));
    m_ids[0]->selected = m_ids[1]->selected = true;
    EXPECT_EQ(SelectionKind(mailbox), 2);
    EXPECT_TRUE(SelectionAllowsQueueing(mailbox));
    SelectAll(mailbox);
    EXPECT_EQ(SelectedCount(mailbox), 3u);
    EXPECT_FALSE(SelectionAllowsQueueing(mailbox));  // a sent message among them
    ClearSelection(mailbox);
    EXPECT_EQ(SelectedCount(mailbox), 0u);
    EXPECT_EQ(SelectionKind(mailbox), 1);
}

TEST_F(MailboxViewTest, FirstNewUnreadMessage) {
    using S = MessageState;
    fill({{S::Unread, 3, "a", 1, "a"},
          {S::Read, 3, "b", 1, "b"},
          {S::Unread, 3, "c", 1, "c"},
          {S::Unread, 3, "d", 1, "d"}});
    EXPECT_EQ(FirstNewUnread(mailbox, -1), 2);  // the unread run at the end
    EXPECT_EQ(FirstNewUnread(mailbox, 1), 2);
    EXPECT_EQ(FirstNewUnread(mailbox, 3), 3);
    EXPECT_EQ(FirstNewUnread(mailbox, 4), -1);
    SetState(*m_ids[3], S::Read);
    EXPECT_EQ(FirstNewUnread(mailbox, -1), -1);
}

TEST_F(MailboxViewTest, OpensSelectedMessagesFromTheLastAndMarksThemRead) {
    using S = MessageState;
    fill({{S::Unread, 3, "a", 1, "a"},
          {S::Unread, 3, "b", 1, "b"},
          {S::Replied, 3, "c", 1, "c"},
          {S::Unread, 3, "d", 1, "d"}});
    m_ids[0]->selected = m_ids[2]->selected = m_ids[3]->selected = true;
    std::vector<std::pair<int, bool>> opened;
    int count = OpenSelectedMessages(mailbox, [&](Summary& s, bool continueCascade) {
        opened.emplace_back(std::stoi(s.dateText), continueCascade);
        return true;
    });
    EXPECT_EQ(count, 3);
    // The lowest line first; the first starts a new cascade.
    EXPECT_EQ(opened, (std::vector<std::pair<int, bool>>{{3, false}, {2, true}, {0, true}}));
    EXPECT_EQ(m_ids[0]->state, S::Read);
    EXPECT_EQ(m_ids[1]->state, S::Unread);  // not selected
    EXPECT_EQ(m_ids[2]->state, S::Replied);
    EXPECT_EQ(m_ids[3]->state, S::Read);
    EXPECT_GE(env.ui().pumps, 3);
    EXPECT_EQ(env.ui().waitCursorDepth, 0);
}

TEST_F(MailboxViewTest, OpeningSurvivesMessagesRemovedMeanwhileAndStopsAtEscape) {
    using S = MessageState;
    fill({{S::Unread, 3, "a", 1, "a"}, {S::Unread, 3, "b", 1, "b"}, {S::Unread, 3, "c", 1, "c"}});
    SelectAll(mailbox);
    std::vector<int> opened;
    // Opening the last one deletes the one before it (as a command run from
    // the pumped loop could): it is passed over, not touched.
    int count = OpenSelectedMessages(mailbox, [&](Summary& s, bool) {
        opened.push_back(std::stoi(s.dateText));
        if (opened.size() == 1) {
            RemoveSummary(mailbox, *m_ids[1]);
            m_ids[1].reset();
        }
        return true;
    });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(opened, (std::vector<int>{2, 0}));

    // Escape during the second pump ends the walk after one message.
    fill({{S::Unread, 3, "d", 1, "d"}});
    SelectAll(mailbox);
    opened.clear();
    env.ui().escapeOnPump = {2};
    EXPECT_EQ(OpenSelectedMessages(mailbox,
                                   [&](Summary& s, bool) {
                                       opened.push_back(std::stoi(s.dateText));
                                       return true;
                                   }),
              -2);
    EXPECT_EQ(opened, (std::vector<int>{3}));

    // A window that could not open leaves its message unread.
    SetState(*m_ids[0], S::Unread);
    ClearSelection(mailbox);
    m_ids[0]->selected = true;
    EXPECT_EQ(OpenSelectedMessages(mailbox, [](Summary&, bool) { return false; }), 0);
    EXPECT_EQ(m_ids[0]->state, S::Unread);
}

TEST_F(MailboxViewTest, EveryChangeOfTheListIsAnnounced) {
    std::vector<std::string> heard;
    storeHooks().listChanged = [&](Mailbox& m) { heard.push_back(m.name); };
    mailbox.name = "Box";
    fill({{MessageState::Read, 3, "a", 1, "a"}, {MessageState::Read, 3, "b", 1, "b"}});
    EXPECT_EQ(heard.size(), 2u);  // each AddSummary
    InsertSummary(mailbox, 0, NewSummary());
    RemoveSummary(mailbox, *m_ids[0]);
    RemoveSummaries(mailbox, [](const Summary&) { return true; });
    RemoveSummaries(mailbox, [](const Summary&) { return true; });  // nothing left: silent
    EXPECT_EQ(heard.size(), 5u);
    storeHooks().listChanged = nullptr;
}

TEST_F(MailboxViewTest, Neighbours) {
    using S = MessageState;
    fill({{S::Read, 3, "a", 1, "a"}, {S::Read, 3, "b", 1, "b"}});
    EXPECT_EQ(NeighbourOf(*m_ids[0], Neighbour::Next), m_ids[1]);
    EXPECT_EQ(NeighbourOf(*m_ids[1], Neighbour::Previous), m_ids[0]);
    EXPECT_EQ(NeighbourOf(*m_ids[1], Neighbour::Next), nullptr);
    EXPECT_EQ(NeighbourOf(*m_ids[0], Neighbour::Previous), nullptr);
    RemoveSummary(mailbox, *m_ids[1]);
    EXPECT_EQ(NeighbourOf(*m_ids[1], Neighbour::Previous), nullptr);  // no longer listed
}

}  // namespace
}  // namespace nollex
