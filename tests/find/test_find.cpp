// links: nollex_find nollex_message nollex_store nollex_core
// Find over a real mailbox tree in a private data directory: where a search
// starts, the order it walks, the wrap, the end texts, the options, and the
// tree or mailboxes changing under it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include "core/directories.h"
#include "find/find.h"
#include "message/reading.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

// What a test needs to know of one hit, copied out as strings and numbers so that it can be
// compared after the search has moved on or the message is gone.
struct SeenHit {
    std::string mailbox;
    std::size_t index;
    std::string selected;  // the text between start and end; empty for a summary hit
    std::size_t start;
    friend bool operator==(const SeenHit&, const SeenHit&) = default;
};

// Stands in for the program's windows. The engine asks it what is in front and which options hold,
// and tells it of hits, closed windows and ends; the tests set the first two and read back the
// rest.
class RecordingHost : public FindHost {
public:
    FrontContext front() override { return frontWindow; }
    FindOptions options() override { return findOptions; }
    void showHit(const FindHit& hit) override {
        // start and end count from bodyStart, not from the beginning of the text, so bodyStart is
        // added to cut out the selection. An end of 0 means the message is shown with nothing
        // selected.
        SeenHit seen{hit.message->mailbox ? hit.message->mailbox->name : "?",
                     static_cast<std::size_t>(IndexOfSummary(*hit.message->mailbox, *hit.message)),
                     hit.end > 0 ? std::string(hit.text.substr(hit.bodyStart + hit.start,
                                                               hit.end - hit.start))
                                 : std::string(),
                     hit.start};
        hits.push_back(seen);
        // The window that opens on a hit comes to the front.
        if (followHits) {
            frontWindow.kind = FrontKind::Reading;
            frontWindow.message = hit.message;
            frontWindow.mailbox.reset();
        }
    }
    void closeMessageWindow(Summary& message) override { closed.push_back(message.subject); }
    void reportEnd(Str message, const std::string& text) override {
        ends.push_back(FormatChosenString(message, text.c_str()));
    }

    FrontContext frontWindow;
    FindOptions findOptions;
    // While this is off, the front window stays as the test set it, whatever is found.
    bool followHits = false;
    std::vector<SeenHit> hits;
    std::vector<std::string> closed;
    std::vector<std::string> ends;
};

// Builds one message as it is stored in a mailbox file, beginning with its separator line. It ends
// with a line break, so several can be joined directly; extraHeader must bring its own line break.
std::string Message(const std::string& subject, const std::string& body,
                    const std::string& extraHeader = {}) {
    return "From ???@??? Mon Jan 03 21:05:00 1994\r\nFrom: Ann <ann@example.org>\r\nSubject: " +
           subject + "\r\n" + extraHeader + "\r\n" + body + "\r\n";
}

class FindTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In, Out, Trash, Alpha, Folder/Inner, Zulu: the order of the walk.
        env.writeFile("descmap.pce",
                      "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\nAlpha,ALPHA.MBX,M\r\n"
                      "Folder,FOLDER.FOL,F\r\nZulu,ZULU.MBX,M\r\n");
        // A folder is a directory with a map file of its own, so the walk has to read a second
        // descmap.pce to reach Inner.
        ASSERT_EQ(mkdir(env.path("FOLDER.FOL").c_str(), 0700), 0);
        env.writeFile("FOLDER.FOL/descmap.pce", "Inner,INNER.MBX,M\r\n");
        env.writeFile("In.MBX", Message("in zero", "a needle and a second needle") +
                                    Message("in one", "one needle") + Message("in two", "nothing"));
        env.writeFile("Out.MBX", "");
        env.writeFile("Trash.MBX", "");
        env.writeFile("ALPHA.MBX",
                      Message("alpha zero", "NEEDLE in capitals") + Message("alpha one", "hay"));
        env.writeFile("FOLDER.FOL/INNER.MBX", Message("inner zero", "deep needle"));
        env.writeFile("ZULU.MBX", Message("zulu zero", "hay") + Message("zulu one", "last needle"));
        // The host is set before the engine is used, as engine() dereferences what
        // CurrentFindEngine returns.
        SetFindHost(&host);
        // With no interval between pumps, even these short searches pump often enough for tests to
        // step in at the second or third one.
        engine().setPumpInterval(0);
    }
    void TearDown() override {
        env.ui().onPump = nullptr;  // a failed test may leave one behind
        // The host is a member of the fixture and is about to be destroyed, so the engine must not
        // keep a pointer to it.
        SetFindHost(nullptr);
        UnloadAllMailboxes();
    }

    FindEngine& engine() { return *CurrentFindEngine(); }
    MailboxPtr open(const std::string& name, const std::string& directory = {}) {
        return OpenMailbox(directory.empty() ? dataDirectory() : directory, name);
    }
    // Runs Next until the search reports its end (at most `limit` times).
    void nextUntilEnd(int limit = 50) {
        // A hit adds nothing to ends, so the loop goes on through hits and stops at the first
        // report. If a report is already recorded, it does not search at all.
        for (int i = 0; i < limit && host.ends.empty(); ++i)
            (void)engine().next();
    }

    TestEnvironment env;
    RecordingHost host;
};

