// links: nollex_nicknames nollex_message nollex_store nollex_core
// Nicknames expanded into addresses, Finish Nickname and Insert Recipient's
// comma.

#include <gtest/gtest.h>

#include "core/settings.h"
#include "message/address.h"
#include "nicknames/expansion.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

// Checks how text holding nicknames becomes one comma-joined address line, and the helpers around
// it: completing a half-typed name, deciding on a comma and gathering addresses for a new
// nickname. The fixture keeps a nickname database in a test environment's directory; tests fill it
// through add and read results through expand, which turns a failure into a marker text. What the
// user would be told is read from env.ui().alerts, which pile up during a test, so their counts
// are running totals. The last two tests call free functions and need no database.
class ExpansionTest : public ::testing::Test {
protected:
    ExpansionTest() : database(env.dataDir()) { database.SetList({}); }
    void add(const std::string& name, const std::string& addresses) {
        // A failed ASSERT returns from this helper alone; the calling test goes on without the
        // nickname.
        ASSERT_TRUE(database.Add(name, addresses)) << name;
    }
    // The marker keeps a refused expansion apart from one that succeeds with an empty text.
    std::string expand(std::string_view text) {
        std::optional<std::string> result = ExpandNicknames(text, database);
        return result ? *result : "<failed>";
    }
    // Declared before database, because members are built in this order and the database's
    // constructor argument comes from env.
    TestEnvironment env;
    NicknameDatabase database;
};

