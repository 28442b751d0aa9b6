// links: nollex_filters nollex_store nollex_core
// Filter rules: the file read and written (keywords in any case, lines of
// any length, hostile destinations, unknown lines kept or left out as the
// user says, an atomic rewrite), matching as a table of cases on whole
// messages, the actions, and a manual run with its report lines.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/directories.h"
#include "core/settings.h"
#include "core/strings.h"
#include "filters/filters.h"
#include "store/mailbox_tree.h"
#include "store/transfer.h"
#include "support/test_env.h"

namespace nollex {
namespace {

// The preparation is in the constructor rather than in SetUp, so a derived fixture can define its
// own SetUp without calling this one. The member env is built before the constructor's body and
// destroyed after the destructor's, so the data directory is there during both.
class Filters : public ::testing::Test {
protected:
    Filters() {
        setenv("TZ", "UTC", 1);
        tzset();
        ScanMailboxTree(env.dataDir());
        DiscardFilters();
    }
    ~Filters() override {
        // Tests set hooks that refer to their own local variables, which are gone by now.
        filterHooks() = {};
        DiscardFilters();
        UnloadAllMailboxes();
    }
    void writeRules(const std::string& text) { env.writeFile("filters.pce", text); }
    test::TestEnvironment env;
};

// Builds a rule for manual runs with one test; the second test and the conjunction keep their
// defaults. The name comes last because DeriveRuleName reads the first test.
FilterRule Rule(std::string header, FilterVerb verb, std::string value) {
    FilterRule rule;
    rule.applies = FilterManual;
    rule.tests[0] = {std::move(header), verb, std::move(value)};
    rule.name = DeriveRuleName(rule);
    return rule;
}

// ---- The file ---------------------------------------------------------------

TEST_F(Filters, TheFileIsReadWhateverTheCaseAndWrittenBackField) {
    // 300 characters, well over the 63 that the value field keeps.
    const std::string longValue(300, 'v');
    writeRules(
        "a stray line before any rule\r\n"
        "RULE Lists\r\n"
        "copyInstead Fold.FOL\\Lists.MBX\r\n"
        "subject [list] &\r\n"
        "lower\r\n"
        "incoming\r\n"
        "Manual\r\n"
        "header List-Id:\r\n"
        "verb Contains\r\n"
        "value " +
        longValue +
        "\r\n"
        "conjunction UNLESS\r\n"
        "header \xAB"
        "Body\xBB\r\n"
        "verb !appears\r\n"
        "value\r\n"
        "rule second\n"  // LF alone
        "header To:\n"
        "verb is\n"
        "value a@b\n"
        "header Cc:\n"  // no conjunction: overwrites the first test
        "verb bogus\n");
    env.ui().alertAnswers = {1};  // keep the lines not understood
    ASSERT_EQ(LoadFilters(), 1);
    // The two lines are the stray one at the top and "verb bogus"; they share one question, so one
    // answer decides for both.
    ASSERT_EQ(env.ui().alerts.size(), 1u) << "one alert for all of them";
    EXPECT_NE(env.ui().alerts[0].request.message.find("2 lines"), std::string::npos)
        << env.ui().alerts[0].request.message;
    // This is a reference to the live list, so it shows the new rules after the next LoadFilters.
    const std::vector<FilterRule>& rules = filterList().rules;
    ASSERT_EQ(rules.size(), 2u);
    const FilterRule& lists = rules[0];
    EXPECT_EQ(lists.name, "Lists");
    EXPECT_EQ(lists.applies, FilterIncoming | FilterManual);
    EXPECT_EQ(lists.transfer, FilterTransfer::Copy);
    // The file separates folders with a backslash, the rule in memory with a slash. Saving turns
    // it back, as the check on copyInstead below shows.
    EXPECT_EQ(lists.destination, "Fold.FOL/Lists.MBX");
    EXPECT_EQ(lists.makeSubject, "[list] &");
    // This is the code of an action, not a message priority: 2 stands for "lower", while the run
    // tests below use 1 to raise.
    EXPECT_EQ(lists.priority, 2);
    EXPECT_EQ(lists.tests[0].header, "List-Id:");
    EXPECT_EQ(lists.tests[0].value, longValue.substr(0, 63)) << "read whole, cut to the field";
    EXPECT_EQ(lists.conjunction, FilterConjunction::Unless);
    EXPECT_EQ(lists.tests[1].header, BodyChoice());
    EXPECT_EQ(lists.tests[1].verb, FilterVerb::DoesNotAppear);
    // Without a conjunction line there is no second test to fill, so "header Cc:" replaced the
    // "To:" read before it.
    EXPECT_EQ(rules[1].tests[0].header, "Cc:");
    EXPECT_EQ(rules[1].tests[0].verb, FilterVerb::Contains) << "an unknown verb is contains";
    EXPECT_EQ(rules[1].conjunction, FilterConjunction::Ignore);

    // Saving and loading gives back the same rules; the special header is
    // written in the file's 8-bit form; the stray line stays.
    ASSERT_EQ(SaveFilters(), 1);
    std::string saved = env.readFile("filters.pce");
    EXPECT_TRUE(saved.starts_with("a stray line before any rule\r\n"));
    // The literal is split because the B of "Body" would be taken as a further digit of the hex
    // escape.
    EXPECT_NE(saved.find("header \xAB"
                         "Body\xBB\r\n"),
              std::string::npos);
    EXPECT_NE(saved.find("copyInstead Fold.FOL\\Lists.MBX\r\n"), std::string::npos);
    // No temporary file may be left beside the rules once the save has succeeded.
    EXPECT_EQ(access(env.path("filters.tmp").c_str(), F_OK), -1);
    // A copy is needed, since the reload below replaces the list that rules refers to.
    std::vector<FilterRule> before = rules;
    env.ui().alertAnswers = {2};  // now leave the stray line out
    ASSERT_EQ(LoadFilters(), 1);
    EXPECT_EQ(filterList().rules.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        FilterRule a = before[i], b = filterList().rules[i];
        // The first load kept the lines it did not understand and the second dropped them, so they
        // are taken out of both sides before the comparison.
        a.unknownLines.clear();
        b.unknownLines.clear();
        EXPECT_EQ(a, b) << i;
    }
    ASSERT_EQ(SaveFilters(), 1);
    EXPECT_EQ(env.readFile("filters.pce").find("stray"), std::string::npos);
}

TEST_F(Filters, DestinationsOutsideTheMailDirectoryAreNeverUsed) {
    // The paths climb out by "..", start at the root, go down one folder and up two, name a drive,
    // or have an empty part between two backslashes. The last, "./In.MBX", would stay inside the
    // directory but is refused as well.
    for (const char* path : {"../outside.MBX", "/etc/passwd", "Fold.FOL\\..\\..\\x.MBX",
                             "C:\\MAIL\\IN.MBX", "a\\\\b.MBX", "./In.MBX"}) {
        SCOPED_TRACE(path);
        writeRules(std::string("rule r\r\ntransfer ") + path +
                   "\r\nmanual\r\nheader Subject:\r\nverb contains\r\nvalue x\r\n");
        env.ui().alertAnswers = {1};
        ASSERT_EQ(LoadFilters(), 1);
        ASSERT_EQ(filterList().rules.size(), 1u);
        // Only the transfer is dropped; the rule itself remains in the list with its test.
        EXPECT_EQ(filterList().rules[0].transfer, FilterTransfer::None);
        // Kept as it stands (the user said keep), so nothing is lost.
        ASSERT_EQ(SaveFilters(), 1);
        EXPECT_NE(env.readFile("filters.pce").find(std::string("transfer ") + path),
                  std::string::npos);
    }
}

TEST_F(Filters, NamesAreDerivedFromTheFirstTest) {
    FilterRule rule;
    EXPECT_EQ(DeriveRuleName(rule), "Untitled");
    rule.tests[0].value = "hello";
    EXPECT_EQ(DeriveRuleName(rule), ":hello");
    rule.tests[0].header = "Subject:";
    rule.tests[0].value = std::string(40, 'x');
    // The name is cut to 31 characters: the 8 of "Subject:" leave room for 23 of the 40 x's.
    EXPECT_EQ(DeriveRuleName(rule), "Subject:" + std::string(23, 'x'));
}

// ---- Matching ---------------------------------------------------------------

TEST_F(Filters, MatchingTableOfCases) {
    // Each oddity serves a row of the table: the space after Carol's address, the folded subject,
    // the empty header, the body line that looks like a header, and the 70000 dots that put "the
    // END" far down in the body.
    const std::string message =
        "From: Ann Example <ann@example.org>\r\n"
        "To: bob@example.org\r\n"
        "Cc: Carol <carol@lists.example.net> \r\n"
        "Subject: Weekly REPORT for\r\n"
        "\tDecember\r\n"
        "List-Id: Team news <team.lists.example.net>\r\n"
        "X-Empty:\r\n"
        "\r\n"
        "Dear Bob,\r\n"
        "Subject: not a header line\r\n" +
        std::string(70000, '.') + "\r\nthe END\r\n";  // past any display cap
    const std::string lower = LowerMessageText(message);
    const std::string any = AnyHeaderChoice(), body = BodyChoice(), rcpt = AnyRecipientChoice();
    struct Case {
        std::string header;
        FilterVerb verb;
        std::string value;
        bool matches;
    };
    using V = FilterVerb;
    // A missing header differs from an empty one. Reply-To is absent, so "appears" fails while
    // "does not contain" holds; X-Empty is there without a value, so it appears and is equal to
    // "". The any-header choice ends at the blank line and the body choice begins after it.
    const Case cases[] = {
        {"Subject:", V::Contains, "report", true},         // case is ignored
        {"subject", V::Contains, "December", true},        // folded value, colon optional
        {"Subject:", V::Contains, "not a header", false},  // the body is not the header
        {"Subj", V::Contains, "report", false},            // a field is named whole
        {"To:", V::Is, "bob@example.org", true},
        {"To:", V::Is, "BOB@example.ORG", true},
        {"Cc:", V::Is, "carol <carol@lists.example.net>", false},  // the trailing space
        {"To:", V::IsNot, "bob@example.org", false},
        {"To:", V::EndsWith, "bob@example.org", false},  // equal is not "ends with"
        {"To:", V::EndsWith, "example.org", true},
        {"From:", V::StartsWith, "ann", true},
        {"Reply-To:", V::DoesNotAppear, "", true},
        {"Reply-To:", V::Appears, "", false},
        {"X-Empty:", V::Appears, "", true},
        {"X-Empty:", V::Is, "", true},
        {"Reply-To:", V::DoesNotContain, "x", true},
        {"From:", V::DoesNotContain, "ann", false},
        {"List-Id:", V::Contains, "team.lists.example.net", true},
        {rcpt, V::Contains, "carol@lists", true},
        {rcpt, V::Contains, "bob@", true},
        {rcpt, V::Contains, "ann@", false},  // From is no recipient
        {any, V::Contains, "team news", true},
        {any, V::Contains, "dear bob", false},
        {body, V::Contains, "the end", true},  // beyond 63488 bytes
        {body, V::StartsWith, "dear bob", true},
        {body, V::Contains, "list-id", false},
        {"Subject:", V::Contains, "", true},  // an empty value always occurs
    };
    for (const Case& c : cases) {
        FilterRule rule = Rule(c.header, c.verb, c.value);
        EXPECT_EQ(RuleMatches(rule, lower), c.matches)
            << c.header << " " << static_cast<int>(c.verb) << " \"" << c.value << "\"";
    }

    // Conjunctions: the second test only where the table says.
    struct Join {
        FilterConjunction conjunction;
        bool first, second, matches;
    };
    // With Ignore the result is that of the first test alone. Unless needs the first to hold and
    // the second to fail, so true with true gives false.
    const Join joins[] = {
        {FilterConjunction::Ignore, true, false, true},
        {FilterConjunction::Ignore, false, true, false},
        {FilterConjunction::And, true, true, true},
        {FilterConjunction::And, true, false, false},
        {FilterConjunction::Or, false, true, true},
        {FilterConjunction::Or, false, false, false},
        {FilterConjunction::Unless, true, true, false},
        {FilterConjunction::Unless, true, false, true},
        {FilterConjunction::Unless, false, false, false},
    };
    for (const Join& j : joins) {
        // The wanted truth values are made from real tests: "bob" is in the To line and "ann" in
        // the From line, while "nobody" is in neither.
        FilterRule rule = Rule("To:", V::Contains, j.first ? "bob" : "nobody");
        rule.conjunction = j.conjunction;
        rule.tests[1] = {"From:", V::Contains, j.second ? "ann" : "nobody"};
        EXPECT_EQ(RuleMatches(rule, lower), j.matches) << static_cast<int>(j.conjunction);
    }
}

// ---- Actions and a run --------------------------------------------------------

class FilterRunTest : public Filters {
protected:
    void SetUp() override {
        for (const char* name : {"Lists", "Work"})
            ASSERT_EQ(CreateMailboxOrFolder(env.dataDir(), name, CreateKind::Mailbox), 1);
        in = OpenMailbox(env.dataDir(), "In");
        ASSERT_TRUE(in);
        // Gives Note 0 to Note 3. The first three carry a List-Id and Note 3 does not; only Note 1
        // has "urgent" in its body.
        for (int i = 0; i < 4; ++i) {
            std::string text = "From: s" + std::to_string(i) + "@example.org\r\nSubject: Note " +
                               std::to_string(i) + "\r\n" +
                               (i < 3 ? "List-Id: <team.example.net>\r\n" : "") + "\r\nbody " +
                               (i == 1 ? "urgent" : "calm") + "\r\n";
            ASSERT_EQ(AppendMessage(*in, text, 757631100 + i), 1);
        }
        // Marks the list as loaded, so that a run uses the rules a test puts in memory; no
        // filters.pce is written here.
        filterList().loaded = true;
    }
    // Works on its own copy of the rule and returns it. The mailbox must exist already, because an
    // empty destination counts as a failure. EXPECT is used since ASSERT cannot stand in a
    // function that returns a value.
    FilterRule to(const std::string& mailbox, FilterTransfer transfer, FilterRule rule) {
        rule.transfer = transfer;
        rule.destination = FilterDestinationFor(env.dataDir(), mailbox);
        EXPECT_FALSE(rule.destination.empty());
        return rule;
    }
    std::vector<std::string> subjects(const std::string& name) {
        std::vector<std::string> list;
        for (const SummaryPtr& s : OpenMailbox(env.dataDir(), name)->summaries)
            list.push_back(s->subject);
        return list;
    }
    MailboxPtr in;
};

TEST_F(FilterRunTest, ActionsApplyInOrderAndAMoveEndsTheRules) {
    FilterRule tag = Rule("List-Id:", FilterVerb::Contains, "team");
    tag.makeSubject = "[team] &";
    tag.priority = 1;
    FilterRule urgent = Rule(BodyChoice(), FilterVerb::Contains, "urgent");
    urgent.priority = 1;
    urgent.makeSubject = "URGENT";
    std::vector<FilterRule>& rules = filterList().rules;
    // Note 1 passes through the most rules: its subject becomes "[team] Note 1", then "URGENT",
    // and only then is it copied, so both copies carry the last subject.
    rules = {tag,
             urgent,
             to("Work", FilterTransfer::Copy, Rule("From:", FilterVerb::Contains, "s1@")),
             to("Lists", FilterTransfer::Copy, Rule("From:", FilterVerb::Contains, "s1@")),
             to("Lists", FilterTransfer::Move, Rule("List-Id:", FilterVerb::Appears, "")),
             to("Work", FilterTransfer::Copy, Rule("List-Id:", FilterVerb::Appears, "")),
             Rule("Subject:", FilterVerb::Contains, "never")};
    // Outgoing rules take no part in a manual run.
    FilterRule outgoing = tag;
    // It still has the List-Id test of tag and stands first, so if it did run, Note 0 would end as
    // "[team] outgoing".
    outgoing.applies = FilterOutgoing;
    outgoing.makeSubject = "outgoing";
    rules.insert(rules.begin(), outgoing);
    // Note 0 starts at the highest priority and Note 2 at the lowest, to show both the limit and a
    // single step. Note 1 keeps the normal 3 and is raised by tag and by urgent.
    SetPriority(*in->summaries[0], 1);
    SetPriority(*in->summaries[2], 5);
    (void)SetSetting(SettingId::OpenInMailbox, "0");
    std::vector<std::string> reports;
    filterHooks().reportAdded = [&](const std::string& added) { reports.push_back(added); };

    std::size_t moved = FilterMessages(in->summaries);
    // Moves are counted and copies are not: Notes 0, 1 and 2 each move once, and the two copies of
    // Note 1 add nothing.
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(subjects("In"), (std::vector<std::string>{"Note 3"}));
    // Note 1 is copied to Work and Lists, then moved to Lists.
    EXPECT_EQ(subjects("Lists"),
              (std::vector<std::string>{"[team] Note 0", "URGENT", "URGENT", "[team] Note 2"}));
    EXPECT_EQ(subjects("Work"), (std::vector<std::string>{"URGENT"}))
        << "the copy rule after the move never ran";
    MailboxPtr lists = OpenMailbox(env.dataDir(), "Lists");
    EXPECT_EQ(lists->summaries[0]->priority, 1) << "not above the highest";
    EXPECT_EQ(lists->summaries[1]->priority, 1) << "raised twice from 3";
    EXPECT_EQ(lists->summaries[3]->priority, 4);

    // One dated header line and a line per mailbox, in the order touched.
    ASSERT_EQ(reports.size(), 1u);
    const std::string& report = reports[0];
    // The line begins with a date, so the text is checked only around it.
    EXPECT_TRUE(report.starts_with("\r\n")) << report;
    EXPECT_NE(report.find(" Messages have been filtered into the following mailboxes:\r\n\r\n"),
              std::string::npos);
    // Lists comes first because Note 0 was moved there before Note 1 was copied to Work. It is
    // named once, though four messages arrived in it.
    EXPECT_TRUE(report.ends_with("\r\n\r\n    Lists\r\n    Work\r\n")) << report;
    EXPECT_EQ(filterReportText(), report);
}

TEST_F(FilterRunTest, WithOpenInMailboxTheTouchedMailboxesAreShownNotReported) {
    // Note 3 has no List-Id, so it gets past the move and is copied to the Trash. That makes the
    // Trash a touched mailbox too.
    filterList().rules = {
        to("Lists", FilterTransfer::Move, Rule("List-Id:", FilterVerb::Appears, "")),
        to("Trash", FilterTransfer::Copy, Rule("From:", FilterVerb::Contains, "s3@"))};
    (void)SetSetting(SettingId::OpenInMailbox, "1");
    std::vector<std::string> shown;
    int reports = 0;
    filterHooks().showMailbox = [&](Mailbox& m) { shown.push_back(m.name); };
    filterHooks().reportAdded = [&](const std::string&) { ++reports; };
    (void)FilterMessages(in->summaries);
    EXPECT_EQ(shown, (std::vector<std::string>{"Lists"})) << "never the Trash";
    EXPECT_EQ(reports, 0);
}

TEST_F(FilterRunTest, IncomingFilteringSaysWhetherMailStayedInIn) {
    filterList().rules = {
        to("Lists", FilterTransfer::Move, Rule("List-Id:", FilterVerb::Appears, ""))};
    // Rule makes rules for manual runs only, so this one has to be switched to incoming before
    // FilterIncomingMail can use it.
    filterList().rules[0].applies = FilterIncoming;
    // The three are held in a separate list, since in->summaries shrinks as the messages are
    // moved.
    std::vector<SummaryPtr> added(in->summaries.begin(), in->summaries.begin() + 3);
    EXPECT_FALSE(FilterIncomingMail(*in, added)) << "all three went to Lists";
    added = {in->summaries[0]};  // Note 3, no list
    EXPECT_TRUE(FilterIncomingMail(*in, added));
}

TEST_F(FilterRunTest, ADestinationThatIsNoMailboxIsReportedAndStillEndsTheRules) {
    FilterRule gone = Rule("List-Id:", FilterVerb::Appears, "");
    gone.transfer = FilterTransfer::Move;
    // The destination is set by hand because the helper to() accepts existing mailboxes only.
    gone.destination = "NOSUCH.MBX";
    FilterRule later = Rule("List-Id:", FilterVerb::Appears, "");
    later.makeSubject = "later";
    filterList().rules = {gone, later};
    std::size_t alerts = env.ui().alerts.size();
    EXPECT_EQ(FilterMessages({in->summaries[0]}), 1u) << "counted as moved";
    // Compared with the count before the run, so alerts from the preparation do not matter.
    EXPECT_EQ(env.ui().alerts.size(), alerts + 1);
    EXPECT_EQ(in->summaries[0]->subject, "Note 0") << "the rules ended";
}

}  // namespace
}  // namespace nollex