TEST_F(FindTest, FirstSearchStartsAtInAndWalksTheTreeInMapOrder) {
    engine().setSearchText("needle");
    nextUntilEnd();
    // In#0 comes twice because its body has the word twice. The search ignores case by default,
    // yet the selection keeps the spelling of the message, hence "NEEDLE". Out and Trash are empty
    // and give nothing.
    std::vector<SeenHit> expected{
        {"In", 0, "needle", 2},    {"In", 0, "needle", 22},   {"In", 1, "needle", 4},
        {"Alpha", 0, "NEEDLE", 0}, {"Inner", 0, "needle", 5}, {"Zulu", 1, "needle", 5},
    };
    ASSERT_EQ(host.hits.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(host.hits[i].mailbox, expected[i].mailbox) << i;
        EXPECT_EQ(host.hits[i].index, expected[i].index) << i;
        EXPECT_EQ(host.hits[i].selected, expected[i].selected) << i;
    }
    EXPECT_EQ(host.ends, std::vector<std::string>{"No more instances of 'needle' found."});
    // The last hit's window is closed at the end; further searching only reports.
    EXPECT_FALSE(host.closed.empty());
    // Once the round is complete, another call does not begin a new one: it adds a second report
    // and no hit.
    EXPECT_FALSE(engine().next());
    EXPECT_EQ(host.ends.size(), 2u);
    EXPECT_EQ(host.hits.size(), expected.size());
}

TEST_F(FindTest, StartsAtTheFirstSelectedMessageAndWrapsRoundOnce) {
    host.frontWindow.kind = FrontKind::Mailbox;
    host.frontWindow.mailbox = open("Zulu");
    // A message together with a mailbox in front stands for the first selected one. The round
    // starts at Zulu#1, goes on from the top of the tree at In, and ends before Zulu#1 is found
    // again.
    host.frontWindow.message = host.frontWindow.mailbox->summaries[1];
    engine().setSearchText("needle");
    nextUntilEnd();
    std::vector<std::string> order;
    for (const SeenHit& hit : host.hits)
        order.push_back(hit.mailbox + "#" + std::to_string(hit.index));
    EXPECT_EQ(order,
              (std::vector<std::string>{"Zulu#1", "In#0", "In#0", "In#1", "Alpha#0", "Inner#0"}));
    EXPECT_EQ(host.ends, std::vector<std::string>{"No more instances of 'needle' found."});
}

TEST_F(FindTest, AMailboxWithoutSelectionStartsAtItsFirstMessage) {
    host.frontWindow.kind = FrontKind::Mailbox;
    host.frontWindow.mailbox = open("Alpha");
    // Without regard to the front window the first hit would be in In, so a hit in Alpha shows
    // where the search began.
    engine().setSearchText("needle");
    ASSERT_TRUE(engine().next());
    EXPECT_EQ(host.hits.front().mailbox, "Alpha");
    EXPECT_EQ(host.hits.front().index, 0u);
}