TEST_F(ExpansionTest, ExpandsDepthFirstJoiningWithCommas) {
    add("team", "alice\r\nops");
    add("ops", "carol, dave");
    add("Quoted", "\"Doe, Jane\" <jane@example.org>, (a, comment) x@y");
    // A nickname without addresses still counts as an item, so "a, empty, b" keeps both commas
    // around nothing.
    add("empty", "");
    struct Case {
        const char *in, *out;
    };
    // Separators that touch collapse into one, but a blank between two commas makes an empty item
    // that stays: "a,,b" style input gives "a, b" while "a, ,b" gives "a, , b". In "team, erin",
    // team yields alice and then ops, whose carol and dave come out before erin is looked at.
    const Case cases[] = {
        {"", ""},
        {"a, b", "a, b"},
        {"a\r\nb", "a, b"},
        {"a,,\r\n\r\n,b", "a, b"},
        {"a, ,b", "a, , b"},
        {"team, erin", "alice, carol, dave, erin"},
        {"  TEAM  ", "alice, carol, dave"},
        {"quoted", "\"Doe, Jane\" <jane@example.org>, (a, comment) x@y"},
        {"\"team, ops\" <x@y>", "\"team, ops\" <x@y>"},  // a quoted comma is no separator
        {"(team, ops) x@y", "(team, ops) x@y"},
        {"a, empty, b", "a, , b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.in), c.out) << c.in;
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(ExpansionTest, CircularReferencesFailAndLeaveNoMark) {
    add("a", "x, b");
    add("b", "y, c");
    // The capital letter shows that the circle is found by folded name, not by spelling: a leads
    // to b, b to c, and c back to a.
    add("c", "A");
    EXPECT_EQ(expand("z, a"), "<failed>");
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.ui().alerts[0].request.message,
              "Circular reference in 'a'\r\n\r\nAn alias with a circular reference was encountered "
              "in this message.  Please fix the alias and try again.");
    // A mark left behind by the failed run would make a later, harmless expansion look circular.
    for (const NicknamePtr& record : database.list())
        EXPECT_FALSE(record->expanding) << record->name;
    // Breaks the circle in the same database, so the next expansion also proves that nothing of
    // the failure lingers.
    database.SetAddresses(*database.Find("c"), "w");
    EXPECT_EQ(expand("z, a"), "z, x, y, w");
    // A nickname named twice side by side is no circle.
    EXPECT_EQ(expand("c, c"), "w, w");
}

TEST_F(ExpansionTest, AHundredThousandChainedNicknamesNeedNoDeepStack) {
    std::vector<NicknamePtr> list;
    constexpr int kChain = 100000;
    for (int i = 0; i < kChain; ++i) {
        auto record = std::make_shared<Nickname>();
        record->name = "n" + std::to_string(i);
        // Each record names the next, and the last one holds the real address; one recursive call
        // per nickname would nest 100000 deep here.
        record->addresses = i + 1 < kChain ? "n" + std::to_string(i + 1) : "last@example.org";
        list.push_back(record);
    }
    database.SetList(std::move(list));
    EXPECT_EQ(expand("n0"), "last@example.org");
    // Closing the chain into a circle is found at its end.
    database.SetAddresses(*database.Find("n99999"), "n0");
    EXPECT_EQ(expand("n0"), "<failed>");
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    // The alert names the nickname that was met again, n0, not n99999, whose text closes the
    // circle.
    EXPECT_NE(env.ui().alerts[0].request.message.find("'n0'"), std::string::npos);
}

TEST_F(ExpansionTest, RefusesLongItemsAndRunawayGrowth) {
    EXPECT_EQ(expand("ok, " + std::string(256, 'x')), "<failed>");
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the message's
    // beginning.
    EXPECT_EQ(env.ui().alerts[0].request.message.rfind("Address < xxx", 0), 0u);
    // The longest item still accepted: 255 characters pass, 256 were refused above.
    EXPECT_EQ(expand(std::string(255, 'x')), std::string(255, 'x'));

    // Each level names the next twice: 2^40 addresses are never built.
    for (int i = 0; i < 40; ++i)
        add("d" + std::to_string(i), "d" + std::to_string(i + 1) + ", d" + std::to_string(i + 1));
    add("d40", "someone@example.org");
    EXPECT_EQ(expand("d0"), "<failed>");
    // One alert for the long item and one for the growth; the refusal is reported once, however
    // many levels were open.
    EXPECT_EQ(env.ui().alerts.size(), 2u);
    for (const NicknamePtr& record : database.list())
        EXPECT_FALSE(record->expanding);
}

TEST_F(ExpansionTest, NoLineBreakReachesTheResult) {
    // Line breaks inside quotes or a comment become one blank, for CRLF and a lone LF alike; the
    // one between the two addresses separates them and becomes a comma.
    add("q", "\"Doe\r\nJane\" <jane@example.org>\r\n(line\nbreak) x@y");
    EXPECT_EQ(expand("q"), "\"Doe Jane\" <jane@example.org>, (line break) x@y");
    // The same holds for text given directly, without a nickname in between.
    EXPECT_EQ(expand("\"Roe\r\nRick\" <r@x>"), "\"Roe Rick\" <r@x>");
}

TEST_F(ExpansionTest, ADamagedDatabaseIsRebuiltAndReported) {
    (void)database.CheckFiles();
    add("team", "alice, bob");
    ASSERT_EQ(database.Save(), 1);
    NicknameDatabase reader(env.dataDir());
    // Loads names and offsets while the files still agree; the texts are read later, when a
    // nickname is resolved.
    ASSERT_EQ(reader.LoadIndex(), 1);
    // The text file changes behind the index's back.
    env.writeFile("NNDBASE.TXT", "<crew>\r\n>carol\r\n<team>\r\n>dave\r\n");
    // The index still places team's text at offset 8, right after the 8 bytes of its header line.
    // In the changed file that spot belongs to crew, so the read fails instead of returning carol.
    std::optional<std::string> result = ExpandNicknames("team", reader);
    EXPECT_FALSE(result);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.ui().alerts[0].request.message,
              "Error reading nickname file when resolving 'team'.  Nickname database "
              "reconstruction attempted.  Please send the message again.");
    // The same reader now works from the rebuilt index, which also knows crew.
    EXPECT_EQ(ExpandNicknames("team, crew", reader), "dave, carol");
}

TEST_F(ExpansionTest, FinishNicknameCompletesThePrefix) {
    add("john", "john@example.org");
    add("joan", "joan@example.org");
    add("Johnny", "johnny@example.org, jr@example.org");
    add("zed", "z@example.org");
    struct Case {
        const char* field;
        std::size_t from, to;
        bool shift;
        bool change;
        // The range of the field to replace by text; equal ends mean a plain insertion at the
        // caret.
        std::size_t editFrom, editTo;
        const char* text;
        bool beep;
    };
    // For "joh" at 6, john and Johnny share "john", so "n" is inserted at the caret, and the beep
    // tells that more than one name still fits. With Shift and a single match the typed prefix
    // itself is replaced, as in "a, ze", where 3 to 5 gives way to the address.
    const Case cases[] = {
        {"jo", 2, 2, false, false, 0, 0, "", true},        // john, joan, Johnny: nothing common
        {"a, joh", 6, 6, false, true, 6, 6, "n", true},    // john and Johnny: "n", beep
        {"a,JOHNN", 7, 7, false, true, 7, 7, "y", false},  // one match, case folded
        {"x\r\nze", 5, 5, false, true, 5, 5, "d", false},  // only the caret's line
        {"ze", 0, 2, false, true, 0, 2, "zed", false},     // a selection is the prefix
        {"a, ze", 5, 5, true, true, 3, 5, "z@example.org", false},  // Shift: the expansion
        {"johnn", 5, 5, true, true, 0, 5, "johnny@example.org, jr@example.org", false},
        {"joh", 3, 3, true, true, 3, 3, "n", true},  // Shift with two matches: no expansion
        {"q", 1, 1, false, false, 0, 0, "", false},  // no match: nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const FieldEdit edit = FinishNicknameEdit(database, c.field, c.from, c.to, c.shift);
        EXPECT_EQ(edit.change, c.change);
        EXPECT_EQ(edit.beep, c.beep);
        // Without a change the range and text carry no meaning, so they are not compared.
        if (c.change) {
            EXPECT_EQ(edit.from, c.editFrom);
            EXPECT_EQ(edit.to, c.editTo);
            EXPECT_EQ(edit.text, c.text);
        }
    }
}

TEST(InsertRecipient, CommaOnlyAfterAnAddress) {
    struct Case {
        const char* field;
        std::size_t caret;
        bool comma;
    };
    // Blanks before the caret are skipped: "alice  " needs a comma, "alice, " already has one, and
    // a field of blanks has no address to separate.
    const Case cases[] = {
        {"alice", 5, true}, {"alice,", 6, false}, {"alice, ", 7, false}, {"", 0, false},
        {"   ", 3, false},  {"alice  ", 7, true}, {"a, b", 1, false},  // the "," at the caret
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommaBeforeRecipient(c.field, c.caret), c.comma) << c.field << " " << c.caret;
}

TEST(MakeNicknameAddresses, OneAddressALineWithoutTheUsersOwn) {
    TestEnvironment env;
    ASSERT_TRUE(SetSetting(SettingId::ReturnAddress, "Me <me@example.com>"));
    ASSERT_TRUE(SetSetting(SettingId::POPAccount, "pop@example.com"));
    // Third source of the user's own addresses, beside the two settings above.
    SetOwnNicknameLookup([]() -> std::optional<std::string> { return "alias@example.com"; });
    struct Case {
        std::vector<std::string> texts;
        const char* lines;
    };
    const Case cases[] = {
        {{}, ""},
        // A comment holding a comma stays with its address.
        {{"a@x.org, b@y.org (Bee, the second)", "", "", ""},
         "a@x.org\r\nb@y.org (Bee, the second)"},
        // So does a quoted display name, and the user's own addresses go.
        {{"\"Doe, Jane\" <jane@x.org>, Me <ME@example.com>", "pop@example.com",
          "Alias <alias@example.com>,  \r\n  c@z.org"},
         "\"Doe, Jane\" <jane@x.org>\r\nc@z.org"},
        // A text of blanks alone gets no separator.
        {{"a@x.org", "   ", "b@y.org"}, "a@x.org   \r\nb@y.org"},
        // Names of nicknames are joined by a bare comma.
        {{"team,ops"}, "team\r\nops"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressesForNewNickname(c.texts), c.lines) << c.lines;
    // The lookup is installed by a free function and not through env, so it is taken out here
    // before another test in this process could meet it.
    SetOwnNicknameLookup(nullptr);
}

}  // namespace
}  // namespace nollex