TEST_F(FindTest, NothingAnywhereReportsNotFound) {
    engine().setSearchText("absent");
    EXPECT_FALSE(engine().next());
    EXPECT_TRUE(host.hits.empty());
    // This text is for a round without any hit; after at least one hit the end reads "No more
    // instances" instead.
    EXPECT_EQ(host.ends, std::vector<std::string>{"'absent' not found."});
}

TEST_F(FindTest, FindAgainInAMessageWindowStaysInThatMessageAndWrapsToItsStart) {
    MailboxPtr in = open("In");
    host.frontWindow.kind = FrontKind::Reading;
    host.frontWindow.message = in->summaries[0];
    // Each hit becomes the front reading window, as in the program, so the next findAgain starts
    // from the message just shown.
    host.followHits = true;
    engine().setSearchText("needle");
    ASSERT_TRUE(engine().findAgain());
    ASSERT_TRUE(engine().findAgain());
    ASSERT_TRUE(engine().findAgain());  // past the second: back to the first
    ASSERT_EQ(host.hits.size(), 3u);
    EXPECT_LT(host.hits[0].start, host.hits[1].start);
    EXPECT_EQ(host.hits[2].start, host.hits[0].start);
    for (const SeenHit& hit : host.hits)
        EXPECT_EQ(hit.index, 0u);
    EXPECT_TRUE(host.ends.empty());

    // A message without the text: reported, and the search does not move on.
    host.frontWindow.message = in->summaries[2];
    EXPECT_FALSE(engine().findAgain());
    EXPECT_EQ(host.ends, std::vector<std::string>{"'needle' not found."});
    EXPECT_EQ(host.hits.size(), 3u);
    // Next does move on, to the following messages.
    ASSERT_TRUE(engine().next());
    EXPECT_EQ(host.hits.back().mailbox, "Alpha");
}

TEST_F(FindTest, MatchCaseKeepsCapitalsApart) {
    // Of all the messages only "alpha zero" has the word in capitals.
    host.findOptions.matchCase = true;
    engine().setSearchText("NEEDLE");
    nextUntilEnd();
    ASSERT_EQ(host.hits.size(), 1u);
    EXPECT_EQ(host.hits[0].mailbox, "Alpha");
    EXPECT_EQ(host.ends, std::vector<std::string>{"No more instances of 'NEEDLE' found."});
}

TEST_F(FindTest, SummariesOnlyOpensWithoutSelectionAndGoesOnWithTheNextMessage) {
    host.findOptions.summariesOnly = true;
    // Each "zero" subject fits whatever the case. A message is reported once, and the search then
    // goes on to the next one, so the four hits show no repeats.
    engine().setSearchText("ZERO");
    nextUntilEnd();
    std::vector<std::string> order;
    for (const SeenHit& hit : host.hits) {
        EXPECT_TRUE(hit.selected.empty());
        order.push_back(hit.mailbox + "#" + std::to_string(hit.index));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"In#0", "Alpha#0", "Inner#0", "Zulu#0"}));
}

TEST_F(FindTest, AHitPastTheDisplayCapIsFoundInTheWholeText) {
    std::string filler;
    while (filler.size() < 70000)
        filler += "filler text that is only hay and nothing else at all\r\n";
    // The file is replaced before Alpha is opened for the first time, so the mailbox is built from
    // the long message.
    env.writeFile("ALPHA.MBX", Message("long", filler + "the far needle here"));
    engine().setSearchText("far needle");
    host.frontWindow.kind = FrontKind::Mailbox;
    host.frontWindow.mailbox = open("Alpha");
    ASSERT_TRUE(engine().next());
    ASSERT_EQ(host.hits.size(), 1u);
    EXPECT_EQ(host.hits[0].selected, "far needle");
    EXPECT_GT(host.hits[0].start, static_cast<std::size_t>(DisplayLimit));
}

// The message file is read in pieces; a hit across the seam between two
// pieces, in a message that spans it, is found all the same.
TEST_F(FindTest, AHitAcrossTheSeamOfTwoPiecesOfTheFileIsFound) {
    // The word is placed across each of three offsets in turn. For 256 << 10 = 262144 it starts at
    // 262141, with "nee" before the seam and "dle" after it.
    for (std::size_t seam :
         {std::size_t{256} << 10, std::size_t{512} << 10, std::size_t{1} << 20}) {
        std::string file;
        // Stopping about 40000 bytes short leaves room for the target message, so the unsigned
        // subtraction that sizes its body cannot go below zero.
        while (file.size() < seam - 40000)
            file += Message("hay", std::string(2000, 'h'));
        std::string head = Message("target", "");
        // Drops the line break that Message puts after the empty body, so that the x's follow the
        // blank line directly.
        head.resize(head.size() - 2);  // the body goes on
        std::string body(seam - 3 - file.size() - head.size(), 'x');
        file += head + body + "needle" + std::string(5000, 'y') + "\r\n";
        // Guards the arithmetic above; if the word were not across the seam, the search would
        // prove nothing.
        ASSERT_EQ(file.find("needle"), seam - 3);
        env.writeFile("In.MBX", file);
        // In was loaded in the round before and its old contents must go. In.toc belongs to the
        // old file as well; it may never have been written, so a missing one is accepted.
        UnloadAllMailboxes();
        ASSERT_EQ(unlink(env.path("In.toc").c_str()) == 0 || errno == ENOENT, true);
        host.hits.clear();
        host.ends.clear();
        engine().setSearchText("needle");
        ASSERT_TRUE(engine().next()) << seam;
        EXPECT_EQ(host.hits.back().mailbox, "In");
        EXPECT_EQ(host.hits.back().selected, "needle");
    }
}

TEST_F(FindTest, Utf8LettersFoldOnlyInUtf8Messages) {
    env.writeFile(
        "ALPHA.MBX",
        Message("latin", "Herr M\xDCLLER", "Content-Type: text/plain; charset=iso-8859-1\r\n") +
            Message("utf", "Herr MÜLLER", "Content-Type: text/plain; charset=utf-8\r\n") +
            Message("undeclared", "Frau Müller"));
    host.frontWindow.kind = FrontKind::Mailbox;
    host.frontWindow.mailbox = open("Alpha");
    engine().setSearchText("müller");
    nextUntilEnd();
    std::vector<std::string> found;
    for (const SeenHit& hit : host.hits) {
        if (hit.mailbox == "Alpha")
            found.push_back(hit.selected);
    }
    // The Latin-1 message is left out, as its single byte for the letter is not folded to match
    // the search text. In the UTF-8 message "Ü" folds to "ü". The undeclared one is found because
    // its "ü" already has the same bytes and only the plain M needs folding.
    EXPECT_EQ(found, (std::vector<std::string>{"MÜLLER", "Müller"}));
}

TEST_F(FindTest, EscapeEndsTheSearchSilentlyKeepingThePosition) {
    engine().setSearchText("absent");
    // Escape comes at the third pump, in the middle of the round.
    env.ui().escapeOnPump = {3};
    EXPECT_FALSE(engine().next());
    EXPECT_TRUE(host.ends.empty());
    // The round is broken off and not finished, which is what lets the next call go on from the
    // same place.
    EXPECT_FALSE(engine().state().finished);
    // Going on from there completes the round.
    EXPECT_FALSE(engine().next());
    EXPECT_EQ(host.ends, std::vector<std::string>{"'absent' not found."});
}

TEST_F(FindTest, RemovingMessagesKeepsTheSearchOnTheSameNextMessage) {
    engine().setSearchText("needle");
    ASSERT_TRUE(engine().next());
    ASSERT_TRUE(engine().next());
    // Two hits are in In#0, so the third call is the one that reaches In#1.
    ASSERT_TRUE(engine().next());  // In#1
    MailboxPtr in = open("In");
    SummaryPtr first = in->summaries[0];
    // The notice is given before the removal, while the message still has its place in the
    // mailbox. Afterwards "in one" moves from index 1 to 0, and the search has to move its
    // position with it.
    FindNoteMessageRemoved(*in, first.get());
    ASSERT_TRUE(RemoveSummary(*in, *first));
    // The hit's own message goes too: the last hit is forgotten.
    SummaryPtr hitMessage = in->summaries[0];
    FindNoteMessageRemoved(*in, hitMessage.get());
    // The mailbox and hitMessage both still hold the summary, so the weak pointer can be empty
    // only because the notice cleared it, not because the message was destroyed.
    EXPECT_TRUE(engine().state().lastHit.expired());
    ASSERT_TRUE(RemoveSummary(*in, *hitMessage));
    ASSERT_TRUE(engine().next());
    EXPECT_EQ(host.hits.back().mailbox, "Alpha");
}

TEST_F(FindTest, AMessageRemovedUnderTheSearchWithoutNoticeIsNotSkipped) {
    env.writeFile("In.MBX", Message("hay", "a") + Message("needle", "b") + Message("hay", "c"));
    host.findOptions.summariesOnly = true;
    MailboxPtr in = open("In");
    SummaryPtr first = in->summaries[0];
    int pumps = 0;
    // The first message goes at the second pump, without FindNoteMessageRemoved. "needle" then
    // drops from index 1 to 0, so a search that trusted its index alone would pass over it.
    env.ui().onPump = [&] {
        if (++pumps == 2) {
            ASSERT_TRUE(RemoveSummary(*in, *first));
        }
    };
    engine().setSearchText("needle");
    ASSERT_TRUE(engine().next());
    EXPECT_EQ(host.hits.back().mailbox, "In");
    EXPECT_EQ(host.hits.back().index, 0u);  // "needle", now first
    // The lambda refers to pumps and to other locals of this test, so it must not stay behind.
    env.ui().onPump = nullptr;
}

TEST_F(FindTest, RenamingTheMailboxBeingSearchedKeepsTheSearchInIt) {
    env.writeFile("ALPHA.MBX", Message("a", "needle one") + Message("b", "needle two"));
    host.frontWindow.kind = FrontKind::Mailbox;
    host.frontWindow.mailbox = open("Alpha");
    engine().setSearchText("needle");
    ASSERT_TRUE(engine().next());
    // The test gives the engine no notice of its own; the rename has to reach the search state by
    // itself.
    ASSERT_EQ(RenameMailboxOrFolder(dataDirectory(), "Alpha", "Beta"), 1);
    EXPECT_EQ(engine().state().currentMailbox, "Beta");
    ASSERT_TRUE(engine().next());
    EXPECT_EQ(host.hits.back().mailbox, "Beta");
    // The search goes on after the hit at index 0 and does not start the renamed mailbox again.
    EXPECT_EQ(host.hits.back().index, 1u);
}

TEST_F(FindTest, AFolderAtTheEndOfAListReturnsToItsParent) {
    // Sub is the last entry of Folder, so after Deepest the walk must leave two levels at once to
    // find Zulu in the top map.
    env.writeFile("FOLDER.FOL/descmap.pce", "Inner,INNER.MBX,M\r\nSub,SUB.FOL,F\r\n");
    ASSERT_EQ(mkdir(env.path("FOLDER.FOL/SUB.FOL").c_str(), 0700), 0);
    env.writeFile("FOLDER.FOL/SUB.FOL/descmap.pce", "Deepest,DEEPEST.MBX,M\r\n");
    env.writeFile("FOLDER.FOL/SUB.FOL/DEEPEST.MBX", Message("deepest", "needle at the bottom"));
    engine().setSearchText("needle");
    nextUntilEnd();
    std::vector<std::string> order;
    for (const SeenHit& hit : host.hits)
        order.push_back(hit.mailbox);
    EXPECT_EQ(order,
              (std::vector<std::string>{"In", "In", "In", "Alpha", "Inner", "Deepest", "Zulu"}));
}

// Hostile trees: every one ends, once round, with the usual report.
TEST_F(FindTest, AFolderThatContainsItselfThroughALinkIsNotEnteredAgain) {
    // LOOP.FOL leads to the data directory itself, and UP.FOL leads back to it from within Folder.
    // Both have paths of their own, so comparing paths as text would not show that the directory
    // is the same.
    ASSERT_EQ(symlink(".", env.path("LOOP.FOL").c_str()), 0);
    ASSERT_EQ(symlink("..", env.path("FOLDER.FOL/UP.FOL").c_str()), 0);
    env.writeFile("descmap.pce",
                  "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\nLoop,LOOP.FOL,F\r\n"
                  "Folder,FOLDER.FOL,F\r\nFolder again,FOLDER.FOL,F\r\n");
    env.writeFile("FOLDER.FOL/descmap.pce", "Inner,INNER.MBX,M\r\nUp,UP.FOL,F\r\n");
    engine().setSearchText("needle");
    nextUntilEnd();
    std::vector<std::string> order;
    for (const SeenHit& hit : host.hits)
        order.push_back(hit.mailbox);
    // Inner comes once although the map lists its folder twice. Alpha and Zulu are missing because
    // the new map does not name them.
    EXPECT_EQ(order, (std::vector<std::string>{"In", "In", "In", "Inner"}));
    EXPECT_EQ(host.ends, std::vector<std::string>{"No more instances of 'needle' found."});
}

TEST_F(FindTest, MalformedAndVeryLongMapLinesArePassedOver) {
    std::string longName(5000, 'L');
    // Passed over are the line without commas, the one with an empty name, the one without a type
    // and the one whose path leaves the directory. The name of 5000 characters is valid: its
    // mailbox is searched and reported under the full name.
    env.writeFile("descmap.pce", "In,In.MBX,S\r\nno commas here\r\n" + longName +
                                     ",ALPHA.MBX,M\r\n,ZULU.MBX,M\r\nZulu,ZULU.MBX\r\n"
                                     "Alpha,../ALPHA.MBX,M\r\nZulu,ZULU.MBX,M\r\n");
    engine().setSearchText("needle");
    nextUntilEnd();
    std::vector<std::string> order;
    for (const SeenHit& hit : host.hits)
        order.push_back(hit.mailbox);
    EXPECT_EQ(order, (std::vector<std::string>{"In", "In", "In", longName, "Zulu"}));
}

TEST_F(FindTest, AMailboxRemovedDuringTheSearchEndsTheRoundCleanly) {
    engine().setSearchText("absent");
    int pumps = 0;
    env.ui().onPump = [&] {
        // In, where the round began, leaves the map along with Zulu, which is still to come. The
        // search has to end although it cannot meet its starting mailbox again.
        if (++pumps == 2) {
            ASSERT_EQ(RemoveMapping(dataDirectory(), "Zulu"), 1);
            ASSERT_EQ(unlink(env.path("ZULU.MBX").c_str()), 0);
            ASSERT_EQ(RemoveMapping(dataDirectory(), "In"), 1);
        }
    };
    EXPECT_FALSE(engine().next());
    EXPECT_EQ(host.ends, std::vector<std::string>{"'absent' not found."});
    env.ui().onPump = nullptr;
}

TEST_F(FindTest, OutgoingMessagesSelectInTheirBody) {
    // The word is in the To line and in the body, so one message gives two hits of different
    // kinds.
    env.writeFile("Out.MBX",
                  "From ???@??? Mon Jan 03 21:05:00 1994\r\nTo: needle@example.org\r\n"
                  "Subject: s\r\nX-Nollex-State: 6\r\n\r\nbody needle\r\n");
    MailboxPtr out = open("Out");
    ASSERT_EQ(out->summaries.size(), 1u);
    // The state is set on the loaded summary before the search, so that the message counts as
    // outgoing.
    SetState(*out->summaries[0], MessageState::Sendable);
    host.frontWindow.kind = FrontKind::Mailbox;
    host.frontWindow.mailbox = out;
    engine().setSearchText("needle");
    ASSERT_TRUE(engine().next());
    ASSERT_TRUE(engine().next());
    ASSERT_GE(host.hits.size(), 2u);
    // In the header: opened without a selection; then the body, body-relative.
    EXPECT_EQ(host.hits[0].selected, "");
    EXPECT_EQ(host.hits[1].selected, "needle");
    // Counted from the start of the body: "body " takes 5 characters.
    EXPECT_EQ(host.hits[1].start, 5u);
    EXPECT_EQ(host.hits[1].index, 0u);
}

}  // namespace
}  // namespace nollex
